#include "velloe_tables/SVTableAttachmentProvider.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNotePendingWrites.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreWrite.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableConstants.h"
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<SVTableAttachmentProvider>> providers;
    // Tables made to be shown, by attachment identifier (keepShownTableOfAttachment).
    std::map<std::string, std::shared_ptr<SVTable>> shownTables;
};
// Never destroyed: providers kept by objects that outlive main (undo actions, controllers held
// by statics) still find it when they go.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}
std::atomic<uint64_t> completedWrites{0};
std::atomic<bool> onlyShown{false};
struct ReplacedEdits {
    std::mutex mutex;
    std::vector<SVTableReplacedCellEdit> edits;
    // What each recorded edit is, so that a loss seen again by a later merge is told once.
    std::set<std::tuple<std::string, SVTableLostEditKind, NSUUID, NSUUID, std::u16string>> known;
    bool unsettled = false; // a write replaced a cell that the live table still shows
};
ReplacedEdits& replacedEdits() {
    static ReplacedEdits* r = new ReplacedEdits;
    return *r;
}
// The notes of the attachments' own contexts (where the user edits them) whose stored title or
// snippet a write in the worker context changed. Each takes the stored values while keeping its
// own changes, before it is saved again: its save would otherwise be refused as one over another's.
struct RetitledNotes {
    std::mutex mutex;
    std::vector<std::weak_ptr<SVNote>> notes;
};
RetitledNotes& retitledNotes() {
    static RetitledNotes* r = new RetitledNotes;
    return *r;
}
// On the notes' contexts' queue (the main thread).
void mergeRetitledNotes() {
    std::vector<std::weak_ptr<SVNote>> notes;
    {
        std::lock_guard lock(retitledNotes().mutex);
        notes.swap(retitledNotes().notes);
    }
    for (const auto& weak : notes)
        if (auto note = weak.lock())
            if (auto context = note->managedObjectContext())
                context->performBlockAndWait([&] { context->refreshObject(note, true); });
}
std::vector<SVTableReplacedCellEdit> replacedOf(const std::string& identifier,
                                                const SVTableVersionedDocument::MergeResult& merged) {
    std::vector<SVTableReplacedCellEdit> replaced;
    for (const auto& cell : merged.replacedOwnCells)
        replaced.push_back({identifier, cell.key.first, cell.key.second, cell.lost.string(),
                            cell.kept.string(), SVTableLostEditKind::cellReplaced, cell.columnIndex,
                            cell.rowIndex});
    for (const auto& lost : merged.lostOwnEdits) {
        replaced.push_back({identifier,
                            lost.key.first,
                            lost.key.second,
                            lost.lost.string(),
                            {},
                            lost.kind,
                            lost.columnIndex,
                            lost.rowIndex});
    }
    return replaced;
}
std::optional<NSData> storedData(const std::shared_ptr<SVAttachment>& attachment) {
    std::optional<NSData> data;
    auto context = attachment->managedObjectContext();
    if (context)
        context->performBlockAndWait([&] { data = attachment->mergeableData(); });
    else
        data = attachment->mergeableData();
    return data;
}
// The attachment's stored table, read on its context's queue: nothing when no table is stored; a
// table past the cell limit is refused before its cells are read, and its note named.
std::optional<std::expected<SVTableVersionedDocument, NSError>>
storedDocument(const std::shared_ptr<SVAttachment>& attachment, const std::string& replicaID,
               SVTableStoredFormFingerprint& fingerprint) {
    std::optional<std::expected<SVTableVersionedDocument, NSError>> document;
    auto read = [&] {
        const SVAttachmentTableModel model(attachment);
        document =
            onlyShown ? model.storedDocumentForShowing() : model.storedDocument(replicaID, &fingerprint);
    };
    if (auto context = attachment->managedObjectContext())
        context->performBlockAndWait(read);
    else
        read();
    return document;
}
} // namespace

void SVTableAttachmentProvider::setTablesAreOnlyShown(bool shown) {
    onlyShown = shown;
}

bool SVTableAttachmentProvider::tablesAreOnlyShown() {
    return onlyShown;
}

