// Texts, recorders, shell operations and the NotifyDeviceChangeMsg handler base.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "marrix/AutoStatistic.h"
#include "marrix/BaseOperation.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "marrix/CompareBox.h"
#include "marrix/JsonDecodeAndPutout.h"
#include "marrix/NotifyDeviceChangeHandler.h"
#include "messages/TaskListMessages.h"
#include "ovlin/LogHelper.h"
#include "sys/facts.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/registry.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace {

class MarrixTest : public corvalo_testing::PrefixTest {
protected:
    void TearDown() override {
        BaseUI::SetStringTable({});
        CommonToast::ClearShown();
        CompareBox::ClearShown();
        AutoStatistic::GetInstance()->Clear();
        BaseOperation::SetFolderOpener(nullptr);
        BaseOperation::ClearOpenedFolders();
        Singleton::Destory();
        corvalo_testing::PrefixTest::TearDown();
    }
};

TEST_F(MarrixTest, LoadStringGivesTheKeyItselfUntilTheTableHasIt) {
    EXPECT_EQ(BaseUI::LoadStringW(L"Toast_AlreadyExist"), L"Toast_AlreadyExist");
    BaseUI::SetStringTable({{L"Toast_AlreadyExist", L"The task exists"}});
    EXPECT_EQ(BaseUI::LoadStringW(L"Toast_AlreadyExist"), L"The task exists");
    EXPECT_EQ(BaseUI::LoadStringW(L"Other_Key"), L"Other_Key");
    EXPECT_EQ(BaseUI::LoadStringW(L""), L"");
}

TEST_F(MarrixTest, PromptPlacementsAreRecordedAndALongRunKeepsOnlyTheLatest) {
    int owners[3];
    for (int i = 0; i < 1010; ++i) CompareBox::ResetPostion(reinterpret_cast<sys::HWND>(&owners[i % 3]));
    const auto resets = CompareBox::PositionResets();
    ASSERT_EQ(resets.size(), 1000u);
    EXPECT_EQ(resets.front(), reinterpret_cast<sys::HWND>(&owners[10 % 3]));
    EXPECT_EQ(resets.back(), reinterpret_cast<sys::HWND>(&owners[1009 % 3]));
    CompareBox::ClearShown();
    EXPECT_TRUE(CompareBox::PositionResets().empty());
}

TEST_F(MarrixTest, ToastsPromptsAndStatisticsAreRecordedInOrder) {
    CommonToast::Show(L"Installing", 2, nullptr, nullptr);
    CommonToast::Show(L"Done", 0, nullptr, nullptr);
    ASSERT_EQ(CommonToast::Shown().size(), 2u);
    EXPECT_EQ(CommonToast::Shown()[0].text, L"Installing");
    EXPECT_EQ(CommonToast::Shown()[0].resultKind, 2);
    EXPECT_EQ(CommonToast::Shown()[1].text, L"Done");

    CompareBox::Show(nullptr, L"text", L"name", L"dev1", true, 17, 3, 5);
    RequestMatchAppToUIMsg match;
    match.taskName = L"app";
    match.requestId = 9;
    match.matchText1 = "a";
    match.matchValue = 4;
    CompareBox::Show(nullptr, L"jb", match, 2, false, 6);
    const auto prompts = CompareBox::Shown();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].deviceId, L"dev1");
    EXPECT_EQ(prompts[0].requestId, 17);
    EXPECT_EQ(prompts[0].mode, 3);
    EXPECT_TRUE(prompts[1].fromMatch);
    EXPECT_EQ(prompts[1].name, L"app");
    EXPECT_EQ(prompts[1].requestId, 9);
    EXPECT_EQ(prompts[1].matchText1, "a");
    EXPECT_EQ(prompts[1].taskId, 6);

    AutoStatistic::GetInstance()->AutoStatisticFunc(210003, "");
    AutoStatistic::GetInstance()->AutoStatisticFunc(210004, "cancel");
    const auto counts = AutoStatistic::GetInstance()->Records();
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[1].id, 210004);
    EXPECT_EQ(counts[1].text, "cancel");
}

TEST_F(MarrixTest, FormatHasNoLengthLimit) {
    const std::wstring value(5000, L'v');
    const std::wstring sql = BaseOperation::Format(L"UPDATE taskList SET Name='%s' WHERE _id=%d;", value, 12);
    EXPECT_EQ(sql, L"UPDATE taskList SET Name='" + value + L"' WHERE _id=12;");
}

