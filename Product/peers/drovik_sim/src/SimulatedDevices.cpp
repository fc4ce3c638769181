/*
 * Simulates attached phones. It keeps a list of simulated devices, answers the device requests of
 * the message centre, and stores uploaded files and installed apps in a folder per device under
 * the common application-data folder. The public SimulatedDevices methods forward to Impl, which
 * holds all of its state under one mutex. Replies and copies become jobs in a deque that one
 * worker thread runs in queue order, one at a time; the worker can be paused, slowed by a step
 * delay, and waited on until idle. Per-device scripts can force upload or install outcomes.
 * Devices come from an environment variable or an ini file through ParseDeviceText and
 * ReadSettings, and AttachConfiguredDevices attaches them.
 */
#include "drovik/sim/SimulatedDevices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "drovik/DeviceManager.h"
#include "drovik/sim/PhoneControl.h"
#include "hesper/SingleInstance.h"
#include "messages/Messages.h"
#include "ovlin/LogHelper.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "sys/text.h"

namespace drovik {

namespace {

// Device request ids live in a range of their own, far above the download ids.
constexpr int32_t kFirstRequestId = 0x40000000;
// Values written into or compared with message fields: the exist answer that lets a copy replace a
// file, the upload results, the app action types and the task statuses.
constexpr int32_t kExistActionReplace = 2;
constexpr int32_t kResultSucceeded = 1;
constexpr int32_t kResultFailed = -1000;
constexpr int32_t kAppActionLoadList = 0;
constexpr int32_t kAppActionInstall = 2;
constexpr int32_t kStatusRunning = 2;
constexpr int32_t kStatusDone = 8;
constexpr int32_t kStatusFailed = 9;

// Gives the sub-folder name of a device folder under the device's storage folder; a value outside
// the listed cases falls back to "Files".
const wchar_t* FolderName(DeviceFolder folder) {
    switch (folder) {
        case DeviceFolder::Music:
            return L"Music";
        case DeviceFolder::Video:
            return L"Video";
        case DeviceFolder::Photo:
            return L"Photo";
        case DeviceFolder::Files:
            return L"Files";
        case DeviceFolder::Books:
            return L"Books";
        case DeviceFolder::Themes:
            return L"Themes";
    }
    return L"Files";
}

// A device id names a folder: anything but letters, digits, '-', '_' and '.' becomes
// '_', and a name of dots only is not taken, so no id reaches outside the devices' folder.
std::wstring SafeFolderName(const std::wstring& id) {
    std::wstring out;
    for (wchar_t c : id) {
        bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ||
                     c == L'_' || c == L'.';
        out.push_back(plain ? c : L'_');
    }
    // E.g. ".." becomes "_..", an ordinary folder name rather than the parent.
    if (out.find_first_not_of(L'.') == std::wstring::npos) {
        out = L"_" + out;
    }
    return out;
}

// A photo group names a sub-folder as the user wrote it: only what no Windows file name
// may hold (control characters and <>:"/\|?*) becomes '_', a name of dots only is not
// taken, and the name is cut to the 255 bytes a file system takes in one name (on a
// character's boundary).
std::wstring SafeGroupName(const std::wstring& name) {
    constexpr std::size_t kMaxNameBytes = 255;
    // Counts each character's UTF-8 length on its own and stops before the first one that would
    // pass 255 bytes; 100 three-byte characters keep 85 of them, since 85 × 3 = 255 and the 86th
    // would make 258.
    const auto bounded = [](std::wstring_view text) {
        std::wstring out;
        std::size_t bytes = 0;
        for (wchar_t c : text) {
            bytes += sys::WideToUtf8(std::wstring_view(&c, 1)).size();
            if (bytes > kMaxNameBytes) break;
            out.push_back(c);
        }
        return out;
    };
    std::wstring out;
    for (wchar_t c : name) {
        const bool forbidden = c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos;
        out.push_back(forbidden ? L'_' : c);
    }
    out = bounded(out);
    // The '_' is added after the first cut, so bounding again keeps the result within 255 bytes;
    // e.g. "..." becomes "_...".
    if (out.find_first_not_of(L'.') == std::wstring::npos) out = bounded(L"_" + out);
    return out;
}

// Root of all simulated-device data, a "Drovik" folder under the common application-data folder;
// the settings file and the per-device folders both sit under it.
std::wstring DevicesRoot() {
    return sys::PathCombine(sys::GetSpecialFolderPath(sys::CSIDL_COMMON_APPDATA, true), L"Drovik");
}

// Lower-cases each character with towlower, which follows the current C locale.
std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

// Takes the extension after the last dot of the file name alone, lower-cased: "Game.APK" gives
// "apk", and a name without a dot gives an empty string.
std::wstring FileExt(const std::wstring& path) {
    std::wstring name = sys::PathFileName(path);
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : Lower(name.substr(dot + 1));
}

// A leading dot does not start an extension: ".hidden" stays whole, and "a.b.apk" gives "a.b".
std::wstring FileNameNoExt(const std::wstring& path) {
    std::wstring name = sys::PathFileName(path);
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

// A simulated package names itself with "package=" and "version=" lines near its
// start; any other file is named after its file name, version "0".
// readable: false when the package could not be read (missing, or no regular file).
SimulatedApp ReadPackage(const std::wstring& path, bool& readable) {
    SimulatedApp app;
    app.packageFile = sys::PathFileName(path);
    app.identifier = FileNameNoExt(path);
    app.version = L"0";
    auto bytes = sys::ReadFile(path);
    readable = bytes.has_value();
    if (!bytes) {
        return app;
    }
    // Only the first 4096 bytes are searched, so keys further into the file are not seen.
    std::string head = bytes->substr(0, 4096);
    auto value = [&head](const std::string& key) -> std::string {
        size_t at = head.find(key);
        // Only the first occurrence of the key is looked at, and it counts only at the start of
        // the text or right after a '\n'.
        if (at == std::string::npos || (at != 0 && head[at - 1] != '\n')) {
            return std::string();
        }
        size_t start = at + key.size();
        // The value runs to the next '\r' or '\n', or to the end of the head;
        // "package=com.x.y\r\nversion=3\r\n" gives "com.x.y" and "3".
        size_t end = head.find_first_of("\r\n", start);
        return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    std::string id = value("package=");
    std::string version = value("version=");
    // An empty value keeps the name taken from the file name, and version "0".
    if (!id.empty()) {
        app.identifier = sys::Utf8ToWide(id);
    }
    if (!version.empty()) {
        app.version = sys::Utf8ToWide(version);
    }
    return app;
}

// Only the extension decides: apk and npk fit Android, and ipa, deb and pxl fit every other
// platform value, so an Android device given an .ipa fails the install.
bool PackageFits(const std::wstring& path, int32_t platform) {
    std::wstring ext = FileExt(path);
    bool android = ext == L"apk" || ext == L"npk";
    bool ios = ext == L"ipa" || ext == L"deb" || ext == L"pxl";
    return platform == ePhoneOS_Android ? android : ios;
}

// Default purviews: every module the task centre uses, all functions allowed.
std::map<int32_t, std::map<int32_t, int32_t>> DefaultFunctions() {
    std::map<int32_t, std::map<int32_t, int32_t>> functions;
    // Each listed module maps function 1 to available; the module ids are used as they stand.
    for (int32_t module : {1, 4, 5, 6, 7, 8, 11}) {
        functions[module][1] = ResponseModuleAvailable::kFunctionAvailable;
    }
    return functions;
}

}  // namespace

// The devices' side of the message centre: every device request of the catalogue,
// answered in place; the work is queued for the worker thread.
class SimulatedDevices::Impl : public BaseGetData<RequestLoadMusicMsg>,
                               public BaseGetData<RequestAddMusicMsg>,
                               public BaseGetData<RequestAddVideoMsg>,
                               public BaseGetData<QuilletRequestAddPhotosMsg>,
                               public BaseGetData<RequestDeviceTypeMsg>,
                               public BaseGetData<RequestLoadApplicationMsg>,
                               public BaseGetData<RequestInstallApplicationMsg>,
                               public BaseGetData<RequestInstallLumiskspaceMsg>,
                               public BaseGetData<RequestLumiskReaderInstallStatusMsg>,
                               public BaseGetData<RequestUpLoadLocalEBookMsg>,
                               public BaseGetData<RequestUploadFileToUSBDiskMsg>,
                               public BaseGetData<RequestThemeImportMsg>,
                               public BaseGetData<RequestIsThemeZipAndInstallAppMsg>,
                               public BaseGetData<RequestCancelInstallApplicationMsg>,
                               public BaseHandler<RequestModuleAvailable>,
                               public BaseHandler<RequestSetInternationalStringMsg>,
                               public BaseHandler<ResponseExistActionMsg>,
                               public BaseHandler<RequestCancelMsg>,
                               public BaseHandler<RequestDeviceInfoMsg> {
public:
    // Construction starts the worker thread and then calls SetAvailable(true); the destructor
    // undoes these in the reverse order.
    Impl() : m_worker([this] { WorkerLoop(); }) { SetAvailable(true); }

    // SetAvailable(false) comes first, then m_stop is set under the lock, and the worker is woken
    // and joined. Jobs still in m_jobs are dropped, because the worker returns as soon as it sees
    // m_stop; a job that is already running finishes first.
    ~Impl() override {
        SetAvailable(false);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
            m_paused = false;
        }
        m_wake.notify_all();
        m_worker.join();
    }

    // --- Devices ---------------------------------------------------------------

    bool Attach(SimulatedDeviceSpec spec, bool activate) {
        // Attach fills in defaults before taking the lock. sn falls back to the id, an Android
        // device without a merged id gets "M" + id ("A1" becomes "MA1"), any other platform has
        // its merged id cleared, and empty purviews become DefaultFunctions().
        if (spec.deviceId.empty()) {
            return false;
        }
        if (spec.sn.empty()) {
            spec.sn = spec.deviceId;
        }
        if (spec.platform == ePhoneOS_Android && spec.mergedId.empty()) {
            spec.mergedId = L"M" + spec.deviceId;
        }
        if (spec.platform != ePhoneOS_Android) {
            spec.mergedId.clear();
        }
        if (spec.functions.empty()) {
            spec.functions = DefaultFunctions();
        }
        {
            // Duplicate ids are refused under the lock. The phone number is a counter that only
            // grows, so the first device gets 1, the next 2, and a device attached again after
            // Detach gets a new number.
            std::lock_guard<std::mutex> hold(m_lock);
            for (const auto& device : m_devices) {
                if (device.deviceId == spec.deviceId) {
                    return false;
                }
            }
            spec.phone = ++m_lastPhone;
            spec.connected = true;
            spec.activated = activate;
            m_devices.push_back(spec);
        }
        // Done outside the lock because Queries() locks m_lock itself; calling it while holding
        // the non-recursive mutex would deadlock.
        Queries()->AddDevice(spec);
        Drovik::DeviceManager::GetInstance()->AttachDevice(
            std::make_shared<Drovik::DeviceData>(spec.deviceId, spec.jailbroken ? 1 : 0));
        // The storage folder exists before any upload targets it.
        sys::CreateDirectories(SimulatedDevices::StorageFolder(spec.deviceId));
        // Link-in and activation go out in one worker job, in that order, after any jobs queued
        // earlier.
        Queue(0, [spec, activate] {
            DeviceLinkInMsg linkIn;
            linkIn.deviceId = spec.deviceId;
            linkIn.phone = spec.phone;
            linkIn.Send();
            if (activate) SendActivated(spec);
        });
        return true;
    }

    // Runs on the worker, from Attach's job or Activate's job, and fills the device part from the
    // spec copy it is given.
    static void SendActivated(const SimulatedDeviceSpec& spec) {
        DeviceActivatedMsg activated;
        activated.deviceId = spec.deviceId;
        activated.device.phone = spec.phone;
        activated.device.deviceId = spec.deviceId;
        activated.device.deviceName = spec.name;
        activated.device.platform = spec.platform;
        activated.Send();
    }

    // Marks the device activated and queues the activated message. An unknown id gives false and
    // sends nothing; activating twice sends the message twice.
    bool Activate(const std::wstring& deviceId) {
        SimulatedDeviceSpec device;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                   [&](const SimulatedDeviceSpec& d) { return d.deviceId == deviceId; });
            if (it == m_devices.end()) {
                return false;
            }
            it->activated = true;
            device = *it;
        }
        Queue(0, [device] { SendActivated(device); });
        return true;
    }

