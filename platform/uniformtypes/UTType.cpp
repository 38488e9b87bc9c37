/*
 * Keeps one process-wide table of data types, with their parents, filename extensions and MIME
 * types, and answers lookups and conformance questions from it. A UTType carries just an
 * identifier, so most of its methods go to TypeTable::shared() and read a copy of the entry made
 * under the table's lock. The table is built on first use from the built-in rows; declarations
 * made earlier wait in PendingDeclarations and are added after those rows, later ones go straight
 * in. Identifiers compare without regard to case, while results keep the declared spelling.
 */
#include "uniformtypes/UTType.h"
#include "foundation/ConstantInitialization.h"
#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

namespace {

// One declared type. conformsTo names only the direct parents, which need not have entries of
// their own; the full ancestry is worked out on each query. The lower case of extensions and MIME
// types is established by TypeTable::declare, so an entry still waiting in the pending list may
// hold them as the caller wrote them.
struct TypeEntry {
    std::string identifier; // as declared
    std::vector<std::string> conformsTo;
    std::vector<std::string> extensions; // lower case, first preferred
    std::vector<std::string> mimeTypes;  // lower case, first preferred
    std::string description;
};

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7f would be where char is signed.
void lowercaseInPlace(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    lowercaseInPlace(result);
    return result;
}

// Declarations made before the table is first used wait here: libraries declare their types
// while the program starts, and a run that never asks about a type should not pay for building
// the table of every declared type. The table takes them, in order, when it is built.
struct PendingDeclarations {
    std::mutex mutex;
    std::vector<TypeEntry> entries; // guarded by mutex
    // Goes from false to true once, under the same lock that empties the list. A declaration
    // therefore either lands in the list before it is taken or sees true and goes to the table;
    // none can be left behind in between.
    bool tableBuilt = false;        // guarded by mutex
};

// A local static is built on the first call, so a declaration made by another source file's static
// initializer finds a working mutex and list whatever the initialization order.
PendingDeclarations& pendingDeclarations() {
    static PendingDeclarations pending;
    return pending;
}

// The declared types, keyed by lower-case identifier.
class TypeTable {
public:
    // The first call runs the constructor, and other threads calling meanwhile wait until it ends.
    // The constructor locks the pending mutex, so no caller may hold that mutex here, and nothing
    // the constructor runs may call shared() again.
    static TypeTable& shared() {
        static TypeTable table;
        return table;
    }

    // Adds a type or replaces the whole earlier entry with the same identifier; lists are not
    // merged. The lookups compare extensions and MIME types exactly, so they must be lowered here.
    void declare(TypeEntry entry) {
        for (auto& extension : entry.extensions)
            lowercaseInPlace(extension);
        for (auto& mime : entry.mimeTypes)
            lowercaseInPlace(mime);
        std::lock_guard lock(_mutex);
        // The key is computed from the identifier before the assignment moves the entry's strings
        // away, because std::move by itself moves nothing.
        _entries[lowercased(entry.identifier)] = std::move(entry);
    }

    // Returns a copy, so the caller can go on using it after the lock is released even if another
    // thread redeclares the type.
    std::optional<TypeEntry> entry(std::string_view identifier) const {
        std::lock_guard lock(_mutex);
        auto found = _entries.find(lowercased(identifier));
        if (found == _entries.end())
            return std::nullopt;
        return found->second;
    }

