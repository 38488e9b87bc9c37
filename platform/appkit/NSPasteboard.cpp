/*
 * Implements pasteboards as lists of items, each an ordered list of typed values, and a binary
 * archive for attributed strings. Writers either store values directly or declare types as
 * promises, which a later read fulfils by calling the owner back. The board's setters work on its
 * first item, while its readers take the first item that can supply the type. Clearing and
 * declaring raise the change count; storing values does not. The archive writer filters attributes
 * one by one, whereas the reader accepts an archive whole or not at all.
 */
#include "appkit/NSPasteboard.h"
#include "foundation/ConstantInitialization.h"

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextAttachment.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSBinaryCoding.h"
#include "foundation/NSJSON.h"
#include "foundation/NSString.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fmt/format.h>
#include <mutex>

// ---- NSPasteboardItem ----

NSPasteboardItem::Entry* NSPasteboardItem::find(const NSPasteboardType& type) {
    // The result points into _entries, so it holds only until an entry is added or removed.
    auto it =
        std::find_if(_entries.begin(), _entries.end(), [&type](const Entry& e) { return e.type == type; });
    return it == _entries.end() ? nullptr : &*it;
}

const NSPasteboardItem::Entry* NSPasteboardItem::find(const NSPasteboardType& type) const {
    auto it =
        std::find_if(_entries.begin(), _entries.end(), [&type](const Entry& e) { return e.type == type; });
    return it == _entries.end() ? nullptr : &*it;
}

// Replacing in place keeps the type's position, which is the order types() reports. Clearing the
// promise mark is what fulfils a promise when the owner stores its data from within the callback.
void NSPasteboardItem::put(const NSPasteboardType& type, NSAny value) {
    if (Entry* entry = find(type)) {
        entry->value = std::move(value);
        entry->promised = false;
        return;
    }
    _entries.push_back(Entry{type, std::move(value), false});
}

std::vector<NSPasteboardType> NSPasteboardItem::types() const {
    std::vector<NSPasteboardType> out;
    for (const auto& e : _entries) {
        out.push_back(e.type);
    }
    return out;
}

bool NSPasteboardItem::setData(const NSData& data, const NSPasteboardType& type) {
    if (type.empty()) {
        return false;
    }
    put(type, NSAny(data));
    return true;
}

bool NSPasteboardItem::setString(const std::string& string, const NSPasteboardType& type) {
    if (type.empty()) {
        return false;
    }
    put(type, NSAny(string));
    return true;
}

bool NSPasteboardItem::setPropertyList(const NSAny& propertyList, const NSPasteboardType& type) {
    // Nil is refused because a nil value is how an entry without content, such as an open promise,
    // is stored.
    if (type.empty() || propertyList.isNil()) {
        return false;
    }
    put(type, propertyList);
    return true;
}

// Converts by what is stored, not by the type's name: bytes come back as they are, a string as its
// bytes, and any other value as JSON text. An array stored with setPropertyList therefore reads
// here as a JSON document.
std::optional<NSData> NSPasteboardItem::dataForType(const NSPasteboardType& type) const {
    const Entry* entry = find(type);
    if (!entry || entry->value.isNil()) {
        return std::nullopt;
    }
    if (const NSData* data = entry->value.data()) {
        return *data;
    }
    if (auto string = entry->value.string()) {
        return NSData::fromString(*string);
    }
    auto json =
        NSJSONSerialization::dataWithJSONObject(entry->value, NSJSONWritingOptions::WithoutEscapingSlashes);
    if (!json) {
        return std::nullopt;
    }
    return *json;
}

// Only strings and bytes have a string form here. An array or number answers nullopt, although
// dataForType would give its JSON.
std::optional<std::string> NSPasteboardItem::stringForType(const NSPasteboardType& type) const {
    const Entry* entry = find(type);
    if (!entry || entry->value.isNil()) {
        return std::nullopt;
    }
    if (auto string = entry->value.string()) {
        return string;
    }
    if (const NSData* data = entry->value.data()) {
        return data->toString();
    }
    return std::nullopt;
}

