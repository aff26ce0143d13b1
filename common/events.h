#pragma once
// Typed wrappers of manual-reset events: a member says whether it is a two-state signal (set
// until reset) or a pulse (wakes the threads waiting at that moment and stays clear). None of
// them can be copied. Set, reset, pulse and wait may come from any thread.
#include <cstdint>

#include "platform/kernel/event.h"

template <class T>
class Noncopyable {
public:
    Noncopyable(const Noncopyable&) = delete;
    Noncopyable& operator=(const Noncopyable&) = delete;

protected:
    Noncopyable() = default;
    ~Noncopyable() = default;
};

// Holds the handle of a waitable object; procedures get their abort event through this view.
class cSignalHandle {
public:
    explicit cSignalHandle(ql::Event* handle = nullptr) : m_handle(handle) {}
    virtual ~cSignalHandle() = default;
    ql::Event* Handle() const { return m_handle; }
    // WAIT_OBJECT_0 or WAIT_TIMEOUT; a zero time-out tests the state.
    uint32_t Wait(uint32_t timeoutMs) const { return m_handle ? m_handle->wait(timeoutMs) : WAIT_FAILED; }

protected:
    ql::Event* m_handle;
};

// The bases share one handle (virtual inheritance), so every class holds at most one.
class cBistateSignal : Noncopyable<cBistateSignal>, public virtual cSignalHandle {
public:
    bool IsSet() const { return Wait(0) == WAIT_OBJECT_0; }
};

class cBistateEventBehavior : Noncopyable<cBistateEventBehavior>, public cBistateSignal, public virtual cSignalHandle {
public:
    void Set() const { m_handle->set(); }
    void Reset() const { m_handle->reset(); }
};

class cBistateEvent : public cBistateEventBehavior {
public:
    explicit cBistateEvent(bool initiallySet) : cSignalHandle(new ql::Event(initiallySet)) {}
    ~cBistateEvent() override { delete m_handle; }
};

class cPulseSignal : Noncopyable<cPulseSignal>, public virtual cSignalHandle {};

class cPulseEventBehavior : Noncopyable<cPulseEventBehavior>, public cPulseSignal, public virtual cSignalHandle {
public:
    void Pulse() const { m_handle->pulse(); }
};

class cPulseEvent : Noncopyable<cPulseEvent>, public cPulseEventBehavior {
public:
    cPulseEvent() : cSignalHandle(new ql::Event(false)) {}
    ~cPulseEvent() override { delete m_handle; }
};

// The two-state view of an event that somebody else owns; does not close it.
class cBistateSignalHandleAdapter : public cBistateSignal, public virtual cSignalHandle {
public:
    explicit cBistateSignalHandleAdapter(ql::Event* handle) : cSignalHandle(handle) {}
};
