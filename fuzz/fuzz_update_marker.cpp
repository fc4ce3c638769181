// The marker of an interrupted file-by-file change, as the next start reads it.
// Properties: a marker that is read holds only what an install writes (a known phase,
// a count within the limit and no fewer than its entries, entries that stay inside the
// product folder, one kept record at most per entry); written again, it reads back the
// same; and read from its file it gives what its bytes give.
#include "fuzz_support.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "update/PackageCheck.h"
#include "update/UpdateMarker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Prefix();
    const std::string bytes = fuzz::Bytes(data, size);
    update_marker::Marker marker;
    std::wstring why;
    const bool read = update_marker::Parse(bytes, marker, why);
    fuzz::Check(read || !why.empty(), "a corrupt marker says why");
    if (read) {
        using namespace update_marker;
        const bool known = marker.phase == kPhaseBackup || marker.phase == kPhaseApply ||
                           marker.phase == kPhaseApplyIncomplete || marker.phase == kPhaseRollback;
        fuzz::Check(known, "a marker read has a known phase", sys::WideToUtf8(marker.phase));
        fuzz::Check(marker.checkEntries <= kMaxEntries, "its count is within the limit");
        for (const std::wstring& entry : marker.entries)
            fuzz::Check(IsEntryInsideFolder(entry), "its entries stay inside the folder", sys::WideToUtf8(entry));
        fuzz::Check(marker.kept.empty() || marker.kept.size() == marker.entries.size(),
                    "it says of every entry or of none whether an old file was kept");
        if (!marker.kept.empty()) {
            fuzz::Check(marker.entries.size() <= marker.checkEntries, "it holds no more entries than its count");
            std::wstring textWhy;
            if (const auto text = Text(marker, textWhy)) {
                Marker again;
                fuzz::Check(Parse(*text, again, why) && again == marker, "written again, it reads back the same");
            }
        }
    }
    const std::wstring path = L"C:\\BackUp.pending";
    sys::WriteFile(path, bytes);
    update_marker::Marker fromFile;
    std::wstring fileWhy;
    const bool readFromFile = update_marker::ReadFrom(*sys::ToHostPath(path), fromFile, fileWhy);
    fuzz::Check(readFromFile == read && (!read || fromFile == marker) && fileWhy == why,
                "read from its file it gives what its bytes give", sys::WideToUtf8(fileWhy + L" / " + why));
    return 0;
}
