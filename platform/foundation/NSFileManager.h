#pragma once
// A small file manager over std::filesystem, reading and writing files whole, and the
// standard folders under a configurable home folder.
//
// Failures come back as NSError in NSCocoaErrorDomain with the platform's file error codes,
// NSFilePathErrorKey set to the path, and the POSIX error under NSUnderlyingErrorKey.
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include "foundation/NSURL.h"
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// File error codes beyond those of NSError.h.
enum : int64_t {
    NSFileLockingError = 255,
    NSFileReadNoPermissionError = 257,
    NSFileReadInvalidFileNameError = 258,
    NSFileReadNoSuchFileError = 260,
    NSFileReadInapplicableStringEncodingError = 261,
    NSFileReadTooLargeError = 263,
    NSFileWriteNoPermissionError = 513,
    NSFileWriteInvalidFileNameError = 514,
    NSFileWriteFileExistsError = 516,
    NSFileWriteInapplicableStringEncodingError = 517,
    NSFileWriteOutOfSpaceError = 640,
    NSFileWriteVolumeReadOnlyError = 642,
};

// The file error code of a POSIX error (errno) met reading or writing a file: the one mapping
// that every file error of the project goes through. A full disk and a used-up quota are both
// NSFileWriteOutOfSpaceError, as either way the write needs space the user does not have; an
// error with no code of its own is NSFileReadUnknownError or NSFileWriteUnknownError.
int64_t NSFileReadErrorCodeForPOSIXError(int error);
int64_t NSFileWriteErrorCodeForPOSIXError(int error);

// Keys of attributesOfItemAtPath.
extern const std::string NSFileSize;             // integer
extern const std::string NSFileType;             // one of the types below
extern const std::string NSFileModificationDate; // date
extern const std::string NSFilePosixPermissions; // integer
extern const std::string NSFileTypeRegular;
extern const std::string NSFileTypeDirectory;
extern const std::string NSFileTypeSymbolicLink;
extern const std::string NSFileTypeUnknown;

enum NSSearchPathDirectory : int {
    NSApplicationSupportDirectory = 14,
    NSCachesDirectory = 13,
    NSDocumentDirectory = 9,
    NSLibraryDirectory = 5,
    NSDownloadsDirectory = 15,
    NSDesktopDirectory = 12,
    NSItemReplacementDirectory = 99,
};
enum NSSearchPathDomainMask : int { NSUserDomainMask = 1 };

enum NSDirectoryEnumerationOptions : NSUInteger {
    NSDirectoryEnumerationSkipsSubdirectoryDescendants = 1ull << 0,
    NSDirectoryEnumerationSkipsPackageDescendants = 1ull << 1,
    NSDirectoryEnumerationSkipsHiddenFiles = 1ull << 2,
};

enum NSDataWritingOptions : NSUInteger {
    NSDataWritingAtomic = 1ull << 0,
    NSDataWritingWithoutOverwriting = 1ull << 1,
};

class NSFileManager : public NSObject {
public:
    NSFileManager() = default;
    static std::shared_ptr<NSFileManager> defaultManager();

    // The home folder the standard folders are made under: $HOME unless set (tests point it at a
    // temporary folder). Empty restores $HOME.
    std::string homeDirectoryPath() const;
    void setHomeDirectoryPath(std::string path);
    // <home>/Library/{Caches,Application Support,...}, <home>/Documents, <home>/Downloads ...
    std::vector<NSURL> URLsForDirectory(NSSearchPathDirectory directory, NSSearchPathDomainMask domain) const;
    // The folder, made when `create`. NSItemReplacementDirectory makes a fresh unique folder for
    // a safe-save next to nothing in particular (under the temporary folder).
    [[nodiscard]] std::expected<NSURL, NSError> URLForDirectory(NSSearchPathDirectory directory,
                                                                NSSearchPathDomainMask domain,
                                                                const NSURL* appropriateForURL,
                                                                bool create) const;
    // <home>/Library/Group Containers/<identifier>/ (made on first use); nullopt for an identifier
    // that is not a plain name.
    std::optional<NSURL> containerURLForSecurityApplicationGroupIdentifier(std::string_view identifier) const;
    // $TMPDIR or /tmp, with a trailing "/".
    NSURL temporaryDirectory() const;
    std::string currentDirectoryPath() const;

    bool fileExistsAtPath(std::string_view path) const;
    bool fileExistsAtPath(std::string_view path, bool* isDirectory) const;
    bool isReadableFileAtPath(std::string_view path) const;
    bool isWritableFileAtPath(std::string_view path) const;
    bool isDeletableFileAtPath(std::string_view path) const;

    [[nodiscard]] std::expected<void, NSError> createDirectoryAtPath(std::string_view path,
                                                                     bool withIntermediateDirectories) const;
    [[nodiscard]] std::expected<void, NSError> createDirectoryAtURL(const NSURL& url,
                                                                    bool withIntermediateDirectories) const;
    // Writes the file whole (replacing one that is there); false on failure.
    [[nodiscard]] bool createFileAtPath(std::string_view path, const NSData& contents) const;
    std::optional<NSData> contentsAtPath(std::string_view path) const;
    // Removes a file or a folder with everything in it.
    [[nodiscard]] std::expected<void, NSError> removeItemAtPath(std::string_view path) const;
    [[nodiscard]] std::expected<void, NSError> removeItemAtURL(const NSURL& url) const;
    // Fails with NSFileWriteFileExistsError when the destination exists.
    [[nodiscard]] std::expected<void, NSError> moveItemAtPath(std::string_view source,
                                                              std::string_view destination) const;
    [[nodiscard]] std::expected<void, NSError> moveItemAtURL(const NSURL& source,
                                                             const NSURL& destination) const;
    // Copies files and folders (recursively); fails when the destination exists.
    [[nodiscard]] std::expected<void, NSError> copyItemAtPath(std::string_view source,
                                                              std::string_view destination) const;
    [[nodiscard]] std::expected<void, NSError> copyItemAtURL(const NSURL& source,
                                                             const NSURL& destination) const;
    // Replaces `original` by `replacement` in one step (rename), keeping `replacement`'s content.
    [[nodiscard]] std::expected<void, NSError> replaceItemAtURL(const NSURL& original,
                                                                const NSURL& replacement) const;
    [[nodiscard]] std::expected<void, NSError> createSymbolicLinkAtPath(std::string_view path,
                                                                        std::string_view destination) const;
    [[nodiscard]] std::expected<std::string, NSError>
    destinationOfSymbolicLinkAtPath(std::string_view path) const;

