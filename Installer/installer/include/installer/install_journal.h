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
    // Takes over the files an ended run's journal could not put back (PutBackLeftovers):
    // this run puts them back too when it fails, from the copies that run kept.
    InstallJournal();
    // The kept copies go (as after Keep).
    ~InstallJournal();
    InstallJournal(const InstallJournal&) = delete;
    InstallJournal& operator=(const InstallJournal&) = delete;

    // Before a file is written: a copy of what it holds now is kept, the first time a run
    // writes it, then a record beside it that names the file (both closed before the file
    // is opened), so that the next run can put it back when this one is killed. False
    // when either cannot be made; the file must not be written then, or the old content
    // could not come back.
    bool BeforeWrite(const std::wstring& file);
    // Before a folder is made with its parents: the ones missing now are remembered.
    void BeforeMakeFolder(const std::wstring& folder);
    // The install failed: every file written gets back what it held (or goes, when the
    // run made it), then every folder the run made goes when it is empty. A file that
    // still holds what it held needs nothing; the old content of one that cannot be put
    // back stays in a folder that no setup removes. The result is the person's line after
    // "the install failed; ": what could not be put back and where its old content is,
    // and why copies could not be kept when they could not.
    std::wstring RollBack();
    // The install succeeded: the kept copies go.
    void Keep();
    // True when the run has written or made nothing yet, and refused nothing for want of
    // a copy.
    bool Empty() const { return m_files.empty() && m_folders.empty() && m_copiesFailure.empty(); }
    // The copies are kept in a folder of the temporary folder marked as the run's while it
    // lives. A run that was killed leaves its folder: this removes every such folder whose
    // run has ended, and none of a run that still lives. One that was never marked (a run
    // killed between making and marking it) goes only with holdsSetupLock: no other setup
    // can be making one then.
    static void RemoveLeftovers(bool holdsSetupLock);
    // For an install, which holds the setup lock, before its own work: each folder of a
    // run that has ended is put back as a failed install puts back its files (RollBack),
    // from the copies that have a record, then goes. A record whose copy is gone (a kill
    // during a put-back) counts as put back; a copy without a record was never written
    // over. Files that run made stay. The person's lines, one per folder that had files
    // to put back.
    static std::vector<std::wstring> PutBackLeftovers();

private:
    struct File {
        std::wstring path;
        std::wstring copy;  // empty: the run made the file
    };
    std::wstring RollBack(std::vector<File>& notBack);
    // The files an ended run's journal could not put back, for the next journal to take.
    static std::vector<File>& LeftNotBack();
    setup::platform::OwnedTempFolder m_copies;  // the folder of the copies, made on first need
    std::vector<File> m_files;
    std::set<std::wstring> m_known;       // folded paths of m_files
    std::vector<std::wstring> m_folders;  // in the order they were made
    std::wstring m_copiesFailure;         // why the first copy that was needed could not be kept
};
