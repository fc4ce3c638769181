// The update at exit: update.exe is started elevated with the install switches only
// when update.xml offers a newer version than the installed main program and the
// package is ready (deploy.ini).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "hesper/CFileOperation.h"
#include "hesper/CVersion.h"
#include "ovlin/CConfig.h"
#include "shell/PendingUpdate.h"
#include "shell/ShellPaths.h"
#include "sys/path.h"
#include "sys/text.h"
#include "program_folder_support.h"

namespace {

namespace fs = std::filesystem;

class UpdateAtExitTest : public shell_test::ProgramFolderTest {
protected:
    // SetUp reads the installed main program's version, and the assertion ends the test when that
    // version is the default CVersion, because Newer and Same are both built from it. The update
    // work folder is created so the cases can write into it.
    void SetUp() override {
        ProgramFolderTest::SetUp();
        installed = CVersion::GetFileVersion(CConfig::GetInstance()->GetMainProgramPath());
        ASSERT_NE(installed, CVersion());
        work = *sys::ToHostPath(shell::UpdateWorkFolder());
        fs::create_directories(work);
    }

    // The version text goes into the XML exactly as given, so the "<<<" case produces an
    // update.xml that cannot be read as a version.
    void Offer(const std::string& version) {
        std::ofstream(work / "update.xml") << "<?xml version=\"1.0\"?><root><resultState>0</resultState><data><version>"
                                           << version << "</version></data></root>";
    }
    std::string Newer() const {
        return std::to_string(installed.Major) + "." + std::to_string(installed.Minor) + "." +
               std::to_string(installed.Build) + "." + std::to_string(installed.Revision + 1);
    }
    std::string Same() const { return sys::WideToUtf8(installed.ToStringW()); }

    fs::path work;
    CVersion installed;
};

TEST_F(UpdateAtExitTest, OnlyANewerReadyPackageIsInstalled) {
    struct Case {
        const char* what;
        std::string offered;  // empty: no update.xml
        bool deploy;
        bool due;
    } cases[] = {
        {"no update.xml", "", true, false},        {"same version", Same(), true, false},
        {"older version", "1.0.0.0", true, false}, {"newer without deploy.ini", Newer(), false, false},
        {"newer and ready", Newer(), true, true},  {"broken update.xml", "<<<", true, false},
    };
    // The cases run in sequence against the same work folder. SCOPED_TRACE labels any failure with
    // the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed first so that a file written for one case does not carry over
        // into the next.
        fs::remove(work / "update.xml");
        fs::remove(work / "deploy.ini");
        // An empty offered version means no update.xml is written at all.
        if (!c.offered.empty()) Offer(c.offered);
        if (c.deploy) std::ofstream(work / "deploy.ini") << "[deploy]\n";
        // Only the case with a newer version and deploy.ini present expects switches. The same
        // version, an older one, a missing deploy.ini and a broken file all expect none.
        EXPECT_EQ(shell::PendingUpdateSwitches().has_value(), c.due);
    }
}

TEST_F(UpdateAtExitTest, StartsTheUpdaterOnceWithTheInstallSwitches) {
    Offer(Newer());
    std::ofstream(work / "deploy.ini") << "[deploy]\n";
    // The package is made ready first, so RunPendingUpdate has an update to start.
    ASSERT_TRUE(shell::RunPendingUpdate());
    const std::string expected =
        " /fromlauncher;/productname=Corvalo;/applicationid=126;/updateid=124;"
        "/companyname=Quenzel;/path=" +
        sys::WideToUtf8(shell::UpdateWorkFolder()) + ";/lang=1;/startmainapp=0";
    const std::string line = RecordedCommandLines();
    EXPECT_NE(line.find(expected), std::string::npos) << line;
    // The recorded text must contain exactly one newline, meaning the updater was started only
    // once.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

}  // namespace
