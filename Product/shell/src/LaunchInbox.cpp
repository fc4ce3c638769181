#include "shell/LaunchInbox.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/GlobalOption.h"
#include "marrix/AutoStatistic.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "shell/DeviceStatusBar.h"
#include "shell/LaunchTexts.h"
#include "shell/ShellOptions.h"
#include "shell/ShellStartup.h"
#include "sys/drop.h"
#include "sys/text.h"
#include "taskcenter/core/RoutingRules.h"
#include "taskcenter/weblink/DeepLink.h"

namespace {

void Log(const std::wstring& text) { LogHelper::GetInstance()->WriteDebug(text); }

void Statistic(int id, const std::string& text = std::string()) {
    AutoStatistic::GetInstance()->AutoStatisticFunc(id, text);
}

// A WM_COPYDATA payload as UTF-16 up to its first NUL and never past cbData bytes, read
// where it lies (the bytes need not be aligned): only the parts that are used are
// copied, and never as wide text of the whole.
class HandedText {
public:
    explicit HandedText(const sys::COPYDATASTRUCT* data) {
        if (data == nullptr || data->lpData == nullptr) return;
        m_bytes = static_cast<const unsigned char*>(data->lpData);
        const std::size_t whole = data->cbData / 2;
        while (m_units < whole && At(m_units) != 0) ++m_units;
    }

    std::size_t Units() const { return m_units; }

    std::wstring Wide(std::size_t from, std::size_t to) const {
        return sys::Utf16LeToWide(std::string_view(reinterpret_cast<const char*>(m_bytes) + 2 * from, 2 * (to - from)));
    }

    // Units [from, to) in the ANSI code page, converted a slice at a time.
    std::string Ansi(std::size_t from, std::size_t to) const {
        std::string out;
        out.reserve(to - from);
        constexpr std::size_t kSlice = 1 << 16;
        while (from < to) {
            std::size_t end = std::min(to, from + kSlice);
            // A surrogate pair stays in one slice.
            if (end < to && At(end - 1) >= 0xD800 && At(end - 1) <= 0xDBFF) ++end;
            out += sys::WideToAnsi(Wide(from, end));
            from = end;
        }
        return out;
    }

    // The second non-empty piece between separators, as parseStringsW(text, separator,
    // true) would give it: false when there is none.
    bool SecondPiece(char16_t separator, std::size_t& from, std::size_t& to) const {
        int piece = 0;
        std::size_t i = 0;
        while (i < m_units) {
            if (At(i) == separator) {
                ++i;
                continue;
            }
            const std::size_t start = i;
            while (i < m_units && At(i) != separator) ++i;
            if (++piece == 2) {
                from = start;
                to = i;
                return true;
            }
        }
        return false;
    }

private:
    char16_t At(std::size_t i) const { return static_cast<char16_t>(m_bytes[2 * i] | (m_bytes[2 * i + 1] << 8)); }

    const unsigned char* m_bytes = nullptr;
    std::size_t m_units = 0;
};

}  // namespace

LaunchInbox::LaunchInbox(Window window, DeviceStatusBar& bar, TaskCentre taskCentre)
    : m_window(std::move(window)), m_bar(bar), m_taskCentre(std::move(taskCentre)), m_deepLink(new char(0)) {}

std::wstring LaunchInbox::GetCurrentDeviceKey() { return m_bar.ActiveKey(); }

int LaunchInbox::GetWindowPlatform() { return m_bar.Platform(); }

void LaunchInbox::OnGateComplete() {
    DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
    // The first start's own command goes first, then the texts that waited for the gate,
    // in their order of arrival.
    RunStartupCommand();
    m_launchReady = true;
    std::vector<PendingLaunch> pending;
    pending.swap(m_pending);
    for (const PendingLaunch& item : pending) {
        if (item.dropped)
            Statistic(250001, ClassifyDroppedFile(item.text));
        else if (item.web)
            AddWebResourceList(item.webList);
        else if (item.counted)
            LaunchText(item.arrived);
        else
            LaunchPath(true, item.text);
    }
}

void LaunchInbox::RunStartupCommand() {
    m_startCommand = GlobalOption::GetInstance()->Get(shell::kOptionCommandLine);
    if (m_startCommand.empty()) return;
    if (CStrOperation::startsWith(CStrOperation::toLowerW(m_startCommand), L"fromweb")) {
        const auto pieces = CStrOperation::parseStringsW(m_startCommand, L"&", true);
        if (pieces.size() >= 2) AddWebResources(pieces[1]);
        return;
    }
    LaunchText(m_startCommand);
}

