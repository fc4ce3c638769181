// The task centre's own workers and the guard that counts calls into it.
#pragma once
#include <string>

#include "ovlin/BaseThread.h"
#include "taskcenter/TaskCenterController.h"

// Counts a call into the controller for its whole scope; false (and nothing counted)
// once the task centre is being released.
class CallScope {
public:
    explicit CallScope(TaskCenterController* controller)
        : m_controller(controller), m_entered(controller->EnterCall()) {}
    ~CallScope() {
        if (m_entered) {
            m_controller->LeaveCall();
        }
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    explicit operator bool() const { return m_entered; }

private:
    TaskCenterController* m_controller;
    bool m_entered;
};

// A worker of the controller: counted from its creation until its body has returned
// (or until it is deleted without having run), so the release waits for it.
class ControllerWorker : public BaseThread {
public:
    ControllerWorker(const std::string& name, TaskCenterController* controller)
        : BaseThread(name), m_controller(controller), m_entered(controller->EnterCall()) {}
    ~ControllerWorker() override { Leave(); }

    sys::DWORD ThreadProc() override {
        if (m_entered) {
            Body();
        }
        Leave();
        return 0;
    }

protected:
    virtual void Body() = 0;
    TaskCenterController* m_controller;

private:
    void Leave() {
        if (m_entered) {
            m_entered = false;
            m_controller->LeaveCall();
        }
    }
    bool m_entered;
};

class TaskCenterInitDataThread : public ControllerWorker {
public:
    using ControllerWorker::ControllerWorker;

protected:
    void Body() override { m_controller->Init(); }
};

class TaskStartThread : public ControllerWorker {
public:
    TaskStartThread(const std::string& name, TaskCenterController* controller, int32_t taskId)
        : ControllerWorker(name, controller), m_taskId(taskId) {}

protected:
    void Body() override { m_controller->StartTask(m_taskId, true); }

private:
    int32_t m_taskId;
};

class ExecuteTaskThread : public ControllerWorker {
public:
    ExecuteTaskThread(const std::string& name, TaskCenterController* controller, const TaskItem& record,
                      int32_t taskType)
        : ControllerWorker(name, controller), m_record(record), m_taskType(taskType) {}

protected:
    void Body() override { m_controller->ExecuteTaskItem(m_record, m_taskType); }

private:
    TaskItem m_record;
    int32_t m_taskType;
};
