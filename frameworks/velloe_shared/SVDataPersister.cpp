/*
 * Copies attachments and inline attachments into plain records keyed by identifier, and turns that
 * set into one binary block and back. Persisting fills the set, with an attachment's
 * sub-attachments nested inside its record. Serializing writes a header (magic, version, flags,
 * optional object identifier), then the record count and the records. Loading reads the same
 * sequence and gives either a complete persister or an error, never a partly filled one. Fields
 * carry no tags, so writeRecord and readRecord must agree on order and width, and a change to the
 * layout needs a new version number.
 */
#include "velloe_shared/SVDataPersister.h"
#include "foundation/ConstantInitialization.h"

#include <cmath>

#include "foundation/NSBinaryCoding.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"

namespace {

constexpr std::string_view kMagic = "SVDP";
constexpr uint16_t kPersistedDataVersion = 1;
constexpr uint8_t kFlagForPasteboard = 1;
// Gallery pages are one level below their gallery; anything deeper is malformed.
constexpr int kMaxRecordDepth = 2;

// clang-format off
const NSBinaryValueFormat kValueFormat{
    .tags = {.boolean = 1, .integer = 2, .real = 3, .string = 4,
             .data = 5, .date = 6, .array = 7, .dictionary = 8},
    .dataLength = NSBinaryLengthWidth::Bits64,
};
// clang-format on

void writeOptionalString(NSBinaryWriter& w, const std::optional<std::string>& s) {
    // The leading byte tells a missing string from an empty one: 0 and nothing more, or 1 followed
    // by the string.
    w.u8(s ? 1 : 0);
    if (s)
        w.str(*s);
}

void writeOptionalBlob(NSBinaryWriter& w, const std::optional<NSData>& d) {
    w.u8(d ? 1 : 0);
    if (d)
        w.blob(*d);
}

// nullopt means either absent or unreadable; the caller tells them apart by asking the reader's
// ok().
std::optional<std::string> readOptionalString(NSBinaryReader& r) {
    if (!r.flag())
        return std::nullopt;
    std::string s = r.str();
    return r.ok() ? std::optional<std::string>(std::move(s)) : std::nullopt;
}

std::optional<NSData> readOptionalBlob(NSBinaryReader& r) {
    if (!r.flag())
        return std::nullopt;
    NSData d = r.blob();
    return r.ok() ? std::optional<NSData>(std::move(d)) : std::nullopt;
}

void writeRecord(NSBinaryWriter& w, const SVPersistedAttachment& record, int depth) {
    w.str(record.identifier);
    w.str(record.typeUTI);
    w.u8(record.isInline ? 1 : 0);
    // Signed values travel as their 16-bit pattern: -1 is written as 65535 and the cast in
    // readRecord makes it -1 again.
    w.u16(static_cast<uint16_t>(record.attachmentType));
    writeOptionalString(w, record.title);
    writeOptionalString(w, record.userTitle);
    writeOptionalString(w, record.summary);
    writeOptionalString(w, record.urlString);
    // A dictionary always writes (entries that cannot are left out).
    NSBinaryWriteValue(w, NSAny(record.metadata), kValueFormat);
    // readRecord takes the size through finite(), so a NaN or infinite side is stored as 0.
    w.f64(std::isfinite(record.size.width) ? record.size.width : 0);
    w.f64(std::isfinite(record.size.height) ? record.size.height : 0);
    w.u16(static_cast<uint16_t>(record.orientation));
    writeOptionalBlob(w, record.mergeableData);
    writeOptionalString(w, record.mediaFilename);
    writeOptionalBlob(w, record.mediaData);
    writeOptionalString(w, record.altText);
    writeOptionalString(w, record.tokenContentIdentifier);
    // Records at depth 0 and 1 write their pages; one at depth 2 writes a count of 0, which keeps
    // the output within the depth readRecord accepts.
    const bool writePages = depth < kMaxRecordDepth;
    w.u32(writePages ? static_cast<uint32_t>(record.subAttachments.size()) : 0);
    if (writePages) {
        for (const auto& page : record.subAttachments)
            writeRecord(w, page, depth + 1);
    }
}

// Errors stay in the reader rather than in the result: after a failure the returned record is only
// partly filled, and the caller must check ok() before using it.
SVPersistedAttachment readRecord(NSBinaryReader& r, int depth) {
    SVPersistedAttachment record;
    // Bounds the recursion on nested input: a depth 2 record that claims a page leads here with
    // depth 3, and the whole load fails.
    if (depth > kMaxRecordDepth) {
        r.fail();
        return record;
    }
    record.identifier = r.str();
    record.typeUTI = r.str();
    record.isInline = r.flag();
    record.attachmentType = static_cast<int16_t>(r.u16());
    record.title = readOptionalString(r);
    record.userTitle = readOptionalString(r);
    record.summary = readOptionalString(r);
    record.urlString = readOptionalString(r);
    NSAny metadata = NSBinaryReadValue(r, kValueFormat);
    if (r.ok()) {
        // The value format can hold other kinds, such as a string or an array, but only a
        // dictionary is valid as metadata.
        if (const NSDictionary* dictionary = metadata.dictionary())
            record.metadata = *dictionary;
        else
            r.fail();
    }
    record.size.width = r.finite();
    record.size.height = r.finite();
    record.orientation = static_cast<int16_t>(r.u16());
    record.mergeableData = readOptionalBlob(r);
    record.mediaFilename = readOptionalString(r);
    record.mediaData = readOptionalBlob(r);
    record.altText = readOptionalString(r);
    record.tokenContentIdentifier = readOptionalString(r);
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
    // Without media both fields stay unset.
    if (auto media = attachment.media()) {
        record.mediaFilename = media->filename();
        record.mediaData = media->data();
    }
    // The same limit as in writeRecord, so no pages are gathered that would not be written.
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
    // The first record for an identifier wins. Asking before the record is built also spares
    // copying the media data and pages again.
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

// Pages are not entered under their own identifiers, only inside the record that holds them.
void SVDataPersister::addRecord(SVPersistedAttachment record) {
    // The identifier is the key, and readRecord refuses an empty one, so such a record is dropped
    // here.
    if (record.identifier.empty())
        return;
    // The key is copied first because the record itself is moved in the same call.
    std::string identifier = record.identifier;
    _records.emplace(std::move(identifier), std::move(record));
}

// Finds top-level records only; a gallery's page is reached through the gallery's subAttachments.
const SVPersistedAttachment* SVDataPersister::recordForIdentifier(const std::string& identifier) const {
    auto it = _records.find(identifier);
    return it == _records.end() ? nullptr : &it->second;
}

NSData SVDataPersister::serializedData() const {
    NSBinaryWriter w;
    w.raw(kMagic);
    w.u16(kPersistedDataVersion);
    w.u8(_forPasteboard ? kFlagForPasteboard : 0);
    writeOptionalString(w, _objectIdentifier);
    w.u32(static_cast<uint32_t>(_records.size()));
    for (const auto& [identifier, record] : _records)
        writeRecord(w, record, 0);
    return std::move(w).data();
}

std::expected<std::shared_ptr<SVDataPersister>, NSError> SVDataPersister::fromData(const NSData& data) {
    auto malformed = [](const std::string& why) {
        return std::unexpected(NSError::withDescription(SVDataPersisterErrorDomain,
                                                        SVDataPersisterErrorMalformed,
                                                        "The attachment data is damaged: " + why + "."));
    };
    NSBinaryReader r(data);
    if (!r.expect(kMagic))
        return malformed("unknown format");
    uint16_t version = r.u16();
    if (!r.ok())
        return malformed("no version");
    // Checked before anything else is parsed, so data of version 2 is reported as unsupported
    // rather than as damaged.
    if (version > kPersistedDataVersion) {
        return std::unexpected(
            NSError::withDescription(SVDataPersisterErrorDomain, SVDataPersisterErrorUnsupportedVersion,
                                     "The attachment data was written by a newer version."));
    }
    uint8_t flags = r.u8();
    std::optional<std::string> objectIdentifier = readOptionalString(r);
    // Only flag values 0 and 1 pass: 2 leaves a bit outside the known flag and is refused.
    if (!r.ok() || (flags & ~kFlagForPasteboard) != 0)
        return malformed("bad header");
    auto persister = make(std::move(objectIdentifier), (flags & kFlagForPasteboard) != 0);
    uint32_t count = r.count(40);
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        SVPersistedAttachment record = readRecord(r, 0);
        // Leaves before the half-read record is looked up or added; the check after the loop
        // reports the failure.
        if (!r.ok())
            break;
        // addRecord would not report a repeated identifier, so it is refused here.
        if (persister->_records.count(record.identifier))
            return malformed("repeated attachment");
        persister->addRecord(std::move(record));
    }
    // Bytes left over after the last record count as damage too.
    if (!r.ok() || !r.atEnd())
        return malformed("bad attachment record");
    return persister;
}

// The constants SVDataPersister.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSErrorDomain SVDataPersisterErrorDomain = "com.corvane.velloe.data-persister";
