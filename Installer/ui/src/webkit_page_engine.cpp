// Loads the page engine module when pages are first shown: its bytes are a resource of
// the program, loaded as the window layer loads its display module (sys::LoadModuleImage).
#include "setupui/webkit_page_engine.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "plovis/bridge.h"
#include "plovis/pack_scheme.h"
#include "setupbase/log_bridge.h"
#include "setupbase/setup_resources.h"
#include "setupui/page_engine_module.h"
#include "sys/display.h"
#include "sys/module.h"
#include "sys/resource.h"
#include "sys/screen.h"

namespace {

// What the module may call in the program, and nothing more.
const PageEngineHost kHost = {
    &setup::Trace,           &Plovis::PageBridgeScript, &Plovis::SetupSiteScript, &Plovis::PageDriverScript,
    &Plovis::ScriptJson,     &Plovis::ParseJsonText,    &Plovis::IsValidUtf8,     &Plovis::IsPackUri,
    &sys::GetWindowLongPtrW, &sys::GetParent,           &sys::IsWindow,           &sys::GetWindowRect,
    &sys::MonitorFromWindow, &sys::GetMonitorInfoW,     &sys::GetNativeContainer, &sys::GetNativeWindow,
    &sys::FillClientArea,    &sys::PlaceChildWidget,    &sys::RemoveChildWidget,  &sys::ShowToolkitDialog,
};

// Loads the module once per process, on the first call from either entry function; every later
// call returns the same result, so a failed load is not retried and stays null for the rest of the
// run. Success needs the resource, the loaded image, the exported entry and both newEngine and
// chooseFolderAsync.
const PageEngineModuleEntries* LoadModule() {
    static std::once_flag once;
    static const PageEngineModuleEntries* module = nullptr;
    std::call_once(once, [] {
        const auto bytes = sys::FindResource(setup::kBinResourceType, kPageEngineModuleResource);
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
        using Entry = decltype(&CorvaloPageEngineModule);
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "CorvaloPageEngineModule"));
        // The entry receives kHost, the only program functions the module may call, and returns
        // its own table.
        const PageEngineModuleEntries* entries = entry ? entry(&kHost) : nullptr;
        if (entries == nullptr || entries->newEngine == nullptr || entries->chooseFolderAsync == nullptr) {
            setup::Trace("Dorrin.exe=>the page engine module lacks its entry points");
            return;
        }
        module = entries;
    });
    return module;
}

}  // namespace

std::shared_ptr<Plovis::PageEngine> CreateWebKitPageEngine(const std::string& language) {
    // Called before StartDisplay so the toolkit's surroundings are decided before the display
    // runs.
    sys::DecideToolkitSurroundings(language);
    // No display, or one that fails to start, returns here before the module is loaded, so the
    // module's resource is never read on such runs.
    if (!sys::DisplayWanted() || !sys::StartDisplay()) {
        setup::Trace("Dorrin.exe=>CSciterSetUpUi: no display to show the setup pages on");
        return nullptr;
    }
    const PageEngineModuleEntries* module = LoadModule();
    if (module == nullptr) return nullptr;
    // The shared_ptr takes ownership of the engine from newEngine and deletes it with the default
    // deleter.
    return std::shared_ptr<Plovis::PageEngine>(module->newEngine());
}

void ChooseFolderAsync(sys::HWND owner, const std::string& startFolder,
                       std::function<void(std::optional<std::string>)> done) {
    const PageEngineModuleEntries* module = LoadModule();
    // done is still called, with nullopt, so a caller waiting on the choice is not left hanging.
    if (module == nullptr) {
        done(std::nullopt);
        return;
    }
    module->chooseFolderAsync(owner, startFolder, std::move(done));
}
