// phone: drives the simulated phones of the Corvalo.exe running in the prefix
// ($CORVALO_PREFIX) while it runs, as a person plugs a phone in and out:
//
//   phone [--wait MS] <command...>
//
// The words of the command are joined by blanks and handed to the devices' control
// window (never to the main window). Exit codes: 0 done, 1 no running program with
// simulated phones (the line names the prefix looked in), 2 bad command, 3 no such phone,
// 4 the command could not be delivered, 5 the phone is plugged in already, 6 the phone is
// connected (a connection state, error or debug bridge applies only while it connects:
// plug it, then the states, then activate), 7 as many phones are plugged in as the
// simulated devices take (drovik::kMaxPhones).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "drovik/sim/PhoneControl.h"
#include "sys/prefix.h"
#include "sys/window.h"
#include "sys/window_wait.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoWindow = 1;
constexpr int kExitBadCommand = 2;
constexpr int kExitNoPhone = 3;
constexpr int kExitFailed = 4;
constexpr int kExitAlreadyPlugged = 5;
constexpr int kExitConnected = 6;
constexpr int kExitTooMany = 7;
constexpr unsigned kSendTimeoutMs = 10000;

int Usage() {
    std::fputs("usage: phone [--wait MS] <command>\ncommands:\n", stderr);
    std::fputs(drovik::PhoneCommandUsage(), stderr);
    return kExitBadCommand;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    long long waitMs = 0;
    if (args.size() >= 2 && args[0] == "--wait") {
        char* end = nullptr;
        errno = 0;
        waitMs = std::strtoll(args[1].c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || waitMs < 0) return Usage();
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return Usage();
    std::string command;
    for (const std::string& word : args) command += (command.empty() ? "" : " ") + word;
    // The command is read before the program is looked for: a word for help, or a command
    // the devices would not take, gets the usage whether or not a program runs.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") return Usage();
    if (!drovik::PhoneCommandUnderstood(command)) {
        std::fprintf(stderr, "phone: not understood: %s\n", command.c_str());
        return Usage();
    }

    sys::HWND hwnd = sys::FindWindowWithin(drovik::kPhoneControlClass, waitMs);
    if (!hwnd) {
        std::fprintf(stderr, "phone: no running Corvalo.exe with simulated phones in prefix %s\n",
                     sys::PrefixRoot().c_str());
        return kExitNoWindow;
    }
    sys::COPYDATASTRUCT cds;
    cds.dwData = drovik::kPhoneCommandData;
    cds.cbData = static_cast<sys::DWORD>(command.size());
    cds.lpData = command.data();
    sys::DWORD_PTR result = 0;
    if (!sys::SendMessageTimeoutW(hwnd, sys::WM_COPYDATA, 0, reinterpret_cast<sys::LPARAM>(&cds), sys::SMTO_NORMAL,
                                  kSendTimeoutMs, &result)) {
        std::fputs("phone: the command could not be delivered\n", stderr);
        return kExitFailed;
    }
    switch (static_cast<drovik::PhoneAnswer>(result)) {
        case drovik::kPhoneDone:
            return kExitOk;
        case drovik::kPhoneNoDevice:
            std::fprintf(stderr, "phone: no such phone: %s\n", command.c_str());
            return kExitNoPhone;
        case drovik::kPhoneAlreadyPlugged:
            std::fprintf(stderr, "phone: already plugged in: %s (detach it first)\n", command.c_str());
            return kExitAlreadyPlugged;
        case drovik::kPhoneConnected:
            std::fprintf(stderr,
                         "phone: the phone is connected: states apply while it connects (plug it instead of "
                         "attach, or detach and plug it again): %s\n",
                         command.c_str());
            return kExitConnected;
        case drovik::kPhoneTooMany:
            std::fprintf(
                stderr,
                "phone: %zu phones are plugged in, as many as the simulated devices take (detach one first): %s\n",
                drovik::kMaxPhones, command.c_str());
            return kExitTooMany;
        default:
            std::fprintf(stderr, "phone: not understood: %s\n", command.c_str());
            return Usage();
    }
}
