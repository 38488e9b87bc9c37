#include "velloe_shared/SVDataPersister.h"

#include <cmath>
#include <cstring>

#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"

namespace {

constexpr char kMagic[4] = {'S', 'V', 'D', 'P'};
constexpr uint16_t kVersion = 1;
constexpr uint8_t kFlagForPasteboard = 1;
// Gallery pages are one level below their gallery; anything deeper is malformed.
constexpr int kMaxRecordDepth = 2;
constexpr int kMaxValueDepth = 16;

enum ValueTag : uint8_t {
    TagBool = 1,
    TagInteger = 2,
    TagDouble = 3,
    TagString = 4,
    TagData = 5,
    TagDate = 6,
    TagArray = 7,
    TagDictionary = 8,
};

class Writer {
public:
    std::vector<uint8_t> bytes;
    void le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u8(uint8_t v) { le(v, 1); }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void str(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void blob(const NSData& d) {
        u64(d.length());
        bytes.insert(bytes.end(), d.bytes.begin(), d.bytes.end());
    }
    void optionalString(const std::optional<std::string>& s) {
        u8(s ? 1 : 0);
        if (s)
            str(*s);
    }
    void optionalBlob(const std::optional<NSData>& d) {
        u8(d ? 1 : 0);
        if (d)
            blob(*d);
    }
};

// Every read checks the bytes left; after the first failure every read fails and answers zero.
class Reader {
public:
    explicit Reader(const NSData& data) : _data(data.bytes) {}
    bool ok() const { return _ok; }
    bool atEnd() const { return _pos == _data.size(); }
    size_t remaining() const { return _data.size() - _pos; }
    void fail() { _ok = false; }
    const uint8_t* take(uint64_t n) {
        if (!_ok || n > remaining()) {
            _ok = false;
            return nullptr;
        }
        const uint8_t* p = _data.data() + _pos;
        _pos += static_cast<size_t>(n);
        return p;
    }
    uint64_t le(int n) {
        const uint8_t* p = take(static_cast<uint64_t>(n));
        if (!p)
            return 0;
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(p[i]) << (8 * i);
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(le(1)); }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    uint64_t u64() { return le(8); }
    double finite() {
        uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v))
            _ok = false;
        return _ok ? v : 0;
    }
    bool flag() {
        uint8_t v = u8();
        if (v > 1)
            _ok = false;
        return v == 1;
    }
    std::string str() {
        uint32_t n = u32();
        const uint8_t* p = take(n);
        if (!p)
            return {};
        std::string s(reinterpret_cast<const char*>(p), n);
        if (!NSIsValidUTF8(s))
            _ok = false;
        return _ok ? s : std::string();
    }
    NSData blob() {
        uint64_t n = u64();
        const uint8_t* p = take(n);
        if (!p)
            return {};
        return NSData(std::vector<uint8_t>(p, p + n));
    }
    std::optional<std::string> optionalString() {
        if (!flag())
            return std::nullopt;
        std::string s = str();
        return _ok ? std::optional<std::string>(std::move(s)) : std::nullopt;
    }
    std::optional<NSData> optionalBlob() {
        if (!flag())
            return std::nullopt;
        NSData d = blob();
        return _ok ? std::optional<NSData>(std::move(d)) : std::nullopt;
    }
    // A count of items of at least `minimumItemSize` bytes each; a count the bytes left cannot
    // hold fails at once.
    uint32_t count(size_t minimumItemSize) {
        uint32_t n = u32();
        if (_ok && n > remaining() / minimumItemSize)
            _ok = false;
        return _ok ? n : 0;
    }

private:
    const std::vector<uint8_t>& _data;
    size_t _pos = 0;
    bool _ok = true;
};

