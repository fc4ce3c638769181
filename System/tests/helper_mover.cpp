// One side of a race of moves into one folder, in a process of its own (move_race.h):
// helper_mover <from> <into> <stem> <ext> <count> <mapping>, the two sides counting
// their arrivals in the named mapping. Prints what MoveInStep returns; exits 3 when the
// other side never came.
#include <cstdio>
#include <cstdlib>

#include "move_race.h"
#include "sys/kernel_object.h"
#include "sys/text.h"

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    const std::wstring name = sys::Utf8ToWide(argv[6]);
    sys::HANDLE mapping =
        sys::CreateFileMapping(sys::INVALID_HANDLE_VALUE, nullptr, sys::PAGE_READWRITE, 0, 4096, name.c_str());
    auto* arrivals =
        mapping ? static_cast<std::uint32_t*>(sys::MapViewOfFile(mapping, sys::FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    if (!arrivals) return 1;
    const std::string result =
        systest::MoveInStep(sys::Utf8ToWide(argv[1]), sys::Utf8ToWide(argv[2]), sys::Utf8ToWide(argv[3]),
                            sys::Utf8ToWide(argv[4]), std::strtol(argv[5], nullptr, 10), *arrivals);
    std::printf("%s\n", result.c_str());
    return result == "gone" ? 3 : 0;
}