TEST_F(MarrixTest, FoldersAreShownOnlyWhenTheyExist) {
    BaseOperation::SetFolderOpener([](const std::wstring&) { return true; });
    sys::CreateDirectories(L"C:\\dl\\App");
    sys::WriteFile(L"C:\\dl\\App\\a.apk", "x");
    EXPECT_TRUE(BaseOperation::OpenFolder(L"C:\\dl\\App"));
    EXPECT_FALSE(BaseOperation::OpenFolder(L"C:\\dl\\Missing"));
    EXPECT_FALSE(BaseOperation::OpenFolder(L"C:\\dl\\App\\a.apk"));  // a file is not a folder
    EXPECT_EQ(BaseOperation::FindTarget(L"C:\\dl\\App\\a.apk"), 1);  // its folder is shown
    EXPECT_EQ(BaseOperation::FindTarget(L"C:\\dl\\App\\gone.apk"), 0);
    EXPECT_EQ(BaseOperation::OpenedFolders(), (std::vector<std::wstring>{L"C:\\dl\\App", L"C:\\dl\\App"}));
}

TEST_F(MarrixTest, DesktopOpenerGetsTheFolderAsOneArgumentNeverThroughAShell) {
    // A stand-in for the desktop's opener that writes each argument on a line.
    const std::filesystem::path bin = prefix() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path seen = prefix() / "seen.txt";
    {
        std::ofstream script(bin / "xdg-open");
        // The lines go to a side file that is renamed when all are written, so the
        // test reads them only once the opener is done.
        const std::string partial = seen.string() + ".part";
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << partial << "'; done\nmv '" << partial
               << "' '" << seen.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const char* oldDisplay = std::getenv("DISPLAY");
    const std::string savedDisplay = oldDisplay != nullptr ? oldDisplay : "";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    setenv("DISPLAY", ":77", 1);

    const std::wstring folder = L"C:\\dl\\a;b $(touch pwned) 'q'";
    sys::CreateDirectories(folder);
    EXPECT_TRUE(BaseOperation::OpenFolder(folder));
    // The opener runs detached: wait for its record (generously: a loaded two-core
    // machine may take seconds to start a shell).
    corvalo_testing::WaitUntil([&] { return std::filesystem::exists(seen); }, std::chrono::seconds(120));
    std::ifstream in(seen);
    std::string line;
    std::vector<std::string> args;
    while (std::getline(in, line)) {
        args.push_back(line);
    }
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], sys::ToHostPath(folder)->string());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));

    // Without a desktop nothing is started and the call reports failure.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(BaseOperation::OpenFolder(folder));
    setenv("PATH", oldPath.c_str(), 1);
    if (!savedDisplay.empty()) {
        setenv("DISPLAY", savedDisplay.c_str(), 1);
    }
}

TEST_F(MarrixTest, Wow64AndRegistryValues) {
    EXPECT_TRUE(BaseOperation::IsWow64());
    sys::SetIs64BitWindowsForTest(false);
    EXPECT_FALSE(BaseOperation::IsWow64());
    sys::SetIs64BitWindowsForTest(true);

    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\aFerlune";
    EXPECT_EQ(BaseOperation::GetRegisterPath(sys::HKEY_LOCAL_MACHINE, key, L"DisplayIcon"), L"");
    sys::HKEY opened = nullptr;
    ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, key.c_str(), &opened), 0);
    sys::RegSetString(opened, L"DisplayIcon", L"C:\\Assistant\\a.exe");
    sys::RegCloseKey(opened);
    EXPECT_EQ(BaseOperation::GetRegisterPath(sys::HKEY_LOCAL_MACHINE, key, L"DisplayIcon"), L"C:\\Assistant\\a.exe");
}

TEST_F(MarrixTest, NotifyDeviceChangeHandlerBaseReceivesTheMessage) {
    struct DeviceWatcher : BaseHandler<NotifyDeviceChangeMsg> {
        DeviceWatcher() { SetAvailable(true); }
        ~DeviceWatcher() override { SetAvailable(false); }
        bool Handle(const NotifyDeviceChangeMsg* m) override {
            seen = m->device.deviceId;
            return true;
        }
        std::wstring seen;
    } watcher;
    NotifyDeviceChangeMsg change;
    change.device.deviceId = L"serial-1";
    EXPECT_TRUE(change.Send());
    EXPECT_EQ(watcher.seen, L"serial-1");
}

}  // namespace

