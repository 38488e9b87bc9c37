/*
 * Does file-system work through POSIX calls and std::filesystem, mostly reporting failures as
 * NSError values in std::expected. An errno or error_code goes through failure(), which picks a
 * Cocoa code for reading or writing and attaches the POSIX error beneath it. Whole-file reads pass
 * through NSPlainFile: look at the status, open, check the descriptor, read, check again. Writes
 * go through writeFile, which for an atomic write fills a temporary neighbour and then renames or
 * links it into place. The standard folders hang off homeDirectoryPath(), whose override is shared
 * state behind a mutex.
 */
#include "foundation/NSFileManager.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSPlainFile.h"

#include "foundation/NSString.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {
// Picks the code table: ENOENT becomes NSFileReadNoSuchFileError for a read but
// NSFileNoSuchFileError for a write.
enum class Access { Read, Write };

int64_t codeFor(int error, Access access) {
    return access == Access::Read ? NSFileReadErrorCodeForPOSIXError(error)
                                  : NSFileWriteErrorCodeForPOSIXError(error);
}

// An error of 0 means that no system call failed: the result then carries the path but neither an
// underlying error nor a description, so localizedDescription() gives its generic text. Otherwise
// the description names only the last path component, while the full path stays under
// NSFilePathErrorKey.
NSError fileError(int64_t code, std::string_view path, int error) {
    NSDictionary info{{NSFilePathErrorKey, NSAny(std::string(path))}};
    if (error != 0) {
        info[NSUnderlyingErrorKey] = NSAny(NSError::make(NSPOSIXErrorDomain, error));
        info[NSLocalizedDescriptionKey] =
            NSAny(fmt::format("The file \u201c{}\u201d couldn\u2019t be accessed: {}.",
                              NSString::lastPathComponent(path), std::strerror(error)));
    }
    return NSError(NSCocoaErrorDomain, code, std::move(info));
}

NSError posixError(int error, Access access, std::string_view path) {
    return fileError(codeFor(error, access), path, error);
}

// The errno is taken by value at the call, so the allocation and formatting done while the error
// is built can't alter it.
std::unexpected<NSError> failure(int error, Access access, std::string_view path) {
    return std::unexpected(posixError(error, access, path));
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone; fileExistsAtPath
// uses stat and says false for such a link. Move, copy and remove rely on this to act on the link
// itself.
bool exists(std::string_view path, struct stat* info = nullptr) {
    struct stat local {};
    return ::lstat(std::string(path).c_str(), info ? info : &local) == 0;
}

// When nothing is left after the last component is taken off, "." stands for the current folder;
// an empty path would make lstat() and access() fail.
std::string directoryOf(std::string_view path) {
    std::string parent = NSString::stringByDeletingLastPathComponent(path);
    return parent.empty() ? "." : parent;
}

// Writes all bytes, retrying short writes and interrupted calls.
int writeAll(int fd, const NSData& data) {
    // Returns 0 or the errno of the failed write as a value, so callers can go on to close the
    // file and still report the first error.
    size_t written = 0;
    while (written < data.length()) {
        ssize_t n = ::write(fd, data.data() + written, data.length() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        written += static_cast<size_t>(n);
    }
    return 0;
}

// Only numbers from the generic and system categories are errno values here. One from another
// category would be taken for an unrelated errno by the code tables and strerror, so EIO stands
// in.
int errorOf(const std::error_code& code) {
    return code.category() == std::generic_category() || code.category() == std::system_category()
               ? code.value()
               : EIO;
}
} // namespace

// ENOTDIR joins ENOENT because a path that runs through a plain file, such as "a.txt/b", names
// nothing. An errno without a case of its own gives the unknown code, and the exact number
// survives only in the underlying error that fileError adds.
int64_t NSFileReadErrorCodeForPOSIXError(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return NSFileReadNoSuchFileError;
    case EACCES:
    case EPERM:
        return NSFileReadNoPermissionError;
    case ENAMETOOLONG:
        return NSFileReadInvalidFileNameError;
    case EFBIG:
        return NSFileReadTooLargeError;
    default:
        return NSFileReadUnknownError;
    }
}

// Unlike the reading table, this one has cases for an existing destination, a full disk or quota
// and a read-only volume. EISDIR, which writeFile passes when a folder stands at the destination,
// falls to the unknown code.
int64_t NSFileWriteErrorCodeForPOSIXError(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return NSFileNoSuchFileError;
    case EACCES:
    case EPERM:
        return NSFileWriteNoPermissionError;
    case EEXIST:
        return NSFileWriteFileExistsError;
    case ENOSPC:
    case EDQUOT:
        return NSFileWriteOutOfSpaceError;
    case EROFS:
        return NSFileWriteVolumeReadOnlyError;
    case ENAMETOOLONG:
        return NSFileWriteInvalidFileNameError;
    default:
        return NSFileWriteUnknownError;
    }
}

// ---------------------------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------------------------

std::shared_ptr<NSFileManager> NSFileManager::defaultManager() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together. A home directory set on this shared manager therefore shows in NSHomeDirectory()
    // too.
    static const std::shared_ptr<NSFileManager> manager = std::make_shared<NSFileManager>();
    return manager;
}