void SVTableAttachmentProvider::keepShownTableOfAttachment(const std::string& identifier,
                                                           std::shared_ptr<SVTable> table) {
    std::lock_guard lock(registry().mutex);
    if (table)
        registry().shownTables.insert_or_assign(identifier, std::move(table));
}

void SVTableAttachmentProvider::forgetShownTableOfAttachment(const std::string& identifier) {
    std::shared_ptr<SVTable> forgotten; // let go of outside the lock
    std::lock_guard lock(registry().mutex);
    if (auto it = registry().shownTables.find(identifier); it != registry().shownTables.end()) {
        forgotten = std::move(it->second);
        registry().shownTables.erase(it);
    }
}

std::shared_ptr<SVTableAttachmentProvider>
SVTableAttachmentProvider::sharedProviderForAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return nullptr;
    const std::string identifier = attachment->identifier();
    {
        std::lock_guard lock(registry().mutex);
        if (auto existing = registry().providers[identifier].lock())
            return existing;
        // A table made to be shown has no stored form to read.
        if (onlyShown)
            if (auto it = registry().shownTables.find(identifier); it != registry().shownTables.end()) {
                auto provider = std::make_shared<SVTableAttachmentProvider>(attachment, it->second);
                registry().providers[identifier] = provider;
                return provider;
            }
    }
    // From the first table on, every save of a note writes its tables' pending edits first.
    static std::once_flag noteSavesFlushTables;
    std::call_once(noteSavesFlushTables, [] { SVNoteSetPendingWritesFlusher(&flushTablesOfNote); });
    std::shared_ptr<SVTable> table;
    std::optional<NSError> unreadable;
    SVTableStoredFormFingerprint read;
    if (auto document = storedDocument(attachment, processReplicaID(), read)) {
        if (*document) {
            table = SVTable::makeWithDocument(std::move(**document));
        } else {
            SVLog::tables().error("Table of attachment %@ is unreadable: %@", identifier,
                                  document->error().localizedDescription());
            unreadable = document->error();
        }
    }
    if (!table)
        table = SVTable::make(processReplicaID());
    auto provider = std::make_shared<SVTableAttachmentProvider>(attachment, std::move(table));
    provider->_unreadableError = std::move(unreadable);
    if (!provider->_unreadableError)
        provider->_seenStoredForm = read;
    std::lock_guard lock(registry().mutex);
    if (auto raced = registry().providers[identifier].lock())
        return raced;
    registry().providers[identifier] = provider;
    return provider;
}

SVTableAttachmentProvider::SVTableAttachmentProvider(const std::shared_ptr<SVAttachment>& attachment,
                                                     std::shared_ptr<SVTable> table)
    : _attachment(attachment), _identifier(attachment ? attachment->identifier() : std::string()),
      _table(std::move(table)) {
}

SVTableAttachmentProvider::~SVTableAttachmentProvider() {
    // The last holder went with an edit not yet written: it is written now, and a write still
    // queued is waited for (a failure is logged by the write). So is one a write asked to be made
    // again, merging.
    if (_needsSave || _needsMergingSave)
        save(true);
    if (auto background = _backgroundAttachment.lock())
        if (auto context = background->managedObjectContext())
            context->performBlockAndWait([] {});
    if (_saveTimer)
        _saveTimer->invalidate();
    std::lock_guard lock(registry().mutex);
    auto it = registry().providers.find(_identifier);
    if (it != registry().providers.end() && it->second.expired())
        registry().providers.erase(it);
}

std::shared_ptr<SVAttachment> SVTableAttachmentProvider::backgroundAttachment() {
    if (auto existing = _backgroundAttachment.lock())
        return existing;
    auto attachment = _attachment.lock();
    auto shared = SVNoteContext::sharedContext();
    if (!shared || !attachment)
        return attachment;
    auto worker = shared->workerManagedObjectContext();
    std::shared_ptr<SVAttachment> found;
    worker->performBlockAndWait(
        [&] { found = SVAttachment::attachmentWithIdentifier(_identifier, *worker); });
    if (!found)
        return attachment;
    _backgroundAttachment = found;
    return found;
}

