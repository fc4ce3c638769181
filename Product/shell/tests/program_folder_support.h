// A program folder of the test's own, holding stand-ins (helper_record_args) for the
// installed main program and the updater; the stand-in updater writes its command line
// into the file that CORVALO_TEST_RECORD names.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ovlin/CConfig.h"
#include "sys/path.h"
#include "testing/prefix_fixture.h"

namespace shell_test {

class ProgramFolderTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        savedProgramFolder = CConfig::GetInstance()->GetProgramFolder();
        programs = prefix() / "programs";
        std::filesystem::create_directories(programs);
        const std::filesystem::path helper = corvalo_testing::HelperPath("helper_record_args");
        std::filesystem::copy_file(helper, programs / "Corvalo.exe");
        std::filesystem::copy_file(helper, programs / "update.exe");
        CConfig::GetInstance()->SetProgramFolder(sys::ToWindowsPath(programs));
        record = prefix() / "args.txt";
        setenv("CORVALO_TEST_RECORD", record.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("CORVALO_TEST_RECORD");
        CConfig::GetInstance()->SetProgramFolder(savedProgramFolder);
        PrefixTest::TearDown();
    }

    // The command lines the stand-in updater was started with, once every program the
    // test started has ended (each stand-in writes its line before it ends).
    std::string RecordedCommandLines() {
        EXPECT_TRUE(WaitPrefixProcessesEnded());
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::wstring savedProgramFolder;
    std::filesystem::path programs, record;
};

}  // namespace shell_test
