// A dialog opened with a parent: no nested loop, the parent is disabled while the
// dialog is up and the opener's page call is answered when it goes.
#include "plovis/frame_modal.h"

#include "plovis/plovis_frame.h"

namespace Plovis {

void FrameModal::Begin(sys::HWND dialog, sys::HWND parent, const std::shared_ptr<frame>& opener, ReplyId reply) {
    m_parent = parent;
    m_opener = opener;
    m_reply = reply;
    if (!m_showWhenSized) {
        sys::SetActiveWindow(dialog);
        sys::ShowWindow(dialog, sys::SW_SHOW);
    }
    sys::EnableWindow(parent, sys::FALSE);
}

void FrameModal::ShowIfSized(sys::HWND dialog) {
    sys::RECT r;
    if (!m_showWhenSized || !sys::GetWindowRect(dialog, &r) || r.right <= r.left || r.bottom <= r.top) return;
    const int cmdShow = *m_showWhenSized;
    m_showWhenSized.reset();
    sys::ShowWindow(dialog, cmdShow);
    if (!sys::IsWindow(dialog)) return;
    ForceForeground(dialog);
    if (IsModal()) {
        sys::SetActiveWindow(dialog);
        sys::ShowWindow(dialog, sys::SW_SHOW);
    }
}

std::optional<ReplyId> FrameModal::End() {
    if (m_parent == nullptr) return std::nullopt;
    const sys::HWND parent = m_parent;
    m_parent = nullptr;
    sys::EnableWindow(parent, sys::TRUE);
    sys::SetActiveWindow(parent);
    sys::SetForegroundWindow(parent);
    sys::BringWindowToTop(parent);
    const ReplyId reply = m_reply;
    m_reply = 0;
    return reply;
}

}  // namespace Plovis
