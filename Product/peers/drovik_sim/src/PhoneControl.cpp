#include "drovik/sim/PhoneControl.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "drovik/sim/SimulatedDevices.h"
#include "messages/Messages.h"
#include "ovlin/LogHelper.h"
#include "sys/ini.h"
#include "sys/text.h"

namespace drovik {

namespace {

// Connection property types and error codes as the device libraries report them.
constexpr int32_t kPropertyConnectStep = 0;    // 0 connecting, 1 downloading a driver
constexpr int32_t kPropertyDriverInstall = 2;  // odd: installing the driver
constexpr int32_t kPropertyError = 4;          // an error code
constexpr int32_t kPropertyAuthorise = 10;     // waiting for the user's authorisation on the phone
constexpr int32_t kErrorUsbDebuggingOff = 0x1004;
constexpr int32_t kErrorOtherAdb = 0x1005;
constexpr int32_t kErrorUsbMode = 0x200C;

struct StateStep {
    const char* name;
    int32_t type;
    int32_t value;
};

constexpr StateStep kStates[] = {
    {"connecting", kPropertyConnectStep, 0},
    {"driver-download", kPropertyConnectStep, 1},
    {"driver-install", kPropertyDriverInstall, 1},
    {"authorise", kPropertyAuthorise, 0},
    {"usb-debugging-off", kPropertyError, kErrorUsbDebuggingOff},
    {"usb-mode", kPropertyError, kErrorUsbMode},
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The words of a command and, for each, where the rest of the line begins.
struct Words {
    std::vector<std::string> words;
    std::vector<std::size_t> starts;
    std::string text;

    explicit Words(const std::string& line) : text(line) {
        std::size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
            if (at >= text.size()) break;
            const std::size_t start = at;
            while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
            words.push_back(text.substr(start, at - start));
            starts.push_back(start);
        }
    }
    std::size_t size() const { return words.size(); }
    // The line from word i on, blanks at its end removed.
    std::string Rest(std::size_t i) const {
        if (i >= words.size()) return std::string();
        std::string rest = text.substr(starts[i]);
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
        return rest;
    }
};

// A whole number in decimal or 0x hexadecimal that fits 32 bits.
bool ParseCode(const std::string& text, int32_t& out) {
    if (text.empty() || text.size() > 12) return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(value);
    return true;
}

// A size in bytes, or with K, M, G or T (binary units, "KB" and the like too).
bool ParseSize(const std::string& text, int64_t& out) {
    std::string digits = text;
    int shift = 0;
    std::string unit;
    while (!digits.empty() && std::isalpha(static_cast<unsigned char>(digits.back()))) {
        unit.insert(unit.begin(), static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back()))));
        digits.pop_back();
    }
    if (unit == "K" || unit == "KB")
        shift = 10;
    else if (unit == "M" || unit == "MB")
        shift = 20;
    else if (unit == "G" || unit == "GB")
        shift = 30;
    else if (unit == "T" || unit == "TB")
        shift = 40;
    else if (!unit.empty() && unit != "B")
        return false;
    if (digits.empty() || digits.size() > 15 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return false;
    }
    const long long value = std::stoll(digits);
    if (value > (std::numeric_limits<int64_t>::max() >> shift)) return false;
    out = static_cast<int64_t>(value) << shift;
    return true;
}

std::wstring TutorialSite() {
    const std::wstring site =
        sys::GetPrivateProfileString(L"Devices", L"TutorialSite", L"", SimulatedDevices::SettingsPath());
    return site.empty() ? std::wstring(L"https://www.quenzel.example") : site;
}

