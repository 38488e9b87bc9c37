#pragma once
// Edits of a shared note's text (and of its tables' cells) as activity events, read on demand from
// the edit records the text keeps: who changed which range, from which replica, when.
#include "activity/SVActivityEvent.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/TTTextEdit.h"
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SVAttachment;
class SVNote;
class TTTextStorage;

// Whether the text holds a character that is not Unicode white space (U+FFFC is not white space;
// an unpaired surrogate counts as a character).
bool sv_containsNonWhitespaceCharacters(std::u16string_view text);

struct SVNoteEditActivityEvent {
    enum class Kinds { default_, recent, other };
    static std::string rawValue(Kinds kind);
    static std::optional<Kinds> kindFromRawValue(std::string_view raw);

    // Where edited text lives: the note's own text, or one cell of a table attachment.
    struct TextStorageOwners {
        std::shared_ptr<SVNote> note;             // for a note owner
        std::shared_ptr<SVAttachment> attachment; // for a table owner
        NSUUID columnId = NSUUID::nullUUID();
        NSUUID rowId = NSUUID::nullUUID();

        static TextStorageOwners forNote(std::shared_ptr<SVNote> note) { return {std::move(note), nullptr}; }
        static TextStorageOwners forTable(std::shared_ptr<SVAttachment> attachment, NSUUID columnId,
                                          NSUUID rowId) {
            return {nullptr, std::move(attachment), columnId, rowId};
        }
        bool isTable() const { return attachment != nullptr; }
        auto key() const {
            return std::tuple(isTable() ? 1 : 0,
                              isTable() ? static_cast<const void*>(attachment.get())
                                        : static_cast<const void*>(note.get()),
                              columnId.UUIDString(), rowId.UUIDString());
        }
        bool operator==(const TextStorageOwners& other) const { return key() == other.key(); }
        bool operator<(const TextStorageOwners& other) const { return key() < other.key(); }
    };

    NSDate timestamp = NSDate::now();
    SVActivityEventObject object;
    SVActivityEventParticipant participant;
    Kinds kind = Kinds::default_;
    std::map<TextStorageOwners, std::shared_ptr<TTTextStorage>> textStorages;
    std::map<TextStorageOwners, std::vector<TTTextEdit>> edits; // a set per owner

    // From the earliest to the latest timestamp of the edit records; the timestamp when none has one.
    SVDateInterval timeInterval() const;
    // The identifiers of the table attachments among the storages' owners.
    std::set<std::string> associatedAttachmentIds() const;
    // Per owner with a storage and edits: the text from the first edited character to the last
    // (untouched text between edits included), cut from the storage's current text. Ranges that
    // reach past the text are cut at its end.
    std::map<TextStorageOwners, NSAttributedString> texts() const;

    bool operator==(const SVNoteEditActivityEvent& other) const;
    size_t hash() const;

    // One event per qualifying edit record of the storage, in the storage's order. An edit must be
    // attributable to a user, show non-white-space text and, with an after date, be trusted and
    // strictly later than it.
    static std::vector<SVNoteEditActivityEvent> events(const std::shared_ptr<TTTextStorage>& textStorage,
                                                       const TextStorageOwners& owner,
                                                       std::optional<NSDate> afterDate,
                                                       std::optional<NSDate> recentSinceDate);
    // The events of every cell of a table attachment, cell after cell as the table visits them.
    static std::vector<SVNoteEditActivityEvent>
    eventsForTableAttachment(const std::shared_ptr<SVAttachment>& attachment, std::optional<NSDate> afterDate,
                             std::optional<NSDate> recentSinceDate);
};

static_assert(SVActivityEvent<SVNoteEditActivityEvent>);

// A shared note's edit events since it was shared (those of kind `other` always), newest first.
std::vector<SVNoteEditActivityEvent> SVEditActivityEvents(const std::shared_ptr<SVNote>& note);
// Whether another user edited the note after the user last looked at its recent updates.
bool hasRecentExternalEdits(const std::shared_ptr<SVNote>& note);
