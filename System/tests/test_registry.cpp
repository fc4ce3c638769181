// The registry: Win32 results for keys and values, views, the merged HKEY_CLASSES_ROOT,
// and several processes on one store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "proc_helpers.h"
#include "sys/facts.h"
#include "sys/prefix.h"
#include "sys/registry.h"
#include "sys/text.h"

using namespace sys;

namespace {

// Small wrappers over the Win32 registry calls, used against the store of the prefix that
// PrefixTest provides.
class RegistryTest : public corvalo_testing::PrefixTest {
protected:
    // k starts null, so on failure the failure is recorded with the path and a null handle is
    // returned.
    HKEY Create(HKEY root, const wchar_t* path, REGSAM sam = KEY_ALL_ACCESS) {
        HKEY k = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyEx(root, path, 0, nullptr, 0, sam, nullptr, &k, nullptr)) << path;
        return k;
    }
    bool Exists(HKEY root, const wchar_t* path, REGSAM sam = 0) {
        HKEY k;
        if (RegOpenKeyEx(root, path, 0, KEY_READ | sam, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
    // An absent value becomes the text "<missing>", so one EXPECT_EQ can check either content or
    // absence.
    std::wstring Str(HKEY root, const wchar_t* path, const wchar_t* name, REGSAM sam = 0) {
        return RegGetString(root, path, name, sam).value_or(L"<missing>");
    }
};

TEST_F(RegistryTest, ValuesFollowTheWin32Rules) {
    HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Quenzel\\Corvalo");
    DWORD disp = 0;
    HKEY again;
    // The same path in another case opens the existing key, and disp reports
    // REG_OPENED_EXISTING_KEY.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER, L"software\\QUENZEL\\corvalo", 0, nullptr, 0,
                                            KEY_ALL_ACCESS, nullptr, &again, &disp));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disp);

    ASSERT_EQ(ERROR_SUCCESS, RegSetString(k, L"ChannelID", L"ab\u4e2d"));
    ASSERT_EQ(ERROR_SUCCESS, RegSetDword(k, L"bNoShortCut", 1));
    ASSERT_EQ(ERROR_SUCCESS, RegSetQword(k, L"Big", 0x1122334455667788ull));
    ASSERT_EQ(ERROR_SUCCESS, RegSetMultiString(k, L"List", {L"a", L"bc"}));
    const BYTE bin[] = {0, 1, 2, 0xff};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueEx(k, L"Bin", 0, REG_BINARY, bin, sizeof bin));
    ASSERT_EQ(ERROR_SUCCESS, RegSetString(k, nullptr, L"default"));

    // Sizes are Windows' sizes: UTF-16 units with the terminator.
    struct Case {
        const wchar_t* name;
        DWORD type;
        DWORD size;
    } cases[] = {{L"channelid", REG_SZ, 8},   {L"BNOSHORTCUT", REG_DWORD, 4}, {L"Big", REG_QWORD, 8},
                 {L"List", REG_MULTI_SZ, 12}, {L"Bin", REG_BINARY, 4},        {L"", REG_SZ, 16}};
    // Names are looked up in other cases through the second handle. Worked sizes: "ab" plus one
    // more unit and a terminator is 4 units, 8 bytes. "default" is 7 plus 1 units, 16 bytes.
    // "a\0bc\0\0" is 6 units, 12 bytes. A DWORD is 4, a QWORD 8, and the binary value 4.
    for (const auto& c : cases) {
        DWORD type = 0, size = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueEx(again, c.name, nullptr, &type, nullptr, &size)) << c.name;
        EXPECT_EQ(c.type, type) << c.name;
        EXPECT_EQ(c.size, size) << c.name;
    }
    // A buffer one byte short: ERROR_MORE_DATA and the size needed.
    BYTE buf[64];
    // 7 is one byte short of the 8 needed, so the call sets size to 8.
    DWORD size = 7;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueEx(k, L"ChannelID", nullptr, nullptr, buf, &size));
    EXPECT_EQ(8u, size);
    size = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueEx(k, L"ChannelID", nullptr, nullptr, buf, &size));
    // The stored bytes are UTF-16 little-endian: 'a', 'b', the non-ASCII unit with its low byte
    // first, then a two-byte terminator.
    EXPECT_EQ(0, std::memcmp(buf, "a\0b\0\x2d\x4e\0\0", 8));
    std::wstring s;
    // A limit of 6 is too small for this value and 520 is enough.
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryString(k, L"ChannelID", &s, 6));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryString(k, L"ChannelID", &s, 520));
    EXPECT_EQ(L"ab\u4e2d", s);
    // A DWORD value read as a string is refused, not converted.
    EXPECT_EQ(ERROR_UNSUPPORTED_TYPE, RegQueryString(k, L"bNoShortCut", &s));
    std::vector<std::wstring> list;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryMultiString(k, L"List", &list));
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"bc"}), list);

    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueEx(k, L"Missing", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValue(k, L"Missing"));
    // Deleting "BIN" removes "Bin", since value names match without regard to case.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValue(k, L"BIN"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueEx(k, L"Bin", nullptr, nullptr, nullptr, &size));

    // Values enumerate in creation order with the case they were created with, and an
    // overwrite keeps both.
    ASSERT_EQ(ERROR_SUCCESS, RegSetDword(k, L"BNOSHORTCUT", 0));
    std::vector<std::wstring> names;
    std::wstring name;
    // The walk stops at the first index that fails. Names keep their first case, so the rewrite as
    // "BNOSHORTCUT" still lists "bNoShortCut" in its old place, and the default value comes last
    // with an empty name.
    for (DWORD i = 0; RegEnumValueData(k, i, &name, nullptr, nullptr) == ERROR_SUCCESS; ++i) names.push_back(name);
    EXPECT_EQ((std::vector<std::wstring>{L"ChannelID", L"bNoShortCut", L"Big", L"List", L""}), names);
    wchar_t small[4];
    DWORD chars = 4;
    // "ChannelID" needs more than the 4 characters offered.
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValue(k, 0, small, &chars, nullptr, nullptr, nullptr, nullptr));
    // After "Bin" was deleted, five values remain at indexes 0 to 4, so index 5 is past the end.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValue(k, 5, small, &chars, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(again);
    RegCloseKey(k);
}