    // The value goes out as decimal text (75 becomes "75") and is tagged with the device's phone
    // number, not its id.
    bool ReportProperty(const std::wstring& deviceId, int32_t type, int32_t value) {
        SimulatedDeviceSpec device;
        if (!Find(deviceId, device)) {
            return false;
        }
        Queue(0, [phone = device.phone, type, value] {
            DevicePropertyChangeMsg change;
            change.phone = phone;
            change.type = type;
            change.data = std::to_string(value);
            change.Send();
        });
        return true;
    }

    // Runs the caller's change on the stored spec while m_lock is held, so the change must not
    // call Find, Devices or any other method that locks m_lock.
    bool Update(const std::wstring& deviceId, const std::function<void(SimulatedDeviceSpec&)>& change) {
        SimulatedDeviceSpec updated;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                   [&](const SimulatedDeviceSpec& d) { return d.deviceId == deviceId; });
            if (it == m_devices.end()) {
                return false;
            }
            // A change that writes deviceId or phone is undone for those two fields, so the list
            // key and the phone number in sent messages never move.
            const std::wstring id = it->deviceId;
            const int32_t phone = it->phone;
            change(*it);
            it->deviceId = id;  // who the device is stays
            it->phone = phone;
            updated = *it;
        }
        // The new spec is pushed again to the queries model and the device manager, outside the
        // lock. Update itself queues no message.
        Queries()->AddDevice(updated);
        Drovik::DeviceManager::GetInstance()->AttachDevice(
            std::make_shared<Drovik::DeviceData>(updated.deviceId, updated.jailbroken ? 1 : 0));
        return true;
    }

    // Puts caller work in the same queue, so it runs after the device events queued before it and
    // before later ones.
    void Announce(std::function<void()> work) { Queue(0, std::move(work)); }

    // Removes the device from the list first, so later requests for it fail Find. It then tells
    // the device manager and the queries model and queues disconnect followed by link-out. Jobs
    // already queued for the device stay and still run.
    bool Detach(const std::wstring& deviceId) {
        SimulatedDeviceSpec gone;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                   [&](const SimulatedDeviceSpec& d) { return d.deviceId == deviceId; });
            if (it == m_devices.end()) {
                return false;
            }
            gone = *it;
            m_devices.erase(it);
        }
        Drovik::DeviceManager::GetInstance()->DetachDevice(deviceId);
        Queries()->RemoveDevice(deviceId);
        Queue(0, [gone] {
            DeviceDisconnectMsg disconnect;
            disconnect.deviceId = gone.deviceId;
            disconnect.phone = gone.phone;
            disconnect.Send();
            DeviceLinkOutMsg linkOut;
            linkOut.deviceId = gone.deviceId;
            linkOut.phone = gone.phone;
            linkOut.Send();
        });
        return true;
    }

    // A copy taken under the lock, in attach order.
    std::vector<SimulatedDeviceSpec> Devices() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_devices;
    }

    // A given model replaces the own one, which is destroyed, and gets each attached device added.
    // nullptr keeps an existing own model, or lets Queries() make one on its next call. The caller
    // keeps ownership of a given model.
    void UseQueries(SimulatedDeviceQueries* queries) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_queries = queries;
        if (queries != nullptr) {
            m_ownQueries.reset();
            for (const auto& device : m_devices) {
                queries->AddDevice(device);
            }
        }
    }

    // The one model of the devices' facts: the given answers, or answers of our own.
    SimulatedDeviceQueries* Queries() {
        // The own model is made on first use when none was given. The pointer is returned after
        // the lock is released, and a pointer to the own model stops being valid once UseQueries
        // installs a given model.
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_queries == nullptr) {
            if (!m_ownQueries) {
                m_ownQueries = std::make_unique<SimulatedDeviceQueries>();
            }
            return m_ownQueries.get();
        }
        return m_queries;
    }

    // Copies the spec out under the lock, so the caller works on a snapshot that later changes do
    // not touch.
    bool Find(const std::wstring& deviceId, SimulatedDeviceSpec& out) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& device : m_devices) {
            if (device.deviceId == deviceId) {
                out = device;
                return true;
            }
        }
        return false;
    }

    // A device without a script gets a default-built SimulatedScript. Jobs read the script when
    // they run, not when they are queued, so SetScript before a job runs still takes effect.
    SimulatedScript ScriptOf(const std::wstring& deviceId) {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_scripts.find(deviceId);
        return it == m_scripts.end() ? SimulatedScript() : it->second;
    }

    void SetScript(const std::wstring& deviceId, const SimulatedScript& script) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_scripts[deviceId] = script;
    }

    // Only keeps the worker from taking the next job; a job already running finishes, and new jobs
    // still queue.
    void Pause() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_paused = true;
    }

    // m_wake is notified after the lock is released, so the worker can take the lock at once.
    void Resume() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_paused = false;
        }
        m_wake.notify_all();
    }

    // True when, within timeoutMs, the queue is empty and no job runs; m_busy covers the time
    // between a job leaving the queue and finishing. While paused with jobs waiting it can only
    // time out, unless those jobs are cancelled.
    bool WaitIdle(int timeoutMs) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_idle.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                               [this] { return m_jobs.empty() && !m_busy; });
    }

    // Negative values become 0. The worker reads the delay once per job and sleeps before running
    // it, so 200 starts each queued reply or upload 200 ms after it is taken.
    void SetStepDelay(int milliseconds) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stepDelayMs = std::max(0, milliseconds);
    }

    // Request ids for which CopyToDevice asked about an existing file, in asking order; an upload
    // that meets three existing files appears three times.
    std::vector<int32_t> ExistQuestions() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_existQuestions;
    }

    // The text last set for the id by RequestSetInternationalStringMsg, or empty when it was never
    // set.
    std::wstring InternationalString(int32_t id) {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_strings.find(id);
        return it == m_strings.end() ? std::wstring() : it->second;
    }

    // Device ids of the install requests in arrival order, repeats included; nothing is installed
    // or sent for them.
    std::vector<std::wstring> LumiskspaceInstalls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lumiskspace;
    }

    // --- Requests answered in place ----------------------------------------------

    using BaseGetData<RequestLoadMusicMsg>::Handle;
    using BaseGetData<RequestAddMusicMsg>::Handle;
    using BaseGetData<RequestAddVideoMsg>::Handle;
    using BaseGetData<QuilletRequestAddPhotosMsg>::Handle;
    using BaseGetData<RequestDeviceTypeMsg>::Handle;
    using BaseGetData<RequestLoadApplicationMsg>::Handle;
    using BaseGetData<RequestInstallApplicationMsg>::Handle;
    using BaseGetData<RequestInstallLumiskspaceMsg>::Handle;
    using BaseGetData<RequestLumiskReaderInstallStatusMsg>::Handle;
    using BaseGetData<RequestUpLoadLocalEBookMsg>::Handle;
    using BaseGetData<RequestUploadFileToUSBDiskMsg>::Handle;
    using BaseGetData<RequestThemeImportMsg>::Handle;
    using BaseGetData<RequestIsThemeZipAndInstallAppMsg>::Handle;
    using BaseGetData<RequestCancelInstallApplicationMsg>::Handle;

    // result 1 tells the sender the request was taken. One worker job then reports the music list
    // and the ring list loaded, music first. An unknown device returns false and leaves result
    // unchanged.
    bool Handle(RequestLoadMusicMsg* msg) override {
        SimulatedDeviceSpec device;
        if (!Find(msg->deviceId, device)) {
            return false;
        }
        msg->result = 1;
        Queue(0, [id = device.deviceId] {
            ResponseMusicLoadResultMsg music;
            music.deviceId = id;
            music.loaded = true;
            music.Send();
            ResponseRingLoadResultMsg ring;
            ring.deviceId = id;
            ring.loaded = true;
            ring.Send();
        });
        return true;
    }

    // Music, video, photos, books, USB-disk files and themes all go through StartUpload, which
    // writes the new request id into the message's id field.
    bool Handle(RequestAddMusicMsg* msg) override {
        return StartUpload(msg->deviceId, {msg->filePath}, DeviceFolder::Music, L"", false, msg->requestId);
    }

    bool Handle(RequestAddVideoMsg* msg) override {
        return StartUpload(msg->deviceId, {msg->filePath}, DeviceFolder::Video, L"", false, msg->requestId);
    }

    bool Handle(QuilletRequestAddPhotosMsg* msg) override {
        // A group name names a sub-folder of the photos.
        std::wstring group = msg->groupName.empty() ? std::wstring() : SafeGroupName(msg->groupName);
        // For photos the request id comes back in reserved1.
        return StartUpload(msg->deviceId, {msg->filePath}, DeviceFolder::Photo, group, false, msg->reserved1);
    }

    // Answered in place from the spec; nothing is queued.
    bool Handle(RequestDeviceTypeMsg* msg) override {
        SimulatedDeviceSpec device;
        if (!Find(msg->deviceId, device)) {
            return false;
        }
        msg->deviceType = device.deviceType;
        return true;
    }

    // Sets result 1 and reports the list load finished under request id 0; no application entries
    // are sent, not even those in apps.ini.
    bool Handle(RequestLoadApplicationMsg* msg) override {
        SimulatedDeviceSpec device;
        if (!Find(msg->deviceId, device)) {
            return false;
        }
        msg->result = 1;
        // The app list is loaded: action 0 with status 8.
        Queue(0, [id = device.deviceId] {
            ResponseApplicationStatusMsg loaded;
            loaded.requestId = 0;
            loaded.deviceId = id;
            loaded.actionType = kAppActionLoadList;
            loaded.status = kStatusDone;
            loaded.Send();
        });
        return true;
    }

    // The install gets a new request id at once. Its work is queued under that id and the device
    // id, so RequestCancelInstallApplicationMsg can find it while it waits. The spec is copied
    // now; the script is read when the job runs.
    bool Handle(RequestInstallApplicationMsg* msg) override {
        SimulatedDeviceSpec device;
        if (!Find(msg->deviceId, device)) {
            return false;
        }
        int32_t requestId = NewRequestId();
        msg->requestId = requestId;
        std::wstring path = msg->filePath;
        Queue(
            requestId, [this, device, path, requestId] { RunInstall(device, path, requestId); }, device.deviceId);
        return true;
    }

    // Records the device id only; no message is queued and no reply field is set.
    bool Handle(RequestInstallLumiskspaceMsg* msg) override {
        SimulatedDeviceSpec device;
        if (!Find(msg->deviceId, device)) {
            return false;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_lumiskspace.push_back(msg->deviceId);
        return true;
    }

    // Replies with readerInstalled as it was when the request came, since the spec is copied into
    // the job.
    bool Handle(RequestLumiskReaderInstallStatusMsg* msg) override {
        SimulatedDeviceSpec device;
        if (!Find(msg->deviceId, device)) {
            return false;
        }
        int32_t requestId = NewRequestId();
        msg->requestId = requestId;
        Queue(requestId, [device, requestId] {
            ResponseLumiskReaderInstallStatusMsg status;
            status.deviceId = device.deviceId;
            status.requestId = requestId;
            status.installed = device.readerInstalled;
            status.Send();
        });
        return true;
    }

    bool Handle(RequestUpLoadLocalEBookMsg* msg) override {
        return StartUpload(msg->deviceId, {msg->filePath}, DeviceFolder::Books, L"", false, msg->requestId);
    }

    // The only upload marked to-U-disk, and the only one that takes several files or folders in
    // one request.
    bool Handle(RequestUploadFileToUSBDiskMsg* msg) override {
        return StartUpload(msg->deviceId, msg->files, DeviceFolder::Files, L"", true, msg->requestId);
    }

    // A theme whose file name is already in the device's Themes folder is not copied again. It
    // gets its own request id, a repeat notice and a success result.
    bool Handle(RequestThemeImportMsg* msg) override {
        SimulatedDeviceSpec device;
        if (!Find(msg->deviceId, device)) {
            return false;
        }
        std::wstring target = sys::PathCombine(SimulatedDevices::StorageFolder(device.deviceId, DeviceFolder::Themes),
                                               sys::PathFileName(msg->filePath));
        if (sys::PathExists(target)) {
            // The theme is on the device already: say so, and report the import done.
            int32_t requestId = NewRequestId();
            msg->requestId = requestId;
            Queue(requestId, [device, requestId] {
                ResponseThemeREPEATMsg repeat;
                repeat.deviceId = device.deviceId;
                repeat.Send();
                SendResult(requestId, kResultSucceeded, 0, false);
            });
            return true;
        }
        return StartUpload(msg->deviceId, {msg->filePath}, DeviceFolder::Themes, L"", false, msg->requestId);
    }

    // reserved1 is set to 0 in place, and the answer follows from the worker. The file is read
    // when the job runs, so a file removed in the meantime answers false.
    bool Handle(RequestIsThemeZipAndInstallAppMsg* msg) override {
        SimulatedDeviceSpec device;
        if (!Find(msg->deviceId, device)) {
            return false;
        }
        msg->reserved1 = 0;
        std::wstring path = msg->filePath;
        Queue(0, [device, path] {
            // A theme package is a zip archive.
            auto bytes = sys::ReadFile(path);
            ResponseIsThemeZipAndInstallAppMsg answer;
            answer.deviceId = device.deviceId;
            answer.filePath = path;
            // Only the first two bytes are checked. A missing, unreadable or one-byte file answers
            // false, and any file starting with "PK" passes.
            answer.isThemeZip = bytes && bytes->size() >= 2 && (*bytes)[0] == 'P' && (*bytes)[1] == 'K';
            answer.Send();
        });
        return true;
    }

    // Holds the lock from start to end, so the worker cannot take the job between the search and
    // the erase.
    bool Handle(RequestCancelInstallApplicationMsg* msg) override {
        std::lock_guard<std::mutex> hold(m_lock);
        // E.g. id 5, below kFirstRequestId, or an id above the last one handed out.
        if (!Issued(msg->requestId)) {
            // Never taken (a task that never reached a phone has none): nothing to stop.
            msg->isCanceled = true;
            return true;
        }
        // Only waiting jobs can be cancelled; once the worker takes a job it is no longer in
        // m_jobs.
        auto job =
            std::find_if(m_jobs.begin(), m_jobs.end(), [&](const Job& j) { return j.requestId == msg->requestId; });
        if (job == m_jobs.end()) {
            return false;  // not waiting: running or done
        }
        // With refuseCancel the job stays queued and the handler still returns true, leaving
        // isCanceled as the sender set it.
        auto script = m_scripts.find(job->deviceId);
        if (script != m_scripts.end() && script->second.refuseCancel) {
            return true;
        }
        m_jobs.erase(job);
        msg->isCanceled = true;
        // Waking m_idle lets WaitIdle return if this was the last waiting job.
        m_idle.notify_all();
        return true;
    }

    // --- Notices -----------------------------------------------------------------

    bool Handle(const RequestModuleAvailable* msg) override {
        // The purviews are taken from the spec when the request comes and are sent by the worker.
        SimulatedDeviceSpec device;
        if (!Find(msg->deviceId, device)) {
            return false;
        }
        Queue(0, [device] {
            ResponseModuleAvailable available;
            available.deviceId = device.deviceId;
            available.functions = device.functions;
            available.Send();
        });
        return true;
    }

    // The main window asks for a device's information when it becomes current; the
    // base information goes to the window.
    bool Handle(const RequestDeviceInfoMsg* msg) override {
        SimulatedDeviceSpec device;
        if (!Find(msg->deviceId, device)) {
            return false;
        }
        PostBaseInfo(device);
        return true;
    }

    // The device's base information, after the device events queued before it.
    void PostBaseInfo(const SimulatedDeviceSpec& device) {
        // This reply is posted to the UI with PostToUI rather than sent. The merged id is blank
        // for non-Android devices even when the spec holds one.
        Queue(0, [device] {
            ResponseDeviceBaseInfoMsg info;
            info.deviceId = device.deviceId;
            info.deviceType = device.deviceType;
            info.serialNumber = device.sn;
            info.deviceText = device.deviceText;
            info.mergedDeviceId = device.platform == ePhoneOS_Android ? device.mergedId : std::wstring();
            info.isJailbroken = device.jailbroken;
            info.PostToUI();
        });
    }

    // Does what a RequestDeviceInfoMsg for the device does, but on the caller's call; an unknown
    // id gives false.
    bool AnnounceBaseInfo(const std::wstring& deviceId) {
        SimulatedDeviceSpec device;
        if (!Find(deviceId, device)) {
            return false;
        }
        PostBaseInfo(device);
        return true;
    }

    // A later text for the same id replaces the earlier one.
    bool Handle(const RequestSetInternationalStringMsg* msg) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_strings[msg->stringId] = msg->text;
        return true;
    }

    // CopyToDevice erases the old answer before asking and reads this map right after Send
    // returns. If no answer is in the map at that point, it counts as action 0, which keeps the
    // file.
    bool Handle(const ResponseExistActionMsg* msg) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_existAnswers[msg->requestId] = msg->action;
        return true;
    }

    // Drops each waiting job with the id. Unlike the install cancel it ignores refuseCancel and
    // sets no reply; a running or unknown id changes nothing.
    bool Handle(const RequestCancelMsg* msg) override {
        std::lock_guard<std::mutex> hold(m_lock);
        auto before = m_jobs.size();
        m_jobs.erase(
            std::remove_if(m_jobs.begin(), m_jobs.end(), [&](const Job& j) { return j.requestId == msg->requestId; }),
            m_jobs.end());
        if (m_jobs.size() != before) {
            m_idle.notify_all();
        }
        return true;
    }

