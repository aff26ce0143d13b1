#include "common/threadfield.h"

#include "platform/base/diagnostics.h"

const char* const kThreadFieldStartWhileRunning = "プロシージャ実行中に Start()を実行しました。";
const char* const kThreadFieldAttachWhileRunning = "プロシージャ実行中に AttachThreadProc()を実行しました。";
const char* const kThreadFieldNoProcedure =
    "プロシージャ登録なしでスレッドフィールドの Start()を実行しました。";

void ThreadFieldMisuse(const char* text) { ql::programmingError("cThreadField_base", text); }

void ThreadRunningAtDestruction() { ql::programmingError("~cBeginThreadEX", "スレッド強制終了"); }

bool cThreadAPI::SetPriority(int priority) { return m_thread && m_thread->setPriority(priority); }

int cThreadAPI::GetPriority()
{
    return m_thread ? m_thread->priority() : ql::THREAD_PRIORITY_ERROR_RETURN;
}

bool cThreadAPI::SetPriorityBoost(bool disable)
{
    if (!m_thread)
        return false;
    m_boostDisabled = disable;
    return true;
}

bool cThreadAPI::GetPriorityBoost() { return m_thread && m_boostDisabled; }

uint64_t cThreadAPI::GetKernelTime() { return m_thread ? m_thread->kernelTime() : 0; }

uint64_t cThreadAPI::GetUserTime() { return m_thread ? m_thread->userTime() : 0; }

uint64_t cThreadAPI::GetTotalTime() { return GetKernelTime() + GetUserTime(); }

bool cThreadAPI::QueueAPC(void (*)(uintptr_t), uintptr_t) { return false; }

cPlainThreadEX::cPlainThreadEX(uint32_t (*routine)(void*), void* argument, size_t stackBytes)
    : m_thread(std::make_unique<ql::Thread>([routine, argument] { return routine(argument); }, stackBytes))
{
}

cPlainThreadEX::~cPlainThreadEX()
{
    if (!m_thread->finished() && m_thread->suspendCount() == 0) {
        // Still running its routine: the owner did not end it first. Waiting is the only
        // choice that does not pull memory out from under the thread.
        ThreadRunningAtDestruction();
    }
    // The member joins the thread as it goes, and stays reachable until then: the routine may
    // still ask for its thread.
}

uint32_t cPlainThreadEX::Resume() { return m_thread->resume(); }

uint32_t cPlainThreadEX::Suspend() { return m_thread->suspend(); }
