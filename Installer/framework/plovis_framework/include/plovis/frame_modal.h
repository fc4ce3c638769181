// The modal state of a dialog frame: the parent it disabled, the opener whose page call
// waits for the dialog's return code, and the show held back until the page sized it.
#pragma once
#include <memory>
#include <optional>

#include "plovis/page_engine.h"
#include "sys/window.h"

namespace Plovis {

class frame;

class FrameModal {
public:
    // The opener's call is answered when the dialog is gone; the parent stays disabled
    // until then.
    void Begin(sys::HWND dialog, sys::HWND parent, const std::shared_ptr<frame>& opener, ReplyId reply);
    // Enables and raises the parent; the opener's pending reply, if the dialog was modal.
    std::optional<ReplyId> End();

    void ShowWhenSized(int cmdShow) { m_showWhenSized = cmdShow; }
    bool ShowPending() const { return m_showWhenSized.has_value(); }
    // Shows the dialog once its window has a size.
    void ShowIfSized(sys::HWND dialog);
    bool IsModal() const { return m_parent != nullptr; }

private:
    sys::HWND m_parent = nullptr;
    std::weak_ptr<frame> m_opener;
    ReplyId m_reply = 0;
    std::optional<int> m_showWhenSized;
};

}  // namespace Plovis
