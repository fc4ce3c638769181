// The install actions for folders, files, registry values and configuration.
#include <sys/stat.h>
#include <unistd.h>
#include <initializer_list>

#include "engine_fixture.h"
#include "installer/install_engine.h"
#include "installer/installer_actions.h"
#include "installer/script_cipher.h"
#include "setupbase/json_read.h"
#include "sys/text.h"

namespace {

const std::wstring kKey = L"SOFTWARE\\Quenzel\\Corvalo";

// Builds one writereg action as JSON text for HKLM and the $REGKEY$ key, which the checks below
// read back as kKey. The subkey and value go in unescaped, and extra goes just before the closing
// brace, so it must start with a comma: WriteReg("v", "new", R"(,"bCover":false)") gives
// {"action":"writereg",...,"SUBKEY":"v","value":"new","bCover":false}.
std::string WriteReg(const std::string& subkey, const std::string& value, const std::string& extra = "") {
    return R"({"action":"writereg","CLASS":"HKLM","KEY":"$REGKEY$","SUBKEY":")" + subkey + R"(","value":")" + value +
           "\"" + extra + "}";
}

// A JSON array of the given actions.
std::string Actions(std::initializer_list<std::string> actions) {
    // The list starts as "[" alone, so a size above 1 means an action is already in it and the
    // next one needs a comma. Actions({a, b}) gives "[a,b]", and an empty list gives "[]".
    std::string list(1, '[');
    for (const std::string& action : actions) {
        if (list.size() > 1) list += ',';
        list += action;
    }
    list += ']';
    return list;
}

// Creates or opens kKey under HKLM and sets one string value. A failed ASSERT here returns only
// from this helper, not from the calling test.
void SetHklm(const std::wstring& name, const std::wstring& value) {
    sys::HKEY h = nullptr;
    ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, kKey.c_str(), &h), 0);
    ASSERT_EQ(sys::RegSetString(h, name.c_str(), value), 0);
    sys::RegCloseKey(h);
}

