// The log writer's file rules: when it is on, the file's name, the header, the line
// format, levels and rotation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "common/LogHelper.h"
#include "hesper/GlobalOption.h"
#include "sys/debug.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

namespace {

const std::wstring kParent = L"C:\\work";
const std::wstring kLogFolder = L"C:\\work\\log";  // files are C:\work\log(...).log

class LogHelperTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        corvalo_testing::PrefixTest::SetUp();
        for (int option : {0, 1, 26}) {
            GlobalOption::GetInstance()->Remove(option);
        }
        sys::SetDebugOutputSink([this](const std::wstring& line) { debugLines.push_back(line); });
    }
    void TearDown() override {
        sys::SetDebugOutputSink(nullptr);
        for (int option : {0, 1, 26}) {
            GlobalOption::GetInstance()->Remove(option);
        }
        corvalo_testing::PrefixTest::TearDown();
    }
    static void SwitchOn(const std::wstring& folder) {
        GlobalOption::GetInstance()->Set(26, 1);
        GlobalOption::GetInstance()->Set(0, folder);
    }
    static std::vector<std::string> Lines(const std::wstring& path) {
        std::vector<std::string> lines;
        const std::string text = sys::ReadFile(path).value_or("");
        std::size_t start = 0;
        for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
        return lines;
    }
    static std::vector<sys::FindData> LogFiles() { return sys::FindFiles(kParent + L"\\log(*).log"); }

    std::vector<std::wstring> debugLines;
};

// 24-03-05 10:20:30 local time, a whole second: where a test's own clock starts.
std::chrono::system_clock::time_point ClockStart() {
    std::tm start{};
    start.tm_year = 124;
    start.tm_mon = 2;
    start.tm_mday = 5;
    start.tm_hour = 10;
    start.tm_min = 20;
    start.tm_sec = 30;
    start.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&start));
}

// Splits "yy-mm-dd hh:mm:ss.mmm(thread) LEVEL: text"; ok only when the stamp has
// exactly that shape (two-digit fields, three-digit milliseconds).
struct Line {
    bool ok = false;
    int thread = 0;
    std::string level;
    std::string text;
};
Line Parse(const std::string& line) {
    Line parsed;
    const char* shape = "dd-dd-dd dd:dd:dd.ddd(";
    std::size_t i = 0;
    for (; shape[i] != '\0'; ++i) {
        const bool digit = i < line.size() && line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : (i >= line.size() || line[i] != shape[i])) {
            return parsed;
        }
    }
    const std::size_t close = line.find(") ", i);
    const std::size_t colon = line.find(": ", i);
    if (close == std::string::npos || colon == std::string::npos || close == i) {
        return parsed;
    }
    parsed.thread = std::stoi(line.substr(i, close - i));
    parsed.level = line.substr(close + 2, colon - close - 2);
    parsed.text = line.substr(colon + 2);
    parsed.ok = parsed.level == "DEBUG" || parsed.level == "ERROR" || parsed.level == "ALERT";
    return parsed;
}

TEST_F(LogHelperTest, OffWithoutTheSwitchButDebugLinesStillReachTheDebugger) {
    sys::CreateDirectories(kParent);
    GlobalOption::GetInstance()->Set(0, kLogFolder);  // folder set, switch missing
    LogHelper log;
    log.SetDebugPrefix(L"Update.exe=>");
    log.WriteDebug(L"hello");
    log.WriteError(L"bad");
    EXPECT_FALSE(log.IsOn());
    EXPECT_TRUE(LogFiles().empty());
    EXPECT_EQ(debugLines, std::vector<std::wstring>{L"Update.exe=>hello"});

    // A switch stored with another width than four bytes counts as missing.
    GlobalOption::GetInstance()->SetBytes(26, std::string("\x01", 1));
    LogHelper narrowSwitch;
    EXPECT_FALSE(narrowSwitch.IsOn());
}

