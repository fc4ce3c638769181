#include "update/UpdateSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "hesper/QelZlib.h"
#include "sys/file.h"
#include "sys/text.h"

namespace update_settings {
namespace {

std::wstring FromEnvironment(const char* name, const wchar_t* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? sys::Utf8ToWide(value) : std::wstring(fallback);
}

std::wstring WithSlash(std::wstring base) {
    if (!base.empty() && base.back() != L'/') base += L'/';
    return base;
}

}  // namespace

std::wstring CheckUpdateBase(bool languageZero) {
    return WithSlash(languageZero ? FromEnvironment("CORVALO_UPDATE_CHECK_HOST_0", L"http://update.quenzel.example/cn/")
                                  : FromEnvironment("CORVALO_UPDATE_CHECK_HOST_1", L"http://update.quenzel.example/"));
}

std::wstring ReportBase(bool languageZero) {
    return WithSlash(languageZero
                         ? FromEnvironment("CORVALO_UPDATE_REPORT_HOST_0", L"http://report.quenzel.example/cn/")
                         : FromEnvironment("CORVALO_UPDATE_REPORT_HOST_1", L"http://report.quenzel.example/"));
}

std::string SignatureKey() { return sys::WideToUtf8(FromEnvironment("CORVALO_UPDATE_SIGN_KEY", L"Qz5uPd2k9")); }

int ScaledMs(int ms) { return ms * WaitPercent() / 100; }

namespace {
unsigned long long PositiveFromEnvironment(const char* name, unsigned long long fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(value, &end, 10);
    return *end == '\0' && number > 0 ? number : fallback;
}
}  // namespace

unsigned long long UnpackRatio() {
    return PositiveFromEnvironment("CORVALO_UPDATE_UNPACK_RATIO", QelZlib::kDefaultRatio);
}

unsigned long long UnpackCeiling() {
    const unsigned long long mb = PositiveFromEnvironment("CORVALO_UPDATE_UNPACK_CEILING_MB", QelZlib::kCeiling >> 20);
    return mb > (QelZlib::kCeiling >> 20) ? QelZlib::kCeiling : mb << 20;
}

#ifdef CORVALO_TEST_SEAMS
// A test may lengthen the waits that end on an event, so that one not ended by it outlasts
// the test; 1000 times at the most (the longest wait, 3 s, stays within an int of ms).
constexpr int kMostWaitPercent = 100000;

int WaitPercent() {
    const char* value = std::getenv("CORVALO_UPDATE_WAIT_PERCENT");
    int percent = value != nullptr ? std::atoi(value) : 100;
    if (percent < 0 || percent > kMostWaitPercent) percent = 100;
    return percent;
}

void HoldIfAsked(const std::wstring& step, const std::wstring& entry) {
    const char* at = std::getenv("CORVALO_UPDATE_HOLD_AT");
    if (at == nullptr || sys::Utf8ToWide(at) != step + L":" + entry) return;
    const std::wstring signal = FromEnvironment("CORVALO_UPDATE_HOLD_SIGNAL", L"");
    if (!signal.empty()) sys::WriteFile(signal, "held");
    // With a FIFO to resume by, the run goes on once the test has opened it for writing
    // and closed it again (what the test changes meanwhile meets the rest of the run).
    if (const char* resume = std::getenv("CORVALO_UPDATE_HOLD_RESUME"); resume != nullptr && *resume != '\0') {
        const int fd = ::open(resume, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char byte;
            for (ssize_t n = 1; n != 0;) {
                n = ::read(fd, &byte, 1);
                if (n < 0 && errno != EINTR) break;
            }
            ::close(fd);
            return;
        }
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
#endif

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(ms))); }

}  // namespace update_settings