NSAny NSPasteboardItem::propertyListForType(const NSPasteboardType& type) const {
    const Entry* entry = find(type);
    if (!entry) {
        return {};
    }
    if (const NSData* data = entry->value.data()) {
        // Data that holds a serialised property list reads back as that list.
        auto parsed = NSJSONSerialization::JSONObjectWithData(*data, NSJSONReadingOptions::FragmentsAllowed);
        return parsed ? *parsed : entry->value;
    }
    return entry->value;
}

std::optional<NSPasteboardType>
NSPasteboardItem::availableTypeFromArray(const std::vector<NSPasteboardType>& types) const {
    // The caller's order is the order of preference, whatever order the item holds. A promised
    // type counts as available, and the owner is not called.
    for (const auto& type : types) {
        if (find(type)) {
            return type;
        }
    }
    return std::nullopt;
}

// ---- NSPasteboard ----

namespace {
struct PasteboardRegistry {
    std::mutex mutex;
    std::map<NSPasteboardName, std::shared_ptr<NSPasteboard>> boards;
};
PasteboardRegistry& pasteboards() {
    static PasteboardRegistry registry;
    return registry;
}
} // namespace

std::shared_ptr<NSPasteboard> NSPasteboard::generalPasteboard() {
    return pasteboardWithName(NSPasteboardNameGeneral);
}

std::shared_ptr<NSPasteboard> NSPasteboard::pasteboardWithName(const NSPasteboardName& name) {
    auto& registry = pasteboards();
    std::lock_guard lock(registry.mutex);
    // The slot is created and filled under one lock, so two threads asking for a new name get the
    // same board.
    auto& board = registry.boards[name];
    if (!board) {
        board = std::make_shared<NSPasteboard>(name);
    }
    return board;
}

std::shared_ptr<NSPasteboard> NSPasteboard::pasteboardWithUniqueName() {
    static std::atomic<uint64_t> counter{0};
    // The counter is raised before use, so the first name ends in 1, and being atomic it gives
    // concurrent callers different names. The registry then holds the board like a named one,
    // until standin_resetAll.
    return pasteboardWithName(fmt::format("NSUniquePasteboard-{}", ++counter));
}

void NSPasteboard::standin_resetAll() {
    auto& registry = pasteboards();
    std::lock_guard lock(registry.mutex);
    // Boards that callers still hold live on, but the next lookup of their name makes a new, empty
    // one.
    registry.boards.clear();
}

// Tells the old owner that it lost the board, before the new one is stored. An owner that takes
// the board again is not told, and one that no longer exists is skipped. Passing an empty pointer,
// as clearContents does, leaves the board without an owner.
void NSPasteboard::takeOwnership(std::weak_ptr<NSPasteboardOwner> owner) {
    auto previous = _owner.lock();
    auto next = owner.lock();
    if (previous && previous != next) {
        previous->pasteboardChangedOwner(*this);
    }
    _owner = std::move(owner);
}

NSInteger NSPasteboard::clearContents() {
    takeOwnership({});
    _items.clear();
    // Lifts the limit a declaration set, so canSet accepts any non-empty type again.
    _declared = false;
    return ++_changeCount;
}

// Replaces the contents with one item whose entries are all promises. Empty and repeated names are
// skipped, so "a", "", "a" make a single entry. From here on canSet admits only the types of this
// item.
NSInteger NSPasteboard::declareTypes(const std::vector<NSPasteboardType>& types,
                                     std::weak_ptr<NSPasteboardOwner> owner) {
    takeOwnership(owner);
    _items.clear();
    _declared = true;
    auto item = NSPasteboardItem::make();
    for (const auto& type : types) {
        if (!type.empty() && !item->find(type)) {
            item->_entries.push_back({type, NSAny(), true});
        }
    }
    _items.push_back(item);
    return ++_changeCount;
}

