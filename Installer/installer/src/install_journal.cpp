#include "installer/install_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#ifdef CORVALO_TEST_SEAMS
#include <chrono>
#include <cstdlib>
#include <thread>
#endif

#include "setupbase/file_system.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"

namespace {

// The name every folder of copies begins with, in the user's temporary folder.
constexpr const wchar_t* kCopiesPrefix = L"SetupJournal";
// Added to the name of a folder of copies whose files could not all be put back: no
// setup removes it then, the old content in it stays for the person.
constexpr const wchar_t* kKeptSuffix = L".kept";
// Beside each copy, the file that names what it is a copy of (the same number, this
// ending); the sweep of ended runs' folders knows the shape.
constexpr const wchar_t* kRecordSuffix = L".name";

#ifdef CORVALO_TEST_SEAMS
// Where a test holds a run, in the test builds only: with CORVALO_SETUP_HOLD_AT set to
// "STEP:FILE" the run makes the file CORVALO_SETUP_HOLD_SIGNAL (a Windows path) there and
// waits until it is ended. No shipped setup.exe reads either variable.
void HoldIfAsked(const std::wstring& step, const std::wstring& entry) {
    const char* at = std::getenv("CORVALO_SETUP_HOLD_AT");
    if (at == nullptr || sys::Utf8ToWide(at) != step + L":" + entry) return;
    if (const char* signal = std::getenv("CORVALO_SETUP_HOLD_SIGNAL"); signal != nullptr)
        sys::WriteFile(sys::Utf8ToWide(signal), "held");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
#else
void HoldIfAsked(const std::wstring&, const std::wstring&) {}
#endif

// One spelling per file, as Windows compares names.
std::wstring Folded(const std::wstring& path) { return sys::ToLower(sys::GetFullPathName(path)); }

std::wstring FileName(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Both are regular files with the same bytes.
bool SameContent(const std::wstring& a, const std::wstring& b) {
    const std::optional<std::uint64_t> sizeA = sys::GetFileSize(a);
    const std::optional<std::uint64_t> sizeB = sys::GetFileSize(b);
    if (!sizeA || !sizeB || *sizeA != *sizeB) return false;
    const std::optional<std::string> bytesA = sys::ReadFile(a);
    const std::optional<std::string> bytesB = sys::ReadFile(b);
    return bytesA && bytesB && *bytesA == *bytesB;
}

// Gives a file back what it held before the run (copy), or removes it when the run made
// it (no copy). True when the file is as it was.
bool PutBack(const std::wstring& path, const std::wstring& copy) {
    if (copy.empty()) return !sys::PathExists(path) || sys::DeleteFile(path);
    // Written again with the same bytes (an update that left a file as it was): nothing
    // to do, and nothing that could fail on a full drive.
    if (SameContent(path, copy)) return true;
    if (sys::MoveFileReplace(copy, path)) return true;
    // Across drives the move copies beside the file first, which needs room that a full
    // drive lacks; written over in place, the file first gives back the room of what the
    // run wrote into it.
    const std::optional<std::string> old = sys::ReadFile(copy);
    return old && sys::WriteFile(path, *old);
}

}  // namespace

InstallJournal::InstallJournal() : m_files(std::exchange(LeftNotBack(), {})) {
    for (const File& f : m_files) m_known.insert(Folded(f.path));
}

InstallJournal::~InstallJournal() { Keep(); }

std::vector<InstallJournal::File>& InstallJournal::LeftNotBack() {
    static std::vector<File> left;
    return left;
}

bool InstallJournal::BeforeWrite(const std::wstring& file) {
    const std::wstring key = Folded(file);
    if (m_known.count(key) != 0) return true;
    if (!sys::PathExists(file)) {
        m_files.push_back({file, std::wstring()});
        m_known.insert(key);
        return true;
    }
    // A folder or anything else the write cannot replace is left to the write to refuse.
    if (sys::IsDirectory(file)) return true;
    if (m_copies.Path().empty() && !m_copies.Make(kCopiesPrefix) && m_copiesFailure.empty())
        m_copiesFailure = m_copies.Failure();
    const std::wstring& copies = m_copies.Path();
    if (copies.empty()) {
        setup::Trace(L"Dorrin.exe=>InstallJournal no folder for the copies (" + m_copies.Failure() + L"), " + file +
                     L" is not written");
        return false;
    }
    const std::wstring copy = copies + L"\\" + std::to_wstring(m_files.size());
    if (!sys::CopyFile(file, copy, true)) {
        setup::Trace(L"Dorrin.exe=>InstallJournal no copy of " + file + L", it is not written");
        return false;
    }
    if (!sys::WriteFile(copy + kRecordSuffix, sys::WideToUtf8(file))) {
        sys::DeleteFile(copy + kRecordSuffix);
        sys::DeleteFile(copy);
        setup::Trace(L"Dorrin.exe=>InstallJournal no record of the copy of " + file + L", it is not written");
        return false;
    }
    m_files.push_back({file, copy});
    m_known.insert(key);
    HoldIfAsked(L"recorded", FileName(file));
    return true;
}

void InstallJournal::BeforeMakeFolder(const std::wstring& folder) {
    std::vector<std::wstring> missing;
    for (std::wstring at = setup::TrimRight(folder, std::wstring(L"\\/")); !at.empty() && !sys::PathExists(at);) {
        missing.push_back(at);
        const std::wstring parent = sys::PathParent(at);
        if (parent == at) break;
        at = parent;
    }
    // Outermost first: the order in which they will be made.
    m_folders.insert(m_folders.end(), missing.rbegin(), missing.rend());
}

std::wstring InstallJournal::RollBack() {
    std::vector<File> notBack;
    return RollBack(notBack);
}

std::wstring InstallJournal::RollBack(std::vector<File>& notBack) {
    notBack.clear();  // in the order they were written
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
        if (!PutBack(it->path, it->copy)) notBack.insert(notBack.begin(), *it);
    // Innermost first; a folder that still holds something stays.
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
        if (sys::IsDirectory(*it)) sys::RemoveDirectory(*it);

    // The old content of a file that could not be put back is the only one left: its copy
    // stays, named after the file, in a folder that no setup removes; the other copies go.
    // A copy an ended run kept (taken over from it) stays where it is.
    const std::wstring folder = m_copies.Path();
    const auto own = [&folder](const File& f) {
        return !folder.empty() && f.copy.size() > folder.size() && f.copy.compare(0, folder.size(), folder) == 0 &&
               f.copy[folder.size()] == L'\\';
    };
    std::wstring keptFolder;
    if (std::any_of(notBack.begin(), notBack.end(), own)) {
        for (const File& f : m_files) {
            const bool kept =
                std::any_of(notBack.begin(), notBack.end(), [&](const File& n) { return n.copy == f.copy; });
            if (!own(f) || kept) continue;
            if (sys::PathExists(f.copy)) sys::DeleteFile(f.copy);
            if (sys::PathExists(f.copy + kRecordSuffix)) sys::DeleteFile(f.copy + kRecordSuffix);
        }
        // A kept copy is named after its file, or, when it cannot take that name (one too
        // long for the file system), "N.kept" beside the record that names the file: no
        // longer a bare number either way, so the folder is not of the shape the sweep of
        // ended runs' folders takes, even where it cannot be renamed or marked as kept.
        for (File& f : notBack) {
            if (!own(f)) continue;
            const std::wstring named = f.copy + L" " + FileName(f.path);
            if (sys::MoveFile(f.copy, named)) {
                sys::DeleteFile(f.copy + kRecordSuffix);
                f.copy = named;
            } else if (sys::MoveFile(f.copy, f.copy + kKeptSuffix)) {
                f.copy += kKeptSuffix;
            }
        }
        keptFolder = m_copies.Disown(kKeptSuffix);
        for (File& f : notBack)
            if (own(f)) f.copy = keptFolder + f.copy.substr(folder.size());
    }

    std::wstring line;
    if (!m_copiesFailure.empty())
        line = L"the copies of the files it would replace could not be kept (" + m_copiesFailure +
               L"), and a file without its copy is not written";
    if (notBack.empty()) {
        setup::Trace(std::string("Dorrin.exe=>InstallJournal the files the install wrote were put back"));
        if (!m_files.empty() || line.empty())
            line += (line.empty() ? L"" : L"; ") + std::wstring(L"the files it had written were put back as they were");
    } else {
        for (const File& f : notBack)
            setup::Trace(L"Dorrin.exe=>InstallJournal not put back:" + f.path +
                         (f.copy.empty() ? std::wstring() : L", its old content is kept as " + f.copy));
        const File& first = notBack.front();
        line +=
            (line.empty() ? L"" : L"; ") + std::to_wstring(notBack.size()) +
            L" of the files it had written could not be put back, the first of them " + first.path +
            (first.copy.empty() ? L", which the install had made" : L", whose old content is kept as " + first.copy);
        if (!keptFolder.empty()) line += L"; no setup removes the folder " + keptFolder;
    }
    Keep();
    return line;
}

void InstallJournal::Keep() {
    m_files.clear();
    m_known.clear();
    m_folders.clear();
    m_copiesFailure.clear();
    // Removed while still marked as this run's, so no other run's sweep meets it half gone.
    if (!m_copies.Path().empty()) sys::RemoveTree(m_copies.Path());
    m_copies.Release();
}

void InstallJournal::RemoveLeftovers(bool holdsSetupLock) {
    for (const std::wstring& folder : setup::platform::RemoveEndedOwnersFolders(kCopiesPrefix, holdsSetupLock))
        setup::Trace(L"Dorrin.exe=>InstallJournal removed the copies a setup that ended mid-install left: " + folder);
}

std::vector<std::wstring> InstallJournal::PutBackLeftovers() {
    // What an earlier call left for the next journal stays out of the ended ones' way.
    std::vector<File> left = std::exchange(LeftNotBack(), {});
    std::vector<std::wstring> lines;
    const std::wstring record = kRecordSuffix;
    const auto putBack = [&](setup::platform::OwnedTempFolder& folder) {
        InstallJournal ended;
        const std::wstring path = folder.Path();
        // The copies that have a record, in the order the run made them. A record whose
        // copy is gone was put back already; a copy without one was never written over.
        std::map<unsigned long long, File> recorded;
        const std::optional<std::filesystem::path> host = sys::ToHostPath(path);
        // Only a folder of this user's, which no one else may write in, names files to
        // write back: one planted by another user must not steer a setup that runs with
        // more rights than theirs. Anything else is only swept.
        struct stat st {};
        if (!host || ::lstat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
            const std::wstring name = sys::Utf8ToWide(it->path().filename().string());
            if (name.size() <= record.size() || name.compare(name.size() - record.size(), record.size(), record) != 0)
                continue;
            const std::wstring number = name.substr(0, name.size() - record.size());
            const std::wstring copy = path + L"\\" + number;
            const std::optional<std::string> file = sys::ReadFile(copy + record);
            if (!sys::PathExists(copy) || !file || file->empty()) continue;
            recorded[std::wcstoull(number.c_str(), nullptr, 10)] = File{sys::Utf8ToWide(*file), copy};
        }
        if (recorded.empty()) return;  // nothing to put back: the sweep removes it
        // The rest has nothing more to give: gone before a folder that may be kept.
        for (std::filesystem::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
            const std::wstring name = sys::Utf8ToWide(it->path().filename().string());
            const std::wstring number = name.substr(0, name.find(L'.'));
            const bool stray = !number.empty() && (name == number || name == number + record) &&
                               recorded.count(std::wcstoull(number.c_str(), nullptr, 10)) == 0;
            if (stray) sys::DeleteFile(path + L"\\" + name);
        }
        ended.m_copies = std::move(folder);
        for (auto& [number, file] : recorded) ended.m_files.push_back(std::move(file));
        setup::Trace(L"Dorrin.exe=>InstallJournal puts back what a setup that ended mid-install wrote: " + path);
        std::vector<File> notBack;
        lines.push_back(L"an install that ended before it was done had changed files; " + ended.RollBack(notBack));
        for (const File& f : notBack)
            if (!f.copy.empty()) left.push_back(f);
    };
    for (const std::wstring& folder : setup::platform::TakeEndedOwnersFolders(kCopiesPrefix, true, putBack))
        setup::Trace(L"Dorrin.exe=>InstallJournal removed the copies a setup that ended mid-install left: " + folder);
    LeftNotBack() = std::move(left);
    return lines;
}