// The devices' answers to the questions only a driven phone is asked: its storage, the
// program that blocks it, the help page of an error, whether an app needs a jailbreak.
// They attach with the first command, so an unused control changes nothing.
class DrivenAnswers : public BaseHandler<RequestDeviceSpaceInfoMsg>,
                      public BaseGetData<RequestCurrentAdbNameMsg>,
                      public BaseHandler<RequestConnectErrorURL>,
                      public BaseGetData<RequestMatchAppMsg> {
public:
    DrivenAnswers() { SetAvailable(true); }
    ~DrivenAnswers() override { SetAvailable(false); }

    bool Handle(const RequestDeviceSpaceInfoMsg* msg) override {
        SimulatedDeviceSpec device;
        if (!SimulatedDevices::GetInstance()->Find(msg->deviceId, device) || !device.hasStorage) return false;
        ResponseDeviceSpaceInfoMsg answer;
        answer.deviceId = device.deviceId;
        answer.spaceInfo = device.storage;
        answer.PostToUI();
        return true;
    }

    bool Handle(RequestCurrentAdbNameMsg* msg) override {
        for (const auto& device : SimulatedDevices::GetInstance()->Devices()) {
            if (device.phone != msg->phone || device.adbName.empty()) continue;
            ResponseCurrentAdbNameMsg answer;
            answer.phone = device.phone;
            answer.adbName = device.adbName;
            answer.PostToUI();
            return true;
        }
        return false;
    }

    bool Handle(const RequestConnectErrorURL* msg) override {
        ResponseConnectErrorURL answer;
        answer.url = TutorialSite() + L"/tutorial/connect-error-" + std::to_wstring(msg->errorKind) + L".html";
        answer.PostToUI();
        return true;
    }

    bool Handle(RequestMatchAppMsg* msg) override {
        // The driven phone that is not jailbroken says the app needs a jailbreak.
        for (const auto& device : SimulatedDevices::GetInstance()->Devices()) {
            if (!device.answersMatching || device.jailbroken) continue;
            ResponseMatchAppMsg answer;
            answer.taskId = msg->taskId;
            answer.requestId = msg->requestId;
            answer.PostToUI();
            return true;
        }
        return false;
    }
};

// Both live until Stop, or to the end of the process (never destroyed at exit, when the
// message centre may be gone already).
std::mutex g_lock;
DrivenAnswers* g_answers = nullptr;

void EnsureAnswers() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_answers) g_answers = new DrivenAnswers();
}

PhoneAnswer Known(bool found) { return found ? kPhoneDone : kPhoneNoDevice; }

// A step of the connection (a state, an error, another debug bridge) is reported only for a
// phone still connecting: once connected, the window no longer follows these steps, so a
// person is told instead of the command changing nothing. Without a property to report,
// only the phone's state is checked.
PhoneAnswer ConnectionStep(SimulatedDevices& devices, const std::wstring& id, int32_t type = -1, int32_t value = 0) {
    SimulatedDeviceSpec device;
    if (!devices.Find(id, device)) return kPhoneNoDevice;
    if (device.activated) return kPhoneConnected;
    if (type < 0) return kPhoneDone;
    return Known(devices.ReportProperty(id, type, value));
}

// A command as read, before any phone is looked at.
struct PhoneCommand {
    std::string verb;
    std::wstring id;
    SimulatedDeviceSpec spec;                                  // attach, plug
    const StateStep* step = nullptr;                           // state
    int32_t code = 0;                                          // error
    std::wstring program;                                      // adb
    int64_t total = 0, free = 0, cardTotal = 0, cardFree = 0;  // storage
    bool on = false;                                           // jailbreak
};

// Reads a command's words, numbers and device text; false when it is not one the
// control takes (whatever the phones are).
bool ReadWords(const Words& w, PhoneCommand& c) {
    c.verb = Lower(w.words[0]);
    if (c.verb == "attach" || c.verb == "plug") {
        if (w.size() < 2 || !ParseDeviceText(sys::Utf8ToWide(w.Rest(1)), c.spec)) return false;
        c.id = c.spec.deviceId;
        return true;
    }
    if (w.size() < 2) return false;
    c.id = sys::Utf8ToWide(w.words[1]);
    if (c.verb == "activate" || c.verb == "detach") return w.size() == 2;
    if (c.verb == "state" && w.size() == 3) {
        const std::string name = Lower(w.words[2]);
        for (const StateStep& step : kStates) {
            if (name == step.name) c.step = &step;
        }
        return c.step != nullptr;
    }
    if (c.verb == "error" && w.size() == 3) return ParseCode(w.words[2], c.code);
    if (c.verb == "adb" && w.size() >= 3) {
        c.program = sys::Utf8ToWide(w.Rest(2));
        return true;
    }
    if (c.verb == "storage" && (w.size() == 4 || w.size() == 6)) {
        if (!ParseSize(w.words[2], c.total) || !ParseSize(w.words[3], c.free) || c.free > c.total) return false;
        return w.size() == 4 ||
               (ParseSize(w.words[4], c.cardTotal) && ParseSize(w.words[5], c.cardFree) && c.cardFree <= c.cardTotal);
    }
    if (c.verb == "jailbreak" && w.size() == 3) {
        const std::string onOff = Lower(w.words[2]);
        c.on = onOff == "on";
        return c.on || onOff == "off";
    }
    return false;
}

