// The helpers the updater calls: a GET with its own header and time-out, registry
// text values read the way a 32-bit program reads them, and the system's bitness.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hesper/CRegOperation.h"
#include "hesper/CSystemInfo.h"
#include "hesper/NetOperation2.h"
#include "sys/facts.h"
#include "sys/registry.h"
#include "testing/http_server.h"
#include "testing/prefix_fixture.h"

namespace {

// The server serves a body at /x, a 404 at /missing and never answers /slow. Get2 gives the body
// only on success. A 404, a lapsed time-out, a file: URL and a non-null fourth argument each give
// empty text. The "accept:application/xml" text reaches the server as an Accept header.
TEST(NetOperation2, GetSendsTheHeaderAndGivesTheBodyOrNothing) {
    corvalo_testing::HttpServer server;
    server.AddFile("/x", "<r/>");
    server.AddStatus("/missing", 404, "no");
    server.AddNoAnswer("/slow");
    EXPECT_EQ(NetOperation2::Get2(server.Url("/x"), "accept:application/xml", 3000), "<r/>");
    ASSERT_EQ(server.RequestsFor("/x").size(), 1u);
    EXPECT_EQ(server.RequestsFor("/x")[0].Header("Accept"), "application/xml");
    EXPECT_EQ(NetOperation2::Get2(server.Url("/missing"), "", 3000), "");
    EXPECT_EQ(NetOperation2::Get2(server.Url("/slow"), "", 200), "");  // the time-out counts
    EXPECT_EQ(NetOperation2::Get2("file:///etc/passwd", "", 3000), "");
    int reserved = 0;
    // The same path that returned a body above gives empty text once a non-null fourth argument is
    // passed.
    EXPECT_EQ(NetOperation2::Get2(server.Url("/x"), "", 3000, &reserved), "");
}

class RegistryValues : public corvalo_testing::PrefixTest {};

// The value is written straight under Wow6432Node. It is then read through that path and through
// the plain SOFTWARE path with a differently cased name, so the read must map SOFTWARE to the
// 32-bit view and match value names regardless of case.
TEST_F(RegistryValues, TextValuesOfThe32BitView) {
    sys::HKEY key = nullptr;
    ASSERT_EQ(sys::RegCreateKeyEx(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Q\\C", 0, nullptr, 0,
                                  sys::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    sys::RegSetString(key, L"AppInstallPath", L"C:\\P\\C.exe");
    sys::RegSetDword(key, L"Count", 3);
    sys::RegCloseKey(key);
    EXPECT_EQ(CRegOperation::GetRegValue(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Q\\C", L"AppInstallPath"),
              L"C:\\P\\C.exe");
    // A 32-bit program's SOFTWARE is the 32-bit view.
    EXPECT_EQ(CRegOperation::GetRegValue(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\C", L"appinstallpath"),
              L"C:\\P\\C.exe");
    // A DWORD value reads as empty, as do a missing value and a missing key: only text values come
    // back.
    EXPECT_EQ(CRegOperation::GetRegValue(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\C", L"Count"), L"");
    EXPECT_EQ(CRegOperation::GetRegValue(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\C", L"Missing"), L"");
    EXPECT_EQ(CRegOperation::GetRegValue(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\None", L"AppInstallPath"), L"");
}

// The answer follows each change of the setting, so is64 does not keep its first answer.
TEST(SystemInfo, BitnessFollowsTheSetting) {
    sys::SetIs64BitWindowsForTest(false);
    EXPECT_FALSE(CSystemInfo::is64());
    sys::SetIs64BitWindowsForTest(true);
    EXPECT_TRUE(CSystemInfo::is64());
}

}  // namespace
