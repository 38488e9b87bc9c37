/*
 * Appends values to a growing byte vector and reads them back through a bounded cursor, lowest
 * byte first on any machine. Fixed-width reads go through le() and le() through take(), so one
 * bounds check and one sticky failure flag cover the whole reader. On top of that, writeValue and
 * readValue recurse over an NSAny, choosing the body by a tag the format supplies. Both sides must
 * use the same format: tags, blob count width and depth limit are not stored in the bytes.
 */
#include "foundation/NSBinaryCoding.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/NSString.h"

// ---- NSBinaryWriter ----

void NSBinaryWriter::f64(double v) {
    // memcpy moves the bit pattern without a numeric conversion, so negative zero and NaN payloads
    // survive; refusing non-finite numbers is left to writeValue and finite().
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
}

void NSBinaryWriter::str(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    raw(s);
}

bool NSBinaryWriter::fitsBlob(const NSData& d, NSBinaryLengthWidth width) {
    return width == NSBinaryLengthWidth::Bits64 || d.length() <= std::numeric_limits<uint32_t>::max();
}

void NSBinaryWriter::blob(const NSData& d, NSBinaryLengthWidth width) {
    // The enum's value is the byte count itself, 4 or 8. At 4, le() drops the upper half of a
    // longer length, and the count would then disagree with the bytes that follow, hence the
    // fitsBlob test beforehand.
    le(d.length(), static_cast<int>(width));
    raw(std::span<const uint8_t>(d.bytes));
}