// Plain values only; anything else (objects, non-finite numbers) is left out.
bool writeValue(Writer& w, const NSAny& value, int depth) {
    if (depth > kMaxValueDepth)
        return false;
    const auto& storage = value.storage();
    if (auto b = std::get_if<bool>(&storage)) {
        w.u8(TagBool);
        w.u8(*b ? 1 : 0);
    } else if (auto i = std::get_if<int64_t>(&storage)) {
        w.u8(TagInteger);
        w.u64(static_cast<uint64_t>(*i));
    } else if (auto d = std::get_if<double>(&storage)) {
        if (!std::isfinite(*d))
            return false;
        w.u8(TagDouble);
        w.f64(*d);
    } else if (auto s = std::get_if<std::string>(&storage)) {
        w.u8(TagString);
        w.str(*s);
    } else if (auto data = std::get_if<NSData>(&storage)) {
        w.u8(TagData);
        w.blob(*data);
    } else if (auto date = std::get_if<NSDate>(&storage)) {
        if (!std::isfinite(date->timeIntervalSinceReferenceDate))
            return false;
        w.u8(TagDate);
        w.f64(date->timeIntervalSinceReferenceDate);
    } else if (auto array = std::get_if<NSArray>(&storage)) {
        Writer items;
        uint32_t n = 0;
        for (const auto& item : *array)
            n += writeValue(items, item, depth + 1) ? 1 : 0;
        w.u8(TagArray);
        w.u32(n);
        w.bytes.insert(w.bytes.end(), items.bytes.begin(), items.bytes.end());
    } else if (auto dictionary = std::get_if<NSDictionary>(&storage)) {
        Writer entries;
        uint32_t n = 0;
        for (const auto& [key, item] : *dictionary) {
            Writer entry;
            entry.str(key);
            if (!writeValue(entry, item, depth + 1))
                continue;
            entries.bytes.insert(entries.bytes.end(), entry.bytes.begin(), entry.bytes.end());
            ++n;
        }
        w.u8(TagDictionary);
        w.u32(n);
        w.bytes.insert(w.bytes.end(), entries.bytes.begin(), entries.bytes.end());
    } else {
        return false;
    }
    return true;
}

NSAny readValue(Reader& r, int depth) {
    if (depth > kMaxValueDepth) {
        r.fail();
        return {};
    }
    switch (r.u8()) {
    case TagBool:
        return NSAny(r.flag());
    case TagInteger:
        return NSAny(static_cast<int64_t>(r.u64()));
    case TagDouble:
        return NSAny(r.finite());
    case TagString:
        return NSAny(r.str());
    case TagData:
        return NSAny(r.blob());
    case TagDate:
        return NSAny(NSDate(r.finite()));
    case TagArray: {
        uint32_t n = r.count(2);
        NSArray array;
        for (uint32_t i = 0; i < n && r.ok(); ++i)
            array.push_back(readValue(r, depth + 1));
        return r.ok() ? NSAny(std::move(array)) : NSAny();
    }
    case TagDictionary: {
        uint32_t n = r.count(6);
        NSDictionary dictionary;
        for (uint32_t i = 0; i < n && r.ok(); ++i) {
            std::string key = r.str();
            NSAny item = readValue(r, depth + 1);
            if (r.ok())
                dictionary[key] = std::move(item);
        }
        return r.ok() ? NSAny(std::move(dictionary)) : NSAny();
    }
    default:
        r.fail();
        return {};
    }
}

void writeRecord(Writer& w, const SVPersistedAttachment& record, int depth) {
    w.str(record.identifier);
    w.str(record.typeUTI);
    w.u8(record.isInline ? 1 : 0);
    w.u16(static_cast<uint16_t>(record.attachmentType));
    w.optionalString(record.title);
    w.optionalString(record.userTitle);
    w.optionalString(record.summary);
    w.optionalString(record.urlString);
    if (!writeValue(w, NSAny(record.metadata), 0))
        writeValue(w, NSAny(NSDictionary{}), 0);
    w.f64(std::isfinite(record.size.width) ? record.size.width : 0);
    w.f64(std::isfinite(record.size.height) ? record.size.height : 0);
    w.u16(static_cast<uint16_t>(record.orientation));
    w.optionalBlob(record.mergeableData);
    w.optionalString(record.mediaFilename);
    w.optionalBlob(record.mediaData);
    w.optionalString(record.altText);
    w.optionalString(record.tokenContentIdentifier);
    const bool writePages = depth < kMaxRecordDepth;
    w.u32(writePages ? static_cast<uint32_t>(record.subAttachments.size()) : 0);
    if (writePages) {
        for (const auto& page : record.subAttachments)
            writeRecord(w, page, depth + 1);
    }
}

SVPersistedAttachment readRecord(Reader& r, int depth) {
    SVPersistedAttachment record;
    if (depth > kMaxRecordDepth) {
        r.fail();
        return record;
    }
    record.identifier = r.str();
    record.typeUTI = r.str();
    record.isInline = r.flag();
    record.attachmentType = static_cast<int16_t>(r.u16());
    record.title = r.optionalString();
    record.userTitle = r.optionalString();
    record.summary = r.optionalString();
    record.urlString = r.optionalString();
    NSAny metadata = readValue(r, 0);
    if (r.ok()) {
        if (const NSDictionary* dictionary = metadata.dictionary())
            record.metadata = *dictionary;
        else
            r.fail();
    }
    record.size.width = r.finite();
    record.size.height = r.finite();
    record.orientation = static_cast<int16_t>(r.u16());
    record.mergeableData = r.optionalBlob();
    record.mediaFilename = r.optionalString();
    record.mediaData = r.optionalBlob();
    record.altText = r.optionalString();
    record.tokenContentIdentifier = r.optionalString();
    // A record takes at least 40 bytes, so a forged page count fails at once.
    uint32_t pages = r.count(40);
    for (uint32_t i = 0; i < pages && r.ok(); ++i)
        record.subAttachments.push_back(readRecord(r, depth + 1));
    if (r.ok() && record.identifier.empty())
        r.fail();
    return record;
}

