// The journal of an install's files: what a failed install puts back, what it keeps when
// it cannot, and which folders of copies the sweep of leftovers removes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "installer/install_journal.h"
#include "installer/setup_platform.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

namespace {

namespace fs = std::filesystem;

class InstallJournalTest : public corvalo_testing::PrefixTest {
protected:
    static fs::path Temp() { return *sys::ToHostPath(sys::GetTempPath()); }

    // The names in the temporary folder that begin with "SetupJournal".
    static std::set<std::string> JournalNames() {
        std::set<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(Temp(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind("SetupJournal", 0) == 0) names.insert(name);
        }
        return names;
    }

    // Runs what while every descriptor from the lowest free one on is refused: no file
    // can be opened meanwhile.
    template <typename What>
    static void WithNoFileToOpen(What what) {
        const int lowest = ::dup(0);
        ASSERT_GE(lowest, 0);
        ::close(lowest);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(lowest);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        what();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    }

    // What a journal's record holds: the file, a NUL and the folder the install wrote
    // it into.
    static std::string Record(const std::wstring& file, const std::wstring& folder) {
        return sys::WideToUtf8(file) + std::string(1, '\0') + sys::WideToUtf8(folder);
    }

    static std::map<std::string, std::string> FilesIn(const fs::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    }
};

// A failed install: a file written again with its own bytes needs nothing, a changed one
// gets its old content back (also one the failed write left missing), one the run made
// goes. A file that cannot be put back (a folder now stands in its place) is the only one
// the line counts: its old content stays, named after it, in a folder no sweep removes,
// and the line names the file and that copy.
TEST_F(InstallJournalTest, AFailedInstallPutsBackWhatChangedAndKeepsWhatItCannot) {
    const std::wstring dir = L"C:\\P\\";
    ASSERT_TRUE(sys::CreateDirectories(dir));
    const std::map<std::wstring, std::string> before = {
        {L"same.bin", "same bytes"},
        {L"changed.bin", "old content"},
        {L"stuck.exe", "old content of stuck"},
        {L"gone.bin", "old content of gone"},
    };
    for (const auto& [name, bytes] : before) ASSERT_TRUE(sys::WriteFile(dir + name, bytes));
    std::wstring line;
    {
        InstallJournal journal;
        for (const wchar_t* name : {L"same.bin", L"changed.bin", L"made.bin", L"stuck.exe", L"gone.bin"})
            ASSERT_TRUE(journal.BeforeWrite(dir + name, dir)) << sys::WideToUtf8(name);
        ASSERT_TRUE(sys::WriteFile(dir + L"same.bin", "same bytes"));
        ASSERT_TRUE(sys::WriteFile(dir + L"changed.bin", "new and longer content"));
        ASSERT_TRUE(sys::WriteFile(dir + L"made.bin", "made"));
        ASSERT_TRUE(sys::DeleteFile(dir + L"stuck.exe"));
        ASSERT_TRUE(sys::CreateDirectories(dir + L"stuck.exe"));
        ASSERT_TRUE(sys::WriteFile(dir + L"stuck.exe\\inside", "x"));
        ASSERT_TRUE(sys::DeleteFile(dir + L"gone.bin"));
        line = journal.RollBack();
        EXPECT_TRUE(journal.Empty());
    }
    EXPECT_EQ(sys::ReadFile(dir + L"same.bin"), "same bytes");
    EXPECT_EQ(sys::ReadFile(dir + L"changed.bin"), "old content");
    EXPECT_EQ(sys::ReadFile(dir + L"gone.bin"), "old content of gone");
    EXPECT_FALSE(sys::PathExists(dir + L"made.bin"));

    const std::set<std::string> left = JournalNames();
    ASSERT_EQ(left.size(), 1u);
    const std::string kept = *left.begin();
    EXPECT_EQ(kept.size(), std::string("SetupJournal").size() + 6 + std::string(".kept").size()) << kept;
    EXPECT_EQ(kept.substr(kept.size() - 5), ".kept");
    const std::map<std::string, std::string> copies = FilesIn(Temp() / kept);
    ASSERT_EQ(copies.size(), 1u) << "only the copy of the file not put back";
    EXPECT_EQ(copies.begin()->second, "old content of stuck");
    EXPECT_EQ(copies.begin()->first.substr(copies.begin()->first.find(' ')), " stuck.exe");
    const std::wstring keptFolder = sys::GetTempPath() + sys::Utf8ToWide(kept);
    EXPECT_EQ(line, L"1 of the files it had written could not be put back, the first of them " + dir +
                        L"stuck.exe, whose old content is kept as " + keptFolder + L"\\" +
                        sys::Utf8ToWide(copies.begin()->first) + L"; no setup removes the folder " + keptFolder);

    // No later run takes that folder away, with the setup lock or without it.
    InstallJournal::RemoveLeftovers(false);
    InstallJournal::RemoveLeftovers(true);
    EXPECT_EQ(JournalNames(), std::set<std::string>{kept});
}

// Everything went back: the line says so and the copies go.
TEST_F(InstallJournalTest, AllPutBackLeavesNoCopies) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\P"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\P\\a.bin", "old"));
    InstallJournal journal;
    ASSERT_TRUE(journal.BeforeWrite(L"C:\\P\\a.bin", L"C:\\P"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\P\\a.bin", "new"));
    EXPECT_EQ(journal.RollBack(), L"the files it had written were put back as they were");
    EXPECT_EQ(sys::ReadFile(L"C:\\P\\a.bin"), "old");
    EXPECT_TRUE(JournalNames().empty());
}

// The sweep takes only what the journal left: a folder of exactly the shape it makes
// (the prefix and six letters or digits, holding its mark and numbered copies) whose run
// has ended; one never marked only while the caller holds the setup lock. A person's
// folder of a similar name, a link, a kept folder and a live run's folder stay.
TEST_F(InstallJournalTest, TheSweepRemovesOnlyTheFoldersOfEndedRuns) {
    struct Row {
        const char* name;
        std::vector<const char*> files;  // a name ending in '/' is a folder
        bool goesWithoutLock;
        bool goesWithLock;
    } rows[] = {
        {"SetupJournalAb12Cd", {".owner", "0", "1"}, true, true},  // its run ended
        {"SetupJournalEf34Gh", {"0", "1"}, false, true},           // never marked
        {"SetupJournalIj56Kl", {}, false, true},                   // empty, never marked
        {"SetupJournal my notes", {"notes.txt"}, false, false},    // a person's
        {"SetupJournalMn78Op", {".owner", "0", "notes.txt"}, false, false},
        {"SetupJournalQr90St", {".owner", "0", "2/"}, false, false},
        {"SetupJournalUv12", {".owner", "0"}, false, false},          // too short
        {"SetupJournalWx34Yz5", {".owner", "0"}, false, false},       // too long
        {"SetupJournalAa11Bb.kept", {"0 update.exe"}, false, false},  // given up for good
    };
    const fs::path temp = Temp();
    for (const Row& row : rows) {
        fs::create_directories(temp / row.name);
        for (const char* file : row.files) {
            const std::string name = file;
            if (name.back() == '/')
                fs::create_directories(temp / row.name / name.substr(0, name.size() - 1));
            else
                std::ofstream(temp / row.name / name) << "x";
        }
    }
    // A link of the shape, to a folder of the shape's content, and a file of the shape.
    fs::create_directories(temp / "elsewhere");
    std::ofstream(temp / "elsewhere" / "0") << "x";
    fs::create_directory_symlink(temp / "elsewhere", temp / "SetupJournalLn12Ks");
    std::ofstream(temp / "SetupJournalFi12Le") << "x";
    // A run that lives.
    setup::platform::OwnedTempFolder live;
    ASSERT_TRUE(live.Make(L"SetupJournal"));
    const std::string liveName = sys::WideToUtf8(live.Path().substr(sys::GetTempPath().size()));
    std::ofstream(temp / liveName / "0") << "x";

    std::set<std::string> expected = JournalNames();
    InstallJournal::RemoveLeftovers(false);
    for (const Row& row : rows)
        if (row.goesWithoutLock) expected.erase(row.name);
    EXPECT_EQ(JournalNames(), expected) << "without the setup lock";
    InstallJournal::RemoveLeftovers(true);
    for (const Row& row : rows)
        if (row.goesWithLock) expected.erase(row.name);
    EXPECT_EQ(JournalNames(), expected) << "with the setup lock";
    EXPECT_TRUE(fs::exists(temp / "elsewhere" / "0"));
    EXPECT_TRUE(fs::exists(temp / liveName / "0"));
    EXPECT_TRUE(fs::exists(temp / "SetupJournal my notes" / "notes.txt"));

    // Once its run lets go of it, the live one goes too.
    live.Release();
    InstallJournal::RemoveLeftovers(false);
    EXPECT_FALSE(fs::exists(temp / liveName));
}

// The folder of copies made but not marked (here the process may open no more files, so
// its mark cannot be made) is removed at once; the install refuses to write the file, and
// its line says that the copies could not be kept: which folder and why.
TEST_F(InstallJournalTest, AFolderOfCopiesThatCannotBeMarkedGoesAndTheLineSaysWhy) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\P"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\P\\a.bin", "old"));
    const std::wstring temp = sys::GetTempPath();
    InstallJournal journal;
    setup::platform::OwnedTempFolder folder;
    bool made = true;
    bool written = true;
    WithNoFileToOpen([&] {
        made = folder.Make(L"SetupJournal");
        written = journal.BeforeWrite(L"C:\\P\\a.bin", L"C:\\P");
    });

    EXPECT_FALSE(made);
    EXPECT_TRUE(folder.Path().empty());
    const std::wstring start = L"the folder " + temp + L"SetupJournal";
    const std::wstring why = L" could not be marked as this setup's: Too many open files";
    ASSERT_EQ(folder.Failure().rfind(start, 0), 0u) << sys::WideToUtf8(folder.Failure());
    EXPECT_EQ(folder.Failure().substr(start.size() + 6), why);
    EXPECT_FALSE(written) << "no file is written without its copy";
    EXPECT_TRUE(JournalNames().empty()) << "the unmarked folders went at once";
    EXPECT_EQ(sys::ReadFile(L"C:\\P\\a.bin"), "old");

    EXPECT_FALSE(journal.Empty()) << "the refusal is the install's to tell";
    const std::wstring line = journal.RollBack();
    const std::wstring says = L"the copies of the files it would replace could not be kept (" + start;
    ASSERT_EQ(line.rfind(says, 0), 0u) << sys::WideToUtf8(line);
    EXPECT_EQ(line.substr(says.size() + 6), why + L"), and a file without its copy is not written");
}

