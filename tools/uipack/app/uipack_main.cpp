// uipack <folder> <output> [--exclude <pack name>]...
// Packs every file below the folder into the user-interface pack; an empty folder
// gives a pack of no files.
#include <cstdio>
#include <string>
#include <vector>

#include "uipack/uipack_writer.h"

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::vector<std::string> excluded;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--exclude") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "uipack: --exclude needs a pack name\n");
                return 2;
            }
            excluded.emplace_back(argv[++i]);
        } else {
            positional.push_back(std::move(arg));
        }
    }
    if (positional.size() != 2) {
        std::fprintf(stderr, "usage: uipack <folder> <output> [--exclude <pack name>]...\n");
        return 2;
    }
    std::string error;
    if (!uipack::WritePackFile(positional[0], excluded, positional[1], &error)) {
        std::fprintf(stderr, "uipack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
