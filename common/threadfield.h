#pragma once
// Thread fields: one long-lived worker thread that runs an attached procedure once per Start()
// and otherwise sleeps. The owner's thread constructs the field, attaches, starts, aborts and
// destroys it; only the worker runs the procedure. No lock is taken: the idle test in Start()
// and AttachThreadProc() is the only guard, so one owner thread drives a field.
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/events.h"
#include "platform/base/wintypes.h"
#include "platform/kernel/msgqueue.h"
#include "platform/kernel/thread.h"

// Per-thread queries and controls of a worker thread.
class cThreadAPI {
public:
    virtual ~cThreadAPI() = default;
    virtual bool SetPriority(int priority);
    virtual int GetPriority();
    // Linux has no dynamic priority boost; the setting is kept so that it reads back.
    virtual bool SetPriorityBoost(bool disable);
    virtual bool GetPriorityBoost();
    // 100-ns units; 0 when the system cannot tell.
    virtual uint64_t GetKernelTime();
    virtual uint64_t GetUserTime();
    virtual uint64_t GetTotalTime();
    // Asynchronous procedure calls have no counterpart here: always false.
    virtual bool QueueAPC(void (*function)(uintptr_t), uintptr_t data);

protected:
    ql::Thread* m_thread = nullptr; // not owned
    uint32_t m_threadId = 0;

private:
    bool m_boostDisabled = false;
};

// A native thread created suspended with a 1 MiB stack (or the given size).
class cPlainThreadEX {
public:
    cPlainThreadEX(uint32_t (*routine)(void*), void* argument, size_t stackBytes = 0x100000);
    // A thread still running here means its owner broke the idle rule: reported, then joined.
    virtual ~cPlainThreadEX();
    virtual uint32_t Resume();
    virtual uint32_t Suspend();
    ql::Thread& Thread() { return *m_thread; }

private:
    std::unique_ptr<ql::Thread> m_thread;
};

namespace ql_detail {

// Builds the worker's message queue (and for COM sessions joins an apartment) before the routine.
template <class TPlain, bool JoinApartment>
class cQueuePolicy {
public:
    using Routine = uint32_t (*)(void*);

    cQueuePolicy(Routine routine, void* argument)
        : m_queueReady(false), m_go(false), m_routine(routine), m_argument(argument), m_thread(&StartRoutine, this)
    {
        m_thread.Resume();
        m_queueReady.Wait(INFINITE);
        m_thread.Suspend();
        m_go.Set();
        m_threadId = m_thread.Thread().id();
    }
    // A routine that was never let go (its owner failed to finish its own construction) is not
    // started now: the thread only leaves, as the joining member lets it.
    virtual ~cQueuePolicy()
    {
        std::lock_guard lock(m_startLock);
        m_cancelled = !m_routineStarted;
    }

    virtual uint32_t Resume() { return m_thread.Resume(); }
    virtual uint32_t Suspend() { return m_thread.Suspend(); }
    virtual bool PostMessageToThread(UINT msg, WPARAM wParam, LPARAM lParam)
    {
        return ql::postThreadMessage(m_threadId, msg, wParam, lParam);
    }

    ql::Thread& Thread() { return m_thread.Thread(); }
    uint32_t ThreadId() const { return m_threadId; }

private:
    static uint32_t StartRoutine(void* p)
    {
        auto* self = static_cast<cQueuePolicy*>(p);
        ql::createThreadMessageQueue();
        if constexpr (JoinApartment)
            ql::enterApartment();
        self->m_queueReady.Set();
        self->m_go.Wait(INFINITE);
        // The constructor suspended us again; the owner decides when the routine may begin.
        self->m_thread.Thread().checkpoint();
        {
            std::lock_guard lock(self->m_startLock);
            if (self->m_cancelled) {
                if constexpr (JoinApartment)
                    ql::leaveApartment();
                ql::destroyThreadMessageQueue();
                return 0;
            }
            self->m_routineStarted = true;
        }
        const uint32_t result = self->m_routine(self->m_argument);
        if constexpr (JoinApartment)
            ql::leaveApartment();
        ql::destroyThreadMessageQueue();
        return result;
    }

    // Everything the thread uses comes before it, so that it outlives the thread's join.
    std::mutex m_startLock;
    bool m_routineStarted = false;
    bool m_cancelled = false;
    cBistateEvent m_queueReady;
    cBistateEvent m_go;
    Routine m_routine;
    void* m_argument;
    TPlain m_thread;
    uint32_t m_threadId = 0xFFFFFFFFu;
};

} // namespace ql_detail

template <class TPlain>
class cAddMessageQueueOnPlainThread : public ql_detail::cQueuePolicy<TPlain, false> {
public:
    using ql_detail::cQueuePolicy<TPlain, false>::cQueuePolicy;
};

