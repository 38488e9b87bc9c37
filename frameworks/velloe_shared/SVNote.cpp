/*
 * Implements a note stored as a managed object whose text is kept as one serialized, possibly
 * sealed, document. mergeableString loads that document on demand, an observer marks the note
 * changed at the first edit, and saveNoteDataIfNeeded writes the text back, with the title and
 * snippet derived from it, when the change count is raised or the context saves. A locked note
 * passes through SVCryptor in both directions. The loaded text, its saved change count and the
 * last known stored bytes must move together, since refreshes and merges use them to decide
 * whether to reload.
 */
#include "velloe_shared/SVNote.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSBundle.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSString.h"
#include "foundation/NSStringFormat.h"
#include "foundation/NSURL.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote+Listing.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreDamage.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/SVStoreObjectObservers.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <unordered_map>

namespace K = SVNoteStoreKey;
using json = NSJSONValue;

namespace {

constexpr NSUInteger kTitleMaximumLength = 128;   // UTF-16 units
constexpr NSUInteger kSnippetMaximumLength = 256; // UTF-16 units

// Guards processReplicaID. A function-local static is made on first use, so code that runs during
// static initialization can call it too.
std::mutex& replicaMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference, so callers must hold replicaMutex for as long as they use it. The ID is a
// fresh UUID for each process until setCurrentReplicaID replaces it.
std::string& processReplicaID() {
    static std::string replicaID = NSUUID().UUIDString();
    return replicaID;
}

std::u16string withoutAttachmentCharacters(std::u16string_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (char16_t c : text) {
        if (c != TTAttachmentCharacter)
            result.push_back(c);
    }
    return result;
}

// Gathers the first non-empty lines of a text handed over piece by piece, each trimmed of
// whitespace and cut to its limit (the title's, then the snippet's) as a whole line would be, while
// keeping no more of a long line than that limit. Attachment characters count as nothing.
class TitleLineCollector {
public:
    explicit TitleLineCollector(size_t wanted) : _wanted(wanted) {}

    bool isComplete() const { return _lines.size() >= _wanted; }
    void append(std::u16string_view piece) {
        if (isComplete())
            return;
        // The limit depends on which line is being gathered: 128 units while no line is finished,
        // 256 after that. A line that turns out blank is not stored, so the next one still gets
        // the title's limit.
        const NSUInteger limit = _lines.empty() ? kTitleMaximumLength : kSnippetMaximumLength;
        const auto& blanks = NSCharacterSet::whitespaceAndNewlineCharacterSet();
        for (char16_t c : piece) {
            if (c == TTAttachmentCharacter)
                continue;
            // Every blank is a single UTF-16 unit: half of a surrogate pair never is one.
            const bool blank = blanks.characterIsMember(c);
            if (_line.empty() && blank)
                continue;
            // Blanks beyond the limit do not count as a cut. A line of 128 letters and three
            // spaces is kept whole, while one of 130 letters keeps its first 128 and sets _cut.
            if (_line.size() < limit)
                _line.push_back(c);
            else if (!blank)
                _cut = true;
        }
    }
    // The line ends here (the text's or a table's line break).
    void endLine() {
        if (isComplete())
            return;
        const auto& blanks = NSCharacterSet::whitespaceAndNewlineCharacterSet();
        // _cut is set only when _line has reached its limit, so back() has a character to look at.
        if (_cut) {
            // Cut at the limit, never between the halves of a surrogate pair.
            if (NSString::isHighSurrogate(_line.back()))
                _line.pop_back();
        } else {
            while (!_line.empty() && blanks.characterIsMember(_line.back()))
                _line.pop_back();
        }
        // A blank line leaves nothing and uses up none of the wanted lines.
        if (!_line.empty())
            _lines.push_back(std::move(_line));
        _line.clear();
        _cut = false;
    }
    // Moves the lines out, so it is meant as the last call on a collector.
    std::vector<std::u16string> takeLines() { return std::move(_lines); }

private:
    size_t _wanted;
    std::vector<std::u16string> _lines;
    std::u16string _line; // the line so far, from its first non-blank character
    bool _cut = false;    // the line goes on past its limit
};

// The text of the table whose attachment character stands at `index`, or nothing for any other
// attachment (and a table the context does not hold). Only tables are fetched.
std::optional<std::u16string> tableTextAtIndex(const NSAttributedString& text, NSUInteger index,
                                               NSManagedObjectContext* context) {
    if (!context)
        return std::nullopt;
    // The type is checked on the text's own reference first, so an image or a link costs no lookup
    // in the context.
    auto reference = text.attributeObject<TTAttachment>(TTNSAttachmentAttributeName, index);
    if (!reference || reference->attachmentUTI() != kSVUTITable)
        return std::nullopt;
    auto attachment = reference->attachmentInContext(*context);
    if (!attachment || !attachment->isTable())
        return std::nullopt;
    auto summary = attachment->summary();
    if (!summary)
        return std::nullopt;
    return NSUTF16(*summary);
}

// The stored map as its JSON object; nothing when there is none or it is not an object.
std::optional<json> readMapObject(const std::optional<NSData>& data) {
    // Missing, empty, unparsable and non-object data all give the same answer, so callers treat
    // each of them as having no entries.
    if (!data || data->empty())
        return std::nullopt;
    auto object = json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->length()));
    if (!object || !object->isObject())
        return std::nullopt;
    return std::move(*object);
}

// Values are kept as JSON whatever their type, so an entry that replicaMaps would skip still
// survives when the map is changed and written back.
std::map<std::string, json> readMap(const std::optional<NSData>& data) {
    std::map<std::string, json> result;
    if (auto object = readMapObject(data)) {
        for (const auto& [key, value] : object->items())
            result[key] = value;
    }
    return result;
}

// Sorted keys make equal maps give equal bytes.
NSData writeMap(const std::map<std::string, json>& map) {
    return NSData::fromString(json(map).dump(NSJSONWriteOptions{.sortedKeys = true}));
}

} // namespace

// --- lookups and making
// -------------------------------------------------------------------------------------

std::shared_ptr<SVNote> SVNote::noteWithIdentifier(const std::string& identifier,
                                                   NSManagedObjectContext& context) {
    return std::dynamic_pointer_cast<SVNote>(
        cloudObjectWithIdentifier(kSVNoteEntityName, identifier, context));
}

const std::vector<std::string>& listedNoteProperties() {
    // Built once for the process, so the returned reference stays valid for callers that keep it.
    static const std::vector<std::string> keys = {K::title,
                                                  K::isPinned,
                                                  K::isPasswordProtected,
                                                  K::markedForDeletion,
                                                  K::needsInitialFetchFromCloud,
                                                  K::isSharedRoot,
                                                  K::modificationDate,
                                                  K::creationDate,
                                                  K::identifier};
    return keys;
}

namespace {

// The note of that identifier, read with its listed properties: what a sheet that offers the
// note shows of it. Both lookups that refresh a note read it so, in one statement; the refresh of
// a held note then reads it whole.
std::shared_ptr<SVNote> listedNoteWithIdentifier(const std::string& identifier,
                                                 NSManagedObjectContext& context) {
    // An empty identifier names no note, and is answered without a fetch.
    if (identifier.empty())
        return nullptr;
    auto notes = SVStoreSupport::fetchAs<SVNote>(context, kSVNoteEntityName,
                                                 SVCloudSyncingObject::predicateForIdentifier(identifier), {},
                                                 1, listedNoteProperties());
    return notes.empty() ? nullptr : notes.front();
}

} // namespace

// The identifier is replaced only when one is given; an empty one leaves the note with what
// insertion gave it. Setting the folder also sets the account. The note is only inserted in the
// folder's context here, and a save is left to the caller.
std::shared_ptr<SVNote> SVNote::newNoteWithIdentifier(const std::string& identifier,
                                                      const std::shared_ptr<SVFolder>& folder) {
    if (!folder)
        return nullptr;
    auto context = folder->managedObjectContext();
    if (!context)
        return nullptr;
    auto note = context->insertNewObject<SVNote>(kSVNoteEntityName);
    if (!note)
        return nullptr;
    if (!identifier.empty())
        note->setIdentifier(identifier);
    note->setFolder(folder);
    return note;
}

