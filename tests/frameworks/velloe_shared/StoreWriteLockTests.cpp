// The store's write lock inside one process: a worker thread whose write the holder waits for
// joins the holder's hold instead of waiting for it (it would wait for ever), and another program
// cannot take the lock until the holder and every joiner are done, in whichever order they end.
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVStoreWriteLock.h"
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(StoreWriteLock, AWorkerJoinsThisProcessHoldAndTheFlockLastsUntilTheLastHolderGoes) {
    TemporaryDirectory folder{"velloe-write-lock"};
    const std::string file = folder.path() + "/" + kSVStoreWriteLockFilename;
    // Another program's try: a descriptor of its own, which the flock of this one excludes.
    auto anotherProgramCanTakeIt = [&] {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return free;
    };
    for (const bool ownerEndsFirst : {true, false}) {
        SCOPED_TRACE(ownerEndsFirst ? "the holder ends first" : "the worker ends first");
        std::optional<SVStoreWriteLock> owner;
        {
            auto taken = SVStoreWriteLock::acquire(folder.path());
            ASSERT_TRUE(taken.has_value());
            owner.emplace(std::move(*taken));
        }
        EXPECT_FALSE(anotherProgramCanTakeIt());
        std::optional<SVStoreWriteLock> joined;
        // The holder waits for the worker, as a note's save waits for a table's queued write.
        std::thread worker([&] {
            auto taken = SVStoreWriteLock::acquireJoiningThisProcess(folder.path());
            ASSERT_TRUE(taken.has_value());
            joined.emplace(std::move(*taken));
        });
        worker.join();
        ASSERT_TRUE(joined.has_value());
        (ownerEndsFirst ? owner : joined).reset();
        EXPECT_FALSE(anotherProgramCanTakeIt());
        (ownerEndsFirst ? joined : owner).reset();
        EXPECT_TRUE(anotherProgramCanTakeIt());
    }
    // Joining when no thread of this process holds it takes the lock as a holder.
    {
        auto alone = SVStoreWriteLock::acquireJoiningThisProcess(folder.path());
        ASSERT_TRUE(alone.has_value());
        EXPECT_FALSE(anotherProgramCanTakeIt());
    }
    EXPECT_TRUE(anotherProgramCanTakeIt());
}

} // namespace