template <class TPlain>
class cAddCOMSessionOnPlainThread : public ql_detail::cQueuePolicy<TPlain, true> {
public:
    using ql_detail::cQueuePolicy<TPlain, true>::cQueuePolicy;
};

// Reports misuse of a field; shared by every instantiation.
void ThreadFieldMisuse(const char* text);
// Reports a thread whose routine still runs when its owner is destroyed.
void ThreadRunningAtDestruction();
extern const char* const kThreadFieldStartWhileRunning;
extern const char* const kThreadFieldAttachWhileRunning;
extern const char* const kThreadFieldNoProcedure;

template <class P>
class cThreadField_base : public cThreadAPI {
public:
    class iThreadProc {
    public:
        virtual ~iThreadProc() = default;
        virtual void Run(const cSignalHandle& abort) = 0;
    };

    template <class T>
    class fThreadProc : public iThreadProc {
    public:
        using Member = void (T::*)(const cSignalHandle&);
        fThreadProc(T* object, Member member) : m_object(object), m_member(member) {}
        void Run(const cSignalHandle& abort) override { (m_object->*m_member)(abort); }

    private:
        T* m_object;
        Member m_member;
    };

    cThreadField_base()
        : m_idle(true), m_policy(&ThreadLoop, this), m_quit(false), m_start(false),
          m_abort(false), IdleHandle(m_idleHandle)
    {
        m_handles[0] = m_quit.Handle();
        m_handles[1] = m_start.Handle();
        m_idleHandle = m_idle.Handle();
        m_thread = &m_policy.Thread();
        m_threadId = m_policy.ThreadId();
        AttachThreadProc(this, &cThreadField_base::NoProcedure);
        m_policy.Resume();
    }

    ~cThreadField_base() override
    {
        // A procedure still running breaks the owner's rule and is reported; it is then asked to
        // stop before the worker quits, so nothing is destroyed under it.
        if (m_idle.Wait(0) != WAIT_OBJECT_0) {
            ThreadRunningAtDestruction();
            m_abort.Set();
        }
        m_quit.Set();
        m_policy.Thread().waitFinished(INFINITE);
    }

    cThreadField_base(const cThreadField_base&) = delete;
    cThreadField_base& operator=(const cThreadField_base&) = delete;

    template <class T>
    void AttachThreadProc(T* object, void (T::*member)(const cSignalHandle&))
    {
        if (m_idle.Wait(0) != WAIT_OBJECT_0) {
            ThreadFieldMisuse(kThreadFieldAttachWhileRunning);
            return;
        }
        m_proc = std::make_unique<fThreadProc<T>>(object, member);
    }

    void Start()
    {
        if (m_idle.Wait(0) != WAIT_OBJECT_0) {
            ThreadFieldMisuse(kThreadFieldStartWhileRunning);
            return;
        }
        m_idle.Reset();
        m_abort.Reset();
        m_start.Set();
    }

    void Abort() { m_abort.Set(); }

    // Convenience for owners: WAIT_OBJECT_0 once no procedure runs.
    uint32_t WaitIdle(uint32_t timeoutMs) const { return m_idle.Wait(timeoutMs); }
    bool IsIdle() const { return m_idle.Wait(0) == WAIT_OBJECT_0; }
    // Whether the caller is the field's own thread, which can never see the field idle.
    bool OnOwnThread() const { return ql::currentThreadId() == m_threadId; }

    P& Policy() { return m_policy; }
    bool PostMessageToThread(UINT msg, WPARAM wParam, LPARAM lParam)
    {
        return m_policy.PostMessageToThread(msg, wParam, lParam);
    }

private:
    static uint32_t ThreadLoop(void* p)
    {
        auto* self = static_cast<cThreadField_base*>(p);
        for (;;) {
            // Quit is first, so it wins when both are set.
            const uint32_t hit = ql::waitForAny(self->m_handles, 2, INFINITE);
            if (hit != WAIT_OBJECT_0 + 1)
                return 0;
            self->m_proc->Run(self->m_abort);
            self->m_start.Reset();
            self->m_idle.Set();
        }
    }

    void NoProcedure(const cSignalHandle&) { ThreadFieldMisuse(kThreadFieldNoProcedure); }

    cBistateEvent m_idle;
    P m_policy;
    cBistateEvent m_quit;
    cBistateEvent m_start;
    ql::Event* m_handles[2] = {};
    std::unique_ptr<iThreadProc> m_proc;
    cBistateEvent m_abort;
    ql::Event* m_idleHandle = nullptr;

public:
    // Owners wait on this for idle.
    ql::Event* const& IdleHandle;
};

using cMessageQueueThreadField = cThreadField_base<cAddMessageQueueOnPlainThread<cPlainThreadEX>>;
using cCOMSessionThreadField = cThreadField_base<cAddCOMSessionOnPlainThread<cPlainThreadEX>>;
