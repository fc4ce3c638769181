// What the download tests share: a user-interface window that hands posted messages
// to the message centre, a listener that keeps every download notice, and bodies with
// known MD5s.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "messages/Messages.h"
#include "ovlin/Handoff.h"
#include "ovlin/Singleton.h"
#include "sys/window.h"
#include "testing/handoff_window.h"

namespace download_test {

// The hand-off window on the test's thread; what is still queued for it runs before it
// goes.
class UiWindow : public corvalo_testing::HandoffWindow {
public:
    ~UiWindow() override { Pump(); }
};

// One notice of the download manager as the listener saw it.
struct Notice {
    enum Kind { Start, Progress, Combine, Stop, Removed, Complete, Error } kind;
    int32_t downloadId = 0;
    int32_t code = 0;   // error code; progress percent
    std::wstring text;  // error text; final path
    std::wstring url;

    static Notice Of(Kind kind, int32_t id, int32_t code = 0, std::wstring text = {}, std::wstring url = {}) {
        Notice n{};
        n.kind = kind;
        n.downloadId = id;
        n.code = code;
        n.text = std::move(text);
        n.url = std::move(url);
        return n;
    }
};

// Keeps every download notice posted to the user-interface thread, in order.
class NoticeListener : public BaseHandler<ResponseDownloadStartMsg>,
                       public BaseHandler<ResponseDownloadProgressChangedMsg>,
                       public BaseHandler<ResponseCombineFileMsg>,
                       public BaseHandler<ResponseDownloadStopMsg>,
                       public BaseHandler<ResponseDownloadRemovedMsg>,
                       public BaseHandler<ResponseDownloadCompleteMsg>,
                       public BaseHandler<ResponseDownloadErrorMsg> {
public:
    NoticeListener() { SetAvailable(true); }
    ~NoticeListener() override { SetAvailable(false); }

    bool Handle(const ResponseDownloadStartMsg* m) override { return Add(Notice::Of(Notice::Start, m->downloadId)); }
    bool Handle(const ResponseDownloadProgressChangedMsg* m) override {
        return Add(Notice::Of(Notice::Progress, m->downloadId, m->progress));
    }
    bool Handle(const ResponseCombineFileMsg* m) override { return Add(Notice::Of(Notice::Combine, m->downloadId)); }
    bool Handle(const ResponseDownloadStopMsg* m) override { return Add(Notice::Of(Notice::Stop, m->downloadId)); }
    bool Handle(const ResponseDownloadRemovedMsg* m) override {
        return Add(Notice::Of(Notice::Removed, m->downloadId));
    }
    bool Handle(const ResponseDownloadCompleteMsg* m) override {
        return Add(Notice::Of(Notice::Complete, m->downloadId, 0, m->localFilePath, m->url));
    }
    bool Handle(const ResponseDownloadErrorMsg* m) override {
        return Add(Notice::Of(Notice::Error, m->downloadId, m->errorCode, m->errorText));
    }

    std::vector<Notice> All() {
        std::lock_guard<std::mutex> hold(lock);
        return notices;
    }
    std::vector<Notice> Of(int32_t downloadId, Notice::Kind kind) {
        std::vector<Notice> result;
        for (const Notice& n : All()) {
            if (n.downloadId == downloadId && n.kind == kind) {
                result.push_back(n);
            }
        }
        return result;
    }
    int Count(Notice::Kind kind) {
        int count = 0;
        for (const Notice& n : All()) {
            count += n.kind == kind ? 1 : 0;
        }
        return count;
    }
    // The end of a download: its complete or error notice.
    bool Ended(int32_t downloadId) {
        return !Of(downloadId, Notice::Complete).empty() || !Of(downloadId, Notice::Error).empty();
    }

private:
    bool Add(Notice n) {
        std::lock_guard<std::mutex> hold(lock);
        notices.push_back(std::move(n));
        return true;
    }
    std::mutex lock;
    std::vector<Notice> notices;
};

// A body of the given size whose bytes depend on seed.
inline std::string Body(std::size_t size, int seed = 1) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7) % 251);
    }
    return body;
}

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace download_test
