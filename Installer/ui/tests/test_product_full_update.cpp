// The product's own install image as a full-update package: the installed update.exe
// downloads it, starts its setup.exe, whose script ends the product's running programs,
// and then goes on to the end of its own road.
#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "sys/file.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/registry.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"
#include "testing/run_tool.h"
#include "testing/update_service.h"
#include "testing/wait.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kProduct = L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\";
const std::wstring kKey = L"SOFTWARE\\Quenzel\\Corvalo";
// A work folder of the test's own: the restarted main program's check uses another.
const std::wstring kWork = L"C:\\Updates\\update\\124";
const std::wstring kUpdateCfg = L"C:\\Updates\\runtime\\updatecfg.ini";
const char* const kNewVersion = "99.0.0.1";

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path Host(const std::wstring& path) { return *sys::ToHostPath(path); }

// Every file below a folder by its path there, with its size and a digest of its bytes
// (the programs are large: a difference is named, never printed).
std::map<std::string, std::pair<std::size_t, std::size_t>> Files(const fs::path& folder) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = ReadAll(entry.path());
        files[entry.path().lexically_relative(folder).string()] = {bytes.size(), std::hash<std::string>()(bytes)};
    }
    return files;
}

class ProductFullUpdateTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        corvalo_testing::PrefixTest::SetUp();
        for (const char* name : {"CORVALO_UPDATE_CHECK_HOST_0", "CORVALO_UPDATE_REPORT_HOST_0"})
            ::setenv(name, service_.BaseUrlLanguageZero().c_str(), 1);
        for (const char* name : {"CORVALO_UPDATE_CHECK_HOST_1", "CORVALO_UPDATE_REPORT_HOST_1"})
            ::setenv(name, service_.BaseUrl().c_str(), 1);
    }

    void TearDown() override {
        EndProductPrograms();
        for (const char* name : {"CORVALO_UPDATE_CHECK_HOST_0", "CORVALO_UPDATE_REPORT_HOST_0",
                                 "CORVALO_UPDATE_CHECK_HOST_1", "CORVALO_UPDATE_REPORT_HOST_1"})
            ::unsetenv(name);
        corvalo_testing::PrefixTest::TearDown();
    }

    // The installed updater started as the main program starts it at its close; its exit
    // code.
    static int Updater(const std::string& mode) {
        const std::string switches = mode +
                                     ";/productname=Corvalo;/applicationid=126;/updateid=124;/companyname=Quenzel;"
                                     "/path=" +
                                     sys::WideToUtf8(kWork) + ";/lang=1;/startmainapp=0";
        return corvalo_testing::RunTool(Host(kProduct + L"update.exe"), Quote(switches)).code;
    }

    // The product installed from the build's image, logging its updater (the marker), and
    // the updater's "/silent" run leaving the newer image, as a full-update package, checked
    // and unpacked in its work folder. The service answers "no update" from then on, so the
    // restarted main program's own check fetches nothing.
    void PrepareUpdate() {
        ASSERT_EQ(corvalo_testing::RunTool(fs::path(SETUP_IMAGE_DIR) / "setup.exe", "-install -silent -nostart").code,
                  1);
        ASSERT_TRUE(fs::exists(Host(kProduct + L"update.exe"))) << "the image holds no update.exe";
        std::ofstream(Host(kProduct + L"Velmo.dll")).flush();

        newer_ = Host(L"C:\\Newer");
        fs::copy(SETUP_IMAGE_DIR, newer_, fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(newer_ / "Corvalo"))
            if (entry.is_regular_file()) std::ofstream(entry.path(), std::ios::app | std::ios::binary) << "newer";
        std::string script = ReadAll(newer_ / "setup.ini");
        const std::string key = "\"version\": \"";
        const auto at = script.find(key);
        ASSERT_NE(at, std::string::npos);
        script.replace(at + key.size(), script.find('"', at + key.size()) - at - key.size(), kNewVersion);
        std::ofstream(newer_ / "setup.ini", std::ios::trunc | std::ios::binary) << script;
        std::ofstream(newer_ / "afterupdate.exe")
            << "#!/bin/sh\necho ran >>" << Quote(AfterUpdateMarker().string()) << "\n";
        fs::permissions(newer_ / "afterupdate.exe", fs::perms::owner_all | fs::perms::group_read |
                                                        fs::perms::group_exec | fs::perms::others_read |
                                                        fs::perms::others_exec);

        const fs::path package = prefix() / "package.zip";
        const std::string zip = "cd " + Quote(newer_.string()) + " && zip -q -0 -r " + Quote(package.string()) +
                                " . && md5sum " + Quote(package.string());
        std::string md5;
        if (FILE* pipe = ::popen(zip.c_str(), "r")) {
            char buffer[64] = {};
            if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) md5.assign(buffer, 32);
            ::pclose(pipe);
        }
        ASSERT_EQ(md5.size(), 32u) << "the package was not made";
        corvalo_testing::UpdateOffer offer;
        offer.version = kNewVersion;
        offer.updatetype = 0;
        offer.md5 = md5;
        offer.packageUrl = service_.AddPackage("/pkg/corvalo.zip", ReadAll(package));
        fs::remove(package);
        service_.OfferUpdate(offer);

        ASSERT_EQ(Updater("/silent"), 0);
        ASSERT_TRUE(sys::PathExists(kWork + L"\\deploy.ini")) << "the package was not made ready";
        service_.AnswerNoUpdate();
    }

    fs::path AfterUpdateMarker() const { return prefix() / "afterupdate.ran"; }

    // The lines the updater's log lacks, and its last lines when it lacks any; empty when
    // it holds them all.
    static std::string MissingFromLog(std::initializer_list<const char*> lines) {
        std::string log;
        for (const sys::FindData& file : sys::FindFiles(kWork + L"\\log(*).log"))
            log += sys::ReadFile(kWork + L"\\" + file.name).value_or("");
        std::string missing;
        for (const char* line : lines)
            if (log.find(line) == std::string::npos) missing += std::string("missing: ") + line + "\n";
        if (missing.empty()) return missing;
        std::size_t from = log.size();
        for (int n = 0; n < 12 && from > 0; ++n) from = log.rfind('\n', from - 1);
        return missing + "the log ends with:\n" + log.substr(from == std::string::npos ? 0 : from);
    }

    // The restarted main program, and any updater of the product's it started, end with
    // the test (each by its own process).
    static void EndProductPrograms() {
        for (const sys::ProcessEntry& main : sys::FindProcessesByPath(kProduct + L"Corvalo.exe")) End(main.processId);
        corvalo_testing::WaitUntil([] { return sys::FindProcessesByPath(kProduct + L"update.exe").empty(); });
        for (const sys::ProcessEntry& updater : sys::FindProcessesByPath(kProduct + L"update.exe"))
            End(updater.processId);
    }

    static void End(sys::DWORD processId) {
        if (sys::HANDLE process = sys::OpenProcess(sys::PROCESS_TERMINATE, 0, processId)) {
            sys::TerminateProcess(process, 0);
            sys::WaitForSingleObject(process, 120000);
            sys::CloseHandle(process);
        }
    }

    static std::optional<std::wstring> Version() {
        return sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, L"Version", sys::KEY_WOW64_32KEY);
    }

    corvalo_testing::UpdateService service_;
    fs::path newer_;
};

