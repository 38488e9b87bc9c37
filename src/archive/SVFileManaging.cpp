/*
 * Does the archive's listing, copying and writing with direct POSIX calls and turns errno values
 * into Cocoa file errors. Both kinds of listing rest on one directory walker: the sorted ones
 * gather the names first, the streamed one passes them straight to its caller. A tree copy
 * recurses through sorted listings and copies plain files one by one, inside the kernel where it
 * can. Removing, moving and size-limited reading are left to the foundation layer. errno is saved
 * right after a failing call, because the cleanup and message building that follow may change it.
 */
#include "archive/SVFileManaging.h"

#include "foundation/NSString.h"
#include "velloe_support/SVLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A posixError of 0 means there is no system reason to give, as for a file of the wrong kind, and
// the message then ends at the path. With one, it reads for instance: Cannot copy "/a/b": No such
// file or directory.
NSError fileError(int64_t code, const std::string& path, int posixError, const std::string& what) {
    NSDictionary info{{NSFilePathErrorKey, NSAny(path)}};
    std::string description = what + " \"" + path + "\"";
    if (posixError != 0)
        description += ": " + std::string(std::strerror(posixError));
    info[NSLocalizedDescriptionKey] = NSAny(description);
    return NSError(NSCocoaErrorDomain, code, std::move(info));
}

// The file error codes of POSIX errors, as every file operation of the project reports them.
int64_t writeCodeFor(int posixError) {
    return NSFileWriteErrorCodeForPOSIXError(posixError);
}

int64_t readCodeFor(int posixError) {
    return NSFileReadErrorCodeForPOSIXError(posixError);
}

// Each name inside a directory as it is read, with the directory open ("." and ".." left out);
// `name` gets the directory's descriptor too, for looking at the entry without a path.
std::expected<void, NSError> forEachEntryName(const std::string& path,
                                              const std::function<void(int, std::string_view)>& name) {
    // O_NOFOLLOW fails the open when the last part of the path is a link, and O_DIRECTORY when it
    // is no folder, so this does not depend on a check made earlier.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        return std::unexpected(fileError(readCodeFor(error), path, error, "Cannot list the folder"));
    }
    // Once this succeeds the stream owns the descriptor and closedir closes both; only on failure
    // is it still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int error = errno;
        ::close(fd);
        return std::unexpected(fileError(readCodeFor(error), path, error, "Cannot list the folder"));
    }
    while (dirent* entry = ::readdir(dir)) {
        // The view points into the entry that readdir returned, which the next read may overwrite,
        // so a callback that keeps a name has to copy it.
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        // Handed on as the bytes it is named by, UTF-8 or not: a URL carries them whole.
        name(fd, entryName);
    }
    ::closedir(dir);
    return {};
}

// Names inside a directory, sorted; "." and ".." left out.
std::expected<std::vector<std::string>, NSError> entryNames(const std::string& path) {
    std::vector<std::string> names;
    auto read = forEachEntryName(path, [&](int, std::string_view name) { names.emplace_back(name); });
    if (!read)
        return std::unexpected(read.error());
    // readdir gives names in whatever order the file system has them. The sort is by bytes, so "Z"
    // comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

// Copies one plain file into a new one: the kernel copy runs first, then the read loop takes over
// where it stopped and goes on to the end of the source. The new file gets mode 0644 less the
// umask; the source's permissions and times are not carried over.
std::expected<void, NSError> copyFile(const std::string& source, const std::string& destination) {
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer. The kind of file
    // is checked afterwards on the open descriptor, so the file checked is the file read.
    int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        int error = errno;
        // ELOOP is what O_NOFOLLOW gives for a link at the end of the path; it is reported as an
        // unknown read error instead of going through the general mapping.
        return std::unexpected(fileError(error == ELOOP ? NSFileReadUnknownError : readCodeFor(error), source,
                                         error, "Cannot read the file"));
    }
    struct stat status {};
    if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(in);
        return std::unexpected(fileError(NSFileReadUnknownError, source, 0, "Not a plain file"));
    }
    // O_EXCL refuses a destination that exists, a link included, so the unlink after a later
    // failure is for a file this call made.
    int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return std::unexpected(fileError(writeCodeFor(error), destination, error, "Cannot write the file"));
    }
    bool ok = true;
    int failure = 0;
    // The kernel copies between the two files itself where it can (no pass through this
    // process, and a shared extent on file systems that have them); otherwise bytes are read and
    // written here.
    off_t remaining = status.st_size;
    bool kernelCopies = true;
    while (remaining > 0 && kernelCopies) {
        // Null offsets make the call use and advance both descriptors' own positions, so the read
        // loop can carry on without a seek. If the kernel copies 60,000 of 100,000 bytes and then
        // answers EINVAL, the loop below reads the last 40,000.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(remaining), 0);
        if (n > 0) {
            remaining -= n;
        } else if (n == 0) {
            break; // the file got shorter meanwhile: what is left is read below
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                   errno == EPERM) {
            // These errors mean that the kernel will not copy between this pair of files, which
            // reading and writing may still do, so they do not fail the copy.
            kernelCopies = false;
        } else {
            ok = false;
            failure = errno;
            break;
        }
    }
    char buffer[1 << 16];
    // Runs after a complete kernel copy too, where the first read normally finds the end at once.
    // It also picks up content of files that report a size of 0, as under /proc, and bytes added
    // after the size was taken.
    for (; ok;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            failure = errno;
            break;
        }
        // write may take fewer bytes than asked: if it takes 4,096 of 65,536, done becomes 4,096
        // and the next write starts there with 61,440 to go.
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                failure = errno;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    // Some file systems report a failed write only at close, so the copy counts as done only after
    // it. An earlier failure keeps its own errno.
    if (::close(out) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(destination.c_str());
        return std::unexpected(
            fileError(writeCodeFor(failure), destination, failure, "Cannot copy the file"));
    }
    return {};
}