bool ReadCommand(const std::string& command, PhoneCommand& c) {
    if (command.empty() || command.size() > kMaxPhoneCommand || command.find('\0') != std::string::npos ||
        sys::WideToUtf8(sys::Utf8ToWide(command)) != command) {
        return false;
    }
    const Words words(command);
    return words.size() > 0 && ReadWords(words, c);
}

PhoneAnswer RunCommand(SimulatedDevices& devices, const PhoneCommand& c) {
    const std::wstring& id = c.id;
    if (c.verb == "attach" || c.verb == "plug") {
        SimulatedDeviceSpec present;
        if (devices.Find(id, present)) return kPhoneAlreadyPlugged;
        if (devices.Devices().size() >= kMaxPhones) return kPhoneTooMany;
        const bool done = c.verb == "attach" ? devices.Attach(c.spec) : devices.Plug(c.spec);
        return done ? kPhoneDone : kPhoneBadCommand;
    }
    if (c.verb == "activate") return Known(devices.Activate(id));
    if (c.verb == "detach") return Known(devices.Detach(id));
    if (c.verb == "state") return ConnectionStep(devices, id, c.step->type, c.step->value);
    if (c.verb == "error") return ConnectionStep(devices, id, kPropertyError, c.code);
    if (c.verb == "adb") {
        const PhoneAnswer connecting = ConnectionStep(devices, id);
        if (connecting != kPhoneDone) return connecting;
        if (!devices.Update(id, [&](SimulatedDeviceSpec& d) { d.adbName = c.program; })) return kPhoneNoDevice;
        return Known(devices.ReportProperty(id, kPropertyError, kErrorOtherAdb));
    }
    if (c.verb == "storage") {
        const bool found = devices.Update(id, [&](SimulatedDeviceSpec& d) {
            d.hasStorage = true;
            d.storage = {};
            d.storage[ResponseDeviceSpaceInfoMsg::kSpaceTotalIndex] = c.total;
            d.storage[ResponseDeviceSpaceInfoMsg::kSpaceUsedIndex] = c.total - c.free;
            d.storage[7] = c.cardTotal;
            d.storage[8] = c.cardTotal - c.cardFree;
        });
        if (!found) return kPhoneNoDevice;
        // The library tells that the storage changed; the window then asks for the figures.
        devices.Announce([id] {
            NotifyModuleSpaceChangedMsg changed;
            changed.deviceId = id;
            changed.Send();
        });
        return kPhoneDone;
    }
    // jailbreak
    const bool found = devices.Update(id, [&](SimulatedDeviceSpec& d) {
        d.jailbroken = c.on;
        d.answersMatching = true;
    });
    // The device's base information again, as after a device-information request: the
    // task list checks the apps being downloaded for it.
    return found && devices.AnnounceBaseInfo(id) ? kPhoneDone : kPhoneNoDevice;
}

// --- The control window ------------------------------------------------------------

struct ControlThread {
    std::thread thread;
    sys::HWND hwnd = nullptr;
    bool ready = false;
    std::condition_variable readyChanged;
};

ControlThread* g_control = nullptr;

// Stop's request to close the window. Another program cannot post it: the window never
// declares it plain.
constexpr sys::UINT kCloseControl = sys::WM_USER + 1;
// The control window went (set on its thread).
thread_local bool t_controlClosed = false;

void Ignored(const wchar_t* what) {
    LogHelper::GetInstance()->WriteDebug(std::wstring(L"SimulatedPhones: ") + what +
                                         L" ignored: the control closes only with the devices");
}

