/*
 * Defines BaseCSLock's default constructor and destructor; neither does any work.
 */
#include "ovlin/BaseCSLock.h"

BaseCSLock::BaseCSLock() = default;
BaseCSLock::~BaseCSLock() = default;
