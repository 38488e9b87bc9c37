/*
 * Holds one descriptor for the life of the object and turns each failed flock call into an error
 * value. The constructor cannot return an error, so it stores it, and the factory hands it on in
 * place of the object.
 */
#include "velloe_ui/share/SVFileLock.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

NSError SVFileLock::posixError(int code, const std::string& path) {
    NSDictionary userInfo{{NSLocalizedDescriptionKey, NSAny(std::string(std::strerror(code)))}};
    if (!path.empty())
        userInfo[NSFilePathErrorKey] = NSAny(path);
    return NSError(NSPOSIXErrorDomain, code, std::move(userInfo));
}

std::expected<std::shared_ptr<SVFileLock>, NSError> SVFileLock::open(const std::string& path) {
    auto lock = std::make_shared<SVFileLock>(path);
    // The constructor sets _openError whenever the descriptor is -1, so it is never null here.
    if (lock->_fd == -1)
        return std::unexpected(*lock->_openError);
    return lock;
}

SVFileLock::SVFileLock(const std::string& path) : _path(path) {
    // Read-only is enough for flock; O_CLOEXEC keeps the lock from leaking into child programs.
    _fd = ::open(path.c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0700);
    if (_fd == -1)
        _openError = std::make_shared<NSError>(posixError(errno, path));
}

SVFileLock::~SVFileLock() {
    if (_fd != -1)
        ::close(_fd);
}

std::expected<void, NSError> SVFileLock::lock() {
    // A signal can end the wait with EINTR before the lock is taken, so only other errors leave
    // the loop.
    while (::flock(_fd, LOCK_EX) == -1) {
        if (errno != EINTR)
            return std::unexpected(posixError(errno, _path));
    }
    return {};
}

std::expected<void, NSError> SVFileLock::tryLock() {
    // LOCK_NB makes flock fail at once with EWOULDBLOCK when the lock is held elsewhere; the loop
    // repeats only after a signal.
    while (::flock(_fd, LOCK_EX | LOCK_NB) == -1) {
        if (errno != EINTR)
            return std::unexpected(posixError(errno, _path));
    }
    return {};
}

std::expected<void, NSError> SVFileLock::unlock() {
    if (::flock(_fd, LOCK_UN) == -1)
        return std::unexpected(posixError(errno, _path));
    return {};
}