sys::LRESULT ControlProc(sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) {
    switch (m) {
        case sys::WM_NCCREATE:
            // The phone tool is another process; declared before the window can be reached.
            sys::SetWindowPlainMessage(h, sys::WM_COPYDATA);
            return sys::DefWindowProcW(h, m, w, l);
        case sys::WM_COPYDATA: {
            const auto* cds = reinterpret_cast<const sys::COPYDATASTRUCT*>(l);
            if (cds == nullptr || cds->dwData != kPhoneCommandData || cds->lpData == nullptr) return kPhoneBadCommand;
            const std::string text(static_cast<const char*>(cds->lpData),
                                   std::min<std::size_t>(cds->cbData, kMaxPhoneCommand + 1));
            const PhoneAnswer answer = RunPhoneCommand(*SimulatedDevices::GetInstance(), text);
            LogHelper::GetInstance()->WriteDebug(L"SimulatedPhones: " + sys::Utf8ToWide(text) + L" -> " +
                                                 std::to_wstring(static_cast<int>(answer)));
            return answer;
        }
        case kCloseControl:
            sys::DestroyWindow(h);
            return 0;
        case sys::WM_DESTROY:
            t_controlClosed = true;
            sys::PostQuitMessage(0);
            return 0;
        case sys::WM_CLOSE:
            Ignored(L"WM_CLOSE");
            return 0;
        case sys::WM_SYSCOMMAND:
            Ignored(L"WM_SYSCOMMAND");
            return 0;
        default:
            // Nothing else is for the control (keys, clicks, commands another program
            // posts): the hidden window neither shows nor does anything.
            return 0;
    }
}

void RunControlWindow(ControlThread* control) {
    sys::RegisterWindowClass(kPhoneControlClass, ControlProc);
    sys::HWND hwnd =
        sys::CreateWindowExW(0, kPhoneControlClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        control->hwnd = hwnd;
        control->ready = true;
    }
    control->readyChanged.notify_all();
    if (!hwnd) {
        LogHelper::GetInstance()->WriteError(L"SimulatedPhones: no control window");
        return;
    }
    sys::MSG msg;
    for (;;) {
        const sys::BOOL got = sys::GetMessageW(&msg, nullptr, 0, 0);
        if (got > 0) {
            sys::DispatchMessageW(&msg);
        } else if (got < 0 || t_controlClosed) {
            break;
        } else {
            Ignored(L"WM_QUIT");  // posted by another program: the window is still open
        }
    }
}

}  // namespace

PhoneAnswer RunPhoneCommand(SimulatedDevices& devices, const std::string& command) {
    PhoneCommand parsed;
    if (!ReadCommand(command, parsed)) return kPhoneBadCommand;
    EnsureAnswers();
    return RunCommand(devices, parsed);
}

bool PhoneCommandUnderstood(const std::string& command) {
    PhoneCommand parsed;
    return ReadCommand(command, parsed);
}

const char* PhoneCommandUsage() {
    return "attach <platform:name:id[:mergedId][:flags]>   plug in and connect\n"
           "plug <platform:name:id[:mergedId][:flags]>     plug in; the phone stays connecting\n"
           "activate <id>                                  connect a plugged phone\n"
           "detach <id>                                    unplug\n"
           "state <id> connecting|driver-download|driver-install|authorise|usb-debugging-off|usb-mode\n"
           "error <id> <code>                              a connection error code (decimal or 0x...)\n"
           "adb <id> <program>                             another debug bridge blocks the phone\n"
           "storage <id> <total> <free> [<card total> <card free>]   sizes in bytes or with K, M, G, T\n"
           "jailbreak <id> on|off                          the phone's jailbreak, and app matching\n"
           "state, error and adb apply while a plugged phone connects: plug, then these, then activate\n";
}

void PhoneControl::Start() {
    std::unique_lock<std::mutex> hold(g_lock);
    if (g_control) return;
    g_control = new ControlThread();
    ControlThread* control = g_control;
    control->thread = std::thread([control] { RunControlWindow(control); });
    control->readyChanged.wait(hold, [control] { return control->ready; });
}

void PhoneControl::Stop() {
    std::unique_ptr<ControlThread> control;
    std::unique_ptr<DrivenAnswers> answers;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        control.reset(std::exchange(g_control, nullptr));
        answers.reset(std::exchange(g_answers, nullptr));
    }
    if (control) {
        if (control->hwnd) sys::PostMessageW(control->hwnd, kCloseControl, 0, 0);
        control->thread.join();
    }
}

sys::HWND PhoneControl::Window() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_control ? g_control->hwnd : nullptr;
}

}  // namespace drovik
