#include "velloe_shared/SVStoreWriteLock.h"
#include "foundation/ConstantInitialization.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

// One holder per lock file in the process: a recursive mutex orders the threads, and the first
// level opens the file and takes the flock that orders the processes.
struct SVStoreWriteLock::Holder {
    std::string path;
    std::recursive_mutex mutex;
    int depth = 0; // guarded by mutex
    int fd = -1;   // guarded by mutex
};

namespace {

std::shared_ptr<SVStoreWriteLock::Holder> holderFor(const std::string& path) {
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

std::expected<SVStoreWriteLock, NSError> SVStoreWriteLock::acquire(const std::string& storeDirectory) {
    std::error_code ignored;
    auto folder = std::filesystem::weakly_canonical(std::filesystem::absolute(storeDirectory), ignored);
    auto holder = holderFor((folder / kSVStoreWriteLockFilename).string());
    holder->mutex.lock();
    if (holder->depth == 0) {
        int fd = ::open(holder->path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd == -1) {
            int code = errno;
            holder->mutex.unlock();
            return std::unexpected(lockError(code, holder->path));
        }
        while (::flock(fd, LOCK_EX) == -1) {
            if (errno == EINTR)
                continue;
            int code = errno;
            ::close(fd);
            holder->mutex.unlock();
            return std::unexpected(lockError(code, holder->path));
        }
        holder->fd = fd;
    }
    ++holder->depth;
    return SVStoreWriteLock(std::move(holder));
}

SVStoreWriteLock::~SVStoreWriteLock() {
    if (!_holder)
        return;
    if (--_holder->depth == 0) {
        // Closing the descriptor releases the flock.
        ::close(_holder->fd);
        _holder->fd = -1;
    }
    _holder->mutex.unlock();
}

// The constants SVStoreWriteLock.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVStoreWriteLockFilename = "NoteStoreWriteLock";
