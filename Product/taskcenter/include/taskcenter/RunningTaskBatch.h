// Batches of task rows sent to the task panel as message groups.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "taskcenter/PackedTaskItem.h"
#include "taskcenter/TaskItem.h"

// The task-centre lock that keeps the rows of one batch together. The controller makes
// it in its constructor and frees it in its release, after the notification queue
// that sends the batches has stopped.
class TaskCenterLock {
public:
    void lock() { m_lock.lock(); }
    void unlock() { m_lock.unlock(); }

private:
    std::recursive_mutex m_lock;
};

// Sends one batch of task rows to the task panel as a message group: begin, one row
// per record (each handled before the next is sent), end, all under batchLock, so
// batches never interleave. notReady 1 sends an empty group marked not ready;
// notReady 0 without records sends nothing.
void SendRunningTaskBatch(int fullRefresh, int notReady, const std::vector<TaskItem>* records,
                          const std::wstring& resultText, TaskCenterLock* batchLock);
// The same with the records packed: each is unpacked into the message as its row is
// sent, so the batch never holds the whole list as full records.
void SendRunningTaskBatch(int fullRefresh, int notReady, const std::vector<PackedTaskItem>* records,
                          const std::wstring& resultText, TaskCenterLock* batchLock);
// The same with each row written by fill (from the record queued) on the window's thread,
// as the row is handed over.
void SendRunningTaskBatch(int fullRefresh, const std::vector<TaskItem>* records,
                          const std::function<void(const TaskItem&, TaskItem&)>& fill, TaskCenterLock* batchLock);