// The order of choice is the path set by setHomeDirectoryPath, a non-empty HOME, the password
// entry of the real user, then "/". The string is copied out while the lock is held, so a setter
// on another thread can't change it midway.
std::string NSFileManager::homeDirectoryPath() const {
    {
        std::lock_guard lock(_mutex);
        if (!_homeDirectoryPath.empty()) {
            return _homeDirectoryPath;
        }
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        return entry->pw_dir;
    }
    return "/";
}

// An empty path removes the override, since homeDirectoryPath() takes empty for not set.
void NSFileManager::setHomeDirectoryPath(std::string path) {
    std::lock_guard lock(_mutex);
    _homeDirectoryPath = std::move(path);
}

// Only builds the path: nothing is looked up or created on disk, and the domain mask plays no
// part. With a home of "/home/u", NSCachesDirectory gives "/home/u/Library/Caches".
std::vector<NSURL> NSFileManager::URLsForDirectory(NSSearchPathDirectory directory,
                                                   NSSearchPathDomainMask) const {
    std::string home = homeDirectoryPath();
    std::string path;
    switch (directory) {
    case NSApplicationSupportDirectory:
        path = NSString::stringByAppendingPathComponent(home, "Library/Application Support");
        break;
    case NSCachesDirectory:
        path = NSString::stringByAppendingPathComponent(home, "Library/Caches");
        break;
    case NSDocumentDirectory:
        path = NSString::stringByAppendingPathComponent(home, "Documents");
        break;
    case NSLibraryDirectory:
        path = NSString::stringByAppendingPathComponent(home, "Library");
        break;
    case NSDownloadsDirectory:
        path = NSString::stringByAppendingPathComponent(home, "Downloads");
        break;
    case NSDesktopDirectory:
        path = NSString::stringByAppendingPathComponent(home, "Desktop");
        break;
    // A replacement folder is new for each request, so there is no fixed URL to list;
    // URLForDirectory makes one.
    case NSItemReplacementDirectory:
        return {};
    }
    return {NSURL::fileURLWithPath(path, true)};
}

std::expected<NSURL, NSError> NSFileManager::URLForDirectory(NSSearchPathDirectory directory,
                                                             NSSearchPathDomainMask domain, const NSURL*,
                                                             bool create) const {
    // mkdtemp creates the folder as it picks the name, so two callers can't end up with the same
    // one. This happens whatever `create` says, and removing the folder is left to the caller.
    if (directory == NSItemReplacementDirectory) {
        std::string pattern =
            NSString::stringByAppendingPathComponent(temporaryDirectory().path(), "ItemReplacement.XXXXXX");
        // mkdtemp writes the chosen characters over the six X, so it needs a writable,
        // null-terminated buffer. `pattern` stays as it was for the error.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) {
            return failure(errno, Access::Write, pattern);
        }
        return NSURL::fileURLWithPath(buffer.data(), true);
    }
    auto urls = URLsForDirectory(directory, domain);
    if (urls.empty()) {
        return std::unexpected(NSError(NSCocoaErrorDomain, NSFileNoSuchFileError));
    }
    // Creating with intermediates succeeds for a folder that is already there, so repeated
    // requests give the same URL. Without `create`, the URL may name a folder that doesn't exist.
    if (create) {
        if (auto made = createDirectoryAtURL(urls.front(), true); !made) {
            return std::unexpected(made.error());
        }
    }
    return urls.front();
}

// Makes the container on first use: "group.demo" gives "Library/Group Containers/group.demo" under
// the home directory. Nullopt stands for a refused identifier as well as for a folder that
// couldn't be made. The explicit length 2 puts the null byte among the characters searched for; a
// null in the identifier would cut the path short at the system call.
std::optional<NSURL>
NSFileManager::containerURLForSecurityApplicationGroupIdentifier(std::string_view identifier) const {
    // The identifier names one folder: refuse anything that could reach elsewhere.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string path = NSString::stringByAppendingPathComponent(
        NSString::stringByAppendingPathComponent(homeDirectoryPath(), "Library/Group Containers"),
        identifier);
    if (!createDirectoryAtPath(path, true)) {
        return std::nullopt;
    }
    return NSURL::fileURLWithPath(path, true);
}

NSURL NSFileManager::temporaryDirectory() const {
    return NSURL::fileURLWithPath(NSTemporaryDirectory(), true);
}

// With an error_code, current_path reports a failure, such as a current folder that has been
// removed, instead of throwing, and the root is the answer.
std::string NSFileManager::currentDirectoryPath() const {
    std::error_code error;
    auto path = fs::current_path(error);
    return error ? std::string("/") : path.string();
}

// ---------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------

bool NSFileManager::fileExistsAtPath(std::string_view path) const {
    return fileExistsAtPath(path, nullptr);
}

// Follows links, so a link to a folder counts as a folder and a dangling link as nothing.
// `isDirectory` may be null; otherwise it is written on both outcomes, so callers needn't set it
// first.
bool NSFileManager::fileExistsAtPath(std::string_view path, bool* isDirectory) const {
    struct stat info {};
    if (path.empty() || ::stat(std::string(path).c_str(), &info) != 0) {
        if (isDirectory) {
            *isDirectory = false;
        }
        return false;
    }
    if (isDirectory) {
        *isDirectory = S_ISDIR(info.st_mode);
    }
    return true;
}

