// The updater's pieces in this process: command-line switches, the check request's
// address, what the clean-up may delete, list entries, digests, the file-by-file
// update's exclusions and failed rollback, the queue block and ending processes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "hesper/CStrOperation.h"
#include "hesper/GlobalOption.h"
#include "lazylib/lazylib.h"
#include "sys/debug.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/registry.h"
#include "sys/text.h"
#include "sys/window.h"
#include "testing/prefix_fixture.h"
#include "update/CConfig.h"
#include "update/CleanupGuard.h"
#include "update/CloseAllProcess.h"
#include "update/ErrorReport.h"
#include "update/FileUpdater.h"
#include "update/OwnFolder.h"
#include "update/PackageCheck.h"
#include "update/ProcessTools.h"
#include "update/RunQueue.h"
#include "update/UpdateLog.h"
#include "update/UpdateMain.h"
#include "update/Updater.h"

namespace {

class UpdatePartsTest : public corvalo_testing::PrefixTest {
protected:
    // CConfig::GetInstance is shared by the process; discarding it keeps one test's settings out
    // of the next.
    void TearDown() override {
        CConfig::Discard();
        corvalo_testing::PrefixTest::TearDown();
    }
    // Parent folders are made first. An ASSERT in a void helper returns only from the helper, so
    // the calling test goes on after a failed write.
    static void Write(const std::wstring& path, const std::string& bytes) {
        sys::CreateDirectories(sys::PathParent(path));
        ASSERT_TRUE(sys::WriteFile(path, bytes));
    }
};

TEST_F(UpdatePartsTest, SwitchesAreMatchedAsWrittenAndTheLaterOneWins) {
    CConfig config;
    EXPECT_TRUE(
        config.ParseCommandLine(L"/updateid=1;/PATH=C:\\x;/path=C:\\a;/path=C:\\b; /lang=0;/fromlauncher;/silent"));
    // "/PATH=" does not match, since case counts, and of the two "/path=" switches the later one
    // wins.
    EXPECT_EQ(config.workFolder, L"C:\\b");
    EXPECT_EQ(config.language, L"0");           // " /lang=0" is hidden by its blank
    EXPECT_EQ(config.runMode, kRunModeSilent);  // "/silent" is looked for first
    EXPECT_EQ(config.beta, L"1");
    EXPECT_EQ(config.companyName, L"Brevane");
    // The download folder is the work folder plus "DownLoadFile", and ParseCommandLine also makes
    // it on disk.
    EXPECT_EQ(config.downloadFolder, L"C:\\b\\DownLoadFile");
    EXPECT_TRUE(sys::IsDirectory(L"C:\\b\\DownLoadFile"));

    // A line needs an update id and one mode word, spelled in lower case; with either missing,
    // parsing fails and runMode stays 0.
    struct Case {
        const wchar_t* line;
        bool ok;
        int mode;
    } cases[] = {
        {L"/silent;/path=C:\\w", false, 0},      // no update id
        {L"/updateid=1;/path=C:\\w", false, 0},  // no mode word
        {L"/updateid=1;/check_getlastest", true, kRunModeCheckGetLastest},
        {L"/updateid=1;/fromlauncher", true, kRunModeFromLauncher},
        {L"/updateid=1;/SILENT", false, 0},  // case counts
    };
    for (const Case& c : cases) {
        // A fresh CConfig per case, so nothing carries over from the previous line.
        CConfig fresh;
        EXPECT_EQ(fresh.ParseCommandLine(c.line), c.ok) << sys::WideToUtf8(c.line);
        EXPECT_EQ(fresh.runMode, c.mode) << sys::WideToUtf8(c.line);
    }
}

TEST_F(UpdatePartsTest, SettingsComeFromTheProductKeyInThe32BitView) {
    sys::HKEY key = nullptr;
    // Wow6432Node is where the 32-bit registry view of HKEY_LOCAL_MACHINE lies on 64-bit Windows;
    // the product key is named by /companyname and /productname.
    ASSERT_EQ(sys::RegCreateKeyEx(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Quenzel\\Corvalo", 0, nullptr, 0,
                                  sys::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    sys::RegSetString(key, L"AppInstallPath", L"C:\\P\\Corvalo\\Corvalo.exe");
    sys::RegSetString(key, L"IsBeta", L"0");
    sys::RegSetString(key, L"ServiceName", L"MySvc");
    sys::RegCloseKey(key);
    CConfig config;
    ASSERT_TRUE(config.ParseCommandLine(L"/updateid=1;/companyname=Quenzel;/productname=Corvalo;/beta=;/silent"));
    EXPECT_EQ(config.mainAppPath, L"C:\\P\\Corvalo\\Corvalo.exe");
    // The program folder is the main program's path cut after its last backslash, keeping that
    // backslash; the backup folder adds "BackUp", and the service program adds ".exe" to
    // ServiceName.
    EXPECT_EQ(config.programFolder, L"C:\\P\\Corvalo\\");
    EXPECT_EQ(config.backupFolder, L"C:\\P\\Corvalo\\BackUp");
    EXPECT_EQ(config.serviceProgram, L"MySvc.exe");
    EXPECT_EQ(config.beta, L"0");  // given empty: the registry decides
    EXPECT_TRUE(config.workFolder.empty());
    EXPECT_TRUE(config.downloadFolder.empty());  // no work folder: no work paths at all
}

TEST_F(UpdatePartsTest, CheckRequestValuesAreUrlEncoded) {
    // The singleton is used because BuildCheckAddress reads its settings from
    // CConfig::GetInstance.
    CConfig* config = CConfig::GetInstance();
    ASSERT_TRUE(config->ParseCommandLine(L"/updateid=12&lan=9 x;/lang=1;/beta=1&x=y;/silent"));
    config->installedVersion = L"1.2.3.4";
    Updater updater;
    const std::wstring address = updater.BuildCheckAddress();
    // "&", "=" and a blank inside a value become %26, %3D and %20, so a value cannot add
    // parameters of its own; only this part of the address must be present.
    EXPECT_NE(address.find(L"checkupdate.ashx?mt=255&softid=12%26lan%3D9%20x&fwv=all&version=1.2.3.4&branch=0&"
                           L"format=xml&lan=1&isbeta=1%26x%3Dy&ismanual=0&md5="),
              std::wstring::npos)
        << sys::WideToUtf8(address);
}

// A library that cannot be loaded (opened on first use) is named in the log with the
// loader's reason, once, beside the request's own failure lines. A library is loaded
// once per process, so each case runs in a fresh run of this program.
TEST_F(UpdatePartsTest, ALibraryThatCannotBeLoadedIsNamedInTheLogOnce) {
    // The threadsafe style runs the test program anew for each EXPECT_EXIT, so every case starts
    // in a process that has loaded neither library.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        void (*name)(const char*);
        const char* file;
        const char* said;
    };
    // Each case points the lazy loader at a file name that does not exist, then checks against
    // port 9 on this machine, where no update service answers.
    for (const Case& c :
         {Case{&lazylib::SetCurlFileForTests, "libcurl-missing-for-test.so.4", "libcurl cannot be loaded: "},
          Case{&lazylib::SetCryptoFileForTests, "libcrypto-missing-for-test.so.3", "libcrypto cannot be loaded: "}}) {
        SCOPED_TRACE(c.file);
        // CORVALO_UPDATE_WAIT_PERCENT at 1 shortens the update's waits. The child exits 0 only if
        // the check offered nothing, the loader line appears exactly once over two checks, and the
        // request's own error line is there; the log goes to stderr to explain a failure, and the
        // empty pattern accepts any output.
        EXPECT_EXIT(
            {
                c.name(c.file);
                ::setenv("CORVALO_UPDATE_WAIT_PERCENT", "1", 1);
                CConfig* config = CConfig::GetInstance();
                config->ParseCommandLine(L"/silent;/updateid=124;/lang=1");
                // Logging on, into a folder of the test (the settings leave it off here).
                sys::CreateDirectories(L"C:\\work");
                GlobalOption::GetInstance()->Set(0, std::wstring(L"C:\\work\\log"));
                GlobalOption::GetInstance()->Set(26, static_cast<std::int32_t>(1));
                config->checkUpdateAddress = L"http://127.0.0.1:9/checkupdate.ashx?";
                config->reportAddress = L"http://127.0.0.1:9/user.ashx?act=11&pid=124";
                Updater updater;
                const bool offered = updater.CheckUpdate();
                updater.CheckUpdate();  // fails again: nothing more is said
                const std::string log = sys::ReadFile(UpdateLog()->GetFilePath()).value_or("");
                const std::string said = std::string("Update.exe=>") + c.said + c.file;
                std::size_t times = 0;
                for (std::size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++times;
                std::fprintf(stderr, "%s\n", log.c_str());
                std::exit(!offered && times == 1 && log.find("request error. length = 0") != std::string::npos ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST_F(UpdatePartsTest, CommandLineArgumentsSkipTheProgramName) {
    // The program name, quoted or not, and the blanks after it are dropped; a line that starts
    // with a blank has an empty name, so " /silent;/x" keeps all its switches.
    EXPECT_EQ(CommandLineArguments(L" /silent;/x"), L"/silent;/x");
    EXPECT_EQ(CommandLineArguments(L"\"C:\\a b\\update.exe\"  /fromlauncher"), L"/fromlauncher");
    EXPECT_EQ(CommandLineArguments(L"update.exe /silent"), L"/silent");
}

TEST_F(UpdatePartsTest, CleanupDeletesOnlyBelowTheUpdateRootOrTheProgramFolder) {
    const std::wstring work = L"C:\\data\\update\\124";
    const std::wstring program = L"C:\\P\\Corvalo\\";
    sys::CreateDirectories(work);
    sys::CreateDirectories(program);
    // The guard is built from the work folder and the program folder.
    const CleanupGuard guard(work, program);
    struct Case {
        const wchar_t* path;
        bool allowed;
    } cases[] = {
        {L"C:\\data\\update\\124", true},
        {L"C:\\data\\update\\124\\DownLoadFile", true},
        {L"C:\\P\\Corvalo\\BackUp", true},
        {L"C:\\P\\Corvalo", false},
        {L"C:\\P\\Corvalo\\", false},
        {L"C:\\P", false},
        {L"C:\\", false},
        {L"C:\\data\\update\\..\\..", false},
        {L"C:\\windows", false},
        {L"C:\\data\\update\\124\\..\\..\\other", false},
    };
    for (const Case& c : cases) EXPECT_EQ(guard.MayDelete(c.path), c.allowed) << sys::WideToUtf8(c.path);

    // A work folder just below a drive root gives no update root: nothing there may go.
    EXPECT_FALSE(CleanupGuard(L"C:\\Windows", program).MayDelete(L"C:\\Windows"));
    // A work folder that holds the program folder is never deleted.
    EXPECT_FALSE(CleanupGuard(L"C:\\P", program).MayDelete(L"C:\\P"));
    // A folder below the work folder that is a link to elsewhere resolves outside.
    auto link = sys::ToHostPath(work + L"\\UpdateFile");
    auto target = sys::ToHostPath(L"C:\\windows");
    ASSERT_TRUE(link && target);
    // A folder link below the work folder that points at C:\windows.
    std::filesystem::create_directory_symlink(*target, *link);
    // MayDelete resolves the link, so the name inside the work folder does not make its target
    // deletable.
    EXPECT_FALSE(guard.MayDelete(work + L"\\UpdateFile"));
}

TEST_F(UpdatePartsTest, ListEntriesMustStayInsideTheirFolder) {
    struct Case {
        const wchar_t* entry;
        bool inside;
    } cases[] = {
        {L"a.txt", true},    {L"sub\\b.txt", true}, {L"sub/b.txt", true},
        {L"a..b.txt", true}, {L"..\\x", false},     {L"sub\\..\\..\\x", false},
        {L"../x", false},    {L"\\x", false},       {L"/x", false},
        {L"C:\\x", false},   {L"C:x", false},       {L"sub\\.. \\x", false},
        {L"..", false},      {L"", false},          {L"a\tb", false},
    };
    // Either separator is accepted; ".." as a whole component, a leading separator, a drive (also
    // "C:x"), a ".. " component, an empty entry and a tab are refused, while "a..b.txt" is only a
    // name.
    for (const Case& c : cases) EXPECT_EQ(IsEntryInsideFolder(c.entry), c.inside) << sys::WideToUtf8(c.entry);

    // ReadEntryList splits at CRLF or LF and drops empty lines; a missing file gives an empty
    // list, not a failure.
    Write(L"C:\\u\\check.info", "a.txt\r\n\r\nsub\\b.txt\n");
    EXPECT_EQ(ReadEntryList(L"C:\\u\\check.info"), (std::vector<std::wstring>{L"a.txt", L"sub\\b.txt"}));
    EXPECT_TRUE(ReadEntryList(L"C:\\u\\missing.info").empty());
}

// The backup folder, its marker and the backups set aside beside them are the updater's:
// a package naming one, however it is spelled for the lookup, is refused, while names
// that only begin alike, and the same names deeper down, stay the package's. Markers
// hold such entries as any other: they stay inside the folder.
TEST_F(UpdatePartsTest, ListEntriesNamingTheUpdatersOwnPlacesAreRefused) {
    struct Case {
        const wchar_t* entry;
        bool refused;
    } cases[] = {
        {L"BackUp", true},
        {L"BackUp\\a.txt", true},
        {L"bACKuP/sub/a.txt", true},
        {L"BackUp.pending", true},
        {L"BACKUP.PENDING", true},
        {L".\\BackUp.pending", true},
        {L".\\.\\\\BackUp\\a.txt", true},
        {L"./backup.pending", true},
        {L"BackUp.unresolved-3", true},
        {L"BackUp.unresolved-3\\a.txt", true},
        {L"BackUp.unresolved-100.pending", true},
        {L"backup.UNRESOLVED-7.Pending", true},
        {L"BackUp.pending\\a.txt", true},
        {L"BackUps.txt", false},
        {L"BackUp.txt", false},
        {L"BackUp.pendingx", false},
        {L"BackUp.unresolved-", false},
        {L"BackUp.unresolved-x", false},
        {L"BackUp.unresolved-3x", false},
        {L"BackUp.unresolved-3.pending.txt", false},
        {L"sub\\BackUp.pending", false},
        {L"sub\\BackUp\\a.txt", false},
        {L"a.txt", false},
    };
    // Only the first component counts, matched without regard to case after "." components and
    // doubled separators are dropped: "BackUp", "BackUp.pending", and "BackUp.unresolved-" with
    // digits, with or without ".pending". A non-digit after the dash, a longer name, or the same
    // name in a subfolder stays the package's.
    for (const Case& c : cases) {
        EXPECT_EQ(NamesUpdatersOwnPlace(c.entry), c.refused) << sys::WideToUtf8(c.entry);
        // WhyListEntryRefused is empty for an accepted entry and a reason otherwise; every case
        // here lies inside the folder, so only the own-place rule decides.
        EXPECT_EQ(WhyListEntryRefused(c.entry).empty(), !c.refused) << sys::WideToUtf8(c.entry);
        EXPECT_TRUE(IsEntryInsideFolder(c.entry)) << sys::WideToUtf8(c.entry);
    }
    EXPECT_EQ(WhyListEntryRefused(L"..\\x"), L"outside the program folder");
    EXPECT_EQ(WhyListEntryRefused(L"BackUp.pending"), L"naming the updater's own place in the program folder");

    // Both lists are judged, and the file-by-file update itself keeps the rule: nothing
    // is kept, placed or marked for such a package.
    Write(L"C:\\P\\a.txt", "old a");
    Write(L"C:\\U\\a.txt", "new a");
    Write(L"C:\\U\\BackUp.pending", "backup\n");
    // One package names the marker in check.info, the other a set-aside backup in exclude.info;
    // either list alone makes the package unsafe.
    for (const auto& [check, exclude] :
         {std::pair{"a.txt\n.\\BackUp.pending\n", ""}, std::pair{"a.txt\n", "BackUp.unresolved-3\\a.txt\n"}}) {
        SCOPED_TRACE(std::string(check) + "|" + exclude);
        Write(L"C:\\U\\check.info", check);
        Write(L"C:\\U\\exclude.info", exclude);
        EXPECT_FALSE(ListFilesAreSafe(L"C:\\U"));
        // The arguments are the program folder, the backup folder and the unpack folder.
        FileUpdater files(L"C:\\P\\", L"C:\\P\\BackUp", L"C:\\U");
        EXPECT_FALSE(files.Run());
        EXPECT_EQ(sys::ReadFile(L"C:\\P\\a.txt"), "old a");
        EXPECT_FALSE(sys::PathExists(L"C:\\P\\BackUp.pending"));
        EXPECT_FALSE(sys::PathExists(L"C:\\P\\BackUp\\a.txt"));
    }
}

// A list's text has the ANSI code page as its only reading when it is not valid UTF-8,
// whatever its entry's flag says; where both readings are possible and differ, the one
// under which every entry is a file of the package wins when only one of them is;
// otherwise the entry's own rule stands.
TEST_F(UpdatePartsTest, AListIsReadTheWayItsEntriesNameThePackagesFiles) {
    // The values follow the ZIP header fields: 0x800 is the general-purpose flag bit for UTF-8
    // names, and 3 << 8 puts 3, the Unix host, in the high byte of the made-by field.
    const ZipEntryOrigin flagged{0x800, 0}, windows{0, 0}, unixMade{0, 3 << 8};
    const std::set<std::wstring> package = {L"说.TXT", L"文.TXT", L"SUB/文档.TXT", L"A.TXT"};
    // An entry is looked up after upper-casing it and turning backslashes into slashes, the form
    // the package set is written in.
    const auto held = [&package](const std::wstring& entry) {
        std::wstring place = sys::ToUpper(entry);
        for (wchar_t& c : place) c = c == L'\\' ? L'/' : c;
        return package.count(place) != 0;
    };
    // said936 is valid UTF-8 as well as text in the code page; said936 + text936 together is not
    // valid UTF-8.
    const std::string said936 = "\xCB\xB5.txt\r\n", text936 = "\xCE\xC4.txt\n";
    const std::string documentUtf8 = "sub\\\xE6\x96\x87\xE6\xA1\xA3.txt\n";
    struct Case {
        const char* what;
        std::string bytes;
        ZipEntryOrigin origin;
        ListText text;
    } cases[] = {
        {"flagged, not valid UTF-8", said936 + text936, flagged, ListText::kAnsiCodePage},
        {"flagged, valid UTF-8 too, only the code page names files", said936, flagged, ListText::kAnsiCodePage},
        {"flagged UTF-8 naming files", documentUtf8, flagged, ListText::kUtf8},
        {"Unix, UTF-8 naming files", documentUtf8, unixMade, ListText::kUtf8},
        {"Windows, code page naming files", said936, windows, ListText::kAnsiCodePage},
        {"Windows, UTF-8 naming files", documentUtf8, windows, ListText::kUtf8},
        {"flagged, neither reading names files", "\xCB\xB5x.txt\n", flagged, ListText::kUtf8},
        {"Windows, neither reading names files", "\xCB\xB5x.txt\n", windows, ListText::kAnsiCodePage},
        {"plain ASCII", "a.txt\n", flagged, ListText::kUtf8},
        {"empty", "", windows, ListText::kAnsiCodePage},
    };
    // held lets ChooseListText check each reading of the bytes against the package's files.
    for (const Case& c : cases) EXPECT_EQ(ChooseListText(c.bytes, c.origin, held), c.text) << c.what;
    // With the code page chosen, both lines are read and the CRLF and LF are dropped.
    EXPECT_EQ(ParseEntryList(said936 + text936, ListText::kAnsiCodePage),
              (std::vector<std::wstring>{L"说.txt", L"文.txt"}));
}

// The folder an unpacking goes into is made by the run in one step, whatever stood at its
// name removed and never followed: a link's target, and what a removed folder held
// through its links, stay as they are.
TEST_F(UpdatePartsTest, AnOwnFolderIsMadeAfreshWhateverStoodAtItsName) {
    namespace fs = std::filesystem;
    const fs::path work = *sys::ToHostPath(L"C:\\w");
    const fs::path elsewhere = *sys::ToHostPath(L"C:\\elsewhere");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"nothing", [](const fs::path&) {}},
        {"a file", [](const fs::path& at) { std::ofstream(at) << "file"; }},
        {"a link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(elsewhere, at); }},
        {"a dangling link", [&](const fs::path& at) { fs::create_symlink(elsewhere / "none", at); }},
        {"a FIFO", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }},
        {"a folder with files and links",
         [&](const fs::path& at) {
             fs::create_directories(at / "deep" / "er");
             std::ofstream(at / "deep" / "er" / "f.txt") << "old";
             fs::create_directory_symlink(elsewhere, at / "deep" / "link");
         }},
    };
    // Each round starts from an empty work folder and a folder elsewhere holding one file, then
    // plants one kind of thing at the name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::create_directories(work);
        fs::create_directories(elsewhere);
        std::ofstream(elsewhere / "keep.txt") << "keep";
        c.plant(work / "UpdateFile");
        // MakeOwnFolder returns an open descriptor of the folder it made, or -1; fstat on that
        // descriptor checks what was made, not what the name may point at later.
        const int fd = MakeOwnFolder(L"C:\\w\\UpdateFile");
        ASSERT_GE(fd, 0);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        ::close(fd);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_FALSE(fs::is_symlink(work / "UpdateFile"));
        EXPECT_TRUE(fs::is_empty(work / "UpdateFile"));
        std::string kept;
        std::ifstream(elsewhere / "keep.txt") >> kept;
        EXPECT_EQ(kept, "keep");
        // Elsewhere still holds only keep.txt: nothing was made or removed through the links.
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
        EXPECT_TRUE(RemoveOwnFolder(L"C:\\w\\UpdateFile"));
        // symlink_status does not follow links, so even a dangling link left at the name would
        // count.
        EXPECT_FALSE(fs::exists(fs::symlink_status(work / "UpdateFile")));
    }
    // A missing parent folder is not created; the call fails with -1.
    EXPECT_EQ(MakeOwnFolder(L"C:\\missing\\UpdateFile"), -1);
}

TEST_F(UpdatePartsTest, DigestComparesWithoutRegardToCase) {
    // CheckCode hashes the file and compares the hex digest with the given one without regard to
    // case; an empty digest and a missing file both fail.
    Write(L"C:\\d\\p.zip", "package");
    const std::string md5 = "a5e1d8ac5a2ac4b6c5ae9c1ab0e8f9c8";  // not the digest
    const std::wstring real = sys::Utf8ToWide(CStrOperation::GetMD5("package"));
    EXPECT_TRUE(CheckCode(L"C:\\d\\p.zip", real));
    EXPECT_TRUE(CheckCode(L"C:\\d\\p.zip", sys::ToUpper(real)));
    EXPECT_FALSE(CheckCode(L"C:\\d\\p.zip", sys::Utf8ToWide(md5)));
    EXPECT_FALSE(CheckCode(L"C:\\d\\p.zip", L""));
    EXPECT_FALSE(CheckCode(L"C:\\d\\missing.zip", real));
}

// A value of /proc/self/status in KiB ("VmHWM", "VmRSS").
long StatusKiB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

TEST_F(UpdatePartsTest, PackageIsHashedAsAStreamNotReadWhole) {
    // 256 MiB of zeros (a sparse file: nothing to write, and reading it costs no disk).
    const std::wstring package = L"C:\\d\\big.zip";
    Write(package, "");
    // 256u << 20 is 268435456 bytes.
    std::filesystem::resize_file(*sys::ToHostPath(package), 256u << 20);
    const std::wstring digest = L"1f5039e50bd66b290c56684d8550c6c2";
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    // After clear_refs the peak restarts from the current resident size, so peak - before is what
    // hashing added.
    const long before = StatusKiB("VmRSS");
    EXPECT_TRUE(CheckCode(package, digest));
    const long peak = StatusKiB("VmHWM");
    ASSERT_GT(before, 0);
    // Reading the package whole would hold 256 MiB at once.
    EXPECT_LT(peak - before, 20 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
    EXPECT_FALSE(CheckCode(package, L"7f614da9329cd3aebf59b91aadc30bf0"));  // 64 MiB of zeros: a prefix is not enough
}

TEST_F(UpdatePartsTest, CloseAllProcessEndsEachWaitOnceItsProcessesAreGone) {
    // The waits a thousand times their length: one that is not ended by its processes
    // going runs out only long after the test would have given up.
    const char* scaled = std::getenv("CORVALO_UPDATE_WAIT_PERCENT");
    // The caller's value is kept and put back at the end.
    const std::string keep = scaled != nullptr ? scaled : "";
    ::setenv("CORVALO_UPDATE_WAIT_PERCENT", "100000", 1);
    const std::wstring folder = L"C:\\P\\";
    const std::wstring service = folder + L"BrevaneDeviceService.exe";
    const std::wstring mainApp = folder + L"Corvalo.exe";
    sys::CreateDirectories(folder);
    // The helper programs are copied into the program folder under the service's and the main
    // program's names.
    ASSERT_TRUE(sys::CopyFile(sys::ToWindowsPath(corvalo_testing::HelperPath("helper_service")), service, false));
    ASSERT_TRUE(sys::CopyFile(sys::ToWindowsPath(corvalo_testing::HelperPath("helper_marker")), mainApp, false));
    auto start = [](const std::wstring& program, const wchar_t* commandLine) {
        sys::STARTUPINFO si;
        sys::PROCESS_INFORMATION pi;
        EXPECT_TRUE(
            sys::CreateProcess(program.c_str(), commandLine, nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
        sys::CloseHandle(pi.hThread);
        return pi.hProcess;
    };
    // The running service with its proxy window, and the main program the user left open.
    sys::HANDLE running = start(service, L" ");
    sys::HANDLE user = start(mainApp, L" wait");
    const auto markerPath = *sys::ToHostPath(L"C:\\markers\\BrevaneDeviceService.exe.txt");
    auto marker = [&] {
        std::ifstream in(markerPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // Up to 12000 rounds of a 10 ms wait, about two minutes, for the service helper to write
    // "ready" into its marker file; a wait that ends instead of timing out means the service quit
    // first.
    for (int i = 0; i < 12000 && marker().find("ready") == std::string::npos; ++i) {
        ASSERT_EQ(sys::WaitForSingleObject(running, 10), sys::WAIT_TIMEOUT) << "the service ended before its window";
    }
    // The proxy window, looked up by class name, must exist before the close starts.
    ASSERT_NE(sys::FindWindowW(L"Brevane_DeviceProxy_MainWindow_123456789", nullptr), nullptr);

    CConfig* config = CConfig::GetInstance();
    config->programFolder = folder;
    config->mainAppPath = mainApp;
    std::mutex linesLock;
    std::wstring lines;
    // Debug lines are gathered under a lock, since the sink may be called from other threads; it
    // is removed right after the close.
    sys::SetDebugOutputSink([&](const std::wstring& line) {
        std::lock_guard<std::mutex> guard(linesLock);
        lines += line + L"\n";
    });
    CloseAllProcess();
    sys::SetDebugOutputSink(nullptr);

    // The stop program ended at once, the service quit on the first request and the main
    // program was ended: each of the three pauses ended with what it was there for, none
    // ran out.
    EXPECT_EQ(lines.find(L"after its pause"), std::wstring::npos) << sys::WideToUtf8(lines);
    EXPECT_EQ(lines.find(L"after the pause"), std::wstring::npos) << sys::WideToUtf8(lines);
    EXPECT_NE(lines.find(L"CloseAllProcess DeviceService = "), std::wstring::npos) << "the close ran";
    EXPECT_EQ(sys::WaitForSingleObject(running, 0), sys::WAIT_OBJECT_0);
    EXPECT_EQ(sys::WaitForSingleObject(user, 0), sys::WAIT_OBJECT_0);
    // The service helper got exactly one message after "ready": a framework quit request.
    EXPECT_EQ(
        marker(),
        "ready\n{\"protocol_type\":\"framework\",\"pass_message\":true,\"protocol_content\":{\"op_type\":\"quit\"}}\n");
    // In case either is still running, it is ended and waited for before its handle is closed.
    for (sys::HANDLE h : {running, user}) {
        sys::TerminateProcess(h, 0);
        sys::WaitForSingleObject(h, 120000);
        sys::CloseHandle(h);
    }
    if (keep.empty()) {
        ::unsetenv("CORVALO_UPDATE_WAIT_PERCENT");
    } else {
        ::setenv("CORVALO_UPDATE_WAIT_PERCENT", keep.c_str(), 1);
    }
}

// An entry in exclude.info is neither backed up nor replaced, while a.txt is backed up and then
// replaced.
TEST_F(UpdatePartsTest, ExcludedEntriesAreNeverTouched) {
    const std::wstring program = L"C:\\P\\";
    Write(program + L"a.txt", "old a");
    Write(program + L"keep.cfg", "mine");
    Write(L"C:\\U\\a.txt", "new a");
    Write(L"C:\\U\\keep.cfg", "theirs");
    Write(L"C:\\U\\check.info", "a.txt\nkeep.cfg\n");
    Write(L"C:\\U\\exclude.info", "keep.cfg\n");
    FileUpdater files(program, L"C:\\P\\BackUp", L"C:\\U");
    EXPECT_TRUE(files.Run());
    EXPECT_EQ(sys::ReadFile(program + L"a.txt"), "new a");
    EXPECT_EQ(sys::ReadFile(program + L"keep.cfg"), "mine");
    EXPECT_EQ(sys::ReadFile(L"C:\\P\\BackUp\\a.txt"), "old a");
    EXPECT_FALSE(sys::PathExists(L"C:\\P\\BackUp\\keep.cfg"));
}

TEST_F(UpdatePartsTest, EmptyOrUnsafeCheckListChangesNothing) {
    Write(L"C:\\P\\a.txt", "old a");
    Write(L"C:\\U\\a.txt", "new a");
    // No check.info in the unpack folder: Run fails.
    FileUpdater none(L"C:\\P\\", L"C:\\P\\BackUp", L"C:\\U");
    EXPECT_FALSE(none.Run());
    Write(L"C:\\U\\check.info", "a.txt\n..\\outside.txt\n");
    Write(L"C:\\outside.txt", "outside");
    FileUpdater unsafe(L"C:\\P\\", L"C:\\P\\BackUp", L"C:\\U");
    // One entry outside the folder fails the whole run: even a.txt, a sound entry, is not placed,
    // and the file outside stays.
    EXPECT_FALSE(unsafe.Run());
    EXPECT_EQ(sys::ReadFile(L"C:\\P\\a.txt"), "old a");
    EXPECT_EQ(sys::ReadFile(L"C:\\outside.txt"), "outside");
}

TEST_F(UpdatePartsTest, FailedRollbackIsKnownSoTheBackupCanStay) {
    Write(L"C:\\P\\a.txt", "old a");
    Write(L"C:\\P\\b.txt", "old b");
    Write(L"C:\\U\\a.txt", "new a");
    Write(L"C:\\U\\check.info", "a.txt\nb.txt\n");  // b.txt is not in the package
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\P\\BackUp"));
    FileUpdater files(L"C:\\P\\", L"C:\\P\\BackUp", L"C:\\U");
    // The steps are run one by one: Apply fails because b.txt is listed but not in the package,
    // and Rollback fails because a.txt's old copy is gone.
    ASSERT_TRUE(files.LoadLists());
    files.Backup();
    ASSERT_TRUE(sys::DeleteFile(L"C:\\P\\BackUp\\a.txt"));  // its old copy is lost
    EXPECT_FALSE(files.Apply());
    EXPECT_FALSE(files.Rollback());
    // RollbackFailed reports this, and b.txt's old copy is left in the backup folder.
    EXPECT_TRUE(files.RollbackFailed());
    EXPECT_EQ(sys::ReadFile(L"C:\\P\\BackUp\\b.txt"), "old b");  // still only here
}

TEST_F(UpdatePartsTest, QueueBlockRefusesALineThatDoesNotFit) {
    // The block stays only while its handle lives; Reset at the end removes it, after which
    // AppendLine finds no queue.
    auto block = run_queue::CreateBlock(run_queue::kQueueMapping);
    ASSERT_TRUE(block);
    EXPECT_EQ(run_queue::AppendLine(L"/silent;/updateid=1"), run_queue::AppendResult::kQueued);
    EXPECT_EQ(run_queue::AppendLine(L"/silent;/updateid=2"), run_queue::AppendResult::kQueued);
    // 14 characters of switches plus 250 x's: refused whole, the queue unchanged.
    EXPECT_EQ(run_queue::AppendLine(L"/silent;/path=" + std::wstring(250, L'x')), run_queue::AppendResult::kTooLong);
    // Each queued line is followed by "||"; TakeFirstLine removes from the front and returns
    // nullopt once the queue is empty.
    EXPECT_EQ(run_queue::ReadQueue(), "/silent;/updateid=1||/silent;/updateid=2||");
    EXPECT_EQ(run_queue::TakeFirstLine(), L"/silent;/updateid=1");
    EXPECT_EQ(run_queue::ReadQueue(), "/silent;/updateid=2||");
    EXPECT_EQ(run_queue::TakeFirstLine(), L"/silent;/updateid=2");
    EXPECT_EQ(run_queue::TakeFirstLine(), std::nullopt);
    block.Reset();
    EXPECT_EQ(run_queue::AppendLine(L"/silent;/updateid=3"), run_queue::AppendResult::kNoQueue);
}

TEST_F(UpdatePartsTest, ConcurrentStartsLoseNoQueuedLine) {
    auto block = run_queue::CreateBlock(run_queue::kQueueMapping);
    ASSERT_TRUE(block);
    std::vector<std::thread> starts;
    for (int t = 0; t < 8; ++t) {
        // 8 threads of 3 lines each, every line distinct, so 24 taken back shows that no append
        // overwrote another.
        starts.emplace_back([t] {
            for (int i = 0; i < 3; ++i) run_queue::AppendLine(L"/u=" + std::to_wstring(t * 3 + i));
        });
    }
    for (auto& s : starts) s.join();
    std::set<std::wstring> taken;
    while (auto line = run_queue::TakeFirstLine()) taken.insert(*line);
    EXPECT_EQ(taken.size(), 24u);
}

TEST_F(UpdatePartsTest, QueueBlockIsPrivateToItsUser) {
    auto block = run_queue::CreateBlock(run_queue::kQueueMapping);
    ASSERT_TRUE(block);
    bool found = false;
    // The block is backed by a file in the prefix's run folder, found by the name it carries.
    for (const auto& entry : std::filesystem::directory_iterator(prefix() / "run")) {
        if (entry.path().filename().string().find("TeskAssist_Update_FileMappingObject") == std::string::npos) continue;
        struct stat st {};
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        // No permission bits for group or others.
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(st.st_uid, ::getuid());
        found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(UpdatePartsTest, ErrorReportFields) {
    // The arguments are the report address, the version, the error text, the download address and
    // the time, here 0.
    const ErrorReportRequest r = BuildErrorReport(L"http://h/user.ashx?act=11&pid=124", L"5.0.3.100", L"download_error",
                                                  L"http://dl.example:8080/p kg.zip", 0);
    // Fixed parameters are appended to the address, with the version as sv.
    EXPECT_EQ(r.address, "http://h/user.ashx?act=11&pid=124&mt=4&osv=&dm=&restype=1&imei=&sv=5.0.3.100");
    // The download address is percent-encoded in the body, time 0 is written as the epoch, and
    // from= holds its host without the port.
    EXPECT_EQ(r.body,
              "resId=&indentifier=&versionName=&versionCode=&size=&clientStoreName=4000071&errorDesc=download_error"
              "&downloadUrl=http%3A%2F%2Fdl.example%3A8080%2Fp%20kg.zip&cdnFileUrl=&cdnHeader=&sv=&failcode=&uuid="
              "&downloadTime=1970-01-01 00:00:00&from=dl.example&error=");
}

TEST_F(UpdatePartsTest, KillProcessByPathEndsEveryMatchAndSparesTheRest) {
    const std::wstring target = L"C:\\P\\Corvalo.exe";
    const std::wstring other = L"C:\\Q\\Corvalo.exe";
    const std::wstring updater = L"C:\\P\\xupdate.exe";
    const std::wstring helper = sys::ToWindowsPath(corvalo_testing::HelperPath("helper_marker"));
    for (const auto& path : {target, other, updater}) {
        sys::CreateDirectories(sys::PathParent(path));
        ASSERT_TRUE(sys::CopyFile(helper, path, false));
    }
    auto start = [](const std::wstring& program) {
        sys::STARTUPINFO si;
        sys::PROCESS_INFORMATION pi;
        EXPECT_TRUE(sys::CreateProcess(program.c_str(), L" wait", nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
        sys::CloseHandle(pi.hThread);
        return pi.hProcess;
    };
    std::vector<sys::HANDLE> matches;
    // Five copies run at the target path, one at the same name in another folder, and one whose
    // name holds "update.exe".
    for (int i = 0; i < 5; ++i) matches.push_back(start(target));
    sys::HANDLE elsewhere = start(other);
    sys::HANDLE spared = start(updater);
    const std::wstring upper = L"C:\\P\\CORVALO.EXE";
    // The path is compared without regard to case, so the upper-case request ends all five.
    EXPECT_TRUE(KillProcessByPath(upper));
    EXPECT_TRUE(KillProcessByPath(L"C:\\P\\xupdate.exe"));
    for (sys::HANDLE h : matches) {
        EXPECT_EQ(sys::WaitForSingleObject(h, 120000), sys::WAIT_OBJECT_0);
        sys::CloseHandle(h);
    }
    // Still running after 200 ms counts as spared.
    EXPECT_EQ(sys::WaitForSingleObject(elsewhere, 200), sys::WAIT_TIMEOUT);
    EXPECT_EQ(sys::WaitForSingleObject(spared, 0), sys::WAIT_TIMEOUT);  // "update.exe" in its name
    for (sys::HANDLE h : {elsewhere, spared}) {
        sys::TerminateProcess(h, 0);
        sys::WaitForSingleObject(h, 120000);
        sys::CloseHandle(h);
    }
    // An empty path ends nothing and returns false.
    EXPECT_FALSE(KillProcessByPath(L""));
}

}  // namespace