    // Names in the folder, sorted.
    [[nodiscard]] std::expected<std::vector<std::string>, NSError>
    contentsOfDirectoryAtPath(std::string_view path) const;
    // URLs of the folder's items, sorted by name.
    [[nodiscard]] std::expected<std::vector<NSURL>, NSError>
    contentsOfDirectoryAtURL(const NSURL& url, NSDirectoryEnumerationOptions options = {}) const;
    // Every path below the folder, relative to it, sorted.
    [[nodiscard]] std::expected<std::vector<std::string>, NSError>
    subpathsOfDirectoryAtPath(std::string_view path) const;

    [[nodiscard]] std::expected<NSDictionary, NSError> attributesOfItemAtPath(std::string_view path) const;
    // Supports NSFileModificationDate and NSFilePosixPermissions.
    [[nodiscard]] std::expected<void, NSError> setAttributes(const NSDictionary& attributes,
                                                             std::string_view path) const;

private:
    mutable std::mutex _mutex;
    std::string _homeDirectoryPath;
};

// $HOME of the default manager's home folder.
std::string NSHomeDirectory();
// The temporary folder path with a trailing "/".
std::string NSTemporaryDirectory();

// Whole-file reads and writes. An atomic write goes to a temporary file in the same folder,
// is flushed and then renamed over the destination, so readers see the old or the new file.
[[nodiscard]] std::expected<NSData, NSError> NSDataWithContentsOfFile(std::string_view path);
[[nodiscard]] std::expected<NSData, NSError> NSDataWithContentsOfURL(const NSURL& url);
[[nodiscard]] std::expected<void, NSError> NSDataWriteToFile(const NSData& data, std::string_view path,
                                                             bool atomically);
[[nodiscard]] std::expected<void, NSError> NSDataWriteToURL(const NSData& data, const NSURL& url,
                                                            NSDataWritingOptions options = {});

// What identifies a file's content as it was when it was looked at: its length, its last change
// and the file itself.
struct NSPlainFileStamp {
    uint64_t length = 0;
    int64_t modifiedNanoseconds = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const NSPlainFileStamp&) const = default;
};
struct NSPlainFileReadingOptions {
    uint64_t maximumLength = UINT64_MAX;
    // false: a symbolic link is refused rather than followed.
    bool followsLinks = true;
    // The file as the caller saw it earlier (a sheet that showed it): another file now, or this
    // one changed since, is refused.
    std::optional<NSPlainFileStamp> expectedStamp;
};
// What a reading refused, as NSPlainFileRefusalOf tells it from the error.
enum class NSPlainFileRefusal {
    None, // not a refusal of the reading (another error, or none)
    Missing,
    Folder,
    NotAFile, // a named pipe, a device, a socket
    Link,     // a symbolic link where links are not followed
    TooLarge,
    Unreadable,
    Changed,
};
[[nodiscard]] NSPlainFileRefusal NSPlainFileRefusalOf(const NSError& error);
// The file as the reading would find it, checked as the reading checks it, without opening it.
[[nodiscard]] std::expected<NSPlainFileStamp, NSError>
NSPlainFileStampAtPath(std::string_view path, const NSPlainFileReadingOptions& options = {});
// Reading a file someone outside the store names: a drop, a paste, a shared item, an archive's
// media, a fixture. Only a regular file is read: a folder, a named pipe, a device or a socket is
// refused before it is opened, the open never waits for a writer, a file longer than
// maximumLength is refused before a byte of it is read, and a file whose length, content or
// identity changes while it is read (or since expectedStamp was taken) is refused rather than
// answered in part. NSDataWithContentsOfFile is this reading without a bound.
[[nodiscard]] std::expected<NSData, NSError>
NSDataWithContentsOfPlainFile(std::string_view path, const NSPlainFileReadingOptions& options);
// Why a file was not read or written, in a few words: what a reading refused ("a named pipe",
// "too large: 2 GB, at most 100 MB", "changed while it was read", "unreadable: Permission
// denied"), else the system's word for the failure under it ("File too large", "No space left
// on device"), else the error's description.
[[nodiscard]] std::string NSFileErrorReason(const NSError& error);
// The words of a file refused for its length ("too large: 101 MB, at most 100 MB").
[[nodiscard]] std::string NSFileTooLargeReason(uint64_t length, uint64_t maximumLength);

// UTF-8 text files (invalid UTF-8 fails with NSFileReadInapplicableStringEncodingError).
[[nodiscard]] std::expected<std::string, NSError> NSStringWithContentsOfFile(std::string_view path);
[[nodiscard]] std::expected<void, NSError> NSStringWriteToFile(std::string_view text, std::string_view path,
                                                               bool atomically);
