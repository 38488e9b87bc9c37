#pragma once
// The naming rules of archive packages: the package's own name, the names of the object
// directories (numbered when taken) and of media files, and the one sanitizer every such name
// passes through.
#include "archive/SVFileManaging.h"
#include "archive/SVObjectReferences.h"
#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

inline constexpr std::string_view kSVArchiveRecordFilename = "info.json";
inline constexpr std::string_view kSVArchiveZiravazImageFilename = "Ziravaz.png";
inline constexpr std::string_view kSVArchiveFolderExtension = "folder";
inline constexpr std::string_view kSVArchiveNoteExtension = "note";
inline constexpr std::string_view kSVArchiveAttachmentExtension = "attachment";
// The folder of new packages inside the caches directory.
inline constexpr std::string_view kSVArchiveCachesFolderName = "Archives";

// One file-name component for any text: "/", NUL, control characters, ":" and bytes that are not
// UTF-8 become "-"; a name of dots only (or nothing) becomes "_" followed by it; a leading "."
// becomes "_." so that nothing is hidden; longer names are cut at 200 bytes on a character
// boundary. Ordinary names (letters, digits, spaces, hyphens, inner full stops) stay unchanged.
std::string sv_sanitizedFilenameString(std::string_view text);

// Whether a name read from a package can be used as it is: one plain path component (no "/",
// not "." or "..", no NUL, not empty).
bool SVArchiveIsPlainFilename(std::string_view name);

struct SVArchive {
    // "velloearchive", without a dot.
    static std::string packageExtension() { return "velloearchive"; }

    // The only reference's title when there is exactly one with a title; else the localized
    // "Archive".
    template <class Identifier>
    static std::string archiveTitle(const std::vector<SVObjectReferences<Identifier>>& references) {
        if (references.size() == 1 && references.front().title)
            return *references.front().title;
        return localizedText("Archive");
    }
    // The sanitized title, ".", "velloearchive".
    static std::string archiveFilename(const std::string& title);
    // A media file name after the reserved-name rule ("info.json" and "Ziravaz.png" become
    // "info 2.json" and "Ziravaz 2.png"); nothing stays nothing.
    static std::optional<std::string> archiveMediaFilename(const std::optional<std::string>& mediaFilename);

    // "Folder", "Note" or "Attachment", localized, for an object without a title.
    static std::string defaultName(SVObjectReferenceKind kind);
    static std::string pathExtension(SVObjectReferenceKind kind);
    static std::string localizedText(std::string_view key);
};

// The numbers already taken while one package is written: for a name and the directory it is
// made in, the next number to try. Only names that were taken once are kept.
class SVArchiveNumbering {
public:
    uint64_t& next(const NSURL& parent, const std::string& name, const std::string& extension) {
        return _next.try_emplace(parent.path() + '/' + name + '.' + extension, 2).first->second;
    }

private:
    std::unordered_map<std::string, uint64_t> _next;
};

// Makes the directory of an object inside `parent` (not its missing parents): the sanitized
// name plus the kind's extension; when that is taken (error 516), "name 2", "name 3", ... built
// from the unsanitized name. Any other error ends the naming. With `numbering` (one for the
// package being written, where nothing is removed while it is written) the numbers known to be
// taken are not tried again, so that many objects of one title cost what they are: the names
// are the same.
[[nodiscard]] std::expected<NSURL, NSError>
SVArchiveMakeObjectDirectory(SVFileManaging& fileManager, const std::optional<std::string>& title,
                             SVObjectReferenceKind kind, const NSURL& parent,
                             SVArchiveNumbering* numbering = nullptr);
