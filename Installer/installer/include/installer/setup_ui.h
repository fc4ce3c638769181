// The abstract setup user interface. The controller and the interface meet only
// through two BussSignals; the engine creates one interface per run, wires it, shows
// it and runs it on the main thread.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "installer/buss.h"

class iSetupUI : public std::enable_shared_from_this<iSetupUI> {
public:
    explicit iSetupUI(const std::wstring& uiFolder);
    virtual ~iSetupUI();
    iSetupUI(const iSetupUI&) = delete;
    iSetupUI& operator=(const iSetupUI&) = delete;

    // Runs the interface on the calling thread; returns when it has ended.
    virtual void Run() = 0;
    // One controller message, on the controller's thread; may answer synchronously.
    virtual void Notify(BussMessagePtr message) = 0;
    // Opens the interface for "install", "uninstall", "existmutex" or "noini".
    virtual void Show(const std::wstring& mode, const std::wstring& language) = 0;

    // Connects Notify to the controller's outgoing signal (a null signal connects nothing).
    void Connect(const BussSignalPtr& controllerSignal);
    // Emits on the interface's own signal, towards the controller's command slot.
    void SendSignal(BussMessagePtr message);
    const BussSignalPtr& Signal() const { return m_signal; }

    // The run's outcome, written while the interface runs and read after Run.
    std::atomic<bool> m_result{false};

protected:
    BussSignalPtr m_signal;
};

// Factory of the user interfaces: (silent, user-interface folder, mode). The program
// entry hands the real one (Installer/ui) to the engine; tests hand scripted ones.
using SetupUIFactory =
    std::function<std::shared_ptr<iSetupUI>(bool silent, const std::wstring& uiFolder, const std::wstring& mode)>;