std::expected<bool, NSError> SVTableAttachmentProvider::mergeTableData(const NSData& data) {
    // A table read only to be shown keeps no stamps to merge by: it stays as it was read.
    if (_table->document().isShownOnly())
        return false;
    // What another program saved is read within the cell limit, as the table was when opened.
    auto attachment = _attachment.lock();
    auto note = attachment ? attachment->note() : nullptr;
    auto document = SVTableVersionedDocument::fromDataWithinCellLimit(data, {}, note ? note->title() : "");
    if (!document)
        return std::unexpected(document.error());
    // From now on the table holds all of this stored form.
    _seenStoredForm = SVTableStoredFormFingerprint::of(data);
    // Ask first whether anything would change, so that the delegate only hears of real merges.
    SVTableVersionedDocument probe = _table->document();
    if (!probe.merge(*document, SVTableCellConflict::savedVersionWins).changed()) {
        // Nothing shown changes, but cells typed here that the store now holds are saved.
        (void)_table->mergeWithDocument(*document, SVTableCellConflict::savedVersionWins);
        return false;
    }
    auto delegate = _delegate.lock();
    if (delegate)
        delegate->tableAttachmentWillMerge();
    (void)recordReplacedCells(
        replacedOf(_identifier, _table->mergeWithDocument(*document, SVTableCellConflict::savedVersionWins)));
    if (delegate)
        delegate->tableAttachmentDidMerge();
    return true;
}

bool SVTableAttachmentProvider::canSave() const {
    if (_unreadableError || _table->document().isShownOnly())
        return false;
    auto attachment = _attachment.lock();
    auto note = attachment ? attachment->note() : nullptr;
    return note && note->isEditable();
}

void SVTableAttachmentProvider::setNeedsSave() {
    if (!canSave())
        return;
    _needsSave = true;
    if (_saveTimer)
        _saveTimer->invalidate();
    std::weak_ptr<SVTableAttachmentProvider> weak =
        std::static_pointer_cast<SVTableAttachmentProvider>(shared_from_this());
    _saveTimer = NSTimer::scheduledTimerWithTimeInterval(kSVSaveDelay, false, [weak](NSTimer&) {
        auto me = weak.lock();
        if (!me)
            return;
        me->_saveTimer.reset();
        if (auto delegate = me->delegate(); delegate && delegate->tableAttachmentShouldDeferSave())
            me->setNeedsSave();
        else
            me->save(true);
    });
}

void SVTableAttachmentProvider::recordSaveError(const NSError& error) {
    std::lock_guard lock(_saveErrorMutex);
    if (!_saveError)
        _saveError = error;
}

void SVTableAttachmentProvider::recordLandedSave(NSData stored) {
    std::lock_guard lock(_saveErrorMutex);
    _landedSave = std::move(stored);
    // The store now holds what another program saved, which this table has not taken in yet.
    _lastOwnSave.reset();
}

void SVTableAttachmentProvider::recordLandedOwnSave(const OwnSave& saved) {
    std::lock_guard lock(_saveErrorMutex);
    _landedOwnSave = saved;
    _lastOwnSave = saved;
}

bool SVTableAttachmentProvider::storeHoldsOwnSaveBefore(const SVTableStoredFormFingerprint& stored,
                                                        uint64_t sequence) {
    std::lock_guard lock(_saveErrorMutex);
    return _lastOwnSave && _lastOwnSave->stored == stored && _lastOwnSave->sequence < sequence;
}

void SVTableAttachmentProvider::needMergingSave() {
    _needsMergingSave = true;
    std::weak_ptr<SVTableAttachmentProvider> weak =
        std::static_pointer_cast<SVTableAttachmentProvider>(weak_from_this().lock());
    dispatch_async_main([weak] {
        if (auto me = weak.lock(); me && me->_needsMergingSave)
            me->save(true);
    });
}

namespace {
// What one write stores: the table's stored form as it was made (a write that finds in the store
// nothing the table has not seen), or the table's document, to be merged with the stored one.
struct TableWrite {
    // A merging write's document, with what this program knows of its own edits (which of them
    // are saved): merged with what another program saved, it tells which of them that replaced.
    std::optional<SVTableVersionedDocument> document;
    // A write as it is: the stored form, the cells' text (the attachment's summary), the stored
    // form the table had seen all of when it was made, the table's clock then, and the save's
    // place among this provider's saves.
    NSData stored;
    std::string text;
    std::optional<SVTableStoredFormFingerprint> seen;
    uint64_t clock = 0, sequence = 0;
    std::string replicaID;
};
} // namespace