TEST_F(RegistryTest, KeysFollowTheWin32Rules) {
    HKEY k = Create(HKEY_CURRENT_USER, L"Software\\T");
    RegCloseKey(Create(k, L"beta\\Deep"));
    RegCloseKey(Create(k, L"Alpha"));
    RegCloseKey(Create(k, L"gamma\\"));  // a trailing backslash is allowed
    std::vector<std::wstring> names;
    std::wstring name;
    // Subkeys come back sorted without regard to case: "Alpha", "beta", "gamma", not the creation
    // order. "beta\\Deep" adds only beta as a direct child.
    for (DWORD i = 0; RegEnumKeyName(k, i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
    EXPECT_EQ((std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}), names);
    // values starts at 9, so a call that left it untouched could not pass as 0.
    DWORD subKeys = 0, values = 9;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKey(k, &subKeys, nullptr, &values, nullptr, nullptr));
    EXPECT_EQ(3u, subKeys);
    EXPECT_EQ(0u, values);

    HKEY out;
    // Each result is computed while the array is initialized, and a braced list is evaluated in
    // order. So the delete of beta with a child runs first, then Deep is removed, then the emptied
    // beta.
    struct Case {
        const wchar_t* what;
        LONG got;
        LONG want;
    } cases[] = {
        {L"open missing", RegOpenKeyEx(k, L"nope", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND},
        {L"leading backslash", RegOpenKeyEx(k, L"\\Alpha", 0, KEY_READ, &out), ERROR_BAD_PATHNAME},
        {L"delete with subkeys", RegDeleteKey(k, L"beta"), ERROR_ACCESS_DENIED},
        {L"delete missing", RegDeleteKey(k, L"nope"), ERROR_FILE_NOT_FOUND},
        {L"delete leaf", RegDeleteKey(k, L"BETA\\deep"), ERROR_SUCCESS},
        {L"delete emptied", RegDeleteKey(k, L"beta"), ERROR_SUCCESS},
        {L"bad handle", RegSetDword(reinterpret_cast<HKEY>(0x77), L"x", 1), ERROR_INVALID_HANDLE},
        {L"delete hive root", RegDeleteKey(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, c.got) << c.what;

    // Access rights are checked.
    HKEY ro;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(k, L"Alpha", 0, KEY_READ, &ro));
    // A handle opened with KEY_READ refuses both value writes and subkey creation.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetDword(ro, L"x", 1));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKey(ro, L"child", &out));

    // A key deleted under an open handle.
    HKEY gamma = Create(k, L"gamma");
    RegCloseKey(Create(gamma, L"x\\y"));
    RegSetDword(gamma, L"v", 1);
    // gamma already existed, so Create opened it. After the tree is deleted through k, writes
    // through this still-open handle get ERROR_KEY_DELETED, and a second close gives
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTree(k, L"gamma"));
    EXPECT_FALSE(Exists(k, L"gamma"));
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetDword(gamma, L"v", 2));
    RegCloseKey(gamma);
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(gamma));

    // RegDeleteTree with no subkey empties the key and keeps it.
    RegSetDword(k, L"v", 1);
    // A null subkey empties k of its values and subkeys but keeps k itself.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTree(k, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKey(k, &subKeys, nullptr, &values, nullptr, nullptr));
    EXPECT_EQ(0u, subKeys + values);
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"Software\\T"));
    RegCloseKey(ro);
    RegCloseKey(k);
}