std::shared_ptr<SVNote> SVNote::newEmptyNoteInFolder(const std::shared_ptr<SVFolder>& folder) {
    return newNoteWithIdentifier(std::string(), folder);
}

std::shared_ptr<SVNote> SVNote::refreshAllOfNoteWithIdentifier(const std::string& identifier,
                                                               NSManagedObjectContext& context) {
    auto note = listedNoteWithIdentifier(identifier, context);
    if (!note)
        return nullptr;
    return refreshAll(std::move(note), context, true);
}

std::shared_ptr<SVNote> SVNote::currentNoteWithIdentifier(const std::string& identifier,
                                                          NSManagedObjectContext& context) {
    // A note the context held may have loaded its text, its attachments or unsaved changes
    // before the store changed: it is refreshed. One it did not hold was just read from the store
    // by the lookup, and what the lookup left out is read as the store is when it is asked for:
    // a second read would find nothing newer.
    auto held = context.registeredObjects();
    // The list of held objects is taken before this lookup. Taken afterwards, it would include the
    // note just fetched, and each note would seem to have been held.
    auto note = listedNoteWithIdentifier(identifier, context);
    if (!note)
        return nullptr;
    const bool wasHeld = std::find(held.begin(), held.end(), note) != held.end();
    if (wasHeld || note->hasChanges()) {
        // Lets go of the references to all registered objects before the refresh, so that this
        // list does not keep them alive during it.
        held.clear();
        return refreshAll(std::move(note), context, true);
    }
    // Of the note's attachments, only one the context held may have values loaded to drop:
    // listing them when it held none would read them for nothing.
    const bool attachmentsHeld = std::any_of(held.begin(), held.end(), [](const auto& object) {
        return dynamic_cast<const SVAttachment*>(object.get()) != nullptr;
    });
    held.clear();
    if (attachmentsHeld)
        return refreshAll(std::move(note), context, false);
    // Freshly read, with no attachments held: there is nothing stale to drop, so the note is
    // marked as refreshed without another read.
    note->setNeedsRefresh(false);
    return note;
}

// Refreshes a note's attachments and, with `rereadNote`, the note itself, then reloads the text if
// the stored bytes differ from those last read. Changes not yet saved are not merged in. Answers
// nullptr when the note is no longer in the store.
std::shared_ptr<SVNote> SVNote::refreshAll(std::shared_ptr<SVNote> note, NSManagedObjectContext& context,
                                           bool rereadNote) {
    // Both are taken before the refresh, because didTurnIntoFault clears them, and without them
    // the old bytes could not be compared with the new.
    const bool knew = note->_hasKnownNoteData;
    const std::optional<NSData> known = note->_knownNoteData;
    auto attachments = note->attachments();
    if (rereadNote)
        context.refreshObject(note, false);
    for (auto& attachment : attachments)
        context.refreshObject(attachment, false);
    // A note deleted in the store is found out only here, after the refresh. Callers must use the
    // returned pointer, not the one they passed in.
    if (rereadNote && !context.existingObjectWithID(note->objectID()))
        return nullptr;
    // Only a text loaded before can have changed under its reader.
    if (knew && known != note->noteData()) {
        // The text changed in the store: whoever shows it reloads between these two.
        SVStoreSupport::post(SVNoteMergeRelatedOperationsWillBeginNotification, NSAny(note));
        // The text is only dropped; the next mergeableString reads the new bytes. Clearing the
        // flag below makes the note count as never read until then.
        note->dropLoadedText();
        note->_hasKnownNoteData = false;
        SVStoreSupport::post(SVNoteMergeRelatedOperationsDidEndNotification, NSAny(note));
    }
    note->setNeedsRefresh(false);
    return note;
}

std::vector<std::shared_ptr<NSManagedObject>>
SVNote::sv_objectsMatchingPredicate(const std::shared_ptr<NSPredicate>& predicate,
                                    NSManagedObjectContext& context) {
    return SVStoreSupport::fetch(context, kSVNoteEntityName, predicate);
}

std::vector<std::shared_ptr<NSManagedObject>>
SVNote::sv_objectsMatchingPredicate(const std::shared_ptr<NSPredicate>& predicate,
                                    const std::vector<NSSortDescriptor>& sortDescriptors,
                                    const std::vector<std::string>& relationshipKeyPathsForPrefetching,
                                    NSUInteger fetchLimit, NSManagedObjectContext& context) {
    NSFetchRequest request(kSVNoteEntityName);
    request.setPredicate(predicate);
    request.setSortDescriptors(sortDescriptors);
    request.setRelationshipKeyPathsForPrefetching(relationshipKeyPathsForPrefetching);
    request.setFetchLimit(fetchLimit);
    auto result = context.executeFetchRequest(request);
    // A failed fetch is logged and answered as an empty list, so the caller cannot tell it from a
    // fetch that matched nothing.
    if (!result) {
        SVStoreSupport::coreDataLog().error("Fetch of notes failed: %@", result.error().description());
        return {};
    }
    return std::move(*result);
}

std::shared_ptr<NSPredicate> SVNote::predicateForNoteWithIdentifier(const std::string& identifier) {
    return predicateForIdentifier(identifier);
}

// --- limits
// ----------------------------------------------------------------------------------------------------

NSUInteger SVNote::maxNoteTextLength() {
    return SVCloudConfiguration::sharedConfiguration().maxNoteTextLength();
}
NSUInteger SVNote::maxNoteAttachments() {
    return SVCloudConfiguration::sharedConfiguration().maxAttachmentsPerNote();
}

// Comparing present with maximum first keeps the unsigned subtraction from wrapping round when a
// note already holds too many. With a maximum of 10 and 8 present, 2 more are allowed and 3 are
// not; with 12 present even a count of 0 is refused.
bool SVNote::canAddAttachments(NSUInteger count) const {
    NSUInteger present = visibleTopLevelAttachments().size();
    NSUInteger maximum = maxNoteAttachments();
    return present <= maximum && count <= maximum - present;
}

// Users are told an attachment must be smaller than the maximum: the maximum itself is too large.
bool SVNote::attachmentExceedsMaxSizeAllowed(uint64_t bytes) const {
    return bytes >= SVCloudConfiguration::sharedConfiguration().maximumAttachmentSizeBytes();
}

// --- values
// ------------------------------------------------------------------------------------------------------

std::string SVNote::title() const {
    return stringValueForKey(K::title).value_or("");
}
void SVNote::setTitle(const std::string& title) {
    setValue(title, K::title);
}
std::string SVNote::snippet() const {
    return stringValueForKey(K::snippet).value_or("");
}
void SVNote::setSnippet(const std::string& snippet) {
    setValue(snippet, K::snippet);
}

// The lock is asked first, so neither a snippet nor a number of attachments is shown for a locked
// note. An empty snippet falls through to the count, where 3 top-level attachments give "3
// attachments".
std::string SVNote::contentInfoText() const {
    if (isPasswordProtected())
        return NSLocalizedString("Locked");
    std::string text = snippet();
    if (!text.empty())
        return text;
    NSUInteger count = visibleTopLevelAttachments().size();
    if (count == 1)
        return NSLocalizedString("1 attachment");
    if (count > 1)
        return NSStringWithFormat(NSLocalizedString("%lu attachments"), static_cast<uint64_t>(count));
    return NSLocalizedString("No additional text");
}

