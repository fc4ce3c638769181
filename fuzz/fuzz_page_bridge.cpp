// The page bridge, as a page (or anything that can post to its channel) reaches it: whole
// bridge messages, argument texts of the native functions, and pack addresses. No
// exception may leave the host, and a pack address is answered only with a file of the
// pack.
//
// The first byte chooses what the rest is:
//   0  a bridge message as the page posts it;
//   1  a native function (the next byte picks it) and its argument text;
//   2  the path of a pack address ("plovis://pack/" + the rest).
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "plovis/fake_page_engine.h"
#include "plovis/pack_scheme.h"
#include "setupbase/log_bridge.h"
#include "setupui/sciter_setup_ui.h"
#include "sys/debug.h"
#include "sys/resource.h"
#include "uipack/uipack_writer.h"

namespace {

constexpr const char* kPage = "plovis://pack/app/installer/install.htm";

const std::vector<uipack::PackEntry>& PackFiles() {
    static const std::vector<uipack::PackEntry> files = {
        {"/app/installer/install.htm", "<html>install</html>"},
        {"/app/installer/dialog.htm", "<html>dialog</html>"},
        {"/sdk/veltui.tis", "var velt = 1;"},
        {"/app/installer/res/logo.png", "PNG-logo"},
    };
    return files;
}

// Once per process: the pack as the program's resource, a prefix, and quiet traces.
bool Prepare() {
    static const bool ready = [] {
        static const std::string pack = *uipack::BuildPack(PackFiles());
        sys::RegisterResource(L"BIN", 173, pack.data(), pack.size());
        fuzz::Prefix();
        sys::SetDebugOutputSink([](const std::wstring&) {});
        // Pages may ask to open web addresses: nothing is started for them here.
        ::setenv("CORVALO_URL_OPENER", "/bin/true", 1);
        ::unsetenv("CORVALO_SETUP_FOLDER_CHOICE");
        ::unsetenv("CORVALO_PAGE_SNAPSHOT_DIR");
        SciterView::SetExitFunction([](int) {});
        return true;
    }();
    return ready;
}

void Pump(Plovis::FakePageEngine& engine) {
    for (int round = 0; round < 4; ++round) {
        sys::MSG msg;
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) {
            if (msg.message != sys::WM_QUIT) sys::DispatchMessageW(&msg);
        }
        engine.CompletePageCalls();
    }
}

const char* const kNativeFunctions[] = {"showwin",      "GetSystemPath", "SendSignal",    "SelectFolderPostion",
                                        "DecisionPath", "GetLicense",    "DestroyWindow", "OutputDebugStringAA",
                                        "PostSetupLog", "ShellExecute",  "OnDetail",      "OnInstallFinish",
                                        "SetLanguage",  "ExitProcess",   "NoSuchName"};

void CheckPackAnswer(Plovis::FakePageEngine& engine, const std::string& rest) {
    const std::string uri = std::string(Plovis::kPackOrigin) + "/" + rest;
    const Plovis::PageResource answer = engine.Fetch(uri);
    if (!answer.found) return;
    static const std::set<std::string> contents = [] {
        std::set<std::string> all;
        for (const auto& file : PackFiles()) all.insert(file.data);
        return all;
    }();
    fuzz::Check(contents.count(answer.bytes) == 1, "a pack address is answered with a file of the pack", uri);
    const auto path = Plovis::PackPath(uri);
    fuzz::Check(path.has_value(), "only a pack path is answered", uri);
    for (char c : *path) {
        fuzz::Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a served pack path has no control character",
                    uri);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || !Prepare()) return 0;
    const std::string rest = fuzz::Bytes(data + 1, size - 1);
    auto engine = std::make_shared<Plovis::FakePageEngine>();
    auto ui = std::make_shared<CSciterSetUpUi>(nullptr, L"install", L"setupui", engine);
    ui->Show(L"install", L"");
    const Plovis::PageViewId view = engine->ViewOf(ui->RootWindow());
    switch (data[0] % 3) {
        case 0:
            engine->SendRaw(view, rest, kPage);
            break;
        case 1: {
            Json::Value args(Json::arrayValue);
            const std::size_t count = sizeof(kNativeFunctions) / sizeof(kNativeFunctions[0]);
            args.append(kNativeFunctions[rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % count]);
            args.append(rest.empty() ? std::string() : rest.substr(1));
            engine->Send(view, "invoke", args, kPage);
            break;
        }
        default:
            CheckPackAnswer(*engine, rest);
            break;
    }
    Pump(*engine);
    ui.reset();
    Pump(*engine);
    return 0;
}
