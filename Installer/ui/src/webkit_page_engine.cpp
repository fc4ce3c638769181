// Loads the page engine module when pages are first shown: its bytes are a resource of
// the program (the program may be copied anywhere on its own), handed to the dynamic
// loader through an anonymous memory file.
#include "setupui/webkit_page_engine.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "installer/log_bridge.h"
#include "setupui/page_engine_module.h"
#include "sys/display.h"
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
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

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
    const int fd = ::memfd_create("corvalo-page-engine", MFD_CLOEXEC);
    if (fd < 0) {
      setup::Trace(std::string("Dorrin.exe=>the page engine module cannot be loaded: ") + std::strerror(errno));
      return;
    }
    void* handle = nullptr;
    if (WriteAll(fd, bytes->data(), bytes->size())) {
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* why = ::dlerror();
        setup::Trace(std::string("Dorrin.exe=>the page engine module cannot be loaded: ") + (why ? why : "?"));
      }
    }
    ::close(fd);
    if (handle == nullptr) return;  // the module stays loaded for the life of the process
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

void ChooseFolderAsync(void* ownerNativeWindow, std::function<void(std::optional<std::string>)> done) {
  const PageEngineModule* module = LoadModule();
  if (module == nullptr) {
    done(std::nullopt);
    return;
  }
  module->chooseFolder(ownerNativeWindow, std::move(done));
}