// access() answers for the real user id and follows links. A missing file and a lack of permission
// both read as false, here and in the check for writing.
bool NSFileManager::isReadableFileAtPath(std::string_view path) const {
    return !path.empty() && ::access(std::string(path).c_str(), R_OK) == 0;
}

bool NSFileManager::isWritableFileAtPath(std::string_view path) const {
    return !path.empty() && ::access(std::string(path).c_str(), W_OK) == 0;
}

// Removing an entry changes its parent folder, so write and search permission there decide, not
// the item's own mode. A dangling link still qualifies, because exists() doesn't follow it.
bool NSFileManager::isDeletableFileAtPath(std::string_view path) const {
    return !path.empty() && exists(path) && ::access(directoryOf(path).c_str(), W_OK | X_OK) == 0;
}

// ---------------------------------------------------------------------------------------------
// Changes
// ---------------------------------------------------------------------------------------------

std::expected<void, NSError> NSFileManager::createDirectoryAtPath(std::string_view path,
                                                                  bool withIntermediateDirectories) const {
    // Refused before any system call, so the error has no POSIX error beneath it.
    if (path.empty()) {
        return std::unexpected(fileError(NSFileWriteInvalidFileNameError, path, 0));
    }
    std::string p(path);
    if (withIntermediateDirectories) {
        std::error_code error;
        fs::create_directories(p, error);
        // A non-folder at the path is reported as EEXIST, and so as NSFileWriteFileExistsError,
        // whatever code create_directories gave. Other failures keep their own code.
        if (error) {
            bool isDirectory = false;
            if (fileExistsAtPath(p, &isDirectory) && !isDirectory) {
                return failure(EEXIST, Access::Write, p);
            }
            return failure(errorOf(error), Access::Write, p);
        }
        bool isDirectory = false;
        if (!fileExistsAtPath(p, &isDirectory) || !isDirectory) {
            return failure(EEXIST, Access::Write, p); // a file stands where the folder should be
        }
        return {};
    }
    // Here mkdir decides alone: a missing parent gives ENOENT, and a folder that already exists
    // gives EEXIST, though the branch above accepts it. The umask still takes bits off 0755.
    if (::mkdir(p.c_str(), 0755) != 0) {
        return failure(errno, Access::Write, p);
    }
    return {};
}

std::expected<void, NSError> NSFileManager::createDirectoryAtURL(const NSURL& url,
                                                                 bool withIntermediateDirectories) const {
    return createDirectoryAtPath(url.path(), withIntermediateDirectories);
}

// Takes the atomic way with overwriting on, so an existing file is replaced as a whole. The reason
// for a failure is reduced to false.
bool NSFileManager::createFileAtPath(std::string_view path, const NSData& contents) const {
    return NSDataWriteToFile(contents, path, true).has_value();
}

// Whatever the plain-file reader refuses, such as a folder or a pipe, gives nullopt just as a
// missing file does.
std::optional<NSData> NSFileManager::contentsAtPath(std::string_view path) const {
    auto data = NSDataWithContentsOfFile(path);
    if (!data) {
        return std::nullopt;
    }
    return std::move(*data);
}

std::expected<void, NSError> NSFileManager::removeItemAtPath(std::string_view path) const {
    std::string p(path);
    // remove_all treats a missing path as nothing to do and not as an error, so absence must be
    // found first to be reported. Neither call follows links: a link is removed and its target
    // stays.
    if (p.empty() || !exists(p)) {
        return failure(ENOENT, Access::Write, p);
    }
    std::error_code error;
    fs::remove_all(p, error);
    if (error) {
        return failure(errorOf(error), Access::Write, p);
    }
    return {};
}

std::expected<void, NSError> NSFileManager::removeItemAtURL(const NSURL& url) const {
    return removeItemAtPath(url.path());
}

std::expected<void, NSError> NSFileManager::moveItemAtPath(std::string_view source,
                                                           std::string_view destination) const {
    std::string from(source);
    std::string to(destination);
    if (!exists(from)) {
        return failure(ENOENT, Access::Write, from);
    }
    // rename() would silently replace an existing file, so the destination is looked at first;
    // replaceItemAtURL is the method that overwrites.
    if (exists(to)) {
        return failure(EEXIST, Access::Write, to);
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return {};
    }
    if (errno != EXDEV) {
        // The source was found above, so ENOENT is put down to the destination, whose folder may
        // be missing; other errors name the source.
        return failure(errno, Access::Write, errno == ENOENT ? to : from);
    }
    // Across file systems: copy, then remove the original.
    if (auto copied = copyItemAtPath(from, to); !copied) {
        return copied;
    }
    // Reached only after the whole copy succeeded. If the removal fails, its error is returned
    // with the copy already in place.
    return removeItemAtPath(from);
}

std::expected<void, NSError> NSFileManager::moveItemAtURL(const NSURL& source,
                                                          const NSURL& destination) const {
    return moveItemAtPath(source.path(), destination.path());
}

