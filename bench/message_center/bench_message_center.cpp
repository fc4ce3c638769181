// Send to one handler with 0, 100 and 1000 handlers of other message types attached.
// The message centre finds handlers by type, so the others should cost (almost) nothing.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "messages/BaseMessage.h"

namespace {

struct Target : BaseMessage<Target> {
    int value = 0;
};

class TargetHandler : public BaseHandler<Target> {
public:
    TargetHandler() { SetAvailable(true); }
    ~TargetHandler() override { SetAvailable(false); }
    bool Handle(const Target* m) override {
        sum += m->value;
        return true;
    }
    long long sum = 0;
};

// A handler of a message type of its own ("Other<n>"): to the message centre one
// distinct type each, without a thousand template instances to compile.
class OtherTypeHandler : public IHandler {
public:
    explicit OtherTypeHandler(int n) : m_type("Other<" + std::to_string(n) + ">") {
        Singleton::GetMessageCenter()->Attach(this);
        SetAvailable(true);
    }
    ~OtherTypeHandler() override {
        SetAvailable(false);
        Singleton::GetMessageCenter()->Detach(this);
    }
    std::string GetType() override { return m_type; }

private:
    std::string m_type;
};

void BM_SendToOneHandler(benchmark::State& state) {
    const auto others = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<OtherTypeHandler>> attached;
    for (int n = 0; n < others; ++n) {
        attached.push_back(std::make_unique<OtherTypeHandler>(n));
    }
    TargetHandler handler;
    Target message;
    message.value = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.Send());
    }
    benchmark::DoNotOptimize(handler.sum);
    state.counters["attached_others"] = others;
    attached.clear();
    Singleton::Destory();
}
BENCHMARK(BM_SendToOneHandler)->Arg(0)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