bool SVNote::isPinned() const {
    return boolValueForKey(K::isPinned);
}
void SVNote::setIsPinned(bool pinned) {
    setValue(pinned, K::isPinned);
}
int16_t SVNote::attachmentViewType() const {
    return static_cast<int16_t>(integerValueForKey(K::attachmentViewType));
}
void SVNote::setAttachmentViewType(int16_t type) {
    setValue(static_cast<int64_t>(type), K::attachmentViewType);
}
int16_t SVNote::paperStyleType() const {
    return static_cast<int16_t>(integerValueForKey(K::paperStyleType));
}
void SVNote::setPaperStyleType(int16_t type) {
    setValue(static_cast<int64_t>(type), K::paperStyleType);
}
int16_t SVNote::preferredBackgroundType() const {
    return static_cast<int16_t>(integerValueForKey(K::preferredBackgroundType));
}
void SVNote::setPreferredBackgroundType(int16_t type) {
    setValue(static_cast<int64_t>(type), K::preferredBackgroundType);
}
bool SVNote::isScrapleaf() const {
    return boolValueForKey(K::isScrapleaf);
}
void SVNote::setIsScrapleaf(bool scrapleaf) {
    setValue(scrapleaf, K::isScrapleaf);
}
std::optional<NSDate> SVNote::lastViewedModificationDate() const {
    return dateValueForKey(K::lastViewedModificationDate);
}
void SVNote::setLastViewedModificationDate(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::lastViewedModificationDate, date);
}
std::optional<NSDate> SVNote::lastOpenedDate() const {
    return dateValueForKey(K::lastOpenedDate);
}
void SVNote::setLastOpenedDate(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::lastOpenedDate, date);
}
std::optional<NSDate> SVNote::lastActivitySummaryViewedDate() const {
    return dateValueForKey(K::lastActivitySummaryViewedDate);
}
void SVNote::setLastActivitySummaryViewedDate(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::lastActivitySummaryViewedDate, date);
}
std::optional<NSDate> SVNote::lastActivityRecentUpdatesViewedDate() const {
    return dateValueForKey(K::lastActivityRecentUpdatesViewedDate);
}
void SVNote::setLastActivityRecentUpdatesViewedDate(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::lastActivityRecentUpdatesViewedDate, date);
}
std::optional<NSDate> SVNote::recentUpdatesGenerationDate() const {
    return dateValueForKey(K::recentUpdatesGenerationDate);
}
void SVNote::setRecentUpdatesGenerationDate(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::recentUpdatesGenerationDate, date);
}
std::optional<NSDate> SVNote::lastAttributionsViewedDate() const {
    return dateValueForKey(K::lastAttributionsViewedDate);
}
void SVNote::setLastAttributionsViewedDate(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::lastAttributionsViewedDate, date);
}
std::optional<NSDate> SVNote::lastNotifiedTimestamp() const {
    return dateValueForKey(K::lastNotifiedTimestamp);
}
void SVNote::setLastNotifiedTimestamp(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::lastNotifiedTimestamp, date);
}

// Applies to shared notes alone. One never viewed here is unread unless the current user owns it.
// Otherwise the modification date must be later than the viewing date, so equal dates count as
// read, and so does a missing modification date.
bool SVNote::hasUnreadChanges() const {
    if (!isSharedViaSkyvault())
        return false;
    auto viewed = lastViewedModificationDate();
    auto modified = modificationDate();
    if (!viewed)
        return !isOwnedByCurrentUser();
    return modified && *modified > *viewed;
}

// Looks at the edits of a text that is already loaded and does not load one for the purpose.
// Without a loaded text, or with one that has no edits, the stored modification date is the
// answer.
std::optional<NSDate> SVNote::timestamp() const {
    std::optional<NSDate> latest;
    if (_text) {
        for (const auto& edit : _text->edits()) {
            if (!latest || edit.timestamp > *latest)
                latest = edit.timestamp;
        }
    }
    return latest ? latest : modificationDate();
}

// --- state
// -----------------------------------------------------------------------------------------------------------

std::shared_ptr<SVFolder> SVNote::folder() const {
    return relatedObject<SVFolder>(K::folder);
}

// Keeps the account in step with the folder. Moving to a folder of another account changes both,
// and a null folder clears the account as well. The account is written only when it differs, so a
// move within one account changes just the folder.
void SVNote::setFolder(const std::shared_ptr<SVFolder>& folder) {
    setRelatedObject(K::folder, folder);
    auto account = folder ? folder->account() : nullptr;
    if (this->account() != account)
        setRelatedObject(K::account, account);
}

std::shared_ptr<SVAccount> SVNote::account() const {
    return relatedObject<SVAccount>(K::account);
}

bool SVNote::isInTrash() const {
    auto folder = this->folder();
    return folder && folder->isTrashFolder();
}

// Gathers in one walk up the folders what several questions about a note need. The result depends
// on the folder and not on the note's own marks, which is what lets FolderChainMemo share it among
// the notes of one folder.
SVNote::FolderChainAnswers SVNote::folderChainAnswers() const {
    FolderChainAnswers chain;
    chain.inTrash = isInTrash();
    // A note's ancestors are its folder and the folder's parents.
    for (auto& ancestor : ancestorCloudObjects()) {
        chain.markedForDeletion = chain.markedForDeletion || ancestor->markedForDeletion();
        // The first shared root met is kept, so the nearest one counts when shared folders are
        // nested.
        if (!chain.sharedRoot && ancestor->isSharedRootObject())
            chain.sharedRoot = ancestor;
    }
    return chain;
}

// One entry per folder: for a list of 500 notes in the same folder the chain is walked once. Notes
// without a folder share the entry for the null key. Entries are not refreshed, so a memo should
// live no longer than the folders stay as they are.
const SVNote::FolderChainAnswers& SVNote::FolderChainMemo::answersFor(const SVNote& note) {
    auto folder = note.folder();
    auto found = _answers.find(folder);
    if (found == _answers.end())
        found = _answers.emplace(std::move(folder), note.folderChainAnswers()).first;
    return found->second;
}

namespace {
// Each thread has its own current memo, so a memo made on one thread does not answer questions
// asked on another.
thread_local SVNote::DeletedOrInTrashMemo* currentDeletedOrInTrashMemo = nullptr;
}

// Memos nest: the new one becomes current and remembers the one before it. They must therefore be
// destroyed on the same thread, in the reverse order of their making.
SVNote::DeletedOrInTrashMemo::DeletedOrInTrashMemo() : _outer(currentDeletedOrInTrashMemo) {
    currentDeletedOrInTrashMemo = this;
    // A save of this process may move or mark the note or its folders.
    _saveObserver = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSManagedObjectContextDidSaveNotification, NSAny(), nullptr,
        [this](const NSNotification&) { _answers.clear(); });
}

SVNote::DeletedOrInTrashMemo::~DeletedOrInTrashMemo() {
    NSNotificationCenter::defaultCenter()->removeObserver(_saveObserver);
    currentDeletedOrInTrashMemo = _outer;
}

// A note that is deleted or has lost its context counts as gone before its folders are asked at
// all. Without a current memo the answer is worked out anew at each call.
bool SVNote::isDeletedOrInTrash() const {
    if (isDeleted() || !managedObjectContext())
        return true;
    // The folders' deletion marks and the trash only: their sharing does not matter here.
    auto* memo = currentDeletedOrInTrashMemo;
    if (!memo)
        return isMarkedForDeletionIncludingAncestors() || isInTrash();
    auto folder = this->folder();
    const bool marked = markedForDeletion();
    for (const auto& answer : memo->_answers)
        if (answer.note == this && answer.folder == folder && answer.marked == marked)
            return answer.hidden;
    const bool hidden = isMarkedForDeletionIncludingAncestors() || isInTrash();
    memo->_answers.push_back({this, std::move(folder), marked, hidden});
    return hidden;
}

// Gives the answer from a chain already walked. The note's own mark and its account's mark are
// asked here because the chain does not hold them.
bool SVNote::isDeletedOrInTrash(const FolderChainAnswers& chain) const {
    return isDeleted() || !managedObjectContext() || markedForDeletion() || chain.markedForDeletion ||
           isAccountMarkedForDeletion() || chain.inTrash;
}

bool SVNote::isEditable() const {
    return isEditable(folderChainAnswers());
}

bool SVNote::isEditable(const FolderChainAnswers& chain) const {
    return !isDeletedOrInTrash(chain) &&
           isEditableWhenVisible(chain, isSharedRootObject(), isPasswordProtected());
}

// Presumes the caller has already ruled out a deleted or trashed note. The sharing root is the
// note itself when it is shared directly, otherwise the nearest shared ancestor, or null when
// nothing is shared. A note still waiting for its first fetch cannot be edited, whoever owns it.
bool SVNote::isEditableWhenVisible(const FolderChainAnswers& chain, bool isSharedRoot, bool locked) const {
    const SVCloudSyncingObject* root = isSharedRoot ? this : chain.sharedRoot.get();
    if (isSharedReadOnlyUnder(root) || needsInitialFetchFromCloud())
        return false;
    return !locked || SVCryptor::isAuthenticatedForNoteIdentifier(identifier());
}

