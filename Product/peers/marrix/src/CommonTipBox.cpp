/*
 * Shows the tip-box note and keeps a record of every request made of it. Show appends a Record,
 * marks the box visible and asks the note window to show the text at the anchor.
 * SetShowVisible(false) and ClearShown hide it. Records and the visible flag share one
 * process-wide state behind a mutex and are read back through Shown and IsVisible.
 */
#include "marrix/CommonTipBox.h"

#include <mutex>

#include "NoteWindow.h"
#include "skarn/CControlUI.h"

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
    {
        std::lock_guard<std::mutex> hold(State().lock);
        State().shown.push_back(Record{style, text, anchor, window});
        State().visible = true;
    }
    marrix_detail::NoteRequest note;
    note.kind = marrix_detail::NoteKind::TipBox;
    note.owner = window;
    note.anchor = anchor;
    note.text = text;
    // The note is shown after the lock is released, so the window call never runs while the state
    // is held.
    marrix_detail::ShowNote(note);
}

void CommonTipBox::SetShowVisible(bool visible) {
    {
        std::lock_guard<std::mutex> hold(State().lock);
        State().visible = visible;
    }
    if (!visible) marrix_detail::HideNote(marrix_detail::NoteKind::TipBox);
}

sys::HWND CommonTipBox::GetWindow() { return marrix_detail::NoteWindowOf(marrix_detail::NoteKind::TipBox); }

bool CommonTipBox::IsVisible() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().visible;
}

std::vector<CommonTipBox::Record> CommonTipBox::Shown() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().shown;
}

void CommonTipBox::ClearShown() {
    std::lock_guard<std::mutex> hold(State().lock);
    State().shown.clear();
    State().visible = false;
    marrix_detail::HideNote(marrix_detail::NoteKind::TipBox);
}