// An ended run's journal as a kill leaves it, made by hand: a copy and a record for each
// file the run was about to write. The next install puts it back before its own work: a
// file cut short gets its old bytes, a record whose copy is gone counts as put back, a
// copy without a record is left alone (its file was never written over), a file the run
// made stays. What cannot be put back is kept where the line says, and the next run's
// own journal takes it over: should that run fail too, its line names the kept copy and
// never says the file was put back.
TEST_F(InstallJournalTest, TheNextInstallPutsBackWhatAnEndedRunHadWritten) {
    const std::wstring dir = L"C:\\P\\";
    ASSERT_TRUE(sys::CreateDirectories(dir + L"stuck.exe"));
    ASSERT_TRUE(sys::WriteFile(dir + L"stuck.exe\\inside", "x"));
    const std::map<std::wstring, std::string> now = {
        {L"cut.exe", "old"},             // cut short by the kill
        {L"put-back.bin", "its bytes"},  // its copy went as it was put back
        {L"untouched.bin", "untouched"},
        {L"made.bin", "made by the run"},
        {L"other.bin", "half"},
    };
    for (const auto& [name, bytes] : now) ASSERT_TRUE(sys::WriteFile(dir + name, bytes));
    struct Entry {
        const char* number;
        const wchar_t* file;  // nullptr: no record
        const char* copy;     // nullptr: no copy
    };
    const struct Folder {
        const char* name;
        std::vector<Entry> entries;
    } folders[] = {
        {"SetupJournalAb12Cd",
         {{"0", L"cut.exe", "old bytes of cut"},
          {"1", L"put-back.bin", nullptr},
          {"2", nullptr, "never written over"},
          {"3", L"stuck.exe", "old bytes of stuck"}}},
        {"SetupJournalEf34Gh", {{"0", L"other.bin", "whole"}}},
        {"SetupJournalIj56Kl", {{"0", nullptr, "a copy only"}}},
    };
    for (const Folder& folder : folders) {
        const fs::path at = Temp() / folder.name;
        fs::create_directories(at);
        std::ofstream(at / ".owner");  // marked, and its run has ended
        for (const Entry& entry : folder.entries) {
            if (entry.copy != nullptr) std::ofstream(at / entry.number, std::ios::binary) << entry.copy;
            if (entry.file != nullptr)
                std::ofstream(at / (std::string(entry.number) + ".name"), std::ios::binary)
                    << Record(dir + entry.file, dir);
        }
    }

    const InstallJournal::EndedRuns ended = InstallJournal::PutBackLeftovers();
    const std::vector<std::wstring>& lines = ended.lines;

    EXPECT_EQ(sys::ReadFile(dir + L"cut.exe"), "old bytes of cut");
    EXPECT_EQ(sys::ReadFile(dir + L"put-back.bin"), "its bytes");
    EXPECT_EQ(sys::ReadFile(dir + L"untouched.bin"), "untouched");
    EXPECT_EQ(sys::ReadFile(dir + L"made.bin"), "made by the run");
    EXPECT_EQ(sys::ReadFile(dir + L"other.bin"), "whole");
    const std::set<std::string> left = JournalNames();
    ASSERT_EQ(left, std::set<std::string>{"SetupJournalAb12Cd.kept"}) << "the others went";
    EXPECT_EQ(FilesIn(Temp() / "SetupJournalAb12Cd.kept"),
              (std::map<std::string, std::string>{{"3 stuck.exe", "old bytes of stuck"}}));
    const std::wstring kept = sys::GetTempPath() + L"SetupJournalAb12Cd.kept";
    const std::wstring says = L"1 of the files it had written could not be put back, the first of them " + dir +
                              L"stuck.exe, whose old content is kept as " + kept + L"\\3 stuck.exe";
    EXPECT_EQ(std::set<std::wstring>(lines.begin(), lines.end()),
              (std::set<std::wstring>{
                  L"an install that ended before it was done had changed files; " + says +
                      L"; no setup removes the folder " + kept,
                  L"an install that ended before it was done had changed files; the files it had written were put "
                  L"back as they were"}));

    // The install itself fails with the file still not put back. Only the journal it is
    // handed to takes it over; one made anywhere else has nothing.
    InstallJournal elsewhere;
    EXPECT_TRUE(elsewhere.Empty());
    InstallJournal journal;
    journal.TakeOver(ended.notBack);
    EXPECT_FALSE(journal.Empty());
    EXPECT_EQ(journal.RollBack(), says);
    EXPECT_EQ(FilesIn(Temp() / "SetupJournalAb12Cd.kept").at("3 stuck.exe"), "old bytes of stuck");
    EXPECT_TRUE(InstallJournal::PutBackLeftovers().lines.empty());
    EXPECT_EQ(JournalNames(), left);
}