    // Breadth-first closure of conformance, nearest first, without `identifier` itself.
    std::vector<std::string> supertypes(std::string_view identifier) const {
        // The lock is held for the whole walk, so the answer reflects a single state of the table.
        // The walk searches _entries directly; calling entry() here would lock the same
        // non-recursive mutex twice.
        std::lock_guard lock(_mutex);
        std::vector<std::string> order;
        // Starting with the type itself marked as seen keeps it out of the result and makes the
        // walk end even if declarations form a cycle.
        std::set<std::string> seen{lowercased(identifier)};
        std::vector<std::string> frontier{lowercased(identifier)};
        // Each round handles one level of ancestors. For public.svg-image the levels are image and
        // xml, then data, content and text, then item, and the result lists them in that order.
        while (!frontier.empty()) {
            std::vector<std::string> next;
            for (auto& current : frontier) {
                auto found = _entries.find(current);
                // An identifier without an entry has no known parents, so an undeclared starting
                // type yields an empty list.
                if (found == _entries.end())
                    continue;
                for (auto& parent : found->second.conformsTo) {
                    auto key = lowercased(parent);
                    // A parent reachable by several paths is kept once, at its nearest level:
                    // public.item is reached through both public.data and public.content but
                    // listed a single time.
                    if (!seen.insert(key).second)
                        continue;
                    auto declared = _entries.find(key);
                    // Prefers the spelling of the parent's own declaration. A parent that was
                    // never declared is still listed, spelled as the child wrote it.
                    order.push_back(declared != _entries.end() ? declared->second.identifier : parent);
                    next.push_back(key);
                }
            }
            frontier = std::move(next);
        }
        return order;
    }

    // Identifiers (as declared) of the types claiming the extension / MIME type, in table order.
    std::vector<std::string> typesWithExtension(const std::string& extension) const {
        // Expects the extension in lower case and without a dot, as the UTType lookups prepare it.
        // There is no index by extension, so each call scans the whole table.
        std::lock_guard lock(_mutex);
        std::vector<std::string> result;
        for (auto& [key, entry] : _entries) {
            if (std::find(entry.extensions.begin(), entry.extensions.end(), extension) !=
                entry.extensions.end()) {
                // A type that prefers the extension wins over one that merely accepts it.
                if (!entry.extensions.empty() && entry.extensions.front() == extension) {
                    // Callers try the front of the list first. "jpeg" takes this branch for
                    // public.jpeg because it is that type's first extension, while "jpg" takes the
                    // other one.
                    result.insert(result.begin(), entry.identifier);
                } else {
                    result.push_back(entry.identifier);
                }
            }
        }
        return result;
    }
    // The argument must be in lower case. Unlike the extension lookup this gives no weight to a
    // type's preferred value: matches come in key order, and typeWithMIMEType takes the first.
    std::vector<std::string> typesWithMIMEType(const std::string& mime) const {
        std::lock_guard lock(_mutex);
        std::vector<std::string> result;
        for (auto& [key, entry] : _entries) {
            if (std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), mime) != entry.mimeTypes.end()) {
                result.push_back(entry.identifier);
            }
        }
        return result;
    }