// Answers all that a list item needs with one look at the folder chain. `chain` refers into the
// memo, which must outlive this call. Editability is worked out only for a visible note, so a
// hidden one spares the check with the cryptor.
SVNote::ItemAnswers SVNote::itemAnswers(FolderChainMemo& memo) const {
    const FolderChainAnswers& chain = memo.answersFor(*this);
    ItemAnswers answers;
    answers.hidden = isDeletedOrInTrash(chain);
    answers.pinned = isPinned();
    answers.locked = isPasswordProtected();
    const bool sharedRoot = isSharedRootObject();
    answers.shared = sharedRoot || chain.sharedRoot != nullptr;
    answers.editable = !answers.hidden && isEditableWhenVisible(chain, sharedRoot, answers.locked);
    return answers;
}

std::shared_ptr<SVCloudSyncingObject> SVNote::parentCloudObject() const {
    return folder();
}

// --- text
// ---------------------------------------------------------------------------------------------------------------

void SVNote::dropLoadedText() {
    // Others may still hold the text through the pointer mergeableString gave them. Without its
    // observer, their later edits no longer mark this note as changed.
    if (_text)
        _text->removeChangeObserver(_textObserverToken);
    _textObserverToken = 0;
    _text.reset();
    _textError.reset();
    _savedTextChangeCount = 0;
    _textMarkedChanged = false;
}

// Takes a text that is not null and treats it as already written: its present change count becomes
// the saved one. A new empty text is therefore not stored until it is edited. The note must be
// owned by a shared_ptr, as shared_from_this is called here.
void SVNote::installText(std::shared_ptr<TTMergeableAttributedString> text) {
    dropLoadedText();
    _text = std::move(text);
    _savedTextChangeCount = _text->changeCount();
    // The first change of the text after it was written marks the note changed, so that the
    // context saves it (and willSave writes the text).
    std::weak_ptr<SVNote> weak = std::static_pointer_cast<SVNote>(shared_from_this());
    const TTMergeableAttributedString* installed = _text.get();
    // The observer holds the note weakly, since the note owns the text and a strong reference
    // would keep both alive forever. Comparing with `installed` ignores a text that has since been
    // replaced, and _textMarkedChanged lets just the first edit after a write through.
    _textObserverToken = _text->addChangeObserver([weak, installed] {
        auto note = weak.lock();
        if (!note || note->_text.get() != installed || note->_textMarkedChanged)
            return;
        note->_textMarkedChanged = true;
        // The base class's method is named outright. The note's own updateChangeCount would
        // serialize the whole text in the middle of the edit.
        note->SVCloudSyncingObject::updateChangeCount();
    });
}

// Gives the loaded text, loading it first if needed. On nullptr, _textError holds the cause:
// closed, without data, impossible to open or impossible to read. The lock is checked before the
// loaded text is handed out, so closing a note takes effect even when its text is still in memory.
std::shared_ptr<TTMergeableAttributedString> SVNote::mergeableString() {
    const bool locked = isPasswordProtected();
    if (locked && !SVCryptor::isAuthenticatedForNoteIdentifier(identifier())) {
        // Closed again (or never opened) in this process: nothing of the text stays readable.
        if (_text && _text->changeCount() != _savedTextChangeCount) {
            SVStoreSupport::coreDataLog().error(
                "Dropping unsealed changes of a locked note that was closed {note: %@}",
                shortLoggingDescription());
        }
        dropLoadedText();
        _textError = NSError::make(
            SVErrorDomain, SVErrorCodeNoteLocked,
            NSDictionary{{NSLocalizedDescriptionKey, NSAny(std::string("The note is locked."))}});
        return nullptr;
    }
    if (_text)
        return _text;
    _textError.reset();
    auto stored = noteData();
    // The bytes are noted as read before they are judged, so that refreshAll can tell a later
    // change in the store even when this reading fails.
    _hasKnownNoteData = true;
    _knownNoteData = stored;
    // For an unlocked note no data means no text written yet, and it gets an empty one. A locked
    // note is sealed with data, so its absence is an error and not an empty text.
    if (!stored || stored->empty()) {
        if (locked) {
            _textError = NSError::make(SVErrorDomain, SVErrorCodeNoteDataCorrupt,
                                       NSDictionary{{NSLocalizedDescriptionKey,
                                                     NSAny(std::string("The locked note has no data."))}});
            return nullptr;
        }
        installText(TTMergeableAttributedString::make(currentReplicaID()));
        return _text;
    }
    NSData document;
    if (locked) {
        // Fails when the stored bytes do not open with the note's record. The text then stays
        // unloaded, and the next call tries again.
        auto opened = SVCryptor::openData(identifier(), cryptoRecord(), *stored);
        if (!opened) {
            _textError = std::make_shared<NSError>(opened.error());
            SVStoreSupport::coreDataLog().error("Cannot open locked note {note: %@, error: %@}",
                                                shortLoggingDescription(), opened.error().description());
            return nullptr;
        }
        document = std::move(*opened);
    } else {
        document = std::move(*stored);
    }
    auto text = TTMergeableAttributedString::fromData(document, currentReplicaID());
    if (!text) {
        _textError = std::make_shared<NSError>(text.error());
        SVStoreSupport::coreDataLog().error("Cannot read note text {note: %@, error: %@}",
                                            shortLoggingDescription(), text.error().description());
        // Said to the user once, by whichever program read it, as the cause of an empty note.
        std::string cause = text.error().localizedDescription();
        // Turns a sentence into a clause that can follow the colon in the record: "Data ends
        // early." becomes "data ends early". Only an ASCII capital is lowered.
        if (!cause.empty() && cause.front() >= 'A' && cause.front() <= 'Z')
            cause.front() = static_cast<char>(cause.front() - 'A' + 'a');
        while (!cause.empty() && cause.back() == '.')
            cause.pop_back();
        SVRecordStoreDamage("note text " + identifier(),
                            fmt::format("note \"{}\" ({}): {}", title(), identifier(), cause), true);
        return nullptr;
    }
    if (const auto& damage = (*text)->readDamage(); damage.any()) {
        // Shown with what could be read; the stored bytes stay as they are until the text is edited.
        std::string said;
        // With one sequence replaced and two edits left out, the message reads "1 damaged
        // character of its stored text shown as U+FFFD; 2 damaged edit records left out". The
        // separator appears only when the first half is there.
        if (damage.replacedSequences > 0)
            said = fmt::format("{} damaged character{} of its stored text shown as U+FFFD",
                               damage.replacedSequences, damage.replacedSequences == 1 ? "" : "s");
        if (damage.editsLeftOut > 0)
            said += fmt::format("{}{} damaged edit record{} left out", said.empty() ? "" : "; ",
                                damage.editsLeftOut, damage.editsLeftOut == 1 ? "" : "s");
        SVRecordStoreDamage("note text " + identifier(),
                            fmt::format("note \"{}\" ({}): {}", title(), identifier(), said));
    }
    installText(std::move(*text));
    return _text;
}

// An unreadable or closed text gives an empty string here, as it does in plainText and textLength.
// A caller that must tell it from an empty note has to ask mergeableString.
NSAttributedString SVNote::attributedString() {
    auto text = mergeableString();
    return text ? NSAttributedString(text->attributedString()) : NSAttributedString();
}

std::string SVNote::plainText() {
    auto text = mergeableString();
    return text ? NSUTF8(text->string()) : std::string();
}

NSUInteger SVNote::textLength() {
    auto text = mergeableString();
    return text ? text->length() : 0;
}