// Covers three copyfile modes. A wildcard copied into a folder takes only the top-level files. A
// single named source is copied under a new name or into a folder. A wildcard whose folder does
// not exist does not fail the run.
TEST_F(EngineTest, CopyfileFolderAndFileModes) {
    const std::wstring src = std::wstring(kSetupDir) + L"Corvalo\\";
    ASSERT_TRUE(sys::CreateDirectories(src + L"sub"));
    ASSERT_TRUE(sys::WriteFile(src + L"a.exe", "A"));
    ASSERT_TRUE(sys::WriteFile(src + L"b.dll", "BB"));
    ASSERT_TRUE(sys::WriteFile(src + L"sub\\deep.txt", "D"));
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Apps\\Quenzel\\Corvalo"));
    // The existing target differs from its source only in letter case and is longer than the new
    // content. The checks below show that the copy keeps the name "A.EXE" and leaves none of the
    // old bytes behind.
    ASSERT_TRUE(sys::WriteFile(L"C:\\Apps\\Quenzel\\Corvalo\\A.EXE", "old and longer"));
    // The five actions, in order, are: a wildcard into a folder (trailing backslash), a wildcard
    // onto one file name, a rename, a single file into a folder, and a wildcard in a folder that
    // does not exist.
    EXPECT_TRUE(Run(Script(R"([
    {"action":"copyfile","src":"$CURRENTPATH$Corvalo\\*.*","dst":"$PROGRAMDIR$\\Corvalo\\"},
    {"action":"copyfile","src":"$CURRENTPATH$Corvalo\\*.*","dst":"$PROGRAMDIR$\\one.bin"},
    {"action":"copyfile","src":"$CURRENTPATH$Corvalo\\b.dll","dst":"$PROGRAMDIR$\\Corvalo\\renamed.dll"},
    {"action":"copyfile","src":"$CURRENTPATH$Corvalo\\b.dll","dst":"$PROGRAMDIR$\\"},
    {"action":"copyfile","src":"$CURRENTPATH$missing\\*.*","dst":"$PROGRAMDIR$\\"}])")));
    const std::wstring dst = L"C:\\Apps\\Quenzel\\Corvalo\\";
    EXPECT_EQ(sys::ReadFile(dst + L"a.exe"), "A") << "replaced";
    std::vector<sys::FindData> names = sys::FindFiles(dst + L"a.*");
    ASSERT_EQ(names.size(), 1u) << "the file in other letter case was replaced, not joined by a second one";
    EXPECT_EQ(names[0].name, L"A.EXE");
    EXPECT_EQ(sys::ReadFile(dst + L"b.dll"), "BB");
    // The source's sub folder and its deep.txt are not copied, because the wildcard does not
    // descend into folders.
    EXPECT_FALSE(sys::PathExists(dst + L"sub")) << "no subfolders";
    EXPECT_EQ(sys::ReadFile(dst + L"renamed.dll"), "BB");
    // The fourth action: a trailing backslash on dst makes the file keep its own name inside the
    // program folder.
    EXPECT_EQ(sys::ReadFile(L"C:\\Apps\\Quenzel\\b.dll"), "BB");
    // Without a trailing backslash every file lands on the same target; one of them wins.
    std::optional<std::string> one = sys::ReadFile(L"C:\\Apps\\Quenzel\\one.bin");
    ASSERT_TRUE(one);
    EXPECT_TRUE(*one == "A" || *one == "BB");
}

// A new file that an install killed between making it and renaming it over the file it
// replaces leaves at its temporary name (".NAME.setup-new" beside the file) goes with the
// next copy onto that file, on either road of copyfile; a link left there goes as a link.
// One beside a file this run does not write stays.
TEST_F(EngineTest, ACopyRemovesWhatAReplacementCutShortLeftBesideItsFile) {
    // The wildcard action below replaces update.exe, and the single-file action replaces
    // setup.exe. These are the two roads, and each one has a leftover temporary file beside its
    // target.
    const std::wstring src = std::wstring(kSetupDir) + L"Corvalo\\";
    ASSERT_TRUE(sys::CreateDirectories(src));
    ASSERT_TRUE(sys::WriteFile(src + L"update.exe", "new updater"));
    ASSERT_TRUE(sys::WriteFile(std::wstring(kSetupDir) + L"setup.exe", "new setup"));
    const std::wstring dst = L"C:\\Apps\\Quenzel\\Corvalo\\";
    ASSERT_TRUE(sys::CreateDirectories(dst));
    ASSERT_TRUE(sys::WriteFile(dst + L"update.exe", "old updater"));
    // A leftover regular file beside update.exe, which the wildcard copy writes this run.
    ASSERT_TRUE(sys::WriteFile(dst + L".update.exe.setup-new", "half a new updater"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\person.txt", "mine"));
    // The leftover beside setup.exe is a symlink to a file outside the program folder. Only the
    // link may go, and person.txt must keep "mine".
    ASSERT_EQ(
        ::symlink(sys::ToHostPath(L"C:\\person.txt")->c_str(), sys::ToHostPath(dst + L".setup.exe.setup-new")->c_str()),
        0);
    // This leftover sits beside other.dll, which no action in this script writes, so it must
    // survive.
    ASSERT_TRUE(sys::WriteFile(dst + L".other.dll.setup-new", "not this run's"));
    EXPECT_TRUE(Run(Script(R"([
    {"action":"copyfile","src":"$CURRENTPATH$Corvalo\\*.*","dst":"$PROGRAMDIR$\\Corvalo\\"},
    {"action":"copyfile","src":"$CURRENTPATH$setup.exe","dst":"$PROGRAMDIR$\\Corvalo\\"}])")));
    EXPECT_EQ(sys::ReadFile(dst + L"update.exe"), "new updater");
    EXPECT_EQ(sys::ReadFile(dst + L"setup.exe"), "new setup");
    // lstat does not follow links, so a symlink left behind still counts as present even though
    // the test checks for a nonzero result.
    for (const wchar_t* left : {L".update.exe.setup-new", L".setup.exe.setup-new"}) {
        struct stat st {};
        EXPECT_NE(::lstat(sys::ToHostPath(dst + left)->c_str(), &st), 0) << sys::WideToUtf8(left) << " is still there";
    }
    EXPECT_EQ(sys::ReadFile(L"C:\\person.txt"), "mine");
    EXPECT_EQ(sys::ReadFile(dst + L".other.dll.setup-new"), "not this run's");
}

// A file action that fails ends the walk there, as an unknown action does: the keys,
// links and associations that follow the files in a script would otherwise describe
// an install that is not there.
TEST_F(EngineTest, AFailedCopyOrFolderStopsTheWalkAtThatAction) {
    ASSERT_TRUE(sys::WriteFile(std::wstring(kSetupDir) + L"a.txt", "A"));
    // Named pipes no one writes to: copying one fails at once instead of waiting.
    ASSERT_TRUE(sys::CreateDirectories(std::wstring(kSetupDir) + L"pipes"));
    ASSERT_TRUE(sys::WriteFile(std::wstring(kSetupDir) + L"pipes\\z.txt", "Z"));
    for (const wchar_t* pipe : {L"pipe.dll", L"pipes\\pipe.dll"}) {
        // mode 0600 makes each FIFO readable by this process only. One FIFO is a single source,
        // and the other sits beside z.txt in the wildcard folder.
        ASSERT_EQ(::mkfifo(sys::ToHostPath(std::wstring(kSetupDir) + pipe)->c_str(), 0600), 0);
    }
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Apps"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\Apps\\outside.txt", "keep"));
    struct Case {
        const char* what;
        std::string action;
    };
    // Every case must fail on its own. Two of them name paths that climb out of their folder with
    // "..", and one makes a folder below an existing file.
    const Case cases[] = {
        {"target folder missing",
         R"({"action":"copyfile","src":"$CURRENTPATH$a.txt","dst":"$PROGRAMDIR$\\nofolder\\"})"},
        {"missing source", R"({"action":"copyfile","src":"$CURRENTPATH$none.txt","dst":"$PROGRAMDIR$\\"})"},
        {"empty destination", R"({"action":"copyfile","src":"$CURRENTPATH$a.txt","dst":""})"},
        {"destination climbs out",
         R"({"action":"copyfile","src":"$CURRENTPATH$a.txt","dst":"$PROGRAMDIR$\\..\\outside.txt"})"},
        {"source climbs out",
         R"({"action":"copyfile","src":"$CURRENTPATH$..\\..\\Apps\\outside.txt","dst":"$PROGRAMDIR$\\"})"},
        {"folder below a file", R"({"action":"mkdir","dirname":"C:\\Apps\\outside.txt\\sub"})"},
        {"a named pipe as the source", R"({"action":"copyfile","src":"$CURRENTPATH$pipe.dll","dst":"$PROGRAMDIR$\\"})"},
        {"a named pipe among the files",
         R"({"action":"copyfile","src":"$CURRENTPATH$pipes\\*.*","dst":"$PROGRAMDIR$\\"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the program folder present, whatever the previous failed run left
        // behind.
        ASSERT_TRUE(sys::CreateDirectories(kInstallDir));
        // The closing part of the list: a mkdir and a writereg that come after the failing action.
        // It begins with a comma and closes the array, so "[" + c.action + after is a whole
        // script.
        const std::string after =
            R"(,{"action":"mkdir","dirname":"$PROGRAMDIR$\\after"},)" + WriteReg("Version", "1") + "]";
        EXPECT_FALSE(Run(Script("[" + c.action + after)));
        EXPECT_FALSE(sys::IsDirectory(L"C:\\Apps\\Quenzel\\after")) << "the walk stopped";
        EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, L"Version"));
        // back() on an empty vector is undefined, so the list is asserted non-empty first.
        ASSERT_FALSE(Progress().empty());
        EXPECT_NE(Progress().back(), 99) << "the failed action reports its progress, nothing after it";
        EXPECT_EQ(sys::ReadFile(L"C:\\Apps\\outside.txt"), "keep");
        EXPECT_FALSE(sys::PathExists(L"C:\\Apps\\Quenzel\\outside.txt"));
    }
    // These traces are checked once, after the loop, against the trace log that every case has
    // added to.
    EXPECT_TRUE(Traced("Dorrin.exe=>copy_file :"));
    EXPECT_TRUE(Traced("Dorrin.exe=>mkdir createdir:0"));
    // The wildcard case copied z.txt successfully before it reached the pipe. Its absence shows
    // that the failure also undid the earlier part of the same action.
    EXPECT_FALSE(sys::PathExists(L"C:\\Apps\\Quenzel\\z.txt"))
        << "the file beside the pipe was copied in the same action, and went back with the failed install";
    EXPECT_FALSE(sys::PathExists(L"C:\\Apps\\Quenzel\\pipe.dll"));
    EXPECT_TRUE(Traced("Dorrin.exe=>iInstaller::ProcessList stopped at the failed file action:copyfile"));
}

// An install that fails before it has written anything still says so on stderr, in one
// line that names the failed action, what it worked on and the system's reason.
TEST_F(EngineTest, AnInstallThatFailsBeforeWritingAnythingSaysWhatFailed) {
    ASSERT_TRUE(sys::WriteFile(std::wstring(kSetupDir) + L"a.txt", "A"));
    ASSERT_TRUE(sys::CreateDirectories(kInstallDir));
    // A plain file takes the name the mkdir case wants. This makes folder creation fail with the
    // system's "already exists" text, which appears in the expected line.
    ASSERT_TRUE(sys::WriteFile(std::wstring(kInstallDir) + L"\\Corvalo", "a file where the folder goes"));
    const struct {
        const char* what;
        std::string action;
        std::string said;
    } cases[] = {
        {"a file where the folder is made", R"({"action":"mkdir","dirname":"$PROGRAMDIR$\\Corvalo"})",
         "the install failed at \"mkdir\" C:\\Apps\\Quenzel\\Corvalo (Cannot create a file when that file already "
         "exists.); it had written nothing"},
        {"an action this setup does not know", R"({"action":"nosuch"})",
         "the install failed at the action \"nosuch\", which this setup does not know; it had written nothing"},
        {"a copy that climbs out", R"({"action":"copyfile","src":"$CURRENTPATH$a.txt","dst":"$PROGRAMDIR$\\..\\x"})",
         "the install failed at \"copyfile\" C:\\Setup\\Corvalo\\a.txt -> C:\\Apps\\Quenzel\\..\\x (refused: it names "
         "no target or climbs out of its folder); it had written nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        // Each failing action is followed by a writereg, so the expected "it had written nothing"
        // also shows that the walk never reached it.
        EXPECT_FALSE(Run(Script("[" + c.action + "," + WriteReg("Version", "1") + "]")));
        // The comparison is exact: the "setup.exe: " prefix, one line and one trailing newline,
        // with nothing else on stderr.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "setup.exe: " + c.said + "\n");
    }
}

// JSON text of a Windows path (backslashes doubled).
std::string JsonPath(const std::wstring& path) {
    // Doubles each backslash so the path can sit inside a JSON string. For example, C:\a\b becomes
    // the text C:\\a\\b. Other characters pass through as UTF-8 unchanged.
    std::string out;
    for (char c : sys::WideToUtf8(path)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// A replaced setup script cannot write outside the prefix's C: drive: not through Z:
// (the host's files), not through a link planted on C:. Each refusal fails the install
// with a trace and leaves the outside file as it was.
TEST_F(EngineTest, FileActionsStayOnTheSystemDrive) {
    // A host folder beside the prefix's C: drive. The script reaches it only through the Windows
    // path that ToWindowsPath gives.
    const std::filesystem::path outside = prefix() / "outside";
    std::filesystem::create_directories(outside);
    ASSERT_TRUE(sys::WriteFile(sys::ToWindowsPath(outside / "victim.txt"), "keep"));
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Apps"));
    // A directory link planted on C: whose target is the outside folder. Paths through
    // C:\Apps\link look local but end outside.
    std::filesystem::create_directory_symlink(outside, *sys::ToHostPath(L"C:\\Apps") / "link");
    ASSERT_TRUE(sys::WriteFile(std::wstring(kSetupDir) + L"a.txt", "A"));
    const std::string victim = JsonPath(sys::ToWindowsPath(outside / "victim.txt"));
    const std::string folder = JsonPath(sys::ToWindowsPath(outside));
    // The six cases: a direct copy onto the outside file, a wildcard into the outside folder (the
    // appended text adds an escaped trailing backslash and the closing quote), a copy through the
    // link, an aesencode onto the outside file, and a mkdir both directly and through the link.
    const std::string cases[] = {
        R"({"action":"copyfile","src":"$CURRENTPATH$a.txt","dst":")" + victim + "\"}",
        R"({"action":"copyfile","src":"$CURRENTPATH$*.*","dst":")" + folder + "\\\\\"}",
        R"({"action":"copyfile","src":"$CURRENTPATH$a.txt","dst":"C:\\Apps\\link\\victim.txt"})",
        R"({"action":"aesencode","src":"$CURRENTPATH$a.txt","dst":")" + victim + "\"}",
        R"({"action":"mkdir","dirname":")" + folder + "\\\\made\"}",
        R"({"action":"mkdir","dirname":"C:\\Apps\\link\\made"})",
    };
    for (const std::string& action : cases) {
        SCOPED_TRACE(action);
        // Each action runs alone in its own script, so each refusal is seen on its own run.
        EXPECT_FALSE(Run(Script("[" + action + "]")));
        EXPECT_EQ(sys::ReadFile(sys::ToWindowsPath(outside / "victim.txt")), "keep");
        EXPECT_FALSE(std::filesystem::exists(outside / "a.txt"));
        EXPECT_FALSE(std::filesystem::exists(outside / "made"));
        EXPECT_TRUE(Traced("refused, not on a drive the product may use:"));
    }
}

