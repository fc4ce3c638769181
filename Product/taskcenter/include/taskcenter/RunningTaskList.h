// The task centre's in-memory set of current tasks: one owned copy of a TaskItem per
// task, in insertion order. It stores and finds; it sends no message and writes no
// row (the data-list partial pairs each change with its notifications).
//
// Every task is kept packed (PackedTaskItem: a few hundred bytes instead of a full
// record's kilobyte and more), since a user may leave a great many tasks unfinished.
// A task is kept whole only once a pointer to it was handed out (FindById,
// FindByRequestId, CollectIf): from then on the whole record is the task, for good,
// so the pointer sees every later change. Copies, scalar reads, setters and predicate
// walks work on the packed form and keep a task packed.
//
// Look-ups by request id go through an index of the packed tasks' request ids; a task
// kept whole may have its request id written through the pointer handed out, so the
// (short) list of whole tasks is walked beside the index. Request ids repeat (-1 and
// shared ids): a look-up gives the first match in list order.
//
// The duplicate tests of an added task (same local file, same download) compare a few
// texts ignoring case; a second index, of those texts of the packed tasks lower-cased,
// narrows their walk to the tasks that can match (and the whole ones, as above), so
// that adding a task costs what is added, not what is stored.
//
// One re-entrant lock guards the array and every field of every copy. "Ready only"
// operations do nothing while the list is not loaded (state 5).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ovlin/BaseCSLock.h"
#include "taskcenter/PackedTaskItem.h"
#include "taskcenter/TaskItem.h"

enum eListState {
    ListState_Loading = 2,
    ListState_Created = 3,
    ListState_Ready = 5,
    ListState_Releasing = 6,
};

// The few numbers of a task that decide what its removal or start does, read without
// copying the task's texts.
struct TaskFacts {
    int32_t id = 0;
    int32_t taskType = 0;
    int32_t state = 0;
    int32_t resType = 0;
    int32_t requestId = -1;
};

class TaskItemList : private BaseCSLock {
public:
    TaskItemList();
    ~TaskItemList() override;

    // Under the lock: replaces every item by copies of the given records; ready.
    virtual void Load(const std::vector<TaskItem>& tasks);
    // Load one task at a time, as the tasks are read: BeginLoad empties the list (not
    // ready: state 2), AppendLoaded keeps each record packed as it comes, EndLoad makes
    // the list ready.
    void BeginLoad();
    void AppendLoaded(const TaskItem& task);
    void EndLoad();
    // False when a task with the same id is present.
    virtual bool Add(const TaskItem& task);

    bool Remove(int32_t taskId);
    // Moves the task to the end of the order with the new values.
    bool Replace(const TaskItem& task);
    bool Clear();
    // The caller holds the lock (HoldList).
    bool Contains(int32_t taskId) const;
    // status 1 and nothing copied when not ready.
    void Snapshot(std::vector<TaskItem>& out, int32_t& status);
    // As Snapshot, each task packed (a few hundred bytes, not a full record's kilobyte
    // and more): for handing the whole list on one task at a time.
    void SnapshotPacked(std::vector<PackedTaskItem>& out, int32_t& status);

    // Pointers into the list's own copies: they stay readable after the task leaves
    // the list (the copy is kept until the list is destroyed); read and write their
    // fields while holding the lock.
    TaskItem* FindById(int32_t taskId);
    TaskItem* FindByRequestId(int32_t requestId);
    // Tasks kept whole so far because a pointer to them was handed out.
    std::size_t MaterialisedCount();
    // Walks over the whole list so far (FindIf, ForEach, CollectIf).
    std::size_t WalkCount();
    // Index places looked at by look-ups by task id so far (a few per look-up).
    std::size_t IdProbeCount();
    // Tasks looked at by look-ups by request id so far: the whole tasks walked beside
    // the index, and every task of a walk for request id -1 (not indexed).
    std::size_t RequestProbeCount();

    bool CopyById(int32_t taskId, TaskItem& out);
    bool CopyByRequestId(int32_t requestId, TaskItem& out);
    bool GetState(int32_t taskId, int32_t& state);
    int32_t GetTaskType(int32_t taskId);
    bool GetFacts(int32_t taskId, TaskFacts& out);
    bool GetResType(int32_t taskId, int32_t& resType);

    bool SetState(int32_t taskId, int32_t state, int32_t subCode, int32_t* oldState);
    bool SetStateByRequestId(int32_t requestId, int32_t state, int32_t subCode, int32_t resultCode,
                             const std::wstring& text, int32_t* oldState, int32_t* taskId);
    bool SetStateAndResult(int32_t taskId, int32_t state, int32_t subCode, int32_t resultCode,
                           const std::wstring& text);
    bool SetProgressByRequestId(int32_t requestId, int32_t progress, int64_t fileSize, int32_t* taskId);
    bool SetProgress(int32_t taskId, int32_t progress, int64_t fileSize);
    // Binds the task to a device: its four texts, and its platform (Android when there
    // is a merged id, else the one given unless it is ePhoneOS_None).
    bool SetDeviceInfo(int32_t taskId, int32_t platform, const std::wstring& deviceId, const std::wstring& deviceName,
                       const std::wstring& sn, const std::wstring& mergedId);
    bool SetLocalFilePathByRequestId(int32_t requestId, const std::wstring& path);
    bool SetPreviewImagePath(int32_t taskId, const std::wstring& path);
    bool SetRequestId(int32_t taskId, int32_t requestId);
    bool SetShowErrorIcon(int32_t taskId, bool show);
    bool SetMatchOver(int32_t taskId);