void SVTableAttachmentProvider::save(bool background) {
    if (_saveTimer) {
        _saveTimer->invalidate();
        _saveTimer.reset();
    }
    _needsSave = false;
    if (!canSave())
        return;
    takeInLandedSave();
    auto target = background ? backgroundAttachment() : attachment();
    if (!target)
        return;
    auto context = target->managedObjectContext();
    // The provider may go before a queued write runs (it then waits for it when it goes).
    std::weak_ptr<SVTableAttachmentProvider> weak =
        std::static_pointer_cast<SVTableAttachmentProvider>(weak_from_this().lock());
    // Captured now: later edits are written by the next save, not by this queued one. A write
    // that may have to merge what another program saved meanwhile needs the table's document
    // with what this program knows of its own edits: a copy of the whole document, several times
    // the size of its stored form. Most writes find in the store nothing but what the table has
    // seen; a queued one takes the stored form alone, and asks for a merging write (made from the
    // table as it is then) only when the store holds more. A write waited for here, or queued by
    // a provider that is going, merges at once.
    TableWrite written;
    written.replicaID = _table->replicaID();
    const bool mergeAsked = _needsMergingSave.exchange(false);
    if (background && !mergeAsked && weak.lock() && context) {
        written.stored = _table->document().archivedData();
        written.text = NSUTF8(_table->joinedAttributedString().string());
        written.seen = _seenStoredForm;
        written.clock = _table->document().clock();
        written.sequence = ++_saveSequence;
    } else {
        written.document = _table->document();
    }
    // The note as the user edits it, when the write goes to another context.
    std::weak_ptr<SVNote> shownNote;
    std::weak_ptr<NSManagedObjectContext> shownContext;
    if (auto shown = attachment(); shown && shown != target) {
        shownNote = shown->note();
        shownContext = shown->managedObjectContext();
    }
    auto write = [weak, identifier = _identifier, target, written = std::move(written), context, shownNote,
                  shownContext]() mutable {
        auto fail = [&](const NSError& error) {
            SVLog::tables().error("The table of attachment %@ was not saved: %@", identifier,
                                  error.localizedDescription());
            if (auto me = weak.lock())
                me->recordSaveError(error);
        };
        // Written only while the note is live: not into the tables of a note another program
        // deleted, trashed or moved to another account meanwhile. Held through the retries. The
        // note's own save may hold the lock on the main thread while it waits for this write:
        // this write shares that hold (no other program writes meanwhile) instead of waiting.
        std::optional<SVStoreWriteLock> held;
        if (auto note = target->note()) {
            auto lock = SVLockForWritingIntoNote(*note, true);
            if (!lock) {
                fail(lock.error());
                return;
            }
            held = std::move(*lock);
        }
        auto model = SVAttachmentTableModel::make(target);
        // A write as it is whose provider went meanwhile merges as this replica's document: what
        // the provider knew of its own edits went with it.
        auto mergeAsDocument = [&](const NSData& stored) {
            auto parsed = SVTableVersionedDocument::fromData(stored, written.replicaID);
            if (!parsed)
                return false;
            written.document = std::move(*parsed);
            written.stored = NSData();
            return true;
        };
        // Another process may have saved the table meanwhile: its version is read again and
        // merged with this one, so neither side's cells are lost. A cell both edited keeps the
        // text saved first: its writer was already told it was saved.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::optional<SVTableStoredFormFingerprint> asItIs;
            if (!written.document) {
                const auto now = model->storedFormFingerprint();
                auto me = weak.lock();
                if (now == written.seen || (me && me->storeHoldsOwnSaveBefore(now, written.sequence))) {
                    asItIs = SVTableStoredFormFingerprint::of(written.stored);
                } else if (me) {
                    me->needMergingSave();
                    return;
                } else if (!mergeAsDocument(written.stored)) {
                    fail(NSError::withDescription(SVTableDocumentErrorDomain, SVTableDocumentErrorMalformed,
                                                  "The table's stored form could not be read back"));
                    return;
                }
            }
            SVTableVersionedDocument::MergeResult result;
            if (asItIs) {
                SVSetTableDataOfAttachment(*target, std::move(written.stored), written.text);
            } else if (auto merged = model->updateAttachmentByMergingWithDocument(*written.document, &result);
                       !merged) {
                fail(merged.error());
                return;
            }
            // The merge made the attachment's text (its summary) again: a table the note's title or
            // snippet is read from gives them anew, and no other table touches them.
            bool retitled = false;
            if (target->isInNoteTitleOrSnippet())
                if (auto note = target->note()) {
                    note->regenerateTitle(true, true);
                    retitled = note->hasChanges();
                }
            if (recordReplacedCells(replacedOf(identifier, result))) {
                std::lock_guard lock(replacedEdits().mutex);
                replacedEdits().unsettled = true;
            }
            if (!context)
                return;
            auto saved = context->save();
            if (saved) {
                ++completedWrites;
                if (auto me = weak.lock()) {
                    if (asItIs)
                        me->recordLandedOwnSave({written.clock, *asItIs, written.sequence});
                    else if (auto stored = target->mergeableData())
                        me->recordLandedSave(std::move(*stored));
                }
                if (auto shown = shownContext.lock(); shown && retitled) {
                    {
                        std::lock_guard lock(retitledNotes().mutex);
                        retitledNotes().notes.push_back(shownNote);
                    }
                    shown->performBlock(mergeRetitledNotes);
                }
                return;
            }
            if (attempt == 2) {
                fail(saved.error());
                return;
            }
            // A stored form written as it was, refused, is merged on the next try: another
            // program most likely saved the table meanwhile.
            if (asItIs) {
                auto me = weak.lock();
                std::optional<NSData> mine;
                if (!me)
                    mine = target->mergeableData();
                written.stored = NSData();
                if (!me && (!mine || !mergeAsDocument(*mine))) {
                    fail(saved.error());
                    return;
                }
                if (me) {
                    for (const auto& changed : context->updatedObjects())
                        context->refreshObject(changed, false);
                    context->refreshObject(target, false);
                    me->needMergingSave();
                    return;
                }
            }
            // Everything this write changed is read again before the retry: the attachment, and
            // the note when its title was made anew. One object left as loaded would hit the
            // same conflict on every try.
            for (const auto& changed : context->updatedObjects())
                context->refreshObject(changed, false);
            context->refreshObject(target, false);
        }
    };
    // Moved, not copied, into the queue: it may hold a copy of the whole table.
    if (!context)
        write();
    else if (background)
        context->performBlock(std::move(write));
    else
        context->performBlockAndWait(std::move(write));
}

