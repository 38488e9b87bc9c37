#pragma once
// Groups layer changes. Headless layers apply changes at once; a transaction still carries
// whether implicit animations are disabled, its duration, and a completion block that runs when
// the outermost transaction commits (main thread only).
#include "foundation/NSTypes.h"
#include <functional>

class CATransaction {
public:
    static void begin();
    // Commits the innermost transaction; the outermost commit runs the completion blocks.
    // A commit without a begin is ignored.
    static void commit();
    // Whether implicit animations are off in the current transaction (NO outside any).
    static bool disableActions();
    static void setDisableActions(bool disable);
    static double animationDuration(); // 0.25 by default
    static void setAnimationDuration(double seconds);
    static void setCompletionBlock(std::function<void()> block);
    // Nesting depth of explicit transactions.
    static size_t depth();
    // Number of outermost commits so far (for tests of "inside a transaction" code paths).
    static size_t standin_commitCount();
};

// Runs a block inside one transaction with actions disabled.
void CATransactionPerformWithoutActions(const std::function<void()>& block);