TEST_F(RegistryTest, ThirtyTwoBitProgramsSeeTheWow6432NodeView) {
    // The process counts as a 32-bit program on 64-bit Windows, so HKLM\\SOFTWARE is redirected by
    // default.
    ASSERT_TRUE(IsWow64Process());
    HKEY k = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo");  // default: the 32-bit view
    RegSetString(k, L"InstallDir", L"C:\\P");
    RegCloseKey(k);
    // In the 64-bit view the value is found under Wow6432Node, and the path without it does not
    // exist there.
    EXPECT_EQ(L"C:\\P",
              Str(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Quenzel\\Corvalo", L"InstallDir", KEY_WOW64_64KEY));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel", KEY_WOW64_64KEY));
    EXPECT_EQ(L"C:\\P", Str(HKEY_LOCAL_MACHINE, L"software\\quenzel\\corvalo", L"InstallDir", KEY_WOW64_32KEY));
    // A path that names Wow6432Node is not redirected a second time.
    EXPECT_EQ(L"C:\\P", Str(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Quenzel\\Corvalo", L"InstallDir"));
    // A key opened from a 64-bit handle stays in the 64-bit view.
    HKEY soft64;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ | KEY_WOW64_64KEY, &soft64));
    EXPECT_EQ(L"C:\\P", Str(soft64, L"Wow6432Node\\Quenzel\\Corvalo", L"InstallDir"));
    EXPECT_FALSE(Exists(soft64, L"Quenzel"));
    RegCloseKey(soft64);
    // SOFTWARE\Classes is shared by both views; HKCU is not redirected.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.cvl"));
    // The 64-bit view finds this key at the same path, so SOFTWARE\\Classes is not redirected.
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.cvl", KEY_WOW64_64KEY));
    RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Mine"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"Software\\Mine", KEY_WOW64_64KEY));
    // On 32-bit Windows there is only one view.
    SetIs64BitWindowsForTest(false);
    // With 64-bit Windows turned off there is only one view, so the key is made at SOFTWARE\\Plain
    // itself. Once 64-bit is turned back on, the 64-bit view finds it there.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Plain"));
    SetIs64BitWindowsForTest(true);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Plain", KEY_WOW64_64KEY));
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
    HKEY m = Create(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.mp3");
    RegSetString(m, nullptr, L"MachineProg");
    RegSetString(m, L"Content Type", L"audio/mpeg");
    RegCloseKey(m);
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Machine.Only"));
    HKEY u = Create(HKEY_CURRENT_USER, L"Software\\Classes\\.mp3");
    RegSetString(u, nullptr, L"UserProg");
    RegCloseKey(u);
    RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Classes\\user.only"));

    // The default value exists in both hives, and the user's wins. "Content Type" exists only on
    // the machine's key and is still seen through the merge.
    EXPECT_EQ(L"UserProg", Str(HKEY_CLASSES_ROOT, L".MP3", L""));
    EXPECT_EQ(L"audio/mpeg", Str(HKEY_CLASSES_ROOT, L".mp3", L"Content Type"));
    std::set<std::wstring> names;
    std::wstring name;
    // .mp3 is in both hives but appears once. A set compares the names without relying on their
    // order.
    for (DWORD i = 0; RegEnumKeyName(HKEY_CLASSES_ROOT, i, &name) == ERROR_SUCCESS; ++i) names.insert(name);
    EXPECT_EQ((std::set<std::wstring>{L".mp3", L"Machine.Only", L"user.only"}), names);

    // Writes go to the user's key when it exists there, else to the machine's.
    HKEY c;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CLASSES_ROOT, L".mp3", 0, KEY_ALL_ACCESS, &c));
    RegSetString(c, L"PerceivedType", L"audio");
    RegCloseKey(c);
    EXPECT_EQ(L"audio", Str(HKEY_CURRENT_USER, L"Software\\Classes\\.mp3", L"PerceivedType"));
    // A key found in neither hive is created under the machine's classes, and deleting its tree
    // through HKEY_CLASSES_ROOT removes it there.
    c = Create(HKEY_CLASSES_ROOT, L"Corvalo.mp3\\Shell\\Open\\Command");
    RegSetString(c, nullptr, L"\"C:\\P\\Corvalo.exe\" \"%1\"");
    RegCloseKey(c);
    EXPECT_EQ(L"\"C:\\P\\Corvalo.exe\" \"%1\"",
              Str(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Corvalo.mp3\\Shell\\Open\\Command", L""));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\Classes\\Corvalo.mp3"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTree(HKEY_CLASSES_ROOT, L"Corvalo.mp3"));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, L"Corvalo.mp3"));
}

