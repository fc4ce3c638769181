// The whole window library.
#pragma once
#include "skarn/CControlUI.h"
#include "skarn/CListUI.h"
#include "skarn/CMenuUI.h"
#include "skarn/CWindowUI.h"
#include "skarn/DropFiles.h"
#include "skarn/UIBase.h"
#include "skarn/UIEngine.h"