// Copies a file or, by recursion, a folder; depth is 0 for the item the caller named. A link named
// by the caller is an error, while one found inside a folder is passed over. The first failure
// ends the copy, and what was copied before it stays at the destination.
std::expected<void, NSError> copyTree(const std::string& source, const std::string& destination, int depth) {
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0) {
        int error = errno;
        return std::unexpected(fileError(readCodeFor(error), source, error, "Cannot copy"));
    }
    if (S_ISREG(status.st_mode))
        return copyFile(source, destination);
    if (!S_ISDIR(status.st_mode))
        return std::unexpected(fileError(NSFileReadUnknownError, source, 0, "Not a folder or plain file"));
    // A folder at depth 256 is still copied and one at 257 is refused, which bounds the recursion.
    if (depth > 256)
        return std::unexpected(fileError(NSFileReadUnknownError, source, 0, "Folders nested too deep"));
    // mkdir fails when the destination exists, so a tree is not merged into a folder already
    // there.
    if (::mkdir(destination.c_str(), 0755) != 0) {
        int error = errno;
        return std::unexpected(fileError(writeCodeFor(error), destination, error, "Cannot make the folder"));
    }
    auto names = entryNames(source);
    if (!names)
        return std::unexpected(names.error());
    for (const auto& name : *names) {
        struct stat entry {};
        std::string from = source + "/" + name;
        // Checked before the recursive call, which would fail the whole copy over a link. An entry
        // that vanished since the listing is passed over as well.
        if (::lstat(from.c_str(), &entry) != 0 || !(S_ISREG(entry.st_mode) || S_ISDIR(entry.st_mode)))
            continue; // links, devices and the like are not copied
        if (auto copied = copyTree(from, destination + "/" + name, depth + 1); !copied)
            return copied;
    }
    return {};
}

} // namespace

std::shared_ptr<SVArchiveFileManager> SVArchiveFileManager::defaultManager() {
    // Made on first use, and only once even when several threads get here together.
    static auto manager = std::make_shared<SVArchiveFileManager>();
    return manager;
}

std::expected<NSURL, NSError> SVArchiveFileManager::directoryURL(NSSearchPathDirectory directory) {
    if (directory == NSCachesDirectory) {
        std::string base;
        // Only an absolute XDG_CACHE_HOME counts; a relative one would make the cache depend on
        // the working directory. With /var/c the answer is /var/c/velloe, which is not created
        // here.
        if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
            base = xdg;
        else
            base = NSHomeDirectory() + "/.cache";
        return NSURL::fileURLWithPath(base + "/velloe", true);
    }
    auto url = NSFileManager::defaultManager()->URLForDirectory(directory, NSUserDomainMask, nullptr, false);
    if (!url)
        return std::unexpected(url.error());
    return *url;
}

std::expected<std::vector<NSURL>, NSError> SVArchiveFileManager::contentsOfDirectory(const NSURL& url) {
    const std::string path = url.path();
    auto names = entryNames(path);
    if (!names)
        return std::unexpected(names.error());
    std::vector<NSURL> urls;
    for (const auto& name : *names)
        urls.push_back(NSURL::fileURLWithPath(path + "/" + name));
    return urls;
}

std::expected<std::vector<NSURL>, NSError> SVArchiveFileManager::subdirectories(const NSURL& url) {
    const std::string path = url.path();
    std::vector<std::string> names;
    // Links are dropped because the result is a plain list of URLs, with no room to flag them.
    auto listed = forEachSubdirectoryName(url, [&](std::string_view name, bool link) {
        if (!link)
            names.emplace_back(name);
    });
    if (!listed)
        return std::unexpected(listed.error());
    std::sort(names.begin(), names.end());
    std::vector<NSURL> urls;
    urls.reserve(names.size());
    for (const auto& name : names)
        urls.push_back(NSURL::fileURLWithPath(path + "/" + name, true));
    return urls;
}