TEST_F(EngineTest, MkdirTracesBothFlags) {
    // The same folder is made twice. The second mkdir finds it already there, and the run still
    // succeeds, unlike the case where a file sits in the folder's place.
    EXPECT_TRUE(Run(Script(
        R"([{"action":"mkdir","dirname":"$PROGRAMDIR$\\x\\y"},{"action":"mkdir","dirname":"$PROGRAMDIR$\\x\\y"}])")));
    EXPECT_TRUE(Traced("Dorrin.exe=>mkdir createdir:1 "));
    EXPECT_TRUE(Traced("Dorrin.exe=>mkdir createdir:0 Cannot create a file when that file already exists. 1 "));
    // The trace records the dir member as written in the script, with $PROGRAMDIR$ not expanded.
    EXPECT_TRUE(Traced(",dir=$PROGRAMDIR$\\x\\y\n"));
}

// Checks when writereg may replace an existing value (bCover), how the data is stored, how the
// root name is matched, and which registry view is written.
TEST_F(EngineTest, WriteregCoverRulesAndRoots) {
    struct Case {
        const char* what;
        const wchar_t* existing;  // nullptr: no value
        std::string cover;        // JSON member text, empty: absent
        // Whether the run is expected to leave "new"; otherwise the existing value must stay.
        bool written;
    };
    const std::wstring longValue(300, L'x');  // 602 bytes: too long for the 519-byte read
    // The cases show that bCover absent or true overwrites. false, 0 and null keep a value that is
    // non-empty and readable. The JSON string "false" counts as true. A value too long for the
    // read is treated as unreadable and overwritten.
    const Case cases[] = {
        {"absent cover overwrites", L"old", "", true},
        {"false keeps a value", L"old", R"(,"bCover":false)", false},
        {"false writes over an empty value", L"", R"(,"bCover":false)", true},
        {"false writes a missing value", nullptr, R"(,"bCover":false)", true},
        {"text false reads as true", L"old", R"(,"bCover":"false")", true},
        {"zero reads as false", L"old", R"(,"bCover":0)", false},
        {"null reads as false", L"old", R"(,"bCover":null)", false},
        {"too long to read is overwritten", longValue.c_str(), R"(,"bCover":false)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a key with no values, so an earlier case's "new" cannot pass a
        // later check.
        sys::RegDeleteTree(sys::HKEY_LOCAL_MACHINE, kKey.c_str());
        if (c.existing) SetHklm(L"v", c.existing);
        // The run's result is ignored; only the registry value afterwards is compared.
        Run(Script(Actions({WriteReg("v", "new", c.cover)})));
        EXPECT_EQ(Hklm(kKey, L"v").value_or(L"<none>"), c.written ? L"new" : c.existing);
    }
    // Written by a keep case: the trace carries the value read back ("old") before writereg
    // decided not to write.
    EXPECT_TRUE(Traced("Dorrin.exe=>writeregv is not null, wstrData = old"));

    // The stored data is UTF-16 with one terminator; an empty SUBKEY is the default value.
    Run(Script(Actions({WriteReg("", "dflt"), WriteReg("s", "ab")})));
    EXPECT_EQ(Hklm(kKey, L""), L"dflt");
    sys::HKEY h = nullptr;
    ASSERT_EQ(sys::RegOpenKeyEx(sys::HKEY_LOCAL_MACHINE, kKey.c_str(), 0, sys::KEY_READ, &h), 0);
    sys::DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(sys::RegQueryRaw(h, L"s", &type, &bytes), 0);
    sys::RegCloseKey(h);
    EXPECT_EQ(type, sys::REG_SZ);
    // "ab" in UTF-16LE is a,0,b,0, followed by one two-byte terminator, which makes 6 bytes.
    EXPECT_EQ(bytes, std::string("a\0b\0\0\0", 6));

    // A root name in other letter case names no root.
    Run(Script(R"([{"action":"writereg","CLASS":"hklm","KEY":"SOFTWARE\\Lower","SUBKEY":"v","value":"x"}])"));
    EXPECT_FALSE(Hklm(L"SOFTWARE\\Lower", L"v"));
    EXPECT_TRUE(Traced("Dorrin.exe=>writereg RegCreateKeyEx :"));

    // The product key lands in the 32-bit view.
    EXPECT_TRUE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, L"s", sys::KEY_WOW64_32KEY));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, L"s", sys::KEY_WOW64_64KEY));
}

