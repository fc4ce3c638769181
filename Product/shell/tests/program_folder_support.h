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

    // The command lines the stand-in updater was started with (waits for the first).
    std::string RecordedCommandLines() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::wstring savedProgramFolder;
    std::filesystem::path programs, record;
};

}  // namespace shell_test
