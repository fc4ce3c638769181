/*
 * Keeps toasts in one recorder that is never freed; Show adds a record, Shown gives the records
 * and ClearShown empties them.
 */
#include "marrix/CommonToast.h"

#include "Recorder.h"

namespace {
Recorder<CommonToast::Record>& Toasts() {
    static auto* toasts = new Recorder<CommonToast::Record>();
    return *toasts;
}
}  // namespace

void CommonToast::Show(const std::wstring& text, int resultKind, CContainerUI* container, sys::HWND window) {
    Toasts().Add(Record{text, resultKind, container, window});
}

std::vector<CommonToast::Record> CommonToast::Shown() { return Toasts().Get(); }

void CommonToast::ClearShown() { Toasts().Clear(); }