void SVTableAttachmentProvider::waitForQueuedWrites() {
    if (auto background = _backgroundAttachment.lock())
        if (auto context = background->managedObjectContext())
            context->performBlockAndWait([] {});
}

void SVTableAttachmentProvider::takeInLandedSave() {
    // What this program saved is what it has seen from now on: a later change of those cells by
    // another program that read them replaces nothing unsaved. Taken in before every save and
    // flush, so that the saves a table action makes of its own (a format, a structural change)
    // count as much as the note's save: text one of them stored is never named "not saved".
    if (!NSThread::isMainThread())
        return;
    std::optional<NSData> landed;
    std::optional<OwnSave> own;
    {
        std::lock_guard lock(_saveErrorMutex);
        landed = std::exchange(_landedSave, std::nullopt);
        own = std::exchange(_landedOwnSave, std::nullopt);
    }
    // A write of the table as it was made took nothing from the store: its cells and moves are
    // saved, known by the table's clock, with no need to read back what it stored.
    if (own) {
        _table->takeInOwnSave(own->clock);
        _seenStoredForm = own->stored;
    }
    if (landed)
        if (auto merged = mergeTableData(*landed); !merged)
            SVLog::tables().error("The saved table of attachment %@ is unreadable: %@", _identifier,
                                  merged.error().localizedDescription());
}

