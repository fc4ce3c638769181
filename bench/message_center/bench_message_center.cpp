// The message centre, each figure beside its peer in the same run:
// - BM_SendToOneHandler/N: Send to one handler with N handlers of other types attached
//   (found by type, so the others should cost almost nothing).
// - BM_SendToHandlers/N against BM_BareDispatcher/N: Send to N handlers of one type, and
//   a bare dispatcher doing the same (a map from type to a list, then virtual calls).
//   The ratio of the two per handler is the centre's overhead.
// - BM_GroupItemPerHandler/N: one item of a group to N handlers, per handler; the goal
//   is the same cost per handler at 1,000 as at 10 (within 1.5x).
#include <benchmark/benchmark.h>

#include <memory>
#include <typeindex>
#include <unordered_map>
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

void BM_SendToHandlers(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<TargetHandler>> handlers;
    for (int k = 0; k < n; ++k) handlers.push_back(std::make_unique<TargetHandler>());
    Target message;
    message.value = 1;
    for (auto _ : state) benchmark::DoNotOptimize(message.Send());
    state.SetItemsProcessed(state.iterations() * n);
    handlers.clear();
    Singleton::Destory();
}
BENCHMARK(BM_SendToHandlers)->Arg(1)->Arg(10)->Arg(1000);

// The peer: what any program would write by hand to reach handlers by message type.
struct BareMessage {
    virtual ~BareMessage() = default;
    int value = 1;
};
struct BareHandler {
    virtual ~BareHandler() = default;
    virtual bool Handle(const BareMessage& m) {
        sum += m.value;
        return true;
    }
    long long sum = 0;
};
class BareDispatcher {
public:
    void Attach(const std::type_info& type, BareHandler* h) { m_byType[std::type_index(type)].push_back(h); }
    bool Send(const BareMessage& m) {
        auto found = m_byType.find(std::type_index(typeid(m)));
        if (found == m_byType.end()) return false;
        bool any = false;
        for (BareHandler* h : found->second) any = h->Handle(m) || any;
        return any;
    }

private:
    std::unordered_map<std::type_index, std::vector<BareHandler*>> m_byType;
};

void BM_BareDispatcher(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<BareHandler>> handlers;
    BareDispatcher dispatcher;
    for (int k = 0; k < n; ++k) {
        handlers.push_back(std::make_unique<BareHandler>());
        dispatcher.Attach(typeid(BareMessage), handlers.back().get());
    }
    BareMessage message;
    for (auto _ : state) benchmark::DoNotOptimize(dispatcher.Send(message));
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BareDispatcher)->Arg(1)->Arg(10)->Arg(1000);

struct GroupTarget : GroupMessage<GroupTarget> {
    int value = 1;
};

class GroupTargetHandler : public BaseHandler<GroupTarget> {
public:
    GroupTargetHandler() { SetAvailable(true); }
    ~GroupTargetHandler() override { SetAvailable(false); }
    bool Handle(const GroupTarget* m) override {
        sum += m->value;
        return true;
    }
    long long sum = 0;
};

void BM_GroupItemPerHandler(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<GroupTargetHandler>> handlers;
    for (int k = 0; k < n; ++k) handlers.push_back(std::make_unique<GroupTargetHandler>());
    GroupTarget group;
    group.BeginGroup();  // no user-interface window here: only the handler list matters
    GroupTarget item(group);
    for (auto _ : state) benchmark::DoNotOptimize(item.Send());
    state.SetItemsProcessed(state.iterations() * n);
    handlers.clear();
    Singleton::Destory();
}
BENCHMARK(BM_GroupItemPerHandler)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