TEST_F(EngineTest, ConfigurationValues) {
    // writeregsilent only with nosc; writeconfig from the component's flag; the install time.
    const std::string actions =
        "[" + WriteReg("silentOnly", "1").replace(11, 8, "writeregsilent") +
        R"(,{"action":"writeconfig","bCover":false},)"
        R"({"action":"writeinstalltime","CLASS":"HKLM","KEY":"$REGKEY$","SUBKEY":"InstallTime"}])";
    Load(Script(actions));
    // The component's flag is set between loading and processing. It makes writeconfig write
    // bNoShortCut=1, but it does not let writeregsilent write (checked just below).
    manager_->RunList()[0]->noShortcut = true;
    EXPECT_TRUE(engine_->ProcessList());
    EXPECT_FALSE(Hklm(kKey, L"silentOnly"));
    EXPECT_EQ(Hklm(kKey, L"bNoShortCut"), L"1");
    // The dynamic_cast throws std::bad_cast if the engine is not an Installer, which fails the
    // test.
    const std::string time = dynamic_cast<Installer&>(*engine_).InstallTimeText();
    EXPECT_EQ(Hklm(kKey, L"InstallTime"), CCodeChange::UTF8toUTF16(time));
    EXPECT_FALSE(time.empty());
    // The install time is stored as non-empty text made only of decimal digits.
    EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos);
    // The members stay written into the action.
    EXPECT_EQ(setup::JsonText(*manager_->RunList()[0]->actions[1], "value"), "1");

    // The start message's nosc lets writeregsilent write.
    ui_.reset();
    manager_ = std::make_shared<SetupManager>();
    manager_->SetScript(Script(actions));
    manager_->SetUnpackPollInterval(std::chrono::milliseconds(5));
    ui_ = std::make_shared<ScriptedUI>();
    ui_->Connect(manager_->OutgoingSignal());
    manager_->ConnectCommandSlot(ui_->Signal());
    // The UI answers waitforrunnow with runnow, so the worker is not left waiting.
    ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); });
    ui_->SendSignal(MakeBussMessage(Msg({{"type", "startinstall"}, {"silent", true}, {"nosc", true}})));
    ui_->Run();
    // The 120 s bound turns a worker that hangs into a failure instead of a blocked test.
    ASSERT_TRUE(manager_->JoinWorker(std::chrono::seconds(120)));
    EXPECT_EQ(Hklm(kKey, L"silentOnly"), L"1");
}

