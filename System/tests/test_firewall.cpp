// The firewall's authorised applications and the services store, both in the registry.
#include <gtest/gtest.h>

#include "sys/firewall.h"
#include "sys/registry.h"
#include "sys/service.h"
#include "testing/prefix_fixture.h"

using namespace sys;

namespace {

// Each test may force the current profile, so TearDown puts the override back to
// NET_FW_PROFILE_CURRENT before the base teardown runs; a test that stops early cannot leave a
// forced profile behind.
class FirewallTest : public corvalo_testing::PrefixTest {
protected:
    void TearDown() override {
        SetFirewallCurrentProfileForTest(NET_FW_PROFILE_CURRENT);
        PrefixTest::TearDown();
    }
};

const wchar_t* const kApp = L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\Corvalo.exe";

TEST_F(FirewallTest, ApplicationsPerProfile) {
    EXPECT_FALSE(FirewallFindApplication(NET_FW_PROFILE_DOMAIN, kApp).has_value());
    ASSERT_EQ(ERROR_SUCCESS, FirewallAddApplication(NET_FW_PROFILE_DOMAIN, {kApp, L"Corvalo", true}));
    // The all-lowercase spelling still finds the entry, so lookup ignores case, while imagePath
    // comes back in the spelling it was added with.
    auto app =
        FirewallFindApplication(NET_FW_PROFILE_DOMAIN, L"c:\\program files (x86)\\quenzel\\corvalo\\corvalo.exe");
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(kApp, app->imagePath);
    EXPECT_EQ(L"Corvalo", app->name);
    EXPECT_TRUE(app->enabled);
    // Each profile keeps its own list: the entry added to the domain profile is absent from the
    // standard one.
    EXPECT_FALSE(FirewallFindApplication(NET_FW_PROFILE_STANDARD, kApp).has_value());

    // Kept where Windows keeps it, in the 64-bit view.
    EXPECT_EQ(
        std::wstring(kApp) + L":*:Enabled:Corvalo",
        RegGetString(HKEY_LOCAL_MACHINE,
                     L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\DomainProfile"
                     L"\\AuthorizedApplications\\List",
                     kApp, KEY_WOW64_64KEY)
            .value_or(L""));

    // Disabling changes only the flag; enabling in a profile that lacks the app gives
    // ERROR_FILE_NOT_FOUND instead of adding it there.
    EXPECT_EQ(ERROR_SUCCESS, FirewallSetApplicationEnabled(NET_FW_PROFILE_DOMAIN, kApp, false));
    EXPECT_FALSE(FirewallFindApplication(NET_FW_PROFILE_DOMAIN, kApp)->enabled);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, FirewallSetApplicationEnabled(NET_FW_PROFILE_STANDARD, kApp, true));

    // "Current" is the profile in force.
    SetFirewallCurrentProfileForTest(NET_FW_PROFILE_DOMAIN);
    // With the override set to the domain profile, NET_FW_PROFILE_CURRENT resolves to it and finds
    // kApp.
    EXPECT_TRUE(FirewallFindApplication(NET_FW_PROFILE_CURRENT, kApp).has_value());
    SetFirewallCurrentProfileForTest(NET_FW_PROFILE_CURRENT);
    // With no override, the profile in force in this prefix is the standard one, so the add below
    // lands there and the standard list holds only B.
    EXPECT_EQ(NET_FW_PROFILE_STANDARD, FirewallCurrentProfile());
    EXPECT_EQ(ERROR_SUCCESS, FirewallAddApplication(NET_FW_PROFILE_CURRENT, {L"C:\\b.exe", L"B", true}));
    ASSERT_EQ(1u, FirewallListApplications(NET_FW_PROFILE_STANDARD).size());
    EXPECT_EQ(L"B", FirewallListApplications(NET_FW_PROFILE_STANDARD)[0].name);

    EXPECT_EQ(ERROR_SUCCESS, FirewallRemoveApplication(NET_FW_PROFILE_DOMAIN, kApp));
    EXPECT_FALSE(FirewallFindApplication(NET_FW_PROFILE_DOMAIN, kApp).has_value());
    // Removing an entry that is already gone still returns ERROR_SUCCESS; an empty image path is
    // refused by both add and remove.
    EXPECT_EQ(ERROR_SUCCESS, FirewallRemoveApplication(NET_FW_PROFILE_DOMAIN, kApp));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, FirewallAddApplication(NET_FW_PROFILE_DOMAIN, {L"", L"x", true}));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, FirewallRemoveApplication(NET_FW_PROFILE_DOMAIN, L""));
}

TEST_F(FirewallTest, ServicesStore) {
    ServiceConfig c;
    c.name = L"QuenzelService";
    c.imagePath = L"\"C:\\Program Files (x86)\\Quenzel\\service\\svc.exe\" -s";
    c.startType = SERVICE_AUTO_START;
    ASSERT_EQ(ERROR_SUCCESS, InstallService(c));
    // Installing the same name again fails with ERROR_SERVICE_EXISTS, and a query by the
    // all-lowercase name still finds it, reporting the name as installed.
    EXPECT_EQ(ERROR_SERVICE_EXISTS, InstallService(c));
    auto q = QueryService(L"quenzelservice");
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(L"QuenzelService", q->name);
    // The config sets no display name, and the query reports the service name in its place.
    EXPECT_EQ(L"QuenzelService", q->displayName);
    EXPECT_EQ(c.imagePath, q->imagePath);
    EXPECT_EQ(SERVICE_AUTO_START, q->startType);

    HKEY k;
    // The service is read back straight from its key under Services to check how it is stored:
    // ImagePath as REG_EXPAND_SZ and the start type as the DWORD Start.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\QuenzelService", 0,
                                          KEY_READ, &k));
    DWORD type = 0;
    std::wstring image;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryString(k, L"ImagePath", &image, 0, &type));
    EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), type);
    DWORD start = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(k, L"Start", &start));
    EXPECT_EQ(SERVICE_AUTO_START, start);
    RegCloseKey(k);

    EXPECT_EQ(ERROR_SUCCESS, ChangeServiceStartType(L"QuenzelService", SERVICE_DISABLED));
    EXPECT_EQ(SERVICE_DISABLED, QueryService(L"QuenzelService")->startType);
    // The list holds just this one service, so the test's prefix begins with none installed.
    EXPECT_EQ((std::vector<std::wstring>{L"QuenzelService"}), ListServices());
    // Removal matches the name without regard to case; afterwards both another removal and a
    // start-type change report ERROR_SERVICE_DOES_NOT_EXIST.
    EXPECT_EQ(ERROR_SUCCESS, RemoveService(L"QUENZELSERVICE"));
    EXPECT_FALSE(QueryService(L"QuenzelService").has_value());
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, RemoveService(L"QuenzelService"));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, ChangeServiceStartType(L"QuenzelService", SERVICE_AUTO_START));
    // The name becomes a key below Services, where a backslash separates keys, and InstallService
    // refuses it with ERROR_INVALID_SERVICE_NAME.
    c.name = L"bad\\name";
    EXPECT_EQ(ERROR_INVALID_SERVICE_NAME, InstallService(c));
}

}  // namespace
