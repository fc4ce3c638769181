// Preview images of web tasks: fetched once per address into the cache folder
// "Preview\" of the data folder, one named worker per address at a time.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messages/Messages.h"
#include "ovlin/BaseCSLock.h"
#include "ovlin/BaseThread.h"

// The tasks waiting for the preview of each address while its worker runs. The
// manager and the workers share it, so a request that comes while the worker of its
// address runs is answered by that worker when it ends.
class PreviewWaiters {
public:
    // Adds the task to the address's waiters; true when it is the first (no worker
    // is running for the address and the caller starts one).
    bool Add(const std::wstring& url, int32_t taskId);
    // Takes (and forgets) the tasks waiting for the address.
    std::vector<int32_t> Take(const std::wstring& url);

private:
    std::mutex m_lock;
    std::map<std::wstring, std::vector<int32_t>> m_waiting;
};

class CPreviewManager : public BaseCSLock, public BaseHandler<RequestLoadNetworkPreviewMsg> {
public:
    CPreviewManager();
    ~CPreviewManager() override;

    // The one manager, made on the first call (the controller's initialisation) and
    // kept for the rest of the run.
    static CPreviewManager* GetInstance();
    static bool Exists();
    // Deletes the instance, so that the next GetInstance makes one attached to the
    // message centre of that time (tests). Running workers do not need it.
    static void ReleaseInstance();

    bool Handle(const RequestLoadNetworkPreviewMsg* message) override;

    // The cache file of an address and the name of its worker.
    static std::wstring GetPreviewCachePath(const std::wstring& url);
    static std::string GetWorkerName(const std::wstring& url);
    // The name of the thread that starts an address's worker once its last one ended.
    static std::string GetStarterName(const std::wstring& url);

private:
    std::shared_ptr<PreviewWaiters> m_waiters;
};

class DownloadNetworkPreviewThread : public BaseThread {
public:
    DownloadNetworkPreviewThread(const std::string& name, int32_t taskId, const std::wstring& url,
                                 std::shared_ptr<PreviewWaiters> waiters);

    sys::DWORD ThreadProc() override;

private:
    void Answer(bool success, const std::wstring& path);

    int32_t m_taskId;
    std::wstring m_url;
    std::shared_ptr<PreviewWaiters> m_waiters;
};

// Starts the worker of an address whose previous worker still holds the name for the
// moment it takes to end; gives the address's waiters up after about a second.
class PreviewStartThread : public BaseThread {
public:
    PreviewStartThread(const std::string& name, int32_t taskId, const std::wstring& url,
                       std::shared_ptr<PreviewWaiters> waiters);

    sys::DWORD ThreadProc() override;

private:
    int32_t m_taskId;
    std::wstring m_url;
    std::shared_ptr<PreviewWaiters> m_waiters;
};
