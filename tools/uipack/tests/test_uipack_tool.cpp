// The build's pack tool, run as the build runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "uipack/uipack_writer.h"

namespace {

// Runs the built tool at UIPACK_TOOL_PATH as a child process and returns its exit code, or -1 if
// it did not exit normally; a child whose execv fails exits with 127.
int RunTool(const std::vector<std::string>& toolArgs) {
    std::vector<std::string> args{UIPACK_TOOL_PATH};
    args.insert(args.end(), toolArgs.begin(), toolArgs.end());
    std::vector<char*> argv;
    // execv takes non-const char pointers, so these point into the strings in args, which outlive
    // the call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(UipackTool, PacksTheFolderAsTheWriterDoes) {
    auto dir = std::filesystem::temp_directory_path() / ("uipack-tool-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "src/common/language");
    // Left out through "--exclude /CMakeLists.txt" below, so the expected pack holds only the
    // other two files.
    std::ofstream(dir / "src/CMakeLists.txt") << "not packed";
    std::ofstream(dir / "src/common/language/language_en_US.tis") << "namespace language_en_US {}";
    // Binary mode lets the NUL and CR LF reach the pack byte for byte.
    std::ofstream(dir / "src/index.htm", std::ios::binary) << std::string("a\0b\r\n", 5);

    auto out = dir / "uipack.bin";
    EXPECT_EQ(RunTool({(dir / "src").string(), out.string(), "--exclude", "/CMakeLists.txt"}), 0);
    // The tool's file must equal BuildPack's bytes for the same two entries.
    auto expected = uipack::BuildPack({{"/common/language/language_en_US.tis", "namespace language_en_US {}"},
                                       {"/index.htm", std::string("a\0b\r\n", 5)}});
    ASSERT_TRUE(expected);
    EXPECT_EQ(ReadAll(out), *expected);

    // The pack name without its leading "/" excludes the same file.
    auto bare = dir / "bare.bin";
    EXPECT_EQ(RunTool({(dir / "src").string(), bare.string(), "--exclude", "CMakeLists.txt"}), 0);
    EXPECT_EQ(ReadAll(bare), *expected);

    // A missing folder gives exit code 1 and leaves no output file; a wrong argument count or a
    // dangling --exclude gives 2.
    EXPECT_EQ(RunTool({(dir / "missing").string(), (dir / "x.bin").string()}), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.bin"));
    EXPECT_EQ(RunTool({(dir / "src").string()}), 2);
    EXPECT_EQ(RunTool({(dir / "src").string(), out.string(), "--exclude"}), 2);
    std::filesystem::remove_all(dir);
}

}  // namespace
