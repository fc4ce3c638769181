// The start-up worker only needs Init to succeed, once or again.
#include <gtest/gtest.h>

#include "quillet/CQuillet.h"

TEST(Quillet, InitSucceedsAndIsCounted) {
    CQuillet* q = CQuillet::GetInstance();
    ASSERT_EQ(q, CQuillet::GetInstance());
    const int before = q->GetInitCount();
    EXPECT_TRUE(q->Init());
    EXPECT_TRUE(q->Init());
    EXPECT_TRUE(q->IsInitialized());
    EXPECT_EQ(before + 2, q->GetInitCount());
}
