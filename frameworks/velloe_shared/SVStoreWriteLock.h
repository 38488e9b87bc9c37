#pragma once
// The write lock of a store folder: an exclusive advisory lock (flock) on the file
// "NoteStoreWriteLock" in the folder. A writer that checks whether something is stored already
// ("is there a local account?", "is this fixture loaded?") takes it before the check and keeps it
// through the save that acts on the answer, so two processes never both find "not yet" and both
// save. Inside one process the lock is recursive per folder: a thread that holds it may take it
// again; other threads of the process wait as other processes do, unless they join the hold.
//
//   auto lock = SVStoreWriteLock::acquire(storeDirectory);
//   if (!lock) return lock.error();
//   ... fetch, change, save ...                // released when `lock` goes
#include "foundation/NSError.h"
#include <expected>
#include <memory>
#include <string>

extern const std::string kSVStoreWriteLockFilename;

class SVStoreWriteLock {
public:
    // Waits for the lock of the folder (which must exist). The error says why it cannot be had.
    [[nodiscard]] static std::expected<SVStoreWriteLock, NSError> acquire(const std::string& storeDirectory);
    // The same, except that while another thread of this process holds the lock this one shares
    // that hold instead of waiting for it: for a worker whose write a holder may be waiting for (a
    // table's queued write, which the note's save waits for while it holds the lock). No other
    // program writes while this process holds the lock; the flock lasts until the holder and
    // everyone who joined it are done.
    [[nodiscard]] static std::expected<SVStoreWriteLock, NSError>
    acquireJoiningThisProcess(const std::string& storeDirectory);

    SVStoreWriteLock(SVStoreWriteLock&&) noexcept = default;
    SVStoreWriteLock& operator=(SVStoreWriteLock&&) noexcept = default;
    ~SVStoreWriteLock();

    struct Holder;

private:
    SVStoreWriteLock(std::shared_ptr<Holder> holder, bool joined)
        : _holder(std::move(holder)), _joined(joined) {}
    static std::expected<SVStoreWriteLock, NSError> take(const std::string& storeDirectory,
                                                         bool joinThisProcess);
    std::shared_ptr<Holder> _holder;
    bool _joined = false;
};
