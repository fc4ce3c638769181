// The message framework: dispatch by type, queries, availability, groups, and the
// hand-off of heap copies to the user-interface window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "messages/BaseMessage.h"
#include "ovlin/Handoff.h"
#include "sys/window.h"
#include "testing/handoff_window.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace {

struct NoticeA : BaseMessage<NoticeA> {
    int value = 0;
    std::wstring text;
};
struct NoticeB : BaseMessage<NoticeB> {
    int value = 0;
};
struct QueryC : BaseMessage<QueryC> {
    int answer = -1;
};
struct Batch : GroupMessage<Batch> {
    int item = 0;
};

// Handles A, B and the query C: records what reached which base.
class MultiHandler : public BaseHandler<NoticeA>, public BaseHandler<NoticeB>, public BaseGetData<QueryC> {
public:
    MultiHandler() { SetAvailable(true); }
    ~MultiHandler() override { SetAvailable(false); }

    bool Handle(const NoticeA* m) override {
        seenA.push_back(m->value);
        return true;
    }
    bool Handle(const NoticeB* m) override {
        seenB.push_back(m->value);
        return true;
    }
    bool Handle(QueryC* m) override {
        m->answer = 42;
        return true;
    }
    std::vector<int> seenA;
    std::vector<int> seenB;
};

// A handler of A that never became available, and one that answers only queries of C
// through the const form (a query sent with Send).
class NeverAvailable : public BaseHandler<NoticeA> {
public:
    bool Handle(const NoticeA*) override {
        ++calls;
        return true;
    }
    int calls = 0;
};

class MessageFrameworkTest : public corvalo_testing::PrefixTest {
protected:
    void TearDown() override {
        Singleton::_hWnd = nullptr;
        Singleton::Destory();
        corvalo_testing::PrefixTest::TearDown();
    }
};

TEST_F(MessageFrameworkTest, ObjectWithSeveralHandlerBasesReceivesEachMessageOnceThroughItsOwnBase) {
    MultiHandler handler;
    NoticeA a;
    a.value = 1;
    EXPECT_TRUE(a.Send());
    NoticeB b;
    b.value = 2;
    EXPECT_TRUE(b.Send());
    EXPECT_EQ(handler.seenA, std::vector<int>{1});
    EXPECT_EQ(handler.seenB, std::vector<int>{2});
    EXPECT_EQ(Singleton::GetMessageCenter()->HandlerCount(), 3u);
}

TEST_F(MessageFrameworkTest, QueryIsAnsweredInPlaceAndSendReachesTheConstFormOnly) {
    MultiHandler handler;
    QueryC viaGetData;
    EXPECT_TRUE(viaGetData.GetData());
    EXPECT_EQ(viaGetData.answer, 42);

    QueryC viaSend;
    EXPECT_TRUE(viaSend.Send());  // the const Handle of the query base does nothing, returns true
    EXPECT_EQ(viaSend.answer, -1);

    // With nobody attached the query keeps the sender's defaults.
    Singleton::Destory();
    QueryC unanswered;
    EXPECT_FALSE(unanswered.GetData());
    EXPECT_EQ(unanswered.answer, -1);
}

TEST_F(MessageFrameworkTest, HandlerNotAvailableDuringConstructionOrDestructionReceivesNothing) {
    NeverAvailable pending;
    EXPECT_FALSE(pending.Available());
    NoticeA a;
    EXPECT_FALSE(a.Send());
    EXPECT_EQ(pending.calls, 0);

    // A class observing its own flag while it is built and torn down.
    struct Observer : BaseHandler<NoticeA> {
        Observer(bool& during) {
            during = Available();
            SetAvailable(true);
        }
        ~Observer() override {
            SetAvailable(false);
            NoticeA inside;
            inside.Send();  // must not reach this object any more
            *after = Available();
        }
        bool Handle(const NoticeA*) override {
            ++calls;
            return true;
        }
        int calls = 0;
        bool* after = nullptr;
    };
    bool duringConstruction = true;
    bool afterDestructionBegan = true;
    {
        Observer observer(duringConstruction);
        observer.after = &afterDestructionBegan;
        a.Send();
        EXPECT_EQ(observer.calls, 1);
    }
    EXPECT_FALSE(duringConstruction);
    EXPECT_FALSE(afterDestructionBegan);
}

// A handler whose Handle blocks until released, so a test can destroy it mid-call.
class BlockingHandler : public BaseHandler<NoticeA> {
public:
    BlockingHandler() { SetAvailable(true); }
    ~BlockingHandler() override { SetAvailable(false); }
    bool Handle(const NoticeA*) override {
        busy = true;
        entered.set_value();
        release.get_future().wait();
        if (onRelease) {
            onRelease();
        }
        busy = false;
        return true;
    }
    std::promise<void> entered;
    std::promise<void> release;
    std::function<void()> onRelease;
    std::atomic<bool> busy{false};
};

