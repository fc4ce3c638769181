/*
 * Writes time-stamped UTF-8 lines to one log file per process start, and moves to a new file named
 * by the current second once the file reaches the size limit. The constructor turns logging on
 * only when option 26 is 1 and the folder holding the log folder exists; otherwise a call to Init
 * with a folder is the only way to turn it on. Init reads the size limit, opens the file and
 * writes the header once. WriteLine checks the level and the size, rotates when needed, then
 * writes and flushes each line. Every member that touches the file, path, level or prefix holds
 * m_lock, and OpenFile expects its caller to hold it.
 */
#include "common/LogHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cwchar>

#include "hesper/CFileOperation.h"
#include "hesper/GlobalOption.h"
#include "hesper/SingleInstance.h"
#include "sys/debug.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"

namespace {

constexpr int kOptionLogFolder = 0;
constexpr int kOptionMaxSize = 1;
constexpr int kOptionLoggingOn = 26;
constexpr std::uint32_t kDefaultMaxSize = 1048576;

// Never ended: threads may still log while the process ends.
constinit SingleInstance<LogHelper> g_instance{SingleInstanceEnd::Never};

struct LocalTime {
    std::tm tm{};
    int milliseconds = 0;
};

LocalTime ToLocal(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    LocalTime t;
    localtime_r(&seconds, &t.tm);
    // The milliseconds within the second: 1700000000123 ms since the epoch gives 123.
    t.milliseconds =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    return t;
}

std::wstring Printf(const wchar_t* format, auto... values) {
    wchar_t buffer[128];
    const int n = std::swprintf(buffer, std::size(buffer), format, values...);
    // swprintf returns a negative count when the text does not fit in the 128 characters, which
    // gives an empty string.
    return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<std::size_t>(n));
}

// "(yy-mm-dd hh-mm-ss).log" of the given moment in local time.
std::wstring FileNamePart(std::chrono::system_clock::time_point now) {
    const LocalTime t = ToLocal(now);
    // tm_year counts from 1900 and tm_mon from 0: the year 2024 gives 124, printed as 24, and
    // March gives 2, printed as 03.
    return Printf(L"(%02d-%02d-%02d %02d-%02d-%02d)", t.tm.tm_year % 100, t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_hour,
                  t.tm.tm_min, t.tm.tm_sec) +
           L".log";
}

// "yy-mm-dd hh:mm:ss.mmm(thread id)" of the given moment in local time and the current thread.
std::wstring Stamp(std::chrono::system_clock::time_point now) {
    const LocalTime t = ToLocal(now);
    // %3.3d always gives three digits, so 7 ms prints as 007; the thread is the kernel's id from
    // gettid.
    return Printf(L"%02d-%02d-%02d %02d:%02d:%02d.%3.3d(%d)", t.tm.tm_year % 100, t.tm.tm_mon + 1, t.tm.tm_mday,
                  t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.milliseconds, static_cast<int>(::syscall(SYS_gettid)));
}

}  // namespace

const wchar_t* LogLevelName(int level) {
    switch (level) {
        case LOG_LEVEL_DEBUG:
            return L"DEBUG";
        case LOG_LEVEL_ERROR:
            return L"ERROR";
        case LOG_LEVEL_ALERT:
            return L"ALERT";
        default:
            return L"";
    }
}

// ---- the writer ----------------------------------------------------------------------

LogHelper* LogHelper::GetInstance() {
    return g_instance.Get([] {
        auto* created = new LogHelper();
        // Work that a worker thread lost to an exception is an error line of this log.
        sys::SetEscapedExceptionReporter([created](const std::wstring& line) { created->WriteError(line); });
        return created;
    });
}

LogHelper::LogHelper(Clock clock) : m_clock(std::move(clock)) {
    GlobalOption* options = GlobalOption::GetInstance();
    const std::optional<std::int32_t> on = options->GetInt(kOptionLoggingOn);
    m_folder = options->Get(kOptionLogFolder);
    // The log folder text is a prefix of the file names (C:\work\log gives C:\work\log(...).log),
    // so the folder that must exist is the one holding it; this check runs only here, never in
    // Init.
    if (on == 1 && !m_folder.empty() && CFileOperation::IsDirExist(CFileOperation::GetFileDir(m_folder))) {
        Init(std::wstring());
    }
}

LogHelper::~LogHelper() { CloseFile(); }

std::chrono::system_clock::time_point LogHelper::CurrentTime() const {
    return m_clock ? m_clock() : std::chrono::system_clock::now();
}