private:
    // One unit of queued work. requestId is 0 for plain notices; deviceId is passed only by
    // installs and uploads, and the install cancel uses it to find the script.
    struct Job {
        int32_t requestId = 0;
        std::wstring deviceId;
        std::function<void()> work;
    };

    // fetch_add gives each caller a distinct id, even across threads; the first id is
    // kFirstRequestId.
    int32_t NewRequestId() { return m_nextRequestId.fetch_add(1); }

    // A request id this library handed out, whether its work waits, runs or is done.
    bool Issued(int32_t requestId) const { return requestId >= kFirstRequestId && requestId < m_nextRequestId.load(); }

    // Appends at the back, so jobs run in the order they were queued; m_wake is notified after the
    // lock is released.
    void Queue(int32_t requestId, std::function<void()> work, const std::wstring& deviceId = L"") {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_jobs.push_back(Job{requestId, deviceId, std::move(work)});
        }
        m_wake.notify_all();
    }

    // Takes one job under the lock and marks m_busy, then sleeps and runs the job without the
    // lock. Job code may therefore call ScriptOf and CopyToDevice, which lock m_lock themselves.
    // m_stop wins over waiting jobs.
    void WorkerLoop() {
        for (;;) {
            Job job;
            int delay = 0;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [this] { return m_stop || (!m_paused && !m_jobs.empty()); });
                if (m_stop) {
                    return;
                }
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_busy = true;
                delay = m_stepDelayMs;
            }
            // The job has already left the queue, so it cannot be cancelled during this sleep.
            if (delay > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            }
            job.work();
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_busy = false;
            }
            m_idle.notify_all();
        }
    }

    // The completion message of uploads and of an already-present theme; error code 0 goes with
    // success.
    static void SendResult(int32_t requestId, int32_t result, int32_t errorCode, bool toUDisk) {
        ResponseResultMsg done;
        done.requestId = requestId;
        done.isToUDisk = toUDisk ? 1 : 0;
        done.result = result;
        done.errorCode = errorCode;
        done.Send();
    }

    // Fails at once, writing no id, for an unknown device or an empty file list. Otherwise the
    // target is fixed now: device "A1", Photo and group "Trip" give the folders Devices, A1,
    // Photo, Trip under the root. The copy runs later on the worker.
    bool StartUpload(const std::wstring& deviceId, const std::vector<std::wstring>& files, DeviceFolder folder,
                     const std::wstring& subFolder, bool toUDisk, int32_t& requestIdOut) {
        SimulatedDeviceSpec device;
        if (!Find(deviceId, device) || files.empty()) {
            return false;
        }
        int32_t requestId = NewRequestId();
        requestIdOut = requestId;
        std::wstring target = SimulatedDevices::StorageFolder(deviceId, folder);
        if (!subFolder.empty()) {
            target = sys::PathCombine(target, subFolder);
        }
        Queue(
            requestId,
            [this, deviceId, files, target, requestId, toUDisk] {
                // A script whose uploadResult is not kResultSucceeded fails the whole upload with
                // its code and error code, and nothing is copied.
                SimulatedScript script = ScriptOf(deviceId);
                if (script.uploadResult != kResultSucceeded) {
                    SendResult(requestId, script.uploadResult, script.uploadErrorCode, toUDisk);
                    return;
                }
                // The target counts as ready if it was made now or already existed.
                bool ok = sys::CreateDirectories(target) || sys::IsDirectory(target);
                for (const auto& file : files) {
                    // The && stops copying at the first failure: later files are skipped, and the
                    // result is kResultFailed with error code 1.
                    ok = ok && CopyToDevice(file, sys::PathCombine(target, sys::PathFileName(file)), requestId);
                }
                SendResult(requestId, ok ? kResultSucceeded : kResultFailed, ok ? 0 : 1, toUDisk);
            },
            deviceId);
        return true;
    }

    // Copies a file or a folder; for a file that exists on the device, the device asks
    // what to do and replaces it only when told to (action 2).
    bool CopyToDevice(const std::wstring& source, const std::wstring& target, int32_t requestId) {
        if (sys::IsDirectory(source)) {
            if (!sys::CreateDirectories(target) && !sys::IsDirectory(target)) {
                return false;
            }
            bool ok = true;
            // Each entry is copied even after an earlier entry failed, since ok is combined after
            // the call; the folder fails if any entry failed.
            for (const auto& entry : sys::FindFiles(sys::PathCombine(source, L"*"))) {
                if (entry.name == L"." || entry.name == L"..") {
                    continue;
                }
                ok = CopyToDevice(sys::PathCombine(source, entry.name), sys::PathCombine(target, entry.name),
                                  requestId) &&
                     ok;
            }
            return ok;
        }
        if (!sys::PathExists(source)) {
            return false;
        }
        // The question carries the upload's request id, so several files of one upload share one
        // id.
        if (sys::PathExists(target)) {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_existAnswers.erase(requestId);
                m_existQuestions.push_back(requestId);
            }
            RequestExistActionMsg question;
            question.requestId = requestId;
            question.Send();
            int32_t action = 0;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                auto it = m_existAnswers.find(requestId);
                action = it == m_existAnswers.end() ? 0 : it->second;
            }
            if (action != kExistActionReplace) {
                return true;  // the file on the device stays as it is
            }
        }
        return sys::CopyFile(source, target, false);
    }

    // Sends the running status first, then one app status with the install action. A script whose
    // installStatus is kStatusFailed fails with its own codes and text, even for a good package.
    // Next, an unreadable package or a wrong extension fails with command code 1. Otherwise the
    // app is written to the device's apps.ini.
    void RunInstall(const SimulatedDeviceSpec& device, const std::wstring& path, int32_t requestId) {
        ResponseStatusMsg running;
        running.requestId = requestId;
        running.status = kStatusRunning;
        running.Send();

        SimulatedScript script = ScriptOf(device.deviceId);
        bool readable = false;
        SimulatedApp app = ReadPackage(path, readable);
        ResponseApplicationStatusMsg outcome;
        outcome.requestId = requestId;
        outcome.deviceId = device.deviceId;
        outcome.actionType = kAppActionInstall;
        outcome.identifier = app.identifier;
        outcome.localFilePath = path;
        if (script.installStatus == kStatusFailed) {
            outcome.status = kStatusFailed;
            outcome.commandCode = script.commandCode;
            outcome.exceptionNumber = script.exceptionNumber;
            outcome.resultCode = script.resultCode;
            outcome.errorText = script.errorText;
            outcome.isShowErrorIcon = script.showErrorIcon;
        } else if (!readable || !PackageFits(path, device.platform)) {
            outcome.status = kStatusFailed;
            outcome.commandCode = 1;
            outcome.errorText = L"The package does not fit the device.";
        } else {
            // One ini section per identifier, so installing the same identifier again replaces its
            // version and package; Apps reads this file back.
            std::wstring list = sys::PathCombine(SimulatedDevices::StorageFolder(device.deviceId), L"apps.ini");
            sys::WritePrivateProfileString(app.identifier, L"version", app.version, list);
            sys::WritePrivateProfileString(app.identifier, L"package", app.packageFile, list);
            outcome.status = kStatusDone;
        }
        outcome.Send();
    }

    // Guards every field below except m_nextRequestId and m_worker.
    std::mutex m_lock;
    // Wakes the worker on a new job, on Resume and on stop.
    std::condition_variable m_wake;
    // Wakes WaitIdle when a job finishes or when waiting jobs are cancelled.
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    // True from the moment the worker takes a job until that job has run.
    bool m_busy = false;
    bool m_stop = false;
    bool m_paused = false;
    int m_stepDelayMs = 0;
    // The last phone number handed out; 0 before the first attach.
    int32_t m_lastPhone = 0;
    // Atomic, so NewRequestId and Issued need no lock.
    std::atomic<int32_t> m_nextRequestId{kFirstRequestId};
    std::vector<SimulatedDeviceSpec> m_devices;
    std::map<std::wstring, SimulatedScript> m_scripts;
    // Exist answers by request id; an entry is removed only when the same id asks again.
    std::map<int32_t, int32_t> m_existAnswers;
    // Kept for ExistQuestions and never cleared.
    std::vector<int32_t> m_existQuestions;
    std::map<int32_t, std::wstring> m_strings;
    std::vector<std::wstring> m_lumiskspace;
    SimulatedDeviceQueries* m_queries = nullptr;  // not owned
    std::unique_ptr<SimulatedDeviceQueries> m_ownQueries;
    std::thread m_worker;  // last: starts once everything above exists
};