void NSBinaryWriter::patchU32(size_t at, uint32_t v) {
    // Overwrites bytes in place and never grows the buffer; positions past the end are skipped.
    // The order must match le(): 0x0102 is stored as 02 01 00 00.
    for (size_t i = 0; i < 4 && at + i < _bytes.size(); ++i)
        _bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- NSBinaryReader ----

const uint8_t* NSBinaryReader::take(uint64_t n) {
    // The request is compared with what is left rather than added to _pos, so a huge 64-bit count
    // cannot wrap around and pass. A failed take leaves _pos where it was.
    if (!_ok || n > remaining()) {
        _ok = false;
        return nullptr;
    }
    const uint8_t* p = _bytes.data() + _pos;
    _pos += static_cast<size_t>(n);
    return p;
}

bool NSBinaryReader::expect(std::string_view expected) {
    const uint8_t* p = take(expected.size());
    if (p && std::memcmp(p, expected.data(), expected.size()) != 0)
        _ok = false;
    return _ok;
}

uint64_t NSBinaryReader::le(int n) {
    const uint8_t* p = take(static_cast<uint64_t>(n));
    if (!p)
        return 0;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    // Bytes 34 12 read with n = 2 give 0x34 | 0x12 << 8 = 0x1234.
    return v;
}

double NSBinaryReader::f64() {
    uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

double NSBinaryReader::finite() {
    double v = f64();
    if (!std::isfinite(v))
        _ok = false;
    // The rejected NaN or infinity is replaced by 0, so a caller that checks ok() only at the end
    // never computes with it.
    return _ok ? v : 0;
}

bool NSBinaryReader::flag() {
    uint8_t v = u8();
    if (v > 1)
        _ok = false;
    return _ok && v == 1;
}

std::string NSBinaryReader::str() {
    uint32_t n = u32();
    const uint8_t* p = take(n);
    if (!p)
        return {};
    std::string s(reinterpret_cast<const char*>(p), n);
    if (!NSIsValidUTF8(s)) {
        _ok = false;
        return {};
    }
    return s;
}

NSData NSBinaryReader::blob(NSBinaryLengthWidth width) {
    uint64_t n = le(static_cast<int>(width));
    const uint8_t* p = take(n);
    if (!p)
        return {};
    return NSData(std::vector<uint8_t>(p, p + n));
}

uint32_t NSBinaryReader::count(size_t minimumItemSize) {
    uint32_t n = u32();
    // Dividing the bytes left avoids the overflow that multiplying the count could cause. With 20
    // bytes left and 6-byte items, 20 / 6 = 3, so a count of 3 passes and 4 fails.
    if (_ok && n > remaining() / std::max<size_t>(minimumItemSize, 1))
        _ok = false;
    return _ok ? n : 0;
}

// ---- Values ----

namespace {

// The smallest value is a tag and a one-byte body (a boolean), so an array item takes at least two
// bytes and a dictionary entry six (an empty key and a value).
constexpr size_t kMinimumValueSize = 2;
constexpr size_t kMinimumEntrySize = 4 + kMinimumValueSize;

// Every path that answers false leaves the writer at the size it had on entry: plain values are
// checked before their tag is written, and the object branch truncates. The array loop relies on
// this.
bool writeValue(NSBinaryWriter& w, const NSAny& value, const NSBinaryValueFormat& format, int depth) {
    // The outermost value has depth 0, so a value may sit inside at most maxDepth containers.
    // readValue applies the same limit, but fails the whole read instead of dropping the item.
    if (depth > format.maxDepth)
        return false;
    const auto& tags = format.tags;
    const auto& storage = value.storage();
    if (auto b = std::get_if<bool>(&storage)) {
        w.u8(tags.boolean);
        w.u8(*b ? 1 : 0);
    } else if (auto i = std::get_if<int64_t>(&storage)) {
        w.u8(tags.integer);
        w.i64(*i);
    } else if (auto d = std::get_if<double>(&storage)) {
        if (!std::isfinite(*d))
            return false;
        w.u8(tags.real);
        w.f64(*d);
    } else if (auto s = std::get_if<std::string>(&storage)) {
        // The reader refuses strings that are not UTF-8; writing one would spoil the whole form.
        if (!NSIsValidUTF8(*s))
            return false;
        w.u8(tags.string);
        w.str(*s);
    } else if (auto data = std::get_if<NSData>(&storage)) {
        if (!NSBinaryWriter::fitsBlob(*data, format.dataLength))
            return false;
        w.u8(tags.data);
        w.blob(*data, format.dataLength);
    } else if (auto date = std::get_if<NSDate>(&storage)) {
        if (!std::isfinite(date->timeIntervalSinceReferenceDate))
            return false;
        w.u8(tags.date);
        w.f64(date->timeIntervalSinceReferenceDate);
    } else if (auto array = std::get_if<NSArray>(&storage)) {
        w.u8(tags.array);
        const size_t at = w.reserveU32();
        uint32_t n = 0;
        // Only written items are counted, and later ones move up: {1, nil, true} becomes count 2
        // and takes 1 + 4 + 9 + 2 = 16 bytes.
        for (const auto& item : *array)
            n += writeValue(w, item, format, depth + 1) ? 1 : 0;
        w.patchU32(at, n);
    } else if (auto dictionary = std::get_if<NSDictionary>(&storage)) {
        w.u8(tags.dictionary);
        const size_t at = w.reserveU32();
        uint32_t n = 0;
        for (const auto& [key, item] : *dictionary) {
            if (!NSIsValidUTF8(key))
                continue;
            const size_t entry = w.size();
            w.str(key);
            if (!writeValue(w, item, format, depth + 1)) {
                // The key is already in the buffer when its value is refused; left there, it would
                // be read as the start of the next entry.
                w.truncate(entry);
                continue;
            }
            ++n;
        }
        w.patchU32(at, n);
    } else if (auto object = std::get_if<std::shared_ptr<NSObject>>(&storage)) {
        const size_t start = w.size();
        // The callback may have written part of its form before answering false, so its bytes are
        // cut off here.
        if (!*object || !format.writeObject || !format.writeObject(w, *object)) {
            w.truncate(start);
            return false;
        }
    } else {
        return false;
    }
    return true;
}

NSAny readValue(NSBinaryReader& r, const NSBinaryValueFormat& format, int depth) {
    if (depth > format.maxDepth) {
        r.fail();
        return {};
    }
    const auto& tags = format.tags;
    const uint8_t tag = r.u8();
    if (!r.ok())
        return {};
    NSAny value;
    if (tag == tags.boolean) {
        value = NSAny(r.flag());
    } else if (tag == tags.integer) {
        value = NSAny(r.i64());
    } else if (tag == tags.real) {
        value = NSAny(r.finite());
    } else if (tag == tags.string) {
        value = NSAny(r.str());
    } else if (tag == tags.data) {
        value = NSAny(r.blob(format.dataLength));
    } else if (tag == tags.date) {
        value = NSAny(NSDate(r.finite()));
    } else if (tag == tags.array) {
        uint32_t n = r.count(kMinimumValueSize);
        NSArray array;
        for (uint32_t i = 0; i < n && r.ok(); ++i)
            array.push_back(readValue(r, format, depth + 1));
        value = NSAny(std::move(array));
    } else if (tag == tags.dictionary) {
        uint32_t n = r.count(kMinimumEntrySize);
        NSDictionary dictionary;
        for (uint32_t i = 0; i < n && r.ok(); ++i) {
            std::string key = r.str();
            NSAny item = readValue(r, format, depth + 1);
            // An entry that failed partway is not stored. When a key occurs twice in the bytes,
            // the later value replaces the earlier one.
            if (r.ok())
                dictionary[std::move(key)] = std::move(item);
        }
        value = NSAny(std::move(dictionary));
    } else if (format.readTag) {
        value = format.readTag(r, tag);
        // Nil counts as a refusal even if the callback left the reader ok, so a nil result always
        // comes with a failed reader.
        if (value.isNil())
            r.fail();
    } else {
        r.fail();
    }
    // Containers filled up to the point of failure are discarded, never returned in part.
    return r.ok() ? value : NSAny();
}

} // namespace

bool NSBinaryWriteValue(NSBinaryWriter& writer, const NSAny& value, const NSBinaryValueFormat& format) {
    const size_t start = writer.size();
    if (writeValue(writer, value, format, 0))
        return true;
    writer.truncate(start);
    return false;
}

NSAny NSBinaryReadValue(NSBinaryReader& reader, const NSBinaryValueFormat& format) {
    // Bytes after the value stay unread; a caller that expects none checks atEnd().
    return readValue(reader, format, 0);
}