private:
    // Built-in rows go in before the waiting declarations, so a program's own declaration of a
    // built-in identifier replaces the built-in entry.
    TypeTable() {
        for (auto& type : kBuiltInTypes)
            declare(entryOf(type));
        std::vector<TypeEntry> pending;
        {
            auto& declarations = pendingDeclarations();
            std::lock_guard lock(declarations.mutex);
            // Taking the list and setting the flag happen in one locked step. The entries are then
            // added from the local list, after the pending mutex is released.
            pending = std::move(declarations.entries);
            declarations.tableBuilt = true;
        }
        for (auto& entry : pending)
            declare(std::move(entry));
    }

    // The types every program knows, kept as constant data: the table is built from it in one pass,
    // each name made once (a list of entries built first and then copied made each twice).
    struct BuiltInType {
        // The views refer to string literals, which live as long as the program; entryOf turns
        // them into owned strings.
        std::string_view identifier;
        // The array sizes cap what a row can hold: two parents, three extensions and two MIME
        // types. Unused slots are empty views, which entryOf skips. A row that needs more will not
        // compile until the size is raised.
        std::array<std::string_view, 2> conformsTo;
        std::array<std::string_view, 3> extensions;
        std::array<std::string_view, 2> mimeTypes;
        std::string_view description;
    };
    // Rows may stand in any order, since parents are looked up by name when a question is asked.
    // Order inside a row does matter: the first extension and the first MIME type are the
    // preferred ones. Extensions are written without a dot, and MIME types with parameters without
    // spaces, to match the normalized search keys.
    static constexpr BuiltInType kBuiltInTypes[] = {
        // Base types.
        {"public.item", {}, {}, {}, "item"},
        {"public.content", {"public.item"}, {}, {}, "content"},
        {"public.composite-content", {"public.content"}, {}, {}, "composite content"},
        {"public.data", {"public.item"}, {}, {"application/octet-stream"}, "data"},
        {"public.archive", {"public.data"}, {}, {}, "archive"},
        {"public.directory", {"public.item"}, {}, {}, "directory"},
        {"public.folder", {"public.directory"}, {}, {}, "folder"},
        {"public.zip-archive", {"public.archive"}, {"zip"}, {"application/zip"}, "ZIP archive"},
        // Links.
        {"public.url", {"public.data"}, {}, {}, "URL"},
        {"public.file-url", {"public.url"}, {}, {}, "file URL"},
        // Text.
        {"public.text", {"public.data", "public.content"}, {}, {}, "text"},
        {"public.plain-text", {"public.text"}, {"txt", "text"}, {"text/plain"}, "plain text"},
        {"public.utf8-plain-text",
         {"public.plain-text"},
         {},
         {"text/plain;charset=utf-8"},
         "UTF-8 plain text"},
        {"public.utf16-plain-text", {"public.plain-text"}, {}, {}, "UTF-16 plain text"},
        {"public.delimited-values-text", {"public.text"}, {}, {}, "delimited values text"},
        {"public.comma-separated-values-text",
         {"public.delimited-values-text"},
         {"csv"},
         {"text/csv"},
         "comma-separated values"},
        {"public.tab-separated-values-text",
         {"public.delimited-values-text"},
         {"tsv"},
         {"text/tab-separated-values"},
         "tab-separated values"},
        {"public.utf8-tab-separated-values-text",
         {"public.tab-separated-values-text"},
         {},
         {},
         "UTF-8 tab-separated values"},
        {"public.rtf", {"public.text"}, {"rtf"}, {"text/rtf", "application/rtf"}, "rich text"},
        {"public.html", {"public.text"}, {"html", "htm"}, {"text/html"}, "HTML text"},
        {"public.web-archive", {"public.data", "public.composite-content"}, {}, {}, "web archive"},
        {"public.flat-rtfd",
         {"public.data", "public.composite-content"},
         {},
         {},
         "rich text with attachments"},
        {"public.xml", {"public.text"}, {"xml"}, {"application/xml", "text/xml"}, "XML text"},
        {"public.json", {"public.text"}, {"json"}, {"application/json"}, "JSON text"},
        {"public.vcard", {"public.text"}, {"vcf", "vcard"}, {"text/vcard", "text/x-vcard"}, "contact card"},
        // Images.
        {"public.image", {"public.data", "public.content"}, {}, {}, "image"},
        {"public.jpeg", {"public.image"}, {"jpeg", "jpg", "jpe"}, {"image/jpeg", "image/jpg"}, "JPEG image"},
        {"public.png", {"public.image"}, {"png"}, {"image/png"}, "PNG image"},
        {"com.compuserve.gif", {"public.image"}, {"gif"}, {"image/gif"}, "GIF image"},
        {"public.tiff", {"public.image"}, {"tiff", "tif"}, {"image/tiff"}, "TIFF image"},
        {"public.heif", {"public.image"}, {"heif"}, {"image/heif"}, "HEIF image"},
        {"public.heic", {"public.image"}, {"heic"}, {"image/heic"}, "HEIC image"},
        {"public.svg-image", {"public.image", "public.xml"}, {"svg"}, {"image/svg+xml"}, "SVG image"},
        // Documents.
        {"com.adobe.pdf",
         {"public.data", "public.composite-content"},
         {"pdf"},
         {"application/pdf"},
         "PDF document"},
        // Audio and video.
        {"public.audiovisual-content", {"public.data", "public.content"}, {}, {}, "audiovisual content"},
        {"public.movie", {"public.audiovisual-content"}, {}, {}, "movie"},
        {"public.video", {"public.movie"}, {}, {}, "video"},
        {"public.mpeg-4", {"public.movie"}, {"mp4", "mpeg4"}, {"video/mp4"}, "MPEG-4 movie"},
        {"public.mov-movie", {"public.movie"}, {"mov", "qt"}, {"video/quicktime"}, "MOV movie"},
        {"public.audio", {"public.audiovisual-content"}, {}, {}, "audio"},
        {"public.mp3", {"public.audio"}, {"mp3"}, {"audio/mpeg", "audio/mp3"}, "MP3 audio"},
        {"public.mpeg-4-audio", {"public.audio"}, {"m4a"}, {"audio/mp4"}, "MPEG-4 audio"},
        // The note store's own types.
        {"com.corvane.velloe.share-metadata", {"public.data"}, {}, {}, "shared link metadata"},
        {"com.corvane.tidings.velloe-metadata", {"public.data"}, {}, {}, "article metadata"},
        {"com.corvane.velloe.map-item", {"public.data"}, {}, {}, "map item"},
        {"com.corvane.velloe.note", {"public.data"}, {}, {}, "note"},
        {"com.corvane.velloe.folder", {"public.data"}, {}, {}, "folder"},
        {"com.corvane.velloe.attachment", {"public.data"}, {}, {}, "attachment"},
        {"com.corvane.velloe.archive", {"public.directory"}, {"velloearchive"}, {}, "notes archive"},
        {"com.corvane.velloe.table", {"public.data"}, {}, {}, "table"},
        {"com.corvane.velloe.gallery", {"public.data"}, {}, {}, "scanned document"},
    };

    static TypeEntry entryOf(const BuiltInType& type) {
        // Generic because the arrays differ in length. Dropping the empty slots matters: an empty
        // parent would otherwise be listed as a supertype, and an empty first extension would be
        // reported as the preferred one.
        auto names = [](auto& views) {
            std::vector<std::string> result;
            for (auto view : views)
                if (!view.empty())
                    result.emplace_back(view);
            return result;
        };
        return {std::string(type.identifier), names(type.conformsTo), names(type.extensions),
                names(type.mimeTypes), std::string(type.description)};
    }

    // Guards _entries; mutable so that the const lookups can lock it. It is not recursive, so a
    // method holding it must not call another method that locks.
    mutable std::mutex _mutex;
    // Being ordered by key, the map gives scans a fixed order that does not depend on the order of
    // declaration, so a lookup with several matches answers the same way from run to run.
    std::map<std::string, TypeEntry> _entries;
};

