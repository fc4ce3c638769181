// The updater end to end against the local update service: the "/silent" run that
// leaves a verified, unpacked package, and the "/fromlauncher" run that installs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/file.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/text.h"
#include "testing/loaded_libraries.h"
#include "testing/zip64_archive.h"
#include "update_test_support.h"

namespace update_test {
namespace {

// Whether text has the shape of pattern, where '9' stands for any digit.
bool Matches(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    }
    return true;
}

class UpdateRunTest : public UpdaterTest {
protected:
    // A file-by-file package: two replaced files, one added, one excluded, both hooks.
    std::string StandardPackage() {
        const std::string hook = MarkerProgramBytes();
        return Package(
            {{"a.txt", "new a"}, {"sub/b.txt", "new b"}, {"added.txt", "added"}, {"keep.cfg", "package cfg"}},
            "a.txt\nsub\\b.txt\nadded.txt\nkeep.cfg\n", "keep.cfg\n",
            {{"beforeupdate.exe", hook, 0755}, {"afterupdate.exe", hook, 0755}});
    }
};

TEST_F(UpdateRunTest, SilentRunLeavesVerifiedPackageThenFromLauncherInstallsIt) {
    ProxyWindow proxy;
    const std::string package = StandardPackage();
    const auto offer = Offer(package);

    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);

    // The check request carried the settings and a valid signature.
    const auto requests = service.CheckRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& q = requests[0].params;
    auto value = [&](const char* key) { return q.count(key) ? q.find(key)->second : std::string("<missing>"); };
    EXPECT_EQ(requests[0].path, "/checkupdate.ashx");  // language 1
    EXPECT_EQ(value("mt"), "255");
    EXPECT_EQ(value("softid"), "124");
    EXPECT_EQ(value("version"), kInstalledVersion);
    EXPECT_EQ(value("lan"), "1");
    EXPECT_EQ(value("isbeta"), "1");
    EXPECT_EQ(value("format"), "xml");
    EXPECT_EQ(value("md5"), Md5Hex(std::string(kInstalledVersion) + "1" + "124" + "255" + "Qz5uPd2k9"));
    EXPECT_EQ(requests[0].Header("accept"), "application/xml");

    // update.xml, deploy.ini and the verified package are left for the install.
    EXPECT_EQ(ReadFile(kWorkFolder + L"\\update.xml"), corvalo_testing::UpdateService::OfferXml(offer));
    const std::wstring deploy = kWorkFolder + L"\\deploy.ini";
    EXPECT_EQ(sys::GetPrivateProfileString(L"IS_OVER", L"DOWN_OVER", L"", deploy), L"yes");
    EXPECT_EQ(sys::GetPrivateProfileString(L"URL", L"URL", L"", deploy), sys::Utf8ToWide(offer.packageUrl));
    const std::wstring name = sys::GetPrivateProfileString(L"DownFileName", L"DownFileName", L"", deploy);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(ReadFile(kWorkFolder + L"\\DownLoadFile\\" + name), package);
    EXPECT_EQ(ReadFile(kWorkFolder + L"\\UpdateFile\\sub\\b.txt"), "new b");
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");  // nothing installed yet
    EXPECT_TRUE(Marker(L"Corvalo.exe").empty());
    // Progress reached the device service's proxy window, ending at 100 %.
    const auto progress = proxy.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, 100u);

    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher", L";/startmainapp=0")), 0);

    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    EXPECT_EQ(ReadFile(kProgramFolder + L"sub\\b.txt"), "new b");
    EXPECT_EQ(ReadFile(kProgramFolder + L"added.txt"), "added");
    EXPECT_EQ(ReadFile(kProgramFolder + L"keep.cfg"), "user settings");  // excluded
    EXPECT_FALSE(AwaitMarker(L"beforeupdate.exe").empty());
    EXPECT_FALSE(AwaitMarker(L"afterupdate.exe").empty());
    EXPECT_EQ(AwaitMarker(L"Corvalo.exe"), " \n");  // restarted with a command line of one blank
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"1");
    // The service was asked to quit, twice.
    const auto quits = proxy.QuitRequests();
    ASSERT_EQ(quits.size(), 2u);
    EXPECT_EQ(
        quits[0],
        std::string(R"({"protocol_type":"framework","pass_message":true,"protocol_content":{"op_type":"quit"}})") +
            '\0');
    // Cleaned up: no BackUp, no package, no record; only the open log file stays.
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp"));
    EXPECT_FALSE(Exists(kWorkFolder + L"\\update.xml"));
    EXPECT_FALSE(Exists(kWorkFolder + L"\\deploy.ini"));
    EXPECT_FALSE(Exists(kWorkFolder + L"\\DownLoadFile"));
    EXPECT_FALSE(Exists(kWorkFolder + L"\\UpdateFile"));
    const auto logs = LogFiles();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(Snapshot(kWorkFolder).size(), logs.size());
}

