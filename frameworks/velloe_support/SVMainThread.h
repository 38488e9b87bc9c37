#pragma once
// Running blocks on the main thread.
#include "foundation/NSDate.h"
#include <functional>

// On the main thread the block runs at once; from any other thread it is posted to the main
// queue and this returns without waiting.
void performBlockOnMainThread(std::function<void()> block);
// Runs the block on the main thread and waits for it; on the main thread it runs inline. The
// main thread must be running its run loop (or be about to), or the caller waits for ever.
void performBlockOnMainThreadAndWait(std::function<void()> block);
// Runs the block on the main queue `delay` seconds from now (process clock); 0 means a later
// turn of the main run loop, never inline.
void dispatchMainAfterDelay(NSTimeInterval delay, std::function<void()> block);
