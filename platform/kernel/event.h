#pragma once
// Manual-reset events with Windows semantics, built on one mutex and per-waiter condition
// variables: set/reset keep a state, a pulse releases exactly the threads waiting at that moment
// and leaves the event clear, and a wait on several events answers the lowest signalled index.
// Waiting allocates nothing, so it cannot fail for want of memory.
#include <cstddef>
#include <cstdint>

#include "platform/base/export.h"

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr size_t MAXIMUM_WAIT_OBJECTS = 64;

namespace ql {

struct EventLink;

class QLP_API Event {
public:
    explicit Event(bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    void pulse();
    bool isSet() const;
    // WAIT_OBJECT_0 or WAIT_TIMEOUT; a zero time-out only tests the state.
    uint32_t wait(uint32_t timeoutMs);

private:
    friend uint32_t waitForAny(Event* const*, size_t, uint32_t);
    bool m_set;
    EventLink* m_waiters = nullptr; // the waiting threads' links, which live in their wait calls
};

// WAIT_OBJECT_0 + index of the lowest-index event that is set (or was pulsed while waiting),
// WAIT_TIMEOUT, or WAIT_FAILED for an empty list, more than MAXIMUM_WAIT_OBJECTS or a null entry.
QLP_API uint32_t waitForAny(Event* const* events, size_t count, uint32_t timeoutMs);

} // namespace ql
