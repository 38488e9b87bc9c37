/*
 * Turns a package directory into one flat array of objects in depth-first order and answers
 * questions about it by index. `list()` settles the root path, and `Walk` then appends each object
 * before those below it, storing its parent's index and the index just past its subtree. Paths are
 * therefore rebuilt by climbing parents, while counts and child loops run over index ranges. Names
 * are offsets into one shared buffer. Record contents are not read here, and the methods that take
 * an index do not check it, so the caller must pass one below `size()`.
 */
#include "archive/SVArchiveListing.h"

#include "archive/SVArchive.h"
#include "archive/SVArchiveRecords.h"
#include "foundation/NSString.h"
#include "velloe_support/SVLog.h"
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

NSError tooDeep(const std::string& path) {
    return NSError(NSCocoaErrorDomain, NSFileReadCorruptFileError,
                   NSDictionary{{NSFilePathErrorKey, NSAny(path)},
                                {NSLocalizedDescriptionKey,
                                 NSAny("The archive's folders are nested too deep: \"" + path + "\"")}});
}

// The kind a directory's extension gives; nullopt for a directory the listing does not keep.
std::optional<SVObjectReferenceKind> kindOfExtension(const std::string& extension) {
    // The match is exact, letter case included. No extension gives the account kind.
    if (extension == kSVArchiveFolderExtension)
        return SVObjectReferenceKind::folder;
    if (extension == kSVArchiveNoteExtension)
        return SVObjectReferenceKind::note;
    if (extension == kSVArchiveAttachmentExtension)
        return SVObjectReferenceKind::attachment;
    return std::nullopt;
}

// Counts the package extension too, which has no kind of its own, so a package lying inside an
// attachment's directory is not taken for a media file.
bool isObjectExtension(const std::string& extension) {
    return extension == SVArchive::packageExtension() || kindOfExtension(extension).has_value();
}

} // namespace

// Lists one directory at a time: its children's names go straight into the listing's buffer as
// they are read, the small entries below are sorted, and each child is then walked in that order.
struct SVArchiveListing::Walk {
    SVArchiveListing& listing;
    SVFileManaging& files;

    // Holds an offset instead of a view or a string: the buffer may move as it grows, and entries
    // this small are cheap to sort.
    struct Child {
        uint32_t nameStart = 0;
        uint16_t nameLength = 0;
        uint16_t titleLength = 0;
        uint8_t rank = 3; // containers, notes, attachments, then what is not kept
        bool link = false;
    };

