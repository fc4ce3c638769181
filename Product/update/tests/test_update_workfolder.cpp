// What a run writes in its work folder, against whoever may write that folder or its
// parent: nothing put at a name leads a write elsewhere or holds the run, and a work
// folder whose name leads elsewhere gets nothing at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "sys/file.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "sys/text.h"
#include "update_test_support.h"

namespace fs = std::filesystem;

namespace update_test {
namespace {

const std::wstring kOutsideFolder = L"C:\\outside";
const std::wstring kRuntimeFolder = L"C:\\ProgramData\\Quenzel\\Corvalo\\runtime";

fs::path HostOf(const std::wstring& path) { return *sys::ToHostPath(path); }

struct StandInCase {
    const char* name;
    std::function<void(const fs::path&, const fs::path&)> plant;  // (at, an outside file)
};

void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.name; }

class AnswerStandInTest : public UpdaterTest, public ::testing::WithParamInterface<StandInCase> {};

// A link or a FIFO put at update.xml by whoever may write the work folder: the answer
// goes to a new file of its own, the file the link names is untouched, and the run
// neither stalls nor stops.
TEST_P(AnswerStandInTest, TheAnswerIsANewFileOfItsOwn) {
    const auto offer = Offer(Package({{"a.txt", "new a"}}, "a.txt\n"));
    WriteFile(kOutsideFolder + L"\\root-only.txt", "root only");
    ASSERT_TRUE(sys::CreateDirectories(kWorkFolder));
    GetParam().plant(HostOf(kWorkFolder + L"\\update.xml"), HostOf(kOutsideFolder + L"\\root-only.txt"));

    ASSERT_EQ(RunUpdater(Switches(L"/silent"), std::chrono::seconds(90)), 0);

    EXPECT_EQ(ReadFile(kOutsideFolder + L"\\root-only.txt"), "root only");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(HostOf(kWorkFolder + L"\\update.xml"))));
    EXPECT_EQ(ReadFile(kWorkFolder + L"\\update.xml"), corvalo_testing::UpdateService::OfferXml(offer));
    EXPECT_TRUE(Exists(kWorkFolder + L"\\deploy.ini")) << LogText();
}

INSTANTIATE_TEST_SUITE_P(
    StandIns, AnswerStandInTest,
    ::testing::Values(
        StandInCase{"Link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }},
        StandInCase{"Fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct LinkedFolderCase {
    const char* name;
    const wchar_t* mode;
    bool downloadFolder;  // the link is DownLoadFile (else the work folder's own name)
};

void PrintTo(const LinkedFolderCase& c, std::ostream* os) { *os << c.name; }

class LinkedWorkFolderTest : public UpdaterTest, public ::testing::WithParamInterface<LinkedFolderCase> {};

// The work folder's own name, or its DownLoadFile, is a link to a folder of someone
// else's (here what an earlier run left, moved there): the run ends with one line on
// standard error and writes nothing through the link, no log either; it asks the service
// nothing and installs nothing.
TEST_P(LinkedWorkFolderTest, NothingIsWrittenThroughIt) {
    const LinkedFolderCase& c = GetParam();
    Offer(Package({{"a.txt", "new a"}}, "a.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_TRUE(Exists(kWorkFolder + L"\\UpdateFile\\a.txt"));
    // A check run would then download the package again.
    if (std::wstring(c.mode) == L"/silent") {
        ASSERT_TRUE(sys::DeleteFile(kWorkFolder + L"\\deploy.ini"));
    }
    const std::wstring linked = c.downloadFolder ? kWorkFolder + L"\\DownLoadFile" : kWorkFolder;
    const std::wstring target = kOutsideFolder + L"\\" + sys::PathFileName(linked);
    ASSERT_TRUE(sys::CreateDirectories(kOutsideFolder));
    fs::rename(HostOf(linked), HostOf(target));
    fs::create_directory_symlink(HostOf(target), HostOf(linked));
    const auto before = Snapshot(kOutsideFolder);
    const auto namesBefore = NamesBelow(kOutsideFolder);
    const auto logs = LogFiles();
    const auto requests = service.CheckRequests().size();

    const ShellRun run = RunInShell(Switches(c.mode));

    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(Snapshot(kOutsideFolder), before);
    EXPECT_EQ(NamesBelow(kOutsideFolder), namesBefore);
    EXPECT_EQ(LogFiles(), logs);
    EXPECT_TRUE(fs::is_symlink(HostOf(linked)));
    EXPECT_EQ(service.CheckRequests().size(), requests);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
    EXPECT_EQ(Marker(L"Corvalo.exe"), "");
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
    EXPECT_NE(run.standardError.find(sys::WideToUtf8(linked) + " is a link"), std::string::npos) << run.standardError;
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedWorkFolderTest,
                         ::testing::Values(LinkedFolderCase{"WorkFolderCheck", L"/silent", false},
                                           LinkedFolderCase{"WorkFolderInstall", L"/fromlauncher", false},
                                           LinkedFolderCase{"DownloadFolderCheck", L"/silent", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The outcome file is written without a temporary name of the updater's own, so that a
// `runtime` folder on a file system that refuses such names (FAT) gets it: names that
// road would need, taken, stop nothing.
TEST_F(UpdaterTest, TheOutcomeFileTakesNoTemporaryName) {
    Offer(Package({{"a.txt", "new a"}}, "a.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    for (const char* taken : {":update-copy-0", ":update-copy-1", ":update-copy-2", ":update-copy-3"}) {
        fs::create_directories(HostOf(kRuntimeFolder) / taken);
    }
    WriteFile(kRuntimeFolder + L"\\updatecfg.ini", "[124]\r\nShowUpdateLog=0\r\n");
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);

    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"1") << LogText();
}

}  // namespace
}  // namespace update_test
