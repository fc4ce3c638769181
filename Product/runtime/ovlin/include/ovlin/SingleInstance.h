// The singleton holder stands in hesper, below every library that keeps a singleton.
#pragma once
#include "hesper/SingleInstance.h"
