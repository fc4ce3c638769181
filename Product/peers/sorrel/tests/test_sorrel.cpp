// The device bar hands the active device's record to the library; the library keeps the
// last one whole, and a later device replaces it.
#include <gtest/gtest.h>

#include <thread>

#include "sorrel/Sorrel.h"

// The instance is shared with the other tests, so the count is checked against its value before
// this call.
TEST(Sorrel, InitSucceedsAndIsCounted) {
    Sorrel* s = Sorrel::GetInstance();
    const int before = s->GetInitCount();
    EXPECT_TRUE(s->Init());
    EXPECT_TRUE(s->IsInitialized());
    EXPECT_EQ(before + 1, s->GetInitCount());
}

TEST(Sorrel, InitDataKeepsTheLastRecordWhole) {
    NetInfoHeler* n = NetInfoHeler::GetInstance();
    // The helper is process-wide, so it is reset to start the count and record from nothing.
    n->Reset();
    DeviceInfoForSorrel a;
    a.text1 = L"serial-A";
    a.value1 = 7;
    a.flag3 = true;
    a.text10 = L"last";
    n->InitData(L"devA", a);
    DeviceInfoForSorrel got = n->GetRecord();
    EXPECT_EQ(L"devA", n->GetDeviceKey());
    EXPECT_EQ(L"serial-A", got.text1);
    EXPECT_EQ(7, got.value1);
    EXPECT_TRUE(got.flag3);
    EXPECT_EQ(L"last", got.text10);

    DeviceInfoForSorrel b;
    b.text1 = L"serial-B";
    n->InitData(L"devB", b);
    EXPECT_EQ(L"devB", n->GetDeviceKey());
    EXPECT_EQ(L"serial-B", n->GetRecord().text1);
    // An empty text10 after the second call shows the record was replaced whole, not merged with
    // the first.
    EXPECT_EQ(L"", n->GetRecord().text10);
    EXPECT_EQ(2, n->GetInitDataCount());
}

// Each writer makes records whose text1 equals text10; a reader seeing them differ would have
// copied a record half-written.
TEST(Sorrel, InitDataFromSeveralThreadsNeverTearsARecord) {
    NetInfoHeler* n = NetInfoHeler::GetInstance();
    n->Reset();
    auto writer = [n](const wchar_t* key) {
        for (int i = 0; i < 200; ++i) {
            DeviceInfoForSorrel r;
            r.text1 = key;
            r.text10 = key;
            n->InitData(key, r);
        }
    };
    std::thread t1(writer, L"one"), t2(writer, L"two");
    for (int i = 0; i < 200; ++i) {
        const DeviceInfoForSorrel r = n->GetRecord();
        EXPECT_EQ(r.text1, r.text10);
    }
    t1.join();
    t2.join();
    // Two writers of 200 calls each after Reset give 400.
    EXPECT_EQ(400, n->GetInitDataCount());
}
