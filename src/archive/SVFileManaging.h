#pragma once
// The file operations of the archive. Every export and import goes through one of these, so that
// tests can hand in a manager that fails where they want it to.
//
// The default manager (SVArchiveFileManager) never follows a symbolic link: listings flag links
// and never walk into them, reads and copies refuse them, and a copy of a folder copies only folders and
// plain files. Errors are NSCocoaErrorDomain file errors (NSFileWriteFileExistsError, 516, when a directory
// or file to be made is there already).
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSURL.h"
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class SVFileManaging {
public:
    virtual ~SVFileManaging() = default;

    // A standard directory: NSCachesDirectory is $XDG_CACHE_HOME/velloe (else ~/.cache/velloe).
    [[nodiscard]] virtual std::expected<NSURL, NSError> directoryURL(NSSearchPathDirectory directory) = 0;
    // Every entry of a directory, files included (links too, never followed), sorted by name.
    [[nodiscard]] virtual std::expected<std::vector<NSURL>, NSError>
    contentsOfDirectory(const NSURL& url) = 0;
    // The directories inside a directory (not links to directories), sorted by name; an empty
    // list for anything that is not a directory.
    [[nodiscard]] virtual std::expected<std::vector<NSURL>, NSError> subdirectories(const NSURL& url) = 0;
    // The names of the same directories, each handed over as it is read, in no set order: a
    // folder of many notes is listed without a URL for each. The directory's symbolic links are
    // handed over too, with `link` set, so that a caller can name what it will not follow rather
    // than pass it over in silence. (By default from subdirectories(), which gives no links.)
    using SubdirectoryName = std::function<void(std::string_view name, bool link)>;
    [[nodiscard]] virtual std::expected<void, NSError> forEachSubdirectoryName(const NSURL& url,
                                                                               const SubdirectoryName& name);
    [[nodiscard]] virtual std::expected<void, NSError> createDirectory(const NSURL& url,
                                                                       bool withIntermediateDirectories) = 0;
    // Writes a new file; fails when something is there already.
    [[nodiscard]] virtual std::expected<void, NSError> createFile(const NSURL& url,
                                                                  const NSData& contents) = 0;
    // Removes a file, a link or a whole tree.
    [[nodiscard]] virtual std::expected<void, NSError> removeItem(const NSURL& url) = 0;
    // Copies a plain file or a tree of directories and plain files; fails when the destination
    // exists or the source is a link.
    [[nodiscard]] virtual std::expected<void, NSError> copyItem(const NSURL& source,
                                                                const NSURL& destination) = 0;
    // Moves an item in one step (a rename), replacing nothing.
    [[nodiscard]] virtual std::expected<void, NSError> moveItem(const NSURL& source,
                                                                const NSURL& destination) = 0;
    // The bytes of a plain file, never through a link, at most `limit` bytes
    // (NSFileReadTooLargeError beyond).
    [[nodiscard]] virtual std::expected<NSData, NSError> contents(const NSURL& url, size_t limit) = 0;
    // Whether the URL names a plain file itself (not a link, a directory or a device).
    virtual bool isPlainFile(const NSURL& url) = 0;
};

class SVArchiveFileManager : public SVFileManaging {
public:
    static std::shared_ptr<SVArchiveFileManager> defaultManager();

    [[nodiscard]] std::expected<NSURL, NSError> directoryURL(NSSearchPathDirectory directory) override;
    [[nodiscard]] std::expected<std::vector<NSURL>, NSError> contentsOfDirectory(const NSURL& url) override;
    [[nodiscard]] std::expected<std::vector<NSURL>, NSError> subdirectories(const NSURL& url) override;
    [[nodiscard]] std::expected<void, NSError> forEachSubdirectoryName(const NSURL& url,
                                                                       const SubdirectoryName& name) override;
    [[nodiscard]] std::expected<void, NSError> createDirectory(const NSURL& url,
                                                               bool withIntermediateDirectories) override;
    [[nodiscard]] std::expected<void, NSError> createFile(const NSURL& url, const NSData& contents) override;
    [[nodiscard]] std::expected<void, NSError> removeItem(const NSURL& url) override;
    [[nodiscard]] std::expected<void, NSError> copyItem(const NSURL& source,
                                                        const NSURL& destination) override;
    [[nodiscard]] std::expected<void, NSError> moveItem(const NSURL& source,
                                                        const NSURL& destination) override;
    [[nodiscard]] std::expected<NSData, NSError> contents(const NSURL& url, size_t limit) override;
    bool isPlainFile(const NSURL& url) override;
};
