// The task centre with simulated devices: the controller and the shell's window of
// the task centre's tests, the simulated devices answering every device request, the
// device module manager, and the window's handling of dropped files and device events.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drovik/sim/SimulatedDevices.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "sys/file.h"
#include "sys/path.h"
#include "taskcenter/modules/AppModules.h"
#include "taskcenter/modules/DeviceModuleManager.h"
#include "taskcenter_test_support.h"
#include "testing/shell_uploads.h"

namespace devices_test {

using corvalo_testing::WaitUntil;

class DevicesTest : public taskcenter_test::TaskCenterTest {
protected:
    void SetUp() override {
        TaskCenterTest::SetUp();
        CommonToast::ClearShown();
        BaseUI::SetStringTable({{L"OpStatus_HasInstall", L" installed"},
                                {L"OpStatus_HasUploadToPhone", L" uploaded"},
                                {L"Toast_AlreadyExist", L"The task exists already"},
                                {L"FILE_COPY_NAME", L"Copy of"}});
        sim = drovik::SimulatedDevices::GetInstance();
        sim->UseQueries(devices.get());
        shell->RunOnUi([] { DeviceModuleManager::GetInstance()->Reset(); });
        uploads = std::make_unique<corvalo_testing::ShellUploads>(*shell);
        StartController();
    }

    void TearDown() override {
        drovik::SimulatedDevices::Release();
        uploads.reset();
        shell->RunOnUi([] { DeviceModuleManager::DeleteInstance(); });
        BaseUI::SetStringTable({});
        TaskCenterTest::TearDown();
    }

    static drovik::SimulatedDeviceSpec Android(const std::wstring& id) {
        drovik::SimulatedDeviceSpec spec;
        spec.deviceId = id;
        spec.name = L"Android " + id;
        spec.platform = ePhoneOS_Android;
        spec.deviceType = 0x200;
        spec.mergedId = L"M-" + id;
        return spec;
    }

    // Attaches a device and waits until its modules exist.
    void Connect(const drovik::SimulatedDeviceSpec& spec) {
        ASSERT_TRUE(sim->Attach(spec));
        ASSERT_TRUE(WaitUntil([&] {
            return DeviceModuleManager::GetInstance()->CurrentDeviceId() == spec.deviceId &&
                   DeviceModuleManager::GetInstance()->GetModule(eResType_File) != nullptr;
        }));
        Settle();
    }

    // Everything queued on the devices and the window has run.
    void Settle() {
        for (int i = 0; i < 3; ++i) {
            sim->WaitIdle();
            shell->Flush();
        }
    }

    bool HasTask(int32_t taskId) {
        TaskItem copy;
        return list()->CopyById(taskId, copy);
    }

    size_t TaskCount() {
        size_t count = 0;
        data()->FindIf([&](const TaskItem&) {
            ++count;
            return false;
        });
        return count;
    }

    bool StoredTask(int32_t taskId) {
        for (const TaskItem& task : Stored()) {
            if (task._id == taskId) {
                return true;
            }
        }
        return false;
    }

    // The first running task for which pred holds (a copy); _id 0 when none.
    template <typename Pred>
    TaskItem FindTask(Pred pred) {
        TaskItem found;
        found._id = 0;
        data()->FindIf([&](const TaskItem& task) {
            if (pred(task)) {
                found = task;
                return true;
            }
            return false;
        });
        return found;
    }

    std::wstring OnDevice(const std::wstring& id, drovik::DeviceFolder folder, const std::wstring& name) {
        return sys::PathCombine(drovik::SimulatedDevices::StorageFolder(id, folder), name);
    }

    void Drop(const std::wstring& path, const std::wstring& deviceId = L"", int32_t platform = -1) {
        uploads->DropFile(path, deviceId, platform);
    }

    drovik::SimulatedDevices* sim = nullptr;
    std::unique_ptr<corvalo_testing::ShellUploads> uploads;
};

}  // namespace devices_test