std::expected<void, NSError> SVTableAttachmentProvider::flush() {
    if (_needsSave) {
        // The writes queued before this one land first and are taken in as seen, so that this
        // write's merge names none of their text as replaced.
        waitForQueuedWrites();
        takeInLandedSave();
        save(true);
    }
    // Every write queued before this point (by this flush or by earlier saves) is done after it.
    waitForQueuedWrites();
    // One of them found another program's save in the store: the table is written again, merging.
    if (_needsMergingSave) {
        takeInLandedSave();
        save(true);
        waitForQueuedWrites();
    }
    // A note those writes retitled takes the new title now, before the caller saves it.
    if (NSThread::isMainThread())
        mergeRetitledNotes();
    takeInLandedSave();
    bool unsettled = false;
    {
        std::lock_guard lock(replacedEdits().mutex);
        unsettled = std::exchange(replacedEdits().unsettled, false);
    }
    // The store now holds another program's text where this one's was: the live table shows
    // what was kept.
    if (unsettled)
        updateTableFromMOC();
    std::lock_guard lock(_saveErrorMutex);
    if (auto error = std::exchange(_saveError, std::nullopt))
        return std::unexpected(std::move(*error));
    return {};
}

bool SVTableAttachmentProvider::recordReplacedCells(const std::vector<SVTableReplacedCellEdit>& replaced) {
    bool added = false;
    std::lock_guard lock(replacedEdits().mutex);
    auto& edits = replacedEdits().edits;
    for (const auto& edit : replaced) {
        // A cell's text is told lost once, however the merges that follow see it go (replaced by
        // the other's text, then gone with its row, say).
        const bool cellText = edit.kind == SVTableLostEditKind::cellReplaced ||
                              edit.kind == SVTableLostEditKind::cellOfRemovedColumn ||
                              edit.kind == SVTableLostEditKind::cellOfRemovedRow;
        if (!replacedEdits()
                 .known
                 .emplace(edit.attachmentIdentifier, cellText ? SVTableLostEditKind::cellReplaced : edit.kind,
                          edit.columnID, edit.rowID, edit.lostText)
                 .second)
            continue;
        SVLog::tables().error(
            "An edit of table %@ made here was left out by a merge with another program's save",
            edit.attachmentIdentifier);
        edits.push_back(edit);
        added = true;
    }
    return added;
}

std::vector<SVTableReplacedCellEdit> SVTableAttachmentProvider::replacedCellEdits() {
    std::lock_guard lock(replacedEdits().mutex);
    return replacedEdits().edits;
}

const std::string& SVTableAttachmentProvider::processReplicaID() {
    static const std::string replica = NSUUID().UUIDString();
    return replica;
}

uint64_t SVTableAttachmentProvider::writeCount() {
    return completedWrites.load();
}

namespace {
std::vector<std::shared_ptr<SVTableAttachmentProvider>> liveProviders() {
    std::vector<std::shared_ptr<SVTableAttachmentProvider>> providers;
    std::lock_guard lock(registry().mutex);
    for (const auto& [identifier, weak] : registry().providers)
        if (auto provider = weak.lock())
            providers.push_back(std::move(provider));
    return providers;
}

template <typename Filter> std::expected<void, NSError> flushProviders(Filter&& filter) {
    std::expected<void, NSError> result;
    for (const auto& provider : liveProviders())
        if (filter(*provider))
            if (auto flushed = provider->flush(); !flushed && result)
                result = std::unexpected(flushed.error());
    return result;
}
} // namespace

bool SVTableAttachmentProvider::anyHasPendingSave() {
    for (const auto& provider : liveProviders())
        if (provider->hasPendingSave())
            return true;
    return false;
}

std::expected<void, NSError> SVTableAttachmentProvider::flushAll() {
    return flushProviders([](const SVTableAttachmentProvider&) { return true; });
}

std::expected<void, NSError> SVTableAttachmentProvider::flushTablesOfNote(const SVNote& note) {
    const std::string noteIdentifier = note.identifier();
    return flushProviders([&](const SVTableAttachmentProvider& provider) {
        auto attachment = provider.attachment();
        auto owner = attachment ? attachment->note() : nullptr;
        return owner && owner->identifier() == noteIdentifier;
    });
}

void SVTableAttachmentProvider::updateTableFromMOC() {
    auto attachment = _attachment.lock();
    if (!attachment)
        return;
    auto data = storedData(attachment);
    if (!data || data->bytes.empty())
        return;
    if (auto merged = mergeTableData(*data); !merged)
        SVLog::tables().error("Table of attachment %@ is unreadable: %@", _identifier,
                              merged.error().localizedDescription());
}
