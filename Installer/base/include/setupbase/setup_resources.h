// The resources the setup program carries, by type and id. The build embeds each from
// this same list (Installer/base/CMakeLists.txt reads the lines below), so the code
// always looks where the build put it: keep one constant a line, in this form.
#pragma once

namespace setup {

// Resource types: our own named ones, the script type and the system's numbered ones.
inline constexpr const wchar_t* kBinResourceType = L"BIN";
inline constexpr const wchar_t* kPngResourceType = L"PNG";
inline constexpr const wchar_t* kScriptResourceType = L"100";
inline constexpr int kGroupIconResourceType = 14;   // RT_GROUP_ICON
inline constexpr int kAcceleratorResourceType = 9;  // RT_ACCELERATOR

// BIN: the folder-deleting helper Wendal.exe.
inline constexpr int kWendalResourceId = 171;
// BIN: the user agreement, UTF-16.
inline constexpr int kAgreementResourceId = 172;
// BIN: the user-interface pack.
inline constexpr int kUiPackResourceId = 173;
// BIN: the page engine module, in the programs that show pages.
inline constexpr int kPageEngineModuleResourceId = 174;
// PNG: the window shadow's frame image.
inline constexpr int kShadowImageResourceId = 104;
// Script type: the built-in uninstall script.
inline constexpr int kBuiltinUninstallScriptId = 180;
// Group icons of the page interface's window class: install, and every other mode.
inline constexpr int kInstallIconResourceId = 170;
inline constexpr int kOtherIconResourceId = 107;
// Accelerator table of the page interface.
inline constexpr int kAcceleratorTableResourceId = 109;

}  // namespace setup
