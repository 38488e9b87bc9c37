/*
 * Exercises a file lock under contention, first between processes and then between two descriptors
 * of one process, and checks the POSIX errors it reports when its file cannot be opened.
 * Contention with another process is staged by forking a child whose exit status carries the
 * verdict, 0 for the expected outcome. A last test checks that the documents folder lies in the
 * test's store folder and exists on disk.
 */
#include "ShareTestSupport.h"
#include "foundation/Dispatch.h"
#include "velloe_ui/share/SVFileLock.h"
#include "velloe_ui/share/SVPaths.h"
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs `body` in a child process and answers its exit status.
template <class F> int inChildProcess(F body) {
    pid_t child = fork();
    // _exit ends the child without running the destructors and exit handlers it copied from the
    // parent, which would otherwise run in both processes.
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which cannot pass for the expected 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileLock, IsExclusiveAcrossDescriptorsAndProcesses) {
    TemporaryDirectory folder;
    auto path = folder.file("SharingExtensionWriteLock");
    auto first = SVFileLock::open(path);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::filesystem::exists(path)); // created on first use
    EXPECT_GE((*first)->fileDescriptor(), 0);
    ASSERT_TRUE((*first)->lock());

    // Another process cannot take it while we hold it...
    EXPECT_EQ(inChildProcess([&] {
                  // The child opens the path anew instead of using the inherited object. Only a
                  // refusal with EWOULDBLOCK gives 0, so a failed open or any other error fails
                  // the test too.
                  SVFileLock other(path);
                  auto taken = other.tryLock();
                  return !taken && taken.error().code() == EWOULDBLOCK ? 0 : 1;
              }),
              0);
    // ...nor another descriptor of ours, which waits until we let go.
    auto second = SVFileLock::open(path);
    ASSERT_TRUE(second);
    auto refused = (*second)->tryLock();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(refused.error().code(), EWOULDBLOCK);
    std::atomic<bool> acquired = false;
    auto done = DispatchSemaphore::make(0);
    std::thread waiter([&] {
        if ((*second)->lock())
            acquired = true;
        done->signal();
    });
    // This holds whether or not the waiter has reached lock() yet, because the first descriptor
    // still has the lock.
    EXPECT_FALSE(acquired.load());
    // Must come before the wait below, since the waiter signals only after its lock() returns.
    ASSERT_TRUE((*first)->unlock());
    ASSERT_TRUE(done->wait(10.0));
    waiter.join();
    EXPECT_TRUE(acquired.load());
    ASSERT_TRUE((*second)->unlock());

    // Once free, another process gets it at once.
    EXPECT_EQ(inChildProcess([&] { return SVFileLock(path).tryLock() ? 0 : 1; }), 0);
}

TEST(FileLock, AFileThatCannotBeOpenedFailsEveryLock) {
    TemporaryDirectory folder;
    // The lock creates its file but not the folder above it, hence ENOENT.
    auto path = folder.file("missing-folder/SharingExtensionWriteLock");
    auto opened = SVFileLock::open(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(opened.error().code(), ENOENT);
    EXPECT_EQ(NSDictionaryValue(opened.error().userInfo(), NSFilePathErrorKey).string(), path);

    // The constructor has no result to fail with, so the object keeps descriptor -1 and the open
    // error, and lock() then answers EBADF.
    SVFileLock lock(path);
    EXPECT_EQ(lock.fileDescriptor(), -1);
    ASSERT_TRUE(lock.openError());
    auto locked = lock.lock();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().code(), EBADF);
    EXPECT_FALSE(lock.unlock());
}

class Paths : public ShareStoreTest {};

TEST_F(Paths, TheDocumentsFolderIsInTheStoreFolderAndExists) {
    auto url = SVPaths::applicationDocumentsURL();
    EXPECT_TRUE(url.isFileURL());
    EXPECT_TRUE(url.hasDirectoryPath());
    EXPECT_EQ(url.path(), storeFolder.path() + "/Documents");
    EXPECT_TRUE(std::filesystem::is_directory(url.path()));
}

} // namespace
