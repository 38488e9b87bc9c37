/*
 * Tracks nested transactions on a per-thread stack whose top entry supplies the current settings.
 * Completion blocks wait in a shared queue as inner levels commit, and run only when the stack
 * empties. With no transaction open, the setters for actions and duration do nothing and the
 * getters return defaults.
 */
#include "quartzcore/CATransaction.h"

#include <vector>

namespace {
struct Transaction {
    bool disableActions = false;
    double duration = 0.25;
    std::function<void()> completion;
};

struct TransactionStack {
    std::vector<Transaction> stack;
    std::vector<std::function<void()>> pendingCompletions;
    size_t commits = 0;
};

// Layer work is main-thread work; each thread keeps its own stack so a stray call elsewhere
// cannot corrupt the main thread's.
TransactionStack& transactions() {
    thread_local TransactionStack stack;
    return stack;
}
} // namespace

void CATransaction::begin() {
    auto& t = transactions();
    Transaction next;
    if (!t.stack.empty()) {
        // A nested transaction starts with its parent's settings.
        next.disableActions = t.stack.back().disableActions;
        next.duration = t.stack.back().duration;
    }
    // The completion block is not inherited, so a parent's block is queued once, by the parent's
    // own commit.
    t.stack.push_back(std::move(next));
}

void CATransaction::commit() {
    auto& t = transactions();
    if (t.stack.empty()) {
        return;
    }
    if (t.stack.back().completion) {
        // Queued in commit order, so an inner transaction's block runs before its parent's.
        t.pendingCompletions.push_back(std::move(t.stack.back().completion));
    }
    t.stack.pop_back();
    if (t.stack.empty()) {
        ++t.commits;
        // The queue is moved to a local before any block runs. A block may then begin and commit a
        // transaction of its own, which reaches depth zero and drains the queue again, without
        // disturbing this loop.
        auto completions = std::move(t.pendingCompletions);
        t.pendingCompletions.clear();
        for (auto& block : completions) {
            block();
        }
    }
}

bool CATransaction::disableActions() {
    auto& t = transactions();
    return !t.stack.empty() && t.stack.back().disableActions;
}

void CATransaction::setDisableActions(bool disable) {
    auto& t = transactions();
    if (!t.stack.empty()) {
        t.stack.back().disableActions = disable;
    }
}

double CATransaction::animationDuration() {
    auto& t = transactions();
    return t.stack.empty() ? 0.25 : t.stack.back().duration;
}

void CATransaction::setAnimationDuration(double seconds) {
    auto& t = transactions();
    if (!t.stack.empty()) {
        t.stack.back().duration = seconds;
    }
}

void CATransaction::setCompletionBlock(std::function<void()> block) {
    auto& t = transactions();
    if (t.stack.empty()) {
        // No open transaction: the implicit one commits at once.
        if (block) {
            block();
        }
        return;
    }
    // A second call in the same transaction replaces the first block, and an empty one cancels it.
    t.stack.back().completion = std::move(block);
}

size_t CATransaction::depth() {
    return transactions().stack.size();
}
size_t CATransaction::standin_commitCount() {
    return transactions().commits;
}

void CATransactionPerformWithoutActions(const std::function<void()>& block) {
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    if (block) {
        block();
    }
    CATransaction::commit();
}
