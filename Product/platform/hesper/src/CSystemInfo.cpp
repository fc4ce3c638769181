/*
 * Reports whether the running Windows is 64-bit, as the System layer determines it.
 */
#include "hesper/CSystemInfo.h"

#include "sys/facts.h"

bool CSystemInfo::is64() { return sys::Is64BitWindows(); }