NSInteger NSPasteboard::addTypes(const std::vector<NSPasteboardType>& types,
                                 std::weak_ptr<NSPasteboardOwner> owner) {
    // Without a live owner the current one stays in charge. A new owner also takes over promises
    // still open from before, since the board keeps one owner for all its entries.
    if (!owner.expired()) {
        takeOwnership(owner);
    }
    auto& item = firstItem();
    for (const auto& type : types) {
        // A type already present keeps its value, or its open promise.
        if (!type.empty() && !item.find(type)) {
            item._entries.push_back({type, NSAny(), true});
        }
    }
    _declared = true;
    // Adding types leaves the change count alone, unlike declareTypes.
    return _changeCount;
}

// Appends one item per object and does not clear first, so earlier contents stay in front. False
// means that at least one object was null or gave no value; the others are still written. With
// three objects and the middle one null, two items are added and the answer is false.
bool NSPasteboard::writeObjects(const std::vector<std::shared_ptr<NSPasteboardWriting>>& objects) {
    bool wroteAll = true;
    for (const auto& object : objects) {
        if (!object) {
            wroteAll = false;
            continue;
        }
        auto item = NSPasteboardItem::make();
        for (const auto& type : object->writableTypesForPasteboard(*this)) {
            // Values are fetched at once, so nothing written here is a promise. Types with a nil
            // value are left out.
            NSAny value = object->pasteboardPropertyListForType(type);
            if (!value.isNil()) {
                item->put(type, std::move(value));
            }
        }
        if (item->_entries.empty()) {
            wroteAll = false;
            continue;
        }
        _items.push_back(item);
    }
    return wroteAll;
}

// Makes the first item on demand, so a setter works on a board that was just cleared.
NSPasteboardItem& NSPasteboard::firstItem() {
    if (_items.empty()) {
        _items.push_back(NSPasteboardItem::make());
    }
    return *_items.front();
}

// Until types are declared any non-empty type may be set. After declaring only
// NSPasteboardTypeString, setting NSPasteboardTypePNG answers false.
bool NSPasteboard::canSet(const NSPasteboardType& type) const {
    if (type.empty()) {
        return false;
    }
    return !_declared || (!_items.empty() && _items.front()->find(type));
}

bool NSPasteboard::setData(const NSData& data, const NSPasteboardType& type) {
    // canSet must come first: firstItem would otherwise add an empty item for a type that is then
    // refused.
    return canSet(type) && firstItem().setData(data, type);
}

bool NSPasteboard::setString(const std::string& string, const NSPasteboardType& type) {
    return canSet(type) && firstItem().setString(string, type);
}

bool NSPasteboard::setPropertyList(const NSAny& propertyList, const NSPasteboardType& type) {
    return canSet(type) && firstItem().setPropertyList(propertyList, type);
}

// Finds the item a read should use and resolves promises on the way, which is why the readers are
// not const. An item whose promise stays open is passed over, so a later item holding the same
// type can still answer.
NSPasteboardItem* NSPasteboard::itemHolding(const NSPasteboardType& type) {
    for (auto& item : _items) {
        NSPasteboardItem::Entry* entry = item->find(type);
        if (!entry) {
            continue;
        }
        if (entry->promised) {
            // The owner provides promised data on first read (it calls setData & co.).
            if (auto owner = _owner.lock()) {
                owner->pasteboardProvideDataForType(*this, type);
                // Looked up again because the owner's callback may have changed _entries, and the
                // old pointer with it.
                entry = item->find(type);
            }
            if (!entry || entry->promised) {
                continue;
            }
        }
        return item.get();
    }
    return nullptr;
}

std::optional<NSData> NSPasteboard::dataForType(const NSPasteboardType& type) {
    NSPasteboardItem* item = itemHolding(type);
    return item ? item->dataForType(type) : std::nullopt;
}

