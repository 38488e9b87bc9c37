/*
 * Checks trees of NSProgress: how children count towards a parent, how cancellation spreads
 * downwards, and how observers hear of changes below them. An unfinished child adds its own
 * fraction times its pending units to the parent's fraction, but nothing to the parent's completed
 * count. Once finished, it is dropped as a child and its pending units join that count. Neither
 * clock nor run loop is involved, so these are plain tests without the fixture.
 */
#include "foundation/NSProgress.h"
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(ProgressTest, ChildrenCountWithTheirPendingUnitsAndFoldInWhenFinished) {
    auto root = NSProgress::make();
    // Without a total the progress is indeterminate, and its fraction reads 0 rather than dividing
    // by zero.
    EXPECT_TRUE(root->isIndeterminate());
    EXPECT_DOUBLE_EQ(root->fractionCompleted(), 0.0);
    root->setTotalUnitCount(4);

    // A note of 3 attachments plus itself, standing for one unit of the export.
    auto note = root->addingChild(4, 1);
    EXPECT_EQ(note->parent(), root);
    note->addCompletedUnitCount(2);
    // The note is 2 of 4 done, half of its one pending unit, so the root stands at 0.5 / 4 =
    // 0.125.
    EXPECT_DOUBLE_EQ(root->fractionCompleted(), 0.5 / 4);
    EXPECT_EQ(root->completedUnitCount(), 0);

    auto bigger = root->addingChild(10, 2);
    bigger->setCompletedUnitCount(5);
    // The second child is 5 of 10 done and stands for 2 units, which adds 1.0: 1.5 / 4 = 0.375.
    EXPECT_DOUBLE_EQ(root->fractionCompleted(), (0.5 + 1.0) / 4);

    note->addCompletedUnitCount(2); // finished: its unit moves into the parent's count
    EXPECT_TRUE(note->isFinished());
    EXPECT_EQ(root->completedUnitCount(), 1);
    EXPECT_EQ(root->childCount(), 1u);
    EXPECT_DOUBLE_EQ(root->fractionCompleted(), (1.0 + 1.0) / 4);

    bigger->setCompletedUnitCount(10);
    // Without an argument one unit is added: 1 from the note, 2 from the bigger child and this one
    // make 4 of 4.
    root->addCompletedUnitCount();
    EXPECT_EQ(root->completedUnitCount(), 4);
    EXPECT_TRUE(root->isFinished());
    EXPECT_DOUBLE_EQ(root->fractionCompleted(), 1.0);
}

TEST(ProgressTest, CancellationReachesChildrenAndRunsHandlersOnce) {
    auto root = NSProgress::progressWithTotalUnitCount(2);
    auto child = root->addingChild(1, 1);
    auto grandchild = child->addingChild(5, 5);
    int rootHandler = 0, grandchildHandler = 0;
    root->setCancellationHandler([&] { ++rootHandler; });
    grandchild->setCancellationHandler([&] { ++grandchildHandler; });
    // Returns a result object instead of throwing: it holds a value while nothing is cancelled and
    // an error afterwards.
    EXPECT_TRUE(root->throwIfCancelled().has_value());

    root->cancel();
    // The second call must not run the handlers again.
    root->cancel();
    EXPECT_EQ(rootHandler, 1);
    EXPECT_EQ(grandchildHandler, 1);
    EXPECT_TRUE(child->isCancelled());
    EXPECT_TRUE(grandchild->isCancelled());

    auto result = grandchild->throwIfCancelled();
    // ASSERT rather than EXPECT, because the next lines read the error, which exists only when
    // there is no value.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().domain(), NSCocoaErrorDomain);
    EXPECT_EQ(result.error().code(), 3072);

    // Added after the cancellation: starts cancelled. A late handler runs at once.
    auto late = root->addingChild(1, 1);
    EXPECT_TRUE(late->isCancelled());
    int lateHandler = 0;
    late->setCancellationHandler([&] { ++lateHandler; });
    EXPECT_EQ(lateHandler, 1);

    // Cancelling a child leaves its parent alone.
    auto other = NSProgress::make(1);
    auto otherChild = other->addingChild(1, 1);
    otherChild->cancel();
    EXPECT_FALSE(other->isCancelled());
}

TEST(ProgressTest, ObserversHearChangesThroughChildren) {
    auto root = NSProgress::make(2);
    std::vector<double> fractions;
    auto token = root->addObserver([&](NSProgress& p) { fractions.push_back(p.fractionCompleted()); });
    auto child = root->addingChild(2, 2);
    child->addCompletedUnitCount();
    ASSERT_FALSE(fractions.empty());
    // One of the child's 2 units is half of its 2 pending units: 1.0 / 2 = 0.5. Only the last
    // entry is checked, so notifications sent earlier, such as for adding the child, do not
    // matter.
    EXPECT_DOUBLE_EQ(fractions.back(), 0.5);
    root->removeObserver(token);
    size_t heard = fractions.size();
    child->addCompletedUnitCount();
    EXPECT_EQ(fractions.size(), heard);
    // Removing the observer stops the notifications only; the child's units still reach the root.
    EXPECT_DOUBLE_EQ(root->fractionCompleted(), 1.0);

    // A child cannot have two parents.
    auto second = NSProgress::make(1);
    second->addChild(child, 1);
    EXPECT_EQ(second->childCount(), 0u);
}

TEST(ProgressTest, CountsFromManyThreadsAddUp) {
    // 4 threads * 500 units counted on the root directly, plus 4 children * 500 pending units,
    // make 4000.
    auto root = NSProgress::make(4000);
    std::vector<std::shared_ptr<NSProgress>> children;
    for (int i = 0; i < 4; ++i)
        children.push_back(root->addingChild(500, 500));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                root->addCompletedUnitCount();
                // Each thread has a child to itself but shares the root, so direct counts and the
                // folding in of finished children meet there.
                children[t]->addCompletedUnitCount();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(root->completedUnitCount(), 4000);
    EXPECT_EQ(root->childCount(), 0u);
    EXPECT_TRUE(root->isFinished());
}
