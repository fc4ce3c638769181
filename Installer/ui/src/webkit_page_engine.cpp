// Loads the page engine module when pages are first shown: its bytes are a resource of
// the program, loaded as the window layer loads its display module (sys::LoadModuleImage).
#include "setupui/webkit_page_engine.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "setupbase/log_bridge.h"
#include "setupui/page_engine_module.h"
#include "sys/display.h"
#include "sys/module.h"
#include "sys/resource.h"
#include "sys/screen.h"

namespace {

using NewEngine = decltype(&CorvaloNewPageEngine);
using ChooseFolder = decltype(&CorvaloChooseFolderAsync);

struct PageEngineModule {
    NewEngine newEngine = nullptr;
    ChooseFolder chooseFolder = nullptr;
};

// What the module calls in the program beyond what the program calls itself: kept in
// the program so the module finds them.
[[gnu::used]] const void* const kModuleNeeds[] = {
    reinterpret_cast<const void*>(&sys::MonitorFromWindow),
    reinterpret_cast<const void*>(&sys::GetMonitorInfoW),
    reinterpret_cast<const void*>(&sys::UseToolkitLanguage),
    reinterpret_cast<const void*>(&sys::ShowToolkitDialog),
};

const PageEngineModule* LoadModule() {
    static std::once_flag once;
    static PageEngineModule module;
    static bool loaded = false;
    std::call_once(once, [] {
        const auto bytes = sys::FindResource(L"BIN", kPageEngineModuleResource);
        if (!bytes) {
            setup::Trace("Dorrin.exe=>the page engine module is not in the program");
            return;
        }
        std::string why;
        void* handle = sys::LoadModuleImage(bytes->data(), bytes->size(), "corvalo-page-engine", &why);
        if (handle == nullptr) {
            setup::Trace("Dorrin.exe=>the page engine module cannot be loaded: " + why);
            return;
        }
        module.newEngine = reinterpret_cast<NewEngine>(::dlsym(handle, "CorvaloNewPageEngine"));
        module.chooseFolder = reinterpret_cast<ChooseFolder>(::dlsym(handle, "CorvaloChooseFolderAsync"));
        loaded = module.newEngine != nullptr && module.chooseFolder != nullptr;
        if (!loaded) setup::Trace("Dorrin.exe=>the page engine module lacks its entry points");
    });
    return loaded ? &module : nullptr;
}

}  // namespace

std::shared_ptr<Plovis::PageEngine> CreateWebKitPageEngine() {
    if (!sys::DisplayWanted() || !sys::StartDisplay()) {
        setup::Trace("Dorrin.exe=>CSciterSetUpUi: no display to show the setup pages on");
        return nullptr;
    }
    const PageEngineModule* module = LoadModule();
    if (module == nullptr) return nullptr;
    return std::shared_ptr<Plovis::PageEngine>(module->newEngine());
}

void ChooseFolderAsync(sys::HWND owner, const std::string& startFolder, const std::string& language,
                       std::function<void(std::optional<std::string>)> done) {
    const PageEngineModule* module = LoadModule();
    if (module == nullptr) {
        done(std::nullopt);
        return;
    }
    module->chooseFolder(owner, startFolder, language, std::move(done));
}
