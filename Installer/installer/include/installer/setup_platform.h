// The few Windows facilities of the setup program that come from the System layer's
// registry, kernel-object, process, window and shell parts, gathered in one place so
// the setup code reads as it would against Windows.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace setup::platform {

// Registry, HKEY_LOCAL_MACHINE as the 32-bit setup program sees it.
std::optional<std::wstring> ReadHklmString(const std::wstring& key, const std::wstring& value, std::size_t maxChars);
bool HklmKeyExists(const std::wstring& key);
std::vector<std::wstring> EnumHklmSubkeys(const std::wstring& key);
bool WriteHklmString(const std::wstring& key, const std::wstring& value, const std::wstring& data);

// How many more files and folders may be made on the drive that holds a path (its
// nearest existing folder's file system); nullopt when it cannot be asked. A file system
// that keeps no count reports the largest number.
std::optional<std::uint64_t> FreeFileEntries(const std::wstring& path);

// The first name of a path, as the host keeps it (UTF-8), that is longer than the file
// system where it would be made takes, which counts names in bytes (255 on most);
// *limit gets that longest. Empty when every name fits or the file system cannot say.
std::string NameTooLong(const std::wstring& path, std::uint64_t* limit);

// A private folder in the user's temporary folder that stays marked as this process's
// for as long as the process lives: the process holds a lock on the folder, which the
// system lets go when the process ends, however it ends (killed too). A later process
// removes such a folder once its owner has ended (RemoveEndedOwnersFolders).
class OwnedTempFolder {
public:
    OwnedTempFolder() = default;
    ~OwnedTempFolder() { Release(); }
    OwnedTempFolder(const OwnedTempFolder&) = delete;
    OwnedTempFolder& operator=(const OwnedTempFolder&) = delete;
    // The folder and its mark pass to this one (which lets its own go first).
    OwnedTempFolder& operator=(OwnedTempFolder&& other) noexcept;

    // Makes the folder (prefix and six random letters or digits) and marks it; false when
    // it cannot, and then no folder of this call is left behind and Failure() says why.
    bool Make(const std::wstring& prefix);
    // The folder's Windows path; empty before Make and after Release.
    const std::wstring& Path() const { return m_path; }
    // Why the last Make failed (the folder and the system's reason); empty after one that
    // succeeded.
    const std::wstring& Failure() const { return m_failure; }
    // Lets the mark go; the folder itself stays where it is.
    void Release();
    // Gives the folder up for good: renamed to its name followed by suffix, a name no
    // sweep removes, then the mark goes. The folder's path from now on (its old path,
    // with a file "keep" in it that the sweep also respects, when the rename failed);
    // empty before Make.
    std::wstring Disown(const std::wstring& suffix);
    // True when the folder opened as folderFd holds the very mark this process holds (the
    // folder opened is the one marked, not another put at its name since).
    bool IsMarkIn(int folderFd) const;
    // Takes the mark out of the folder opened as folderFd (checked with IsMarkIn) in one
    // step: from then on no sweep hands the folder to a take, whatever of it is left; the
    // lock itself goes with Release. False when it is not there or cannot go.
    bool Unmark(int folderFd);

private:
    friend std::vector<std::wstring> TakeEndedOwnersFolders(const std::wstring& prefix, bool removeUnmarked,
                                                            const std::function<void(OwnedTempFolder&)>& take);
    std::wstring m_path;
    std::wstring m_failure;
    int m_fd = -1;
};

// Removes the folders of the temporary folder that an OwnedTempFolder made with prefix
// and nobody needs any more: a name of exactly the shape Make gives, holding nothing but
// the mark, files named by a number and their records (the number followed by ".name"),
// whose owner has ended. A folder without a mark goes only with removeUnmarked, which
// the caller passes only when no one can be making one at that moment (a folder is made
// first and marked a moment later). Any other folder, one given up with Disown, and one
// whose owner lives stay. The Windows paths of the folders removed.
std::vector<std::wstring> RemoveEndedOwnersFolders(const std::wstring& prefix, bool removeUnmarked);
// The same folders, each whose owner marked it first handed to take marked as this
// process's: take may move it away, or Disown it; one it leaves in the folder it was
// given is removed as above. An unmarked one (never marked, or unmarked by its owner as
// it gave the folder up) is only removed, with removeUnmarked.
std::vector<std::wstring> TakeEndedOwnersFolders(const std::wstring& prefix, bool removeUnmarked,
                                                 const std::function<void(OwnedTempFolder&)>& take);

// Named mutexes. A held mutex is released when the returned handle goes.
using MutexHandle = std::shared_ptr<void>;
// A null handle when the mutex could not be made (the last error tells why).
MutexHandle CreateNamedMutex(const std::wstring& name, bool& alreadyExisted);
// False only when the system says no such mutex exists; a look-up that fails otherwise
// counts as present.
bool NamedMutexExists(const std::wstring& name);

// Processes.
bool IsProcessRunning(const std::wstring& imagePathOrName, bool byPath);
// CreateProcessW without a shell; false when it did not start.
bool StartProcess(const std::wstring& commandLine, const std::wstring& workDir, bool hidden, bool wait);
// ShellExecuteW "open" of a program with its parameters.
bool ShellOpen(const std::wstring& file, const std::wstring& parameters, const std::wstring& workDir, bool hidden);
// Ends the first running process whose image is the path (byPath) or has the file
// name, waits up to waitMs for its end; false when none runs. The process spared is
// passed over while it is this process's parent (0: none).
bool TerminateFirstProcess(const std::wstring& imagePathOrName, bool byPath, unsigned waitMs, unsigned long spared = 0);
// The id of the process that started this one (its parent).
unsigned long ParentProcessId();
// Whether file is the image that the process runs, by its name and as the very file (one
// a running program keeps from being written in place), while that process is still this
// one's parent, so that its id names no other.
bool IsParentsRunningImage(unsigned long processId, const std::wstring& file);
// The step of enabling the debug privilege that failed; none when it is enabled.
enum class PrivilegeStep { none, openToken, lookup, adjust };
PrivilegeStep EnableDebugPrivilege();
// High integrity or above (elevated).
bool IsElevated();
// Starts the program at medium integrity (dropping the elevation).
bool StartProcessAtMediumIntegrity(const std::wstring& commandLine, const std::wstring& workDir);
[[noreturn]] void ExitProcess(int exitCode);

// Windows: WM_COPYDATA to the first window of a class; false when there is none.
bool WindowOfClassExists(const std::wstring& className);
bool SendCopyData(const std::wstring& className, std::uintptr_t wParam, const std::string& bytes);

// Shell.
constexpr long SHCNE_DELETE = 0x00000004L;
constexpr long SHCNE_RMDIR = 0x00000010L;
constexpr long SHCNE_UPDATEDIR = 0x00001000L;
constexpr long SHCNE_ASSOCCHANGED = 0x08000000L;
constexpr long SHCNE_INTERRUPT = static_cast<long>(0x80000000L);
void ShChangeNotify(long event, const std::wstring& path);
// ShellExecuteW of a verb on a file with no parameters and no folder, SW_SHOW. Only
// the four pin verbs are carried out; any other verb is refused (false).
bool ShellPinVerb(const std::wstring& verb, const std::wstring& file);

}  // namespace setup::platform