    // Predicate walks under the lock, in list order. The predicate sees each task as a
    // record that is valid only during its call (packed tasks are unpacked into one
    // record per walk): copy what must outlive the call.
    template <typename Pred>
    bool FindIf(Pred pred) {
        AutoCSLock hold(*this);
        ++m_walks;
        const WalkGuard walking(*this);
        TaskItem scratch;
        // By index: a predicate may call back into the list (a task it removes leaves a
        // hole, so the places of the others stay).
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i] && pred(Read(*m_items[i], scratch))) {
                return true;
            }
        }
        return false;
    }
    // f(task) for every task, under the lock, in list order (the record as FindIf's).
    template <typename F>
    void ForEach(F f) {
        FindIf([&f](const TaskItem& task) {
            f(task);
            return false;
        });
    }
    // A text of a task that a walk by text goes through, compared ignoring case.
    struct TextKey {
        std::wstring TaskItem::*member;
        const std::wstring& text;
    };
    // The texts kept in that index (any other member is walked).
    static bool IsIndexedText(std::wstring TaskItem::*member);
    // FindIf(pred) for a predicate that holds only for tasks whose text equals, ignoring
    // case, at least one key's: it sees those tasks and the whole ones, in list order,
    // and gives the same answer. An empty key text (which the index does not keep) or a
    // member it does not keep makes it a walk of every task.
    template <typename Pred>
    bool FindIfByText(std::initializer_list<TextKey> keys, Pred pred) {
        AutoCSLock hold(*this);
        for (const TextKey& key : keys) {
            if (key.text.empty() || !IsIndexedText(key.member)) {
                return FindIf(pred);
            }
        }
        ++m_textWalks;
        const WalkGuard walking(*this);
        const std::vector<uint32_t> slots = TextCandidates(keys);
        TaskItem scratch;
        for (const uint32_t slot : slots) {
            ++m_textProbes;
            if (m_items[slot] && pred(Read(*m_items[slot], scratch))) {
                return true;
            }
        }
        return false;
    }
    // Walks by text so far, and the tasks they looked at.
    std::size_t TextWalkCount();
    std::size_t TextProbeCount();

    // Hands out pointers to the matching tasks, which are kept whole from then on.
    template <typename Pred>
    bool CollectIf(Pred pred, std::vector<TaskItem*>& out) {
        if (!IsReady()) {
            return false;
        }
        AutoCSLock hold(*this);
        ++m_walks;
        const WalkGuard walking(*this);
        TaskItem scratch;
        bool any = false;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i] && pred(Read(*m_items[i], scratch))) {
                out.push_back(Materialise(i));
                any = true;
            }
        }
        return any;
    }

    bool IsReady() const { return m_state == ListState_Ready; }
    int32_t GetListState() const { return m_state; }
    void SetListState(int32_t state) { m_state = state; }

    // Holds the list's lock until the returned object goes (for Contains and for the
    // fields of the pointers the list hands out).
    [[nodiscard]] AutoCSLock HoldList() { return AutoCSLock(static_cast<BaseCSLock&>(*this)); }

