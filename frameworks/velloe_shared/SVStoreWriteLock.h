#pragma once
// The write lock of a store folder: an exclusive advisory lock (flock) on the file
// "NoteStoreWriteLock" in the folder. A writer that checks whether something is stored already
// ("is there a local account?", "is this fixture loaded?") takes it before the check and keeps it
// through the save that acts on the answer, so two processes never both find "not yet" and both
// save. Inside one process the lock is recursive per folder: a thread that holds it may take it
// again; other threads of the process wait as other processes do.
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

    SVStoreWriteLock(SVStoreWriteLock&&) noexcept = default;
    SVStoreWriteLock& operator=(SVStoreWriteLock&&) noexcept = default;
    ~SVStoreWriteLock();

    struct Holder;

private:
    explicit SVStoreWriteLock(std::shared_ptr<Holder> holder) : _holder(std::move(holder)) {}
    std::shared_ptr<Holder> _holder;
};
