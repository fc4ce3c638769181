// The clean-up after an install, against the user who owns the work folder: whatever that
// user puts at a name the clean-up removes goes as it is, a link as a link, and nothing
// it names elsewhere is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sys/path.h"
#include "sys/text.h"
#include "update_test_support.h"

namespace fs = std::filesystem;

namespace update_test {
namespace {

const std::wstring kCleanupOutside = L"C:\\outside";

// The folder's files and folders, but for the backup folder, which the clean-up removes.
std::map<std::string, std::string> WithoutBackUp(const std::wstring& folder) {
    std::map<std::string, std::string> files = Snapshot(folder);
    std::erase_if(files, [](const auto& file) { return file.first.starts_with("BackUp/"); });
    return files;
}

struct SwappedFolderCase {
    const char* name;
    const wchar_t* folder;  // below the work folder, swapped for a link once judged removable
    bool toProgram;         // the link names the program folder (else a folder outside)
};

void PrintTo(const SwappedFolderCase& c, std::ostream* os) { *os << c.name; }

class SwappedFolderTest : public UpdaterTest, public ::testing::WithParamInterface<SwappedFolderCase> {};

TEST_P(SwappedFolderTest, TheFolderTheLinkNamesStays) {
    const SwappedFolderCase& c = GetParam();
    Offer(Package({{"a.txt", "new a"}}, "a.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    WriteFile(kCleanupOutside + L"\\precious.txt", "precious");
    WriteFile(kCleanupOutside + L"\\sub\\deep.txt", "deep");
    const std::wstring swapped = kWorkFolder + L"\\" + c.folder;
    const std::wstring target = c.toProgram ? kProgramFolder : kCleanupOutside;

    void* run = StartHeld(Switches(L"/fromlauncher"), "cleanup:" + sys::WideToUtf8(swapped));
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(AwaitHeld(run)) << LogText();
    const auto before = WithoutBackUp(target);
    const fs::path link = *sys::ToHostPath(swapped);
    fs::rename(link, *sys::ToHostPath(kWorkFolder + L"\\aside"));
    fs::create_directory_symlink(*sys::ToHostPath(target), link);
    ResumeAndWait(run);

    EXPECT_FALSE(before.empty());
    const auto after = WithoutBackUp(target);
    const auto names = [](const std::map<std::string, std::string>& files) {
        std::set<std::string> all;
        for (const auto& file : files) all.insert(file.first);
        return all;
    };
    EXPECT_EQ(names(after), names(before));
    EXPECT_TRUE(after == before) << "a file there changed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is removed as a link";
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    // The rest of the clean-up went on through the folders it opened.
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp"));
    EXPECT_FALSE(Exists(kWorkFolder + L"\\deploy.ini"));
    EXPECT_FALSE(Exists(kWorkFolder + L"\\aside"));
}

INSTANTIATE_TEST_SUITE_P(Folders, SwappedFolderTest,
                         ::testing::Values(SwappedFolderCase{"UnpackFolder", L"UpdateFile", false},
                                           SwappedFolderCase{"DownloadFolder", L"DownLoadFile", false},
                                           SwappedFolderCase{"LinkToTheProgramFolder", L"UpdateFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The open log is kept as the file it is, not by its name: moved aside by the work
// folder's owner while the clean-up waits, with another file put at its name, the log
// stays and takes the run's later lines, and the file at its name goes.
TEST_F(UpdaterTest, TheOpenLogIsKeptAsTheFileItIs) {
    Offer(Package({{"a.txt", "new a"}}, "a.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    void* run = StartHeld(Switches(L"/fromlauncher"), "cleanup:" + sys::WideToUtf8(kWorkFolder));
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(AwaitHeld(run)) << LogText();
    const std::vector<std::wstring> logs = LogFiles();
    ASSERT_FALSE(logs.empty());
    for (const std::wstring& log : logs) {
        fs::rename(*sys::ToHostPath(kWorkFolder + L"\\" + log), *sys::ToHostPath(kWorkFolder + L"\\moved-" + log));
        WriteFile(kWorkFolder + L"\\" + log, "another file");
    }
    ResumeAndWait(run);

    const auto left = Snapshot(kWorkFolder);
    ASSERT_EQ(left.size(), 1U) << "only the open log stays";
    EXPECT_TRUE(left.begin()->first.starts_with("moved-log(")) << left.begin()->first;
    EXPECT_NE(left.begin()->second.find("run mainapp"), std::string::npos) << left.begin()->second;
}

}  // namespace
}  // namespace update_test