TEST_F(RegistryTest, ReadOnlyHiveRefusesWrites) {
    SetRegistryHiveReadOnlyForTest(HKEY_LOCAL_MACHINE, true);
    HKEY k;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\X", &k));
    // A HKEY_CLASSES_ROOT key in neither hive would be written to the machine hive, so the
    // read-only flag refuses it too. HKEY_CURRENT_USER still takes writes.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKey(HKEY_CLASSES_ROOT, L".x", &k));
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKey(HKEY_CURRENT_USER, L"Software\\X", &k));
    RegCloseKey(k);
    // Only EXPECTs come before this line, and they do not return early, so the flag is always
    // reset.
    SetRegistryHiveReadOnlyForTest(HKEY_LOCAL_MACHINE, false);
}

TEST_F(RegistryTest, HiveMadeThroughSudoBelongsToTheInvokingUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ::setenv("SUDO_UID", "65534", 1);
    ::setenv("SUDO_GID", "65534", 1);
    HKEY k;
    // The hive files are made while SUDO_UID and SUDO_GID are set. Both are unset before the
    // ASSERT, so a failure cannot leave them set for later tests.
    LONG rc = RegCreateKey(HKEY_CURRENT_CONFIG, L"System", &k);
    ::unsetenv("SUDO_UID");
    ::unsetenv("SUDO_GID");
    ASSERT_EQ(ERROR_SUCCESS, rc);
    RegCloseKey(k);
    struct stat st {};
    // The database, its write-ahead log and its shared-memory file must all belong to the given
    // user.
    for (const char* file : {"HKCC.db", "HKCC.db-wal", "HKCC.db-shm"}) {
        ASSERT_EQ(0, ::stat((PrefixRegistryDir() / file).c_str(), &st)) << file;
        EXPECT_EQ(65534u, st.st_uid) << file;
    }
}

TEST_F(RegistryTest, EachPrefixHasItsOwnStore) {
    HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Here");
    RegCloseKey(k);
    auto first = PrefixRoot();
    auto other = prefix().parent_path() / (prefix().filename().string() + "-other");
    // Switching the root to a sibling folder must show a store without the key, and switching back
    // shows it again.
    SetPrefixRoot(other);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\Here"));
    SetPrefixRoot(first);
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"Software\\Here"));
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing.
    std::filesystem::remove_all(other, ec);
}