TEST_F(LogHelperTest, FolderHoldingTheLogFolderMissingAtConstructionKeepsLoggingOffForGood) {
    SwitchOn(kLogFolder);  // C:\work does not exist
    LogHelper log;
    sys::CreateDirectories(kParent);
    log.WriteError(L"after the folder appeared");
    EXPECT_FALSE(log.IsOn());
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(LogHelperTest, FileNameHeaderAndLineFormat) {
    sys::CreateDirectories(kParent);
    SwitchOn(kLogFolder);
    const std::time_t before = std::time(nullptr);
    LogHelper log;
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(log.IsOn());
    log.SetDebugPrefix(L"Update.exe=>");
    log.WriteDebug(L"first");
    log.WriteError(L"second \u00e9\u4e2d");  // non-ASCII text is written as UTF-8
    log.Write(LOG_LEVEL_DEBUG, L"n=%d s=%s x=%04X", 7, std::wstring(L"wide"), 255u);
    log.Write(LOG_LEVEL_DEBUG, L"100% plain");  // no values: never read as a format

    // The name: the log folder text, then the start time, then ".log".
    const std::wstring path = log.GetFilePath();
    bool nameMatches = false;
    for (std::time_t t = before; t <= after; ++t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        wchar_t name[64];
        std::swprintf(name, 64, L"(%02d-%02d-%02d %02d-%02d-%02d).log", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
        nameMatches = nameMatches || path == kLogFolder + name;
    }
    EXPECT_TRUE(nameMatches) << sys::WideToUtf8(path);
    ASSERT_EQ(LogFiles().size(), 1u);

    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 5u);
    const std::string expectedTexts[] = {"------------   LOG DEBUG   ------------------", "Update.exe=>first",
                                         "second \xc3\xa9\xe4\xb8\xad", "n=7 s=wide x=00FF", "100% plain"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line line = Parse(lines[i]);
        ASSERT_TRUE(line.ok) << lines[i];
        EXPECT_EQ(line.level, "DEBUG") << "every line shows the writer's level, not the line's";
        EXPECT_EQ(line.text, expectedTexts[i]);
        EXPECT_GT(line.thread, 0);
    }
}

TEST_F(LogHelperTest, WriterAtErrorDropsDebugLinesAndShowsErrorOnEveryLine) {
    sys::CreateDirectories(kParent);
    SwitchOn(kLogFolder);
    LogHelper log;
    log.SetLevel(LOG_LEVEL_ERROR);
    log.WriteDebug(L"dropped");
    log.WriteError(L"kept error");
    log.WriteAlert(L"kept alert");
    const std::vector<std::string> lines = Lines(log.GetFilePath());
    ASSERT_EQ(lines.size(), 3u);  // the header was written at DEBUG, before the change
    EXPECT_EQ(Parse(lines[1]).level, "ERROR");
    EXPECT_EQ(Parse(lines[1]).text, "kept error");
    EXPECT_EQ(Parse(lines[2]).level, "ERROR");
    EXPECT_EQ(Parse(lines[2]).text, "kept alert");
}

TEST_F(LogHelperTest, FileAtTheSizeLimitIsFollowedByANewFileWithoutHeader) {
    sys::CreateDirectories(kParent);
    SwitchOn(kLogFolder);
    GlobalOption::GetInstance()->Set(1, 300);  // option 1: largest file in bytes
    // The writer's clock starts on a whole second of local time and moves only when the
    // test moves it.
    std::chrono::system_clock::time_point now = ClockStart();
    LogHelper log([&now] { return now; });
    const std::wstring first = log.GetFilePath();
    EXPECT_EQ(first, kLogFolder + L"(24-03-05 10-20-30).log");
    while (sys::GetFileSize(first).value_or(0) < 300) {
        log.WriteError(L"0123456789012345678901234567890123456789");
    }
    // Within the same second the "new" file has the old name and is appended to; a
    // second later it is a file of its own.
    now += std::chrono::milliseconds(500);
    log.WriteError(L"same second");
    EXPECT_EQ(log.GetFilePath(), first);
    const auto firstSize = sys::GetFileSize(first).value_or(0);
    now += std::chrono::milliseconds(500);
    log.WriteError(L"in the next file");
    const std::wstring second = log.GetFilePath();
    EXPECT_EQ(second, kLogFolder + L"(24-03-05 10-20-31).log");
    EXPECT_EQ(sys::GetFileSize(first).value_or(0), firstSize);
    const std::vector<std::string> lines = Lines(second);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(Parse(lines[0]).ok);
    EXPECT_EQ(lines[0].substr(0, 21), "24-03-05 10:20:31.000");
    EXPECT_EQ(Parse(lines[0]).text, "in the next file");
    EXPECT_EQ(LogFiles().size(), 2u);
}

TEST_F(LogHelperTest, InitWithAFolderOpensLaterAndWritesTheHeaderOnce) {
    sys::CreateDirectories(kParent);
    LogHelper log;  // off: no switch
    EXPECT_FALSE(log.IsOn());
    EXPECT_TRUE(log.Init(kParent + L"\\late\\log"));  // its folder is created
    EXPECT_TRUE(log.Init(L""));
    log.WriteError(L"x");
    const std::vector<std::string> lines = Lines(log.GetFilePath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("------------   LOG DEBUG   ------------------"), std::string::npos);
}

// Whoever may write the log folder may put something else at the next file's name: a
// link to a file of someone else's, or a FIFO nobody reads. Nothing is written through
// it, and the writer neither stalls nor takes it for its file (it logs nothing there).
TEST_F(LogHelperTest, NothingButARegularFileAtItsNameIsWrittenTo) {
    struct Case {
        const char* label;
        bool fifo;      // a FIFO at the name, else a link to the outside file
        bool rotation;  // at the name of the file that follows a full one, else of the first
    };
    const Case cases[] = {
        {"a link at the first file's name", false, false},
        {"a FIFO at the first file's name", true, false},
        {"a link at the next file's name", false, true},
    };
    const auto first = ClockStart();
    const std::wstring firstName = kLogFolder + L"(24-03-05 10-20-30).log";
    const std::wstring nextName = kLogFolder + L"(24-03-05 10-20-31).log";
    const std::wstring outside = L"C:\\outside.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sys::RemoveTree(kParent);
        ASSERT_TRUE(sys::CreateDirectories(kParent));
        ASSERT_TRUE(sys::WriteFile(outside, "someone else's\n"));
        SwitchOn(kLogFolder);
        GlobalOption::GetInstance()->Set(1, 300);
        const auto planted = sys::ToHostPath(c.rotation ? nextName : firstName);
        ASSERT_TRUE(planted);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(planted->c_str(), 0666), 0);
        } else {
            ASSERT_EQ(::symlink(sys::ToHostPath(outside)->c_str(), planted->c_str()), 0);
        }
        std::chrono::system_clock::time_point now = first;
        // Made on a thread of its own: a writer stalled at the FIFO fails the test, and is
        // then let go by a reader of the FIFO instead of holding the test.
        std::unique_ptr<LogHelper> log;
        std::atomic<bool> made{false};
        std::thread make([&] {
            log = std::make_unique<LogHelper>([&now] { return now; });
            made = true;
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!made && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(made) << "the writer stalled at its file's name";
        const int reader = made ? -1 : ::open(planted->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        make.join();
        if (reader >= 0) ::close(reader);
        ASSERT_TRUE(log);
        if (c.rotation) {
            ASSERT_TRUE(log->IsOn());
            while (sys::GetFileSize(firstName).value_or(0) < 300) log->WriteError(L"filling the first file");
            now += std::chrono::seconds(1);
        } else {
            ASSERT_FALSE(log->IsOn()) << "nothing but a regular file is the log";
        }
        log->WriteError(L"a line of the run");
        EXPECT_FALSE(log->IsOn());
        EXPECT_EQ(sys::ReadFile(outside).value_or(""), "someone else's\n");
        log.reset();
    }
}

TEST(WideFormatTest, PrintfRulesOfTheWidePlatform) {
    struct Case {
        std::wstring expected;
        std::wstring actual;
    };
    const Case cases[] = {
        {L"a 5 b", FormatWideArgs(L"a %d b", 5)},
        {L"-12|4294967284", FormatWideArgs(L"%d|%u", -12, -12)},
        {L"x:wide y:narrow", FormatWideArgs(L"x:%s y:%S", L"wide", std::string("narrow"))},
        {L"[  abc][abc  ][ab]", FormatWideArgs(L"[%5s][%-5s][%.2s]", L"abc", L"abc", L"abc")},
        {L"00ff 0X1F", FormatWideArgs(L"%04x %#X", 255, 31)},
        {L"1.50 2.5e+00", FormatWideArgs(L"%.2f %.1e", 1.5, 2.5)},
        {L"9223372036854775807", FormatWideArgs(L"%I64d", INT64_MAX)},
        {L"12345678901", FormatWideArgs(L"%lld", 12345678901LL)},
        {L"100%", FormatWideArgs(L"100%%")},
        {L"missing: ", FormatWideArgs(L"missing: %s")},
        {L"c=Z", FormatWideArgs(L"c=%c", L'Z')},
        {L"trailing %", FormatWideArgs(L"trailing %")},
        {L"\u4e2d\u6587", FormatWideArgs(L"%s", std::string("\xe4\xb8\xad\xe6\x96\x87"))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
    // No length limit.
    const std::wstring longText(100000, L'x');
    EXPECT_EQ(FormatWideArgs(L"<%s>", longText).size(), longText.size() + 2);
}

}  // namespace
