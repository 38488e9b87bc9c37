#include "appkit/NSPasteboard.h"

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextAttachment.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSJSON.h"
#include "foundation/NSString.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <mutex>

// ---- NSPasteboardItem ----

NSPasteboardItem::Entry* NSPasteboardItem::find(const NSPasteboardType& type) {
    auto it =
        std::find_if(_entries.begin(), _entries.end(), [&type](const Entry& e) { return e.type == type; });
    return it == _entries.end() ? nullptr : &*it;
}

const NSPasteboardItem::Entry* NSPasteboardItem::find(const NSPasteboardType& type) const {
    auto it =
        std::find_if(_entries.begin(), _entries.end(), [&type](const Entry& e) { return e.type == type; });
    return it == _entries.end() ? nullptr : &*it;
}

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
    if (type.empty() || propertyList.isNil()) {
        return false;
    }
    put(type, propertyList);
    return true;
}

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
    auto& board = registry.boards[name];
    if (!board) {
        board = std::make_shared<NSPasteboard>(name);
    }
    return board;
}

std::shared_ptr<NSPasteboard> NSPasteboard::pasteboardWithUniqueName() {
    static std::atomic<uint64_t> counter{0};
    return pasteboardWithName(fmt::format("NSUniquePasteboard-{}", ++counter));
}

void NSPasteboard::resetAll() {
    auto& registry = pasteboards();
    std::lock_guard lock(registry.mutex);
    registry.boards.clear();
}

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
    _declared = false;
    return ++_changeCount;
}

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
    if (!owner.expired()) {
        takeOwnership(owner);
    }
    auto& item = firstItem();
    for (const auto& type : types) {
        if (!type.empty() && !item.find(type)) {
            item._entries.push_back({type, NSAny(), true});
        }
    }
    _declared = true;
    return _changeCount;
}

