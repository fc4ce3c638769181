/*
 * Entry of the updater, where a single process runs updates and later starts hand their command
 * lines to it through the run queue. UpdaterMain quits while an install block exists, parses the
 * switches, creates the install block for /fromlauncher, then creates or finds the named updater
 * mutex. A start that gets the mutex runs RunLoop; any other appends its line to the queue and
 * quits. CConfig is one shared instance, so it is discarded after each parse or run to give the
 * next one fresh settings.
 */
#include "update/UpdateMain.h"

#include <set>

#include "hesper/CStrOperation.h"
#include "sys/debug.h"
#include "sys/kernel_object.h"
#include "sys/run_problems.h"
#include "update/CConfig.h"
#include "update/RunQueue.h"
#include "update/Updater.h"

namespace {

void Trace(const std::wstring& text) { sys::OutputDebugString(L"update.exe=>" + text); }

void RunOnce() {
    // Nothing of the run is written through a work folder that leads elsewhere, its log
    // included: it ends at once, and only the terminal hears of it.
    if (const std::wstring& refused = CConfig::GetInstance()->workFolderRefused; !refused.empty()) {
        sys::TellUser("update.exe", L"the work folder cannot be used, nothing is done: " + refused);
        return;
    }
    Updater updater;
    updater.Run();
}

// The running updater: its own run, then each queued line with an update id that has
// not run yet, each from fresh settings.
void RunLoop() {
    // Seeded with the own id. For example, own id A with queued lines A, B and A runs only B.
    std::set<std::wstring> runRecord{CConfig::GetInstance()->updateId};
    // Created before the first run so that starts during it find a queue to join; the handle keeps
    // the block alive for the whole loop.
    run_queue::ScopedHandle queue = run_queue::CreateBlock(run_queue::kQueueMapping);
    RunOnce();
    CConfig::Discard();
    // Ends when the queue is empty or its lock is not taken in time.
    while (auto line = run_queue::TakeFirstLine()) {
        const bool parsed = CConfig::GetInstance()->ParseCommandLine(*line);
        const std::wstring id = CConfig::GetInstance()->updateId;
        if (parsed && runRecord.insert(id).second) {
            RunOnce();
        } else {
            Trace(L"queued line dropped: " + *line);
        }
        CConfig::Discard();
    }
}

}  // namespace

std::wstring CommandLineArguments(const std::wstring& full) {
    std::size_t i = 0;
    if (i < full.size() && full[i] == L'"') {
        const std::size_t close = full.find(L'"', 1);
        i = close == std::wstring::npos ? full.size() : close + 1;
    } else {
        while (i < full.size() && full[i] > L' ') ++i;
    }
    while (i < full.size() && (full[i] == L' ' || full[i] == L'\t')) ++i;
    return full.substr(i);
}

int UpdaterMain(const std::wstring& received) {
    Trace(L"start");
    sys::OutputDebugString(received);
    if (run_queue::InstallRunning()) {
        Trace(L"Installing, quit.");
        return 0;
    }
    // The switches may arrive wrapped in quotes, as in the example below; the quotes are taken off
    // before parsing.
    const std::wstring commandLine = CStrOperation::trimRightW(CStrOperation::trimLeftW(received, L"\""), L"\"");
    if (!CConfig::GetInstance()->ParseCommandLine(commandLine)) {
        {
            // Its own scope ends the Updater before the message is shown.
            Updater updater;
            updater.Cleanup();
        }
        Trace(L"Parameter error");
        // Its one text of switches comes from the main program; a person who starts it by
        // hand is told what it takes.
        const std::wstring example =
            L"\"/silent;/updateid=124;/productname=Corvalo;/companyname=Quenzel;/path=C:\\Work\"";
        sys::TellUser("update.exe",
                      (commandLine.empty() ? std::wstring(L"no command line")
                                           : L"cannot read the command line \"" + commandLine + L"\"") +
                          L": it takes one text of switches with a mode (/silent, /fromlauncher or /check_getlastest) "
                          L"and /updateid=ID, such as " +
                          example);
        CConfig::Discard();
        return 0;
    }
    run_queue::ScopedHandle installMapping;
    // The block lives until return, so starts during this launcher run see InstallRunning and
    // quit.
    if (commandLine.find(L"/fromlauncher") != std::wstring::npos) {
        installMapping = run_queue::CreateBlock(run_queue::kInstallMapping);
    }
    Trace(L"checkMutex");
    run_queue::ScopedHandle mutex(sys::OpenMutex(sys::MUTEX_ALL_ACCESS, 0, run_queue::kUpdaterMutex));
    // An existing mutex means another updater runs. A failed create, or one that finds the mutex
    // already there, also sends this start to the queue.
    bool queued = static_cast<bool>(mutex);
    if (!queued) {
        mutex.Reset(sys::CreateMutex(nullptr, 1, run_queue::kUpdaterMutex));
        queued = !mutex || sys::GetLastError() == sys::ERROR_ALREADY_EXISTS;
    }
    if (queued) {
        // A queued start keeps no handle to the mutex.
        mutex.Reset();
        switch (run_queue::AppendLine(commandLine)) {
            case run_queue::AppendResult::kTooLong:
                Trace(L"command line does not fit in the queue, refused.");
                break;
            case run_queue::AppendResult::kNoQueue:
            case run_queue::AppendResult::kNoLock:
                Trace(L"no queue to join, command line dropped.");
                break;
            case run_queue::AppendResult::kQueued:
                break;
        }
        Trace(L"MUTEX: ALREADY_EXISTS, create task list.");
        CConfig::Discard();
        return 0;
    }
    // The mutex handle stays open through the whole loop and is closed only on return.
    RunLoop();
    Trace(L"quit");
    CConfig::Discard();
    return 0;
}
