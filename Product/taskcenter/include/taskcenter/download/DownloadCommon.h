// What the download manager and the handling of its engine's reports share: the
// download result codes, the download log line and the MD5 check of a finished file.
#pragma once
#include <cstdint>
#include <string>

namespace download_code {
constexpr int32_t kEngineError0 = 10000;  // the engine reported error 0 (also a failed start)
constexpr int32_t kMoveFailed = 10001;    // the finished file could not reach its folder
constexpr int32_t kDuplicate = 10002;     // the address is queued in that queue already
constexpr int32_t kMd5Mismatch = 10003;   // the finished file's MD5 is not the expected one
constexpr int32_t kNoLocalFile = 10004;   // the engine named no file, or none is there
constexpr int32_t kRefused = 10005;       // the engine refused the task for another reason
}  // namespace download_code

// Writes a line to the debugger output and the log.
void WriteDownloadLog(const std::wstring& text);

// The file's MD5 compared with the expected one, ignoring letter case. False when the
// path or the expected text is empty or the file does not exist; fileMd5 receives the
// file's MD5 when it was computed.
// knownMd5, when not empty, is the file's MD5 as the engine took it while the file
// arrived; the file is then not read again.
bool CheckDownloadedFileMd5(std::string& fileMd5, const std::wstring& path, const std::wstring& expectedMd5,
                            const std::string& knownMd5 = std::string());
