// The cJSON functions of the common library: Debian's libcjson, as it is.
#pragma once
#include <cJSON.h>