void SVNote::setAttributedString(const NSAttributedString& string) {
    // A failed load means two different things. A locked note that cannot be opened is left alone,
    // because replacing its text would lose what is sealed; an unlocked one gets a new text in
    // place of the unreadable one.
    auto text = mergeableString();
    if (!text) {
        if (isPasswordProtected()) {
            SVStoreSupport::coreDataLog().error(
                "Cannot change the text of a locked note that is not open {note: %@}",
                shortLoggingDescription());
            return;
        }
        // Unreadable stored text: the new text replaces it.
        installText(TTMergeableAttributedString::make(currentReplicaID()));
        text = _text;
    }
    // Goes through the text object, so its observer marks the note changed; the bytes follow at
    // the next save.
    text->setAttributedString(string);
}

std::optional<NSData> SVNote::noteData() const {
    return dataValueForKey(K::noteData);
}

void SVNote::setNoteData(const std::optional<NSData>& data) {
    // Keeps didChangeValueForKey from taking this write for a merge and announcing a reload. The
    // text is dropped below in any case.
    _writingNoteData = true;
    SVStoreSupport::setOptionalData(*this, K::noteData, data);
    _writingNoteData = false;
    // Whoever sets the stored bytes replaces the text.
    dropLoadedText();
    // The caller's bytes are now the known ones, so a later refresh that finds the same bytes does
    // not announce a change.
    _hasKnownNoteData = true;
    _knownNoteData = data;
}

// Writes the loaded text if it changed since the last write, and answers false only when sealing
// fails. In that case the stored bytes and the saved change count stay as they were, so the next
// call tries again. An unloaded or unchanged text is a success with nothing to do.
bool SVNote::saveNoteDataIfNeeded() {
    if (!_text || _text->changeCount() == _savedTextChangeCount)
        return true;
    NSData document = _text->serializedData();
    const bool locked = isPasswordProtected();
    _writingNoteData = true;
    if (locked) {
        // The record is handed to the cryptor and stored again after sealing, so that it always
        // belongs to the bytes written beside it. Storing one without the other would leave a
        // document that does not open.
        SVCryptoRecord record = cryptoRecord();
        auto sealed = SVCryptor::sealData(identifier(), record, document);
        if (!sealed) {
            _writingNoteData = false;
            SVStoreSupport::coreDataLog().error("Cannot seal the text of a locked note {note: %@, error: %@}",
                                                shortLoggingDescription(), sealed.error().description());
            return false;
        }
        setCryptoRecord(record);
        SVStoreSupport::setOptionalData(*this, K::noteData, *sealed);
        _knownNoteData = std::move(*sealed);
    } else {
        SVStoreSupport::setOptionalData(*this, K::noteData, document);
        _knownNoteData = std::move(document);
    }
    _hasKnownNoteData = true;
    _writingNoteData = false;
    // From here on the text counts as written, and the next edit marks the note changed once more.
    _savedTextChangeCount = _text->changeCount();
    _textMarkedChanged = false;

    // The title (what lists show, also for a locked note) and, for an unlocked note, the snippet.
    storeTitleLines(titleLinesOfText(_text->attributedString(), locked ? 1 : 2), true, true);
    ensureCurrentReplicaIsRecorded();
    return true;
}

// Finds the first `wanted` non-blank lines and how much of the text they took. For "Plan\n\nBuy
// milk" with two wanted, the lines are "Plan" and "Buy milk" and the length is 14; with one
// wanted, the length is 4. A table's text counts as part of the lines, but its length in the text
// is one character. Without a context, tables are passed over like other attachments.
SVNote::TitleLines SVNote::titleLinesOfText(const NSAttributedString& text, size_t wanted) {
    TitleLineCollector collector(wanted);
    const std::u16string_view characters = text.string();
    auto context = managedObjectContext();
    NSUInteger location = 0;
    while (location < characters.size()) {
        NSUInteger end = 0, contentsEnd = 0;
        // `end` lies behind the line break and `contentsEnd` before it. The contents go to the
        // collector, and the walk continues from `end`.
        NSString::getParagraphStart(characters, nullptr, &end, &contentsEnd, NSMakeRange(location, 0));
        NSUInteger piece = location;
        for (NSUInteger i = location; i < contentsEnd; ++i) {
            if (characters[i] != TTAttachmentCharacter)
                continue;
            auto table = tableTextAtIndex(text, i, context.get());
            if (!table)
                continue;
            // The text before the table joins its first row. "Cost " followed by a table with the
            // rows A, B and C, D gives the lines "Cost A B" and "C D".
            collector.append(characters.substr(piece, i - piece));
            piece = i + 1;
            // The table's rows are lines of their own; its first row goes on the line before it
            // and its last row on the line after it, as the text has them. A title is one line to
            // read: the tabs between cells become spaces.
            std::replace(table->begin(), table->end(), u'\t', u' ');
            const std::u16string_view rows = *table;
            NSUInteger row = 0;
            while (row < rows.size() && !collector.isComplete()) {
                NSUInteger rowEnd = 0, rowContentsEnd = 0;
                NSString::getParagraphStart(rows, nullptr, &rowEnd, &rowContentsEnd, NSMakeRange(row, 0));
                collector.append(rows.substr(row, rowContentsEnd - row));
                // A last row without a line break stays open, so that the text behind the table
                // can join it.
                if (rowEnd > rowContentsEnd)
                    collector.endLine();
                // A paragraph that does not advance would repeat forever; the same guard stands at
                // the end of the outer loop.
                if (rowEnd <= row)
                    break;
                row = rowEnd;
            }
            // The length includes the table's own character, so isAttachmentInTitleOrSnippet finds
            // this table.
            if (collector.isComplete())
                return {collector.takeLines(), i + 1};
        }
        collector.append(characters.substr(piece, contentsEnd - piece));
        collector.endLine();
        if (collector.isComplete())
            return {collector.takeLines(), contentsEnd};
        if (end <= location)
            break;
        location = end;
    }
    return {collector.takeLines(), characters.size()};
}

// Stores an empty string for a line that was not found, so clearing the text clears the title too.
// Each value is written only when it differs, which spares the note a needless change. A locked
// note gets an empty snippet even if a second line was passed in.
void SVNote::storeTitleLines(const TitleLines& found, bool title, bool snippet) {
    if (title) {
        std::string value = found.lines.empty() ? std::string() : NSUTF8(found.lines[0]);
        SVStoreSupport::setValueIfChanged(*this, K::title, NSAny(value));
    }
    if (snippet) {
        std::string value =
            (!isPasswordProtected() && found.lines.size() > 1) ? NSUTF8(found.lines[1]) : std::string();
        SVStoreSupport::setValueIfChanged(*this, K::snippet, NSAny(value));
    }
}

void SVNote::regenerateTitle(bool title, bool snippet) {
    if (!title && !snippet)
        return;
    // With a text that cannot be read, the stored title and snippet stay as they are and are not
    // blanked.
    auto text = mergeableString();
    if (!text)
        return;
    storeTitleLines(titleLinesOfText(text->attributedString(), isPasswordProtected() ? 1 : 2), title,
                    snippet);
}

// Measures the same lines that saving uses, one for a locked note and two otherwise, and looks for
// the attachment within that stretch of the text. With no readable text or an empty identifier the
// answer is false.
bool SVNote::isAttachmentInTitleOrSnippet(const SVBaseAttachment& attachment) {
    auto text = mergeableString();
    const std::string identifier = attachment.identifier();
    if (!text || identifier.empty())
        return false;
    const NSAttributedString& string = text->attributedString();
    const NSUInteger length = titleLinesOfText(string, isPasswordProtected() ? 1 : 2).sourceLength;
    bool found = false;
    string.enumerateAttribute(TTNSAttachmentAttributeName, NSMakeRange(0, std::min(length, string.length())),
                              NSAttributedStringEnumerationOptions{},
                              [&](const NSAny& value, NSRange, bool& stop) {
                                  auto reference = value.object<TTAttachment>();
                                  if (reference && reference->identifier() == identifier) {
                                      found = true;
                                      stop = true;
                                  }
                              });
    return found;
}