bool LogHelper::Init(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Once the header is written, Init does nothing more, even when it is given another folder.
    if (m_headerWritten) {
        return true;
    }
    if (!folder.empty()) {
        m_folder = folder;
    } else if (m_folder.empty()) {
        return false;
    }
    // After a rotation a file is open while m_headerWritten is false; Init then reports success
    // without writing a second header.
    if (m_file != nullptr) {
        return true;
    }
    const std::optional<std::int32_t> maxSize = GlobalOption::GetInstance()->GetInt(kOptionMaxSize);
    // Option 1 gives the byte limit: with 300, the writer rotates once the file holds 300 bytes or
    // more.
    m_maxSize = maxSize.has_value() && *maxSize > 0 ? static_cast<std::uint32_t>(*maxSize) : kDefaultMaxSize;
    if (!OpenFile()) {
        return false;
    }
    m_headerWritten = true;
    const std::wstring header = std::wstring(L"------------   LOG ") + LogLevelName(m_level) + L"   ------------------";
    const std::string line =
        sys::WideToUtf8(Stamp(CurrentTime()) + L" " + LogLevelName(m_level) + L": " + header + L"\n");
    std::fwrite(line.data(), 1, line.size(), m_file);
    // Flushing each line keeps the size that WriteLine reads from the file by its path up to date.
    std::fflush(m_file);
    return true;
}

bool LogHelper::OpenFile() {
    // The name has whole seconds only, so a file opened in the same second as the last one gets
    // the same name and, with O_APPEND, continues it.
    m_filePath = m_folder + FileNamePart(CurrentTime());
    CFileOperation::MakeLocalDir(CFileOperation::GetFileDir(m_filePath));
    const auto host = sys::ToHostPath(m_filePath);
    // The log folder may be written by others: a link put at the file's name is never
    // followed, and a FIFO or a device there neither stalls the run nor takes its lines.
    int fd = host ? ::open(host->c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666)
                  : -1;
    struct stat st;
    // fstat on the opened descriptor checks what was really opened, not what stands at the name
    // now.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    m_file = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (m_file == nullptr) {
        // When fdopen fails the descriptor is still open, so it is closed here; on success the
        // FILE owns it.
        if (fd >= 0) ::close(fd);
        // A cleared path with a null file makes IsOn false and GetFilePath empty.
        m_filePath.clear();
        return false;
    }
    return true;
}

void LogHelper::CloseFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void LogHelper::SetLevel(LOG_LEVEL level) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_level = level;
}

LOG_LEVEL LogHelper::GetLevel() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_level;
}

void LogHelper::SetDebugPrefix(const std::wstring& prefix) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_debugPrefix = prefix;
}

void LogHelper::WriteDebug(const std::wstring& text) {
    std::wstring line;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Only the prefix is read under the lock: WriteLine takes the same non-recursive mutex, so
        // holding it across that call would deadlock.
        line = m_debugPrefix + text;
    }
    sys::OutputDebugString(line);
    WriteLine(LOG_LEVEL_DEBUG, line);
}

void LogHelper::WriteError(const std::wstring& text) { WriteLine(LOG_LEVEL_ERROR, text); }

void LogHelper::WriteAlert(const std::wstring& text) { WriteLine(LOG_LEVEL_ALERT, text); }

void LogHelper::WriteLine(int level, const std::wstring& text) {
    // The moment is taken before the lock, as the line's; it is written out only for a line
    // that is kept, so a line below the level costs no formatting.
    const std::chrono::system_clock::time_point moment = CurrentTime();
    std::lock_guard<std::mutex> lock(m_lock);
    // Levels compare as numbers: a writer at ERROR (1) drops DEBUG (0) lines and keeps ERROR and
    // ALERT lines.
    if (m_file == nullptr || level < m_level) {
        return;
    }
    const std::wstring stamp = Stamp(moment);
    const std::optional<std::uint64_t> size = sys::GetFileSize(m_filePath);
    if (size.has_value() && *size >= m_maxSize) {
        // A new file by the naming rule, without a header line.
        CloseFile();
        m_headerWritten = false;
        // When the new file cannot be opened m_file stays null, so this line and every later one
        // is dropped.
        if (!OpenFile()) {
            return;
        }
    }
    // The level name written is the writer's, not the line's: at ERROR, an ALERT line shows ERROR.
    const std::string line = sys::WideToUtf8(stamp + L" " + LogLevelName(m_level) + L": " + text + L"\n");
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

bool LogHelper::IsOn() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_file != nullptr;
}

std::wstring LogHelper::GetFilePath() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_filePath;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> LogHelper::GetFileId() const {
    std::lock_guard<std::mutex> lock(m_lock);
    struct stat st;
    if (m_file == nullptr || ::fstat(::fileno(m_file), &st) != 0) return std::nullopt;
    return std::make_pair(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}
