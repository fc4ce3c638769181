// Everything the common library offers.
#pragma once
#include "hesper/cJSON.h"
#include "hesper/CCodeOperation.h"
#include "hesper/CppSQLite3.h"
#include "hesper/CFileOperation.h"
#include "hesper/GlobalOption.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/CVersion.h"
#include "hesper/QelZlib.h"