namespace {
// Ended by Release; without it the devices stay until the process has gone.
constinit SingleInstance<SimulatedDevices> g_instance{SingleInstanceEnd::Never};
}  // namespace

// m_impl is created here and deleted in the destructor, where ~Impl stops the worker.
SimulatedDevices::SimulatedDevices() : m_impl(new Impl()) {}

SimulatedDevices::~SimulatedDevices() { delete m_impl; }

SimulatedDevices* SimulatedDevices::GetInstance() {
    return g_instance.Get([] { return new SimulatedDevices(); });
}

// Takes the instance out of g_instance, stops PhoneControl, then removes each of the instance's
// devices from the device manager before destroying it, which also drops its waiting jobs. Detach
// is not called, so no disconnect or link-out messages are sent.
void SimulatedDevices::Release() {
    std::unique_ptr<SimulatedDevices> instance = g_instance.Take();
    // The control answers through the instance: it stops first.
    PhoneControl::Stop();
    if (instance != nullptr) {
        for (const auto& device : instance->Devices()) {
            Drovik::DeviceManager::GetInstance()->DetachDevice(device.deviceId);
        }
        instance.reset();
    }
}

// Attach also activates the device; Plug attaches it unactivated, for a later Activate.
bool SimulatedDevices::Attach(SimulatedDeviceSpec spec) { return m_impl->Attach(std::move(spec), true); }
bool SimulatedDevices::Plug(SimulatedDeviceSpec spec) { return m_impl->Attach(std::move(spec), false); }
bool SimulatedDevices::Activate(const std::wstring& deviceId) { return m_impl->Activate(deviceId); }
bool SimulatedDevices::ReportProperty(const std::wstring& deviceId, int32_t type, int32_t value) {
    return m_impl->ReportProperty(deviceId, type, value);
}
bool SimulatedDevices::Update(const std::wstring& deviceId, const std::function<void(SimulatedDeviceSpec&)>& change) {
    return m_impl->Update(deviceId, change);
}
void SimulatedDevices::Announce(std::function<void()> work) { m_impl->Announce(std::move(work)); }
bool SimulatedDevices::AnnounceBaseInfo(const std::wstring& deviceId) { return m_impl->AnnounceBaseInfo(deviceId); }
void SimulatedDevices::UseQueries(SimulatedDeviceQueries* queries) { m_impl->UseQueries(queries); }
bool SimulatedDevices::Detach(const std::wstring& deviceId) { return m_impl->Detach(deviceId); }
std::vector<SimulatedDeviceSpec> SimulatedDevices::Devices() { return m_impl->Devices(); }
bool SimulatedDevices::Find(const std::wstring& deviceId, SimulatedDeviceSpec& out) {
    return m_impl->Find(deviceId, out);
}
void SimulatedDevices::SetScript(const std::wstring& deviceId, const SimulatedScript& script) {
    m_impl->SetScript(deviceId, script);
}
void SimulatedDevices::Pause() { m_impl->Pause(); }
void SimulatedDevices::Resume() { m_impl->Resume(); }
bool SimulatedDevices::WaitIdle(int timeoutMs) { return m_impl->WaitIdle(timeoutMs); }
std::vector<int32_t> SimulatedDevices::ExistQuestions() { return m_impl->ExistQuestions(); }
std::wstring SimulatedDevices::InternationalString(int32_t stringId) { return m_impl->InternationalString(stringId); }
std::vector<std::wstring> SimulatedDevices::LumiskspaceInstalls() { return m_impl->LumiskspaceInstalls(); }
void SimulatedDevices::SetStepDelay(int milliseconds) { m_impl->SetStepDelay(milliseconds); }