TEST_F(MessageFrameworkTest, DestroyingHandlerWaitsForCallUnderWayOnAnotherThread) {
    auto* handler = new BlockingHandler();
    std::thread sender([] {
        NoticeA a;
        a.Send();
    });
    handler->entered.get_future().wait();
    auto destroyed = std::async(std::launch::async, [handler] { delete handler; });
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    handler->release.set_value();
    destroyed.wait();
    sender.join();
}

using UiWindow = corvalo_testing::HandoffWindow;

class ThreadRecorder : public BaseHandler<NoticeA> {
public:
    ThreadRecorder() { SetAvailable(true); }
    ~ThreadRecorder() override { SetAvailable(false); }
    bool Handle(const NoticeA* m) override {
        threads.push_back(std::this_thread::get_id());
        values.push_back(m->value);
        texts.push_back(m->text);
        return true;
    }
    std::vector<std::thread::id> threads;
    std::vector<int> values;
    std::vector<std::wstring> texts;
};

TEST_F(MessageFrameworkTest, PostToUiKeepsThePostedValuesAndArrivesInOrderOnTheWindowThread) {
    UiWindow window;
    ThreadRecorder handler;
    NoticeA a;
    a.value = 1;
    a.text = L"first";
    EXPECT_TRUE(a.PostToUI());
    a.value = 2;  // changed after posting: the copy keeps 1
    a.text = L"changed";
    EXPECT_TRUE(a.PostToUI());
    EXPECT_TRUE(handler.values.empty());  // nothing runs before the window's thread pumps
    UiWindow::Pump();
    EXPECT_EQ(handler.values, (std::vector<int>{1, 2}));
    EXPECT_EQ(handler.texts, (std::vector<std::wstring>{L"first", L"changed"}));
    EXPECT_EQ(ovlin::HandoffCopiesInFlight(), 0);
}

TEST_F(MessageFrameworkTest, PostToUiAndSendToUiFromWorkersRunOnTheWindowThread) {
    UiWindow window;
    ThreadRecorder handler;
    std::atomic<int> sentReturned{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([i, &sentReturned] {
            NoticeA posted;
            posted.value = i;
            posted.PostToUI();
            NoticeA sent;
            sent.value = 100 + i;
            EXPECT_TRUE(sent.SendToUI());  // returns only once the window's thread ran it
            ++sentReturned;
        });
    }
    EXPECT_TRUE(UiWindow::PumpUntil([&] { return sentReturned == 4 && handler.values.size() == 8; }));
    for (auto& w : workers) {
        w.join();
    }
    for (auto id : handler.threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
    EXPECT_EQ(ovlin::HandoffCopiesInFlight(), 0);
}

TEST_F(MessageFrameworkTest, SendToUiOnTheWindowThreadDispatchesAtOnce) {
    UiWindow window;
    ThreadRecorder handler;
    NoticeA a;
    a.value = 7;
    EXPECT_TRUE(a.SendToUI());
    EXPECT_EQ(handler.values, std::vector<int>{7});
}

TEST_F(MessageFrameworkTest, CopiesThatReachNoWindowProcedureAreFreed) {
    // No window at all: the post and the send fail and free their copies (the sanitizer
    // reports a leak otherwise).
    NoticeA a;
    a.text = L"a text long enough to need a heap block of its own";
    EXPECT_FALSE(a.PostToUI());
    EXPECT_FALSE(a.SendToUI());
    EXPECT_EQ(ovlin::HandoffCopiesInFlight(), 0);

    // Copies still queued when the window goes away are freed with the queue.
    UiWindow window;
    ThreadRecorder handler;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(a.PostToUI());
    }
    EXPECT_EQ(ovlin::HandoffCopiesInFlight(), 3);
    window.Destroy();
    EXPECT_EQ(ovlin::HandoffCopiesInFlight(), 0);
    UiWindow::Pump();
    EXPECT_TRUE(handler.values.empty());

    // A send to a window that is destroyed while the sender waits frees the copy too.
    UiWindow second;
    std::promise<void> sending;
    std::thread sender([&] {
        sending.set_value();
        NoticeA late;
        late.text = a.text;
        EXPECT_FALSE(late.SendToUI());
    });
    sending.get_future().wait();
    // The sender's copy exists from just before its send until the send is over.
    ASSERT_TRUE(corvalo_testing::WaitUntil([] { return ovlin::HandoffCopiesInFlight() == 1; }));
    second.Destroy();
    sender.join();
    EXPECT_EQ(ovlin::HandoffCopiesInFlight(), 0);
}

TEST_F(MessageFrameworkTest, WindowProcedureIgnoresPointersThatAreNotCopiesInFlight) {
    UiWindow window;
    ThreadRecorder handler;
    NoticeA onStack;
    onStack.value = 5;
    // Not a heap copy handed off by us: neither dispatched nor deleted.
    sys::SendMessageW(window.hwnd(), WM_MESSAGE_DELIVER, 0, reinterpret_cast<sys::LPARAM>(&onStack));
    EXPECT_TRUE(handler.values.empty());
}

