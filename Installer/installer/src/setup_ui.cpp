#include "installer/setup_ui.h"

iSetupUI::iSetupUI(const std::wstring& /*uiFolder*/) : m_signal(std::make_shared<BussSignal>()) {}

iSetupUI::~iSetupUI() = default;

void iSetupUI::Connect(const BussSignalPtr& controllerSignal) {
    if (!controllerSignal) return;
    // The controller's worker may outlive the interface (a page interface that ended
    // after a cancel): the slot tracks the interface, so a message emitted after it is
    // gone reaches nothing instead of a freed object.
    BussSignal::slot_type slot([this](BussMessagePtr message) { Notify(std::move(message)); });
    std::weak_ptr<iSetupUI> weak = weak_from_this();
    if (!weak.expired()) slot.track_foreign(weak);
    controllerSignal->connect(slot);
}

void iSetupUI::SendSignal(BussMessagePtr message) { (*m_signal)(std::move(message)); }