// A folder of the journal's shape that another user could have written names nothing to
// write back: it is only swept, and the file it names keeps its bytes.
TEST_F(InstallJournalTest, AnEndedJournalOthersCouldWriteIsNotPutBack) {
    const std::wstring file = L"C:\\P\\target.bin";
    const struct {
        const char* what;
        fs::perms mode;
        bool otherOwner;
    } rows[] = {
        {"writable by all", fs::perms::all, false},
        {"writable by its group", fs::perms::owner_all | fs::perms::group_all, false},
        {"another user's", fs::perms::owner_all, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.otherOwner && ::geteuid() != 0) continue;  // only root can give a folder away
        ASSERT_TRUE(sys::CreateDirectories(L"C:\\P"));
        ASSERT_TRUE(sys::WriteFile(file, "the person's"));
        const fs::path at = Temp() / "SetupJournalMn78Op";
        fs::create_directories(at);
        std::ofstream(at / ".owner");
        std::ofstream(at / "0", std::ios::binary) << "planted";
        std::ofstream(at / "0.name", std::ios::binary) << Record(file, L"C:\\P");
        fs::permissions(at, row.mode);
        if (row.otherOwner) {
            ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
        }

        EXPECT_TRUE(InstallJournal::PutBackLeftovers().lines.empty());
        EXPECT_EQ(sys::ReadFile(file), "the person's");
        EXPECT_TRUE(JournalNames().empty()) << "it is swept";
        std::error_code ec;
        fs::remove_all(at, ec);
    }
}

