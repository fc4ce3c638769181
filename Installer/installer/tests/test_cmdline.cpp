// The setup program's command line: tokenising, switch forms and the settings.
#include <gtest/gtest.h>

#include "installer/install_engine.h"
#include "setupbase/file_system.h"
#include "sys/cmdline.h"
#include "sys/facts.h"
#include "sys/ini.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

namespace {

// The module path fixes the folder "Corvalo" that the unload type defaults to, and the system
// language is fixed so that language fallback is predictable.
class CommandLineTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        SetupSettings::ResetForTest();
        setup::SetModulePathForTest(L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\setup.exe");
        sys::SetSystemDefaultLangIDForTest(0x0409);
    }
    void TearDown() override {
        setup::SetModulePathForTest(L"");
        SetupSettings::ResetForTest();
        PrefixTest::TearDown();
    }
};

// Blank runs separate tokens, leading blanks give an empty first token, and a quote toggles
// without being kept. For example, x\"y z" becomes x\y z: the backslash stays and the quote opens
// a span that takes the blank in.
TEST(CmdLineTokens, SplitsQuotesAndBlanksAsTheSetupProgramDoes) {
    struct Case {
        std::wstring text;
        std::vector<std::wstring> tokens;
    } cases[] = {
        {L"-a b", {L"-a", L"b"}},
        {L"  -a", {L"", L"-a"}},  // leading blanks: empty first token
        {L"-dir \"C:\\My Apps\\x\"", {L"-dir", L"C:\\My Apps\\x"}},
        {L"a\t\r\n b", {L"a", L"b"}},  // a run of blanks is one separator
        {L"x\\\"y z\"", {L"x\\y z"}},  // backslash stays, quote still toggles
        {L"\"\"", {L""}},
        // An open quote runs to the end of the line, blanks and all.
        {L"-install -dir \"C:\\Program Files", {L"-install", L"-dir", L"C:\\Program Files"}},
        {L"-dir \"C:\\a b \t", {L"-dir", L"C:\\a b \t"}},
        {L"-dir \"", {L"-dir", L""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CCmdLine::Tokenize(c.text), c.tokens) << c.text;
    }
}

// The open quote takes the rest of the line, so -dir= still gets the value C:\a b.
TEST(CmdLineTokens, ALineCutInsideQuotesKeepsItsSwitches) {
    CCmdLine cmd;
    EXPECT_TRUE(cmd.Parse(L"-install -dir=\"C:\\a b"));
    EXPECT_TRUE(cmd.HasKey(L"install"));
    EXPECT_EQ(cmd.GetValue(L"dir"), L"C:\\a b");
}

// A switch begins with -, / or --, and its name folds to lower case. Its value is either the text
// after the first '=' or the next token, provided that token doesn't begin with - or /. When a
// name repeats, the last value is kept.
TEST(CmdLineSwitches, EveryFormAndTheLastOccurrenceWins) {
    struct Case {
        std::wstring text, name;
        bool present;
        std::wstring value;
    } cases[] = {
        {L"-install", L"install", true, L""},
        {L"/install", L"install", true, L""},
        {L"--install", L"install", true, L""},
        {L"-From=v3update", L"from", true, L"v3update"},
        {L"/from=A=B", L"from", true, L"A=B"},  // value: all after the first '='
        {L"-from web", L"from", true, L"web"},
        {L"-from -silent", L"from", true, L""},  // next token is a switch
        {L"-from /x", L"from", true, L""},       // a value cannot begin with '/'
        {L"-channelid=a -channelid=b", L"channelid", true, L"b"},
        {L"-DIR=C:\\X", L"dir", true, L"C:\\X"},  // names fold, values keep case
        {L"-=x", L"", false, L""},
        {L"--", L"", false, L""},
        {L"install", L"install", false, L""},  // no leading - or /
    };
    for (const Case& c : cases) {
        CCmdLine cmd;
        ASSERT_TRUE(cmd.Parse(c.text)) << c.text;
        EXPECT_EQ(cmd.HasKey(c.name), c.present) << c.text;
        EXPECT_EQ(cmd.GetValue(c.name), c.value) << c.text;
    }
}

TEST_F(CommandLineTest, SettingsFromTheSwitches) {
    struct Case {
        std::wstring line;
        bool silent, nostart;
        std::wstring dir, from;
    } cases[] = {
        {L"-install -silent -dir=C:\\Apps", true, false, L"C:\\Apps\\Quenzel", L""},
        {L"-install -dir C:\\Apps\\Quenzel\\", false, false, L"C:\\Apps\\Quenzel\\", L""},
        {L"/DIR=c:\\x", false, false, L"c:\\x\\Quenzel", L""},
        {L"-dir=C:\\Apps\\", false, false, L"C:\\Apps\\Quenzel", L""},
        {L"-dir=C:\\Apps\\quenzel", false, false, L"C:\\Apps\\quenzel", L""},
        {L"-from=v3update -dir=C:\\Apps\\Quenzel\\Corvalo", false, false, L"C:\\Apps\\Quenzel\\", L"v3update"},
        {L"-from=v3update -dir=C:\\Apps\\Corvalo\\", false, false, L"C:\\Apps\\Quenzel", L"v3update"},
        {L"-dir \"C:\\My Apps\"", false, false, L"C:\\My Apps\\Quenzel", L""},
        {L"-verysilent", true, true, L"", L""},
        {L"-verysilent -from=v3onlineinstaller", true, false, L"", L"v3onlineinstaller"},
        {L"-verysilent -from=v3update", true, false, L"", L"v3update"},
        {L"-verysilent -from=V3UPDATE", true, true, L"", L"V3UPDATE"},  // exact text only
        {L"-nostart", false, true, L"", L""},
    };
    for (const Case& c : cases) {
        // Settings are global, so each case starts from the reset state and from a new engine.
        SetupSettings::ResetForTest();
        CInstallEngine engine(nullptr);
        ASSERT_TRUE(engine.ParseCmd(c.line)) << c.line;
        const SetupSettings& s = SetupSettings::Get();
        EXPECT_EQ(engine.IsSilent(), c.silent) << c.line;
        EXPECT_EQ(s.nostart, c.nostart) << c.line;
        EXPECT_EQ(s.dir, c.dir) << c.line;
        EXPECT_EQ(s.from, c.from) << c.line;
        EXPECT_EQ(s.commandLine, c.line);
    }
}

TEST_F(CommandLineTest, FlagsChannelAndUnloadType) {
    CInstallEngine engine(nullptr);
    // -channelid= has an empty value, which leaves the channel id empty; a non-empty unload type
    // is kept as given.
    ASSERT_TRUE(engine.ParseCmd(L"-install -nosc -skipselect -channelid= -unloadtype=All"));
    const SetupSettings& s = SetupSettings::Get();
    EXPECT_TRUE(s.nosc);
    EXPECT_TRUE(engine.IsNosc());
    EXPECT_TRUE(s.skipselect);
    EXPECT_TRUE(s.channelId.empty());  // an empty channel id is not taken
    EXPECT_EQ(s.m_wstrUnloadType, L"All");

    SetupSettings::ResetForTest();
    CInstallEngine second(nullptr);
    // With an empty -unloadtype= the value falls back to the name of the folder holding setup.exe,
    // which SetUp set to ...\Corvalo.
    ASSERT_TRUE(second.ParseCmd(L"-channelid=Ferlune_corvalo -unloadtype="));
    EXPECT_EQ(SetupSettings::Get().channelId, L"Ferlune_corvalo");
    // Default: the name of the folder that holds the setup program.
    EXPECT_EQ(SetupSettings::Get().m_wstrUnloadType, L"Corvalo");
}

TEST_F(CommandLineTest, LanguageFallsBackToOverrideFileThenSystemThenEnglish) {
    {
        CInstallEngine engine(nullptr);
        ASSERT_TRUE(engine.ParseCmd(L"-language=ja_JP"));
        EXPECT_EQ(SetupSettings::Get().language, L"ja_JP");
    }
    // "-language" followed by another switch gives an empty value: the system decides.
    sys::SetSystemDefaultLangIDForTest(0x0C07);
    {
        SetupSettings::ResetForTest();
        CInstallEngine engine(nullptr);
        // "-language" followed by a switch gets an empty value, so the language is taken from the
        // system ID set just above, which maps to de_DE.
        ASSERT_TRUE(engine.ParseCmd(L"-language -install"));
        EXPECT_EQ(SetupSettings::Get().language, L"de_DE");
    }
    // The override file on D: wins over the system language.
    std::filesystem::create_directories(prefix() / "drive_d");
    // Maps a D: drive in the prefix to a host folder through a link under dosdevices, so that
    // D:\languageConfigure.ini can be written.
    std::filesystem::create_symlink(prefix() / "drive_d", prefix() / "dosdevices" / "d:");
    // The override is the lan entry of [BaseSetting] in that file; it is read even though no
    // -language switch is given.
    ASSERT_TRUE(
        sys::WritePrivateProfileString(L"BaseSetting", L"lan", std::wstring(L"th_TH"), L"D:\\languageConfigure.ini"));
    {
        SetupSettings::ResetForTest();
        CInstallEngine engine(nullptr);
        ASSERT_TRUE(engine.ParseCmd(L"-install"));
        EXPECT_EQ(SetupSettings::Get().language, L"th_TH");
    }
    // The system ID is restored and the override file removed, so the last case reaches the final
    // fallback, en_US.
    sys::SetSystemDefaultLangIDForTest(0x0409);
    std::filesystem::remove(prefix() / "drive_d" / "languageConfigure.ini");
    {
        SetupSettings::ResetForTest();
        CInstallEngine engine(nullptr);
        ASSERT_TRUE(engine.ParseCmd(L"-install"));
        EXPECT_EQ(SetupSettings::Get().language, L"en_US");
    }
}

// A dir value whose bytes were not UTF-8 where setup.exe was started is marked for
// refusal; a U+FFFD the person typed, or the same text handed over as text, is not.
TEST_F(CommandLineTest, ADirWhoseBytesWereNotUtf8IsMarked) {
    ::unsetenv(sys::kCommandLineEnv);
    // \xFF\xFE are two invalid bytes and each becomes U+FFFD, while a trailing lone \xC3 becomes
    // one. \xEF\xBF\xBD is the valid encoding of U+FFFD, so it is not marked. An invalid byte in
    // -from does not mark dir.
    struct Case {
        std::vector<std::string> args;
        std::wstring typed;
        bool notUtf8;
    } cases[] = {
        {{"setup.exe", "-install",
          "-dir=D:\\\xFF\xFE"
          "Apps"},
         L"D:\\\uFFFD\uFFFDApps",
         true},
        {{"setup.exe", "-install", "-dir", "D:\\a b\xC3"}, L"D:\\a b\uFFFD", true},
        {{"setup.exe", "-install",
          "-dir=D:\\\xEF\xBF\xBD"
          "Apps"},
         L"D:\\\uFFFDApps",
         false},
        {{"setup.exe", "-from=\xFF", "-dir=D:\\\xEF\xBF\xBD"}, L"D:\\\uFFFD", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sys::WideToUtf8(c.typed));
        SetupSettings::ResetForTest();
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        // Builds a null-terminated argv of writable strings, as main receives it, so
        // InitCommandLine sees the raw bytes.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        sys::InitCommandLine(static_cast<int>(args.size()), argv.data());
        CInstallEngine engine(nullptr);
        // Parsing reads the text rebuilt from those bytes; the return value is not checked because
        // only the dir fields matter here.
        engine.ParseCmd(sys::GetCommandLine());
        EXPECT_EQ(SetupSettings::Get().dirTyped, c.typed);
        EXPECT_EQ(SetupSettings::Get().dirNotUtf8, c.notUtf8);
        // The same text that did not come from the process's bytes says nothing of them.
        const std::wstring text = sys::GetCommandLine();
        SetupSettings::ResetForTest();
        // Once the process's command line is replaced, the same wide text no longer matches the
        // recorded bytes, so dirNotUtf8 stays false.
        sys::SetCommandLineForTest(L"other");
        engine.ParseCmd(text);
        EXPECT_FALSE(SetupSettings::Get().dirNotUtf8);
    }
    sys::SetCommandLineForTest(L"");
}

}  // namespace
