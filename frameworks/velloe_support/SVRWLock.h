#pragma once
// A reader/writer lock that belongs to no thread: a lock taken on one thread may be released
// on another (a load's completion handler releases the read lock its starter took). Writers
// have preference: once a writer waits, new readers wait behind it, so a writer is not starved
// by a stream of readers. Not recursive for writers; a thread that already holds a read lock
// and asks for another while a writer waits would wait behind that writer.
#include "foundation/NSObject.h"
#include <condition_variable>
#include <cstddef>
#include <mutex>

class SVRWLock : public NSObject {
public:
    SVRWLock() = default;

    void readLock();
    [[nodiscard]] bool tryReadLock();
    void writeLock();
    [[nodiscard]] bool tryWriteLock();
    // Releases the write lock when a writer holds the lock, else one read lock. Unlocking a
    // lock nobody holds is reported through SVAssert and ignored.
    void unlock();
    void readUnlock();
    void writeUnlock();

    size_t readerCount() const;
    bool isWriteLocked() const;
    size_t waitingWriterCount() const;

    template <class F> decltype(auto) performWithReadLock(F&& body) {
        readLock();
        struct Release {
            SVRWLock& lock;
            ~Release() { lock.readUnlock(); }
        } release{*this};
        return body();
    }
    template <class F> decltype(auto) performWithWriteLock(F&& body) {
        writeLock();
        struct Release {
            SVRWLock& lock;
            ~Release() { lock.writeUnlock(); }
        } release{*this};
        return body();
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _readersMayEnter;
    std::condition_variable _writerMayEnter;
    size_t _readers = 0;
    size_t _waitingWriters = 0;
    bool _writer = false;
};
