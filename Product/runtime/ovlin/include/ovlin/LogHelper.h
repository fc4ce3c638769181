// The main program's log writer is the shared one.
#pragma once
#include "common/LogHelper.h"