std::optional<std::string> NSPasteboard::stringForType(const NSPasteboardType& type) {
    NSPasteboardItem* item = itemHolding(type);
    return item ? item->stringForType(type) : std::nullopt;
}

NSAny NSPasteboard::propertyListForType(const NSPasteboardType& type) {
    NSPasteboardItem* item = itemHolding(type);
    return item ? item->propertyListForType(type) : NSAny();
}

// Joins the types of all items, each listed once where it first appears. Promised types are
// included, so a listed type may still read as nothing if its owner is gone or stores no value.
std::vector<NSPasteboardType> NSPasteboard::types() const {
    std::vector<NSPasteboardType> out;
    for (const auto& item : _items) {
        for (const auto& type : item->types()) {
            if (std::find(out.begin(), out.end(), type) == out.end()) {
                out.push_back(type);
            }
        }
    }
    return out;
}

std::optional<NSPasteboardType>
NSPasteboard::availableTypeFromArray(const std::vector<NSPasteboardType>& types) const {
    auto held = this->types();
    for (const auto& type : types) {
        if (std::find(held.begin(), held.end(), type) != held.end()) {
            return type;
        }
    }
    return std::nullopt;
}

bool NSPasteboard::canReadItemWithDataConformingToTypes(const std::vector<NSPasteboardType>& types) const {
    // Types match by equal names, and promises count as readable.
    return availableTypeFromArray(types).has_value();
}

// ---- The rich text archive ----
//
// Layout (little endian):
//   "NSRA" u16 version
//   u32 unit count, then that many UTF-16 units
//   u32 run count, then per run: u32 length, u32 attribute count, per attribute: str name, value
// str = u32 byte count + UTF-8 bytes; a value is a one-byte tag followed by its body.

