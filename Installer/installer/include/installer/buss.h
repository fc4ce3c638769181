// The two signals between the setup controller and its user interface. A message is
// one JSON object whose "type" names it; it is not changed after it was emitted.
#pragma once
#include <json/json.h>

#include <boost/signals2/signal.hpp>
#include <memory>

using BussMessage = Json::Value;
using BussMessagePtr = std::shared_ptr<const BussMessage>;
using BussSignal = boost::signals2::signal<void(BussMessagePtr)>;
using BussSignalPtr = std::shared_ptr<BussSignal>;

inline BussMessagePtr MakeBussMessage(BussMessage message) {
    return std::make_shared<const BussMessage>(std::move(message));
}
