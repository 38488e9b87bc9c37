#include "velloe_shared/SVStoreWriteLock.h"
#include "foundation/ConstantInitialization.h"
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

// One holder per lock file in the process. The flock orders the processes; inside the process
// one thread owns the hold (recursively), and threads that join it (acquireJoiningThisProcess)
// share it while it lasts. The flock goes when the owner's last level and every joiner are gone,
// whichever ends last, so that the owner never waits for a joiner to let go.
struct SVStoreWriteLock::Holder {
    std::string path;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::thread::id> owner; // guarded by mutex; set while the owner takes the flock too
    int depth = 0;                        // guarded by mutex: the owner's levels
    int joiners = 0;                      // guarded by mutex
    int fd = -1;                          // guarded by mutex: the flocked descriptor while held

    // Closes the descriptor (releasing the flock) once nobody holds it. Under mutex.
    void releaseIfUnheld() {
        if (depth == 0 && joiners == 0 && fd != -1) {
            ::close(fd);
            fd = -1;
        }
        changed.notify_all();
    }
};

namespace {

std::shared_ptr<SVStoreWriteLock::Holder> holderFor(const std::string& storeDirectory) {
    std::error_code ignored;
    auto folder = std::filesystem::weakly_canonical(std::filesystem::absolute(storeDirectory), ignored);
    const std::string path = (folder / kSVStoreWriteLockFilename).string();
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<SVStoreWriteLock::Holder>> holders;
    std::lock_guard lock(mutex);
    auto& holder = holders[path];
    if (!holder) {
        holder = std::make_shared<SVStoreWriteLock::Holder>();
        holder->path = path;
    }
    return holder;
}

NSError lockError(int code, const std::string& path) {
    return NSError(NSPOSIXErrorDomain, code,
                   NSDictionary{{NSLocalizedDescriptionKey, NSAny("The store's write lock cannot be taken: " +
                                                                  std::string(std::strerror(code)))},
                                {NSFilePathErrorKey, NSAny(path)}});
}

} // namespace

std::expected<SVStoreWriteLock, NSError> SVStoreWriteLock::take(const std::string& storeDirectory,
                                                                bool joinThisProcess) {
    auto holder = holderFor(storeDirectory);
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(holder->mutex);
    if (holder->owner == me) {
        ++holder->depth;
        return SVStoreWriteLock(std::move(holder), false);
    }
    // A hold of this process (its owner's, or one its joiners still keep) is shared.
    if (joinThisProcess && holder->fd != -1) {
        ++holder->joiners;
        return SVStoreWriteLock(std::move(holder), true);
    }
    holder->changed.wait(
        lock, [&] { return (!holder->owner && holder->fd == -1) || (joinThisProcess && holder->fd != -1); });
    if (joinThisProcess && holder->fd != -1) {
        ++holder->joiners;
        return SVStoreWriteLock(std::move(holder), true);
    }
    holder->owner = me;
    lock.unlock();
    int fd = ::open(holder->path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int code = fd == -1 ? errno : 0;
    while (fd != -1 && ::flock(fd, LOCK_EX) == -1) {
        if (errno == EINTR)
            continue;
        code = errno;
        ::close(fd);
        fd = -1;
    }
    lock.lock();
    if (fd == -1) {
        holder->owner.reset();
        holder->changed.notify_all();
        return std::unexpected(lockError(code, holder->path));
    }
    holder->fd = fd;
    holder->depth = 1;
    holder->changed.notify_all();
    return SVStoreWriteLock(std::move(holder), false);
}

std::expected<SVStoreWriteLock, NSError> SVStoreWriteLock::acquire(const std::string& storeDirectory) {
    return take(storeDirectory, false);
}

std::expected<SVStoreWriteLock, NSError>
SVStoreWriteLock::acquireJoiningThisProcess(const std::string& storeDirectory) {
    return take(storeDirectory, true);
}

SVStoreWriteLock::~SVStoreWriteLock() {
    if (!_holder)
        return;
    std::lock_guard lock(_holder->mutex);
    if (_joined) {
        --_holder->joiners;
    } else if (--_holder->depth == 0) {
        _holder->owner.reset();
    }
    _holder->releaseIfUnheld();
}

// The constants SVStoreWriteLock.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVStoreWriteLockFilename = "NoteStoreWriteLock";