namespace {

constexpr std::string_view kArchiveMagic = "NSRA";
// The reader refuses every other version, so a change to the layout needs a new number here.
constexpr uint16_t kArchiveVersion = 1;

// Tags of the text system's objects, after the plain values' tags.
enum ArchiveObjectTag : uint8_t {
    // These numbers are stored in archives, so they must keep their meaning and stay clear of the
    // plain values' tags in archiveValueFormat.
    TagFont = 8,
    TagColor = 9,
    TagParagraphStyle = 10,
    TagAttachment = 11,
};

// Takes plain integers so that numbers read from an archive are checked before they are cast or
// stored. The writer uses the same test, which keeps both sides agreed on the ranges. The
// comparisons depend on the order of the enumerators.
bool isValidParagraphStyleEnums(int64_t alignment, int64_t direction, int64_t lineBreak) {
    return alignment >= NSTextAlignmentLeft && alignment <= NSTextAlignmentNatural &&
           direction >= NSWritingDirectionNatural && direction <= NSWritingDirectionRightToLeft &&
           lineBreak >= 0 && lineBreak <= static_cast<int64_t>(NSLineBreakByClipping);
}

bool allFinite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Objects the reader would refuse are left out here, so that one odd attribute never spoils the
// whole archive.
bool writeArchiveObject(NSBinaryWriter& w, const std::shared_ptr<NSObject>& object) {
    // Each branch finishes its checks before it writes its tag, so a refused object puts out no
    // bytes.
    if (auto font = std::dynamic_pointer_cast<NSFont>(object)) {
        const CGFloat size = font->pointSize();
        if (font->fontName().empty() || !NSIsValidUTF8(font->fontName()) || !std::isfinite(size) ||
            size <= 0) {
            return false;
        }
        w.u8(TagFont);
        w.str(font->fontName());
        w.f64(size);
        return true;
    }
    if (auto color = std::dynamic_pointer_cast<NSColor>(object)) {
        const std::initializer_list<double> components = {color->redComponent(), color->greenComponent(),
                                                          color->blueComponent(), color->alphaComponent()};
        if (!allFinite(components))
            return false;
        w.u8(TagColor);
        for (double v : components)
            w.f64(v);
        return true;
    }
    if (auto style = std::dynamic_pointer_cast<NSParagraphStyle>(object)) {
        const int64_t alignment = style->alignment();
        const int64_t direction = style->baseWritingDirection();
        const int64_t lineBreak = static_cast<int64_t>(style->lineBreakMode());
        // The order of these ten numbers is part of the format: readArchiveObject assigns v[0] to
        // v[9] in the same order.
        const std::initializer_list<double> metrics = {
            style->firstLineHeadIndent(), style->headIndent(),        style->tailIndent(),
            style->lineSpacing(),         style->paragraphSpacing(),  style->paragraphSpacingBefore(),
            style->minimumLineHeight(),   style->maximumLineHeight(), style->lineHeightMultiple(),
            style->defaultTabInterval()};
        if (!isValidParagraphStyleEnums(alignment, direction, lineBreak) || !allFinite(metrics))
            return false;
        w.u8(TagParagraphStyle);
        w.i64(alignment);
        w.i64(direction);
        w.i64(lineBreak);
        for (double v : metrics)
            w.f64(v);
        return true;
    }
    if (auto attachment = std::dynamic_pointer_cast<NSTextAttachment>(object)) {
        // The filename also tells the two attachment classes apart. It is written empty for a
        // plain attachment, and the reader picks the class to make from that.
        auto file = std::dynamic_pointer_cast<NSFileWrapperTextAttachment>(object);
        const std::string filename = file ? file->preferredFilename() : std::string();
        if (!NSIsValidUTF8(attachment->fileType()) || !NSIsValidUTF8(filename) ||
            !NSBinaryWriter::fitsBlob(attachment->contents(), NSBinaryLengthWidth::Bits32)) {
            return false;
        }
        w.u8(TagAttachment);
        w.str(attachment->fileType());
        w.str(filename);
        w.blob(attachment->contents(), NSBinaryLengthWidth::Bits32);
        return true;
    }
    return false;
}

// Reads the body that follows a tag already taken, in the order writeArchiveObject wrote it.
// Fields are read first and checked together before an object is made.
NSAny readArchiveObject(NSBinaryReader& r, uint8_t tag) {
    switch (tag) {
    case TagFont: {
        std::string name = r.str();
        double size = r.finite();
        // An empty name or a size of 0 can be read without error, so fail() is needed to have the
        // whole archive refused.
        if (!r.ok() || name.empty() || size <= 0) {
            r.fail();
            return {};
        }
        return NSAny(NSFont::fontWithName(name, size));
    }
    case TagColor: {
        double c[4];
        for (double& v : c)
            v = r.finite();
        if (!r.ok())
            return {};
        return NSAny(NSColor::colorWithRed(c[0], c[1], c[2], c[3]));
    }
    case TagParagraphStyle: {
        // A mutable style is used only to fill in the fields; a copy of it is handed out.
        auto style = NSMutableParagraphStyle::make();
        int64_t alignment = r.i64();
        int64_t direction = r.i64();
        int64_t lineBreak = r.i64();
        double v[10];
        for (double& x : v)
            x = r.finite();
        if (!r.ok() || !isValidParagraphStyleEnums(alignment, direction, lineBreak)) {
            r.fail();
            return {};
        }
        style->setAlignment(alignment);
        style->setBaseWritingDirection(direction);
        style->setLineBreakMode(static_cast<NSLineBreakMode>(lineBreak));
        style->setFirstLineHeadIndent(v[0]);
        style->setHeadIndent(v[1]);
        style->setTailIndent(v[2]);
        style->setLineSpacing(v[3]);
        style->setParagraphSpacing(v[4]);
        style->setParagraphSpacingBefore(v[5]);
        style->setMinimumLineHeight(v[6]);
        style->setMaximumLineHeight(v[7]);
        style->setLineHeightMultiple(v[8]);
        style->setDefaultTabInterval(v[9]);
        return NSAny(style->copy());
    }
    case TagAttachment: {
        std::string fileType = r.str();
        std::string filename = r.str();
        NSData contents = r.blob(NSBinaryLengthWidth::Bits32);
        if (!r.ok())
            return {};
        if (filename.empty())
            return NSAny(NSTextAttachment::make(std::move(contents), std::move(fileType)));
        return NSAny(
            NSFileWrapperTextAttachment::make(std::move(contents), std::move(fileType), std::move(filename)));
    }
    default:
        // The length of an unknown tag's body cannot be told, so there is no way to skip it and
        // read on.
        r.fail();
        return {};
    }
}

// Joins the plain values' tags with the two functions for objects. The plain tags are 1 to 7 and
// 12, around the object tags 8 to 11, so that one byte names exactly one kind. Writer and reader
// share this table, and changing a number would change how existing archives read.
const NSBinaryValueFormat& archiveValueFormat() {
    // clang-format off
    static const NSBinaryValueFormat format{
        .tags = {.boolean = 1, .integer = 2, .real = 3, .string = 4,
                 .data = 5, .date = 12, .array = 6, .dictionary = 7},
        .dataLength = NSBinaryLengthWidth::Bits32,
        .writeObject = writeArchiveObject,
        .readTag = readArchiveObject,
    };
    // clang-format on
    return format;
}

// Rich text carries the text system's own attributes; attributes an application adds to its
// text for itself stay behind.
bool isArchivedAttributeName(const std::string& name) {
    // The writer skips names outside this list, but the reader refuses the whole archive for one.
    // A name added here therefore yields archives that a reader with the shorter list rejects.
    static const std::string* const names[] = {
        &NSFontAttributeName,
        &NSParagraphStyleAttributeName,
        &NSForegroundColorAttributeName,
        &NSBackgroundColorAttributeName,
        &NSLigatureAttributeName,
        &NSKernAttributeName,
        &NSStrikethroughStyleAttributeName,
        &NSStrikethroughColorAttributeName,
        &NSUnderlineStyleAttributeName,
        &NSUnderlineColorAttributeName,
        &NSStrokeColorAttributeName,
        &NSStrokeWidthAttributeName,
        &NSAttachmentAttributeName,
        &NSLinkAttributeName,
        &NSBaselineOffsetAttributeName,
        &NSObliquenessAttributeName,
        &NSExpansionAttributeName,
        &NSWritingDirectionAttributeName,
        &NSSuperscriptAttributeName,
        &NSToolTipAttributeName,
    };
    for (const std::string* candidate : names) {
        if (*candidate == name)
            return true;
    }
    return false;
}

// Whether a value read for an attribute is of the kind the writer writes under its name: the
// objects of the text system under their own names only, plain values under the others.
bool isArchivedValueOfName(const std::string& name, const NSAny& value) {
    if (value.isNil())
        return false;
    const bool isObject = value.object<NSObject>() != nullptr;
    if (name == NSFontAttributeName)
        return value.object<NSFont>() != nullptr;
    if (name == NSParagraphStyleAttributeName)
        return value.object<NSParagraphStyle>() != nullptr;
    if (name == NSAttachmentAttributeName)
        return value.object<NSTextAttachment>() != nullptr;
    if (name == NSForegroundColorAttributeName || name == NSBackgroundColorAttributeName ||
        name == NSStrikethroughColorAttributeName || name == NSUnderlineColorAttributeName ||
        name == NSStrokeColorAttributeName) {
        return value.object<NSColor>() != nullptr;
    }
    // The remaining names take any value that is not an object: a number under NSKernAttributeName
    // passes, a font there does not.
    return !isObject;
}

} // namespace