// A copy of the product's updater that a person started, held at its very start (a
// tracer stops it as its program is loaded), so it runs beside the install without
// taking the updater's lock. Its process id, -1 when it could not be started so.
pid_t StartHeldUpdater(const fs::path& program) {
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFSTOPPED(status) ? pid : -1;
}

// The updater started as the installed main program starts it at its close: the
// package's setup.exe ends every other copy of update.exe but leaves the one that started
// it running, and places the new update.exe as a whole new file renamed over its name.
// The updater's road goes on to its end: the setup's result, "update success.", the
// follow-up program, the clean-up, updatecfg.ini and the main program started again; the
// product, update.exe included, is the new one.
TEST_F(ProductFullUpdateTest, TheUpdaterThatStartsTheSetupGoesOnToTheEndOfItsRoad) {
    ASSERT_NO_FATAL_FAILURE(PrepareUpdate());
    const pid_t byHand = StartHeldUpdater(Host(kProduct + L"update.exe"));
    ASSERT_GT(byHand, 0) << "no copy of update.exe could be held at its start";

    EXPECT_EQ(Updater("/fromlauncher"), 0);

    int status = 0;
    const bool ended = ::waitpid(byHand, &status, WNOHANG) == byHand;
    if (!ended) {
        ::kill(byHand, SIGKILL);
        ::waitpid(byHand, &status, 0);
    }
    EXPECT_TRUE(ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the copy started by hand was not ended by the install";

    EXPECT_EQ(MissingFromLog({"Install: setup.exe returncode = 1", "update success.", "Execution: afterupdate.exe",
                              "Clean up the temporary directory data.", "Install success.", "run mainapp"}),
              "");
    EXPECT_TRUE(corvalo_testing::WaitUntil([&] { return fs::exists(AfterUpdateMarker()); }))
        << "afterupdate.exe did not run";
    for (const auto& entry : fs::directory_iterator(Host(kWork))) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind("log(", 0) == 0 && entry.is_regular_file()) << name << " is left in the work folder";
    }
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"1");
    EXPECT_TRUE(service_.ErrorReports().empty());

    // The main program runs again, from its new file.
    const std::vector<sys::ProcessEntry> mains = sys::FindProcessesByPath(kProduct + L"Corvalo.exe");
    ASSERT_FALSE(mains.empty()) << "Corvalo.exe was not started again";
    struct stat running {};
    struct stat installed {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(mains.front().processId) + "/exe").c_str(), &running), 0);
    ASSERT_EQ(::stat(Host(kProduct + L"Corvalo.exe").c_str(), &installed), 0);
    EXPECT_EQ(running.st_ino, installed.st_ino);

    // All new: every file of the package's product folder, the setup program, the version.
    const auto product = Files(Host(kProduct));
    for (const auto& [name, file] : Files(newer_ / "Corvalo")) {
        const auto found = product.find(name);
        EXPECT_TRUE(found != product.end() && found->second == file) << name << " is not the new one";
    }
    EXPECT_TRUE(product.at("setup.exe") == Files(newer_).at("setup.exe"));
    EXPECT_EQ(Version(), sys::Utf8ToWide(kNewVersion));
    struct stat updater {};
    ASSERT_EQ(::stat(Host(kProduct + L"update.exe").c_str(), &updater), 0);
    EXPECT_EQ(updater.st_mode & 07777,
              static_cast<unsigned>(fs::status(newer_ / "Corvalo" / "update.exe").permissions()))
        << "the new update.exe has the mode of the package's";
}

