// The clean-up after an install, against the user who owns the work folder: whatever that
// user puts at a name the clean-up removes goes as it is, a link as a link, and nothing
// it names elsewhere is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/mount_namespace.h"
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

// The program folder itself is moved to a name in the work folder while the clean-up
// waits, before it looks at that name or after it looked and before it opens what stands
// there: the program folder is one the clean-up keeps, whichever it meets, and the folder
// it empties is only ever the one it looked at.
struct ProgramFolderSwapCase {
    const char* name;
    const char* step;  // where the clean-up waits for the move
};

void PrintTo(const ProgramFolderSwapCase& c, std::ostream* os) { *os << c.name; }

class ProgramFolderSwapTest : public UpdaterTest, public ::testing::WithParamInterface<ProgramFolderSwapCase> {};

TEST_P(ProgramFolderSwapTest, TheProgramFolderKeepsItsFiles) {
    Offer(Package({{"a.txt", "new a"}}, "a.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    const std::wstring unpack = kWorkFolder + L"\\UpdateFile";
    void* run = StartHeld(Switches(L"/fromlauncher"), std::string(GetParam().step) + ":" + sys::WideToUtf8(unpack));
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(AwaitHeld(run)) << LogText();
    const auto before = WithoutBackUp(kProgramFolder);
    const fs::path program = *sys::ToHostPath(kProgramFolder);
    fs::rename(*sys::ToHostPath(unpack), *sys::ToHostPath(kWorkFolder + L"\\aside"));
    fs::rename(program, *sys::ToHostPath(unpack));
    ResumeAndWait(run);

    const auto after = WithoutBackUp(unpack);
    std::error_code moved;
    fs::rename(*sys::ToHostPath(unpack), program, moved);
    ASSERT_FALSE(moved) << "the program folder is gone";
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(WithoutBackUp(kProgramFolder), before);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(Exists(kWorkFolder + L"\\aside"));
    EXPECT_NE(LogText().find("clean-up left " + sys::WideToUtf8(unpack) + ": "), std::string::npos) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Moments, ProgramFolderSwapTest,
                         ::testing::Values(ProgramFolderSwapCase{"BeforeTheLook", "cleanup"},
                                           ProgramFolderSwapCase{"AfterTheLook", "cleanup-looked"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A drive mounted inside the work folder (a bind mount of a folder of the user's, in a
// mount namespace of the run's own) keeps its content through the clean-up, and the log
// says it was left; the rest of the work folder goes.
struct MountCase {
    const char* name;
    const wchar_t* at;  // below the work folder
};

void PrintTo(const MountCase& c, std::ostream* os) { *os << c.name; }

class MountInWorkFolderTest : public UpdaterTest, public ::testing::WithParamInterface<MountCase> {};

TEST_P(MountInWorkFolderTest, TheMountedDriveKeepsItsContent) {
    const std::string unshare = corvalo_testing::MountNamespaceCommand();
    if (unshare.empty()) GTEST_SKIP() << "no mount namespace can be made here to mount a drive in";
    const std::wstring mounted = L"C:\\mounted";
    WriteFile(mounted + L"\\photo.jpg", "the user's photo");
    WriteFile(mounted + L"\\album\\song.mp3", "the user's song");
    const auto before = Snapshot(mounted);
    const std::wstring at = kWorkFolder + L"\\" + GetParam().at;
    ASSERT_TRUE(sys::CreateDirectories(at));
    WriteFile(kWorkFolder + L"\\update.xml", "<old/>");
    service.AnswerNoUpdate();

    const ShellRun run = RunInShell(Switches(L"/silent"),
                                    "mount --bind " + ShellQuoted(sys::ToHostPath(mounted)->string()) + " " +
                                        ShellQuoted(sys::ToHostPath(at)->string()) + " && ",
                                    unshare);

    EXPECT_EQ(run.code, 0) << run.standardError;
    EXPECT_EQ(Snapshot(mounted), before);
    EXPECT_FALSE(Exists(kWorkFolder + L"\\update.xml"));
    const std::string log = LogText();
    EXPECT_NE(log.find("clean-up left " + sys::WideToUtf8(at) + ": on another drive or mount"), std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Mounts, MountInWorkFolderTest,
                         ::testing::Values(MountCase{"AtTheDownloadFolder", L"DownLoadFile"},
                                           MountCase{"DeeperDown", L"UpdateFile\\deep\\mnt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The work folder's parent is a link (a folder above the work folder may be one): the
// clean-up removes nothing through it, and its log says so rather than naming the
// folders as if they went.
TEST_F(UpdaterTest, CleanupThroughALinkedParentSaysWhatItLeft) {
    const std::wstring root = sys::PathParent(kWorkFolder);
    const std::wstring elsewhere = L"C:\\elsewhere\\update";
    ASSERT_TRUE(sys::CreateDirectories(elsewhere + L"\\124\\DownLoadFile"));
    WriteFile(elsewhere + L"\\124\\update.xml", "<old/>");
    ASSERT_TRUE(sys::CreateDirectories(sys::PathParent(root)));
    fs::create_directory_symlink(*sys::ToHostPath(elsewhere), *sys::ToHostPath(root));
    service.AnswerNoUpdate();

    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);

    EXPECT_EQ(ReadFile(elsewhere + L"\\124\\update.xml"), "<old/>");
    EXPECT_TRUE(Exists(elsewhere + L"\\124\\DownLoadFile"));
    const std::string log = LogText();
    for (const std::wstring& left : {kWorkFolder + L"\\update.xml", kWorkFolder + L"\\DownLoadFile", kWorkFolder}) {
        EXPECT_NE(log.find("clean-up left " + sys::WideToUtf8(left) +
                           ": its folder cannot be reached without following a link"),
                  std::string::npos)
            << sys::WideToUtf8(left) << "\n"
            << log;
    }
    EXPECT_EQ(log.find("=>removed\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace update_test
