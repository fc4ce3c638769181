// The install tools: shortcuts, shell notifications, process look-up and the service
// folder's clean-up helper.
#include <gtest/gtest.h>

#include "installer/install_tools.h"
#include "installer/setup_settings.h"
#include "setupbase/file_system.h"
#include "setupbase/setup_resources.h"
#include "sys/debug.h"
#include "sys/file.h"
#include "sys/module.h"
#include "sys/resource.h"
#include "sys/shell.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace {

using namespace std::chrono_literals;

class InstallToolsTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // The variable is set before the settings are reset, so it is already in place for
        // anything that reads it once the test starts.
        setenv("CORVALO_WENDAL_WAIT_MS", "0", 1);
        SetupSettings::ResetForTest();
    }
    void TearDown() override {
        // This waits up to 120 seconds until no temp entry matching Wendal* is left, so a later
        // test does not start with leftovers from work that is still finishing.
        corvalo_testing::WaitUntil([] { return sys::FindFiles(sys::GetTempPath() + L"Wendal*").empty(); }, 120s);
        // The removal test installs a sink that captures a local vector by reference; clearing it
        // here stops later traces from writing into a vector that no longer exists.
        sys::SetDebugOutputSink(nullptr);
        SetupSettings::ResetForTest();
        PrefixTest::TearDown();
    }
};

TEST_F(InstallToolsTest, ShortcutsAndTheirRemoval) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Links"));
    // A null folder makes creation fail rather than putting the link in some default place.
    EXPECT_FALSE(InstallTools::CreateFileShortcut(L"C:\\A\\b.exe", nullptr, L"x.lnk", nullptr, nullptr));
    // An empty icon string still gives a link whose icon path is the target. The working directory
    // is the target's parent, "C:\\A", and the description is the full target path.
    ASSERT_TRUE(InstallTools::CreateFileShortcut(L"C:\\A\\b.exe", L"C:\\Links", L"b.lnk", L"", L"-x"));
    auto link = sys::LoadShellLink(L"C:\\Links\\b.lnk");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->iconPath, L"C:\\A\\b.exe");
    EXPECT_EQ(link->workingDirectory, L"C:\\A");
    EXPECT_EQ(link->arguments, L"-x");
    EXPECT_EQ(link->description, L"C:\\A\\b.exe");
    // A folder that does not exist makes creation fail, so the call does not create the folder for
    // the link.
    EXPECT_FALSE(InstallTools::CreateFileShortcut(L"C:\\A\\b.exe", L"C:\\NoFolder", L"b.lnk", nullptr, nullptr));

    std::vector<std::wstring> traces;
    sys::SetDebugOutputSink([&](const std::wstring& line) { traces.push_back(line); });
    // Deleting a link that exists leaves no trace lines at all.
    EXPECT_TRUE(InstallTools::DeleteShortCut(L"C:\\Links\\b.lnk"));
    EXPECT_TRUE(traces.empty());
    // A link that is missing still counts as deleted, but two trace lines are written; the first
    // names the function and carries the code 2.
    EXPECT_TRUE(InstallTools::DeleteShortCut(L"C:\\Links\\missing.lnk"));
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0], L"Dorrin.exe=>InstallTools::DeleteShortCut :2");
}

TEST_F(InstallToolsTest, ShellNotificationsNameThePathAndItsParent) {
    // Each call yields two notifications, one for the path and one for its parent folder. For this
    // path the parent's note is "C:\\Links", with event 0x1000 plus the same high bit 0x80000000
    // that the first event carried.
    InstallTools::NotifyShell(0x4 | static_cast<long>(0x80000000L), L"C:\\Links\\b.lnk");
    // A name with no backslash has no parent, so both notes for this call name "link.lnk" itself.
    InstallTools::NotifyShell(0x10, L"link.lnk");
    auto notes = sys::ReadShellNotifications();
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].item1, L"C:\\Links\\b.lnk");
    EXPECT_EQ(notes[1].item1, L"C:\\Links");
    EXPECT_EQ(notes[1].eventId, 0x1000u | 0x80000000u);
    EXPECT_EQ(notes[2].item1, L"link.lnk");
    EXPECT_EQ(notes[3].item1, L"link.lnk");
}