// Tells whether the first type is the second or descends from it. The equality test comes first,
// so a type conforms to itself even when undeclared, and that answer does not touch the table.
// Otherwise all ancestors are searched: public.png reaches public.data through public.image.
bool conforms(std::string_view identifier, std::string_view other) {
    auto key = lowercased(other);
    if (lowercased(identifier) == key)
        return true;
    for (auto& supertype : TypeTable::shared().supertypes(identifier)) {
        if (lowercased(supertype) == key)
            return true;
    }
    return false;
}

} // namespace

// Succeeds only for a declared type. The result takes the spelling of the declaration, so asking
// for "PUBLIC.PNG" gives "public.png".
std::optional<UTType> UTType::typeWithIdentifier(std::string_view identifier) {
    auto entry = TypeTable::shared().entry(identifier);
    if (!entry)
        return std::nullopt;
    return UTType(entry->identifier);
}

std::optional<UTType> UTType::typeWithFilenameExtension(std::string_view extension) {
    auto key = lowercased(extension);
    // One leading dot is dropped, so ".PNG" and "png" find the same type. A lone "." becomes empty
    // and is turned away below.
    if (!key.empty() && key.front() == '.')
        key.erase(key.begin());
    if (key.empty())
        return std::nullopt;
    auto types = TypeTable::shared().typesWithExtension(key);
    if (types.empty())
        return std::nullopt;
    return UTType(types.front());
}