void LaunchInbox::LaunchText(const std::wstring& text) {
    LaunchPath(true, shell::StripOnePairOfQuotes(text));
    Statistic(260001);
    Log(L"ResponseLaunchAppInstallMsg path = " + text);
}

sys::LRESULT LaunchInbox::OnCopyData(sys::WPARAM wParam, const sys::COPYDATASTRUCT* data) {
    if (sys::GetActiveWindow() != Singleton::_hWnd) m_window.showAndActivate();
    // The payload is read where it lies: another process decides its size.
    const HandedText handed(data);
    switch (wParam) {
        case shell::kStartSourceWeb: {
            std::size_t from = 0, to = 0;
            if (handed.SecondPiece(L'&', from, to)) {
                DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
                std::string list = handed.Ansi(from, to);
                if (m_launchReady) {
                    AddWebResourceList(std::move(list));
                } else {
                    PendingLaunch later;
                    later.web = true;
                    later.webList = std::move(list);
                    m_pending.push_back(std::move(later));
                }
            }
            break;
        }
        case shell::kStartSourcePlain:
            // A launch text is a command line, which Windows bounds: a longer one is no
            // start of this program.
            if (handed.Units() > shell::kMaxLaunchTextUnits) {
                LogHelper::GetInstance()->WriteError(L"Launch text of " + std::to_wstring(handed.Units()) +
                                                     L" UTF-16 units refused (a command line holds at most 32767)");
            } else if (handed.Units() != 0) {
                const std::wstring text = handed.Wide(0, handed.Units());
                RequestLaunchAppInstallMsg launch;
                launch.launchText = text;
                launch.PostToUI();
                Log(L"WM_STARTUP_PARAM RequestLaunchAppInstallMsg path = " + text);
            }
            m_window.bringToFront();
            break;
        case kCopyDataElevatedResult:
            // The elevated file operations run in this process here; nothing waits for a result.
            Log(L"Result of an elevated file operation ignored");
            break;
        default:
            if (data == nullptr) break;
            if (handed.Units() > shell::kMaxLaunchTextUnits) {
                if (data->dwData == 1) {
                    LogHelper::GetInstance()->WriteError(L"Download path refused (longer than any folder path)");
                    break;
                }
                ExchangeDownloadPath(data->dwData, std::wstring());
            } else {
                ExchangeDownloadPath(data->dwData, handed.Wide(0, handed.Units()));
            }
            break;
    }
    return 1;
}

void LaunchInbox::ExchangeDownloadPath(sys::ULONG_PTR dwData, const std::wstring& text) {
    const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
    const std::wstring value = CFileOperation::GetIniFileValue(ini, L"Assisant", L"DownloadPath");
    CFileOperation::MakeLocalDir(CFileOperation::GetFileDir(ini));
    if (dwData == 0 && value.empty()) {
        CFileOperation::SetIniFileValue(ini, L"Assisant", L"DownloadPath", L"null");
    } else if (dwData == 1) {
        LogHelper::GetInstance()->WriteLine(LOG_LEVEL_DEBUG, text);
        if (!shell::IsAcceptableDownloadPath(text)) {
            LogHelper::GetInstance()->WriteError(L"Download path refused (not an absolute folder path)");
            return;
        }
        CFileOperation::SetIniFileValue(ini, L"Assisant", L"DownloadPath", text);
    }
}

bool LaunchInbox::Handle(const RequestLaunchAppInstallMsg* msg) {
    DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
    if (!m_launchReady) {
        // Texts from before the start-up worker's report are replayed without a count;
        // later ones only wait for the task centre and count as launched.
        const bool startupOver = m_window.startupOver();
        PendingLaunch later;
        later.text = shell::StripOnePairOfQuotes(msg->launchText);
        later.counted = startupOver;
        later.arrived = msg->launchText;
        m_pending.push_back(std::move(later));
        return true;
    }
    LaunchText(msg->launchText);
    return true;
}

void LaunchInbox::LaunchPath(bool flag, const std::wstring& text) {
    if (IsDeepLink(text)) {
        if (m_deepLink) m_taskCentre.deepLink(text);
        return;
    }
    const std::wstring bound = shell::AppBindPath(text);
    const std::wstring path = bound.empty() ? text : bound;
    auto task = std::make_unique<DownloadTask>(eResType_App, L"", path, false);
    task->mName = CFileOperation::GetFileNameNoExt(path);
    task->mFileSize = CFileOperation::GetFileSizeW(path);
    task->mKeepAsGiven = flag;
    HandOffTask(std::move(task), eResType_App, eTaskType_Install);
}