SVPersistedAttachment recordOfAttachment(const SVAttachment& attachment, int depth) {
    SVPersistedAttachment record;
    record.identifier = attachment.identifier();
    record.typeUTI = attachment.typeUTI();
    record.attachmentType = attachment.attachmentType();
    record.title = attachment.title();
    record.userTitle = attachment.userTitle();
    record.summary = attachment.summary();
    record.urlString = attachment.urlString();
    record.metadata = attachment.metadata();
    record.size = attachment.size();
    record.orientation = attachment.orientation();
    record.mergeableData = attachment.mergeableData();
    if (auto media = attachment.media()) {
        record.mediaFilename = media->filename();
        record.mediaData = media->data();
    }
    if (depth < kMaxRecordDepth) {
        for (const auto& page : attachment.subAttachments()) {
            if (page)
                record.subAttachments.push_back(recordOfAttachment(*page, depth + 1));
        }
    }
    return record;
}

} // namespace

void SVDataPersister::persistAttachment(const SVAttachment& attachment) {
    if (_records.count(attachment.identifier()))
        return;
    addRecord(recordOfAttachment(attachment, 0));
}

void SVDataPersister::persistInlineAttachment(const SVInlineAttachment& attachment) {
    if (_records.count(attachment.identifier()))
        return;
    SVPersistedAttachment record;
    record.identifier = attachment.identifier();
    record.typeUTI = attachment.typeUTI();
    record.isInline = true;
    record.altText = attachment.altText();
    record.tokenContentIdentifier = attachment.tokenContentIdentifier();
    addRecord(std::move(record));
}

void SVDataPersister::addRecord(SVPersistedAttachment record) {
    if (record.identifier.empty())
        return;
    std::string identifier = record.identifier;
    _records.emplace(std::move(identifier), std::move(record));
}

const SVPersistedAttachment* SVDataPersister::recordForIdentifier(const std::string& identifier) const {
    auto it = _records.find(identifier);
    return it == _records.end() ? nullptr : &it->second;
}

NSData SVDataPersister::serializedData() const {
    Writer w;
    w.bytes.insert(w.bytes.end(), std::begin(kMagic), std::end(kMagic));
    w.u16(kVersion);
    w.u8(_forPasteboard ? kFlagForPasteboard : 0);
    w.optionalString(_objectIdentifier);
    w.u32(static_cast<uint32_t>(_records.size()));
    for (const auto& [identifier, record] : _records)
        writeRecord(w, record, 0);
    return NSData(std::move(w.bytes));
}

std::expected<std::shared_ptr<SVDataPersister>, NSError> SVDataPersister::fromData(const NSData& data) {
    auto malformed = [](const std::string& why) {
        return std::unexpected(NSError::withDescription(SVDataPersisterErrorDomain,
                                                        SVDataPersisterErrorMalformed,
                                                        "The attachment data is damaged: " + why + "."));
    };
    Reader r(data);
    const uint8_t* magic = r.take(sizeof kMagic);
    if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return malformed("unknown format");
    uint16_t version = r.u16();
    if (!r.ok())
        return malformed("no version");
    if (version > kVersion) {
        return std::unexpected(
            NSError::withDescription(SVDataPersisterErrorDomain, SVDataPersisterErrorUnsupportedVersion,
                                     "The attachment data was written by a newer version."));
    }
    uint8_t flags = r.u8();
    std::optional<std::string> objectIdentifier = r.optionalString();
    if (!r.ok() || (flags & ~kFlagForPasteboard) != 0)
        return malformed("bad header");
    auto persister = make(std::move(objectIdentifier), (flags & kFlagForPasteboard) != 0);
    uint32_t count = r.count(40);
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        SVPersistedAttachment record = readRecord(r, 0);
        if (!r.ok())
            break;
        if (persister->_records.count(record.identifier))
            return malformed("repeated attachment");
        persister->addRecord(std::move(record));
    }
    if (!r.ok() || !r.atEnd())
        return malformed("bad attachment record");
    return persister;
}