// Like the lookup above, but takes the first candidate that conforms to the given supertype. "mp4"
// under public.movie gives public.mpeg-4, and under public.image it gives nothing.
std::optional<UTType> UTType::typeWithFilenameExtension(std::string_view extension, const UTType& supertype) {
    auto key = lowercased(extension);
    if (!key.empty() && key.front() == '.')
        key.erase(key.begin());
    if (key.empty())
        return std::nullopt;
    for (auto& identifier : TypeTable::shared().typesWithExtension(key)) {
        // The candidates are a copy and the table is unlocked by now, which conforms needs because
        // it locks the table itself.
        if (conforms(identifier, supertype.identifier()))
            return UTType(identifier);
    }
    return std::nullopt;
}

std::optional<UTType> UTType::typeWithMIMEType(std::string_view mimeType) {
    auto key = lowercased(mimeType);
    // "text/plain; charset=utf-8" -> try the whole value without spaces, then the bare type.
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    // The whole value is tried first because some types claim a parameter: "text/plain;
    // charset=UTF-8" becomes "text/plain;charset=utf-8" and finds public.utf8-plain-text, where
    // the bare type would find public.plain-text.
    auto types = TypeTable::shared().typesWithMIMEType(key);
    if (types.empty()) {
        auto semicolon = key.find(';');
        // Drops every parameter at once: "text/html;charset=utf-8" has no entry of its own and is
        // retried as "text/html".
        if (semicolon != std::string::npos)
            types = TypeTable::shared().typesWithMIMEType(key.substr(0, semicolon));
    }
    if (types.empty())
        return std::nullopt;
    return UTType(types.front());
}

// Gives the first declared extension in lower case and without a dot, such as "jpeg" for
// public.jpeg. Abstract types such as public.image claim no extension and give nothing, as do
// undeclared types.
std::optional<std::string> UTType::preferredFilenameExtension() const {
    auto entry = TypeTable::shared().entry(_identifier);
    if (!entry || entry->extensions.empty())
        return std::nullopt;
    return entry->extensions.front();
}

// The preferred extension comes first. An undeclared type and a declared type without extensions
// both give an empty list, so the result cannot tell them apart.
std::vector<std::string> UTType::filenameExtensions() const {
    auto entry = TypeTable::shared().entry(_identifier);
    return entry ? entry->extensions : std::vector<std::string>{};
}

// Follows the same rule as the preferred extension: public.jpeg gives "image/jpeg", the first of
// its two MIME types.
std::optional<std::string> UTType::preferredMIMEType() const {
    auto entry = TypeTable::shared().entry(_identifier);
    if (!entry || entry->mimeTypes.empty())
        return std::nullopt;
    return entry->mimeTypes.front();
}

// Returns the description just as it was declared. The identifier stands in for an undeclared type
// or an empty description.
std::string UTType::localizedDescription() const {
    auto entry = TypeTable::shared().entry(_identifier);
    return entry && !entry->description.empty() ? entry->description : _identifier;
}

// Nearest ancestors come first and the type itself is not included. The results are made directly
// from the identifiers, so a parent that was named but never declared appears too.
std::vector<UTType> UTType::supertypes() const {
    std::vector<UTType> result;
    for (auto& identifier : TypeTable::shared().supertypes(_identifier))
        result.push_back(UTType(identifier));
    return result;
}

// Also true when both are the same type; code that needs a strict descendant has to rule out
// equality itself.
bool UTType::conformsToType(const UTType& type) const {
    return conforms(_identifier, type._identifier);
}