// update.exe finds, and posts to, windows of other processes but never shows one: neither
// road may load the display toolkit (it would double the updater's memory).
TEST_F(UpdateRunTest, NeitherRoadLoadsTheDisplayToolkit) {
    ProxyWindow proxy;
    Offer(StandardPackage());
    const std::wstring program = sys::ToWindowsPath(UPDATE_EXE_PATH);
    const std::pair<const char*, std::wstring> roads[] = {
        {"silent", Switches(L"/silent")},
        {"install", Switches(L"/fromlauncher", L";/startmainapp=0")},
    };
    for (const auto& [name, switches] : roads) {
        SCOPED_TRACE(name);
        const auto run = corvalo_testing::RunReportingLibraries(program, L" " + switches, prefix() / "ld" / name);
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(run.exitCode, 0u);
        ASSERT_TRUE(run.Loaded("libc.so.6")) << "the loader reported nothing";
        for (const char* library : {"libgtk-3.so", "libgdk-3.so", "libcairo.so", "libX11.so"}) {
            EXPECT_FALSE(run.Loaded(library)) << library;
        }
    }
    // The roads really ran, with the proxy window told of the progress.
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    ASSERT_FALSE(proxy.Progress().empty());
}

TEST_F(UpdateRunTest, RecordedPackageIsNotDownloadedAgainUnlessTheAddressChanged) {
    Offer(Package({{"a.txt", "new a"}}, "a.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);  // same address: verified and unpacked again
    EXPECT_EQ(service.server().RequestsFor("/pkg/update_9.0.0.1.zip").size(), 1u);
    EXPECT_EQ(ReadFile(kWorkFolder + L"\\UpdateFile\\a.txt"), "new a");

    const std::string second = Package({{"a.txt", "newer a"}}, "a.txt\n");
    Offer(second, 1, "9.0.0.2");  // a new address
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    EXPECT_EQ(service.server().RequestsFor("/pkg/update_9.0.0.2.zip").size(), 1u);
    EXPECT_EQ(ReadFile(kWorkFolder + L"\\UpdateFile\\a.txt"), "newer a");
    const std::wstring name =
        sys::GetPrivateProfileString(L"DownFileName", L"DownFileName", L"", kWorkFolder + L"\\deploy.ini");
    EXPECT_EQ(ReadFile(kWorkFolder + L"\\DownLoadFile\\" + name), second);
}

TEST_F(UpdateRunTest, InstallEndsTheRunningMainProgram) {
    Offer(StandardPackage());
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    // The main program as the user left it running (it holds its files on Windows).
    void* running = StartProgram(kMainApp, L"wait");
    ASSERT_NE(running, nullptr);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_TRUE(HasEnded(running));
    CloseProgram(running);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    EXPECT_EQ(AwaitMarker(L"Corvalo.exe", 2), " wait\n \n");  // ended, then started again
}

TEST_F(UpdateRunTest, StartMainAppZeroEndsTheRunOnceTheRestartedProgramHasEnded) {
    Offer(StandardPackage());
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    // The waits a thousand times their length: a run that waited out its three seconds
    // after the restarted main program (which ends at once) had ended would not end.
    ::setenv("CORVALO_UPDATE_WAIT_PERCENT", "100000", 1);
    void* installer = StartUpdater(Switches(L"/fromlauncher", L";/startmainapp=0"));
    ASSERT_NE(installer, nullptr);
    ASSERT_TRUE(HasEnded(installer, 600000)) << "the run still waits although the main program has ended";
    CloseProgram(installer);
    // The run saw the restarted program end instead of waiting out its three seconds.
    const std::string log = LogText();
    EXPECT_NE(log.find("StartThread: the main program has ended"), std::string::npos) << log;
    EXPECT_EQ(log.find("StartThread: the main program still runs"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    EXPECT_EQ(AwaitMarker(L"Corvalo.exe"), " \n");
}

TEST_F(UpdateRunTest, MainProgramIsRestartedWithTheInvokingUsersRights) {
    if (::getuid() != 0) GTEST_SKIP() << "needs an elevated (root) test run";
    Offer(StandardPackage());
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    // The install runs elevated on behalf of an ordinary user (uid 65534 here), who must
    // be able to leave the marker.
    auto markers = sys::ToHostPath(L"C:\\markers");
    ASSERT_TRUE(markers);
    std::filesystem::create_directories(*markers);
    std::filesystem::permissions(*markers, std::filesystem::perms::all);
    std::wstring environment;
    for (char** e = environ; *e != nullptr; ++e) environment += sys::Utf8ToWide(*e) + L'\0';
    environment += std::wstring(L"SUDO_UID=65534") + L'\0' + L"SUDO_GID=65534" + L'\0' + L'\0';
    void* installer = StartUpdater(Switches(L"/fromlauncher"), environment.c_str());
    ASSERT_NE(installer, nullptr);
    EXPECT_TRUE(HasEnded(installer, 300000));
    CloseProgram(installer);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    EXPECT_EQ(AwaitMarker(L"Corvalo.exe"), " \n");
    EXPECT_EQ(ReadFile(L"C:\\markers\\Corvalo.exe.uid"), "65534");
    EXPECT_FALSE(AwaitMarker(L"afterupdate.exe").empty());
    EXPECT_EQ(ReadFile(L"C:\\markers\\afterupdate.exe.uid"), "0");  // the package's own hook: as the updater
}

// `update.exe ... | tail` ends with update.exe: the programs it starts (the restarted main
// program above all, which runs on) get none of its standard handles.
TEST_F(UpdateRunTest, StartedProgramsKeepNoneOfTheCallersOutputs) {
    Offer(StandardPackage());
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    WriteFile(kProgramFolder + L"Corvalo.sleep", "");  // the restarted main program runs on
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const int saved[2] = {::dup(1), ::dup(2)};
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    void* installer = StartUpdater(Switches(L"/fromlauncher"));
    ::dup2(saved[0], 1);
    ::dup2(saved[1], 2);
    ::close(saved[0]);
    ::close(saved[1]);
    ::close(out[1]);
    ASSERT_NE(installer, nullptr);
    // The end of the pipe: once every holder of its writing end has closed it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    bool ended = false;
    char buffer[4096];
    while (!ended && std::chrono::steady_clock::now() < limit) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) ended = ::read(out[0], buffer, sizeof buffer) == 0;
    }
    ::close(out[0]);
    ASSERT_TRUE(ended) << "the pipe was still open three minutes after the install began";
    EXPECT_TRUE(HasEnded(installer));
    CloseProgram(installer);
    // The restarted main program still runs: it did not hold the pipe.
    EXPECT_EQ(AwaitMarker(L"Corvalo.exe"), " \n");
    EXPECT_FALSE(sys::FindProcessesByPath(kMainApp).empty());
    EXPECT_FALSE(AwaitMarker(L"afterupdate.exe").empty());
}

TEST_F(UpdateRunTest, LogFileIsNamedByStartTimeAndHoldsTheRunsLines) {
    Offer(StandardPackage());
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    const auto logs = LogFiles();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(Matches(sys::WideToUtf8(logs[0]), "log(99-99-99 99-99-99).log")) << sys::WideToUtf8(logs[0]);
    const std::string text = LogText();
    // Stamp, level and text: "26-12-14 10:00:00.123(4567) DEBUG: ...".
    auto lineMatches = [](const std::string& line, const std::string& rest) {
        const std::size_t close = line.find(") ");
        return close != std::string::npos && Matches(line.substr(0, 22), "99-99-99 99:99:99.999(") &&
               line.substr(close + 2) == rest;
    };
    std::istringstream lines(text);
    std::string first;
    std::getline(lines, first);
    EXPECT_TRUE(lineMatches(first, "DEBUG: ------------   LOG DEBUG   ------------------")) << first;
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    for (const char* expected : {"StartThread: start", "StartThread: checkupdate", "LoadXml: start.",
                                 "DownLoadFile: start", "UnZipFile: check MD5", "UnZipFile: success."}) {
        const std::string rest = std::string("DEBUG: Update.exe=>") + expected;
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& l) { return lineMatches(l, rest); }))
            << expected;
    }
}

