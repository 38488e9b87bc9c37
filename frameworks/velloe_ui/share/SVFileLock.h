#pragma once
// An advisory, exclusive, inter-process lock on a file (flock). The file is opened (created when
// missing, mode 0700, read-only, never read or written) and kept open for the life of the object;
// lock() waits until no other open file description of the same file holds the lock, in this or
// any other process. Locks are not recursive and belong to the descriptor, not to a thread.
// Failures come back as NSPOSIXErrorDomain errors with errno as the code.
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include <expected>
#include <memory>
#include <string>

class SVFileLock : public NSObject {
public:
    // Opens (creating) the file.
    [[nodiscard]] static std::expected<std::shared_ptr<SVFileLock>, NSError> open(const std::string& path);
    // Opens the file; the descriptor is -1 and every lock fails (EBADF) when it could not be
    // opened, with the reason in openError().
    explicit SVFileLock(const std::string& path);
    ~SVFileLock() override;
    SVFileLock(const SVFileLock&) = delete;
    SVFileLock& operator=(const SVFileLock&) = delete;

    const std::string& path() const { return _path; }
    int fileDescriptor() const { return _fd; }
    std::shared_ptr<NSError> openError() const { return _openError; }

    // Waits for the exclusive lock (retrying when interrupted by a signal).
    [[nodiscard]] std::expected<void, NSError> lock();
    // Takes the lock only when it is free now; EWOULDBLOCK when another holder has it.
    [[nodiscard]] std::expected<void, NSError> tryLock();
    [[nodiscard]] std::expected<void, NSError> unlock();

    // The POSIX error of errno (or of `code`), with the path when given.
    static NSError posixError(int code, const std::string& path = {});

private:
    std::string _path;
    int _fd = -1;
    std::shared_ptr<NSError> _openError;
};