// Works in two passes, because the unit count and run count stand before the data they count. The
// first pass picks the units to keep and the length of each run; the second writes them and
// filters the attributes. The runs keep pointers to the attributes given to the callback, so those
// must stay in place until the second pass is over.
NSData NSRichTextArchiveData(const NSAttributedString& text, bool includeAttachments) {
    // The text and runs to write: without attachments, attachment characters are dropped.
    std::u16string units;
    std::vector<std::pair<uint32_t, const NSAttributes*>> runs;
    const std::u16string& source = text.string();
    text.enumerateAttributesInRange(
        NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
        [&](const NSAttributes& attributes, NSRange range, bool&) {
            const bool isAttachment = attributes.count(NSAttachmentAttributeName) > 0;
            uint32_t kept = 0;
            for (NSUInteger i = range.location; i < NSMaxRange(range); ++i) {
                // Only an attachment character that carries the attachment attribute is dropped;
                // the same character without it stays as text.
                if (isAttachment && !includeAttachments && source[i] == NSAttachmentCharacter)
                    continue;
                units.push_back(source[i]);
                ++kept;
            }
            // The reader refuses runs of length 0. A run of one attachment character, written
            // without attachments, keeps nothing and so must vanish entirely.
            if (kept > 0)
                runs.emplace_back(kept, &attributes);
        });
    NSBinaryWriter w;
    w.raw(kArchiveMagic);
    w.u16(kArchiveVersion);
    w.u32(static_cast<uint32_t>(units.size()));
    for (char16_t unit : units)
        w.u16(static_cast<uint16_t>(unit));
    w.u32(static_cast<uint32_t>(runs.size()));
    for (const auto& [length, attributes] : runs) {
        w.u32(length);
        // How many attributes pass the filters is known only after the loop, so room for the count
        // is kept here and filled in below.
        const size_t countAt = w.reserveU32();
        uint32_t n = 0;
        for (const auto& [name, value] : *attributes) {
            if (name == NSAttachmentAttributeName && !includeAttachments)
                continue;
            if (!isArchivedAttributeName(name) || !isArchivedValueOfName(name, value))
                continue;
            // Marks where the entry starts, so that a value that cannot be written takes its name
            // back out with it. With three attributes and one such value, two entries remain and
            // the count is 2.
            const size_t entry = w.size();
            w.str(name);
            if (NSBinaryWriteValue(w, value, archiveValueFormat())) {
                ++n;
            } else {
                w.truncate(entry);
            }
        }
        w.patchU32(countAt, n);
    }
    return std::move(w).data();
}

