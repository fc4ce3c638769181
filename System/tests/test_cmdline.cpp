// Command lines: the Windows splitting rules, quoting, and the text a child receives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include "run_child.h"
#include "sys/cmdline.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

using sys::CommandLineToArgv;
using V = std::vector<std::wstring>;

TEST(CommandLine, SplittingTable) {
    const std::pair<std::wstring, V> cases[] = {
        {L"prog a b", V{L"prog", L"a", L"b"}},
        {L"prog  a\t\tb  ", V{L"prog", L"a", L"b"}},
        {L" -silent -install", V{L"", L"-silent", L"-install"}},  // leading blank: empty program name
        {L"\"C:\\Program Files\\x.exe\" -a", V{L"C:\\Program Files\\x.exe", L"-a"}},
        {L"\"C:\\dir\\\"x -a", V{L"C:\\dir\\", L"x", L"-a"}},  // program name: no escapes
        {L"p \"a b\" c", V{L"p", L"a b", L"c"}},
        {L"p a\"b c\"d", V{L"p", L"ab cd"}},  // quotes in the middle
        {L"p \"\" x", V{L"p", L"", L"x"}},    // empty argument
        {L"p \"\"", V{L"p", L""}},
        {L"p \\\"a", V{L"p", L"\"a"}},                  // 1 backslash + quote: literal quote
        {L"p \\\\\"a b\"", V{L"p", L"\\a b"}},          // 2 backslashes + quote: one \, quote opens
        {L"p \\\\\\\"a", V{L"p", L"\\\"a"}},            // 3: one \ and a literal quote
        {L"p a\\\\b c\\", V{L"p", L"a\\\\b", L"c\\"}},  // backslashes without a quote stay
        {L"p \"a\"\"b\" c", V{L"p", L"a\"b c"}},        // "" inside quotes: quote, quoting ends
        {L"p \"unterminated arg", V{L"p", L"unterminated arg"}},
        {L"p /dir=\"C:\\Program Files (x86)\\Corvalo\" /S", V{L"p", L"/dir=C:\\Program Files (x86)\\Corvalo", L"/S"}},
        {L"中文.exe 参数 \"带 空格\"", V{L"中文.exe", L"参数", L"带 空格"}},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(CommandLineToArgv(line), want) << sys::WideToUtf8(line);
}

TEST(CommandLine, QuotingRoundTrips) {
    const V args = {
        L"C:\\Program Files\\x.exe", L"plain", L"",     L"a b", L"tab\there", L"q\"uote", L"end\\", L"sp ace\\",
        L"\\\\server\\share",        L"\\\"",  L"中 文"};
    std::wstring line = sys::BuildCommandLine(args);
    EXPECT_EQ(CommandLineToArgv(line), args) << sys::WideToUtf8(line);
    EXPECT_EQ(sys::QuoteArgument(L"plain"), L"plain");
    EXPECT_EQ(sys::QuoteArgument(L"a b\\"), L"\"a b\\\\\"");
    EXPECT_EQ(sys::QuoteArgument(L""), L"\"\"");
}

// Bytes of an argument that are not UTF-8 become U+FFFD, one per invalid run, as any
// conversion makes them; where they stand in the text is kept, and a U+FFFD the bytes
// spelled is not among those places.
TEST(CommandLine, KnowsWhichUnitsStoodForBytesThatWereNotUtf8) {
    ::unsetenv(sys::kCommandLineEnv);
    std::string args[] = {"prog",
                          "-dir=D:\\\xFF\xFE"
                          "Apps",
                          "-typed=\xEF\xBF\xBD", "a b\xC3"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    sys::InitCommandLine(4, argv);
    const std::wstring text = sys::GetCommandLine();
    const std::size_t dir = text.find(L"-dir=D:\\\uFFFD\uFFFDApps -typed=\uFFFD \"a b\uFFFD\"");
    ASSERT_NE(dir, std::wstring::npos) << sys::WideToUtf8(text);
    const std::size_t end = text.size();
    EXPECT_EQ(sys::CommandLineUnitsNotUtf8(), (std::vector<std::size_t>{dir + 8, dir + 9, end - 2}));
    sys::SetCommandLineForTest(L"prog \uFFFD");
    EXPECT_TRUE(sys::CommandLineUnitsNotUtf8().empty());
}

class CommandLineChild : public corvalo_testing::PrefixTest {
protected:
    std::string helper = corvalo_testing::HelperPath("helper_cmdline").string();
};

TEST_F(CommandLineChild, ReadsExactlyTheTextItsParentPassed) {
    const std::string texts[] = {
        " -silent -install",
        "  \"C:\\Program Files (x86)\\Corvalo\\Corvalo.exe\"   /from=\"中文 路径\\\" -x ",
        "",
    };
    for (const auto& text : texts) {
        auto r = systest::RunChild(helper, {"ignored", "argv"}, {std::string(sys::kCommandLineEnv) + "=" + text});
        ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
        // The text arrives unchanged, and it is not passed on to the child's own children.
        EXPECT_EQ(r.out, "[" + text + "]\nconsumed\n");
    }
}

TEST_F(CommandLineChild, StartedFromAShellBuildsTheTextFromArgv) {
    auto r = systest::RunChild(helper, {"-a", "two words", "q\"uote", "", "end\\"}, {sys::kCommandLineEnv});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
    ASSERT_EQ(r.out.substr(0, 1), "[");
    std::wstring text = sys::Utf8ToWide(r.out.substr(1, r.out.find("]\n") - 1));
    V args = CommandLineToArgv(text);
    // The program name is the helper's own Windows path.
    EXPECT_EQ(args, (V{sys::ToWindowsPath(helper), L"-a", L"two words", L"q\"uote", L"", L"end\\"}));
}

// The module path a parent passes is believed only for the image it stands for: with the
// started file's identity, when that is the running image; without it, when the path
// names the running image. Either way both variables leave the environment at the start.
TEST_F(CommandLineChild, AModulePathIsBelievedOnlyForTheRunningImage) {
    namespace fs = std::filesystem;
    const fs::path other = corvalo_testing::HelperPath("helper_proc_objects");
    const fs::path emptyFolder = prefix() / "empty";
    fs::create_directories(emptyFolder);
    // A second name of the helper's own file, in another folder.
    const fs::path secondName = prefix() / "second" / "h.exe";
    fs::create_directories(secondName.parent_path());
    std::error_code ec;
    fs::create_hard_link(helper, secondName, ec);
    if (ec) fs::copy_file(helper, secondName, ec);
    const bool sameFile = fs::equivalent(helper, secondName, ec);
    auto idOf = [](const fs::path& file) {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
               std::to_string(static_cast<unsigned long long>(st.st_ino));
    };
    const std::string own = sys::WideToUtf8(sys::ToWindowsPath(helper));
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string module;
    };
    const Case cases[] = {
        {"another image", {"CORVALO_MODULE_PATH=" + other.string(), "CORVALO_MODULE_ID"}, own},
        {"an empty folder", {"CORVALO_MODULE_PATH=" + emptyFolder.string(), "CORVALO_MODULE_ID"}, own},
        {"a relative path", {"CORVALO_MODULE_PATH=h.exe", "CORVALO_MODULE_ID"}, own},
        {"another image said to be this one",
         {"CORVALO_MODULE_PATH=" + other.string(), "CORVALO_MODULE_ID=" + idOf(helper)},
         sys::WideToUtf8(sys::ToWindowsPath(other))},
        {"this image said to be another",
         {"CORVALO_MODULE_PATH=" + secondName.string(), "CORVALO_MODULE_ID=" + idOf(other)},
         own},
        {"another name of this image, nothing said",
         {"CORVALO_MODULE_PATH=" + secondName.string(), "CORVALO_MODULE_ID"},
         sameFile ? sys::WideToUtf8(sys::ToWindowsPath(secondName)) : own},
        {"nothing", {"CORVALO_MODULE_PATH", "CORVALO_MODULE_ID"}, own},
    };
    for (const Case& c : cases) {
        auto r = systest::RunChild(helper, {"module"}, c.env);
        ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << c.what;
        EXPECT_EQ(r.out, c.module + "\nconsumed\n") << c.what;
    }
}