// A path with nothing there is an error, while a file or a link there gives success and no names.
std::expected<void, NSError> SVArchiveFileManager::forEachSubdirectoryName(const NSURL& url,
                                                                           const SubdirectoryName& name) {
    const std::string path = url.path();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        int error = errno;
        return std::unexpected(fileError(readCodeFor(error), path, error, "Cannot list the folder"));
    }
    if (!S_ISDIR(status.st_mode))
        return {};
    return forEachEntryName(path, [&](int directory, std::string_view entryName) {
        const std::string child(entryName);
        struct stat entry {};
        // Looked up relative to the open folder, so a rename of that folder during the listing
        // does not matter. The link itself is examined and not its target, so links to files are
        // handed over too.
        if (::fstatat(directory, child.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISDIR(entry.st_mode) || S_ISLNK(entry.st_mode)))
            name(entryName, S_ISLNK(entry.st_mode));
    });
}

// The default for managers that only provide subdirectories(). A subclass that builds
// subdirectories() on this method, as SVArchiveFileManager does, has to override this one too, or
// the two would call each other without end.
std::expected<void, NSError> SVFileManaging::forEachSubdirectoryName(const NSURL& url,
                                                                     const SubdirectoryName& name) {
    auto listed = subdirectories(url);
    if (!listed)
        return std::unexpected(listed.error());
    for (const auto& directory : *listed)
        name(directory.lastPathComponent(), false);
    return {};
}

std::expected<void, NSError> SVArchiveFileManager::createDirectory(const NSURL& url,
                                                                   bool withIntermediateDirectories) {
    const std::string path = url.path();
    if (withIntermediateDirectories) {
        // Starting at 1 skips the root slash. For /a/b/c the loop makes /a and /a/b, and the mkdir
        // after it makes /a/b/c.
        for (size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            std::string parent = path.substr(0, slash);
            // What already exists is not examined here: if a parent is a plain file, the next
            // mkdir below it fails and is reported.
            if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
                int error = errno;
                return std::unexpected(
                    fileError(writeCodeFor(error), parent, error, "Cannot make the folder"));
            }
        }
        if (::mkdir(path.c_str(), 0755) != 0) {
            int error = errno;
            struct stat status {};
            // A folder already there counts as success in this mode only. lstat does not follow
            // links, so a link to a folder is still an error.
            if (error == EEXIST && ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
                return {};
            return std::unexpected(fileError(writeCodeFor(error), path, error, "Cannot make the folder"));
        }
        return {};
    }
    if (::mkdir(path.c_str(), 0755) != 0) {
        int error = errno;
        return std::unexpected(fileError(writeCodeFor(error), path, error, "Cannot make the folder"));
    }
    return {};
}

// A write or close that fails unlinks the new file before the error is returned, so that a cut-off
// file is not taken for a finished one.
std::expected<void, NSError> SVArchiveFileManager::createFile(const NSURL& url, const NSData& contents) {
    const std::string path = url.path();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        int error = errno;
        return std::unexpected(fileError(writeCodeFor(error), path, error, "Cannot write the file"));
    }
    const auto& bytes = contents.bytes;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return std::unexpected(fileError(writeCodeFor(error), path, error, "Cannot write the file"));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        return std::unexpected(fileError(writeCodeFor(error), path, error, "Cannot write the file"));
    }
    return {};
}

std::expected<void, NSError> SVArchiveFileManager::removeItem(const NSURL& url) {
    return NSFileManager::defaultManager()->removeItemAtPath(url.path());
}

std::expected<void, NSError> SVArchiveFileManager::copyItem(const NSURL& source, const NSURL& destination) {
    return copyTree(source.path(), destination.path(), 0);
}

std::expected<void, NSError> SVArchiveFileManager::moveItem(const NSURL& source, const NSURL& destination) {
    return NSFileManager::defaultManager()->moveItemAtPath(source.path(), destination.path());
}

std::expected<NSData, NSError> SVArchiveFileManager::contents(const NSURL& url, size_t limit) {
    // A package is another's folder: a link in it is not followed, and what is not a plain file,
    // is too large or changes while it is read is refused.
    NSPlainFileReadingOptions options;
    options.maximumLength = limit;
    options.followsLinks = false;
    return NSDataWithContentsOfPlainFile(url.path(), options);
}

// A path that cannot be examined, a missing one included, answers false.
bool SVArchiveFileManager::isPlainFile(const NSURL& url) {
    struct stat status {};
    return ::lstat(url.path().c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