void LaunchInbox::HandOffTask(std::unique_ptr<DownloadTask> task, int resType, int taskType) {
    BaseTaskModule* module = nullptr;
    if (!GetCurrentDeviceKey().empty() && routing::HasDeviceModule(resType)) {
        module = m_taskCentre.deviceModule(resType);
    }
    if (module != nullptr) {
        module->RunTask(std::move(task), taskType);  // the module takes the task
        return;
    }
    m_taskCentre.addTask(task.get(), taskType);
}

void LaunchInbox::AddWebResources(const std::wstring& payload) {
    AddWebResourceList(CCodeOperation::WstringToString(payload));
}

void LaunchInbox::AddWebResourceList(std::string payload) {
    // A failure report carries the payload as it came, but no more of it than a command
    // line holds.
    const std::string reported = payload.substr(0, shell::kMaxLaunchTextUnits);
    std::vector<StrellanDataStruct> records;
    {
        // GB18030 rather than GB2312: the list's names may hold any character. Each step
        // lets go of the one before, so that a large list is held at most twice.
        std::string utf8 = CNetOperation::URLDecode(payload);
        payload = std::string();
        const std::string bytes = CCodeOperation::UTF_8ToGB18030(utf8);
        utf8 = std::string();
        JsonDecodeAndPutout::ParseGetModules(bytes, records);
    }
    if (records.empty()) {
        TaskItem item(L"", 0, 0, 0, 3);
        item._id = 0;
        item.URL = CCodeOperation::StringToWstring(reported);
        ResponseDownloadErrorMsg error;
        error.errorCode = 0;
        error.errorText = L"解析失败";
        m_taskCentre.webListUnreadable(item, error);
        return;
    }
    for (const StrellanDataStruct& record : records) {
        if (m_deepLink) m_taskCentre.webResource(record);
    }
}

bool LaunchInbox::OnDropFiles(TNotifyUI* notify) {
    DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
    auto* drop = reinterpret_cast<HDROP>(notify->wParam);
    const sys::UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
    for (sys::UINT i = 0; i < count; ++i) {
        // The path's length first: a path is never cut to a buffer's size.
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), static_cast<sys::UINT>(path.size())));
        if (m_launchReady) {
            Statistic(250001, ClassifyDroppedFile(path));
        } else {
            // The window shows before the task centre has loaded its list, which refuses
            // new tasks until then: the file waits with the launch texts.
            PendingLaunch later;
            later.text = path;
            later.dropped = true;
            m_pending.push_back(later);
        }
    }
    DragFinish(drop);
    return true;
}

bool LaunchInbox::Handle(const ResponseOpenFilesMsg* msg) {
    for (const std::wstring& path : msg->files) Statistic(250001, ClassifyDroppedFile(path));
    return !msg->files.empty();
}

bool LaunchInbox::Handle(const RequestUploadResource* msg) {
    const std::wstring& path = msg->taskItem.LocalFilePath;
    if (path.empty()) return true;
    DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
    m_pendingUploads[path] = msg->taskItem;
    ClassifyDroppedFile(path);
    return true;
}

std::string LaunchInbox::ClassifyDroppedFile(const std::wstring& path) {
    const shell::UploadClass row = shell::ClassifyUpload(path, CFileOperation::IsDirExist(path), GetWindowPlatform(),
                                                         !GetCurrentDeviceKey().empty());
    CreateUploadTask(row.resType, row.taskType, row.platform, path);
    return row.kind;
}

void LaunchInbox::CreateUploadTask(int resType, int taskType, int platform, const std::wstring& path) {
    DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
    auto task = std::make_unique<DownloadTask>(resType, L"", path, false);
    task->mName =
        resType == eResType_Folder ? CFileOperation::GetDirName(path) : CFileOperation::GetFileNameNoExt(path);
    task->mFileSize = CFileOperation::GetFileSizeW(path);
    task->mPlatform = platform == ePhoneOS_None ? GetWindowPlatform() : platform;
    task->mFiles.push_back(path);
    const std::wstring key = GetCurrentDeviceKey();
    const auto found = m_pendingUploads.find(path);
    if (found != m_pendingUploads.end() && found->second.DeviceID != key) {
        // A file downloaded for another device goes to that device.
        task->mPlatform = found->second.Platform;
        task->mDeviceID = found->second.DeviceID;
        task->mDeviceType = found->second.DeviceType;
        task->mDeviceName = found->second.DeviceName;
        m_pendingUploads.erase(found);
    }
    HandOffTask(std::move(task), resType, taskType);
}
