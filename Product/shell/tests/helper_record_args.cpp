// Stands in for update.exe: appends its command line (one line, UTF-8) to the file that
// CORVALO_TEST_RECORD names.
#include <cstdio>
#include <cstdlib>

#include "sys/cmdline.h"
#include "sys/text.h"

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    const char* record = std::getenv("CORVALO_TEST_RECORD");
    if (record == nullptr) return 1;
    std::FILE* file = std::fopen(record, "a");
    if (file == nullptr) return 1;
    std::fprintf(file, "%s\n", sys::WideToUtf8(sys::GetCommandLine()).c_str());
    std::fclose(file);
    return 0;
}