TEST_F(RegistryTest, ValueWrittenByOneProcessIsReadByAnother) {
    // RunHelper returns the child's exit code. "set" makes the child write Who = child under HKLM.
    EXPECT_EQ(0u, proctest::RunHelper("helper_reg_writer", L"set SOFTWARE\\Quenzel\\Shared Who child"));
    // The child is a 32-bit program too: its write landed in the Wow6432Node view.
    EXPECT_EQ(L"child", Str(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Quenzel\\Shared", L"Who", KEY_WOW64_64KEY));
    HKEY k = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Shared");
    RegSetString(k, L"Who", L"parent \u00e9");
    RegCloseKey(k);
    // The child exits 0 when the value matches. The non-ASCII character checks that text written
    // by one process reads back the same in another.
    EXPECT_EQ(0u, proctest::RunHelper("helper_reg_writer", L"expect SOFTWARE\\Quenzel\\Shared Who \"parent \u00e9\""));
    // A value that does not exist makes the child exit with 2.
    EXPECT_EQ(2u, proctest::RunHelper("helper_reg_writer", L"expect SOFTWARE\\Quenzel\\Shared Nobody x"));
}

TEST_F(RegistryTest, EightWritersAtOnceLoseNothing) {
    constexpr int kWriters = 8;
    constexpr int kValues = 500;
    std::vector<HANDLE> writers;
    for (int i = 0; i < kWriters; ++i) {
        // All eight writers start before any is waited on, so they write to the same key at once,
        // each with its own name prefix.
        HANDLE h = proctest::StartHelper(
            "helper_reg_writer", L"write Software\\Load " + std::to_wstring(kValues) + L" w" + std::to_wstring(i));
        ASSERT_NE(nullptr, h);
        writers.push_back(h);
    }
    for (HANDLE h : writers) {
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 120000));
        DWORD code = 1;
        GetExitCodeProcess(h, &code);
        EXPECT_EQ(0u, code);
        CloseHandle(h);
    }
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\Load", 0, KEY_READ, &k));
    DWORD values = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKey(k, nullptr, nullptr, &values, nullptr, nullptr));
    // 8 writers times 500 values is 4000, so no write was lost.
    EXPECT_EQ(static_cast<DWORD>(kWriters * kValues), values);
    for (int w = 0; w < kWriters; ++w) {
        // Every 97th index is checked: 0, 97, 194, 291, 388 and 485, which is six names per
        // writer. Each name is prefix_index, and its DWORD is the index.
        for (int i = 0; i < kValues; i += 97) {
            DWORD v = 0;
            std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i);
            EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(k, name.c_str(), &v)) << name;
            EXPECT_EQ(static_cast<DWORD>(i), v);
        }
    }
    RegCloseKey(k);
}

TEST_F(RegistryTest, WriterKilledMidStreamLeavesAReadableStore) {
    DWORD pid = 0;
    // pid is taken so the writer can be killed with SIGKILL, with no chance to shut down.
    HANDLE h = proctest::StartHelper("helper_reg_writer", L"loop Software\\Killed k", &pid);
    ASSERT_NE(nullptr, h);
    HKEY k = nullptr;
    // Let it write a good number of values, then kill it without warning.
    ASSERT_TRUE(proctest::WaitUntil(
        [&] {
            // The key may not exist yet when polling starts, so opening is retried until it works,
            // and then the handle is kept.
            if (!k && RegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\Killed", 0, KEY_READ, &k) != ERROR_SUCCESS)
                k = nullptr;
            DWORD values = 0;
            return k && RegQueryInfoKey(k, nullptr, nullptr, &values, nullptr, nullptr) == ERROR_SUCCESS &&
                   values > 300;
        },
        std::chrono::seconds(120)));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 120000));
    CloseHandle(h);

    // Every value present reads back whole; pairs written in one go are complete up to
    // the last committed one, and the store still takes writes.
    DWORD values = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKey(k, nullptr, nullptr, &values, nullptr, nullptr));
    std::wstring name;
    DWORD type;
    std::string bytes;
    DWORD seen = 0;
    // Each value must read whole: a REG_SZ is 200 'x' characters, and any other value is 4 bytes.
    for (DWORD i = 0; RegEnumValueData(k, i, &name, &type, &bytes) == ERROR_SUCCESS; ++i, ++seen) {
        if (type == REG_SZ) {
            EXPECT_EQ(std::wstring(200, L'x'), RegBytesToString(bytes)) << name;
        } else {
            EXPECT_EQ(4u, bytes.size()) << name;
        }
    }
    // The count enumerated must match the count RegQueryInfoKey reports.
    EXPECT_EQ(values, seen);
    HKEY w;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\Killed", 0, KEY_ALL_ACCESS, &w));
    // A new handle with write access can still set a value after the kill.
    EXPECT_EQ(ERROR_SUCCESS, RegSetDword(w, L"after", 1));
    RegCloseKey(w);
    RegCloseKey(k);
}

// Steps the store runs for a whole enumeration of a key with n values and n subkeys.
struct WalkCost {
    // Each field is a difference of RegistryStatementStepsForTest readings taken around one full
    // walk.
    std::uint64_t values = 0;
    std::uint64_t keys = 0;
};