namespace {

// A list handed over by another process may be anything: nothing in it may end the
// program. Lists the reader cannot take are refused; records with a size no number
// can hold, or with a text over its bound, are dropped and the rest kept. What a list
// lost is one line of the log.
class JsonDecodeAndPutoutHostile : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        corvalo_testing::PrefixTest::SetUp();
        ASSERT_TRUE(LogHelper::GetInstance()->Init(L"C:\\logs\\log"));
    }
    // The lines of the log about web lists.
    static std::vector<std::string> ListLines() {
        std::vector<std::string> lines;
        const std::string text = sys::ReadFile(LogHelper::GetInstance()->GetFilePath()).value_or("");
        for (std::size_t at = text.find("fromweb list: "); at != std::string::npos;
             at = text.find("fromweb list: ", at + 1)) {
            lines.push_back(text.substr(at, text.find('\n', at) - at));
        }
        return lines;
    }
};

// "a" repeated, or a text of `units` UTF-16 units made of one character.
std::string Repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}
std::string Address(std::size_t units) { return "http://h/" + std::string(units - 9, 'a'); }
std::string Gb18030(const std::string& utf8) { return sys::WideToCodePage(sys::Utf8ToWide(utf8), 54936); }

TEST_F(JsonDecodeAndPutoutHostile, BadListsAreRefusedAndBadRecordsDropped) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "[";
    for (int i = 0; i < 5000; ++i) deep += "]";
    const std::string a = "a", song = "\xE6\xAD\x8C", note = "\xF0\x9F\x8E\xB5";  // one unit each, two for the note
    struct Case {
        std::string json;
        bool accepted;
        std::vector<int64_t> sizes;       // of the records kept
        std::vector<std::string> logged;  // what the list's one log line holds; empty: no line
    } cases[] = {
        {deep, false, {}, {"unreadable list"}},
        {"{\"modules\":" + deep + "}", false, {}, {"unreadable list"}},
        {R"([{"url":"http://h/a","size":18446744073709551615},{"url":"http://h/b","size":7}])",
         true,
         {7},
         {"1 records with an impossible size dropped"}},
        {R"([{"url":"http://h/a","size":9223372036854775808}])", true, {}, {"impossible size"}},
        {R"([{"url":"http://h/a","size":1e300},{"url":"http://h/b","size":-1e300}])", true, {}, {"impossible size"}},
        {R"([{"url":"http://h/a","size":9.3e18}])", true, {}, {"impossible size"}},
        {R"([{"url":"http://h/a","size":9223372036854775807},{"url":"http://h/b","size":-3}])",
         true,
         {9223372036854775807LL, -3},
         {}},
        {R"([{"url":"http://h/a","size":2.5e3},{"url":"http://h/b","size":"12"}])", true, {2500, 12}, {}},
        // A size text past the 64-bit range is as impossible as the number.
        {R"([{"url":"http://h/a","size":"99999999999999999999"},{"url":"http://h/b","size":"-99999999999999999999"},)"
         R"({"url":"http://h/c","size":"12"}])",
         true,
         {12},
         {"2 records with an impossible size dropped"}},
        // Texts at their bounds are kept; one unit over refuses the record, not the list.
        {"[{\"url\":\"" + Address(2083) + "\",\"icon\":\"" + Address(2083) + "\",\"name\":\"" + Repeat(a, 259) +
             "\",\"type\":\"" + Repeat(a, 64) + "\",\"size\":1},{\"url\":\"" + Address(2084) +
             "\",\"size\":2},{\"url\":\"http://h/b\",\"icon\":\"" + Address(2084) +
             "\",\"size\":3},{\"url\":\"http://h/c\",\"name\":\"" + Repeat(a, 260) +
             "\",\"size\":4},{\"url\":\"http://h/d\",\"type\":\"" + Repeat(a, 65) +
             "\",\"size\":5},{\"url\":\"http://h/e\",\"size\":6}]",
         true,
         {1, 6},
         {"4 records refused for a text over its bound", "url and icon 2083", "name 259", "type 64"}},
        // Units, not bytes: 259 characters of three UTF-8 bytes are a name; 130 characters
        // beyond the 16-bit range are 260 units.
        {Gb18030("[{\"url\":\"http://h/a\",\"name\":\"" + Repeat(song, 259) +
                 "\",\"size\":1},{\"url\":\"http://h/b\",\"name\":\"" + Repeat(note, 130) +
                 "\",\"size\":2},{\"url\":\"http://h/c\",\"name\":\"" + Repeat(note, 129) + "\",\"size\":3}]"),
         true,
         {1, 3},
         {"1 records refused"}},
        // A member given twice counts as its last value, its bound too.
        {"[{\"url\":\"http://h/a\",\"name\":\"" + Repeat(a, 300) + "\",\"name\":\"N\",\"size\":1}]", true, {1}, {}},
        // What one list lost, in one line.
        {"[{\"url\":\"http://h/a\",\"size\":1e300},{\"url\":\"" + Address(3000) +
             "\"},{\"url\":\"http://h/b\",\"size\":2}]",
         true,
         {2},
         {"1 records with an impossible size dropped; 1 records refused for a text over its bound"}},
    };
    for (const Case& c : cases) {
        const std::size_t linesBefore = ListLines().size();
        std::vector<StrellanDataStruct> records;
        EXPECT_EQ(c.accepted, JsonDecodeAndPutout::ParseGetModules(c.json, records)) << c.json.substr(0, 80);
        std::vector<int64_t> sizes;
        for (const auto& r : records) sizes.push_back(r.size);
        EXPECT_EQ(c.sizes, sizes) << c.json.substr(0, 80);
        const std::vector<std::string> lines = ListLines();
        EXPECT_EQ(lines.size(), linesBefore + (c.logged.empty() ? 0 : 1)) << c.json.substr(0, 80);
        const std::string line = lines.size() > linesBefore ? lines.back() : std::string();
        for (const std::string& part : c.logged)
            EXPECT_NE(line.find(part), std::string::npos) << part << " in: " << line;
    }
}

// Lists come in GB18030 and their records carry GB18030: names keep every character,
// where GB2312 or the ANSI code page would turn some into "?".
TEST(JsonDecodeAndPutoutLists, NamesKeepEveryCharacter) {
    const std::wstring names[] = {L"网页歌曲 Web Song", L"Caf\u00e9", L"\uB178\uB798", L"\U0001F3B5", L"back\\slash"};
    for (const std::wstring& name : names) {
        std::string json = R"([{"name":")" + sys::WideToUtf8(name) + R"(","url":"http://h/a.mp3","type":"music"}])";
        // A backslash in a name is escaped in the list.
        const std::size_t slash = json.find("\\");
        if (slash != std::string::npos) json.insert(slash, "\\");
        std::vector<StrellanDataStruct> records;
        ASSERT_TRUE(JsonDecodeAndPutout::ParseGetModules(sys::WideToCodePage(sys::Utf8ToWide(json), 54936), records))
            << json;
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(sys::CodePageToWide(records[0].name, 54936), name);
        EXPECT_EQ(records[0].url, "http://h/a.mp3");
    }
}

// What the reader takes: records directly in the list, the last of a member given twice,
// nested values passed over, comments, and text after the list.
TEST(JsonDecodeAndPutoutLists, ShapesOfAList) {
    struct Case {
        std::string json;
        bool accepted;
        std::vector<std::string> urls;
    } cases[] = {
        {R"([{"url":"http://h/a"},{"url":"http://h/b","url":"http://h/c"},{"url":1},{"name":"x"},7,[{"url":"http://h/d"}]])",
         true,
         {"http://h/a", "http://h/c"}},
        {R"({"x":[{"url":"http://h/x"}],"modules":[{"url":"http://h/m","extra":{"url":"http://h/n","k":[1,{"url":"z"}]}}]})",
         true,
         {"http://h/m"}},
        {R"({"modules":{"url":"http://h/a"}})", false, {}},
        {R"({"list":[{"url":"http://h/a"}]})", false, {}},
        {"\"text\"", false, {}},
        {"", false, {}},
        {"[{\"url\":\"http://h/a\"}", false, {}},
        {"/* list */ [{\"url\":\"http://h/a\"}] trailing text", true, {"http://h/a"}},
        {R"([{"url":"http://h/a","size":12,"name":"N","type":"music","icon":"http://h/i"}])", true, {"http://h/a"}},
    };
    for (const Case& c : cases) {
        std::vector<StrellanDataStruct> records;
        EXPECT_EQ(JsonDecodeAndPutout::ParseGetModules(c.json, records), c.accepted) << c.json;
        std::vector<std::string> urls;
        for (const auto& r : records) urls.push_back(r.url);
        EXPECT_EQ(urls, c.urls) << c.json;
    }
}

// A list holds at most 10,000 records: the first are kept, the rest dropped.
TEST(JsonDecodeAndPutoutLists, TheFirstTenThousandRecordsAreKept) {
    std::string json = "{\"modules\":[";
    for (int i = 0; i < 10005; ++i) {
        json += (i != 0 ? ",{\"url\":\"http://h/" : "{\"url\":\"http://h/") + std::to_string(i) + "\"}";
    }
    json += "]}";
    std::vector<StrellanDataStruct> records;
    ASSERT_TRUE(JsonDecodeAndPutout::ParseGetModules(json, records));
    ASSERT_EQ(records.size(), JsonDecodeAndPutout::kMaxRecords);
    EXPECT_EQ(records.front().url, "http://h/0");
    EXPECT_EQ(records.back().url, "http://h/9999");
}

}  // namespace
