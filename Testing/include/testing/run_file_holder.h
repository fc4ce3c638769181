// A process of its own that holds a file of the prefix's run folder locked, as a program
// of the prefix that never lets go of it would: the table of named objects
// (".objects.lock") or the table of window message names ("window_messages").
#pragma once
#include <string>

#include <sys/types.h>

namespace corvalo_testing {

class RunFileHolder {
public:
    // Starts the holder and waits until the whole file is locked for writing (Holding()
    // tells whether it got there).
    explicit RunFileHolder(const std::string& file);
    // Ends the holder, which lets the file go.
    ~RunFileHolder();
    RunFileHolder(const RunFileHolder&) = delete;
    RunFileHolder& operator=(const RunFileHolder&) = delete;

    bool Holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

}  // namespace corvalo_testing
