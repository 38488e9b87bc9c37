/*
 * Lets in many readers or one writer. The mutex is held only while the counts and the writer flag
 * are read or changed, not for as long as the lock itself is held. Blocking calls sleep on one of
 * two condition variables, one for readers and one for writers, and a release picks which to wake.
 * No owner is recorded, so a release is checked against the counts and the flag alone.
 */
#include "velloe_support/SVRWLock.h"

#include "velloe_support/SVAssert.h"

void SVRWLock::readLock() {
    std::unique_lock lock(_mutex);
    _readersMayEnter.wait(lock, [&] { return !_writer && _waitingWriters == 0; });
    ++_readers;
}

bool SVRWLock::tryReadLock() {
    std::lock_guard lock(_mutex);
    if (_writer || _waitingWriters > 0)
        return false;
    ++_readers;
    return true;
}

void SVRWLock::writeLock() {
    std::unique_lock lock(_mutex);
    // Counted before the wait, so that readers arriving from now on stay out. With 2 readers
    // inside, the second release brings _readers to 0 and wakes a writer.
    ++_waitingWriters;
    _writerMayEnter.wait(lock, [&] { return !_writer && _readers == 0; });
    --_waitingWriters;
    _writer = true;
}

bool SVRWLock::tryWriteLock() {
    std::lock_guard lock(_mutex);
    if (_writer || _readers > 0)
        return false;
    _writer = true;
    return true;
}

void SVRWLock::readUnlock() {
    {
        std::lock_guard lock(_mutex);
        if (_readers > 0) {
            if (--_readers == 0)
                _writerMayEnter.notify_one();
            return;
        }
    }
    // Reached only when nothing was released; the inner block has ended, so the mutex is free
    // while the assertion reports.
    SVAssert(false, "Read lock released while no reader holds it");
}

void SVRWLock::writeUnlock() {
    {
        std::lock_guard lock(_mutex);
        if (_writer) {
            _writer = false;
            // A waiting writer goes first; readers only enter once no writer waits.
            if (_waitingWriters > 0) {
                _writerMayEnter.notify_one();
            } else {
                // Waiting readers can all enter together, so all are woken; a writer enters alone,
                // so one wake is enough there.
                _readersMayEnter.notify_all();
            }
            return;
        }
    }
    SVAssert(false, "Write lock released while no writer holds it");
}

void SVRWLock::unlock() {
    {
        std::lock_guard lock(_mutex);
        if (_writer) {
            _writer = false;
            if (_waitingWriters > 0) {
                _writerMayEnter.notify_one();
            } else {
                _readersMayEnter.notify_all();
            }
            return;
        }
        // Readers and a writer never hold the lock together, so testing _writer first settles
        // which kind of hold is released.
        if (_readers > 0) {
            if (--_readers == 0)
                _writerMayEnter.notify_one();
            return;
        }
    }
    SVAssert(false, "Lock released while nobody holds it");
}

size_t SVRWLock::readerCount() const {
    std::lock_guard lock(_mutex);
    return _readers;
}

bool SVRWLock::isWriteLocked() const {
    std::lock_guard lock(_mutex);
    return _writer;
}

size_t SVRWLock::waitingWriterCount() const {
    std::lock_guard lock(_mutex);
    return _waitingWriters;
}