// Fills the key with n DWORD values and n subkeys, outside any measurement. It then reads the
// counter afresh for a full value walk and again for a full subkey walk.
WalkCost EnumerationCost(HKEY root, const std::wstring& path, int n) {
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(ERROR_SUCCESS, RegSetDword(k, (L"v" + std::to_wstring(i)).c_str(), static_cast<DWORD>(i)));
        HKEY sub;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKey(k, (L"k" + std::to_wstring(i)).c_str(), &sub));
        RegCloseKey(sub);
    }
    WalkCost cost;
    std::wstring name;
    DWORD type;
    std::string bytes;
    std::uint64_t start = RegistryStatementStepsForTest();
    int seen = 0;
    for (DWORD i = 0; RegEnumValueData(k, i, &name, &type, &bytes) == ERROR_SUCCESS; ++i) ++seen;
    cost.values = RegistryStatementStepsForTest() - start;
    EXPECT_EQ(n, seen);
    start = RegistryStatementStepsForTest();
    seen = 0;
    for (DWORD i = 0; RegEnumKeyName(k, i, &name) == ERROR_SUCCESS; ++i) ++seen;
    cost.keys = RegistryStatementStepsForTest() - start;
    EXPECT_EQ(n, seen);
    RegCloseKey(k);
    return cost;
}

TEST_F(RegistryTest, EnumerationCostGrowsLinearly) {
    // Per entry, a walk over eight times as many entries costs about the same; reading
    // each index with an OFFSET would cost eight times as much per entry.
    WalkCost small = EnumerationCost(HKEY_CURRENT_USER, L"Software\\Small", 250);
    // 2000 is eight times 250. A linear walk costs about 8 times the small total, and the bound
    // allows 16. Reading each index by OFFSET would grow quadratically, about 64 times.
    WalkCost large = EnumerationCost(HKEY_CURRENT_USER, L"Software\\Large", 2000);
    EXPECT_LT(large.values, small.values * 8 * 2) << small.values;
    EXPECT_LT(large.keys, small.keys * 8 * 2) << small.keys;
}

// A walk that writes below each subkey as it goes (enumerate index i, open it, set a
// value): the writes change the children, not the walked key's list of them.
std::uint64_t WalkAndWriteCost(HKEY root, const std::wstring& path, int n) {
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    for (int i = 0; i < n; ++i) {
        HKEY sub;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKey(k, (L"k" + std::to_wstring(i)).c_str(), &sub));
        RegCloseKey(sub);
    }
    std::uint64_t start = RegistryStatementStepsForTest();
    std::wstring name;
    int seen = 0;
    // The count covers the walk and the open and write on each subkey; the subkeys are created
    // before the counter is read.
    for (DWORD i = 0; RegEnumKeyName(k, i, &name) == ERROR_SUCCESS; ++i) {
        HKEY sub;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyEx(k, name.c_str(), 0, KEY_ALL_ACCESS, &sub));
        EXPECT_EQ(ERROR_SUCCESS, RegSetDword(sub, L"seen", i));
        RegCloseKey(sub);
        ++seen;
    }
    EXPECT_EQ(n, seen);
    RegCloseKey(k);
    return RegistryStatementStepsForTest() - start;
}

TEST_F(RegistryTest, WalkThatWritesBelowEachSubkeyGrowsLinearly) {
    std::uint64_t small = WalkAndWriteCost(HKEY_CURRENT_USER, L"Software\\WalkSmall", 250);
    std::uint64_t large = WalkAndWriteCost(HKEY_CURRENT_USER, L"Software\\WalkLarge", 2000);
    // Same sizes and the same 16-times bound as the plain enumeration.
    EXPECT_LT(large, small * 8 * 2) << small;
}

