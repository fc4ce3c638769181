// What the updater refuses and how it answers the service's other answers: unsafe
// archives and list files, wrong package digests, no update, no answer, broken
// answers, and an offered version that is not newer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sys/file.h"
#include "sys/ini.h"
#include "sys/text.h"
#include "update_test_support.h"

namespace update_test {
namespace {

// One row for both parameterised suites. The label names the test and is what PrintTo prints.
// checkInfo becomes the archive's check.info, and excludeInfo becomes its exclude.info. refused is
// the list spelling the install log must quote; only OwnPlaceInstallTest reads it, so the rows in
// Entries leave it "".
struct UnsafePackageCase {
    const char* label;
    std::vector<ZipEntry> extra;  // added to a package that is otherwise fine
    std::string checkInfo;
    std::string excludeInfo;
    const char* refused = "";  // the entry the log names
};

// Lets gtest print a failing row by its label instead of dumping the struct's bytes.
void PrintTo(const UnsafePackageCase& c, std::ostream* os) { *os << c.label; }

class UnsafePackageTest : public UpdaterTest, public ::testing::WithParamInterface<UnsafePackageCase> {};

// A silent run downloads and unpacks, and the refusal happens at unpacking. It must give exactly
// one unzip_error report whose downloadUrl and from are empty. Compare download_error at 229,
// which carries from.
TEST_P(UnsafePackageTest, IsRefusedAndReportedAsUnzipError) {
    const UnsafePackageCase& c = GetParam();
    Offer(Package({{"a.txt", "new a"}}, c.checkInfo, c.excludeInfo, c.extra));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);

    const auto reports = service.ErrorReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields.at("errorDesc"), "unzip_error");
    EXPECT_EQ(reports[0].fields.at("downloadUrl"), "");
    EXPECT_EQ(reports[0].fields.at("from"), "");
    // pid is 124 for this unzip refusal, while the request_error at 215 carries 122; the expected
    // pid differs by kind of error.
    EXPECT_EQ(reports[0].query.find("pid")->second, "124");
    EXPECT_EQ(reports[0].query.find("sv")->second, kInstalledVersion);
    // Nothing was recorded for an install, nothing landed outside, the work folder is gone.
    EXPECT_FALSE(Exists(kWorkFolder + L"\\deploy.ini"));
    EXPECT_FALSE(Exists(kWorkFolder + L"\\UpdateFile"));
    // These are the places the climbing, absolute and drive-letter rows would write to if their
    // names were followed.
    EXPECT_FALSE(Exists(L"C:\\ProgramData\\Quenzel\\Corvalo\\update\\evil.txt"));
    EXPECT_FALSE(Exists(L"C:\\evil.txt"));
    // "old a" is what the fixture installed, so the program folder was not touched.
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
}