// Rebuilds the text only if everything fits: known names, values of the right kind, runs that
// cover the text exactly, and no bytes left over. The result is put together after all checks, so
// a bad archive never gives partial text.
std::optional<NSAttributedString> NSAttributedStringFromRichTextArchive(const NSData& data) {
    NSBinaryReader r(data);
    if (!r.expect(kArchiveMagic))
        return std::nullopt;
    if (r.u16() != kArchiveVersion || !r.ok())
        return std::nullopt;
    // The argument is the size of one element in bytes, here a UTF-16 unit. A run below takes at
    // least 8, for its two u32 fields.
    uint32_t unitCount = r.count(2);
    std::u16string text;
    text.reserve(unitCount);
    for (uint32_t i = 0; i < unitCount && r.ok(); ++i)
        text.push_back(static_cast<char16_t>(r.u16()));
    uint32_t runCount = r.count(8);
    std::vector<std::pair<uint32_t, NSAttributes>> runs;
    // A 64-bit sum cannot wrap here. In 32 bits, two lengths of 4294967295 would add up to
    // 4294967294.
    uint64_t covered = 0;
    for (uint32_t i = 0; i < runCount && r.ok(); ++i) {
        uint32_t length = r.u32();
        uint32_t attributeCount = r.count(6);
        NSAttributes attributes;
        for (uint32_t k = 0; k < attributeCount && r.ok(); ++k) {
            std::string name = r.str();
            // Only what the writer writes: the text system's own names, each with a value of its
            // kind, once per run.
            if (!r.ok() || !isArchivedAttributeName(name) || attributes.count(name)) {
                r.fail();
                break;
            }
            NSAny value = NSBinaryReadValue(r, archiveValueFormat());
            // A value can be well formed and still be wrong for its name, such as a colour stored
            // under the font attribute.
            if (r.ok() && !isArchivedValueOfName(name, value))
                r.fail();
            if (r.ok())
                attributes[name] = std::move(value);
        }
        covered += length;
        // Checked after each run, so the loop stops at the first bad one. For a text of 5 units,
        // runs of 3 and 3 reach 6 and fail.
        if (length == 0 || covered > text.size())
            r.fail();
        runs.emplace_back(length, std::move(attributes));
    }
    // Runs that cover too little are caught here, for example 3 of 5 units. An empty text with no
    // runs passes, as both sides are 0.
    if (!r.ok() || !r.atEnd() || covered != text.size())
        return std::nullopt;
    // An attachment attribute belongs on attachment characters only.
    NSUInteger location = 0;
    // This must follow the coverage check, which keeps text[k] within the text.
    for (const auto& [length, attributes] : runs) {
        if (attributes.count(NSAttachmentAttributeName)) {
            for (NSUInteger k = location; k < location + length; ++k) {
                if (text[k] != NSAttachmentCharacter)
                    return std::nullopt;
            }
        }
        location += length;
    }
    NSMutableAttributedString result;
    // The text goes in first so that the ranges exist when attributes are set. Runs of 2 and 3
    // units then become the ranges (0, 2) and (2, 3).
    result.replaceCharactersInRange(NSMakeRange(0, 0), std::u16string_view(text));
    location = 0;
    for (auto& [length, attributes] : runs) {
        result.setAttributes(attributes, NSMakeRange(location, length));
        location += length;
    }
    return NSAttributedString(result);
}