// The per-device folder is Devices under the Drovik root, then the safe form of the id; id "a/b"
// gives the folder "a_b".
std::wstring SimulatedDevices::StorageFolder(const std::wstring& deviceId) {
    return sys::PathCombine(sys::PathCombine(DevicesRoot(), L"Devices"), SafeFolderName(deviceId));
}

std::wstring SimulatedDevices::StorageFolder(const std::wstring& deviceId, DeviceFolder folder) {
    return sys::PathCombine(StorageFolder(deviceId), FolderName(folder));
}

// Reads the apps.ini that RunInstall writes: each section name is an identifier, and a key that is
// missing reads as empty.
std::vector<SimulatedApp> SimulatedDevices::Apps(const std::wstring& deviceId) {
    std::vector<SimulatedApp> apps;
    std::wstring list = sys::PathCombine(StorageFolder(deviceId), L"apps.ini");
    for (const auto& id : sys::GetPrivateProfileSectionNames(list)) {
        SimulatedApp app;
        app.identifier = id;
        app.version = sys::GetPrivateProfileString(id, L"version", L"", list);
        app.packageFile = sys::GetPrivateProfileString(id, L"package", L"", list);
        apps.push_back(app);
    }
    return apps;
}

// --- Settings -------------------------------------------------------------------