// Begin, items and end of a group, as the running-task panel receives them.
class GroupHandler : public BaseHandler<Batch> {
public:
    GroupHandler() { SetAvailable(true); }
    ~GroupHandler() override { SetAvailable(false); }
    void Begin(const Batch*) override { events.push_back(L"begin"); }
    bool Handle(const Batch* m) override {
        events.push_back(L"item" + std::to_wstring(m->item));
        return true;
    }
    void End(const Batch*) override { events.push_back(L"end"); }
    std::vector<std::wstring> events;
};

TEST_F(MessageFrameworkTest, GroupDeliversBeginItemsEndOnlyToHandlersAttachedAtTheBegin) {
    UiWindow window;
    GroupHandler early;
    {
        Batch empty;
        EXPECT_TRUE(empty.BeginGroup());
        empty.EndGroup();
        EXPECT_EQ(early.events, (std::vector<std::wstring>{L"begin", L"end"}));
        EXPECT_EQ(empty.HandlerCount(), 1u);
        early.events.clear();
    }

    Batch batch;
    batch.BeginGroup();
    batch.BeginGroup();  // a repeated begin replaces the list (and leaks nothing)
    GroupHandler late;   // attached after the begin
    batch.item = 1;
    batch.SendToUI();
    batch.item = 2;
    batch.SendToUI();
    batch.EndGroup();
    EXPECT_EQ(early.events, (std::vector<std::wstring>{L"begin", L"begin", L"item1", L"item2", L"end"}));
    EXPECT_EQ(late.events, (std::vector<std::wstring>{L"end"}));  // no item of a group it joined late

    // A copy carries its own list and the flag, not the reserved fields.
    batch.reserved1 = 9;
    batch.reservedString = L"r";
    batch.m_flag = true;
    Batch copy(batch);
    EXPECT_EQ(copy.HandlerList(), batch.HandlerList());
    EXPECT_NE(copy.HandlerList().data(), batch.HandlerList().data());
    EXPECT_TRUE(copy.m_flag);
    EXPECT_EQ(copy.reserved1, 0);
    EXPECT_TRUE(copy.reservedString.empty());
    EXPECT_EQ(copy.item, 2);
}

TEST_F(MessageFrameworkTest, PlainCopyKeepsReservedFieldsAndDefaultsAreSet) {
    NoticeA a;
    EXPECT_FALSE(a.m_flag);
    EXPECT_EQ(a.reserved1, 0);
    EXPECT_EQ(a.reserved2, 0);
    EXPECT_EQ(a.reserved3, 0);
    EXPECT_EQ(a.ToString(), L"Please override ToString() to record message data");
    a.reserved1 = -1;
    a.reservedString = L"x";
    NoticeA b(a);
    EXPECT_EQ(b.reserved1, -1);
    EXPECT_EQ(b.reservedString, L"x");
    EXPECT_STRNE(a.TypeName(), NoticeB().TypeName());
}

TEST_F(MessageFrameworkTest, HandlerDestroyingItselfInsideItsOwnHandleDoesNotWaitForItself) {
    struct SelfDeleting : BaseHandler<NoticeA> {
        SelfDeleting() { SetAvailable(true); }
        ~SelfDeleting() override { SetAvailable(false); }
        bool Handle(const NoticeA*) override {
            delete this;
            return true;
        }
    };
    new SelfDeleting();
    NoticeA a;
    EXPECT_TRUE(a.Send());
    EXPECT_EQ(Singleton::GetMessageCenter()->HandlerCount(), 0u);
}

TEST_F(MessageFrameworkTest, DestroyOnWindowThreadServesSendToUiOfTheCallItWaitsFor) {
    // The window's thread destroys a handler while a worker is inside that handler and
    // the handler sends to the window's thread: the destruction must serve that send.
    UiWindow window;
    ThreadRecorder uiSide;
    auto* handler = new BlockingHandler();
    handler->onRelease = [] {
        NoticeA toUi;
        toUi.value = 99;
        toUi.SendToUI();
    };
    std::thread worker([] {
        NoticeB unrelated;
        unrelated.Send();
        NoticeA a;
        a.value = 1;
        a.Send();
    });
    handler->entered.get_future().wait();
    // The worker goes on into SendToUI, which only this thread can serve; this thread
    // does nothing more before the destructor, which waits for that very call.
    handler->release.set_value();
    delete handler;
    UiWindow::PumpUntil([&] { return uiSide.values.size() == 2; });
    worker.join();
    // The ThreadRecorder saw the worker's first NoticeA (on the worker) and the send (here).
    ASSERT_EQ(uiSide.values, (std::vector<int>{1, 99}));
    EXPECT_EQ(uiSide.threads[1], std::this_thread::get_id());
}

}  // namespace