// The first five rows add an archive entry with a parent step, an absolute path, a drive letter or
// a link to /etc. The last three add no entry, so the refusal can only come from check.info or
// exclude.info naming a climbing or absolute path.
INSTANTIATE_TEST_SUITE_P(Entries, UnsafePackageTest,
                         ::testing::Values(UnsafePackageCase{"DotDot", {{"../evil.txt", "x"}}, "a.txt\n", ""},
                                           UnsafePackageCase{
                                               "DotDotBackslash", {{"sub\\..\\..\\evil.txt", "x"}}, "a.txt\n", ""},
                                           UnsafePackageCase{"Absolute", {{"/evil.txt", "x"}}, "a.txt\n", ""},
                                           UnsafePackageCase{"DriveLetter", {{"C:/evil.txt", "x"}}, "a.txt\n", ""},
                                           UnsafePackageCase{"Link", {{"link", "/etc", 0777, true}}, "a.txt\n", ""},
                                           UnsafePackageCase{"CheckInfoClimbs", {}, "a.txt\n..\\..\\evil.txt\n", ""},
                                           UnsafePackageCase{"CheckInfoAbsolute", {}, "C:\\Windows\\evil.txt\n", ""},
                                           UnsafePackageCase{"ExcludeInfoClimbs", {}, "a.txt\n", "..\\keep.cfg\n"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Entries naming the updater's own places in the program folder (its backup, the backup's
// marker, the backups set aside with theirs), each with the file the archive brings for it.
const std::vector<UnsafePackageCase> kOwnPlaceCases = {
    {"BackUpItself", {{"BackUp", "x"}}, "a.txt\nBackUp\n", "", "BackUp"},
    {"BelowBackUp", {{"BackUp/a.txt", "x"}}, "BackUp\\a.txt\na.txt\n", "", "BackUp\\a.txt"},
    {"BelowBackUpInOtherLetters", {{"bACKuP/a.txt", "x"}}, "a.txt\nbACKuP\\a.txt\n", "", "bACKuP\\a.txt"},
    {"Marker", {{"BackUp.pending", "backup\n"}}, "a.txt\nBackUp.pending\n", "", "BackUp.pending"},
    {"MarkerInOtherLetters", {{"backup.PENDING", "backup\n"}}, "a.txt\nbackup.PENDING\n", "", "backup.PENDING"},
    {"MarkerAfterADotComponent",
     {{"BackUp.pending", "backup\n"}},
     "a.txt\n.\\BackUp.pending\n",
     "",
     ".\\BackUp.pending"},
    {"SetAsideBackUp", {{"BackUp.unresolved-12", "x"}}, "a.txt\nBackUp.unresolved-12\n", "", "BackUp.unresolved-12"},
    {"BelowASetAsideBackUp",
     {{"BackUp.unresolved-3/a.txt", "x"}},
     "a.txt\nBackUp.unresolved-3\\a.txt\n",
     "",
     "BackUp.unresolved-3\\a.txt"},
    {"SetAsideMarker",
     {{"BackUp.unresolved-3.pending", "x"}},
     "a.txt\nBackUp.unresolved-3.pending\n",
     "",
     "BackUp.unresolved-3.pending"},
    {"ExcludedMarker", {}, "a.txt\n", "BackUp.pending\n", "BackUp.pending"},
};

// Each row puts the updater's own name in check.info and a matching file in the archive, except
// ExcludedMarker, which names it only in exclude.info. The "OtherLetters" rows expect matching
// without regard to case, and the ".\\" row expects a leading dot component to be seen through.
INSTANTIATE_TEST_SUITE_P(OwnPlaces, UnsafePackageTest, ::testing::ValuesIn(kOwnPlaceCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The same package unpacked by an earlier build, which did not refuse such entries: the
// install refuses it before its preparation program starts or anything moves.
class OwnPlaceInstallTest : public UpdaterTest, public ::testing::WithParamInterface<UnsafePackageCase> {};

// Two runs. The first accepts an ordinary package so that deploy.ini and the download name exist.
// The test then swaps in the unsafe package and a hand-made unpack folder. The /fromlauncher
// install must refuse before the preparation program or any process closing, and leave the program
// folder exactly as snapshotted.
TEST_P(OwnPlaceInstallTest, IsRefusedBeforeAnythingMovesOrStarts) {
    const UnsafePackageCase& c = GetParam();
    std::vector<ZipEntry> extras = c.extra;
    // When started, this program leaves a marker that Marker reads at 125; mode 0755 is applied by
    // the chmod at 118.
    extras.push_back({"beforeupdate.exe", MarkerProgramBytes(), 0755});
    // The download, answer and deploy.ini of an ordinary package, then its package,
    // answer and unpack folder as that build left them.
    auto offer = Offer(Package({{"a.txt", "new a"}}, "a.txt\n", "", extras));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    // deploy.ini records under DownFileName the file the first run saved in DownLoadFile.
    const std::wstring name =
        sys::GetPrivateProfileString(L"DownFileName", L"DownFileName", L"", kWorkFolder + L"\\deploy.ini");
    // If the first run refused the ordinary package there is nothing to swap, so the test stops
    // here.
    ASSERT_FALSE(name.empty());
    const std::string package = Package({{"a.txt", "new a"}}, c.checkInfo, c.excludeInfo, extras);
    WriteFile(kWorkFolder + L"\\DownLoadFile\\" + name, package);
    // The answer is rewritten with the swapped package's digest, so the install's digest check
    // passes and only the list check can refuse.
    offer.md5 = Md5Hex(package);
    WriteFile(kWorkFolder + L"\\update.xml", corvalo_testing::UpdateService::OfferXml(offer));
    const std::wstring unpack = kWorkFolder + L"\\UpdateFile";
    // Removes what the first run unpacked, so the install sees only the tree written below.
    ASSERT_TRUE(sys::RemoveTree(unpack));
    std::vector<ZipEntry> unpacked = extras;
    unpacked.push_back({"a.txt", "new a"});
    unpacked.push_back({"check.info", c.checkInfo});
    // exclude.info is written only for rows that have one, so the other rows have no such file in
    // the unpack folder.
    if (!c.excludeInfo.empty()) unpacked.push_back({"exclude.info", c.excludeInfo});
    for (const ZipEntry& e : unpacked) {
        const std::wstring path = unpack + L"\\" + sys::Utf8ToWide(e.name);
        WriteFile(path, e.bytes);
        // Gives each unpacked file its entry's mode on the host file system, so beforeupdate.exe
        // could actually run if the install reached it.
        ASSERT_EQ(::chmod(sys::ToHostPath(path)->c_str(), e.mode), 0);
    }
    // Taken after all set-up and compared at 124, so any change the install makes to the program
    // folder fails the test.
    const auto product = Snapshot(kProgramFolder);

    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);

    EXPECT_EQ(Snapshot(kProgramFolder), product);
    EXPECT_EQ(Marker(L"beforeupdate.exe"), "") << "the preparation program was started";
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("UnZipFile: list entry naming the updater's own place in the program folder: ") +
                       c.refused + "\n"),
              std::string::npos)
        << log;
    // This log line marks the install's process-closing step; its absence shows the refusal came
    // earlier.
    EXPECT_EQ(log.find("Install: CloseAllProcess"), std::string::npos);
    const auto reports = service.ErrorReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields.at("errorDesc"), "unzip_error");
    EXPECT_FALSE(Exists(unpack));
    EXPECT_FALSE(Exists(kUpdateCfg));
}

INSTANTIATE_TEST_SUITE_P(OwnPlaces, OwnPlaceInstallTest, ::testing::ValuesIn(kOwnPlaceCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Names that only begin like the updater's, its names deeper down, and archive entries
// that no list names (never placed) stay the package's own.
TEST_F(UpdaterTest, NamesLikeTheUpdatersOwnElsewhereStillInstall) {
    // BackUps.txt only begins like the backup's name, and sub\\BackUp.pending lies below the top
    // level. Both are listed and must install. The top-level BackUp.pending is in the archive but
    // in no list, so it must not be placed (154) and must not cause a refusal.
    Offer(Package({{"a.txt", "new a"}, {"BackUps.txt", "new backups"}, {"sub/BackUp.pending", "new pending"}},
                  "a.txt\nBackUps.txt\nsub\\BackUp.pending\n", "", {{"BackUp.pending", "not listed"}}));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_TRUE(Exists(kWorkFolder + L"\\deploy.ini"));
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_NE(LogText().find("update success."), std::string::npos) << LogText();
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    EXPECT_EQ(ReadFile(kProgramFolder + L"BackUps.txt"), "new backups");
    EXPECT_EQ(ReadFile(kProgramFolder + L"sub\\BackUp.pending"), "new pending");
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
    EXPECT_TRUE(service.ErrorReports().empty());
}

// upperCase turns the offered hex digest to capitals. wrong replaces it with the digest of other
// bytes. accepted is whether deploy.ini, written once a download is accepted, must exist
// afterwards.
struct DigestCase {
    const char* label;
    bool upperCase;
    bool wrong;
    bool accepted;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.label; }

class PackageDigestTest : public UpdaterTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(PackageDigestTest, DigestComparedWithoutRegardToCase) {
    const DigestCase& c = GetParam();
    const std::string package = Package({{"a.txt", "new a"}}, "a.txt\n");
    // The offer is edited and offered again at 177, so the run sees the changed digest.
    auto offer = Offer(package);
    if (c.wrong) offer.md5 = Md5Hex("something else");
    if (c.upperCase) {
        // The char goes through unsigned char because std::toupper on a negative char value is
        // undefined.
        for (char& ch : offer.md5) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    service.OfferUpdate(offer);
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    EXPECT_EQ(Exists(kWorkFolder + L"\\deploy.ini"), c.accepted);
    EXPECT_TRUE(service.ErrorReports().empty());  // a wrong digest is not reported
    if (!c.accepted) {
        // A refused package leaves nothing in the work folder except its log files, so the two
        // counts match.
        EXPECT_EQ(Snapshot(kWorkFolder).size(), LogFiles().size());  // only the open log stays
    }
}

// A right digest passes in either case, and a wrong one fails in either case.
INSTANTIATE_TEST_SUITE_P(Digests, PackageDigestTest,
                         ::testing::Values(DigestCase{"Lower", false, false, true},
                                           DigestCase{"Upper", true, false, true},
                                           DigestCase{"Wrong", false, true, false},
                                           DigestCase{"WrongUpper", true, true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Leaves behind an answer, a deploy.ini marking the download as finished, and a downloaded zip. A
// single no-update answer must remove all three without an error report.
TEST_F(UpdaterTest, NoUpdateCleansUpAnEarlierPackage) {
    WriteFile(kWorkFolder + L"\\update.xml", "<old/>");
    WriteFile(kWorkFolder + L"\\deploy.ini", "[IS_OVER]\nDOWN_OVER=yes\n");
    WriteFile(kWorkFolder + L"\\DownLoadFile\\old.zip", "old");
    service.AnswerNoUpdate();
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    EXPECT_EQ(service.CheckRequests().size(), 1u);
    EXPECT_FALSE(Exists(kWorkFolder + L"\\update.xml"));
    EXPECT_FALSE(Exists(kWorkFolder + L"\\deploy.ini"));
    EXPECT_FALSE(Exists(kWorkFolder + L"\\DownLoadFile"));
    EXPECT_TRUE(service.ErrorReports().empty());
}

// An empty body counts as a failed request: the check is asked three times, then reported once as
// request_error.
TEST_F(UpdaterTest, EmptyAnswerIsTriedThreeTimesThenReported) {
    service.AnswerEmptyBody();
    // The second argument adds a language switch, which moves both the check and the report to the
    // /cn/ addresses.
    ASSERT_EQ(RunUpdater(Switches(L"/silent", L";/lang=0")), 0);
    const auto requests = service.CheckRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/cn/checkupdate.ashx");  // language "0" uses its own address
    const auto reports = service.ErrorReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].path, "/cn/user.ashx");
    EXPECT_EQ(reports[0].query.find("pid")->second, "122");
    EXPECT_EQ(reports[0].fields.at("errorDesc"), "request_error");
    EXPECT_EQ(reports[0].fields.at("clientStoreName"), "4000071");
    EXPECT_FALSE(Exists(kWorkFolder + L"\\update.xml"));
}

// Unlike the empty answer, a malformed one is asked only once and is not reported; nothing is
// offered and no answer file is kept.
TEST_F(UpdaterTest, MalformedAnswerOffersNothing) {
    service.AnswerMalformed();
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    EXPECT_EQ(service.CheckRequests().size(), 1u);
    EXPECT_FALSE(Exists(kWorkFolder + L"\\update.xml"));
    EXPECT_TRUE(service.ErrorReports().empty());
}

// An offer pointing at a package the service does not have; the rest of the offer keeps its
// defaults.
TEST_F(UpdaterTest, DownloadFailureIsReportedWithTheAddress) {
    corvalo_testing::UpdateOffer offer;
    offer.md5 = Md5Hex("x");
    offer.packageUrl = service.BaseUrl() + "pkg/missing.zip";
    service.OfferUpdate(offer);
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    const auto reports = service.ErrorReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields.at("errorDesc"), "download_error");
    EXPECT_EQ(reports[0].fields.at("from"), "127.0.0.1");
    EXPECT_FALSE(Exists(kWorkFolder + L"\\deploy.ini"));
}

TEST_F(UpdaterTest, FromLauncherRefusesAVersionThatIsNotNewer) {
    // Offers the installed version itself. The silent run still downloads it (245); only the
    // /fromlauncher install refuses.
    Offer(Package({{"a.txt", "new a"}}, "a.txt\n"), 1, kInstalledVersion);
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_TRUE(Exists(kWorkFolder + L"\\deploy.ini"));
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
    EXPECT_FALSE(Exists(kWorkFolder + L"\\update.xml"));
    // The refusal clears the answer and the update config, and no restart follows (250).
    EXPECT_FALSE(Exists(kUpdateCfg));
    EXPECT_TRUE(Marker(L"Corvalo.exe").empty());  // no restart
}

// The install checks the plain package name. An intact copy under the "_" name must not be used
// while the plain file exists and fails its digest.
TEST_F(UpdaterTest, FromLauncherRefusesAPackageChangedAfterItsCheck) {
    Offer(Package({{"a.txt", "new a"}}, "a.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    const std::wstring name =
        sys::GetPrivateProfileString(L"DownFileName", L"DownFileName", L"", kWorkFolder + L"\\deploy.ini");
    // The plain name is there but altered: the "_" copy must not stand in for it.
    const std::wstring package = kWorkFolder + L"\\DownLoadFile\\" + name;
    ASSERT_TRUE(sys::CopyFile(package, kWorkFolder + L"\\DownLoadFile\\_" + name, false));
    WriteFile(package, "tampered");
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
    EXPECT_TRUE(Marker(L"Corvalo.exe").empty());
}

// With the test at 253, this shows the "_" name is used when the plain name is gone, and that it
// is still checked and installed.
TEST_F(UpdaterTest, PackageKeptOnlyUnderTheUnderscoreNameStillVerifies) {
    Offer(Package({{"a.txt", "new a"}}, "a.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    const std::wstring name =
        sys::GetPrivateProfileString(L"DownFileName", L"DownFileName", L"", kWorkFolder + L"\\deploy.ini");
    ASSERT_TRUE(sys::MoveFile(kWorkFolder + L"\\DownLoadFile\\" + name, kWorkFolder + L"\\DownLoadFile\\_" + name));
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
}

// RunUpdater is called directly rather than through Switches, so only /silent and /path reach the
// updater.
TEST_F(UpdaterTest, MissingUpdateIdIsAParameterError) {
    WriteFile(kWorkFolder + L"\\update.xml", "<old/>");
    ASSERT_EQ(RunUpdater(L"/silent;/path=" + kWorkFolder), 0);
    // The parameter error stops the run before any request to the service.
    EXPECT_TRUE(service.CheckRequests().empty());
    // Only the work folder was set: the clean-up removes it and nothing else.
    EXPECT_FALSE(Exists(kWorkFolder));
    EXPECT_TRUE(Exists(kProgramFolder + L"a.txt"));
}

}  // namespace
}  // namespace update_test
