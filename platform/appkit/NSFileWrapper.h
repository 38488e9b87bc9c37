#pragma once
// File wrappers and aliases.
//
// A file wrapper holds a file's contents (a regular file), its children (a folder) or its
// destination (a symbolic link), read when it is made. On this system an alias file is a
// symbolic link: its bookmark data names the link's target (made absolute against the link's
// folder), and resolving the bookmark checks that the target still exists.
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include "foundation/NSURL.h"
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

using NSFileWrapperReadingOptions = NSUInteger;
inline constexpr NSFileWrapperReadingOptions NSFileWrapperReadingImmediate = 1;
inline constexpr NSFileWrapperReadingOptions NSFileWrapperReadingWithoutMapping = 2;

class NSFileWrapper : public NSObject {
public:
    enum class Kind { RegularFile, Directory, SymbolicLink };
    // initWithURL:options:error: the item at the URL (a link is not followed); an error for a
    // missing or unreadable item, or a folder nested deeper than 64 levels.
    [[nodiscard]] static std::expected<std::shared_ptr<NSFileWrapper>, NSError>
    make(const NSURL& url, NSFileWrapperReadingOptions options = 0);
    // initRegularFileWithContents:
    [[nodiscard]] static std::shared_ptr<NSFileWrapper> makeRegularFile(NSData contents,
                                                                        std::string preferredFilename);

    Kind kind() const { return _kind; }
    bool isRegularFile() const { return _kind == Kind::RegularFile; }
    bool isDirectory() const { return _kind == Kind::Directory; }
    bool isSymbolicLink() const { return _kind == Kind::SymbolicLink; }
    const std::string& preferredFilename() const { return _preferredFilename; }
    const std::string& filename() const { return _preferredFilename; }
    // The contents of a regular file (empty for other kinds).
    const NSData& regularFileContents() const { return _contents; }
    // The children of a folder by name.
    const std::map<std::string, std::shared_ptr<NSFileWrapper>>& fileWrappers() const { return _children; }
    // The destination of a symbolic link, as stored in it.
    const std::string& symbolicLinkDestination() const { return _destination; }
    // Bytes of every regular file in the wrapper (a folder counts its contents).
    uint64_t totalSize() const;

    NSFileWrapper() = default;

private:
    [[nodiscard]] static std::expected<std::shared_ptr<NSFileWrapper>, NSError> read(const std::string& path,
                                                                                     int depth);
    Kind _kind = Kind::RegularFile;
    std::string _preferredFilename;
    NSData _contents;
    std::map<std::string, std::shared_ptr<NSFileWrapper>> _children;
    std::string _destination;
};

// bookmarkDataWithContentsOfURL:error: the bookmark of an alias file (a symbolic link); an error
// when the URL is no alias.
[[nodiscard]] std::expected<NSData, NSError> NSURLBookmarkDataWithContentsOfURL(const NSURL& aliasURL);
// URLByResolvingBookmarkData:options:relativeToURL:bookmarkDataIsStale:error: the target of a
// bookmark; an error when the data is no bookmark or the target is gone.
using NSURLBookmarkResolutionOptions = NSUInteger;
inline constexpr NSURLBookmarkResolutionOptions NSURLBookmarkResolutionWithoutUI = 256;
[[nodiscard]] std::expected<NSURL, NSError>
NSURLByResolvingBookmarkData(const NSData& bookmarkData, NSURLBookmarkResolutionOptions options);
// The total size of the regular files at a URL (a folder's contents, links not followed);
// nullopt when it cannot be read.
std::optional<uint64_t> NSURLTotalFileSize(const NSURL& url);