    // `path` is a directory already accepted for walking, `parent` the index of its object
    // (`kNoParent` for the root) and `depth` its own level, 0 for the root. An error from any
    // level is passed straight up and ends the whole walk.
    std::expected<void, NSError> directory(const std::string& path, uint32_t parent, size_t depth) {
        std::vector<Child> children;
        // Keyed by the name's offset, because sorting changes a child's position but never its
        // offset.
        std::unordered_map<uint32_t, std::string> otherTitles;
        std::string& names = listing._names;
        auto listed = files.forEachSubdirectoryName(
            NSURL::fileURLWithPath(path, true), [&](std::string_view name, bool link) {
                if (name.size() > UINT16_MAX)
                    return; // no file system names a directory so
                // A link named as an object is listed, and never followed: what it leads to lies
                // outside the package, so an import names it as left out. Any other link is
                // someone's file beside the objects, as a plain file is.
                if (link && !kindOfExtension(NSString::pathExtension(std::string(name))))
                    return;
                Child child;
                child.link = link;
                child.nameStart = static_cast<uint32_t>(names.size());
                child.nameLength = static_cast<uint16_t>(name.size());
                names.append(name);
                const std::string childPath = path + "/" + std::string(name);
                if (auto kind = kindOfExtension(NSString::pathExtension(childPath)))
                    child.rank = *kind == SVObjectReferenceKind::note         ? 1
                                 : *kind == SVObjectReferenceKind::attachment ? 2
                                                                              : 0;
                // The title is normally the front of the name, so a length is enough: "Plans.x"
                // has length 7 and title length 5. A title that is not a prefix of its name is
                // stored in full on the side.
                const std::string title =
                    NSString::lastPathComponent(NSString::stringByDeletingPathExtension(childPath));
                if (name.starts_with(title))
                    child.titleLength = static_cast<uint16_t>(title.size());
                else
                    otherTitles.emplace(child.nameStart, title);
                children.push_back(child);
            });
        if (!listed)
            return std::unexpected(listed.error());
        // The view is made afresh on each call, since walking a child appends to `names` and can
        // move its storage.
        auto nameOf = [&](const Child& child) {
            return std::string_view(names).substr(child.nameStart, child.nameLength);
        };
        auto titleOf = [&](const Child& child) -> std::string_view {
            if (auto other = otherTitles.find(child.nameStart); other != otherTitles.end())
                return other->second;
            return nameOf(child).substr(0, child.titleLength);
        };
        // Folders come first, then notes, attachments and unkept directories. Equal titles fall
        // back to the full name, so the result does not depend on the order in which the file
        // system hands out entries.
        std::sort(children.begin(), children.end(), [&](const Child& a, const Child& b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            if (int titles = SVObjectReferenceCompareTitles(titleOf(a), titleOf(b)))
                return titles < 0;
            return nameOf(a) < nameOf(b);
        });

        for (const Child& child : children) {
            const std::string childPath = path + "/" + std::string(nameOf(child));
            // The root's children stand at level 1, so an object exactly at the limit is accepted
            // and one level more refuses the package. Links and directories of unknown kind are
            // held to the same limit.
            if (depth + 1 > kSVArchiveMaximumNesting) {
                SVLog::archiving().error("Archive is nested too deep — aborting {url: %@}", childPath);
                return std::unexpected(tooDeep(childPath));
            }
            const auto index = static_cast<uint32_t>(listing._objects.size());
            // Taken after the names of all siblings are in the buffer, so it marks where names
            // from this child's subtree begin.
            const size_t namesBefore = names.size();
            Object object;
            object.nameStart = child.nameStart;
            object.nameLength = child.nameLength;
            object.titleLength = child.titleLength;
            object.parent = parent;
            object.link = child.link;
            // Added before descending, so that the object precedes its subtree and its index can
            // serve as the parent of what lies below.
            listing._objects.push_back(object);
            // Everything below is walked, kept or not: a package is refused as a whole when any
            // directory in it cannot be listed or nests too deep.
            if (!child.link)
                if (auto below = directory(childPath, index, depth + 1); !below)
                    return below;

            const std::string extension = NSString::pathExtension(childPath);
            const auto kind = kindOfExtension(extension);
            if (!kind) {
                if (extension == SVArchive::packageExtension())
                    SVLog::archiving().error(
                        "Archive object type not supported inside archive — skipping {url: %@}", childPath);
                else
                    SVLog::archiving().error("Unknown object type — skipping {url: %@}", childPath);
                listing._objects.resize(index);
                // Cuts only names added from below this child. Its own name stays in the buffer
                // unused, because the names of its siblings may lie behind it and their offsets
                // must hold.
                names.resize(namesBefore);
                continue;
            }
            // Looked up only after the descent, as objects appended below may have reallocated the
            // vector. `end` is one past the last descendant: an object at 4 with two childless
            // children at 5 and 6 gets 7, and a link or childless object gets its own index plus
            // one.
            Object& kept = listing._objects[index];
            kept.kind = *kind;
            kept.end = static_cast<uint32_t>(listing._objects.size());
            // Sorting is over, so the title can be moved out; from here on it is found by object
            // index instead of name offset.
            if (auto other = otherTitles.find(child.nameStart); other != otherTitles.end())
                listing._otherTitles.emplace(index, std::move(other->second));
            if (*kind == SVObjectReferenceKind::attachment && !child.link) {
                // A media file beside the record (what is not an object directory).
                auto entries = files.contentsOfDirectory(NSURL::fileURLWithPath(childPath, true));
                if (!entries)
                    return std::unexpected(entries.error());
                // The record accounts for one entry, so media needs a second: a record alone gives
                // 1 and false, a record and a picture give 2 and true. Nested object directories
                // do not count.
                size_t plain = 0;
                for (const auto& entry : *entries)
                    if (!isObjectExtension(entry.pathExtension()))
                        ++plain;
                listing._objects[index].hasMedia = plain >= 2;
            }
        }
        return {};
    }
};

// Only the root itself may be a link; it is resolved here once, and the walk then starts from the
// real path. The result is an existing directory, or an error naming the path that failed.
std::expected<std::string, NSError> SVArchiveListing::packageRootPath(const NSURL& packageURL) {
    std::string path = packageURL.path();
    auto refused = [&](int posixError, const std::string& why) {
        return std::unexpected(
            NSError(NSCocoaErrorDomain, NSFileReadErrorCodeForPOSIXError(posixError),
                    NSDictionary{{NSFilePathErrorKey, NSAny(path)},
                                 {NSLocalizedDescriptionKey,
                                  NSAny("Cannot list the folder \"" + path + "\": " + why)}}));
    };
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return refused(errno, std::strerror(errno));
    if (S_ISLNK(status.st_mode)) {
        // `realpath` with a null buffer allocates its result with `malloc`, hence the `free`
        // deleter.
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (!resolved)
            return refused(errno, std::string("the link cannot be followed: ") + std::strerror(errno));
        path = resolved.get();
        // `status` still describes the link, so the target is examined anew before the directory
        // check below.
        if (::lstat(path.c_str(), &status) != 0)
            return refused(errno, std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode))
        return refused(ENOTDIR, "it is not a folder, so no package");
    return path;
}