TEST_F(RegistryTest, KeyInfoIsReadOnceUntilTheKeyChanges) {
    HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Info");
    // Each value is set on a subkey, so k itself ends with 500 subkeys and 0 values.
    for (int i = 0; i < 500; ++i) {
        HKEY sub;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKey(k, (L"key" + std::to_wstring(i)).c_str(), &sub));
        ASSERT_EQ(ERROR_SUCCESS, RegSetDword(sub, L"v", 1));
        RegCloseKey(sub);
    }
    auto info = [&](DWORD* subKeys, DWORD* maxChars, DWORD* values) {
        std::uint64_t start = RegistryStatementStepsForTest();
        EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKey(k, subKeys, maxChars, values, nullptr, nullptr));
        return RegistryStatementStepsForTest() - start;
    };
    DWORD subKeys = 0, maxChars = 0, values = 0;
    std::uint64_t first = info(&subKeys, &maxChars, &values);
    EXPECT_EQ(500u, subKeys);
    // The longest subkey name is "key499", 6 characters.
    EXPECT_EQ(6u, maxChars);
    EXPECT_EQ(0u, values);
    std::uint64_t again = info(&subKeys, &maxChars, &values);
    // The second query must cost less than a twentieth of the first.
    EXPECT_LT(again * 20, first);
    EXPECT_EQ(500u, subKeys);

    // Each change the counts depend on shows at once: a subkey added, a value set, a
    // subkey deleted; and another process's subkey.
    HKEY sub;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKey(k, L"a_much_longer_name", &sub));
    RegCloseKey(sub);
    ASSERT_EQ(ERROR_SUCCESS, RegSetDword(k, L"own", 1));
    info(&subKeys, &maxChars, &values);
    EXPECT_EQ(501u, subKeys);
    // "a_much_longer_name" has 18 characters, so the longest name grows from 6 to 18, and k now
    // holds 1 value.
    EXPECT_EQ(18u, maxChars);
    EXPECT_EQ(1u, values);
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKey(k, L"key0"));
    info(&subKeys, &maxChars, &values);
    EXPECT_EQ(500u, subKeys);
    // The helper writes under a new subkey fromOther, so a change made by another process also
    // shows: 501 subkeys.
    ASSERT_EQ(0u, proctest::RunHelper("helper_reg_writer", L"write Software\\Info\\fromOther 1 x"));
    info(&subKeys, &maxChars, &values);
    EXPECT_EQ(501u, subKeys);
    RegCloseKey(k);
}

TEST_F(RegistryTest, EnumerationSeesChangesMadeMeanwhile) {
    HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Changing");
    for (int i = 0; i < 40; ++i) ASSERT_EQ(ERROR_SUCCESS, RegSetDword(k, (L"v" + std::to_wstring(i)).c_str(), 1));
    std::wstring name;
    DWORD type;
    std::string bytes;
    // Values enumerate in creation order, so index 39 is v39.
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueData(k, 39, &name, &type, &bytes));
    EXPECT_EQ(L"v39", name);
    // Emptying the key by always deleting entry 0, through another handle.
    HKEY other = Create(HKEY_CURRENT_USER, L"Software\\Changing");
    int deleted = 0;
    // Index 0 is read each time and that name is deleted through a second handle. The cap of 100
    // ends the loop if index 0 kept returning a name that was already deleted. Exactly 40 deletes
    // means each was seen once.
    while (RegEnumValueData(k, 0, &name, &type, &bytes) == ERROR_SUCCESS && deleted < 100) {
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteValue(other, name.c_str()));
        ++deleted;
    }
    EXPECT_EQ(40, deleted);
    // A value written by another process shows in the next walk.
    ASSERT_EQ(0u, proctest::RunHelper("helper_reg_writer", L"write Software\\Changing 1 late"));
    // The helper's single write, late_0, shows at index 0 of the next walk on k, and index 1 is
    // past the end.
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueData(k, 0, &name, &type, &bytes));
    EXPECT_EQ(L"late_0", name);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueData(k, 1, &name, &type, &bytes));
    // The key deleted meanwhile.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTree(HKEY_CURRENT_USER, L"Software\\Changing"));
    // Once the key is deleted through HKEY_CURRENT_USER, both kinds of walk on the old handle
    // report ERROR_KEY_DELETED.
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumValueData(k, 0, &name, &type, &bytes));
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumKeyName(k, 0, &name));
    RegCloseKey(other);
    RegCloseKey(k);
}

TEST_F(RegistryTest, OneValueByNameCostsTheSameWhateverTheKeyHolds) {
    auto cost = [](HKEY k) {
        std::wstring stored;
        DWORD type;
        std::string bytes;
        std::uint64_t start = RegistryStatementStepsForTest();
        // Looked up as "V5", the name comes back in its stored case, "v5", with its type.
        EXPECT_EQ(ERROR_SUCCESS, RegQueryNamedValue(k, L"V5", &stored, &type, &bytes));
        EXPECT_EQ(L"v5", stored);
        EXPECT_EQ(REG_DWORD, type);
        return RegistryStatementStepsForTest() - start;
    };
    HKEY few = Create(HKEY_CURRENT_USER, L"Software\\Few");
    HKEY many = Create(HKEY_CURRENT_USER, L"Software\\Many");
    for (int i = 0; i < 2000; ++i) {
        if (i < 10) {
            ASSERT_EQ(ERROR_SUCCESS, RegSetDword(few, (L"v" + std::to_wstring(i)).c_str(), 1));
        }
        ASSERT_EQ(ERROR_SUCCESS, RegSetDword(many, (L"v" + std::to_wstring(i)).c_str(), 1));
    }
    std::uint64_t a = cost(few), b = cost(many);
    // few holds 10 values and many holds 2000. The lookup in many must cost less than twice the
    // lookup in few.
    EXPECT_LT(b, a * 2) << a;
    std::wstring stored;
    // A missing name gives ERROR_FILE_NOT_FOUND, and the type and data pointers may be null.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryNamedValue(few, L"missing", &stored, nullptr, nullptr));
    RegCloseKey(few);
    RegCloseKey(many);
}

