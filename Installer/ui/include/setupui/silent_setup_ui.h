// The user interface of silent runs: no window; it answers every question of the
// controller itself and ends when the controller reports a final status.
#pragma once
#include <atomic>
#include <chrono>

#include "installer/setup_ui.h"

class CSilentSetupUI : public iSetupUI {
public:
    explicit CSilentSetupUI(const std::wstring& uiFolder);

    void Run() override;
    void Notify(BussMessagePtr message) override;
    void Show(const std::wstring& mode, const std::wstring& language) override;

    bool IsUninstallMode() const { return m_uninstall; }
    bool IsFinished() const { return m_finished; }
    void SetPollInterval(std::chrono::milliseconds interval) { m_poll = interval; }

private:
    void Answer(Json::Value answer);

    std::atomic<bool> m_uninstall{false};
    std::atomic<bool> m_finished{false};
    std::chrono::milliseconds m_poll{100};
};
