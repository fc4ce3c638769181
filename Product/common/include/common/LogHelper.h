// The log writer of the main program and of the updater: one UTF-8 file per process
// start, named by the start time, one time-stamped line per call, a new file once the
// current one reaches the size limit. Logging is on only when option 26 is 1 and the
// folder that holds the log folder (option 0) exists when the writer is created.
//
//   file name: <log folder>(yy-mm-dd hh-mm-ss).log
//   line:      yy-mm-dd hh:mm:ss.mmm(<thread id>) <writer's level name>: <text>
//   first line of the first file: "------------   LOG <level name>   ------------------"
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/WideFormat.h"

enum LOG_LEVEL {
    LOG_LEVEL_DEBUG = 0,
    LOG_LEVEL_ERROR = 1,
    LOG_LEVEL_ALERT = 2,
};

// "DEBUG", "ERROR", "ALERT"; empty for any other number.
const wchar_t* LogLevelName(int level);

class LogHelper {
public:
    static LogHelper* GetInstance();

    // The moment file names and line stamps show; the system clock when empty.
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Reads options 0, 1 and 26 and opens the file when logging is on. A test gives a
    // clock of its own to step over second boundaries.
    explicit LogHelper(Clock clock = {});
    LogHelper(const LogHelper&) = delete;
    LogHelper& operator=(const LogHelper&) = delete;
    virtual ~LogHelper();

    // Sets the folder (a non-empty folder replaces option 0), opens the file and writes
    // the header line; true when a file is open.
    bool Init(const std::wstring& folder);

    void SetLevel(LOG_LEVEL level);
    LOG_LEVEL GetLevel() const;

    // The text before every debug line, also on the debugger output ("Update.exe=>").
    void SetDebugPrefix(const std::wstring& prefix);

    // Debugger output, then a DEBUG line: prefix + text.
    void WriteDebug(const std::wstring& text);
    void WriteError(const std::wstring& text);
    void WriteAlert(const std::wstring& text);
    // A formatted line. Without values the text is written as it is, never as a format.
    template <typename... Args>
    void Write(int level, const std::wstring& format, const Args&... args) {
        if constexpr (sizeof...(Args) == 0) {
            WriteLine(level, format);
        } else {
            WriteLine(level, FormatWide(format, std::vector<FormatArg>{FormatArg(args)...}));
        }
    }
    // The lock-guarded write of one line (nothing when no file is open or the level is
    // below the writer's).
    void WriteLine(int level, const std::wstring& text);

    bool IsOn() const;
    // The file being written (empty when none).
    std::wstring GetFilePath() const;
    // The device and inode of the file being written (none when no file is open): it is
    // known by what was opened, whatever stands at its name now.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> GetFileId() const;

private:
    std::chrono::system_clock::time_point CurrentTime() const;
    bool OpenFile();  // with m_lock held
    void CloseFile();

    const Clock m_clock;
    mutable std::mutex m_lock;
    LOG_LEVEL m_level = LOG_LEVEL_DEBUG;
    std::wstring m_folder;
    std::wstring m_filePath;
    std::uint32_t m_maxSize = 1048576;
    std::FILE* m_file = nullptr;
    bool m_headerWritten = false;
    std::wstring m_debugPrefix;
};
