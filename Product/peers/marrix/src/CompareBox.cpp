/*
 * Shows the compare prompt and records what was asked of it. Both Show overloads fill a Record,
 * one from separate fields and one from a match message, add it to the Prompts recorder, then show
 * the text as a Compare note. ResetPostion records the window and places the note again.
 * ShowOverForDeviceOut hides the note and counts the closures. ClearShown empties both recorders,
 * zeroes the counter and hides the note.
 */
#include "marrix/CompareBox.h"

#include <atomic>

#include "NoteWindow.h"
#include "Recorder.h"
#include "messages/TaskListMessages.h"

namespace {
void ShowPrompt(sys::HWND window, const std::wstring& text) {
    marrix_detail::NoteRequest note;
    note.kind = marrix_detail::NoteKind::Compare;
    note.owner = window;
    note.text = text;
    marrix_detail::ShowNote(note);
}

// Counts calls to ShowOverForDeviceOut since the last ClearShown; it is atomic, so it needs no
// lock.
std::atomic<int> g_closedForDeviceOut{0};
Recorder<CompareBox::Record>& Prompts() {
    static auto* prompts = new Recorder<CompareBox::Record>();
    return *prompts;
}
Recorder<sys::HWND>& Resets() {
    static auto* resets = new Recorder<sys::HWND>();
    return *resets;
}
}  // namespace

void CompareBox::Show(sys::HWND window, const std::wstring& text, const std::wstring& name,
                      const std::wstring& deviceId, bool assistantInstalled, int32_t requestId, int mode,
                      int32_t taskId) {
    Record record;
    record.window = window;
    record.text = text;
    record.name = name;
    record.deviceId = deviceId;
    record.assistantInstalled = assistantInstalled;
    record.requestId = requestId;
    record.mode = mode;
    record.taskId = taskId;
    Prompts().Add(std::move(record));
    ShowPrompt(window, text);
}

void CompareBox::Show(sys::HWND window, const std::wstring& text, const RequestMatchAppToUIMsg& match, int mode,
                      bool assistantInstalled, int32_t taskId) {
    Record record;
    record.window = window;
    record.text = text;
    record.name = match.taskName;
    record.assistantInstalled = assistantInstalled;
    record.requestId = match.requestId;
    record.mode = mode;
    record.taskId = taskId;
    // This overload leaves deviceId unset and sets fromMatch, so readers of Shown can tell which
    // overload made a record.
    record.fromMatch = true;
    record.matchText1 = match.matchText1;
    record.matchValue = match.matchValue;
    record.matchText2 = match.matchText2;
    record.matchText3 = match.matchText3;
    Prompts().Add(std::move(record));
    ShowPrompt(window, text);
}

sys::HWND CompareBox::GetWindow() { return marrix_detail::NoteWindowOf(marrix_detail::NoteKind::Compare); }

std::vector<CompareBox::Record> CompareBox::Shown() { return Prompts().Get(); }

void CompareBox::ResetPostion(sys::HWND window) {
    // Every call is recorded, repeated windows included, before the note is moved.
    Resets().Add(window);
    marrix_detail::PlaceNoteAgain(marrix_detail::NoteKind::Compare, window);
}

std::vector<sys::HWND> CompareBox::PositionResets() { return Resets().Get(); }

void CompareBox::ClearShown() {
    Prompts().Clear();
    Resets().Clear();
    g_closedForDeviceOut = 0;
    marrix_detail::HideNote(marrix_detail::NoteKind::Compare);
}

void CompareBox::ShowOverForDeviceOut() {
    ++g_closedForDeviceOut;
    marrix_detail::HideNote(marrix_detail::NoteKind::Compare);
}

int CompareBox::ClosedForDeviceOut() { return g_closedForDeviceOut; }
