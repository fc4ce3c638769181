// Runs a command-line tool of the build as a person would from a shell and collects
// what it wrote and its exit code.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace corvalo_testing {

struct ToolRun {
    int code = -1;  // -1: it did not end normally or could not be started
    std::string out, err;
};

// text in single quotes for a shell command line (the tests' paths hold no quote). Built
// by appending: GCC 12 warns falsely on a literal added in front of a temporary string.
inline std::string SingleQuoted(const std::string& text) {
    std::string quoted(1, '\'');
    quoted += text;
    quoted += '\'';
    return quoted;
}

// program with args (a shell fragment, quoted by the caller); standard error goes to
// errFile and is read back into err, or is dropped when errFile is empty.
inline ToolRun RunTool(const std::filesystem::path& program, const std::string& args,
                       const std::filesystem::path& errFile = {}) {
    std::string command = SingleQuoted(program.string());
    command += ' ';
    command += args;
    command += " 2>";
    command += errFile.empty() ? std::string("/dev/null") : SingleQuoted(errFile.string());
    ToolRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) r.out += buf;
    const int status = ::pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!errFile.empty()) {
        if (FILE* err = std::fopen(errFile.c_str(), "r")) {
            while (std::fgets(buf, sizeof buf, err)) r.err += buf;
            std::fclose(err);
        }
    }
    return r;
}

}  // namespace corvalo_testing
