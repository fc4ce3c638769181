// The simulated answers to the task centre's device questions.
#include <gtest/gtest.h>

#include "drovik/sim/DeviceQueries.h"
#include "ovlin/Singleton.h"
#include "testing/prefix_fixture.h"

namespace {

// Fixture that destroys the Singleton state before handing over to the prefix fixture's own
// tear-down, so that state is gone before the prefix goes away.
class DeviceQueriesTest : public corvalo_testing::PrefixTest {
protected:
    void TearDown() override {
        Singleton::Destory();
        corvalo_testing::PrefixTest::TearDown();
    }
};

// Lookups ignore case in both directions: "a1" finds "A1", "old" matches the "OLD" alias, and "m1"
// matches the merged id "M1"; an id nobody added leaves the reply fields empty rather than failing
// the call.
TEST_F(DeviceQueriesTest, AnswersFromTheScriptedDevicesAndNothingForUnknownOnes) {
    drovik::SimulatedDeviceQueries devices;
    drovik::QueryDevice android;
    android.deviceId = L"A1";
    android.name = L"Android";
    android.platform = 0;
    android.mergedId = L"M1";
    android.sn = L"S1";
    devices.AddDevice(android);
    drovik::QueryDevice phone;
    phone.deviceId = L"I1";
    phone.platform = 1;
    phone.mergedId = L"ignored";
    phone.connected = false;
    devices.AddDevice(phone);
    devices.SetSameDevice(L"OLD", L"I1");

    RequestDeviceInfoCacheMsg cache;
    cache.deviceId = L"a1";  // keys ignore case
    EXPECT_TRUE(cache.GetData());
    EXPECT_EQ(cache.info.deviceId, L"A1");
    EXPECT_EQ(cache.info.detail.mergedId, L"M1");
    EXPECT_EQ(cache.info.detail.sn, L"S1");
    RequestDeviceInfoCacheMsg iosCache;
    iosCache.deviceId = L"I1";
    iosCache.GetData();
    // The phone was added with platform 1 and mergedId "ignored", yet the cached detail comes back
    // with an empty merged id.
    EXPECT_TRUE(iosCache.info.detail.mergedId.empty());  // only Android devices have one
    RequestDeviceInfoCacheMsg unknown;
    unknown.deviceId = L"nope";
    unknown.GetData();
    EXPECT_TRUE(unknown.info.deviceId.empty());

    RequestCurrentDeviceIDListMsg ids;
    ids.GetData();
    // Only A1 is listed because the phone was added with connected set to false.
    EXPECT_EQ(ids.deviceIds, std::vector<std::wstring>{L"A1"});
    RequestDeviceConnectInfoMsg connected;
    connected.deviceId = L"I1";
    connected.GetData();
    EXPECT_FALSE(connected.isConnected);
    RequestHaveSameDeviceMsg same;
    same.deviceId = L"old";
    same.GetData();
    EXPECT_EQ(same.sameDeviceId, L"I1");
    RequestAndroidMergedDeviceIDMsg merged;
    merged.deviceId = L"A1";
    merged.mergedDeviceId = L"m1";
    merged.GetData();
    EXPECT_TRUE(merged.isSame);

    RequestLoadLocalAppIconMsg icon;
    icon.localFilePath = L"C:\\a.apk";
    icon.taskId = 9;
    icon.GetData();
    ASSERT_EQ(devices.IconRequests().size(), 1u);
    EXPECT_EQ(devices.IconRequests()[0].taskId, 9);
    // Three cache questions were asked: "a1", "I1" and the unknown "nope", so questions that find
    // no device are counted too.
    EXPECT_EQ(devices.Asked("RequestDeviceInfoCacheMsg"), 3);
}

}  // namespace
