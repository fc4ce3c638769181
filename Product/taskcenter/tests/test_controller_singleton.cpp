// The controller as the one instance of the task centre: made once on the thread that
// owns it, found without being made, and its user-interface members kept on that thread.
#include <gtest/gtest.h>

#include <thread>

#include "taskcenter_test_support.h"

using namespace taskcenter_test;

namespace {

class ControllerInstanceTest : public TaskCenterTest {};

TEST_F(ControllerInstanceTest, OneInstanceFoundWithoutBeingMadeAndGoneAfterDelete) {
    EXPECT_EQ(TaskCenterController::PeekInstance(), nullptr);
    EXPECT_FALSE(TaskCenterController::HasInstance());
    StartController();
    EXPECT_EQ(TaskCenterController::PeekInstance(), controller);
    // Workers find the same instance.
    TaskCenterController* seen = nullptr;
    std::thread([&] { seen = TaskCenterController::GetInstance(); }).join();
    EXPECT_EQ(seen, controller);
    StopController();
    EXPECT_EQ(TaskCenterController::PeekInstance(), nullptr);
    EXPECT_FALSE(TaskCenterController::HasInstance());
}

using ControllerInstanceDeathTest = ControllerInstanceTest;

TEST_F(ControllerInstanceDeathTest, ADeviceNoticeOffTheOwningThreadEndsTheProcess) {
#ifdef NDEBUG
    GTEST_SKIP() << "checks are off in release builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartController();
    ReponseCurrentDeviceDisConnectMsg gone;
    // On the owning thread the notice is served; from this thread it is a fault.
    shell->RunOnUi([&] { EXPECT_TRUE(controller->Handle(&gone)); });
    EXPECT_DEATH(controller->Handle(&gone), "Called on the wrong thread");
#endif
}

}  // namespace
