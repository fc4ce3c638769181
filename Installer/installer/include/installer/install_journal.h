// What the file actions of one install change, kept so that an install that fails puts
// the product's files back as they were: a file it replaced gets its old content again,
// a file or folder it made goes. Registry values, links and the other actions are not
// kept: a script makes its files first, and a failed file action ends the walk.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "installer/setup_platform.h"

class InstallJournal {
public:
    InstallJournal() = default;
    // The kept copies go (as after Keep).
    ~InstallJournal();
    InstallJournal(const InstallJournal&) = delete;
    InstallJournal& operator=(const InstallJournal&) = delete;

    // Before a file is written: a copy of what it holds now is kept, the first time a run
    // writes it. False when that copy cannot be made; the file must not be written then,
    // or the old content could not come back.
    bool BeforeWrite(const std::wstring& file);
    // Before a folder is made with its parents: the ones missing now are remembered.
    void BeforeMakeFolder(const std::wstring& folder);
    // The install failed: every file written gets back what it held (or goes, when the
    // run made it), then every folder the run made goes when it is empty. The result
    // holds the files that could not be put back.
    std::vector<std::wstring> RollBack();
    // The install succeeded: the kept copies go.
    void Keep();
    // True when the run has written or made nothing yet.
    bool Empty() const { return m_files.empty() && m_folders.empty(); }
    // The copies are kept in a folder of the temporary folder marked as the run's while it
    // lives. A run that was killed leaves its folder: this removes every such folder whose
    // run has ended, and none of a run that still lives.
    static void RemoveLeftovers();

private:
    struct File {
        std::wstring path;
        std::wstring copy;  // empty: the run made the file
    };
    setup::platform::OwnedTempFolder m_copies;  // the folder of the copies, made on first need
    std::vector<File> m_files;
    std::set<std::wstring> m_known;       // folded paths of m_files
    std::vector<std::wstring> m_folders;  // in the order they were made
};