// A copy that cannot be named after its file (a name the file system takes, with the
// number before it, no more) is kept as "N.kept" beside the record that names the file,
// so its folder is not of the shape the sweep removes: also where the folder can be
// neither renamed (a folder of its new name is there) nor marked as kept (no file can be
// opened at that moment).
TEST_F(InstallJournalTest, AKeptCopyThatCannotTakeItsFilesNameKeepsItsFolderFromTheSweep) {
    const std::wstring name = std::wstring(250, L'n') + L".bin";
    const std::wstring file = L"C:\\P\\" + name;
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "neither renamed nor marked" : "renamed");
        for (const std::string& left : JournalNames()) fs::remove_all(Temp() / left);
        ASSERT_TRUE(sys::CreateDirectories(L"C:\\P"));
        ASSERT_TRUE(sys::WriteFile(file, "old"));
        InstallJournal journal;
        ASSERT_TRUE(journal.BeforeWrite(file, L"C:\\P"));
        ASSERT_EQ(JournalNames().size(), 1u);
        const std::string folder = *JournalNames().begin();
        ASSERT_TRUE(sys::DeleteFile(file));
        ASSERT_TRUE(sys::CreateDirectories(file));  // it cannot be put back
        std::wstring line;
        if (blocked) {
            fs::create_directories(Temp() / (folder + ".kept") / "mine");
            WithNoFileToOpen([&] { line = journal.RollBack(); });
        } else {
            line = journal.RollBack();
        }
        const std::string keptName = blocked ? folder : folder + ".kept";
        const std::map<std::string, std::string> kept = FilesIn(Temp() / keptName);
        EXPECT_EQ(kept.count("0.kept"), 1u);
        EXPECT_EQ(kept.count("0"), 0u);
        EXPECT_EQ(kept.at("0.name"), Record(file, L"C:\\P"));
        const std::wstring keptFolder = sys::GetTempPath() + sys::Utf8ToWide(keptName);
        EXPECT_EQ(line, L"1 of the files it had written could not be put back, the first of them " + file +
                            L", whose old content is kept as " + keptFolder +
                            L"\\0.kept; no setup removes the folder " + keptFolder);

        InstallJournal::RemoveLeftovers(true);
        EXPECT_TRUE(InstallJournal::PutBackLeftovers().lines.empty());
        EXPECT_EQ(FilesIn(Temp() / keptName), kept) << "no later run takes it";
        ASSERT_TRUE(sys::RemoveDirectory(file));
    }
}

