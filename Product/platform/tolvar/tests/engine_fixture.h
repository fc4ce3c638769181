// Shared pieces of the engine tests: an event recorder behind the plain callback,
// a prefix with a working folder, and a local server.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "partial_store.h"
#include "request_text.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/http_server.h"
#include "testing/prefix_fixture.h"
#include "tolvar/tolvar.h"

namespace tolvar_test {

using namespace std::chrono_literals;

// Every callback of every task, in arrival order.
class Recorder {
public:
    static Recorder& Get() {
        static Recorder recorder;
        return recorder;
    }
    // Forwards each engine callback to the single process-wide recorder, because the plain
    // function pointer given to the engine carries no context; worker threads can call it at any
    // time, hence the locking below.
    static void Callback(DownloadNotifyInfo info) { Get().Add(info); }

    // Appends under the lock and notifies after releasing it, so woken waiters do not at once
    // block on the mutex; every waiter rescans the whole list, so one notify serves all.
    void Add(const DownloadNotifyInfo& info) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(info);
        }
        changed_.notify_all();
    }
    // Does not notify; a waiter only rechecks on the next Add or its timeout. SetUp calls it so
    // one test's events never satisfy another test's waits.
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }
    // Returns a copy so callers can iterate while workers keep adding events.
    std::vector<DownloadNotifyInfo> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<DownloadNotifyInfo> EventsOf(std::int32_t id) const {
        std::vector<DownloadNotifyInfo> out;
        for (const auto& e : Events()) {
            if (e.taskId == id) out.push_back(e);
        }
        return out;
    }
    // Done, error and failed count as ends; progress and combining events do not.
    static bool IsEnd(const DownloadNotifyInfo& e) {
        return e.IsDown == tolvar::kStateDone || e.IsDown == tolvar::kStateError || e.IsDown == tolvar::kStateFailed;
    }
    // Tests use the size of this list to check that a task ends exactly once.
    std::vector<DownloadNotifyInfo> EndsOf(std::int32_t id) const {
        std::vector<DownloadNotifyInfo> out;
        for (const auto& e : EventsOf(id)) {
            if (IsEnd(e)) out.push_back(e);
        }
        return out;
    }
    // The end event of a task, waiting for it.
    std::optional<DownloadNotifyInfo> WaitEnd(std::int32_t id, std::chrono::milliseconds timeout = 120s) {
        // The predicate scans every recorded event, so an end that arrived before this call
        // returns at once; yields the first end for the id, or an empty optional after the
        // timeout.
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<DownloadNotifyInfo> found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_) {
                if (e.taskId == id && IsEnd(e)) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits for a progress event with some bytes done.
    bool WaitProgress(std::int32_t id, std::int64_t atLeast, std::chrono::milliseconds timeout = 120s) {
        // Only a progress-state event counts, so a task that ends before reporting atLeast bytes
        // makes this wait out the whole timeout and return false.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_) {
                if (e.taskId == id && e.IsDown == tolvar::kStateProgress && e.downloadedSize >= atLeast) return true;
            }
            return false;
        });
    }

private:
    // Mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DownloadNotifyInfo> events_;
};

