// The owner of the task modules of the current device: when the main window reports a
// new current device it makes the seven modules (music, video, photo, app, e-book,
// theme, file) for it, and deletes them when that device disconnects or another
// device becomes current. It also keeps the function purviews the device libraries
// report and answers their purview questions.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "marrix/NotifyDeviceChangeHandler.h"
#include "messages/Messages.h"
#include "taskcenter/BaseTask.h"

class DeviceModuleManager : public BaseHandler<NotifyDeviceChangeMsg>,
                            public BaseHandler<ReponseCurrentDeviceDisConnectMsg>,
                            public BaseHandler<ResponseModuleAvailable>,
                            public BaseGetData<RequestFunctionPurviewMsg> {
public:
    static constexpr int32_t kInternationalStringId = 85;

    static DeviceModuleManager* GetInstance();
    // The process's end (and tests): deletes the manager and its modules.
    static void DeleteInstance();
    static bool HasInstance();

    // The start-up worker's reset: no current device, no modules.
    void Reset();

    // The module of the current device for a resource type (1, 4, 5, 6, 7, 8, 9, 11), or null.
    BaseTaskModule* GetModule(int32_t resType);
    std::wstring CurrentDeviceId();
    std::map<int32_t, std::map<int32_t, int32_t>> Purviews();

    bool Handle(const NotifyDeviceChangeMsg* msg) override;
    bool Handle(const ReponseCurrentDeviceDisConnectMsg* msg) override;
    bool Handle(const ResponseModuleAvailable* msg) override;
    using BaseGetData<RequestFunctionPurviewMsg>::Handle;
    bool Handle(RequestFunctionPurviewMsg* msg) override;

private:
    // Slots in creation and deletion order.
    enum Slot { kMusic, kVideo, kPhoto, kApp, kEBook, kTheme, kFile, kSlotCount };
    using Modules = std::array<std::unique_ptr<BaseTaskModule>, kSlotCount>;

    friend struct std::default_delete<DeviceModuleManager>;  // the instance slot ends it
    DeviceModuleManager();
    ~DeviceModuleManager() override;
    // Takes the modules out and clears the device (under the lock); the caller deletes them.
    Modules TakeModules();
    static void DeleteModules(Modules& modules);

    std::mutex m_lock;  // the device id, the slots and the purview table
    std::wstring m_deviceId;
    Modules m_modules;
    std::map<int32_t, std::map<int32_t, int32_t>> m_purviews;
};
