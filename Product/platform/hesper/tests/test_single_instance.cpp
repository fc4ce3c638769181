#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hesper/SingleInstance.h"
#include "testing/prefix_fixture.h"

namespace {

struct Counted {
    explicit Counted(int* ended) : m_ended(ended) {}
    ~Counted() { ++*m_ended; }
    int* m_ended;
};

TEST(SingleInstanceTest, GetMakesOnceTakeEndsAndTheNextGetMakesAgain) {
    int made = 0;
    int ended = 0;
    SingleInstance<Counted> slot;
    auto make = [&] {
        ++made;
        return new Counted(&ended);
    };
    EXPECT_EQ(slot.Peek(), nullptr);
    Counted* first = slot.Get(make);
    EXPECT_EQ(slot.Get(make), first);
    EXPECT_EQ(slot.Peek(), first);
    EXPECT_EQ(made, 1);
    slot.Take().reset();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(slot.Peek(), nullptr);
    slot.Get(make);
    EXPECT_EQ(made, 2);
}

TEST(SingleInstanceTest, NeverEndedInstanceOutlivesItsSlot) {
    int ended = 0;
    Counted* kept = nullptr;
    {
        SingleInstance<Counted> slot{SingleInstanceEnd::Never};
        kept = slot.Get([&] { return new Counted(&ended); });
    }
    EXPECT_EQ(ended, 0);
    delete kept;  // the test's own clean-up: a process would never end it
}

// At exit: newest first among the instances and function-local statics made in main (C,
// B, A; T once, made again after a Take ended the first), then the slot that ends with
// itself (W); the never-ended one (N) writes nothing.
TEST(SingleInstanceTest, InstancesEndAtExitInTheOrderOfFunctionLocalStatics) {
    const std::string helper = corvalo_testing::HelperPath("helper_single_instance").string();
    FILE* pipe = popen(helper.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(out, "T\nmain\nT\nC\nB\nA\nW\n");
}

}  // namespace
