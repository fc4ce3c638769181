// A person's hands on the simulated phones while the product runs: commands that plug
// a phone in or out and move it through the states the device libraries report. The
// commands come from outside the program (tools/phone hands them by WM_COPYDATA to a
// hidden window of the devices' own, never to the main window) and are checked as
// outside input: bounded, valid UTF-8, known words only, numbers in range.
//
//   attach <platform:name:id[:mergedId][:flags]>   plug in and connect
//   plug <platform:name:id[:mergedId][:flags]>     plug in; the phone stays connecting
//   activate <id>                                  connect a plugged phone
//   detach <id>                                    unplug
//   state <id> connecting|driver-download|driver-install|authorise|usb-debugging-off|usb-mode
//   error <id> <code>                              a connection error code (decimal or 0x...)
//   adb <id> <program>                             another debug bridge blocks the phone
//   storage <id> <total> <free> [<card total> <card free>]   sizes in bytes or with K, M, G, T
//   jailbreak <id> on|off                          the phone's jailbreak, and app matching
//
// state, error and adb are steps of a connection: they apply to a plugged phone until it
// is activated, and are refused for a connected one (attached, or activated). At most
// kMaxPhones phones are plugged in at once; attach and plug are refused beyond that.
//
// The control window takes these commands and nothing else: a close, a quit, a system
// command, keys or clicks that another program posts to it change nothing, so only
// PhoneControl::Stop closes it.
//
// Until the first command nothing here answers a device question, so an unused control
// leaves the simulated devices as they were.
#pragma once
#include <cstdint>
#include <string>

#include "sys/window.h"

namespace drovik {

class SimulatedDevices;

// The class of the devices' control window and the dwData of a command.
inline constexpr wchar_t kPhoneControlClass[] = L"Drovik_SimulatedPhones";
inline constexpr sys::ULONG_PTR kPhoneCommandData = 0x50484F4E;
// The longest command taken, in bytes.
inline constexpr std::size_t kMaxPhoneCommand = 4096;
// The most phones plugged in at once (each keeps a storage folder and a place in every
// device answer).
inline constexpr std::size_t kMaxPhones = 32;

// What a command came to (the control window's result of WM_COPYDATA).
enum PhoneAnswer : sys::LRESULT {
    kPhoneDone = 1,
    kPhoneBadCommand = 2,
    kPhoneNoDevice = 3,
    kPhoneAlreadyPlugged = 4,  // attach or plug of a phone that is plugged in already
    kPhoneConnected = 5,       // a connection state for a phone that finished connecting
    kPhoneTooMany = 6,         // attach or plug with kMaxPhones phones plugged in
};

// Runs one command (UTF-8) on the devices.
PhoneAnswer RunPhoneCommand(SimulatedDevices& devices, const std::string& command);
// Whether a command (UTF-8) is one the control takes: its words, numbers and device
// text, whatever the phones are (the phone tool reads its command before it looks for
// a program).
bool PhoneCommandUnderstood(const std::string& command);
// The commands, one a line, for a usage text.
const char* PhoneCommandUsage();

class PhoneControl {
public:
    // Opens the control window on a thread of its own (once; later calls do nothing).
    static void Start();
    // Closes it and stops answering device questions (the devices' Release calls it).
    static void Stop();
    // The control window, null while none is open.
    static sys::HWND Window();
};

}  // namespace drovik
