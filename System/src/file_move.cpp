// Moves of files and folders: MoveFile, which never replaces and takes the target
// folder's turn among the prefix's processes (FolderTurn), and MoveFileReplace.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

#include "internal.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"

namespace fs = std::filesystem;

namespace sys {
namespace {

using internal::CopyAny;
using internal::Exists;
using internal::FailFor;
using internal::HiddenSibling;

// Moves across file systems: copy everything, then delete the source. A failed copy
// leaves the source untouched and removes what was copied.
bool CopyThenDelete(const fs::path& src, const fs::path& dst) {
    if (int err = CopyAny(src, dst)) {
        std::error_code ec;
        if (err != EEXIST) fs::remove_all(dst, ec);
        return internal::FailErrno(err);
    }
    std::error_code ec;
    fs::remove_all(src, ec);
    if (ec) return internal::FailErrno(ec.value());
    SetLastError(ERROR_SUCCESS);
    return true;
}

struct MovePaths {
    fs::path src, dst;
    internal::FolderStamp dstFolder;  // as the target's look-up saw it
    std::uint64_t dstFolderVersion = 0;
    // Both ends are one entry, reached by two spellings (a rename that only changes case).
    bool sameEntry = false;
};

// Resolves both ends of a move; a rename that only changes case resolves the target
// to the source itself, so it takes the name as written. Without replace the target is
// expected to be a new name.
std::optional<MovePaths> ResolveMove(const std::wstring& from, const std::wstring& to, bool replace) {
    auto src = internal::LookUpHost(from);
    if (!src) return std::nullopt;
    auto dst = internal::LookUpHost(to, !replace);
    if (!dst) return std::nullopt;
    if (src->state != internal::HostEntry::kExists && ::lstat(src->path.c_str(), &src->st) != 0) {
        FailFor(errno, src->path);
        return std::nullopt;
    }
    MovePaths out{std::move(src->path), std::move(dst->path), dst->folder, dst->folderVersion};
    // A target that its folder's index does not hold needs no second look: a move never
    // replaces, so a name made meanwhile by someone else still shows as a refusal.
    if (dst->state == internal::HostEntry::kMissing) return out;
    struct stat& d = dst->st;
    if ((dst->state == internal::HostEntry::kExists || ::lstat(out.dst.c_str(), &d) == 0) &&
        src->st.st_dev == d.st_dev && src->st.st_ino == d.st_ino) {
        fs::path literal = out.dst.parent_path() / WideToUtf8(PathFileName(GetFullPathName(to)));
        if (literal == out.dst) {
            out.sameEntry = true;
        } else {
            // The name as written is new on a case-sensitive host: it is the target.
            out.dst = std::move(literal);
            struct stat l;
            out.sameEntry = ::lstat(out.dst.c_str(), &l) == 0 && l.st_dev == d.st_dev && l.st_ino == d.st_ino;
        }
    }
    return out;
}

enum class Road { kDone, kFailed, kWhole };

// A failed look-up of a move's target ends the move when the target's folder kept
// changing while it was listed (the name may be there in another spelling); any other
// failure is looked at again on the whole road.
Road AfterFailedLookUp() { return GetLastError() == ERROR_SHARING_VIOLATION ? Road::kFailed : Road::kWhole; }

// The usual move: a source that exists as spelled to a name new in its folder. The
// target's folder index is asked first (a name taken there in another case refuses the
// move), under the folder's turn (asked again when another process moved into the
// folder since); the source is then renamed as spelled, without a look at it first.
// Anything else (a failed rename changes nothing) takes the whole road below.
Road MoveAsSpelled(const std::wstring& from, const std::wstring& to) {
    auto dst = internal::LookUpHost(to, true);
    if (!dst) return AfterFailedLookUp();
    if (dst->state != internal::HostEntry::kMissing) return Road::kWhole;
    auto src = internal::SpelledHostPath(from);
    if (!src) return Road::kWhole;
    internal::FolderTurn turn(dst->path.parent_path(), dst->folder);
    if (!turn.Current(dst->folderVersion)) {
        dst = internal::LookUpHost(to, true);
        if (!dst) return AfterFailedLookUp();
        if (dst->state != internal::HostEntry::kMissing) return Road::kWhole;
        turn.Looked();
    }
    internal::FolderChange gone(*src), made(dst->path, dst->folder);
    if (::renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, dst->path.c_str(), RENAME_NOREPLACE) != 0) return Road::kWhole;
    gone.Removed();
    made.Added();
    turn.Moved();
    SetLastError(ERROR_SUCCESS);
    return Road::kDone;
}

// The whole road's ends, resolved under the target folder's turn.
struct TurnAndPaths {
    std::optional<internal::FolderTurn> turn;
    std::optional<MovePaths> paths;
};

void ResolveUnderTurn(const std::wstring& from, const std::wstring& to, TurnAndPaths& out) {
    out.paths = ResolveMove(from, to, false);
    if (!out.paths || out.paths->src == out.paths->dst) return;
    out.turn.emplace(out.paths->dst.parent_path(), out.paths->dstFolder);
    if (out.turn->Current(out.paths->dstFolderVersion)) return;
    out.paths = ResolveMove(from, to, false);
    if (out.paths) out.turn->Looked();
}

}  // namespace