// Gives the place of the attachment's first occurrence, always one character long, or
// NSNotFoundRange when it does not occur or the text cannot be read.
NSRange SVNote::rangeForAttachment(const SVBaseAttachment& attachment) {
    NSRange found = NSNotFoundRange;
    auto text = mergeableString();
    std::string identifier = attachment.identifier();
    if (!text || identifier.empty())
        return found;
    const NSAttributedString& string = text->attributedString();
    string.enumerateAttribute(TTNSAttachmentAttributeName, NSMakeRange(0, string.length()),
                              NSAttributedStringEnumerationOptions{},
                              [&](const NSAny& value, NSRange range, bool& stop) {
                                  auto reference = value.object<TTAttachment>();
                                  if (reference && reference->identifier() == identifier) {
                                      found = NSMakeRange(range.location, 1);
                                      stop = true;
                                  }
                              });
    return found;
}

NSAttributedString SVNote::attributedStringForAttachment(const SVBaseAttachment& attachment,
                                                         const NSAttributes& attributes) {
    // The attachment is set after the caller's attributes, so it replaces any attachment already
    // among them.
    NSAttributes all = attributes;
    all[TTNSAttachmentAttributeName] =
        NSAny(TTAttachment::make(attachment.identifier(), attachment.typeUTI()));
    return NSAttributedString(std::u16string(1, TTAttachmentCharacter), all);
}

void SVNote::insertAttachment(const SVBaseAttachment& attachment, NSUInteger location) {
    auto text = mergeableString();
    if (!text)
        return;
    // A location past the end means the end.
    location = std::min(location, text->length());
    NSAttributes attributes;
    if (text->length() > 0) {
        // The new character takes its paragraph style from the character it pushes aside, or at
        // the end from the last one. In a text of 10 units, location 4 looks at index 4 and
        // location 10 at index 9. An empty text has no neighbour, and the attachment then gets no
        // style.
        NSUInteger neighbour = location < text->length() ? location : location - 1;
        NSAny style = text->attributedString().attribute(TTAttributeNameParagraphStyle, neighbour);
        if (!style.isNil())
            attributes[TTAttributeNameParagraphStyle] = style;
    }
    text->replaceCharactersInRange(NSMakeRange(location, 0),
                                   attributedStringForAttachment(attachment, attributes));
}

void SVNote::appendAttachment(const SVBaseAttachment& attachment) {
    auto text = mergeableString();
    if (text)
        insertAttachment(attachment, text->length());
}

// A locked note offers its title and nothing else, even while it is open. Otherwise the text
// follows without its attachment characters, then what the attachments themselves say, each part
// on a line of its own. Sub-attachments are included, because visibleAttachments is not limited to
// the top level.
std::string SVNote::searchableString() {
    std::string result = title();
    if (isPasswordProtected())
        return result;
    auto text = mergeableString();
    if (text) {
        result += "\n";
        result += NSUTF8(withoutAttachmentCharacters(text->string()));
    }
    for (auto& attachment : visibleAttachments()) {
        for (const auto& part : {attachment->title(), attachment->summary(), attachment->urlString()}) {
            if (part && !part->empty())
                result += "\n" + *part;
        }
    }
    return result;
}

// --- authors
// --------------------------------------------------------------------------------------------------------------

std::string SVNote::currentReplicaID() {
    // The ID is copied while the lock is held, so the caller's string does not change when another
    // thread sets a new one.
    std::lock_guard lock(replicaMutex());
    return processReplicaID();
}

// An empty ID is ignored. A text already loaded was made with the former ID; those loaded
// afterwards get the new one.
void SVNote::setCurrentReplicaID(const std::string& replicaID) {
    if (replicaID.empty())
        return;
    std::lock_guard lock(replicaMutex());
    processReplicaID() = replicaID;
}

// What the note's two stored maps say of each replica, in one hash map: the user and version of
// a replica are asked one after the other, and the second question then finds its entry in the
// processor's cache.
struct SVNote::ReplicaMaps {
    struct Replica {
        std::optional<std::string> user;
        std::optional<int64_t> version;
    };
    std::unordered_map<std::string, Replica> replicas;

    // The pointer leads into this map, so the caller must keep the shared_ptr from replicaMaps
    // while using it. A replica known to just one of the stored maps is found too, with the other
    // value missing.
    const Replica* find(const std::string& replicaID) const {
        auto it = replicas.find(replicaID);
        return it == replicas.end() ? nullptr : &it->second;
    }
};

namespace {
// Counts how often the maps were parsed, over all notes of the process, so a rise between two
// questions shows that a note's cache was not used.
std::atomic<uint64_t> gReplicaMapReads{0};
} // namespace

uint64_t SVNote::standin_replicaMapReadCount() {
    return gReplicaMapReads.load();
}

// Parses the two stored maps once and keeps the result until forgetReplicaMaps. Callers share an
// immutable object, so one that is still reading is not disturbed when the note lets go of it. The
// lock makes a second thread wait for the first parse and not start its own.
std::shared_ptr<const SVNote::ReplicaMaps> SVNote::replicaMaps() const {
    std::lock_guard lock(_replicaMapsMutex);
    if (!_replicaMaps) {
        ++gReplicaMapReads;
        auto maps = std::make_shared<ReplicaMaps>();
        // Straight from the parsed objects into the hash map: a note edited from thousands of
        // replicas is read once per change, and each copy in between costs as much as the parse.
        auto users = readMapObject(replicaIDToUserIDDictData());
        auto versions = readMapObject(replicaIDToVelloeVersionData());
        // The larger of the two sizes is enough when both maps name the same replicas; if they
        // differ, the map simply grows.
        maps->replicas.reserve(std::max(users ? users->size() : 0, versions ? versions->size() : 0));
        if (users) {
            for (const auto& [replica, user] : users->items()) {
                // Entries of another type are left out, and so is a version below that is not an
                // integer.
                if (user.isString())
                    maps->replicas[replica].user = user.get<std::string>();
            }
        }
        if (versions) {
            for (const auto& [replica, version] : versions->items()) {
                if (version.isNumberInteger())
                    maps->replicas[replica].version = version.get<int64_t>();
            }
        }
        _replicaMaps = std::move(maps);
    }
    return _replicaMaps;
}

void SVNote::forgetReplicaMaps() {
    std::lock_guard lock(_replicaMapsMutex);
    _replicaMaps.reset();
}

std::optional<std::string> SVNote::userIDForReplicaID(const std::string& replicaID) const {
    auto maps = replicaMaps();
    auto replica = maps->find(replicaID);
    return replica ? replica->user : std::nullopt;
}

void SVNote::addUserID(const std::string& userID, const std::string& replicaID) {
    addUserIDs({{replicaID, userID}});
}

// Reads and writes the map once however many pairs there are. A list that is empty or holds just
// empty replica IDs returns without a write. When a replica comes twice, the later user stands.
void SVNote::addUserIDs(const std::vector<std::pair<std::string, std::string>>& replicaUsers) {
    if (std::ranges::all_of(replicaUsers, [](const auto& pair) { return pair.first.empty(); }))
        return;
    auto map = readMap(replicaIDToUserIDDictData());
    for (const auto& [replicaID, userID] : replicaUsers)
        if (!replicaID.empty())
            map[replicaID] = userID;
    setReplicaIDToUserIDDictData(writeMap(map));
}

std::optional<int64_t> SVNote::velloeVersionForReplicaID(const std::string& replicaID) const {
    auto maps = replicaMaps();
    auto replica = maps->find(replicaID);
    return replica ? replica->version : std::nullopt;
}

void SVNote::setVelloeVersion(int64_t version, const std::string& replicaID) {
    setVelloeVersions({{replicaID, version}});
}

// Works as addUserIDs does, for the version map. A version is set as given, even when it is lower
// than the stored one; ensureCurrentReplicaIsRecorded compares before it calls.
void SVNote::setVelloeVersions(const std::vector<std::pair<std::string, int64_t>>& replicaVersions) {
    if (std::ranges::all_of(replicaVersions, [](const auto& pair) { return pair.first.empty(); }))
        return;
    auto map = readMap(replicaIDToVelloeVersionData());
    for (const auto& [replicaID, version] : replicaVersions)
        if (!replicaID.empty())
            map[replicaID] = version;
    setReplicaIDToVelloeVersionData(writeMap(map));
}

// A replica without a recorded version is not trusted, just like one below the minimum.
bool SVNote::trustsTimestampsFromReplicaID(const std::string& replicaID) const {
    auto version = velloeVersionForReplicaID(replicaID);
    return version && *version >= kSVMinimumSupportedVersionForActivityStream;
}