// The constants NSPasteboard.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeString = "public.utf8-plain-text";
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeURL = "public.url";
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeFileURL = "public.file-url";
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeHTML = "public.html";
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeRTF = "public.rtf";
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypePNG = "public.png";
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeTIFF = "public.tiff";
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeTabularText =
    "public.utf8-tab-separated-values-text";
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeWebArchive = "public.web-archive";
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeRTFD = "NSRTFDPboardType";
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeFont = "NSFontPboardType";
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeRuler = "NSRulerPboardType";
// Types are compared as plain strings, so this one and NSPasteboardTypeString are separate: a
// value stored under one is not found under the other.
VELLOE_CONSTANT_INIT const NSPasteboardType NSStringPboardType = "NSStringPboardType";
VELLOE_CONSTANT_INIT const NSPasteboardType NSFilenamesPboardType = "NSFilenamesPboardType";
VELLOE_CONSTANT_INIT const NSPasteboardType NSFilesPromisePboardType = "NSFilesPromisePboardType";
VELLOE_CONSTANT_INIT const NSPasteboardType NSURLPboardType = "NSURLPboardType";
// Board names are keys of the same registry that pasteboardWithName uses, so asking for this name
// there gives the general pasteboard.
VELLOE_CONSTANT_INIT const NSPasteboardName NSPasteboardNameGeneral = "NSGeneralPboard";
VELLOE_CONSTANT_INIT const NSPasteboardName NSPasteboardNameDrag = "NSDragPboard";
VELLOE_CONSTANT_INIT const NSPasteboardName NSPasteboardNameFind = "NSFindPboard";
VELLOE_CONSTANT_INIT const NSPasteboardName NSPasteboardNameFont = "NSFontPboard";
VELLOE_CONSTANT_INIT const NSPasteboardName NSPasteboardNameRuler = "NSRulerPboard";
