// What the file actions of one install change, kept so that an install that fails puts
// the product's files back as they were: a file it replaced gets its old content again,
// a file or folder it made goes. Registry values, links and the other actions are not
// kept: a script makes its files first, and a failed file action ends the walk.
#pragma once
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "installer/setup_platform.h"

class InstallJournal {
public:
    // A folder of copies, opened once: its copies are read and moved through it.
    struct OpenFolder;
    // One file the run writes.
    struct File {
        std::wstring path;
        // The folder the install wrote it into, as the install's checks judged it: a
        // put-back writes only below it, through no link that leads out of it.
        std::wstring folder;
        std::wstring copy;                   // empty: the run made the file
        std::shared_ptr<OpenFolder> copies;  // the folder that holds the copy
    };
    // What the put-back of ended runs' journals leaves for the install that follows.
    struct EndedRuns {
        // The person's lines, one per folder that had files to put back.
        std::vector<std::wstring> lines;
        // The files it could not put back, with the copies it kept of them: the install
        // hands them to its own journal (TakeOver).
        std::vector<File> notBack;
    };

    InstallJournal();
    // The kept copies go (as after Keep).
    ~InstallJournal();
    InstallJournal(const InstallJournal&) = delete;
    InstallJournal& operator=(const InstallJournal&) = delete;

    // Takes over the files an ended run's journal could not put back (PutBackLeftovers):
    // this run puts them back too when it fails, from the copies that run kept.
    void TakeOver(std::vector<File> notBack);
    // Before a file is written into folder (the folder the install writes into; a file
    // outside it counts as written into its own folder): a copy of what it holds now is
    // kept, the first time a run writes it, then a record beside it that names the file
    // and the folder (both closed before the file is opened), so that the next run can
    // put it back when this one is killed. False when either cannot be made; the file
    // must not be written then, or the old content could not come back.
    bool BeforeWrite(const std::wstring& file, const std::wstring& folder);
    // Before a folder is made with its parents: the ones missing now are remembered.
    void BeforeMakeFolder(const std::wstring& folder);
    // The install failed: every file written gets back what it held (or goes, when the
    // run made it), then every folder the run made goes when it is empty. A file is
    // written only below its folder, reached through no link that leads out of it and
    // not itself a link. A file that still holds what it held needs nothing; the old
    // content of one that cannot be put back stays in a folder that no setup removes.
    // The result is the person's line after "the install failed; ": what could not be
    // put back, why when a link or its folder kept it, and where its old content is;
    // and why copies could not be kept when they could not.
    std::wstring RollBack();
    // The install succeeded: the kept copies go. Their folder is given up in one step
    // first, so that a removal cut short leaves nothing that a later run puts back.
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
    // For an install, which holds the setup lock, before its own work: each marked folder
    // of a run that has ended, opened once and only when this user alone may write in it,
    // is put back as a failed install puts back its files (RollBack), from the copies
    // that have a record, then goes. A record whose copy is gone (a kill during a
    // put-back) counts as put back; a copy without a record was never written over; a
    // record that names no folder (a journal of an earlier build) is not put back, its
    // copy is kept. Files that run made stay. A folder its run gave up (unmarked) goes
    // with nothing put back.
    static EndedRuns PutBackLeftovers();

private:
    std::wstring RollBack(std::vector<File>& notBack);
    setup::platform::OwnedTempFolder m_copies;   // the folder of the copies, made on first need
    std::shared_ptr<OpenFolder> m_copiesFolder;  // that folder, opened once it is made
    std::vector<File> m_files;
    std::set<std::wstring> m_known;       // folded paths of m_files
    std::vector<std::wstring> m_folders;  // in the order they were made
    std::wstring m_copiesFailure;         // why the first copy that was needed could not be kept
};
