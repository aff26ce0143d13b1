#pragma once
// Thread message queues: a thread creates its queue, others post to it by thread id.
#include <cstdint>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"
#include "platform/kernel/event.h"
#include "platform/kernel/thread.h"

constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;

namespace ql {

struct ThreadMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Creates the calling thread's queue (once; later calls do nothing).
QLP_API void createThreadMessageQueue();
// Removes the calling thread's queue and drops what it held.
QLP_API void destroyThreadMessageQueue();
// False when the thread has no queue.
QLP_API bool postThreadMessage(ThreadId thread, UINT message, WPARAM wParam, LPARAM lParam);
// Takes (remove) or reads the oldest message of the calling thread's queue; false when empty.
QLP_API bool peekThreadMessage(ThreadMessage& out, bool remove);
// Blocks until a message arrives; false for WM_QUIT or a thread without a queue.
QLP_API bool getThreadMessage(ThreadMessage& out);
// Set while the calling thread's queue holds messages, for waits together with other events.
QLP_API Event* threadMessageEvent();

} // namespace ql
