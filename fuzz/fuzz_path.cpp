// Text and path conversion.
// Properties: a C:\ path maps below drive_c (or is refused); text conversions round-trip;
// a target the setup actions accept lies on its own drive, never on the host's root.
#include "fuzz_support.h"
#include "sys/path.h"
#include "sys/text.h"
#include "installer/action_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& prefix = fuzz::Prefix();
    const std::string bytes = fuzz::Bytes(data, size);
    const std::wstring text = sys::Utf8ToWide(bytes);
    fuzz::Check(sys::Utf8ToWide(sys::WideToUtf8(text)) == text, "UTF-8 round-trips");
    fuzz::Check(sys::Utf16LeToWide(sys::WideToUtf16Le(text)) == text, "UTF-16 round-trips");
    sys::AnsiToWide(bytes);
    sys::WideToAnsi(text);

    const std::filesystem::path driveC = (prefix / "drive_c").lexically_normal();
    if (const auto host = sys::ToHostPath(L"C:\\" + text)) {
        const auto rel = host->lexically_normal().lexically_relative(driveC);
        fuzz::Check(!rel.empty() && *rel.begin() != "..", "a C:\\ path maps below drive_c", host->string());
    }
    sys::GetFullPathName(text);
    if (const auto host = sys::ToHostPath(text)) sys::ToWindowsPath(*host);
    // The setup scripts' confinement agrees with the mapping: a target they accept lies
    // below the root of its own drive, and that root is not the host's.
    if (setup::TargetOnWritableDrive(text, "fuzz")) {
        const std::wstring full = sys::GetFullPathName(text);
        const auto host = sys::ToHostPath(full);
        fuzz::Check(host.has_value(), "a confined target maps to the host");
        const auto root = sys::ToHostPath(full.substr(0, 2) + L"\\");
        fuzz::Check(root.has_value() && root->lexically_normal() != root->root_path(),
                    "a confined target is not on the host's root drive");
        const auto rel = host->lexically_normal().lexically_relative(root->lexically_normal());
        fuzz::Check(!rel.empty() && *rel.begin() != "..", "a confined target lies on its drive", host->string());
    }
    return 0;
}