std::expected<void, NSError> NSFileManager::copyItemAtPath(std::string_view source,
                                                           std::string_view destination) const {
    std::string from(source);
    std::string to(destination);
    if (!exists(from)) {
        return failure(ENOENT, Access::Write, from);
    }
    if (exists(to)) {
        return failure(EEXIST, Access::Write, to);
    }
    // Looked at up front, so that a missing destination folder is reported as ENOENT on the
    // destination before anything is copied.
    if (!exists(directoryOf(to))) {
        return failure(ENOENT, Access::Write, to);
    }
    std::error_code error;
    // `recursive` takes in the contents of folders, and `copy_symlinks` copies links as links;
    // without it their targets would be copied instead.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        return failure(errorOf(error), Access::Write, to);
    }
    return {};
}

std::expected<void, NSError> NSFileManager::copyItemAtURL(const NSURL& source,
                                                          const NSURL& destination) const {
    return copyItemAtPath(source.path(), destination.path());
}

// Overwrites by rename(), so whoever opens the original's path gets either the old file or the new
// one. Both must lie on one file system, as there is no copying on EXDEV, and the replacement's
// own path is gone afterwards.
std::expected<void, NSError> NSFileManager::replaceItemAtURL(const NSURL& original,
                                                             const NSURL& replacement) const {
    std::string to = original.path();
    std::string from = replacement.path();
    if (!exists(from)) {
        return failure(ENOENT, Access::Write, from);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return failure(errno, Access::Write, to);
    }
    return {};
}

// `destination` is stored in the link as text and isn't looked up, so it may be relative or name
// nothing yet. Any item already at `path` gives EEXIST.
std::expected<void, NSError> NSFileManager::createSymbolicLinkAtPath(std::string_view path,
                                                                     std::string_view destination) const {
    std::string p(path);
    if (::symlink(std::string(destination).c_str(), p.c_str()) != 0) {
        return failure(errno, Access::Write, p);
    }
    return {};
}

// Returns the stored text as it is: a relative target isn't resolved against the link's folder. An
// item that is no link is an error.
std::expected<std::string, NSError>
NSFileManager::destinationOfSymbolicLinkAtPath(std::string_view path) const {
    std::error_code error;
    auto target = fs::read_symlink(std::string(path), error);
    if (error) {
        return failure(errorOf(error), Access::Read, path);
    }
    return target.string();
}

// ---------------------------------------------------------------------------------------------
// Listing and attributes
// ---------------------------------------------------------------------------------------------

std::expected<std::vector<std::string>, NSError>
NSFileManager::contentsOfDirectoryAtPath(std::string_view path) const {
    std::error_code error;
    fs::directory_iterator it(std::string(path), error);
    if (error) {
        return failure(errorOf(error), Access::Read, path);
    }
    std::vector<std::string> names;
    // On failure increment(error) turns the iterator into the end iterator, so the loop ends both
    // when the folder is done and when reading it failed. The check after the loop tells the two
    // apart and drops a partial list.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) {
        return failure(errorOf(error), Access::Read, path);
    }
    // The system lists entries in no set order. Sorting compares bytes, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::expected<std::vector<NSURL>, NSError>
NSFileManager::contentsOfDirectoryAtURL(const NSURL& url, NSDirectoryEnumerationOptions options) const {
    std::string folder = url.path();
    auto names = contentsOfDirectoryAtPath(folder);
    if (!names) {
        return std::unexpected(names.error());
    }
    std::vector<NSURL> urls;
    NSURL base = NSURL::fileURLWithPath(folder, true);
    for (const auto& name : *names) {
        // Hidden means a name with a leading dot; no other attribute is looked at.
        if ((options & NSDirectoryEnumerationSkipsHiddenFiles) && name.starts_with(".")) {
            continue;
        }
        // lstat keeps a link to a folder from being marked as a folder in its URL. A name that has
        // vanished since the listing stays in the result, as a non-folder.
        struct stat info {};
        bool isDirectory =
            ::lstat(NSString::stringByAppendingPathComponent(folder, name).c_str(), &info) == 0 &&
            S_ISDIR(info.st_mode);
        urls.push_back(base.URLByAppendingPathComponent(name, isDirectory));
    }
    return urls;
}