// Tests only that the record exists as a regular file, without opening it. `stat` follows links,
// and any failure of it answers false.
bool SVArchiveListing::holdsPackageRecord(const std::string& packagePath) {
    struct stat status {};
    const std::string record = packagePath + "/" + std::string(kSVArchiveRecordFilename);
    return ::stat(record.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::expected<SVArchiveListing, NSError> SVArchiveListing::list(const NSURL& packageURL,
                                                                SVFileManaging& fileManager) {
    SVArchiveListing listing;
    auto root = packageRootPath(packageURL);
    if (!root)
        return std::unexpected(root.error());
    // Set before the walk, which starts from it; `pathAt()` later puts it in front of every path.
    listing._rootPath = std::move(*root);
    Walk walk{listing, fileManager};
    if (auto walked = walk.directory(listing._rootPath, kNoParent, 0); !walked)
        return std::unexpected(walked.error());
    // Both buffers grew by appending, and the spare capacity would otherwise last as long as the
    // listing.
    listing._objects.shrink_to_fit();
    listing._names.shrink_to_fit();
    return listing;
}

std::string_view SVArchiveListing::nameAt(size_t index) const {
    return std::string_view(_names).substr(_objects[index].nameStart, _objects[index].nameLength);
}

std::string_view SVArchiveListing::titleAt(size_t index) const {
    if (auto other = _otherTitles.find(static_cast<uint32_t>(index)); other != _otherTitles.end())
        return other->second;
    return nameAt(index).substr(0, _objects[index].titleLength);
}

std::string SVArchiveListing::pathAt(size_t index) const {
    std::vector<uint32_t> chain;
    // Climbs from the object to the top level, so the chain comes out reversed: 5, 2, 0 is joined
    // as root, name 0, name 2, name 5. A parent's index is always lower than its child's, so the
    // climb ends.
    for (auto at = static_cast<uint32_t>(index); at != kNoParent; at = _objects[at].parent)
        chain.push_back(at);
    std::string path = _rootPath;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += '/';
        path += nameAt(*it);
    }
    return path;
}

NSURL SVArchiveListing::urlAt(size_t index) const {
    return NSURL::fileURLWithPath(pathAt(index), true);
}

SVArchiveObjectReference SVArchiveListing::referenceAt(size_t index) const {
    SVArchiveObjectReference reference;
    reference.kind = kindAt(index);
    reference.identifier = urlAt(index);
    reference.title = std::string(titleAt(index));
    reference.hasMedia = hasMediaAt(index);
    // Jumping to each child's end visits direct children only. With a subtree from 0 to 6 and
    // children at 1 (end 4) and 4 (end 6), the loop takes 1 and 4 and stops; deeper objects are
    // added by the recursion.
    for (size_t child = index + 1; child < endAt(index); child = endAt(child))
        reference.children.push_back(referenceAt(child));
    return reference;
}

// Includes the object itself when it is an attachment, as well as attachments nested at any depth.
int64_t SVArchiveListing::attachmentCountAt(size_t index) const {
    int64_t count = 0;
    for (size_t at = index; at < endAt(index); ++at)
        if (kindAt(at) == SVObjectReferenceKind::attachment)
            ++count;
    return count;
}

namespace {

// The units of the objects from `begin` to `end` (whole subtrees, one after another).
template <class Listing> int64_t unitsBetween(const Listing& listing, size_t begin, size_t end) {
    // A note is one unit whatever it holds, an attachment outside a note gives one for itself and
    // each attachment below it, and folders give none. A folder with a note of three attachments
    // and a separate attachment containing two more comes to 1 + 3 = 4.
    int64_t units = 0;
    for (size_t at = begin; at < end;) {
        switch (listing.kindAt(at)) {
        case SVObjectReferenceKind::note:
            ++units;
            at = listing.endAt(at);
            break;
        case SVObjectReferenceKind::attachment:
            units += listing.attachmentCountAt(at);
            at = listing.endAt(at);
            break;
        case SVObjectReferenceKind::account:
        case SVObjectReferenceKind::folder:
            ++at; // its children follow it
            break;
        }
    }
    return units;
}

} // namespace

int64_t SVArchiveListing::progressUnitsAt(size_t index) const {
    return unitsBetween(*this, index, endAt(index));
}

int64_t SVArchiveListing::progressUnits() const {
    // The root is not an object of the listing, so the range from 0 covers every top-level
    // subtree; an empty package gives 0.
    return unitsBetween(*this, 0, size());
}
