#pragma once
// The one live table of a table attachment, shared by every controller that shows it
// (sharedProviderForAttachment). It reads the table from the attachment's context, merges what
// another device (or a save of another replica) wrote into the live table, and tells its delegate
// around every merge that changed something.
//
// It also owns the table's pending save: an edit asks for a save, which is written after a delay
// or at once by flush(). As the provider outlives every controller that shows the table, no
// controller's going drops an edit; the note's save and the program's end flush every provider.
//
// A stored table that cannot be read is never replaced: the provider then holds an empty,
// read-only table, says why (unreadableError) and refuses to save.
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include "foundation/NSUUID.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTableLostEditKind.h"
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class NSTimer;
class SVAttachment;
class SVNote;
class SVTable;

class SVTableAttachmentProviderDelegate {
public:
    virtual ~SVTableAttachmentProviderDelegate() = default;
    virtual void tableAttachmentWillMerge() = 0;
    virtual void tableAttachmentDidMerge() = 0;
    virtual void tableAttachmentSaveOnMainThread() = 0;
    // Whether a delayed save should wait (the edited cell is mid-edit, as with marked text).
    virtual bool tableAttachmentShouldDeferSave() { return false; }
};

struct SVTableReplacedCellEdit {
    std::string attachmentIdentifier;
    NSUUID columnID, rowID; // the null UUID in the half a move does not use
    std::u16string lostText;
    std::u16string keptText;
    SVTableLostEditKind kind = SVTableLostEditKind::cellReplaced;
    // Where the cell, column or row was in this program's table before the merge.
    NSUInteger columnIndex = NSNotFound, rowIndex = NSNotFound;
};

class SVTableAttachmentProvider : public NSObject {
public:
    // The provider of the attachment (by identifier), made on first request; the same object
    // while anyone holds it. nullptr for no attachment.
    static std::shared_ptr<SVTableAttachmentProvider>
    sharedProviderForAttachment(const std::shared_ptr<SVAttachment>& attachment);
    // Whether this process only shows tables (a preview): each table is then read into what its
    // view shows (SVTableVersionedDocument::fromDataForShowing), so a tall table costs what is
    // shown, and it is never changed, merged or saved. Set before the first table is read.
    static void setTablesAreOnlyShown(bool onlyShown);
    static bool tablesAreOnlyShown();
    // A table made to be shown (a package's table decoded straight from its record) given to the
    // attachment of that identifier in place of a stored form: while tables are only shown, its
    // provider shows it, until it is forgotten (when the previewed object is let go).
    static void keepShownTableOfAttachment(const std::string& identifier, std::shared_ptr<SVTable> table);
    static void forgetShownTableOfAttachment(const std::string& identifier);

    SVTableAttachmentProvider(const std::shared_ptr<SVAttachment>& attachment,
                              std::shared_ptr<SVTable> table);
    ~SVTableAttachmentProvider() override;