// A setup that fails after it placed the new update.exe (the product's setup.exe runs
// under another name, so the install cannot write it) puts every file back: the product
// is the old one as a whole, the updater that started it reports setup_error, records
// the failure and starts the old main program again.
TEST_F(ProductFullUpdateTest, ASetupThatFailsLeavesTheProductAllOld) {
    ASSERT_NO_FATAL_FAILURE(PrepareUpdate());
    const fs::path setup = Host(kProduct + L"setup.exe");
    fs::remove(setup);
    fs::copy_file("/bin/sleep", setup);
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Elsewhere"));
    fs::create_hard_link(setup, Host(L"C:\\Elsewhere\\busy.exe"));
    std::wstring command = L"\"C:\\Elsewhere\\busy.exe\" 600";
    sys::STARTUPINFO si;
    sys::PROCESS_INFORMATION pi;
    ASSERT_TRUE(sys::CreateProcess(nullptr, command.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    const auto before = Files(Host(kProduct));
    const auto version = Version();

    EXPECT_EQ(Updater("/fromlauncher"), 0);
    sys::TerminateProcess(pi.hProcess, 9);
    EXPECT_EQ(sys::WaitForSingleObject(pi.hProcess, 120000), sys::WAIT_OBJECT_0);
    sys::CloseHandle(pi.hProcess);
    sys::CloseHandle(pi.hThread);

    EXPECT_EQ(MissingFromLog({"Install: setup.exe returncode = 0", "package update error.", "run mainapp"}), "");
    const auto after = Files(Host(kProduct));
    for (const auto& [name, file] : before) {
        const auto found = after.find(name);
        EXPECT_TRUE(found != after.end() && found->second == file) << name << " is not the old one";
    }
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(Version(), version);
    const auto reports = service_.ErrorReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields.at("errorDesc"), "setup_error");
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"0");
    EXPECT_FALSE(sys::FindProcessesByPath(kProduct + L"Corvalo.exe").empty()) << "Corvalo.exe was not started again";
}

}  // namespace