TEST_F(UpdateRunTest, WithoutTheLoggingMarkerNoLogFileIsWritten) {
    ASSERT_TRUE(sys::DeleteFile(kProgramFolder + L"Velmo.dll"));
    Offer(StandardPackage());
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    EXPECT_TRUE(Exists(kWorkFolder + L"\\deploy.ini"));
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(UpdateRunTest, SecondFileThatCannotBeMovedRollsBackToIdenticalProgramFolder) {
    // "missing.txt" is listed but not in the package: placing it fails after a.txt was placed.
    Offer(Package({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}, "a.txt\nmissing.txt\nsub\\b.txt\n"));
    WriteFile(kProgramFolder + L"missing.txt", "old missing");
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    const auto before = Snapshot(kProgramFolder);

    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);

    EXPECT_EQ(Snapshot(kProgramFolder), before);
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"0");
    EXPECT_EQ(AwaitMarker(L"Corvalo.exe"), " \n");  // restarted after a failed install too
    EXPECT_NE(LogText().find("Incremental update error."), std::string::npos);
}

TEST_F(UpdateRunTest, AFolderThatCannotReplaceAFileLeavesTheOldFileInPlace) {
    // "d" comes as a folder: it cannot take the place of the file "d", which stays the
    // program's file throughout (it is backed up as a second name, never moved away).
    WriteFile(kProgramFolder + L"d", "old d");
    Offer(Package({{"d/inner.txt", "new"}}, "d\nmissing.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_EQ(ReadFile(kProgramFolder + L"d"), "old d");
    EXPECT_NE(LogText().find("更新到主程序【失败】"), std::string::npos);
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"0");
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp"));
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
}

// ---- Names in folders others may write ----

// What the run writes by name, in folders that the work folder's owner may write: its
// log (in the work folder) and updatecfg.ini (in `runtime`, beside the work folder's
// parent). A link planted there leads no write out, a FIFO stalls nothing, and the run
// still does its work.
struct PlantedCase {
    const char* label;
    bool atLogName;  // at every name the runs' logs may take, else at `runtime`
    bool fifo;       // a FIFO, else a link to a folder (or file) of someone else's
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.label; }

class PlantedNameTest : public UpdateRunTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedNameTest, LeadsNoWriteOutAndTheRunEnds) {
    const PlantedCase& c = GetParam();
    Offer(StandardPackage());
    const std::wstring outside = L"C:\\outside";
    WriteFile(outside + L"\\updatecfg.ini", "[124]\r\nShowUpdateLog=someone else's\r\n");
    WriteFile(outside + L"\\root-only.txt", "someone else's\n");
    const auto outsideBefore = Snapshot(outside);
    const auto outsideHost = sys::ToHostPath(outside);
    ASSERT_TRUE(outsideHost);
    // The work folder's parent's parent, which holds `runtime`.
    const std::wstring root = L"C:\\ProgramData\\Quenzel\\Corvalo";
    ASSERT_TRUE(sys::CreateDirectories(root));
    const std::filesystem::path runtime = *sys::ToHostPath(root) / "runtime";
    if (c.atLogName) {
        // A log is named by the second its run starts: every name of the next minutes.
        ASSERT_TRUE(sys::CreateDirectories(kWorkFolder));
        const auto work = sys::ToHostPath(kWorkFolder);
        ASSERT_TRUE(work);
        const std::time_t now = std::time(nullptr);
        for (std::time_t t = now - 1; t < now + 600; ++t) {
            std::tm tm{};
            localtime_r(&t, &tm);
            char name[64];
            std::snprintf(name, sizeof name, "log(%02d-%02d-%02d %02d-%02d-%02d).log", tm.tm_year % 100, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            const std::filesystem::path planted = *work / name;
            ASSERT_EQ(c.fifo ? ::mkfifo(planted.c_str(), 0666)
                             : ::symlink((*outsideHost / "root-only.txt").c_str(), planted.c_str()),
                      0);
        }
    } else {
        ASSERT_EQ(::symlink(outsideHost->c_str(), runtime.c_str()), 0);
    }

    ASSERT_EQ(RunUpdater(Switches(L"/silent"), std::chrono::seconds(240)), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher"), std::chrono::seconds(240)), 0);

    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    EXPECT_EQ(Snapshot(outside), outsideBefore);
    if (c.atLogName) {
        // A whole new file, the bytes a profile write gives a file of its own.
        EXPECT_EQ(ReadFile(kUpdateCfg), "[124]\r\nShowUpdateLog=1\r\n");
    } else {
        EXPECT_TRUE(std::filesystem::is_symlink(runtime));
        EXPECT_NE(LogText().find("Update.exe=>updatecfg.ini not written, runtime is a link or no folder: "),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedNameTest,
                         ::testing::Values(PlantedCase{"LinkAtTheLogsName", true, false},
                                           PlantedCase{"FifoAtTheLogsName", true, true},
                                           PlantedCase{"LinkAtRuntime", false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

struct FullUpdateCase {
    int setupExitCode;
    const wchar_t* showUpdateLog;
    bool reported;
};

void PrintTo(const FullUpdateCase& c, std::ostream* os) { *os << "exit code " << c.setupExitCode; }

class FullUpdateTest : public UpdaterTest, public ::testing::WithParamInterface<FullUpdateCase> {};

TEST_P(FullUpdateTest, RunsThePackagesSetupAndJudgesByExitCodeOne) {
    const FullUpdateCase c = GetParam();
    const std::string setup = MarkerProgramBytes();
    Offer(BuildZip({{"setup.exe", setup, 0755},
                    {"setup.exitcode", std::to_string(c.setupExitCode)},
                    {"afterupdate.exe", setup, 0755}}),
          /*updatetype=*/0);
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);

    EXPECT_EQ(Marker(L"setup.exe"), "  -silent -install -nostart -from=v5update\n");
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), c.showUpdateLog);
    EXPECT_EQ(AwaitMarker(L"Corvalo.exe"), " \n");
    // No follow-up program after a failed setup (it would have started before the restart).
    if (c.reported) {
        EXPECT_TRUE(Marker(L"afterupdate.exe").empty());
    } else {
        EXPECT_FALSE(AwaitMarker(L"afterupdate.exe").empty());
    }
    const auto reports = service.ErrorReports();
    EXPECT_EQ(reports.size(), c.reported ? 1u : 0u);
    if (c.reported && !reports.empty()) {
        EXPECT_EQ(reports[0].fields.at("errorDesc"), "setup_error");
    }
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, FullUpdateTest,
                         ::testing::Values(FullUpdateCase{1, L"1", false}, FullUpdateCase{0, L"0", true},
                                           FullUpdateCase{2, L"0", true}),
                         [](const auto& info) { return "ExitCode" + std::to_string(info.param.setupExitCode); });

// ---- Names as their packers wrote them ----

struct NamesCase {
    const char* name;
    std::function<std::string()> package;
    std::map<std::wstring, std::string> installed;  // program files and their bytes
    std::vector<std::wstring> absent = {};          // program files it must not have
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class PackageNamesTest : public UpdaterTest, public ::testing::WithParamInterface<NamesCase> {};

// Each file lands under its own name, and the package's lists name the same files: the
// unpack, the check of the unpack folder and the lists read every name one way.
TEST_P(PackageNamesTest, FilesLandUnderTheirOwnNames) {
    const NamesCase& c = GetParam();
    Offer(c.package());
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("Install success."), std::string::npos) << log;
    for (const auto& [name, bytes] : c.installed)
        EXPECT_EQ(ReadFile(kProgramFolder + name), bytes) << sys::WideToUtf8(name);
    for (const std::wstring& name : c.absent) EXPECT_FALSE(Exists(kProgramFolder + name)) << sys::WideToUtf8(name);
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"1");
}

// 音乐-中文.txt and 文档.txt in UTF-8, as the zip tool of this system stores them: no
// UTF-8 flag, no Unicode Path field, made by Unix.
const std::string kMusic = "\xE9\x9F\xB3\xE4\xB9\x90-\xE4\xB8\xAD\xE6\x96\x87.txt";
const std::string kDocument = "\xE6\x96\x87\xE6\xA1\xA3.txt";
// 说.txt and 文.txt in UTF-8.
const std::string kSaid = "\xE8\xAF\xB4.txt";
const std::string kText = "\xE6\x96\x87.txt";
constexpr unsigned kUtf8Flag = 0x800;

INSTANTIATE_TEST_SUITE_P(
    Packers, PackageNamesTest,
    ::testing::Values(NamesCase{"ZipToolUtf8",
                                [] {
                                    return BuildZip({{kMusic, "music"},
                                                     {"sub/" + kDocument, "document"},
                                                     {"check.info", kMusic + "\nsub\\" + kDocument + "\n"}});
                                },
                                {{L"音乐-中文.txt", "music"}, {L"sub\\文档.txt", "document"}}},
                      // 说 in the ANSI code page (GBK "\xCB\xB5", valid UTF-8 as well) from a Windows
                      // packer, its list written in that code page too.
                      NamesCase{"WindowsCodePage",
                                [] {
                                    return BuildZip({{"\xCB\xB5.txt", "said", 0644, false, 0},
                                                     {"check.info", "\xCB\xB5.txt\r\n", 0644, false, 0}});
                                },
                                {{L"说.txt", "said"}}},
                      // A Windows packer that flags every name UTF-8 while its lists stay in the
                      // ANSI code page: 说 and 文 (GBK "\xCB\xB5", "\xCE\xC4"), a check.info
                      // that is not valid UTF-8, and an exclude.info that is (read as
                      // check.info is, it excludes 说.txt).
                      NamesCase{"FlaggedNamesCodePageLists",
                                [] {
                                    return BuildZip(
                                        {{kSaid, "said", 0644, false, 0, kUtf8Flag},
                                         {kText, "text", 0644, false, 0, kUtf8Flag},
                                         {"check.info", "\xCB\xB5.txt\r\n\xCE\xC4.txt\r\n", 0644, false, 0, kUtf8Flag},
                                         {"exclude.info", "\xCB\xB5.txt\r\n", 0644, false, 0, kUtf8Flag}});
                                },
                                {{L"文.txt", "text"}},
                                {L"说.txt"}},
                      // The same packer's check.info whose bytes are valid UTF-8 as well (CB B5
                      // is U+02F5 there): read the way that names the package's file.
                      NamesCase{"FlaggedNamesCodePageListValidUtf8",
                                [] {
                                    return BuildZip({{kSaid, "said", 0644, false, 0, kUtf8Flag},
                                                     {"check.info", "\xCB\xB5.txt\r\n", 0644, false, 0, kUtf8Flag}});
                                },
                                {{L"说.txt", "said"}}},
                      // A list entry in capitals is the list the unpack folder's look-up finds,
                      // and it is read by its own entry's flag.
                      NamesCase{"FlaggedListInCapitals",
                                [] {
                                    return BuildZip({{kDocument, "document", 0644, false, 0, kUtf8Flag},
                                                     {"CHECK.INFO", kDocument + "\n", 0644, false, 0, kUtf8Flag}});
                                },
                                {{L"文档.txt", "document"}}},
                      // Sizes held only by Zip64 fields, as "zip -fz" writes them.
                      NamesCase{
                          "Zip64",
                          [] {
                              return corvalo_testing::Zip64Archive({{"a.txt", "new a"}, {"check.info", "a.txt\n"}});
                          },
                          {{L"a.txt", "new a"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace update_test