std::expected<std::vector<std::string>, NSError>
NSFileManager::subpathsOfDirectoryAtPath(std::string_view path) const {
    std::error_code error;
    fs::path root{std::string(path)};
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    if (error) {
        return failure(errorOf(error), Access::Read, path);
    }
    std::vector<std::string> paths;
    // Goes down into subfolders but not through links to folders, and a subfolder that can't be
    // read fails the whole listing. Paths are relative to the root: under "/a", the file
    // "/a/b/c.txt" gives "b/c.txt", and "b" is listed too.
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        paths.push_back(it->path().lexically_relative(root).string());
    }
    if (error) {
        return failure(errorOf(error), Access::Read, path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Describes a link itself, not its target, because of lstat. Pipes, sockets and devices come out
// as NSFileTypeUnknown.
std::expected<NSDictionary, NSError> NSFileManager::attributesOfItemAtPath(std::string_view path) const {
    struct stat info {};
    if (::lstat(std::string(path).c_str(), &info) != 0) {
        return failure(errno, Access::Read, path);
    }
    std::string type = S_ISREG(info.st_mode)   ? NSFileTypeRegular
                       : S_ISDIR(info.st_mode) ? NSFileTypeDirectory
                       : S_ISLNK(info.st_mode) ? NSFileTypeSymbolicLink
                                               : NSFileTypeUnknown;
    // Seconds and nanoseconds join in one double: 100 s and 500,000,000 ns give 100.5. For
    // present-day times a double can't hold every nanosecond, so the date is slightly rounded. The
    // mask 07777 drops the file type, which st_mode holds next to the permission bits.
    return NSDictionary{
        {NSFileSize, NSAny(static_cast<int64_t>(info.st_size))},
        {NSFileType, NSAny(type)},
        {NSFileModificationDate,
         NSAny(NSDate::fromUnixTime(static_cast<double>(info.st_mtim.tv_sec) +
                                    static_cast<double>(info.st_mtim.tv_nsec) / 1e9))},
        {NSFilePosixPermissions, NSAny(static_cast<int64_t>(info.st_mode & 07777))},
    };
}

// Applies the modification date and the permissions; other keys are ignored. The date goes first,
// and it stays changed if setting the permissions then fails.
std::expected<void, NSError> NSFileManager::setAttributes(const NSDictionary& attributes,
                                                          std::string_view path) const {
    std::string p(path);
    if (!exists(p)) {
        return failure(ENOENT, Access::Write, p);
    }
    if (auto date = NSDictionaryValue(attributes, NSFileModificationDate).date()) {
        double unix = date->timeIntervalSince1970();
        struct timespec times[2];
        // utimensat takes both times at once, and UTIME_OMIT leaves the access time as it is.
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        // floor keeps the nanoseconds from going negative for dates before 1970: -1.25 gives
        // tv_sec -2 and tv_nsec 750,000,000. Cutting toward zero would give -1 and a negative
        // count, which utimensat refuses.
        times[1].tv_sec = static_cast<time_t>(std::floor(unix));
        times[1].tv_nsec = static_cast<long>((unix - std::floor(unix)) * 1e9);
        if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) {
            return failure(errno, Access::Write, p);
        }
    }
    const NSAny& permissions = NSDictionaryValue(attributes, NSFilePosixPermissions);
    if (permissions.isNumber()) {
        if (::chmod(p.c_str(), static_cast<mode_t>(permissions.integerValue() & 07777)) != 0) {
            return failure(errno, Access::Write, p);
        }
    }
    return {};
}

std::string NSHomeDirectory() {
    return NSFileManager::defaultManager()->homeDirectoryPath();
}

// The result ends in a slash whether or not TMPDIR does: "/var/tmp" becomes "/var/tmp/". An empty
// TMPDIR counts as unset, which also keeps back() off an empty string.
std::string NSTemporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = tmp && *tmp ? tmp : "/tmp";
    if (path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

// ---------------------------------------------------------------------------------------------
// Whole-file reads and writes
// ---------------------------------------------------------------------------------------------

namespace {
// What a reading of a file someone named refused, in the words the refusal names it by.
const std::string kPlainFileRefusalKey = "NSPlainFileRefusal";

// The result carries `code` even when `error` is given; `error` only adds the POSIX error beneath
// it. The kind is kept as a number under a key of its own, so that NSPlainFileRefusalOf can tell
// refusals apart without reading their text.
std::unexpected<NSError> refusal(NSPlainFileRefusal kind, int64_t code, std::string_view path,
                                 const std::string& reason, int error = 0) {
    NSError base = error != 0 ? posixError(error, Access::Read, path) : fileError(code, path, 0);
    NSDictionary info = base.userInfo();
    info[NSLocalizedFailureReasonErrorKey] = NSAny(reason);
    info[kPlainFileRefusalKey] = NSAny(static_cast<int64_t>(kind));
    info[NSLocalizedDescriptionKey] =
        NSAny(fmt::format("\u201c{}\u201d was not read: {}.", NSString::lastPathComponent(path), reason));
    return std::unexpected(NSError(NSCocoaErrorDomain, code, std::move(info)));
}

std::string lengthText(uint64_t bytes) {
    // A megabyte is 2^20 bytes here: 1,048,575 reads "1048575 bytes" and 1,572,864 reads "1.5 MB".
    if (bytes < (1u << 20))
        return fmt::format("{} bytes", bytes);
    // One decimal, none when it is 0 (a limit one byte short of 100 MB reads 100 MB).
    std::string text = fmt::format("{:.1f}", static_cast<double>(bytes) / (1u << 20));
    if (text.ends_with(".0"))
        text.resize(text.size() - 2);
    return text + " MB";
}

// The refusal of what a status shows to be no regular file, or too long; nothing when it may be
// read.
std::optional<std::unexpected<NSError>> refusalOfStatus(const struct stat& info, std::string_view path,
                                                        const NSPlainFileReadingOptions& options) {
    const mode_t mode = info.st_mode;
    // S_ISLNK can hold only for a status from lstat, that is, when links aren't followed; stat and
    // fstat describe the target.
    if (!S_ISREG(mode)) {
        const char* kind = S_ISDIR(mode)    ? "a folder"
                           : S_ISFIFO(mode) ? "a named pipe"
                           : S_ISCHR(mode)  ? "a character device"
                           : S_ISBLK(mode)  ? "a block device"
                           : S_ISSOCK(mode) ? "a socket"
                           : S_ISLNK(mode)  ? "a link"
                                            : "not a file";
        return refusal(S_ISDIR(mode)   ? NSPlainFileRefusal::Folder
                       : S_ISLNK(mode) ? NSPlainFileRefusal::Link
                                       : NSPlainFileRefusal::NotAFile,
                       NSFileReadUnknownError, path, kind);
    }
    // A negative size counts as 0, since the cast would make it a huge length. A file of exactly
    // the maximum length passes.
    const auto length = static_cast<uint64_t>(std::max<off_t>(info.st_size, 0));
    if (length > options.maximumLength)
        return refusal(NSPlainFileRefusal::TooLarge, NSFileReadTooLargeError, path,
                       NSFileTooLargeReason(length, options.maximumLength));
    return std::nullopt;
}

// Serves several findings: another file behind the path, a stamp other than the expected one, or a
// read that the file's length or times no longer bear out.
std::unexpected<NSError> changedRefusal(std::string_view path) {
    return refusal(NSPlainFileRefusal::Changed, NSFileReadCorruptFileError, path,
                   "changed while it was read");
}

// open() gives ELOOP when O_NOFOLLOW meets a link, so a link put in place after the first look is
// refused as a link. A looping chain of followed links ends here too. This refusal carries no
// underlying error; the other two do.
std::unexpected<NSError> statusFailure(int error, std::string_view path) {
    if (error == ENOENT || error == ENOTDIR)
        return refusal(NSPlainFileRefusal::Missing, NSFileReadNoSuchFileError, path, "no such file", error);
    if (error == ELOOP)
        return refusal(NSPlainFileRefusal::Link, NSFileReadUnknownError, path, "a link");
    return refusal(NSPlainFileRefusal::Unreadable, NSFileReadErrorCodeForPOSIXError(error), path,
                   fmt::format("unreadable: {}", std::strerror(error)), error);
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The modification time becomes one integer: 5 s and 20 ns give 5,000,000,020. Device and inode
// tell the file from another one of the same length and time.
NSPlainFileStamp stampOf(const struct stat& info) {
    return NSPlainFileStamp{static_cast<uint64_t>(std::max<off_t>(info.st_size, 0)),
                            static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                            static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}
// The status of what the path names, looked at before anything opens it (opening a device or a
// pipe can block or have effects), when the reading may go on to open it.
std::expected<struct stat, NSError> statusBeforeOpening(const std::string& path,
                                                        const NSPlainFileReadingOptions& options) {
    struct stat info {};
    if ((options.followsLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return statusFailure(errno, path);
    if (auto refused = refusalOfStatus(info, path, options))
        return *refused;
    return info;
}
} // namespace

// Takes the stamp without opening the file, under the same first checks as NSPlainFile::open.
// Passed later as expectedStamp, it makes open() refuse a file whose stamp has become different.
std::expected<NSPlainFileStamp, NSError> NSPlainFileStampAtPath(std::string_view path,
                                                                const NSPlainFileReadingOptions& options) {
    auto info = statusBeforeOpening(std::string(path), options);
    if (!info)
        return std::unexpected(info.error());
    return stampOf(*info);
}

std::expected<NSPlainFile, NSError> NSPlainFile::open(std::string_view path,
                                                      const NSPlainFileReadingOptions& options) {
    // The file is examined twice: by path, so that a pipe or device found there isn't opened, and
    // by descriptor, because the path may name something else by then. The stamp comes from the
    // second status, which belongs to the file that will be read.
    const std::string p(path);
    auto looked = statusBeforeOpening(p, options);
    if (!looked)
        return std::unexpected(looked.error());
    const struct stat before = *looked;
    // O_NONBLOCK keeps open() from waiting for a writer should a pipe have taken the file's place
    // since the look. O_CLOEXEC keeps the descriptor out of programs started by exec, and
    // O_NOFOLLOW matches the lstat of the first look.
    const int fd =
        ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.followsLinks ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return statusFailure(errno, p);
    // Closes the descriptor on every early return below.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
        return statusFailure(errno, p);
    if (auto refused = refusalOfStatus(opened, p, options))
        return *refused;
    // Another file put in its place between the look and the open is not the file looked at.
    if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
        return changedRefusal(p);
    if (options.expectedStamp && *options.expectedStamp != stampOf(opened))
        return changedRefusal(p);
    // Ownership passes to the returned object here; otherwise the guard would close the descriptor
    // that the object goes on to use.
    closer.fd = -1;
    return NSPlainFile(fd, p, stampOf(opened),
                       static_cast<int64_t>(opened.st_ctim.tv_sec) * 1'000'000'000 + opened.st_ctim.tv_nsec);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
NSPlainFile::NSPlainFile(NSPlainFile&& other) noexcept
    : _fd(std::exchange(other._fd, -1)), _path(std::move(other._path)), _stamp(other._stamp),
      _changedNanoseconds(other._changedNanoseconds) {
}

// Closes the descriptor held so far before taking the new one. Without the test for
// self-assignment, the object would close its own descriptor and keep the dead number.
NSPlainFile& NSPlainFile::operator=(NSPlainFile&& other) noexcept {
    if (this != &other) {
        if (_fd >= 0)
            ::close(_fd);
        _fd = std::exchange(other._fd, -1);
        _path = std::move(other._path);
        _stamp = other._stamp;
        _changedNanoseconds = other._changedNanoseconds;
    }
    return *this;
}

NSPlainFile::~NSPlainFile() {
    if (_fd >= 0)
        ::close(_fd);
}

// Compares the open file's present status with what open() recorded. The change time is checked
// beside the stamp because the system moves it on even when a program sets the modification time
// back after writing. A moved-from object gives false.
bool NSPlainFile::unchanged() const {
    struct stat now {};
    return _fd >= 0 && ::fstat(_fd, &now) == 0 && stampOf(now) == _stamp &&
           static_cast<int64_t>(now.st_ctim.tv_sec) * 1'000'000'000 + now.st_ctim.tv_nsec ==
               _changedNanoseconds;
}

NSError NSPlainFile::changedError() const {
    return changedRefusal(_path).error();
}

std::expected<NSData, NSError> NSPlainFile::data(size_t prefix) const {
    const auto length = static_cast<size_t>(_stamp.length);
    // A prefix of 0, or one reaching the recorded length, means the whole file. For 10 recorded
    // bytes the buffer holds 11: reading 11 shows growth and 9 a cut. A prefix of 4 reads just 4
    // bytes and leaves growth to unchanged().
    const bool whole = prefix == 0 || prefix >= length;
    // One byte more than its length is asked for, so that a file that grew is seen to.
    std::vector<uint8_t> bytes(whole ? length + 1 : prefix);
    size_t done = 0;
    // pread takes its offset as an argument and leaves the file position alone, so repeated calls
    // all start at byte 0. Short reads are continued, and a result of 0 means the end of the file.
    while (done < bytes.size()) {
        const ssize_t n = ::pread(_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return statusFailure(errno, _path);
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    // The status is checked after the last read, so that a write made during the reading is
    // noticed even when the byte count came out right.
    if (done != (whole ? length : prefix) || !unchanged())
        return changedRefusal(_path);
    bytes.resize(done);
    return NSData(std::move(bytes));
}

std::expected<NSData, NSError> NSDataWithContentsOfPlainFile(std::string_view path,
                                                             const NSPlainFileReadingOptions& options) {
    auto file = NSPlainFile::open(path, options);
    if (!file)
        return std::unexpected(file.error());
    return file->data();
}

// Errors that refusal() didn't build lack the key and give None.
NSPlainFileRefusal NSPlainFileRefusalOf(const NSError& error) {
    const NSAny& kind = NSDictionaryValue(error.userInfo(), kPlainFileRefusalKey);
    return kind.isNumber() ? static_cast<NSPlainFileRefusal>(kind.integerValue()) : NSPlainFileRefusal::None;
}

std::string NSFileTooLargeReason(uint64_t length, uint64_t maximumLength) {
    std::string shown = lengthText(length), most = lengthText(maximumLength);
    // Rounded alike, the two would read as if the file were not too large.
    if (shown == most) {
        // With a length of 1,048,577 and a maximum of 1,048,576, both would read "1 MB"; the exact
        // byte counts show the difference.
        shown = fmt::format("{} bytes", length);
        most = fmt::format("{} bytes", maximumLength);
    }
    return fmt::format("too large: {}, at most {}", shown, most);
}

std::string NSFileErrorReason(const NSError& error) {
    // Errors nest a few levels at most; the bound keeps a looped chain from running on.
    const NSError* current = &error;
    // Keeps the nested error alive while `current` points into it; at the first level `current` is
    // the caller's own error.
    std::shared_ptr<NSError> holder;
    for (int depth = 0; current && depth < 8; ++depth) {
        // An outer level wins over an inner one, and within a level a stated reason wins over
        // strerror's words. An error from posixError has no reason of its own, so the text comes
        // from the POSIX error beneath it. If no level offers either, the outermost description is
        // used.
        if (auto reason = NSDictionaryValue(current->userInfo(), NSLocalizedFailureReasonErrorKey).string())
            return *reason;
        if (current->domain() == NSPOSIXErrorDomain && current->code() > 0)
            return std::strerror(static_cast<int>(current->code()));
        holder = NSDictionaryValue(current->userInfo(), NSUnderlyingErrorKey).object<NSError>();
        current = holder.get();
    }
    return error.localizedDescription();
}

std::expected<NSData, NSError> NSDataWithContentsOfFile(std::string_view path) {
    return NSDataWithContentsOfPlainFile(path, {});
}

std::expected<NSData, NSError> NSDataWithContentsOfURL(const NSURL& url) {
    // Without this test, the path of a web URL would be read as a local file.
    if (!url.isFileURL()) {
        return std::unexpected(NSError(NSCocoaErrorDomain, 262 /* unsupported scheme */,
                                       NSDictionary{{NSFilePathErrorKey, NSAny(url.absoluteString())}}));
    }
    return NSDataWithContentsOfFile(url.path());
}

namespace {
// `atomically` chooses between writing into the destination itself and filling a temporary file
// first. With `overwrite` false, an existing destination is an error either way: O_EXCL refuses it
// in the direct way, link() in the atomic one.
std::expected<void, NSError> writeFile(const NSData& data, const std::string& path, bool atomically,
                                       bool overwrite) {
    if (path.empty()) {
        return std::unexpected(fileError(NSFileWriteInvalidFileNameError, path, 0));
    }
    if (!atomically) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
        int fd = ::open(path.c_str(), flags, 0644);
        if (fd < 0) {
            return failure(errno, Access::Write, path);
        }
        int error = writeAll(fd, data);
        // close() can be the first to report a failed write, so its result counts, but it doesn't
        // replace an earlier error.
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
        if (error != 0) {
            return failure(error, Access::Write, path);
        }
        return {};
    }
    // Write next to the destination, flush, then rename over it in one step.
    struct stat existing {};
    bool hadFile = ::stat(path.c_str(), &existing) == 0;
    if (hadFile && S_ISDIR(existing.st_mode)) {
        return failure(EISDIR, Access::Write, path);
    }
    // rename() and link() work only within one file system, hence a neighbour and not the
    // temporary directory. For "/a/b.txt" the template is "/a/.b.txt.XXXXXX"; the leading dot
    // hides the file from listings that skip hidden ones.
    std::string temporary = NSString::stringByAppendingPathComponent(
        directoryOf(path), "." + NSString::lastPathComponent(path) + ".XXXXXX");
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    // mkstemp makes the file accessible to its owner alone, so fchmod then gives it the mode of
    // the file being replaced, or 0644 for a new one. The umask doesn't apply to fchmod.
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return failure(errno, Access::Write, path);
    }
    ::fchmod(fd, hadFile ? (existing.st_mode & 07777) : 0644);
    int error = writeAll(fd, data);
    // The data must reach the disk before the new name does; otherwise a crash could leave an
    // empty or partial file under the final name.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0) {
        // rename() uses up the temporary name. link() only adds a second name to the same file, so
        // that branch unlinks the temporary one whether or not linking worked.
        if (overwrite) {
            if (::rename(name.data(), path.c_str()) != 0) {
                error = errno;
            }
        } else {
            // link() refuses an existing destination, so no file is ever replaced.
            if (::link(name.data(), path.c_str()) != 0) {
                // Saved at once, as the unlink that follows may change errno.
                error = errno;
            }
            ::unlink(name.data());
        }
    }
    // The temporary file goes and the destination keeps what it had. Unlinking a name that is
    // already gone merely fails, and the error to report was saved before.
    if (error != 0) {
        ::unlink(name.data());
        return failure(error, Access::Write, path);
    }
    return {};
}
} // namespace

std::expected<void, NSError> NSDataWriteToFile(const NSData& data, std::string_view path, bool atomically) {
    return writeFile(data, std::string(path), atomically, true);
}

// The two options combine freely: without NSDataWritingAtomic the data goes straight into the
// destination, and NSDataWritingWithoutOverwriting forbids an existing one in either way.
std::expected<void, NSError> NSDataWriteToURL(const NSData& data, const NSURL& url,
                                              NSDataWritingOptions options) {
    if (!url.isFileURL()) {
        return std::unexpected(NSError(NSCocoaErrorDomain, 518 /* unsupported scheme */,
                                       NSDictionary{{NSFilePathErrorKey, NSAny(url.absoluteString())}}));
    }
    return writeFile(data, url.path(), options & NSDataWritingAtomic,
                     !(options & NSDataWritingWithoutOverwriting));
}

std::expected<std::string, NSError> NSStringWithContentsOfFile(std::string_view path) {
    auto data = NSDataWithContentsOfFile(path);
    if (!data) {
        return std::unexpected(data.error());
    }
    std::string text = data->toString();
    // One invalid sequence fails the whole reading; no repaired or shortened text is returned.
    if (!NSIsValidUTF8(text)) {
        return std::unexpected(fileError(NSFileReadInapplicableStringEncodingError, path, 0));
    }
    return text;
}

std::expected<void, NSError> NSStringWriteToFile(std::string_view text, std::string_view path,
                                                 bool atomically) {
    return NSDataWriteToFile(NSData::fromString(text), path, atomically);
}

// The constants NSFileManager.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSFileSize = "NSFileSize";
VELLOE_CONSTANT_INIT const std::string NSFileType = "NSFileType";
VELLOE_CONSTANT_INIT const std::string NSFileModificationDate = "NSFileModificationDate";
VELLOE_CONSTANT_INIT const std::string NSFilePosixPermissions = "NSFilePosixPermissions";
// attributesOfItemAtPath stores one of these four texts under NSFileType.
VELLOE_CONSTANT_INIT const std::string NSFileTypeRegular = "NSFileTypeRegular";
VELLOE_CONSTANT_INIT const std::string NSFileTypeDirectory = "NSFileTypeDirectory";
VELLOE_CONSTANT_INIT const std::string NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
VELLOE_CONSTANT_INIT const std::string NSFileTypeUnknown = "NSFileTypeUnknown";
