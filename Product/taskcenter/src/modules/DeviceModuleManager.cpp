#include "taskcenter/modules/DeviceModuleManager.h"

#include "marrix/BaseUI.h"
#include "ovlin/SingleInstance.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/modules/AppModules.h"

namespace {
SingleInstance<DeviceModuleManager> g_instance;
}  // namespace

DeviceModuleManager* DeviceModuleManager::GetInstance() {
    return g_instance.Get([] { return new DeviceModuleManager(); });
}

void DeviceModuleManager::DeleteInstance() {
    g_instance.Take().reset();
    // The task objects of the modules that went may still be held by a worker of the
    // controller; the controller frees them once its end has waited for every worker.
    if (TaskCenterController::PeekInstance() == nullptr) {
        FreeRetiredModuleTasks();
    }
}

bool DeviceModuleManager::HasInstance() { return g_instance.Peek() != nullptr; }

DeviceModuleManager::DeviceModuleManager() { SetAvailable(true); }

DeviceModuleManager::~DeviceModuleManager() {
    SetAvailable(false);
    Modules modules = TakeModules();
    DeleteModules(modules);
}

void DeviceModuleManager::Reset() {
    Modules modules = TakeModules();
    DeleteModules(modules);
}

DeviceModuleManager::Modules DeviceModuleManager::TakeModules() {
    std::lock_guard<std::mutex> hold(m_lock);
    Modules taken;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        taken[slot] = std::move(m_modules[slot]);
    }
    m_deviceId.clear();
    m_purviews.clear();
    return taken;
}

// Outside the manager's lock: a module's destructor waits for its handler calls under
// way on the device libraries' threads.
// A module that a worker is calling into is deleted when that call ends.
void DeviceModuleManager::DeleteModules(Modules& modules) {
    for (auto& module : modules) {
        TaskCenterController* controller = TaskCenterController::PeekInstance();
        if (module && controller != nullptr) {
            controller->RetireModule(module.release());
        }
        module.reset();
    }
}

BaseTaskModule* DeviceModuleManager::GetModule(int32_t resType) {
    std::lock_guard<std::mutex> hold(m_lock);
    switch (resType) {
        case eResType_App:
            return m_modules[kApp].get();
        case eResType_Music:
            return m_modules[kMusic].get();
        case eResType_EBook:
            return m_modules[kEBook].get();
        case eResType_Video:
            return m_modules[kVideo].get();
        case eResType_Theme:
            return m_modules[kTheme].get();
        case eResType_Photo:
            return m_modules[kPhoto].get();
        case eResType_Folder:
        case eResType_File:
            return m_modules[kFile].get();
        default:
            return nullptr;
    }
}

std::wstring DeviceModuleManager::CurrentDeviceId() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_deviceId;
}

std::map<int32_t, std::map<int32_t, int32_t>> DeviceModuleManager::Purviews() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_purviews;
}

bool DeviceModuleManager::Handle(const NotifyDeviceChangeMsg* msg) {
    if (msg == nullptr || msg->device.deviceId.empty() || msg->device.platform == ePhoneOS_None) {
        return true;
    }
    const std::wstring deviceId = msg->device.deviceId;
    if (CurrentDeviceId() == deviceId) {
        return true;
    }
    // A new current device without a disconnect of the old one: the old device's
    // modules go first, so none of them is left serving a device that is not current.
    Modules old = TakeModules();
    DeleteModules(old);
    {
        // The device is current before its purviews are asked for, so an answer that
        // comes at once is taken.
        std::lock_guard<std::mutex> hold(m_lock);
        m_deviceId = deviceId;
    }
    RequestModuleAvailable available;
    available.deviceId = deviceId;
    available.Send();

    Modules made;
    made[kMusic] = std::make_unique<Music>(deviceId);
    made[kVideo] = std::make_unique<VideoModel>(deviceId);
    made[kPhoto] = std::make_unique<CPhoto>(deviceId);
    made[kApp] = std::make_unique<ApplicationModel>(deviceId);
    made[kEBook] = std::make_unique<EBook>(deviceId);
    made[kTheme] = std::make_unique<Theme>(deviceId);
    made[kFile] = std::make_unique<CommonFile>(deviceId);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (int slot = 0; slot < kSlotCount; ++slot) {
            m_modules[slot] = std::move(made[slot]);
        }
    }

    RequestSetInternationalStringMsg text;
    text.stringId = kInternationalStringId;
    text.text = BaseUI::LoadStringW(L"FILE_COPY_NAME");
    text.Send();

    NotifyModuleCreatedMsg created;
    created.deviceId = deviceId;
    created.PostToUI();
    return true;
}

bool DeviceModuleManager::Handle(const ReponseCurrentDeviceDisConnectMsg* msg) {
    if (msg == nullptr || msg->deviceId != CurrentDeviceId() || msg->deviceId.empty()) {
        return true;
    }
    Modules modules = TakeModules();
    DeleteModules(modules);
    return true;
}

bool DeviceModuleManager::Handle(const ResponseModuleAvailable* msg) {
    if (msg == nullptr) {
        return true;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (msg->deviceId == m_deviceId && !m_deviceId.empty()) {
        m_purviews = msg->functions;
    }
    return true;
}

bool DeviceModuleManager::Handle(RequestFunctionPurviewMsg* msg) {
    if (msg == nullptr) {
        return true;
    }
    msg->isAllowed = true;
    std::lock_guard<std::mutex> hold(m_lock);
    auto module = m_purviews.find(msg->moduleKey);
    if (module == m_purviews.end()) {
        return true;
    }
    auto function = module->second.find(msg->functionKey);
    if (function != module->second.end() && function->second != ResponseModuleAvailable::kFunctionAvailable) {
        msg->isAllowed = false;
    }
    return true;
}
