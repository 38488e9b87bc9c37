/*
 * Turns titles into single path components and makes the directories that hold a package's
 * objects. Package and directory names pass through one sanitizer, which walks the text once and
 * copies, replaces or stops at each character; names that come from a package are only tested, not
 * changed. A directory is tried under its plain title first, and a collision leads to numbered
 * names. The only state that lasts between calls is the numbering the caller may hand in.
 */
#include "archive/SVArchive.h"

#include "archive/SVArchiveRecords.h"
#include "foundation/NSBundle.h"
#include "velloe_support/SVPrintableText.h"

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0; `codePoint` is what it encodes.
size_t utf8SequenceLength(std::string_view text, size_t i, char32_t& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    // The lead byte fixes both the length and the lowest code point that needs that length; the
    // second is what exposes overlong forms further down.
    size_t length = 0;
    uint32_t lowest = 0;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        lowest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        lowest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the text
    // counts as malformed.
    if (i + length > text.size())
        return 0;
    // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    uint32_t code = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past Unicode's end. The bytes C0 AF, for
    // example, would decode to 0x2F, a "/" in disguise, but 0x2F is below 0x80.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    // C1 control characters.
    if (code >= 0x80 && code <= 0x9F)
        return 0;
    codePoint = code;
    return length;
}

constexpr size_t kMaximumNameBytes = 200;
constexpr size_t kMaximumNumberedBase = 170;
// A parent holding this many objects of one name is not a package anyone made.
constexpr uint64_t kMaximumNumber = 1000000;

} // namespace

std::string sv_sanitizedFilenameString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bool bad = c < 0x20 || c == 0x7F || c == '/' || c == ':';
            if (out.size() + 1 > kMaximumNameBytes)
                break;
            out.push_back(bad ? '-' : static_cast<char>(c));
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const size_t length = utf8SequenceLength(text, i, codePoint);
        // Only one byte is passed over, so each byte of a refused sequence gets its own mark: C2
        // 85, a C1 control, becomes "--".
        if (length == 0) {
            if (out.size() + 1 > kMaximumNameBytes)
                break;
            out.push_back('-');
            ++i;
            continue;
        }
        // A bidirectional control would let a name show another extension than the one it has:
        // it goes like a control character, one mark for the whole character.
        const bool reorders = SVIsBidirectionalControl(codePoint);
        // Tested for the whole character before it is appended, so none is split: with 199 bytes
        // written, a three-byte character ends the name at 199.
        if (out.size() + (reorders ? 1 : length) > kMaximumNameBytes)
            break;
        if (reorders)
            out.push_back('-');
        else
            out.append(text.substr(i, length));
        i += length;
    }
    // An empty result lands here too, which must come before front() is called: "" becomes "_" and
    // ".." becomes "_..".
    if (out.find_first_not_of('.') == std::string::npos)
        return "_" + out;
    if (out.front() == '.')
        return "_" + out;
    return out;
}

bool SVArchiveIsPlainFilename(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string SVArchive::archiveFilename(const std::string& title) {
    // The extension is added after the title has been cut, so a long title cannot push it out.
    return sv_sanitizedFilenameString(title) + "." + packageExtension();
}

std::optional<std::string> SVArchive::archiveMediaFilename(const std::optional<std::string>& mediaFilename) {
    if (!mediaFilename)
        return std::nullopt;
    return SVAttachmentArchiveModel::recordedMediaFilename(*mediaFilename);
}

std::string SVArchive::localizedText(std::string_view key) {
    return NSLocalizedString(key);
}

std::string SVArchive::defaultName(SVObjectReferenceKind kind) {
    switch (kind) {
    case SVObjectReferenceKind::account:
    case SVObjectReferenceKind::folder:
        return localizedText("Folder");
    case SVObjectReferenceKind::note:
        return localizedText("Note");
    case SVObjectReferenceKind::attachment:
        return localizedText("Attachment");
    }
    return localizedText("Note");
}

std::string SVArchive::pathExtension(SVObjectReferenceKind kind) {
    switch (kind) {
    case SVObjectReferenceKind::account:
    case SVObjectReferenceKind::folder:
        return std::string(kSVArchiveFolderExtension);
    case SVObjectReferenceKind::note:
        return std::string(kSVArchiveNoteExtension);
    case SVObjectReferenceKind::attachment:
        return std::string(kSVArchiveAttachmentExtension);
    }
    return std::string(kSVArchiveNoteExtension);
}

std::expected<NSURL, NSError> SVArchiveMakeObjectDirectory(SVFileManaging& fileManager,
                                                           const std::optional<std::string>& title,
                                                           SVObjectReferenceKind kind, const NSURL& parent,
                                                           SVArchiveNumbering* numbering) {
    const std::string name = title ? *title : SVArchive::defaultName(kind);
    const std::string extension = sv_sanitizedFilenameString(SVArchive::pathExtension(kind));
    auto candidateFor = [&](const std::string& text) {
        return parent.URLByAppendingPathComponent(sv_sanitizedFilenameString(text) + "." + extension, true);
    };
    // A numbered name keeps its number whatever the length of the title: the title is cut first.
    std::string base = name;
    // 170 bytes leave room for a space and up to seven digits within the sanitizer's 200.
    // base[cut] is the first byte dropped; while it is a continuation byte the cut moves back, so
    // a character at bytes 169 to 171 goes entirely and 169 bytes remain.
    if (base.size() > kMaximumNumberedBase) {
        size_t cut = kMaximumNumberedBase;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    // Creating the directory is itself the test for a taken name; there is no separate look
    // beforehand.
    auto made = fileManager.createDirectory(candidateFor(name), false);
    if (made)
        return candidateFor(name);
    uint64_t first = 2;
    // The counter belongs to the shortened, unsanitized base. Titles "a/b" and "a:b" therefore
    // count apart although both are written "a-b"; the later one meets the taken numbers and moves
    // on.
    uint64_t* next = numbering ? &numbering->next(parent, base, extension) : &first;
    for (;; ++*next) {
        // Looks at the error of the attempt before, which in the first round is that of the
        // unnumbered name. Past the highest number the "exists" error is returned.
        if (made.error().code() != NSFileWriteFileExistsError || *next > kMaximumNumber)
            return std::unexpected(made.error());
        NSURL candidate = candidateFor(base + " " + std::to_string(*next));
        made = fileManager.createDirectory(candidate, false);
        if (made) {
            // Returning skips the loop's own increment, so the used number is stepped over here:
            // after "Plan 2" the next try is "Plan 3".
            ++*next;
            return candidate;
        }
    }
}
