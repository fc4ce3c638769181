// A user interface for tests: records every controller message and answers the
// questions from a script, either during the emit (as the silent interface does) or
// from another thread (as the page interface does).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "installer/setup_ui.h"
#include "setupbase/json_read.h"

class ScriptedUI : public iSetupUI {
public:
    // Answer to a message: returns the answer (null: none). Runs on the emitting thread.
    using Responder = std::function<Json::Value(const Json::Value& message)>;

    ScriptedUI() : iSetupUI(L"") {}
    ~ScriptedUI() override {
        for (std::thread& t : m_threads) t.join();
    }

    // Answers the next messages of a type in order; async answers come from a new thread.
    void OnType(const std::string& type, Responder responder, bool async = false) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_responders[type].push_back({std::move(responder), async});
    }

    void Run() override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait(lock, [this] { return m_finished; });
    }
    // The two information pages are closed by the user at once.
    void Show(const std::wstring& mode, const std::wstring&) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_mode = mode;
        if (mode == L"existmutex" || mode == L"noini") m_finished = true;
    }
    void Notify(BussMessagePtr message) override {
        const Json::Value& m = *message;
        const std::string type = setup::JsonText(m, "type");
        Responder responder;
        bool async = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_messages.push_back(m);
            if (type == "changestatus") {
                std::string now = setup::JsonText(m, "new");
                m_statuses.push_back(now);
                if (now == "install_success" || now == "uninstall_success") m_result = true;
                if (now == "install_success" || now == "uninstall_success" || now == "install_error" ||
                    now == "uninstall_error")
                    m_finished = true;
            }
            auto it = m_responders.find(type);
            if (it != m_responders.end() && !it->second.empty()) {
                responder = it->second.front().first;
                async = it->second.front().second;
                it->second.pop_front();
            }
        }
        m_cv.notify_all();
        if (!responder) return;
        if (!async) {
            Json::Value answer = responder(m);
            if (!answer.isNull()) SendSignal(MakeBussMessage(answer));
            return;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_threads.emplace_back([this, responder, m] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Json::Value answer = responder(m);
            if (!answer.isNull()) SendSignal(MakeBussMessage(answer));
        });
    }

    std::vector<std::string> Statuses() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_statuses;
    }
    std::vector<Json::Value> Messages() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }
    std::vector<Json::Value> MessagesOfType(const std::string& type) {
        std::vector<Json::Value> out;
        for (const Json::Value& m : Messages())
            if (setup::JsonText(m, "type") == type) out.push_back(m);
        return out;
    }
    // Waits until a status has been reported.
    bool WaitForStatus(const std::string& status, std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, timeout, [&] {
            for (const std::string& s : m_statuses)
                if (s == status) return true;
            return false;
        });
    }
    std::wstring m_mode;

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_finished = false;
    std::vector<Json::Value> m_messages;
    std::vector<std::string> m_statuses;
    std::map<std::string, std::deque<std::pair<Responder, bool>>> m_responders;
    std::vector<std::thread> m_threads;
};

inline Json::Value Msg(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value v(Json::objectValue);
    for (const auto& [k, val] : members) v[k] = val;
    return v;
}

#include "sys/file.h"
#include "testing/wait.h"

// Waits until a file another process writes has content (up to 5 s).
inline std::optional<std::string> WaitForFileText(const std::wstring& path) {
    std::optional<std::string> text;
    if (corvalo_testing::WaitUntil(
            [&] {
                text = sys::ReadFile(path);
                return text && !text->empty();
            },
            std::chrono::seconds(120))) {
        return text;
    }
    return std::nullopt;
}