bool NSPasteboard::writeObjects(const std::vector<std::shared_ptr<NSPasteboardWriting>>& objects) {
    bool wroteAll = true;
    for (const auto& object : objects) {
        if (!object) {
            wroteAll = false;
            continue;
        }
        auto item = NSPasteboardItem::make();
        for (const auto& type : object->writableTypesForPasteboard(*this)) {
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

NSPasteboardItem& NSPasteboard::firstItem() {
    if (_items.empty()) {
        _items.push_back(NSPasteboardItem::make());
    }
    return *_items.front();
}

bool NSPasteboard::canSet(const NSPasteboardType& type) const {
    if (type.empty()) {
        return false;
    }
    return !_declared || (!_items.empty() && _items.front()->find(type));
}

bool NSPasteboard::setData(const NSData& data, const NSPasteboardType& type) {
    return canSet(type) && firstItem().setData(data, type);
}

bool NSPasteboard::setString(const std::string& string, const NSPasteboardType& type) {
    return canSet(type) && firstItem().setString(string, type);
}

bool NSPasteboard::setPropertyList(const NSAny& propertyList, const NSPasteboardType& type) {
    return canSet(type) && firstItem().setPropertyList(propertyList, type);
}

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

constexpr char kArchiveMagic[4] = {'N', 'S', 'R', 'A'};
constexpr uint16_t kArchiveVersion = 1;
constexpr int kMaxValueDepth = 16;

enum ArchiveTag : uint8_t {
    TagBool = 1,
    TagInteger = 2,
    TagDouble = 3,
    TagString = 4,
    TagData = 5,
    TagArray = 6,
    TagDictionary = 7,
    TagFont = 8,
    TagColor = 9,
    TagParagraphStyle = 10,
    TagAttachment = 11,
    TagDate = 12,
};

class ArchiveWriter {
public:
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) {
        for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void str(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void blob(const NSData& d) {
        u32(static_cast<uint32_t>(d.length()));
        bytes.insert(bytes.end(), d.bytes.begin(), d.bytes.end());
    }
};

// Every read checks the bytes left; after the first failure every read fails.
class ArchiveReader {
public:
    explicit ArchiveReader(const NSData& data) : _data(data.bytes) {}
    bool ok() const { return _ok; }
    bool atEnd() const { return _pos == _data.size(); }
    size_t remaining() const { return _data.size() - _pos; }
    void fail() { _ok = false; }
    bool take(size_t n, const uint8_t*& out) {
        if (!_ok || n > remaining()) {
            _ok = false;
            return false;
        }
        out = _data.data() + _pos;
        _pos += n;
        return true;
    }
    uint64_t le(size_t n) {
        const uint8_t* p = nullptr;
        if (!take(n, p)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(le(1)); }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    int64_t i64() { return static_cast<int64_t>(le(8)); }
    double f64() {
        uint64_t bits = le(8);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A finite double (anything else fails the read).
    double finite() {
        double v = f64();
        if (!std::isfinite(v)) _ok = false;
        return _ok ? v : 0;
    }
    std::string str() {
        uint32_t n = u32();
        const uint8_t* p = nullptr;
        if (!take(n, p)) return {};
        return std::string(reinterpret_cast<const char*>(p), n);
    }
    NSData blob() {
        uint32_t n = u32();
        const uint8_t* p = nullptr;
        if (!take(n, p)) return {};
        return NSData(std::vector<uint8_t>(p, p + n));
    }
    // A count of items of at least `minimumItemSize` bytes each: more than the bytes left could
    // hold fails at once, so a forged count cannot make the reader reserve or loop.
    uint32_t count(size_t minimumItemSize) {
        uint32_t n = u32();
        if (_ok && minimumItemSize > 0 && n > remaining() / minimumItemSize) _ok = false;
        return _ok ? n : 0;
    }

private:
    const std::vector<uint8_t>& _data;
    size_t _pos = 0;
    bool _ok = true;
};

bool writeArchiveValue(ArchiveWriter& w, const NSAny& value, int depth);

bool writeArchiveObject(ArchiveWriter& w, const std::shared_ptr<NSObject>& object) {
    if (auto font = std::dynamic_pointer_cast<NSFont>(object)) {
        w.u8(TagFont);
        w.str(font->fontName());
        w.f64(font->pointSize());
        return true;
    }
    if (auto color = std::dynamic_pointer_cast<NSColor>(object)) {
        w.u8(TagColor);
        w.f64(color->redComponent());
        w.f64(color->greenComponent());
        w.f64(color->blueComponent());
        w.f64(color->alphaComponent());
        return true;
    }
    if (auto style = std::dynamic_pointer_cast<NSParagraphStyle>(object)) {
        w.u8(TagParagraphStyle);
        w.i64(style->alignment());
        w.i64(style->baseWritingDirection());
        w.i64(static_cast<int64_t>(style->lineBreakMode()));
        for (CGFloat v : {style->firstLineHeadIndent(), style->headIndent(), style->tailIndent(),
                          style->lineSpacing(), style->paragraphSpacing(), style->paragraphSpacingBefore(),
                          style->minimumLineHeight(), style->maximumLineHeight(), style->lineHeightMultiple(),
                          style->defaultTabInterval()}) {
            w.f64(v);
        }
        return true;
    }
    if (auto attachment = std::dynamic_pointer_cast<NSTextAttachment>(object)) {
        w.u8(TagAttachment);
        w.str(attachment->fileType());
        auto file = std::dynamic_pointer_cast<NSFileWrapperTextAttachment>(object);
        w.str(file ? file->preferredFilename() : std::string());
        w.blob(attachment->contents());
        return true;
    }
    return false;
}

bool writeArchiveValue(ArchiveWriter& w, const NSAny& value, int depth) {
    if (depth > kMaxValueDepth) return false;
    const auto& storage = value.storage();
    if (auto b = std::get_if<bool>(&storage)) {
        w.u8(TagBool);
        w.u8(*b ? 1 : 0);
    } else if (auto i = std::get_if<int64_t>(&storage)) {
        w.u8(TagInteger);
        w.i64(*i);
    } else if (auto d = std::get_if<double>(&storage)) {
        if (!std::isfinite(*d)) return false;
        w.u8(TagDouble);
        w.f64(*d);
    } else if (auto s = std::get_if<std::string>(&storage)) {
        w.u8(TagString);
        w.str(*s);
    } else if (auto data = std::get_if<NSData>(&storage)) {
        w.u8(TagData);
        w.blob(*data);
    } else if (auto date = std::get_if<NSDate>(&storage)) {
        if (!std::isfinite(date->timeIntervalSinceReferenceDate)) return false;
        w.u8(TagDate);
        w.f64(date->timeIntervalSinceReferenceDate);
    } else if (auto array = value.array()) {
        // Items that cannot be written are left out of the array.
        ArchiveWriter items;
        uint32_t n = 0;
        for (const auto& item : *array) {
            if (writeArchiveValue(items, item, depth + 1)) ++n;
        }
        w.u8(TagArray);
        w.u32(n);
        w.bytes.insert(w.bytes.end(), items.bytes.begin(), items.bytes.end());
    } else if (auto dictionary = value.dictionary()) {
        ArchiveWriter entries;
        uint32_t n = 0;
        for (const auto& [key, item] : *dictionary) {
            ArchiveWriter entry;
            entry.str(key);
            if (!writeArchiveValue(entry, item, depth + 1)) continue;
            entries.bytes.insert(entries.bytes.end(), entry.bytes.begin(), entry.bytes.end());
            ++n;
        }
        w.u8(TagDictionary);
        w.u32(n);
        w.bytes.insert(w.bytes.end(), entries.bytes.begin(), entries.bytes.end());
    } else if (auto object = value.object()) {
        return writeArchiveObject(w, object);
    } else {
        return false;
    }
    return true;
}

NSAny readArchiveValue(ArchiveReader& r, int depth) {
    if (depth > kMaxValueDepth) {
        r.fail();
        return {};
    }
    uint8_t tag = r.u8();
    if (!r.ok()) return {};
    switch (tag) {
    case TagBool: {
        uint8_t b = r.u8();
        if (b > 1) r.fail();
        return NSAny(b == 1);
    }
    case TagInteger: return NSAny(r.i64());
    case TagDouble: return NSAny(r.finite());
    case TagString: {
        std::string s = r.str();
        if (!NSIsValidUTF8(s)) r.fail();
        return NSAny(std::move(s));
    }
    case TagData: return NSAny(r.blob());
    case TagDate: return NSAny(NSDate(r.finite()));
    case TagArray: {
        uint32_t n = r.count(2);
        NSArray array;
        for (uint32_t k = 0; k < n && r.ok(); ++k) array.push_back(readArchiveValue(r, depth + 1));
        return r.ok() ? NSAny(std::move(array)) : NSAny();
    }
    case TagDictionary: {
        uint32_t n = r.count(6);
        NSDictionary dictionary;
        for (uint32_t k = 0; k < n && r.ok(); ++k) {
            std::string key = r.str();
            NSAny item = readArchiveValue(r, depth + 1);
            if (r.ok()) dictionary[key] = std::move(item);
        }
        return r.ok() ? NSAny(std::move(dictionary)) : NSAny();
    }
    case TagFont: {
        std::string name = r.str();
        double size = r.finite();
        if (!r.ok() || name.empty() || !NSIsValidUTF8(name) || size <= 0) {
            r.fail();
            return {};
        }
        return NSAny(NSFont::fontWithName(name, size));
    }
    case TagColor: {
        double c[4];
        for (double& v : c) v = r.finite();
        if (!r.ok()) return {};
        return NSAny(NSColor::colorWithRed(c[0], c[1], c[2], c[3]));
    }
    case TagParagraphStyle: {
        auto style = NSMutableParagraphStyle::make();
        int64_t alignment = r.i64();
        int64_t direction = r.i64();
        int64_t lineBreak = r.i64();
        double v[10];
        for (double& x : v) x = r.finite();
        if (!r.ok() || alignment < NSTextAlignmentLeft || alignment > NSTextAlignmentNatural ||
            direction < NSWritingDirectionNatural || direction > NSWritingDirectionRightToLeft || lineBreak < 0 ||
            lineBreak > static_cast<int64_t>(NSLineBreakByClipping)) {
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
        NSData contents = r.blob();
        if (!r.ok() || !NSIsValidUTF8(fileType) || !NSIsValidUTF8(filename)) {
            r.fail();
            return {};
        }
        if (filename.empty()) return NSAny(NSTextAttachment::make(std::move(contents), std::move(fileType)));
        return NSAny(NSFileWrapperTextAttachment::make(std::move(contents), std::move(fileType), std::move(filename)));
    }
    default: r.fail(); return {};
    }
}

// Rich text carries the text system's own attributes; attributes an application adds to its
// text for itself stay behind.
bool isArchivedAttributeName(const std::string& name) {
    static const std::string* const names[] = {
        &NSFontAttributeName,           &NSParagraphStyleAttributeName,     &NSForegroundColorAttributeName,
        &NSBackgroundColorAttributeName, &NSLigatureAttributeName,          &NSKernAttributeName,
        &NSStrikethroughStyleAttributeName, &NSStrikethroughColorAttributeName, &NSUnderlineStyleAttributeName,
        &NSUnderlineColorAttributeName, &NSStrokeColorAttributeName,        &NSStrokeWidthAttributeName,
        &NSAttachmentAttributeName,     &NSLinkAttributeName,               &NSBaselineOffsetAttributeName,
        &NSObliquenessAttributeName,    &NSExpansionAttributeName,          &NSWritingDirectionAttributeName,
        &NSSuperscriptAttributeName,    &NSToolTipAttributeName,
    };
    for (const std::string* candidate : names) {
        if (*candidate == name) return true;
    }
    return false;
}

} // namespace

NSData NSRichTextArchiveData(const NSAttributedString& text, bool includeAttachments) {
    // The text and runs to write: without attachments, attachment characters are dropped.
    std::u16string units;
    std::vector<std::pair<uint32_t, const NSAttributes*>> runs;
    const std::u16string& source = text.string();
    text.enumerateAttributesInRange(NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
                                    [&](const NSAttributes& attributes, NSRange range, bool&) {
        const bool isAttachment = attributes.count(NSAttachmentAttributeName) > 0;
        uint32_t kept = 0;
        for (NSUInteger i = range.location; i < NSMaxRange(range); ++i) {
            if (isAttachment && !includeAttachments && source[i] == NSAttachmentCharacter) continue;
            units.push_back(source[i]);
            ++kept;
        }
        if (kept > 0) runs.emplace_back(kept, &attributes);
    });
    ArchiveWriter w;
    w.bytes.insert(w.bytes.end(), std::begin(kArchiveMagic), std::end(kArchiveMagic));
    w.u16(kArchiveVersion);
    w.u32(static_cast<uint32_t>(units.size()));
    for (char16_t unit : units) w.u16(static_cast<uint16_t>(unit));
    w.u32(static_cast<uint32_t>(runs.size()));
    for (const auto& [length, attributes] : runs) {
        ArchiveWriter body;
        uint32_t n = 0;
        for (const auto& [name, value] : *attributes) {
            if (name == NSAttachmentAttributeName && !includeAttachments) continue;
            if (!isArchivedAttributeName(name)) continue;
            ArchiveWriter entry;
            entry.str(name);
            if (!writeArchiveValue(entry, value, 0)) continue;
            body.bytes.insert(body.bytes.end(), entry.bytes.begin(), entry.bytes.end());
            ++n;
        }
        w.u32(length);
        w.u32(n);
        w.bytes.insert(w.bytes.end(), body.bytes.begin(), body.bytes.end());
    }
    return NSData(std::move(w.bytes));
}

std::optional<NSAttributedString> NSAttributedStringFromRichTextArchive(const NSData& data) {
    ArchiveReader r(data);
    const uint8_t* magic = nullptr;
    if (!r.take(sizeof kArchiveMagic, magic) || std::memcmp(magic, kArchiveMagic, sizeof kArchiveMagic) != 0) {
        return std::nullopt;
    }
    if (r.u16() != kArchiveVersion || !r.ok()) return std::nullopt;
    uint32_t unitCount = r.count(2);
    std::u16string text;
    text.reserve(unitCount);
    for (uint32_t i = 0; i < unitCount && r.ok(); ++i) text.push_back(static_cast<char16_t>(r.u16()));
    uint32_t runCount = r.count(8);
    std::vector<std::pair<uint32_t, NSAttributes>> runs;
    uint64_t covered = 0;
    for (uint32_t i = 0; i < runCount && r.ok(); ++i) {
        uint32_t length = r.u32();
        uint32_t attributeCount = r.count(6);
        NSAttributes attributes;
        for (uint32_t k = 0; k < attributeCount && r.ok(); ++k) {
            std::string name = r.str();
            NSAny value = readArchiveValue(r, 0);
            if (r.ok() && !value.isNil()) attributes[name] = std::move(value);
        }
        covered += length;
        if (length == 0 || covered > text.size()) r.fail();
        runs.emplace_back(length, std::move(attributes));
    }
    if (!r.ok() || !r.atEnd() || covered != text.size()) return std::nullopt;
    // An attachment attribute belongs on attachment characters only.
    NSUInteger location = 0;
    for (const auto& [length, attributes] : runs) {
        if (attributes.count(NSAttachmentAttributeName)) {
            for (NSUInteger k = location; k < location + length; ++k) {
                if (text[k] != NSAttachmentCharacter) return std::nullopt;
            }
        }
        location += length;
    }
    NSMutableAttributedString result;
    result.replaceCharactersInRange(NSMakeRange(0, 0), std::u16string_view(text));
    location = 0;
    for (auto& [length, attributes] : runs) {
        result.setAttributes(attributes, NSMakeRange(location, length));
        location += length;
    }
    return NSAttributedString(result);
}