TEST_F(RegistryTest, LogIsCutBackWhenWritersEnd) {
    // Each writer process commits hundreds of times and ends; the next one must not
    // find (and read) the whole history in the log.
    for (int run = 0; run < 3; ++run) {
        // Three writer runs of 300 values each, one after another, with prefixes r0, r1 and r2.
        ASSERT_EQ(0u, proctest::RunHelper("helper_reg_writer", L"write Software\\Log 300 r" + std::to_wstring(run)));
    }
    std::error_code ec;
    auto wal = PrefixRegistryDir() / "HKCU.db-wal";
    std::uintmax_t size = std::filesystem::exists(wal, ec) ? std::filesystem::file_size(wal, ec) : 0;
    // The HKCU write-ahead log must be at most 1 MiB; an absent file counts as size 0.
    EXPECT_LE(size, 1u << 20);
    EXPECT_EQ(L"<missing>", Str(HKEY_CURRENT_USER, L"Software\\Log", L"none"));
    DWORD v = 0;
    HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Log");
    // The last value of the last run, r2_299, reads back as 299.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(k, L"r2_299", &v));
    EXPECT_EQ(299u, v);
    RegCloseKey(k);
}

TEST_F(RegistryTest, KeyRowThatLoopsToTheRootIsRemovedWhenTheHiveOpens) {
    // A hive with a key row of id 0: the root (whose parent is 0) becomes its child, so
    // the rows form a loop through the root.
    std::filesystem::path other = prefix() / "damaged";
    // The damaged hive is built in its own folder, so the test's own store is untouched.
    std::filesystem::create_directories(other / "registry");
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((other / "registry" / "HKCU.db").c_str(), &db));
    // Key 1 is the root with parent 0, then Software and App. The row with id 0 has App as its
    // parent, so the root, whose parent is 0, hangs below Loop. Value 1 sits on the loop row and
    // value 2 on App.
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(db,
                           "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
                           " name TEXT NOT NULL, lname TEXT NOT NULL);"
                           "CREATE UNIQUE INDEX keys_child ON keys(parent, lname);"
                           "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
                           " name TEXT NOT NULL, lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
                           "CREATE UNIQUE INDEX vals_key ON vals(key, lname);"
                           "INSERT INTO keys VALUES(1, 0, '', '');"
                           "INSERT INTO keys VALUES(2, 1, 'Software', 'software');"
                           "INSERT INTO keys VALUES(3, 2, 'App', 'app');"
                           "INSERT INTO keys VALUES(0, 3, 'Loop', 'loop');"
                           "INSERT INTO vals VALUES(1, 0, 'x', 'x', 4, x'01000000');"
                           "INSERT INTO vals VALUES(2, 3, 'kept', 'kept', 4, x'02000000');",
                           nullptr, nullptr, nullptr));
    sqlite3_close(db);
    // The root is switched so the registry calls below open this hand-made hive.
    SetPrefixRoot(other);

    DWORD v = 0;
    // The value on App survives with 2, while the loop row and its value are gone.
    EXPECT_EQ(2u, RegGetDword(HKEY_CURRENT_USER, L"Software\\App", L"kept").value_or(0));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\App\\Loop"));
    // Deleting the whole Software tree completes, and the hive takes new writes afterwards.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTree(HKEY_CURRENT_USER, L"Software"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software"));
    HKEY k = Create(HKEY_CURRENT_USER, L"Software\\After");
    EXPECT_EQ(ERROR_SUCCESS, RegSetDword(k, L"v", 7));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(k, L"v", &v));
    RegCloseKey(k);
}

}  // namespace