// A journal as its run leaves it, made by hand: its mark unless the run gave it up, and
// a copy with its record for each file. record: the record's bytes.
void Plant(const fs::path& at, bool marked, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::create_directories(at);
    fs::permissions(at, fs::perms::owner_all);
    if (marked) std::ofstream(at / ".owner");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::ofstream(at / std::to_string(i), std::ios::binary) << entries[i].second;
        std::ofstream(at / (std::to_string(i) + ".name"), std::ios::binary) << entries[i].first;
    }
}

// A run gives its journal up, by taking its mark out, before it removes the copies: a
// removal cut short after that leaves a folder whose records a later put-back must not
// follow (the files are the finished install's). Such a folder is only swept, with no
// line; one still marked (its run was killed while it wrote) is put back.
TEST_F(InstallJournalTest, AJournalItsRunGaveUpPutsNothingBack) {
    const std::wstring file = L"C:\\P\\main.exe";
    const struct {
        const char* what;
        bool marked;
        const char* after;
    } rows[] = {
        {"killed while it wrote", true, "old"},
        {"given up, its removal cut short", false, "new"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(sys::CreateDirectories(L"C:\\P"));
        ASSERT_TRUE(sys::WriteFile(file, "new"));
        Plant(Temp() / "SetupJournalAb12Cd", row.marked, {{Record(file, L"C:\\P"), "old"}});

        const InstallJournal::EndedRuns ended = InstallJournal::PutBackLeftovers();
        EXPECT_EQ(sys::ReadFile(file), row.after);
        EXPECT_EQ(ended.lines.size(), row.marked ? 1u : 0u);
        EXPECT_TRUE(ended.notBack.empty());
        EXPECT_TRUE(JournalNames().empty()) << "it went either way";
    }
}

// What a killed install's journal names is written back only where that install wrote:
// below the folder its record names, on a way through no link that leads out of it, and
// not through a link at the file's own name. A file it does not write keeps what it has;
// its old content is kept where the line names it. A link that ends inside the folder
// is followed, as the install followed it.
TEST_F(InstallJournalTest, APutBackWritesOnlyBelowTheFolderTheInstallWroteInto) {
    const fs::path drive = *sys::ToHostPath(L"C:\\");
    const struct Row {
        const char* what;
        std::wstring file;              // as the record names it
        const wchar_t* folder;          // nullptr: a record of an earlier build, the file alone
        std::function<void()> arrange;  // after the install folder C:\P and C:\Person are made
        std::wstring looked;            // the file whose bytes are looked at afterwards
        std::string after;              // its bytes then
        std::wstring why;               // empty: put back
    } rows[] = {
        {"a folder on the way is a link out of the folder", L"C:\\P\\Res\\icon.png", L"C:\\P",
         [&] { fs::create_directory_symlink(drive / "Person", drive / "P" / "Res"); }, L"C:\\Person\\icon.png", "mine",
         L"the way to it goes through C:\\P\\Res, a link that leads out of C:\\P"},
        {"a link with no end on the way", L"C:\\P\\Gone\\icon.png", L"C:\\P",
         [&] { fs::create_directory_symlink(drive / "Nowhere", drive / "P" / "Gone"); }, L"C:\\Nowhere\\icon.png", "",
         L"the way to it goes through C:\\P\\Gone, a link that leads out of C:\\P"},
        {"the file is a link", L"C:\\P\\main.exe", L"C:\\P",
         [&] { fs::create_symlink(drive / "Person" / "icon.png", drive / "P" / "main.exe"); }, L"C:\\Person\\icon.png",
         "mine", L"a link stands at its name"},
        {"a file outside the folder", L"C:\\Person\\icon.png", L"C:\\P", [] {}, L"C:\\Person\\icon.png", "mine",
         L"it lies outside C:\\P, the folder the install wrote into"},
        {"a file that climbs out of the folder", L"C:\\P\\..\\Person\\icon.png", L"C:\\P", [] {},
         L"C:\\Person\\icon.png", "mine", L"it lies outside C:\\P, the folder the install wrote into"},
        {"a record of an earlier build", L"C:\\P\\main.exe", nullptr,
         [] { ASSERT_TRUE(sys::WriteFile(L"C:\\P\\main.exe", "new")); }, L"C:\\P\\main.exe", "new",
         L"its record names no folder the install wrote into"},
        {"a link that ends inside the folder", L"C:\\P\\Alias\\in.bin", L"C:\\P\\",
         [&] {
             fs::create_directories(drive / "P" / "Real");
             std::ofstream(drive / "P" / "Real" / "in.bin") << "new";
             fs::create_directory_symlink("Real", drive / "P" / "Alias");
         },
         L"C:\\P\\Real\\in.bin", "old", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const char* made : {"P", "Person", "Nowhere"}) fs::remove_all(drive / made);
        for (const std::string& left : JournalNames()) fs::remove_all(Temp() / left);
        fs::create_directories(drive / "P");
        fs::create_directories(drive / "Person");
        std::ofstream(drive / "Person" / "icon.png") << "mine";
        row.arrange();
        const std::string record = row.folder == nullptr ? sys::WideToUtf8(row.file) : Record(row.file, row.folder);
        Plant(Temp() / "SetupJournalAb12Cd", true, {{record, "old"}});

        const InstallJournal::EndedRuns ended = InstallJournal::PutBackLeftovers();
        EXPECT_EQ(sys::ReadFile(row.looked).value_or(""), row.after);
        EXPECT_FALSE(fs::exists(drive / "Nowhere")) << "nothing made at a link's missing end";
        ASSERT_EQ(ended.lines.size(), 1u);
        const std::wstring& line = ended.lines[0];
        if (row.why.empty()) {
            EXPECT_EQ(line,
                      L"an install that ended before it was done had changed files; the files it had written "
                      L"were put back as they were");
            EXPECT_TRUE(JournalNames().empty());
            continue;
        }
        const std::wstring kept = sys::GetTempPath() + L"SetupJournalAb12Cd.kept";
        const std::wstring copy = kept + L"\\0 " + sys::PathFileName(row.file);
        EXPECT_EQ(line,
                  L"an install that ended before it was done had changed files; 1 of the files it had written "
                  L"could not be put back, the first of them " +
                      row.file + L" (not written: " + row.why + L"), whose old content is kept as " + copy +
                      L"; no setup removes the folder " + kept);
        EXPECT_EQ(sys::ReadFile(copy), "old");
        EXPECT_EQ(ended.notBack.size(), 1u) << "handed to the install that follows";
        if (!ended.notBack.empty()) {
            EXPECT_EQ(ended.notBack[0].copy, copy);
        }
    }
    for (const char* made : {"Person", "Nowhere"}) fs::remove_all(drive / made);
}

// The journal folder is judged and read as it was opened: another folder swapped in at
// its name after the opening (a user who may rename in the temporary folder) is neither
// read nor put back from, and the files its records name keep their bytes.
TEST_F(InstallJournalTest, AJournalFolderSwappedAfterItWasOpenedIsNotRead) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\P"));
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Outside"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\P\\a.bin", "new"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\Outside\\only-root.bin", "its own"));
    const fs::path journal = Temp() / "SetupJournalAb12Cd";
    const fs::path other = Temp() / "swapped in";
    Plant(journal, true, {{Record(L"C:\\P\\a.bin", L"C:\\P"), "old"}});
    Plant(other, true, {{Record(L"C:\\Outside\\only-root.bin", L"C:\\Outside"), "planted"}});

    const fs::path signal = *sys::ToHostPath(L"C:\\") / "held";
    ::setenv("CORVALO_SETUP_HOLD_AT", "opened:SetupJournalAb12Cd", 1);
    ::setenv("CORVALO_SETUP_HOLD_SIGNAL", "C:\\held", 1);
    ::setenv("CORVALO_SETUP_HOLD_RESUME", "1", 1);
    std::atomic<bool> done{false};
    bool swapped = false;
    std::thread swapper([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && !fs::exists(signal) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!fs::exists(signal)) return;
        swapped = ::renameat2(AT_FDCWD, journal.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
        fs::remove(signal);
    });
    const InstallJournal::EndedRuns ended = InstallJournal::PutBackLeftovers();
    done = true;
    swapper.join();
    for (const char* name : {"CORVALO_SETUP_HOLD_AT", "CORVALO_SETUP_HOLD_SIGNAL", "CORVALO_SETUP_HOLD_RESUME"})
        ::unsetenv(name);
    ASSERT_TRUE(swapped) << "the put-back never held once it had opened the journal";

    EXPECT_EQ(sys::ReadFile(L"C:\\Outside\\only-root.bin"), "its own");
    EXPECT_EQ(sys::ReadFile(L"C:\\P\\a.bin"), "old") << "put back from the journal it opened";
    EXPECT_EQ(ended.lines, std::vector<std::wstring>{L"an install that ended before it was done had changed files; "
                                                     L"the files it had written were put back as they were"});
    const std::map<std::string, std::string> left = FilesIn(journal);
    EXPECT_TRUE(left.count("0") != 0 && left.at("0") == "planted") << "the folder swapped in is left as it is";
    EXPECT_TRUE(fs::is_empty(other)) << "the journal opened was emptied";
}

}  // namespace
