/*
 * Keeps one message queue per thread in a process-wide registry keyed by thread id, under one
 * registry lock; each queue has its own lock, a deque of messages, and an event that is set while
 * messages wait. Posting looks up the target's queue, appends and sets the event, while peeking
 * and getting work only on the calling thread's queue. A thread must call createThreadMessageQueue
 * before others can post to it.
 */
#include "platform/kernel/msgqueue.h"

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/base/neverdestroyed.h"

namespace ql {

namespace {

struct Queue {
    std::mutex lock;
    std::deque<ThreadMessage> messages;
    Event pending;
};

std::mutex g_registryLock;
std::unordered_map<ThreadId, std::shared_ptr<Queue>>& registry()
{
    static NeverDestroyed<std::unordered_map<ThreadId, std::shared_ptr<Queue>>> queues;
    return *queues;
}

// The shared_ptr copy keeps the queue alive after the registry lock is released, even if its
// thread erases it meanwhile; a post in flight then lands in a queue that is dropped with its last
// holder.
std::shared_ptr<Queue> queueOf(ThreadId thread)
{
    std::lock_guard lock(g_registryLock);
    auto it = registry().find(thread);
    return it == registry().end() ? nullptr : it->second;
}

} // namespace

void createThreadMessageQueue()
{
    std::lock_guard lock(g_registryLock);
    auto& slot = registry()[currentThreadId()];
    if (!slot)
        slot = std::make_shared<Queue>();
}

void destroyThreadMessageQueue()
{
    std::lock_guard lock(g_registryLock);
    registry().erase(currentThreadId());
}

bool postThreadMessage(ThreadId thread, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto queue = queueOf(thread);
    if (!queue)
        return false;
    std::lock_guard lock(queue->lock);
    queue->messages.push_back({message, wParam, lParam});
    queue->pending.set();
    return true;
}

bool peekThreadMessage(ThreadMessage& out, bool remove)
{
    auto queue = queueOf(currentThreadId());
    if (!queue)
        return false;
    std::lock_guard lock(queue->lock);
    if (queue->messages.empty())
        return false;
    out = queue->messages.front();
    if (remove) {
        queue->messages.pop_front();
        // The event is reset only when the last message is taken, so a waiter wakes again while
        // any remain.
        if (queue->messages.empty())
            queue->pending.reset();
    }
    return true;
}

bool getThreadMessage(ThreadMessage& out)
{
    auto queue = queueOf(currentThreadId());
    if (!queue)
        return false;
    for (;;) {
        // A WM_QUIT is removed like any message before false is returned.
        if (peekThreadMessage(out, true))
            return out.message != WM_QUIT;
        queue->pending.wait(INFINITE);
    }
}

Event* threadMessageEvent()
{
    auto queue = queueOf(currentThreadId());
    return queue ? &queue->pending : nullptr;
}

} // namespace ql