// Judges by the prefix alone and does not consult the table. An undeclared "public." name passes,
// while the built-in com.adobe.pdf and com.compuserve.gif do not.
bool UTType::isPublicType() const {
    return lowercased(_identifier).starts_with("public.");
}

// Ignores case, in line with the table's keys, so two equal values can still return differently
// spelled identifiers.
bool UTType::operator==(const UTType& other) const {
    return lowercased(_identifier) == lowercased(other._identifier);
}

bool UTTypeConformsTo(std::string_view identifier, std::string_view conformsToIdentifier) {
    // Without this check two empty identifiers would count as equal and therefore as conforming.
    if (identifier.empty() || conformsToIdentifier.empty())
        return false;
    return conforms(identifier, conformsToIdentifier);
}

// Declares a type or replaces an earlier declaration, before or after the table exists. An empty
// identifier is ignored. If the same identifier waits twice in the pending list, both are applied
// in order and the later one stands.
void UTTypeDeclare(const std::string& identifier, const std::vector<std::string>& conformsTo,
                   const std::vector<std::string>& filenameExtensions,
                   const std::vector<std::string>& mimeTypes, const std::string& description) {
    if (identifier.empty())
        return;
    // The copies are made before the lock is taken, which keeps the locked part down to a flag
    // test and a move.
    TypeEntry entry{identifier, conformsTo, filenameExtensions, mimeTypes, description};
    {
        auto& declarations = pendingDeclarations();
        std::lock_guard lock(declarations.mutex);
        if (!declarations.tableBuilt) {
            declarations.entries.push_back(std::move(entry));
            return;
        }
    }
    // Not under the pending mutex: a table being built on another thread takes that mutex, and
    // this call waits for the table.
    TypeTable::shared().declare(std::move(entry));
}

// The constants UTType.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const UTType UTTypeItem = UTType::declaredConstant("public.item");
// Each of these constants names a row of kBuiltInTypes. The identifier has to match that row apart
// from case, or lookups through the constant find no entry.
VELLOE_CONSTANT_INIT const UTType UTTypeContent = UTType::declaredConstant("public.content");
VELLOE_CONSTANT_INIT const UTType UTTypeCompositeContent =
    UTType::declaredConstant("public.composite-content");
// In the built-in rows public.data descends from public.item but not from public.content; types
// that are both, such as public.text and public.image, name the two parents.
VELLOE_CONSTANT_INIT const UTType UTTypeData = UTType::declaredConstant("public.data");
VELLOE_CONSTANT_INIT const UTType UTTypeArchive = UTType::declaredConstant("public.archive");
VELLOE_CONSTANT_INIT const UTType UTTypeDirectory = UTType::declaredConstant("public.directory");
VELLOE_CONSTANT_INIT const UTType UTTypeFolder = UTType::declaredConstant("public.folder");
VELLOE_CONSTANT_INIT const UTType UTTypeURL = UTType::declaredConstant("public.url");
// A file URL conforms to public.url as well, so code that treats the two differently must test for
// this one first.
VELLOE_CONSTANT_INIT const UTType UTTypeFileURL = UTType::declaredConstant("public.file-url");
VELLOE_CONSTANT_INIT const UTType UTTypeText = UTType::declaredConstant("public.text");
VELLOE_CONSTANT_INIT const UTType UTTypePlainText = UTType::declaredConstant("public.plain-text");
VELLOE_CONSTANT_INIT const UTType UTTypeUTF8PlainText = UTType::declaredConstant("public.utf8-plain-text");
VELLOE_CONSTANT_INIT const UTType UTTypeUTF16PlainText = UTType::declaredConstant("public.utf16-plain-text");
// The "tsv" extension belongs to the parent, public.tab-separated-values-text. A lookup by
// extension returns that parent, which is not equal to this constant and does not conform to it.
VELLOE_CONSTANT_INIT const UTType UTTypeUTF8TabSeparatedText =
    UTType::declaredConstant("public.utf8-tab-separated-values-text");