std::wstring SimulatedDevices::SettingsPath() { return sys::PathCombine(DevicesRoot(), L"SimulatedDevices.ini"); }

namespace {

// Keeps empty parts: "a;;b" gives "a", "" and "b", and "" gives one empty part.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
        if (at == std::wstring::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// Strips spaces, tabs, CR and LF from both ends; all-blank text gives an empty string.
std::wstring Trim(const std::wstring& text) {
    size_t first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    size_t last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Case and surrounding blanks are ignored. "iphone" and "ios" give the same values, "ipad" gives
// another device type, and any other text leaves spec untouched and returns false.
bool ApplyPlatform(const std::wstring& platformText, SimulatedDeviceSpec& spec) {
    std::wstring platform = Lower(Trim(platformText));
    if (platform == L"android") {
        spec.platform = ePhoneOS_Android;
        spec.deviceType = 0x200;
    } else if (platform == L"iphone" || platform == L"ios") {
        spec.platform = ePhoneOS_IOS;
        spec.deviceType = 0x100;
    } else if (platform == L"ipad") {
        spec.platform = ePhoneOS_IOS;
        spec.deviceType = 0x102;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// The form is platform:name:id[:mergedId[:flags]]; "android:Test:A1::rb" gives an Android device
// named Test with id A1, no merged id (Attach later makes it "MA1"), rooted and with the reader.
// Fewer than 3 or more than 5 parts, an unknown platform, an empty id, or an unknown flag letter
// or blank among the flags all fail. out is written only on success.
bool ParseDeviceText(const std::wstring& text, SimulatedDeviceSpec& out) {
    std::vector<std::wstring> parts = Split(text, L':');
    if (parts.size() < 3 || parts.size() > 5) {
        return false;
    }
    SimulatedDeviceSpec spec;
    if (!ApplyPlatform(parts[0], spec)) {
        return false;
    }
    spec.name = Trim(parts[1]);
    spec.deviceId = Trim(parts[2]);
    if (spec.deviceId.empty()) {
        return false;
    }
    if (parts.size() > 3) {
        spec.mergedId = Trim(parts[3]);
    }
    if (parts.size() > 4) {
        for (wchar_t flag : Lower(parts[4])) {
            if (flag == L'r') {
                spec.rooted = true;
            } else if (flag == L'j') {
                spec.jailbroken = true;
            } else if (flag == L'b') {
                spec.readerInstalled = true;
            } else {
                return false;
            }
        }
    }
    out = spec;
    return true;
}

std::vector<SimulatedDeviceSpec> SimulatedDevices::ReadSettings() {
    std::vector<SimulatedDeviceSpec> devices;
    // When CORVALO_SIMULATED_DEVICES is set, even to an empty value, it replaces the ini list
    // entirely. Items are split on ';', blank items are skipped and unreadable ones are logged.
    if (const char* env = std::getenv("CORVALO_SIMULATED_DEVICES")) {
        for (const auto& item : Split(sys::Utf8ToWide(env), L';')) {
            SimulatedDeviceSpec spec;
            if (Trim(item).empty()) {
                continue;
            }
            if (ParseDeviceText(item, spec)) {
                devices.push_back(spec);
            } else {
                LogHelper::GetInstance()->WriteError(L"SimulatedDevices: unreadable device text: " + item);
            }
        }
        return devices;
    }
    // [Devices] List=a,b ; one section per device with Platform, Name, Id, MergedId,
    // Rooted, Jailbroken, Reader.
    std::wstring ini = SettingsPath();
    // Platform defaults to android, and Id and Name default to the section name; Attach later
    // refuses an empty Id.
    for (const auto& rawName : Split(sys::GetPrivateProfileString(L"Devices", L"List", L"", ini), L',')) {
        std::wstring section = Trim(rawName);
        if (section.empty()) {
            continue;
        }
        SimulatedDeviceSpec spec;
        if (!ApplyPlatform(sys::GetPrivateProfileString(section, L"Platform", L"android", ini), spec)) {
            LogHelper::GetInstance()->WriteError(L"SimulatedDevices: unknown platform of " + section);
            continue;
        }
        spec.deviceId = sys::GetPrivateProfileString(section, L"Id", section, ini);
        spec.name = sys::GetPrivateProfileString(section, L"Name", section, ini);
        spec.mergedId = sys::GetPrivateProfileString(section, L"MergedId", L"", ini);
        spec.rooted = sys::GetPrivateProfileInt(section, L"Rooted", 0, ini) != 0;
        spec.jailbroken = sys::GetPrivateProfileInt(section, L"Jailbroken", 0, ini) != 0;
        spec.readerInstalled = sys::GetPrivateProfileInt(section, L"Reader", 0, ini) != 0;
        devices.push_back(spec);
    }
    return devices;
}

// Reads StepDelay from the ini even when the devices come from the environment. Returns how many
// devices attached, so ids that are already attached are not counted.
int SimulatedDevices::AttachConfiguredDevices() {
    // A person may plug phones in and out while the program runs (tools/phone).
    PhoneControl::Start();
    int attached = 0;
    std::wstring ini = SettingsPath();
    SetStepDelay(sys::GetPrivateProfileInt(L"Devices", L"StepDelay", 0, ini));
    for (auto& spec : ReadSettings()) {
        if (Attach(spec)) {
            ++attached;
        }
    }
    return attached;
}

}  // namespace drovik
