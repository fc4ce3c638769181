// The small pop-ups of the library on screen (toast, tip box, comparison prompt): a
// topmost window of the window library holding a text, placed beside its anchor control
// or over its owner window and kept inside the work area. Each kind has one window that
// is reused; it lives on its owner's thread, so a show from another thread is carried
// there. Without an owner window (tests, no main window yet) nothing is shown.
#pragma once
#include <string>

#include "sys/window.h"

class CControlUI;

namespace marrix_detail {

enum class NoteKind { Toast, TipBox, Compare };

struct NoteRequest {
    NoteKind kind = NoteKind::Toast;
    // The owner window; null: the anchor's window, else the library's main window.
    sys::HWND owner = nullptr;
    // Placed below the anchor (tip box) or centred over it (toast); null: the owner.
    CControlUI* anchor = nullptr;
    std::wstring text;
};

void ShowNote(const NoteRequest& request);
void HideNote(NoteKind kind);
// Places an open note again beside its owner (the owner moved).
void PlaceNoteAgain(NoteKind kind, sys::HWND owner);
// The note's window while it is shown; null otherwise.
sys::HWND NoteWindowOf(NoteKind kind);
// What a note of that kind shows now (empty when hidden).
std::wstring NoteText(NoteKind kind);

}  // namespace marrix_detail