TEST_F(EngineTest, ChannelFromCommandLineScriptOrNone) {
    const std::string channel = R"([{"action":"channel","CLASS":"HKLM","KEY":"$REGKEY$","value":")";
    // The no-channel marker as UTF-8, written into the script's value so that the action sees it
    // as it would in a real script.
    const std::string marker = CCodeChange::UTF16toUTF8(NoChannelMarker());
    Run(Script(channel + marker + "\"}]"));
    EXPECT_FALSE(Hklm(kKey, L"ChannelID")) << "the no-channel marker writes nothing";
    Run(Script(channel + "script\"}]"));
    EXPECT_EQ(Hklm(kKey, L"ChannelID"), L"script");
    // From here on, a channel id from the command line is set. The script's value is the marker,
    // yet the command-line id is written.
    SetupSettings::Get().channelId = L"fromcmd";
    // SUBKEY chooses the value name; without it the value is ChannelID, as the two runs above
    // show.
    Run(Script(channel + marker + "\",\"SUBKEY\":\"Other\"}]"));
    EXPECT_EQ(Hklm(kKey, L"Other"), L"fromcmd") << "the command line's id wins, always written";
}

TEST_F(EngineTest, CreatelogOnlyForEnvModeOne) {
    const std::string action =
        R"([{"action":"createlog","CLASS":"HKLM","KEY":"SOFTWARE\\Quenzel\\Corvalo","SUBKEY":"x","path":"$PROGRAMDIR$\\Velmo.dll"}])";
    // The program folder exists, so only the EnvMode rule decides whether the file is made.
    ASSERT_TRUE(sys::CreateDirectories(kInstallDir));
    const std::wstring marker = L"C:\\Apps\\Quenzel\\Velmo.dll";
    Run(Script(action));
    EXPECT_FALSE(sys::PathExists(marker)) << "no key";
    // Neither "1 " (trailing space) nor "true" counts; only the exact text "1" enables createlog
    // below.
    for (const wchar_t* mode : {L"1 ", L"true"}) {
        SetHklm(L"EnvMode", mode);
        Run(Script(action));
        EXPECT_FALSE(sys::PathExists(marker));
    }
    SetHklm(L"EnvMode", L"1");
    // The file is given content first, so an empty result shows that the action truncates an
    // existing file as well as creating one.
    ASSERT_TRUE(sys::WriteFile(marker, "old"));
    Run(Script(action));
    EXPECT_EQ(sys::ReadFile(marker), "") << "created or emptied";
}

