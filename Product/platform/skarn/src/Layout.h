// The layout model (documented with UIInitPos in skarn/CControlUI.h). Each kind of
// container places its children itself (CContainerUI::LayoutContent); these are the
// rules they share.
#pragma once
#include "ControlLook.h"
#include "skarn/CControlUI.h"

namespace skarn_detail {

// The flow of a Layout with a known "mode" (an unknown one is logged once); None for
// any other control.
Flow FlowOf(const CControlUI* control);

// Places one control inside area by its pos, then lays out what it holds.
void PlaceChild(CControlUI* child, const RECT& area);
// Whether the control is a row of a list (lists stack those, not place them by pos).
bool IsListItem(const CControlUI* control);

}  // namespace skarn_detail