private:
    struct Entry {
        explicit Entry(const TaskItem& task) : packed(task) {}
        int32_t Id() const { return whole ? whole->_id : packed._id; }
        int32_t RequestIdOf() const { return whole ? whole->RequestId : packed.RequestId; }

        // Once whole is set it is the task: packed is left behind (texts dropped,
        // numbers no longer kept up to date).
        PackedTaskItem packed;
        std::unique_ptr<TaskItem> whole;
    };

    // The task as a record: the whole one, or the packed one unpacked into scratch.
    static const TaskItem& Read(const Entry& entry, TaskItem& scratch) {
        if (entry.whole) {
            return *entry.whole;
        }
        entry.packed.UnpackInto(scratch);
        return scratch;
    }
    // Keeps the task at that place whole from now on.
    TaskItem* Materialise(std::size_t slot);
    template <typename T>
    void SnapshotAs(std::vector<T>& out, int32_t& status);

    // f(the task) on the form that rules: f is generic over TaskItem and PackedTaskItem.
    template <typename F>
    static void Visit(Entry& entry, F& f) {
        if (entry.whole) {
            f(*entry.whole);
        } else {
            f(entry.packed);
        }
    }
    // Under the lock: f(the task) when it is found; false when it is not (or, for the
    // ready-only form, when the list is not loaded).
    template <typename F>
    bool WithTaskById(int32_t taskId, F f) {
        if (!IsReady()) {
            return false;
        }
        AutoCSLock hold(*this);
        Entry* entry = FindByIdLocked(taskId);
        if (entry == nullptr) {
            return false;
        }
        Visit(*entry, f);
        return true;
    }
    template <typename F>
    bool WithTaskByRequestId(int32_t requestId, bool readyOnly, F f) {
        if (readyOnly && !IsReady()) {
            return false;
        }
        AutoCSLock hold(*this);
        Entry* entry = FindByRequestIdLocked(requestId);
        if (entry == nullptr) {
            return false;
        }
        Visit(*entry, f);
        return true;
    }
    Entry* FindByIdLocked(int32_t taskId);
    const Entry* FindByIdLocked(int32_t taskId) const;
    // Ready only, under the lock: f(the task's index place) when the task is found.
    template <typename F>
    bool WithPlaceById(int32_t taskId, F f) {
        if (!IsReady()) {
            return false;
        }
        AutoCSLock hold(*this);
        const std::size_t place = FindPlace(taskId);
        if (place == kNotFound) {
            return false;
        }
        f(m_index[place]);
        return true;
    }
    // The place of the first task in list order with that request id, or kNotFound.
    std::size_t FindRequestSlot(int32_t requestId);
    Entry* FindByRequestIdLocked(int32_t requestId);
    // The text index follows a packed task's indexed texts (whole tasks are walked).
    static uint64_t TextHash(std::size_t field, const std::wstring& text);
    void IndexTexts(const TaskItem& task, uint32_t slot);
    void UnindexTexts(const PackedTaskItem& task, uint32_t slot);
    void IndexText(std::size_t field, const std::wstring& text, uint32_t slot);
    void UnindexText(std::size_t field, const std::wstring& text, uint32_t slot);
    void RebuildTextIndex();
    // The places of the tasks that may hold a key's text, and of the whole tasks,
    // ascending and once each.
    std::vector<uint32_t> TextCandidates(std::initializer_list<TextKey> keys) const;
    // The request-id index follows a packed task's request id (whole tasks are walked).
    void IndexRequest(int32_t requestId, uint32_t slot);
    void UnindexRequest(int32_t requestId, uint32_t slot);
    void RebuildRequestIndex();
    // Appends a task at the end of the order.
    void Append(const TaskItem& task);
    // Takes the task out of the order, leaving a hole; a whole copy is kept (see
    // m_retired).
    void Retire(std::size_t slot);
    // Where the index has (or would have) taskId.
    std::size_t IndexPlace(int32_t taskId) const;
    // The index's place of a task that is in the list; npos when it is not.
    std::size_t FindPlace(int32_t taskId) const;
    // Closes the holes once they are as many as the tasks (not during a walk).
    void Compact();
    void RebuildIndex();

    // Predicate walks go by place: the list is not compacted while one runs.
    struct WalkGuard {
        explicit WalkGuard(TaskItemList& list) : list(list) { ++list.m_walking; }
        ~WalkGuard() {
            if (--list.m_walking == 0) {
                list.Compact();
            }
        }
        WalkGuard(const WalkGuard&) = delete;
        WalkGuard& operator=(const WalkGuard&) = delete;
        TaskItemList& list;
    };

    // The tasks in order, by pointer; a task taken out leaves a null hole until the
    // next compaction, so that taking out and moving a task to the end are quick
    // whatever the length of the list.
    std::vector<std::unique_ptr<Entry>> m_items;
    std::size_t m_holes = 0;
    // Task id -> place in m_items, sorted by id (new tasks have the highest ids, so this
    // is mostly appended to). A task taken out keeps its id here with kNoSlot until
    // the next compaction.
    struct IdSlot {
        int32_t id;
        uint32_t slot;
    };
    static constexpr uint32_t kNoSlot = UINT32_MAX;
    static constexpr std::size_t kNotFound = SIZE_MAX;
    std::vector<IdSlot> m_index;
    mutable std::size_t m_idProbes = 0;
    // Request id (other than -1) -> places of the packed tasks that carry it, ascending.
    std::unordered_map<int32_t, std::vector<uint32_t>> m_byRequest;
    // Places of the tasks kept whole, ascending.
    std::vector<uint32_t> m_wholeSlots;
    std::size_t m_requestProbes = 0;
    // Hash of (text member, the text lower-cased) -> places of the packed tasks with
    // that text; empty texts are not kept.
    std::unordered_multimap<uint64_t, uint32_t> m_byText;
    std::size_t m_textWalks = 0;
    std::size_t m_textProbes = 0;
    int m_walking = 0;
    // Whole copies taken out by Remove, Replace and Clear: pointers handed out earlier
    // stay valid until the list goes away.
    std::vector<std::unique_ptr<TaskItem>> m_retired;
    std::size_t m_materialised = 0;
    std::size_t m_walks = 0;
    std::atomic<int32_t> m_state{ListState_Created};
};

class RunningTaskList : public TaskItemList {
public:
    RunningTaskList() = default;
};
