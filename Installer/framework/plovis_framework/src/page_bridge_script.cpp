// The page side of the bridge (see page_engine.h for what pages get).
#include "plovis/page_engine.h"

#include <cstdlib>

#include "plovis/bridge.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"

namespace Plovis {

namespace {

constexpr const char* kDefaultSetupSite = "https://www.quenzel.example";

// The methods pages reach on `window.view`, as a script array of names.
std::string ViewMethodList() {
    Json::Value names(Json::arrayValue);
    for (const BridgeMethod& method : BridgeMethods()) {
        if (IsViewMethod(method)) names.append(std::string(method.name));
    }
    return ScriptJson(names);
}

}  // namespace

std::string PageReplyEnvelope(const Json::Value* value) {
    Json::Value envelope(Json::objectValue);
    if (value != nullptr) envelope["v"] = *value;
    return ScriptJson(envelope);
}

std::string SetupSiteScript() {
    const char* value = std::getenv("CORVALO_SETUP_SITE");
    std::string site = value != nullptr && *value != '\0' ? value : kDefaultSetupSite;
    if (!IsValidUtf8(site)) {
        setup::Trace("Dorrin.exe=>CORVALO_SETUP_SITE is not UTF-8 text: the default site is used");
        site = kDefaultSetupSite;
    }
    return "window.view.setup_site = " + ScriptJson(Json::Value(site)) + ";\n";
}

std::string PageDriverScript() {
    const char* path = std::getenv("CORVALO_PAGE_DRIVER");
    if (path == nullptr || *path == '\0') return std::string();
    auto script = sys::ReadBoundedRegularFile(path, kMaxPageFile);
    if (!script || !IsValidUtf8(*script)) {
        setup::Trace(std::string("Dorrin.exe=>CORVALO_PAGE_DRIVER ignored: not a regular UTF-8 file of at most ") +
                     std::to_string(kMaxPageFile) + " bytes: " + path);
        return std::string();
    }
    return *script;
}

const std::string& PageBridgeScript() {
    // The script is embedded at build time from page_bridge.js; the host's list of page
    // methods takes the place of its mark.
    static const std::string script = [] {
        std::string text =
#include "page_bridge_js.inc"
            ;
        const std::string mark = "/*view-methods*/[]";
        const std::size_t at = text.find(mark);
        if (at != std::string::npos) text.replace(at, mark.size(), ViewMethodList());
        return text;
    }();
    return script;
}

}  // namespace Plovis