std::optional<NSData> SVNote::replicaIDToUserIDDictData() const {
    return dataValueForKey(K::replicaIDToUserIDDictData);
}
void SVNote::setReplicaIDToUserIDDictData(const std::optional<NSData>& data) {
    SVStoreSupport::setOptionalData(*this, K::replicaIDToUserIDDictData, data);
}
std::optional<NSData> SVNote::replicaIDToVelloeVersionData() const {
    return dataValueForKey(K::replicaIDToVelloeVersionData);
}
void SVNote::setReplicaIDToVelloeVersionData(const std::optional<NSData>& data) {
    SVStoreSupport::setOptionalData(*this, K::replicaIDToVelloeVersionData, data);
}

// Called after each write of the text, so it changes the maps only when something is missing or
// outdated. A stored version higher than this program's stays. The user is recorded only when the
// account has a record name.
void SVNote::ensureCurrentReplicaIsRecorded() {
    std::string replica = currentReplicaID();
    auto version = velloeVersionForReplicaID(replica);
    if (!version || *version < kSVCurrentVelloeVersion)
        setVelloeVersion(kSVCurrentVelloeVersion, replica);
    auto account = this->account();
    std::string user = account ? account->userRecordName() : std::string();
    if (!user.empty() && userIDForReplicaID(replica) != user)
        addUserID(user, replica);
}

// --- locked notes
// ------------------------------------------------------------------------------------------------------------

bool SVNote::isPasswordProtected() const {
    return boolValueForKey(K::isPasswordProtected);
}
void SVNote::setIsPasswordProtected(bool isProtected) {
    setValue(isProtected, K::isPasswordProtected);
}
std::optional<std::string> SVNote::passwordHint() const {
    return stringValueForKey(K::passwordHint);
}
void SVNote::setPasswordHint(const std::optional<std::string>& hint) {
    SVStoreSupport::setOptionalString(*this, K::passwordHint, hint);
}
int64_t SVNote::cryptoIterationCount() const {
    return integerValueForKey(K::cryptoIterationCount);
}
void SVNote::setCryptoIterationCount(int64_t count) {
    setValue(count, K::cryptoIterationCount);
}
std::optional<NSData> SVNote::cryptoSalt() const {
    return dataValueForKey(K::cryptoSalt);
}
void SVNote::setCryptoSalt(const std::optional<NSData>& salt) {
    SVStoreSupport::setOptionalData(*this, K::cryptoSalt, salt);
}
std::optional<NSData> SVNote::cryptoInitializationVector() const {
    return dataValueForKey(K::cryptoInitializationVector);
}
void SVNote::setCryptoInitializationVector(const std::optional<NSData>& iv) {
    SVStoreSupport::setOptionalData(*this, K::cryptoInitializationVector, iv);
}
std::optional<NSData> SVNote::cryptoTag() const {
    return dataValueForKey(K::cryptoTag);
}
void SVNote::setCryptoTag(const std::optional<NSData>& tag) {
    SVStoreSupport::setOptionalData(*this, K::cryptoTag, tag);
}
std::optional<NSData> SVNote::cryptoWrappedKey() const {
    return dataValueForKey(K::cryptoWrappedKey);
}
void SVNote::setCryptoWrappedKey(const std::optional<NSData>& key) {
    SVStoreSupport::setOptionalData(*this, K::cryptoWrappedKey, key);
}

// Missing values become empty ones, so the record by itself does not show which fields were
// absent.
SVCryptoRecord SVNote::cryptoRecord() const {
    SVCryptoRecord record;
    record.iterationCount = cryptoIterationCount();
    record.salt = cryptoSalt().value_or(NSData());
    record.initializationVector = cryptoInitializationVector().value_or(NSData());
    record.tag = cryptoTag().value_or(NSData());
    record.wrappedKey = cryptoWrappedKey().value_or(NSData());
    record.passwordHint = passwordHint().value_or("");
    return record;
}

void SVNote::setCryptoRecord(const SVCryptoRecord& record) {
    setCryptoIterationCount(record.iterationCount);
    setCryptoSalt(record.salt);
    setCryptoInitializationVector(record.initializationVector);
    setCryptoTag(record.tag);
    setCryptoWrappedKey(record.wrappedKey);
    // An empty hint is stored as no hint, the counterpart of the value_or in cryptoRecord.
    setPasswordHint(record.passwordHint.empty() ? std::nullopt
                                                : std::optional<std::string>(record.passwordHint));
}

// Seals an open, readable note under a new passphrase. The text, the attachment kinds and the
// media files are checked before the note is changed into a locked one. After that, inline
// attachments, attachments with their images and media, and last the note's own bytes are sealed.
std::expected<void, NSError> SVNote::lockWithPassphrase(std::string_view passphrase,
                                                        const std::string& hint) {
    if (isPasswordProtected()) {
        return std::unexpected(
            NSError::withDescription(SVErrorDomain, SVErrorCodeNoteLocked, "The note is already locked."));
    }
    auto text = mergeableString();
    if (!text) {
        return std::unexpected(NSError::withDescription(SVErrorDomain, SVErrorCodeNoteDataCorrupt,
                                                        "The note's text cannot be read."));
    }
    // Bring the title up to date from the text first: it stays readable in lists.
    if (!saveNoteDataIfNeeded()) {
        return std::unexpected(NSError::withDescription(SVErrorDomain, SVErrorCodeNoteDataCorrupt,
                                                        "The note's text cannot be written."));
    }
    // Its attachments are sealed with it: refuse the kinds a locked note cannot hold, and read
    // the media files in the clear while they still are.
    auto attachments = this->attachments();
    // Runs parallel to `attachments`, one entry for each by index, with nullopt where there is no
    // file. The sealing loop relies on that.
    std::vector<std::optional<NSData>> clearMedia;
    for (auto& attachment : attachments) {
        // An attachment marked for deletion may be of any kind, but its media is read and sealed
        // like that of the others.
        if (!attachment->markedForDeletion() &&
            !SVAttachment::isTypeUTISupportedForPasswordProtectedNotes(attachment->typeUTI())) {
            return std::unexpected(NSError::withDescription(
                SVErrorDomain, SVErrorCodeAttachmentNotAllowedInLockedNote,
                fmt::format("The note holds an attachment of a kind a locked note cannot hold ({}).",
                            attachment->typeUTI())));
        }
        auto media = attachment->media();
        clearMedia.push_back(media && media->hasFile() ? media->data() : std::nullopt);
        if (media && media->hasFile() && !clearMedia.back()) {
            return std::unexpected(NSError::withDescription(SVErrorDomain, SVErrorCodeMediaFile,
                                                            "An attachment's file cannot be read."));
        }
    }
    // Seals the serialized text without touching the note. A failure here returns with the note
    // still unlocked.
    auto sealed = SVCryptor::sealNewNote(identifier(), text->serializedData(), passphrase, hint);
    if (!sealed)
        return std::unexpected(sealed.error());
    setIsPasswordProtected(true);
    setCryptoRecord(sealed->record);
    for (auto& token : inlineAttachments()) {
        if (auto values = token->sealValuesForLockedNote(); !values)
            return std::unexpected(values.error());
    }
    for (size_t i = 0; i < attachments.size(); ++i) {
        if (auto values = attachments[i]->sealValuesForLockedNote(); !values)
            return std::unexpected(values.error());
        if (auto images = attachments[i]->sealZiravazImagesForLockedNote(); !images)
            return std::unexpected(images.error());
        if (auto media = attachments[i]->media(); media && clearMedia[i]) {
            if (auto written = media->sealForLockedNote(*clearMedia[i]); !written)
                return std::unexpected(written.error());
        }
    }
    // The flag keeps didChangeValueForKey from treating the note's own sealed bytes as a merge
    // from the store.
    _writingNoteData = true;
    SVStoreSupport::setOptionalData(*this, K::noteData, sealed->data);
    _writingNoteData = false;
    _hasKnownNoteData = true;
    _knownNoteData = sealed->data;
    _savedTextChangeCount = text->changeCount();
    _textMarkedChanged = false;
    // The snippet is text in the clear, so locking empties it; the title stays for the lists.
    SVStoreSupport::setValueIfChanged(*this, K::snippet, NSAny(std::string()));
    SVCloudSyncingObject::updateChangeCount();
    return {};
}

