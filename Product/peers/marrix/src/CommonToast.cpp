/*
 * Shows a toast note and adds each request to a Recorder. Shown reads the Recorder back, and
 * ClearShown empties it and hides the toast.
 */
#include "marrix/CommonToast.h"

#include "NoteWindow.h"
#include "Recorder.h"

namespace {
Recorder<CommonToast::Record>& Toasts() {
    static auto* toasts = new Recorder<CommonToast::Record>();
    return *toasts;
}
}  // namespace

void CommonToast::Show(const std::wstring& text, int resultKind, CContainerUI* container, sys::HWND window) {
    Toasts().Add(Record{text, resultKind, container, window});
    marrix_detail::NoteRequest note;
    note.kind = marrix_detail::NoteKind::Toast;
    note.owner = window;
    // The container becomes the note's anchor through a reinterpret_cast, since the note request
    // holds a CControlUI pointer.
    note.anchor = reinterpret_cast<CControlUI*>(container);
    note.text = text;
    marrix_detail::ShowNote(note);
}

sys::HWND CommonToast::GetWindow() { return marrix_detail::NoteWindowOf(marrix_detail::NoteKind::Toast); }

std::vector<CommonToast::Record> CommonToast::Shown() { return Toasts().Get(); }

void CommonToast::ClearShown() {
    Toasts().Clear();
    marrix_detail::HideNote(marrix_detail::NoteKind::Toast);
}
