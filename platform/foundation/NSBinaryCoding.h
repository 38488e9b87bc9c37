#pragma once
// A small little-endian byte codec for the project's own binary forms, and the encoding of plain
// NSAny values in it. The reader never reads past the end: every read checks the bytes left, and
// after the first failure every later read fails too and answers zero / empty, so a caller reads a
// whole record and looks at ok() once.
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Width of the byte count in front of a blob.
enum class NSBinaryLengthWidth : uint8_t { Bits32 = 4, Bits64 = 8 };

class NSBinaryWriter {
public:
    // Takes room for `bytes` bytes in all at once, for a writer that knows its size beforehand.
    void reserve(size_t bytes) { _bytes.reserve(bytes); }
    void u8(uint8_t v) { _bytes.push_back(v); }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void i64(int64_t v) { le(static_cast<uint64_t>(v), 8); }
    void f64(double v);
    void raw(std::string_view bytes) { _bytes.insert(_bytes.end(), bytes.begin(), bytes.end()); }
    void raw(std::span<const uint8_t> bytes) { _bytes.insert(_bytes.end(), bytes.begin(), bytes.end()); }
    // u32 byte count, then the bytes.
    void str(std::string_view s);
    // A byte count of `width`, then the bytes. Data longer than the width can count is the
    // caller's to refuse (fitsBlob).
    void blob(const NSData& d, NSBinaryLengthWidth width = NSBinaryLengthWidth::Bits64);
    static bool fitsBlob(const NSData& d, NSBinaryLengthWidth width);

    // Writing a count before items that may be left out: reserve it, then fill it in.
    size_t reserveU32() {
        size_t at = _bytes.size();
        u32(0);
        return at;
    }
    void patchU32(size_t at, uint32_t v);
    // Undoing a partly written item.
    size_t size() const { return _bytes.size(); }
    void truncate(size_t size) { _bytes.resize(std::min(size, _bytes.size())); }

    const std::vector<uint8_t>& bytes() const { return _bytes; }
    NSData data() && { return NSData(std::move(_bytes)); }

private:
    void le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            _bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> _bytes;
};

class NSBinaryReader {
public:
    explicit NSBinaryReader(std::span<const uint8_t> bytes) : _bytes(bytes) {}
    explicit NSBinaryReader(const NSData& data) : _bytes(data.bytes) {}
    NSBinaryReader(NSData&&) = delete; // the reader does not own its bytes

    bool ok() const { return _ok; }
    bool atEnd() const { return _pos == _bytes.size(); }
    size_t remaining() const { return _bytes.size() - _pos; }
    void fail() { _ok = false; }

    // The next `n` bytes, or nullptr (and failed) when fewer are left.
    const uint8_t* take(uint64_t n);
    // The next bytes are exactly `expected` (fails otherwise).
    bool expect(std::string_view expected);

    uint8_t u8() { return static_cast<uint8_t>(le(1)); }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    uint64_t u64() { return le(8); }
    int64_t i64() { return static_cast<int64_t>(le(8)); }
    double f64();
    // A finite double; NaN and infinities fail the read.
    double finite();
    // A byte that is 0 or 1; anything else fails the read.
    bool flag();
    // A u32 byte count and that many bytes of valid UTF-8; anything else fails the read.
    std::string str();
    NSData blob(NSBinaryLengthWidth width = NSBinaryLengthWidth::Bits64);
    // A u32 count of items taking at least `minimumItemSize` bytes each (at least one): a count
    // the bytes left cannot hold fails at once, so a forged count never makes the caller loop or
    // reserve for it.
    uint32_t count(size_t minimumItemSize);

private:
    uint64_t le(int n);
    std::span<const uint8_t> _bytes;
    size_t _pos = 0;
    bool _ok = true;
};

// The layout of plain values in one binary form: a one-byte tag, then the body. Numbers and dates
// are 8 bytes (an integer two's complement, a double or date its IEEE bits, dates as seconds since
// the reference date); a string is a str; data a blob of `dataLength`; an array a u32 count and
// its items; a dictionary a u32 count and per entry a str key and its value.
struct NSBinaryValueFormat {
    struct Tags {
        uint8_t boolean, integer, real, string, data, date, array, dictionary;
    };
    Tags tags;
    NSBinaryLengthWidth dataLength = NSBinaryLengthWidth::Bits64;
    int maxDepth = 16;
    // Writes an object value (its own tag and body) and answers true, or answers false to leave
    // the value out. Without it objects are left out.
    std::function<bool(NSBinaryWriter&, const std::shared_ptr<NSObject>&)> writeObject = {};
    // Reads the body of a tag that is none of the plain ones; nil (or a failed reader) refuses the
    // tag. Without it such tags fail the read. Every tag's body must take at least one byte.
    std::function<NSAny(NSBinaryReader&, uint8_t tag)> readTag = {};
};

// Writes `value` and answers true; answers false and leaves the writer as it was for a value that
// cannot be written (nil, a non-finite number or date, a string that is not UTF-8, an object the
// format does not write). Array items and dictionary entries that cannot be written, or would nest
// deeper than maxDepth, are left out of their container.
bool NSBinaryWriteValue(NSBinaryWriter& writer, const NSAny& value, const NSBinaryValueFormat& format);
// Reads one value; nil with the reader failed on anything malformed.
NSAny NSBinaryReadValue(NSBinaryReader& reader, const NSBinaryValueFormat& format);