// Deterministic for a given size and seed, so a test can rebuild the expected body instead of
// keeping it; each char takes the low 8 bits of one 32-bit draw.
inline std::string RandomBytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// A missing file fails the stream and yields an empty string, so a comparison fails instead of
// throwing.
inline std::string ReadHost(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file served in pieces of the given size with a pause between them.
inline corvalo_testing::FileOptions Drip(std::size_t bytes, std::chrono::milliseconds pause = 20ms) {
    corvalo_testing::FileOptions options;
    // With the default pause, Drip(32 * 1024) serves 2 MiB as 64 pieces, about 1.3 s of pauses,
    // long enough to see progress and stop mid-transfer.
    options.dripBytes = bytes;
    options.dripPause = pause;
    return options;
}

// Every test starts with an empty recorder, an existing working folder, default timeouts and an
// initialised engine, and ends with the engine shut down.
class EngineTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        Recorder::Get().Clear();
        ASSERT_TRUE(sys::CreateDirectories(folder_));
        // Value-initialised timeouts undo any that an earlier test set through this global call.
        tolvar::SetNetworkTimeouts({});
        initDll(folder_.c_str(), 126, L"0123456789abcdef0123456789abcdef0123456789abcdef", L"5.0.3.100", -1);
    }
    void TearDown() override {
        // Shut down before the prefix goes, so the engine's workers are joined first; tests that
        // already called DestoryDll get a second call here.
        DestoryDll();
        PrefixTest::TearDown();
    }

    // When the caller passes no info, a local struct takes the refusal details and is dropped.
    // Returns the task id, or a negative refusal code such as kRefusedAddress.
    std::int32_t Create(const std::string& url, const wchar_t* headers = nullptr, const wchar_t* cookies = nullptr,
                        DownloadNotifyInfo* info = nullptr) {
        DownloadNotifyInfo local{};
        std::wstring address = sys::Utf8ToWide(url);
        return CreateTaskEx(address.c_str(), 1, folder_.c_str(), &Recorder::Callback, headers, cookies, 0,
                            info ? info : &local, 1);
    }
    // Creates and starts a task; returns its id (negative when refused).
    std::int32_t Start(const std::string& url, const wchar_t* headers = nullptr, const wchar_t* cookies = nullptr) {
        // RequestFileMd5 comes before StartDownload; only tasks that ask for it get a digest.
        // Failures are non-fatal, so the id is still returned.
        std::int32_t id = Create(url, headers, cookies);
        if (id >= 0) {
            EXPECT_TRUE(RequestFileMd5(id));
            EXPECT_TRUE(StartDownload(id));
        }
        return id;
    }
    // Downloads and returns the end event.
    DownloadNotifyInfo Run(const std::string& url) {
        // On timeout returns a value-initialised info, so the caller's later checks on IsDown fail
        // instead of reading an empty optional.
        std::int32_t id = Start(url);
        EXPECT_GE(id, 0) << url;
        auto end = Recorder::Get().WaitEnd(id);
        EXPECT_TRUE(end.has_value()) << url;
        return end.value_or(DownloadNotifyInfo{});
    }

    // Starts a download, lets at least atLeast bytes arrive, stops it and returns its id
    // once its end event is in.
    std::int32_t StartThenStop(const std::string& url, std::int64_t atLeast) {
        // Waiting for the end lets the partial file and its metadata settle before the caller
        // inspects them.
        std::int32_t id = Start(url);
        EXPECT_TRUE(Recorder::Get().WaitProgress(id, atLeast));
        EXPECT_TRUE(StopDownload(id));
        EXPECT_TRUE(Recorder::Get().WaitEnd(id));
        return id;
    }

    // Empty when the engine no longer knows the id, for example after RemoveTask.
    std::wstring LocalName(std::int32_t id) {
        wchar_t buffer[tolvar::kLocalFileNameChars] = {};
        if (!GetLocalFileName(id, buffer)) return L"";
        return buffer;
    }
    std::filesystem::path HostFolder() const { return *sys::ToHostPath(folder_); }
    std::filesystem::path HostFile(const std::wstring& name) const { return HostFolder() / sys::WideToUtf8(name); }
    // Normalises the address through CheckAddress first, so the paths match the ones the engine
    // keys on for that address.
    tolvar::PartialPaths Partial(const std::string& url) const {
        std::string normalised;
        tolvar::CheckAddress(sys::Utf8ToWide(url), &normalised);
        return tolvar::PartialPathsFor(folder_, normalised);
    }
    // Sorted, so a test can compare against a vector literal whatever order the directory lists
    // in.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(HostFolder())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::wstring folder_ = L"C:\\DownloadTemp\\";
    // One server per fixture instance, so routes and the request log start empty in each test;
    // ClearRequests separates phases within a test.
    corvalo_testing::HttpServer server_;
};

}  // namespace tolvar_test