TEST_F(InstallToolsTest, FindProcessByPathOrName) {
    std::wstring self = sys::GetCurrentModulePath();
    // The bare file name is the part after the last backslash.
    std::wstring name = self.substr(self.rfind(L'\\') + 1);
    EXPECT_TRUE(InstallTools::FindProcess(self, true));
    // With false the look-up matches by name only, and the upper-cased name still finds the
    // process, so the name match ignores case.
    EXPECT_TRUE(InstallTools::FindProcess(sys::ToUpper(name), false));
    // The same name under another folder is not found when the match is by full path.
    EXPECT_FALSE(InstallTools::FindProcess(L"C:\\nowhere\\" + name, true));
}

// Only a folder whose last part is exactly "Quenzel" loses its service subfolder. "quenzel" is
// kept, which shows the comparison is case-sensitive, and the folder itself always stays.
TEST_F(InstallToolsTest, ServiceFolderGoesOnlyWhenItIsTheMakersFolder) {
    struct Case {
        std::wstring folder;
        bool removed;
    } cases[] = {{L"C:\\P\\Quenzel", true}, {L"C:\\Q\\quenzel", false}, {L"C:\\R\\Other", false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(sys::CreateDirectories(c.folder + L"\\service"));
        ASSERT_TRUE(sys::WriteFile(c.folder + L"\\service\\svc.exe", "x"));
        SetupSettings::Get().serviceFound = true;
        SetupSettings::Get().serviceFolder = c.folder;
        InstallTools::PostUninstallCleanup(L"");
        if (c.removed) {
            // When the subfolder goes, serviceFolder is rewritten to point at it, with a trailing
            // backslash.
            EXPECT_EQ(SetupSettings::Get().serviceFolder, c.folder + L"\\service\\");
        }
        // The removal can finish after the call returns, so the check waits up to 120 seconds
        // before asserting.
        if (c.removed) corvalo_testing::WaitUntil([&] { return !sys::PathExists(c.folder + L"\\service"); }, 120s);
        EXPECT_EQ(!sys::PathExists(c.folder + L"\\service"), c.removed)
            << std::string(c.folder.begin(), c.folder.end());
        EXPECT_TRUE(sys::PathExists(c.folder));
    }
}

}  // namespace

// The build embeds every resource of the engine's list where the code looks for it.
TEST(SetupResources, EveryResourceOfTheListIsWhereTheCodeLooks) {
    // The group-icon and accelerator types are numbers; they are turned into text because the
    // look-up takes its type as a string.
    const std::wstring groupIcon = std::to_wstring(setup::kGroupIconResourceType);
    const std::wstring accelerator = std::to_wstring(setup::kAcceleratorResourceType);
    const struct {
        std::wstring type;
        int id;
    } resources[] = {
        {setup::kBinResourceType, setup::kWendalResourceId},
        {setup::kBinResourceType, setup::kAgreementResourceId},
        {setup::kBinResourceType, setup::kUiPackResourceId},
        {setup::kPngResourceType, setup::kShadowImageResourceId},
        {setup::kScriptResourceType, setup::kBuiltinUninstallScriptId},
        {groupIcon, setup::kInstallIconResourceId},
        {groupIcon, setup::kOtherIconResourceId},
        {accelerator, setup::kAcceleratorTableResourceId},
    };
    // Every entry must be found and must be non-empty; a failure message gives the type and the
    // id.
    for (const auto& r : resources) {
        const auto bytes = sys::FindResource(r.type, r.id);
        ASSERT_TRUE(bytes) << sys::WideToUtf8(r.type) << " " << r.id;
        EXPECT_FALSE(bytes->empty()) << sys::WideToUtf8(r.type) << " " << r.id;
    }
}
