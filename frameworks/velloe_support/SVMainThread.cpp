/*
 * Hands blocks to the main thread: at once, with a wait or after a delay. Empty blocks are dropped
 * first, since calling an empty std::function throws std::bad_function_call.
 */
#include "velloe_support/SVMainThread.h"

#include "foundation/NSRunLoop.h"

void performBlockOnMainThread(std::function<void()> block) {
    if (!block) {
        return;
    }
    if (NSIsMainThread()) {
        block();
    } else {
        dispatch_async_main(std::move(block));
    }
}

void performBlockOnMainThreadAndWait(std::function<void()> block) {
    if (!block) {
        return;
    }
    dispatch_sync_main(std::move(block));
}

void dispatchMainAfterDelay(NSTimeInterval delay, std::function<void()> block) {
    if (!block) {
        return;
    }
    dispatch_after_main(delay, std::move(block));
}
