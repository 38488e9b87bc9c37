#pragma once
// The text of a note (or of a table cell) in the note text model: an attributed UTF-16 string
// with the stored attributes of TTAttributeNames.h, plus the edit records that tell which replica
// wrote which characters and when. Persisted as one document (serializedData / fromData).
//
// Not thread-safe: it belongs to the note (and context queue) that owns it.
#include "foundation/NSAttributedString.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include "velloe_shared/TTTextEdit.h"
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern const NSErrorDomain TTMergeableStringErrorDomain;
enum : int64_t {
    TTMergeableStringErrorCorruptDocument = 1,    // the bytes are no text document of ours
    TTMergeableStringErrorUnsupportedVersion = 2, // written by a newer version
};

class TTMergeableAttributedString final : public NSObject {
public:
    // An empty text whose edits are recorded for `replicaID` (a fresh UUID when empty).
    explicit TTMergeableAttributedString(std::string replicaID = {});
    [[nodiscard]] static std::shared_ptr<TTMergeableAttributedString> make(std::string replicaID = {}) {
        return std::make_shared<TTMergeableAttributedString>(std::move(replicaID));
    }
    // A text read from a persisted document. Attributes that are not stored attributes and
    // values of classes without a coder are dropped (TTAttributeValueCoder.h). What another
    // device may have damaged costs only itself: each byte sequence that is not UTF-8, each raw
    // control character and each bad escape inside the document's strings (a lone surrogate) is
    // read as U+FFFD, and an edit record that cannot be used (out of order, outside the text, not
    // numeric, without a replica) is left out; readDamage() counts both. A document that is not
    // one of ours even so (not JSON, nested deeper than any of ours, without its text or runs) is
    // an error, never a partial text.
    [[nodiscard]] static std::expected<std::shared_ptr<TTMergeableAttributedString>, NSError>
    fromData(const NSData& data, std::string replicaID = {});
    // The text of a document that holds plain text only (no stored attributes, no edit records)
    // and nothing but what this program writes, read without building an attributed string:
    // appended to `into`, true. False, with `into` as it was, for every other document, which
    // fromData must then read: a false says nothing about whether it is readable. What this
    // answers true for, fromData reads as the same characters without attributes or edits.
    [[nodiscard]] static bool appendPlainTextOfData(std::string_view data, std::u16string& into);
    // The persisted document: the text, its stored attributes and the edit records.
    NSData serializedData() const;
    // What fromData met that another writer damaged (zero for a text made here).
    struct ReadDamage {
        size_t replacedSequences = 0; // read as U+FFFD
        size_t editsLeftOut = 0;      // edit records that could not be used
        bool any() const { return replacedSequences != 0 || editsLeftOut != 0; }
    };
    const ReadDamage& readDamage() const { return _readDamage; }

    // The replica that new edits are recorded for.
    const std::string& replicaID() const { return _replicaID; }
    void setReplicaID(std::string replicaID) { _replicaID = std::move(replicaID); }

    const NSAttributedString& attributedString() const { return *_string; }
    const std::u16string& string() const;
    NSUInteger length() const;

    // --- editing: every change that replaces characters records an edit for `replicaID` at the
    // clock's now (or at `timestamp` when given) and bumps changeCount. Consecutive edits of this
    // replica inside or at the end of the characters it last put in (typing, a correction while
    // typing) extend that edit, which then carries the time of the latest of them: the records
    // grow with the runs of writing, not with the keystrokes.
    void replaceCharactersInRange(NSRange range, const NSAttributedString& replacement);
    void replaceCharactersInRange(NSRange range, const NSAttributedString& replacement, NSDate timestamp);
    // Plain characters take the attributes of the first replaced character (or of the one before
    // the range when nothing is replaced), as an attributed string does.
    void replaceCharactersInRange(NSRange range, const std::u16string& characters);
    void insertAttributedString(const NSAttributedString& string, NSUInteger location);
    void appendAttributedString(const NSAttributedString& string);
    void deleteCharactersInRange(NSRange range);
    // Replaces the whole text (one edit covering it, or none for an empty text).
    void setAttributedString(const NSAttributedString& string);

    // Attribute changes do not make edit records.
    void setAttributes(const NSAttributes& attributes, NSRange range);
    void addAttribute(const std::string& name, const NSAny& value, NSRange range);
    void addAttributes(const NSAttributes& attributes, NSRange range);
    void removeAttribute(const std::string& name, NSRange range);

    // The edit records, in text order.
    const std::vector<TTTextEdit>& edits() const { return _edits; }
    // Replaces the edit records (import of archived attributions); records are clipped to the
    // text, empty ones dropped and overlaps resolved in favour of the later timestamp.
    void setEdits(std::vector<TTTextEdit> edits);
    // The text over `range` whose runs carry TTAttributeNameReplicaID and
    // TTAttributeNameTimestamp of the edits that wrote them (characters no edit covers carry
    // neither).
    NSAttributedString authorAttributedString(NSRange range) const;
    // The distinct replicas of the edit records, in order of first appearance.
    std::vector<std::string> replicaIDsOfEdits() const;

    // Grows by one with every change (text, attributes or records).
    uint64_t changeCount() const { return _changeCount; }
    // Observers called after every change, in the order they were added (the owning note marks
    // itself changed with one; a text storage showing the text may add its own). The token
    // removes it again.
    uint64_t addChangeObserver(std::function<void()> observer);
    void removeChangeObserver(uint64_t token);

    bool isEqual(const NSObject& other) const override; // same text, attributes and edits
    std::string description() const override;

private:
    void recordEdit(NSRange replaced, NSUInteger insertedLength, NSDate timestamp);
    // Records an edit inside the open run of writing by extending its record; NO when the edit
    // lies outside it (or no run is open).
    bool extendWritingRun(NSRange replaced, NSUInteger insertedLength, NSDate timestamp);
    void didChange();

    std::shared_ptr<NSMutableAttributedString> _string;
    std::vector<TTTextEdit> _edits;
    // The record of the characters this replica last put in, while edits may extend it (not
    // stored: a text read again starts new records).
    std::optional<NSRange> _writingRun;
    std::string _replicaID;
    uint64_t _changeCount = 0;
    ReadDamage _readDamage;
    std::vector<std::pair<uint64_t, std::function<void()>>> _observers;
    uint64_t _nextObserverToken = 1;
};
