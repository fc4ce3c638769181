/*
 * Records every tip shown, and whether the tip box is visible, in one mutex-guarded state. Show
 * appends and marks visible, SetShowVisible changes only the flag, and ClearShown empties the
 * record and hides.
 */
#include "marrix/CommonTipBox.h"

#include <mutex>

namespace {

struct TipBoxState {
    std::mutex lock;
    std::vector<CommonTipBox::Record> shown;
    bool visible = false;
};

TipBoxState& State() {
    static auto* state = new TipBoxState();
    return *state;
}

}  // namespace

void CommonTipBox::Show(bool style, const std::wstring& text, CControlUI* anchor, sys::HWND window) {
    std::lock_guard<std::mutex> hold(State().lock);
    State().shown.push_back(Record{style, text, anchor, window});
    State().visible = true;
}

void CommonTipBox::SetShowVisible(bool visible) {
    std::lock_guard<std::mutex> hold(State().lock);
    State().visible = visible;
}

bool CommonTipBox::IsVisible() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().visible;
}

std::vector<CommonTipBox::Record> CommonTipBox::Shown() {
    std::lock_guard<std::mutex> hold(State().lock);
    // The copy is taken under the lock, so callers read it without holding the mutex.
    return State().shown;
}

void CommonTipBox::ClearShown() {
    std::lock_guard<std::mutex> hold(State().lock);
    State().shown.clear();
    State().visible = false;
}
