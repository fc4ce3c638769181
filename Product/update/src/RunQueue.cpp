#include "update/RunQueue.h"

#include <cstring>

#include "hesper/CCodeOperation.h"

namespace run_queue {
namespace {

// The queue lock: a named mutex that is released when its owner ends, even by a kill.
class QueueLock {
public:
    QueueLock() : mutex_(sys::CreateMutex(nullptr, 0, kQueueLock)) {
        if (!mutex_) return;
        const sys::DWORD wait = sys::WaitForSingleObject(mutex_.get(), 5000);
        owned_ = wait == sys::WAIT_OBJECT_0 || wait == sys::WAIT_ABANDONED;
    }
    ~QueueLock() {
        if (owned_) sys::ReleaseMutex(mutex_.get());
    }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
    bool owned() const { return owned_; }

private:
    ScopedHandle mutex_;
    bool owned_ = false;
};

}  // namespace

bool InstallRunning() {
    ScopedHandle mapping(sys::OpenFileMapping(sys::FILE_MAP_READ, 0, kInstallMapping));
    return static_cast<bool>(mapping);
}

ScopedHandle CreateBlock(const wchar_t* name) {
    // The system layer makes named objects private to the user who runs the updater
    // (an elevated run hands them to the invoking user), which is the access the block
    // needs: this user's plain and elevated updaters, nobody else.
    sys::SECURITY_ATTRIBUTES attributes;
    attributes.bInheritHandle = 0;
    return ScopedHandle(
        sys::CreateFileMapping(sys::INVALID_HANDLE_VALUE, &attributes, sys::PAGE_READWRITE, 0, kBlockBytes, name));
}

std::string ReadQueue() {
    ScopedHandle mapping(sys::OpenFileMapping(sys::FILE_MAP_READ, 0, kQueueMapping));
    if (!mapping) return {};
    const void* view = sys::MapViewOfFile(mapping.get(), sys::FILE_MAP_READ, 0, 0, kViewBytes);
    if (view == nullptr) return {};
    const char* bytes = static_cast<const char*>(view);
    const std::string text(bytes, strnlen(bytes, kViewBytes));
    sys::UnmapViewOfFile(view);
    return text;
}

bool WriteQueue(const std::string& text) {
    if (text.size() > kMaxTextBytes) return false;
    ScopedHandle mapping(sys::OpenFileMapping(sys::FILE_MAP_WRITE, 0, kQueueMapping));
    if (!mapping) return false;
    void* view = sys::MapViewOfFile(mapping.get(), sys::FILE_MAP_WRITE, 0, 0, kViewBytes);
    if (view == nullptr) return false;
    std::memset(view, 0, kViewBytes);
    std::memcpy(view, text.data(), text.size());
    sys::UnmapViewOfFile(view);
    return true;
}

AppendResult AppendLine(const std::wstring& commandLine) {
    QueueLock lock;
    if (!lock.owned()) return AppendResult::kNoLock;
    ScopedHandle probe(sys::OpenFileMapping(sys::FILE_MAP_READ, 0, kQueueMapping));
    if (!probe) return AppendResult::kNoQueue;
    const std::string text = ReadQueue() + CCodeOperation::WstringToString(commandLine) + kSeparator;
    if (text.size() > kMaxTextBytes) return AppendResult::kTooLong;
    return WriteQueue(text) ? AppendResult::kQueued : AppendResult::kNoQueue;
}

std::optional<std::wstring> TakeFirstLine() {
    QueueLock lock;
    if (!lock.owned()) return std::nullopt;
    std::string text = ReadQueue();
    while (!text.empty()) {
        const std::size_t end = text.find(kSeparator);
        const std::string piece = text.substr(0, end);
        text = end == std::string::npos ? std::string() : text.substr(end + std::strlen(kSeparator));
        if (piece.empty()) continue;  // empty pieces are no lines
        WriteQueue(text);
        return CCodeOperation::StringToWstring(piece);
    }
    WriteQueue(text);
    return std::nullopt;
}

}  // namespace run_queue