// Descends from public.text by way of the delimited values type, not from public.plain-text, so a
// test against UTTypePlainText fails for CSV.
VELLOE_CONSTANT_INIT const UTType UTTypeCommaSeparatedText =
    UTType::declaredConstant("public.comma-separated-values-text");
VELLOE_CONSTANT_INIT const UTType UTTypeRTF = UTType::declaredConstant("public.rtf");
VELLOE_CONSTANT_INIT const UTType UTTypeHTML = UTType::declaredConstant("public.html");
VELLOE_CONSTANT_INIT const UTType UTTypeWebArchive = UTType::declaredConstant("public.web-archive");
VELLOE_CONSTANT_INIT const UTType UTTypeFlatRTFD = UTType::declaredConstant("public.flat-rtfd");
VELLOE_CONSTANT_INIT const UTType UTTypeXML = UTType::declaredConstant("public.xml");
VELLOE_CONSTANT_INIT const UTType UTTypeJSON = UTType::declaredConstant("public.json");
VELLOE_CONSTANT_INIT const UTType UTTypeVCard = UTType::declaredConstant("public.vcard");
VELLOE_CONSTANT_INIT const UTType UTTypeImage = UTType::declaredConstant("public.image");
VELLOE_CONSTANT_INIT const UTType UTTypeJPEG = UTType::declaredConstant("public.jpeg");
VELLOE_CONSTANT_INIT const UTType UTTypePNG = UTType::declaredConstant("public.png");
VELLOE_CONSTANT_INIT const UTType UTTypeGIF = UTType::declaredConstant("com.compuserve.gif");
VELLOE_CONSTANT_INIT const UTType UTTypeTIFF = UTType::declaredConstant("public.tiff");
VELLOE_CONSTANT_INIT const UTType UTTypeHEIF = UTType::declaredConstant("public.heif");
// HEIC and HEIF are siblings under public.image in the built-in rows; neither conforms to the
// other.
VELLOE_CONSTANT_INIT const UTType UTTypeHEIC = UTType::declaredConstant("public.heic");
// Conforms to public.image and, through public.xml, to public.text. Code that sorts content into
// images and text gets a yes from both tests, so the order of the tests decides.
VELLOE_CONSTANT_INIT const UTType UTTypeSVG = UTType::declaredConstant("public.svg-image");
VELLOE_CONSTANT_INIT const UTType UTTypePDF = UTType::declaredConstant("com.adobe.pdf");
VELLOE_CONSTANT_INIT const UTType UTTypeZIP = UTType::declaredConstant("public.zip-archive");
VELLOE_CONSTANT_INIT const UTType UTTypeAudiovisualContent =
    UTType::declaredConstant("public.audiovisual-content");
VELLOE_CONSTANT_INIT const UTType UTTypeMovie = UTType::declaredConstant("public.movie");
// A child of public.movie. The MPEG-4 and MOV types hang directly under public.movie, so they
// conform to UTTypeMovie but not to this type.
VELLOE_CONSTANT_INIT const UTType UTTypeVideo = UTType::declaredConstant("public.video");
VELLOE_CONSTANT_INIT const UTType UTTypeMPEG4Movie = UTType::declaredConstant("public.mpeg-4");
VELLOE_CONSTANT_INIT const UTType UTTypeMOVMovie = UTType::declaredConstant("public.mov-movie");
VELLOE_CONSTANT_INIT const UTType UTTypeAudio = UTType::declaredConstant("public.audio");
VELLOE_CONSTANT_INIT const UTType UTTypeMP3 = UTType::declaredConstant("public.mp3");
// Conforms to public.audio and not to public.mpeg-4, despite the similar name, so a test for
// movies does not catch "m4a" files.
VELLOE_CONSTANT_INIT const UTType UTTypeMPEG4Audio = UTType::declaredConstant("public.mpeg-4-audio");
