#pragma once
// The listing of a package: every folder, note and attachment directory in it, depth first and in
// the order an import walks them (inside a directory: containers, then notes, then attachments;
// inside a kind by title, letter case ignored, then exact, then by name). Directories of another
// kind are walked for the limits but not listed.
//
// A package may hold tens of thousands of notes, so an object is a small fixed entry and its
// directory's name, kept in one buffer; paths, URLs and references are made when they are read.
// Reads names only: nothing inside a record is read.
//
//   auto listing = SVArchiveListing::list(packageURL, *fileManager);
//   for (size_t i = 0; i < listing->size(); i = listing->endAt(i)) // the top level
//       ... listing->kindAt(i), listing->titleAt(i), listing->urlAt(i) ...
#include "archive/SVFileManaging.h"
#include "archive/SVObjectReferences.h"
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// How deep a package's directories may nest (folders in folders, a note, its attachments, their
// pages) before the listing fails.
inline constexpr size_t kSVArchiveMaximumNesting = 48;

class SVArchiveListing {
public:
    static constexpr uint32_t kNoParent = UINT32_MAX;

    // Fails with the file manager's error for a directory that cannot be listed, or when the
    // directories nest deeper than kSVArchiveMaximumNesting.
    [[nodiscard]] static std::expected<SVArchiveListing, NSError> list(const NSURL& packageURL,
                                                                       SVFileManaging& fileManager);

    // Where a package's objects lie: its path, or where the path leads when the package itself is
    // a symbolic link (links inside a package are never followed). Fails for what is not a folder:
    // no package is listed as empty in its place.
    [[nodiscard]] static std::expected<std::string, NSError> packageRootPath(const NSURL& packageURL);
    // Whether a folder is a package at all: one without the package's root record would read as
    // an empty package, which an import of it would then refuse.
    [[nodiscard]] static bool holdsPackageRecord(const std::string& packagePath);

    size_t size() const { return _objects.size(); }
    bool empty() const { return _objects.empty(); }
    // The path the package's top-level objects lie in.
    const std::string& rootPath() const { return _rootPath; }

    SVObjectReferenceKind kindAt(size_t index) const { return _objects[index].kind; }
    bool hasMediaAt(size_t index) const { return _objects[index].hasMedia; }
    // Whether the object's directory is a symbolic link: listed by its name, nothing below it is
    // walked and nothing through it is read.
    bool isLinkAt(size_t index) const { return _objects[index].link; }
    bool isContainerAt(size_t index) const {
        return kindAt(index) == SVObjectReferenceKind::account ||
               kindAt(index) == SVObjectReferenceKind::folder;
    }
    // The directory's own name, and the title the listing gives it (the name without extension).
    std::string_view nameAt(size_t index) const;
    std::string_view titleAt(size_t index) const;
    uint32_t parentAt(size_t index) const { return _objects[index].parent; }
    // One past the last object below the one at `index`: its children start at index + 1 and
    // follow one another by endAt(child).
    size_t endAt(size_t index) const { return _objects[index].end; }
    std::string pathAt(size_t index) const;
    NSURL urlAt(size_t index) const;

    // The object with everything below it, as a reference tree.
    SVArchiveObjectReference referenceAt(size_t index) const;
    // Attachments (gallery pages included) among the object and everything below it.
    int64_t attachmentCountAt(size_t index) const;
    // Units of import progress the object stands for: one per note (a note counts its attachments
    // inside its own unit) and one per attachment that lies outside any note.
    int64_t progressUnitsAt(size_t index) const;
    // The units of the whole package.
    int64_t progressUnits() const;

private:
    struct Object {
        uint32_t nameStart = 0;
        uint32_t parent = kNoParent;
        uint32_t end = 0;
        uint16_t nameLength = 0;
        uint16_t titleLength = 0; // the title is the name's first bytes (unless in _otherTitles)
        SVObjectReferenceKind kind = SVObjectReferenceKind::note;
        bool hasMedia = false;
        bool link = false;
    };
    struct Walk;

    std::string _rootPath;
    std::vector<Object> _objects;
    std::string _names;
    // Titles that are not the start of their directory's name (none that a listing makes today).
    std::unordered_map<uint32_t, std::string> _otherTitles;
};