// The enciphered script is written over the old file without cutting it: an older,
// longer script leaves its tail, and the uninstaller still reads the new script.
TEST_F(EngineTest, AesencodeWritesOverAnOlderScriptThatTheUninstallerStillReads) {
    const std::string plain = "{\"installs\":[{\"name\":\"Corvalo\",\"order\":1}]}";
    // The source starts with a UTF-8 byte-order mark. The check at 353 shows that the mark is not
    // enciphered.
    ASSERT_TRUE(sys::WriteFile(std::wstring(kSetupDir) + L"plain.ini", "\xEF\xBB\xBF" + plain));
    ASSERT_TRUE(sys::CreateDirectories(kInstallDir));
    const std::wstring out = L"C:\\Apps\\Quenzel\\uninst.ini";
    // The older script gets 150 spaces and a "[1]" after its JSON, so its enciphered form is
    // longer than the new one. The substr checks below rely on the cipher output having the same
    // length as its input.
    const std::string older =
        setup::EncryptWithKey("{\"installs\":[{\"name\":\"Older\",\"order\":7}]}" + std::string(150, ' ') + "[1]");
    ASSERT_TRUE(sys::WriteFile(out, older));
    EXPECT_TRUE(
        Run(Script(R"([{"action":"aesencode","src":"$CURRENTPATH$plain.ini","dst":"$PROGRAMDIR$\\uninst.ini"}])")));
    std::optional<std::string> bytes = sys::ReadFile(out);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), older.size()) << "not truncated";
    EXPECT_EQ(setup::DecryptWithKey(bytes->substr(0, plain.size())), plain) << "the mark is dropped";
    EXPECT_EQ(bytes->substr(plain.size()), older.substr(plain.size())) << "the old tail stays as it was";
    std::string script;
    // With true, LoadScriptFile deciphers the file. The parse below shows that the new script is
    // what the uninstaller reads, even with the old tail still in the file.
    ASSERT_TRUE(LoadScriptFile(out, script, true));
    Json::Value root;
    ASSERT_TRUE(setup::ParseJson(script, root));
    EXPECT_EQ(root["installs"][0]["name"].asString(), "Corvalo") << "the new script, not the old one";

    // An unreadable source creates an empty file only where there was none.
    EXPECT_TRUE(Run(Script(R"([{"action":"aesencode","src":"$CURRENTPATH$none.ini","dst":"$PROGRAMDIR$\\new.ini"},
                            {"action":"aesencode","src":"$CURRENTPATH$none.ini","dst":"$PROGRAMDIR$\\uninst.ini"}])")));
    EXPECT_EQ(sys::ReadFile(L"C:\\Apps\\Quenzel\\new.ini"), "");
    EXPECT_EQ(sys::ReadFile(out), bytes);
}

}  // namespace
