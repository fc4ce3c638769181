// The layout model (documented with UIInitPos in skarn/CControlUI.h).
#pragma once
#include "skarn/CControlUI.h"

namespace skarn_detail {

enum class Flow { None, LeftToRight, RightToLeft, TopToBottom };
Flow FlowOf(const CControlUI* control);

// Places one control inside area by its pos, then lays out what it holds.
void PlaceChild(CControlUI* child, const RECT& area);
// Lays out the children of a container whose own rectangle is already set.
void LayoutChildren(CContainerUI* container);
// The size a control's content asks for (its text in its font, a flow's children, its
// image), used by "sizewithcontent" and by flows for children without a size.
POINT ContentSize(CControlUI* control);

}  // namespace skarn_detail