std::expected<void, NSError> SVNote::authenticateWithPassphrase(std::string_view passphrase) {
    // A note that is not locked needs no passphrase, so this succeeds without looking at the one
    // given.
    if (!isPasswordProtected())
        return {};
    // The stored bytes are passed by pointer, null when there are none, and must live until the
    // call returns; hence the local variable.
    auto stored = noteData();
    auto result = SVCryptor::authenticateNoteIdentifier(identifier(), cryptoRecord(), passphrase,
                                                        stored ? &*stored : nullptr);
    if (result)
        _textError.reset();
    return result;
}

// --- attachments
// ----------------------------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<SVAttachment>> SVNote::attachments() const {
    return relatedObjects<SVAttachment>(K::attachments);
}

// Filters its own copy of the list, so the relationship itself is not changed. Sub-attachments
// stay in; visibleTopLevelAttachments takes them out.
std::vector<std::shared_ptr<SVAttachment>> SVNote::visibleAttachments() const {
    auto result = attachments();
    std::erase_if(result, [](const std::shared_ptr<SVAttachment>& attachment) {
        return attachment->markedForDeletion();
    });
    return result;
}

std::vector<std::shared_ptr<SVAttachment>> SVNote::visibleTopLevelAttachments() const {
    auto result = visibleAttachments();
    std::erase_if(result, [](const std::shared_ptr<SVAttachment>& attachment) {
        return attachment->parentAttachment() != nullptr;
    });
    return result;
}

std::vector<std::shared_ptr<SVInlineAttachment>> SVNote::inlineAttachments() const {
    return relatedObjects<SVInlineAttachment>(K::inlineAttachments);
}

// The kind is checked before the attachment is made, so a refusal leaves nothing to remove. The
// attachment joins the note but not its text; insertAttachment or appendAttachment does that.
std::shared_ptr<SVAttachment> SVNote::addAttachmentWithUTI(const std::string& typeUTI) {
    if (isPasswordProtected() && !SVAttachment::isTypeUTISupportedForPasswordProtectedNotes(typeUTI)) {
        SVStoreSupport::coreDataLog().error("A locked note cannot hold an attachment of this kind {type: %@}",
                                            typeUTI);
        return nullptr;
    }
    auto attachment = SVAttachment::newAttachmentWithIdentifier(
        std::string(), std::static_pointer_cast<SVNote>(shared_from_this()));
    if (attachment)
        attachment->setTypeUTI(typeUTI);
    return attachment;
}

// Gives nullptr when the note cannot take the attachment, as when it is locked and links are not
// among the supported kinds.
std::shared_ptr<SVAttachment> SVNote::addURLAttachmentWithURL(const NSURL& url) {
    auto attachment = addAttachmentWithUTI(kSVUTIURL);
    if (attachment)
        attachment->setURL(url);
    return attachment;
}

std::optional<std::string> SVNote::thumbnailAttachmentIdentifier() const {
    return stringValueForKey(K::thumbnailAttachmentIdentifier);
}

// Picks the attachment that stands earliest in the text among those with preview images: with
// candidates at 12 and 5, the one at 5. One that does not occur in the text is not considered. A
// locked note, or one without candidates, ends up with no thumbnail.
void SVNote::updateThumbnailAttachmentIdentifier() {
    std::optional<std::string> chosen;
    if (!isPasswordProtected()) {
        auto candidates = visibleTopLevelAttachments();
        std::erase_if(candidates, [](const auto& attachment) { return !attachment->hasZiravazImages(); });
        NSUInteger best = NSNotFound;
        for (auto& attachment : candidates) {
            NSRange range = rangeForAttachment(*attachment);
            if (range.location != NSNotFound && (best == NSNotFound || range.location < best)) {
                best = range.location;
                chosen = attachment->identifier();
            }
        }
    }
    // Writing only a real difference keeps a repeated call from marking the note changed.
    if (thumbnailAttachmentIdentifier() != chosen)
        SVStoreSupport::setOptionalString(*this, K::thumbnailAttachmentIdentifier, chosen);
}

void SVNote::turnAttachmentsIntoFaults() {
    auto context = managedObjectContext();
    if (!context)
        return;
    for (auto& attachment : attachments()) {
        // Refreshing without merging would throw away unsaved values, so changed attachments are
        // left as they are.
        if (!attachment->hasChanges())
            context->refreshObject(attachment, false);
    }
}

// Writes the text before the count is raised, so that what is counted for syncing already has the
// new data, title and snippet.
void SVNote::updateChangeCount() {
    // A text that cannot be sealed is logged and stays unsaved, so the next save tries again.
    (void)saveNoteDataIfNeeded();
    SVCloudSyncingObject::updateChangeCount();
}

// --- life cycle
// --------------------------------------------------------------------------------------------------------------------

void SVNote::awakeFromInsert() {
    SVCloudSyncingObject::awakeFromInsert();
    // A new note can be edited at once. Its empty text counts as saved, so no data is written for
    // it until the first edit.
    installText(TTMergeableAttributedString::make(currentReplicaID()));
}

void SVNote::awakeFromFetch() {
    SVCloudSyncingObject::awakeFromFetch();
    forgetReplicaMaps();
    // A text with edits still to be written is kept; dropping it here would lose them. Any other
    // is read again from the fetched bytes when it is next asked for.
    if (!_text || _text->changeCount() == _savedTextChangeCount)
        dropLoadedText();
}

// Runs before the context writes, so the data, title and snippet set here belong to the same save.
// A deleted note has no use for its text being written.
void SVNote::willSave() {
    SVCloudSyncingObject::willSave();
    if (!isDeleted())
        (void)saveNoteDataIfNeeded(); // a failure is logged; the text stays changed for the next save
    // Whether to announce the save is decided here and used up in didSave, so a deletion is not
    // announced as a saved note.
    _postDidSave = !isDeleted();
}

void SVNote::didSave() {
    SVCloudSyncingObject::didSave();
    if (_postDidSave) {
        _postDidSave = false;
        // Sends the object ID and not the note, which a receiver can look up in a context of its
        // own.
        SVStoreSupport::post(SVNoteDidSaveNotification, NSAny(objectID()));
    }
}

void SVNote::didTurnIntoFault() {
    SVCloudSyncingObject::didTurnIntoFault();
    forgetReplicaMaps();
    dropLoadedText();
    // With no text loaded there is nothing the stored bytes could have changed under: keeping a
    // copy of them would hold every note's text in a walk that lets each note go.
    _hasKnownNoteData = false;
    _knownNoteData.reset();
}

void SVNote::didChangeValueForKey(const std::string& key) {
    SVCloudSyncingObject::didChangeValueForKey(key);
    SVStoreObjectDidChangeValueForKey(*this, key);
    // Stands before the check for the note's own writes, so the parsed maps are forgotten whoever
    // changed the stored ones. Otherwise userIDForReplicaID would go on giving the old answer.
    if (key == K::replicaIDToUserIDDictData || key == K::replicaIDToVelloeVersionData)
        forgetReplicaMaps();
    // The note's own writes of its data end here. Only a change from elsewhere may make it drop
    // the loaded text.
    if (_writingNoteData)
        return;
    // The stored text or its seal changed under the loaded text (a merge): read it again, unless
    // the loaded text has changes of its own that are still to be written.
    if ((key == K::noteData || key == K::isPasswordProtected) && _text &&
        _text->changeCount() == _savedTextChangeCount) {
        // The receivers of both notifications get the note itself, held here so that it outlives
        // the two posts.
        auto self = std::static_pointer_cast<SVNote>(shared_from_this());
        SVStoreSupport::post(SVNoteMergeRelatedOperationsWillBeginNotification, NSAny(self));
        dropLoadedText();
        _hasKnownNoteData = false;
        SVStoreSupport::post(SVNoteMergeRelatedOperationsDidEndNotification, NSAny(self));
    }
}

std::string SVNote::defaultTitleForEmptyNote() {
    return NSLocalizedString("New Note");
}