    std::shared_ptr<SVTableAttachmentProviderDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVTableAttachmentProviderDelegate>& delegate) {
        _delegate = delegate;
    }
    std::shared_ptr<SVTable> table() const { return _table; }
    // The attachment in the context it was given in (the main context).
    std::shared_ptr<SVAttachment> attachment() const { return _attachment.lock(); }
    // The same attachment in the shared note context's worker context (saves run there); the
    // attachment itself when there is no shared context.
    std::shared_ptr<SVAttachment> backgroundAttachment();
    const std::string& attachmentIdentifier() const { return _identifier; }

    // Reads the attachment's stored table (on its context) and merges it into the live table.
    void updateTableFromMOC();
    // Merges serialized table data into the live table; the delegate hears of it when the table
    // changed. Malformed data changes nothing.
    [[nodiscard]] std::expected<bool, NSError> mergeTableData(const NSData& data);

    // ---- Reading ----
    // Why the stored table could not be read (truncated, corrupt, of an unknown document
    // version); nothing when it was read. Such a table is shown empty and is never changed.
    const std::optional<NSError>& unreadableError() const { return _unreadableError; }
    bool isUnreadable() const { return _unreadableError.has_value(); }
    // Whether the table may be changed and saved: it was read to be edited and its note is
    // editable.
    bool canSave() const;

    // ---- Saving ----
    // Asks for a save of the live table, written after kSVSaveDelay (or by flush).
    void setNeedsSave();
    bool hasPendingSave() const { return _needsSave; }
    // Writes the live table now: queued on the worker context (background), or written and
    // waited for on the attachment's own context.
    void save(bool background);
    // Writes a pending save and waits for every write queued so far; the error of a write that
    // failed since the last flush.
    [[nodiscard]] std::expected<void, NSError> flush();
    // Whether any live provider has an edit waiting for its save.
    static bool anyHasPendingSave();
    // Flushes every live provider (the program's end).
    [[nodiscard]] static std::expected<void, NSError> flushAll();
    // Flushes the live providers of the note's tables (every save of the note asks it first).
    [[nodiscard]] static std::expected<void, NSError> flushTablesOfNote(const SVNote& note);
    // How many table writes this process has completed: a caller compares two readings to know
    // whether a table was written in between.
    static uint64_t writeCount();
    // The edits of this program that merges with another program's saves left out, oldest first,
    // each once.
    static std::vector<SVTableReplacedCellEdit> replacedCellEdits();
    // The replica this program's edits are stamped with: one per process, so that two programs
    // editing one cell never write equal stamps.
    static const std::string& processReplicaID();

private:
    // A write of the table's stored form as it was made (nothing merged into it): the table's
    // clock when it was made, its fingerprint, and its place among this provider's saves.
    struct OwnSave {
        uint64_t clock = 0;
        SVTableStoredFormFingerprint stored;
        uint64_t sequence = 0;
    };
    void recordSaveError(const NSError& error);
    // Keeps the table a write stored, for the live table to take in as what it has seen.
    void recordLandedSave(NSData stored);
    // The same for a write of the stored form as it was made: taken in by its clock.
    void recordLandedOwnSave(const OwnSave& saved);
    // Whether the store holds the stored form a write of this provider's stored as it was made,
    // one made before the save numbered `sequence` (so that save's table holds all of it).
    bool storeHoldsOwnSaveBefore(const SVTableStoredFormFingerprint& stored, uint64_t sequence);
    // A queued write found in the store what another program saved: the table is written again,
    // merging (on the main thread, or by the next flush).
    void needMergingSave();
    // Takes in the table the last write stored (on the main thread; nothing elsewhere).
    void takeInLandedSave();
    // Waits for every write queued on the worker context so far.
    void waitForQueuedWrites();
    // Notes the edits of this program's that a merge left out; answers whether any was new.
    static bool recordReplacedCells(const std::vector<SVTableReplacedCellEdit>& replaced);

    std::weak_ptr<SVAttachment> _attachment;
    std::weak_ptr<SVAttachment> _backgroundAttachment;
    std::string _identifier;
    std::shared_ptr<SVTable> _table;
    std::weak_ptr<SVTableAttachmentProviderDelegate> _delegate;
    std::optional<NSError> _unreadableError;
    bool _needsSave = false;
    std::shared_ptr<NSTimer> _saveTimer;
    // Written by the worker queue's writes, read by flush.
    std::mutex _saveErrorMutex;
    std::optional<NSError> _saveError;
    // The table the last write stored, not yet taken in by the live table.
    std::optional<NSData> _landedSave;
    // The last write of the stored form as it was made, not yet taken in; and the last such write
    // while no merging write landed after it.
    std::optional<OwnSave> _landedOwnSave, _lastOwnSave;
    // The stored form the live table holds all of (read, merged in, or written from it); none
    // when not known (main thread).
    std::optional<SVTableStoredFormFingerprint> _seenStoredForm;
    uint64_t _saveSequence = 0;
    // A queued write asked for a write that merges.
    std::atomic<bool> _needsMergingSave{false};
};
