/*
 * Reads a file, folder tree or symbolic link into a tree of wrappers, and turns symbolic links
 * into bookmark data and back. make starts read at depth 0, and read calls itself for each folder
 * entry; the first failure abandons the whole tree. A bookmark is a text prefix followed by the
 * target's path, so both bookmark functions depend on the same prefix.
 */
#include "appkit/NSFileWrapper.h"
#include "foundation/NSFileManager.h"
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// Bounds the recursion of read: an item at depth 64 is still read, one at depth 65 fails the whole
// tree.
constexpr int kMaxDepth = 64;
const std::string kBookmarkPrefix = "bookmark:";

NSError fileError(int64_t code, const std::string& path, const std::string& description) {
    return NSError(
        NSCocoaErrorDomain, code,
        NSDictionary{{NSFilePathErrorKey, NSAny(path)}, {NSLocalizedDescriptionKey, NSAny(description)}});
}
} // namespace

std::expected<std::shared_ptr<NSFileWrapper>, NSError> NSFileWrapper::read(const std::string& path,
                                                                           int depth) {
    if (depth > kMaxDepth)
        return std::unexpected(fileError(NSFileReadUnknownError, path, "The folder is nested too deeply."));
    std::error_code ec;
    // Looks at the link itself, so a link whose target is missing is still read as a link.
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return std::unexpected(fileError(NSFileNoSuchFileError, path, "The file doesn't exist."));
    auto wrapper = std::make_shared<NSFileWrapper>();
    wrapper->_preferredFilename = fs::path(path).filename().string();
    if (fs::is_symlink(status)) {
        wrapper->_kind = Kind::SymbolicLink;
        wrapper->_destination = fs::read_symlink(path, ec).string();
        if (ec)
            return std::unexpected(fileError(NSFileReadUnknownError, path, ec.message()));
    } else if (fs::is_directory(status)) {
        wrapper->_kind = Kind::Directory;
        // A listing error ends the loop and is reported after it; without that check a partly
        // listed folder would pass as complete.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            auto child = read(it->path().string(), depth + 1);
            if (!child)
                return std::unexpected(child.error());
            wrapper->_children[(*child)->_preferredFilename] = *child;
        }
        if (ec)
            return std::unexpected(fileError(NSFileReadUnknownError, path, ec.message()));
    } else {
        // Whatever is neither a link nor a folder is read as a regular file, the kind a new
        // wrapper starts with.
        auto data = NSFileManager::defaultManager()->contentsAtPath(path);
        if (!data)
            return std::unexpected(fileError(NSFileReadUnknownError, path, "The file couldn't be read."));
        wrapper->_contents = std::move(*data);
    }
    return wrapper;
}

std::expected<std::shared_ptr<NSFileWrapper>, NSError> NSFileWrapper::make(const NSURL& url,
                                                                           NSFileWrapperReadingOptions) {
    return read(url.path(), 0);
}

std::shared_ptr<NSFileWrapper> NSFileWrapper::makeRegularFile(NSData contents,
                                                              std::string preferredFilename) {
    auto wrapper = std::make_shared<NSFileWrapper>();
    wrapper->_contents = std::move(contents);
    wrapper->_preferredFilename = std::move(preferredFilename);
    return wrapper;
}

uint64_t NSFileWrapper::totalSize() const {
    if (_kind == Kind::RegularFile)
        return _contents.length();
    // A link has no children and counts 0; a folder with files of 3 and 5 bytes gives 8.
    uint64_t total = 0;
    for (const auto& [name, child] : _children)
        total += child->totalSize();
    return total;
}

std::expected<NSData, NSError> NSURLBookmarkDataWithContentsOfURL(const NSURL& aliasURL) {
    const std::string path = aliasURL.path();
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec)
        return std::unexpected(fileError(NSFileReadCorruptFileError, path, "The file is not an alias."));
    fs::path target = fs::read_symlink(path, ec);
    if (ec)
        return std::unexpected(fileError(NSFileReadUnknownError, path, ec.message()));
    // A relative target counts from the link's folder: /a/b/link pointing to ../c gives /a/c. The
    // ".." is folded in the text alone, so the target need not exist yet.
    if (target.is_relative())
        target = fs::path(path).parent_path() / target;
    return NSData::fromString(kBookmarkPrefix + target.lexically_normal().string());
}

std::expected<NSURL, NSError> NSURLByResolvingBookmarkData(const NSData& bookmarkData,
                                                           NSURLBookmarkResolutionOptions) {
    std::string text = bookmarkData.toString();
    // rfind at position 0 matches the prefix only at the start. A bare prefix holds no path, and a
    // NUL byte would cut the path short in system calls.
    if (text.rfind(kBookmarkPrefix, 0) != 0 || text.size() == kBookmarkPrefix.size() ||
        text.find('\0') != std::string::npos)
        return std::unexpected(fileError(NSFileReadCorruptFileError, "", "The bookmark data is not valid."));
    std::string path = text.substr(kBookmarkPrefix.size());
    std::error_code ec;
    // exists follows links, so a target that is itself a dangling link counts as gone.
    if (!fs::exists(path, ec) || ec)
        return std::unexpected(fileError(NSFileNoSuchFileError, path, "The alias target doesn't exist."));
    return NSURL::fileURLWithPath(path, fs::is_directory(path, ec));
}

// Measures on disk without reading contents. An existing item that is neither a file nor a folder,
// such as a link, gives 0; a failure on any entry gives nullopt rather than a partial sum.
std::optional<uint64_t> NSURLTotalFileSize(const NSURL& url) {
    const std::string path = url.path();
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return std::nullopt;
    if (fs::is_regular_file(status)) {
        auto size = fs::file_size(path, ec);
        return ec ? std::nullopt : std::optional<uint64_t>(size);
    }
    if (!fs::is_directory(status))
        return 0;
    uint64_t total = 0;
    // Without options the walk doesn't enter linked folders, and a folder it may not open is an
    // error instead of being skipped.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        auto entry = it->symlink_status(ec);
        if (ec)
            break;
        // On failure file_size answers the largest value, which is then already added; the check
        // of ec below keeps that total from being returned.
        if (fs::is_regular_file(entry))
            total += it->file_size(ec);
        if (ec)
            break;
    }
    if (ec)
        return std::nullopt;
    return total;
}