bool MoveFile(const std::wstring& from, const std::wstring& to) {
    switch (MoveAsSpelled(from, to)) {
        case Road::kDone:
            return true;
        case Road::kFailed:
            return false;
        case Road::kWhole:
            break;
    }
    TurnAndPaths resolved;
    ResolveUnderTurn(from, to, resolved);
    auto& m = resolved.paths;
    if (!m) return false;
    if (m->src == m->dst) {
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    const bool caseOnly = m->sameEntry;
    internal::FolderChange gone(m->src), made(m->dst, m->dstFolder);
    int rc = caseOnly ? ::rename(m->src.c_str(), m->dst.c_str())
                      : ::renameat2(AT_FDCWD, m->src.c_str(), AT_FDCWD, m->dst.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL && !caseOnly) {
        // File systems without RENAME_NOREPLACE: check, then rename.
        if (Exists(m->dst)) return internal::Fail(ERROR_ALREADY_EXISTS);
        rc = ::rename(m->src.c_str(), m->dst.c_str());
    }
    if (rc == 0) {
        gone.Removed();
        made.Added();
        if (resolved.turn) resolved.turn->Moved();
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    if (errno == EXDEV) {
        if (Exists(m->dst)) return internal::Fail(ERROR_ALREADY_EXISTS);
        if (!CopyThenDelete(m->src, m->dst)) return false;
        if (resolved.turn) resolved.turn->Moved();
        return true;
    }
    if (errno == EEXIST || errno == ENOTEMPTY) return internal::Fail(ERROR_ALREADY_EXISTS);
    if (errno == ENOENT) return internal::Fail(ERROR_PATH_NOT_FOUND);
    return internal::FailErrno(errno);
}

bool MoveFileReplace(const std::wstring& from, const std::wstring& to) {
    auto m = ResolveMove(from, to, true);
    if (!m) return false;
    struct stat d;
    if (::stat(m->dst.c_str(), &d) == 0 && S_ISDIR(d.st_mode) && m->src != m->dst)
        return internal::Fail(ERROR_ACCESS_DENIED);
    internal::FolderChange gone(m->src), made(m->dst);
    if (::rename(m->src.c_str(), m->dst.c_str()) == 0) {
        if (m->src != m->dst) gone.Removed();
        made.Added();
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    if (errno != EXDEV) return FailFor(errno, m->dst);
    // Across file systems: copy beside the target first, so the target is replaced in
    // one step and is never left half-written.
    static std::atomic<unsigned> counter{0};
    fs::path tmp = m->dst.parent_path() /
                   HiddenSibling(m->dst, ".moving-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::error_code ec;
    fs::remove_all(tmp, ec);
    if (int err = CopyAny(m->src, tmp)) {
        fs::remove_all(tmp, ec);
        return internal::FailErrno(err);
    }
    if (::rename(tmp.c_str(), m->dst.c_str()) != 0) {
        int err = errno;
        fs::remove_all(tmp, ec);
        return internal::FailErrno(err);
    }
    fs::remove_all(m->src, ec);
    SetLastError(ERROR_SUCCESS);
    return true;
}

}  // namespace sys
