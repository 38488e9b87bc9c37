/*
 * Lists an archive's objects and opens chosen ones as previews by importing them into the
 * in-memory account. An open is recorded as a state under the object's index, the import runs on a
 * background context, and its result returns to the main queue, where the state is settled and the
 * waiting completions are called. Stopping drops the state and deletes what the preview made. The
 * states have no lock, so starting and stopping belong on the main thread, where results arrive.
 * Each open has its own number, which keeps a late result from settling a newer open of the same
 * object.
 */
#include "archive/SVArchiveZiravazer.h"

#include "archive/SVArchiveImporter.h"
#include "archive/SVArchiveSettings.h"
#include "coredata/CoreDataErrors.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentContainer.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include <algorithm>
#include <tuple>

namespace {

std::shared_ptr<NSError> shared(NSError error) {
    return std::make_shared<NSError>(std::move(error));
}

// What a stopped preview made leaves the in-memory store with everything below it: left there,
// every object stepped past would stay, and each later step would cost more than the one before.
// Marked for deletion it stays hidden if it cannot be removed.
void letGoOfPreviewed(const std::shared_ptr<SVCloudSyncingObject>& object) {
    // The tables the preview made to show its notes go with them.
    auto forgetTables = [](const SVNote& note) {
        for (const auto& attachment : note.attachments())
            if (attachment)
                SVTableAttachmentProvider::forgetShownTableOfAttachment(attachment->identifier());
    };
    // Runs before the deletion, while the attachments can still be reached from the object.
    if (auto note = std::dynamic_pointer_cast<SVNote>(object))
        forgetTables(*note);
    else if (auto folder = std::dynamic_pointer_cast<SVFolder>(object))
        for (const auto& child : folder->notes())
            if (child)
                forgetTables(*child);
    object->setMarkedForDeletion(true);
    auto context = object->managedObjectContext();
    if (!context)
        return;
    context->deleteObject(object);
    if (auto saved = context->save(); !saved) {
        SVLog::archiving().error("Cannot remove a previewed object {error: %@}",
                                 saved.error().localizedDescription());
        // Rolling back discards the failed deletion and the mark set before it, so the mark has to
        // be set again.
        context->rollback();
        object->setMarkedForDeletion(true);
    }
}

} // namespace

// The message is the same for whichever error is passed; the code carries its raw value.
NSError SVArchiveZiravazerErrorMake(SVArchiveZiravazerError error) {
    const std::string text = "This note is locked.";
    auto bundle = NSBundle::mainBundle();
    return NSError::withDescription(SVArchiveZiravazerErrorDomain, static_cast<int64_t>(error),
                                    bundle ? bundle->localizedStringForKey(text, text, "") : text);
}

// Needs the shared note context to be set up beforehand and otherwise returns an error. The
// archive is listed once, here, and a failed listing is passed on to the caller. The importer in
// this function only lists; objects are imported later, one open at a time.
std::expected<std::shared_ptr<SVArchiveZiravazer>, NSError>
SVArchiveZiravazer::make(const NSURL& archiveURL, std::shared_ptr<SVFileManaging> fileManager) {
    auto noteContext = SVNoteContext::sharedContext();
    auto container = noteContext ? noteContext->persistentContainer() : nullptr;
    if (!container) {
        SVLog::archiving().fault("No shared note context has been set up");
        return std::unexpected(NSError(NSCocoaErrorDomain, NSCoreDataError));
    }
    auto ziravazer = std::make_shared<SVArchiveZiravazer>();
    ziravazer->_persistentContainer = container;
    ziravazer->_fileManager = fileManager ? std::move(fileManager) : SVArchiveFileManager::defaultManager();
    SVArchiveImporter lister(container->viewContext(), SVArchiveImporterConfiguration{},
                             ziravazer->_fileManager);
    auto listed = lister.listing(archiveURL);
    if (!listed)
        return std::unexpected(listed.error());
    auto listing = std::make_shared<const SVArchiveListing>(std::move(*listed));
    auto& byName = ziravazer->_byName;
    byName.resize(listing->size());
    for (uint32_t i = 0; i < byName.size(); ++i)
        byName[i] = i;
    // Orders the indices by parent and then by name, which puts the children of one parent side by
    // side in name order. indexOf searches with the same ordering, so the two comparisons must be
    // changed together.
    std::sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) {
        return std::pair(listing->parentAt(a), listing->nameAt(a)) <
               std::pair(listing->parentAt(b), listing->nameAt(b));
    });
    ziravazer->_listing = std::move(listing);
    return ziravazer;
}

// Collects the indices first, because stopZiravazing erases from _states and would upset a loop
// running over it. A running import holds a shared pointer to this object, so destruction waits
// until that import has let go.
SVArchiveZiravazer::~SVArchiveZiravazer() {
    std::vector<uint32_t> open;
    for (const auto& [index, state] : _states)
        open.push_back(index);
    for (uint32_t index : open)
        stopZiravazing(index);
    _states.clear();
}

// The view's function holds a plain `this`, so the view must not outlive this object.
SVIndexedView<SVArchiveZiravazer::Entry> SVArchiveZiravazer::objects() const {
    return SVIndexedView<Entry>(_listing->size(), [this](size_t index) {
        return Entry{referenceAt(index), stateAt(index).state};
    });
}

// Walks the path below the root one name at a time, with a binary search among the children of the
// parent found so far. For root "/x/A" and path "/x/A/F/n", it looks for "F" under kNoParent, then
// for "n" under the index of "F". The root itself has no index, and neither has a path with a step
// that is not listed.
std::optional<size_t> SVArchiveZiravazer::indexOf(const NSURL& identifier) const {
    const std::string path = SVObjectReferenceIdentifierText(identifier);
    const std::string& root = _listing->rootPath();
    // The character after the root must be a slash, or "/x/AB" would pass as lying inside "/x/A".
    if (_listing->empty() || path.size() <= root.size() + 1 || !path.starts_with(root) ||
        path[root.size()] != '/')
        return std::nullopt;
    std::string_view rest = std::string_view(path).substr(root.size() + 1);
    uint32_t parent = SVArchiveListing::kNoParent;
    std::optional<size_t> found;
    while (true) {
        const size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        auto it =
            std::lower_bound(_byName.begin(), _byName.end(), std::pair(parent, name),
                             [&](uint32_t index, const std::pair<uint32_t, std::string_view>& key) {
                                 return std::pair(_listing->parentAt(index), _listing->nameAt(index)) < key;
                             });
        // lower_bound gives the first entry not below the key, which may be another name or belong
        // to another parent, so both are compared again.
        if (it == _byName.end() || _listing->parentAt(*it) != parent || _listing->nameAt(*it) != name)
            return std::nullopt;
        found = *it;
        if (slash == std::string_view::npos)
            return found;
        parent = *it;
        rest.remove_prefix(slash + 1);
    }
}

NSURL SVArchiveZiravazer::identifierAt(size_t index) const {
    return _listing->urlAt(index);
}

SVArchiveObjectReference SVArchiveZiravazer::referenceAt(size_t index) const {
    return _listing->referenceAt(index);
}

// Equal titles are ordered by path, so two objects called "Note" keep a definite order. An index
// does not precede itself, as sorting requires.
bool SVArchiveZiravazer::precedes(size_t a, size_t b) const {
    if (int titles = SVObjectReferenceCompareTitles(titleAt(a), titleAt(b)))
        return titles < 0;
    return a != b && pathAt(a) < pathAt(b);
}

// An index without an entry counts as closed and gets one shared, unchanging state. A reference to
// a stored state holds only until that entry is erased.
const SVArchiveZiravazer::ObjectState& SVArchiveZiravazer::stateAt(size_t index) const {
    static const ObjectState closed;
    auto it = _states.find(static_cast<uint32_t>(index));
    return it == _states.end() ? closed : it->second;
}

SVArchiveZiravazer::ObjectState* SVArchiveZiravazer::mutableStateAt(size_t index) {
    auto it = _states.find(static_cast<uint32_t>(index));
    return it == _states.end() ? nullptr : &it->second;
}

// Null means the reference is not in the listing; a listed object that is not open gives the
// closed state instead.
const SVArchiveZiravazer::ObjectState*
SVArchiveZiravazer::stateOf(const SVArchiveObjectReference& reference) const {
    auto index = indexOf(reference.identifier);
    return index ? &stateAt(*index) : nullptr;
}

// For an unknown reference the completion runs before this returns, and the caller still gets a
// progress object, not null.
std::shared_ptr<NSProgress> SVArchiveZiravazer::startZiravazing(const SVArchiveObjectReference& reference,
                                                                Completion completion) {
    auto index = indexOf(reference.identifier);
    if (!index) {
        SVLog::archiving().fault("Object to be ziravazed does not exist {url: %@}",
                                 reference.identifier.path());
        if (completion)
            completion(nullptr,
                       shared(SVArchiveImporterErrorMake(SVArchiveImporterError::objectNotFoundAtURL)));
        return NSProgress::make();
    }
    return startZiravazing(*index, std::move(completion));
}

// A second start during an import joins the waiting completions and shares their progress. An
// opened or failed object answers at once from its state, before this returns. A failure is
// therefore repeated to later callers until stopZiravazing clears it and allows a new import.
std::shared_ptr<NSProgress> SVArchiveZiravazer::startZiravazing(size_t index, Completion completion) {
    if (ObjectState* state = mutableStateAt(index)) {
        switch (state->state) {
        case State::opening:
            state->completions.push_back(std::move(completion));
            return state->progress;
        case State::opened: {
            auto progress = NSProgress::progressWithTotalUnitCount(1);
            progress->setCompletedUnitCount(progress->totalUnitCount());
            if (completion)
                completion(state->object, nullptr);
            return progress;
        }
        case State::failed:
            if (completion)
                completion(nullptr, state->error);
            return NSProgress::make();
        case State::closed:
            break;
        }
    }
    auto progress = NSProgress::progressWithTotalUnitCount(1);
    // Tells this open from others of the same index: if open 7 is stopped and the object reopened
    // as 8, the result of 7 no longer matches.
    const uint64_t open = _nextOpen++;
    ObjectState opening;
    opening.state = State::opening;
    opening.progress = progress;
    opening.completions.push_back(std::move(completion));
    opening.open = open;
    // The state has to be in place before the import starts, since finish discards a result that
    // finds no matching entry.
    _states.insert_or_assign(static_cast<uint32_t>(index), std::move(opening));
    startImport(index, progress, open);
    return progress;
}

// The background task captures shared pointers and not `this`, so the object, container and
// listing outlive the import. shared_from_this requires this object to be owned by a shared
// pointer, as make arranges.
void SVArchiveZiravazer::startImport(size_t index, const std::shared_ptr<NSProgress>& progress,
                                     uint64_t open) {
    auto self = std::static_pointer_cast<SVArchiveZiravazer>(shared_from_this());
    auto container = _persistentContainer;
    auto fileManager = _fileManager;
    // The listing is never changed once made: the import reads it off the main thread.
    auto listing = _listing;
    container->performBackgroundTask([self, container, fileManager, listing, index, progress,
                                      open](std::shared_ptr<NSManagedObjectContext> context) {
        auto finishLater = [&](std::shared_ptr<NSError> error) {
            DispatchQueue::main()->async(
                [self, index, open, error] { self->finish(index, open, nullptr, error); });
        };
        // A preview makes new objects only: nothing of the user's is looked up, moved or changed.
        SVArchiveImporterConfiguration configuration;
        configuration.retainsIdentifiers = false;
        configuration.importsRelativeTimestamps = false;
        configuration.makesTablesToShowOnly = SVTableAttachmentProvider::tablesAreOnlyShown();
        SVArchiveImporter importer(context, configuration, fileManager);
        auto account = SVAccount::inMemoryAccountInContext(*context);
        auto folder = account ? account->defaultFolder() : nullptr;
        if (!folder) {
            finishLater(shared(NSError(NSCocoaErrorDomain, NSCoreDataError)));
            return;
        }
        auto imported = importer.importObject(*listing, index, folder, progress);
        // A cancelled import returns before the save, so its objects are not written to the store.
        if (!imported && SVArchiveImporter::isCancellation(imported.error())) {
            finishLater(shared(imported.error()));
            return;
        }
        if (auto saved = context->save(); !saved) {
            finishLater(shared(saved.error()));
            return;
        }
        std::shared_ptr<NSError> failure = imported ? nullptr : shared(imported.error());
        // A managed object belongs to its own context, so just its ID crosses to the main queue,
        // where the view context looks the object up. The save above has to come first for that
        // lookup to find it.
        std::shared_ptr<NSManagedObjectID> objectID =
            imported && imported->object ? imported->object->objectID() : nullptr;
        DispatchQueue::main()->async([self, container, index, open, progress, failure, objectID] {
            std::shared_ptr<SVCloudSyncingObject> object;
            std::shared_ptr<NSError> error = failure;
            if (!error) {
                object = std::dynamic_pointer_cast<SVCloudSyncingObject>(
                    container->viewContext()->objectWithID(objectID));
                if (!object)
                    error = shared(SVArchiveImporterErrorMake(SVArchiveImporterError::objectNotFoundAtURL));
                else if (object->isPasswordProtected()) {
                    error = shared(SVArchiveZiravazerErrorMake(SVArchiveZiravazerError::locked));
                    object = nullptr;
                }
            }
            // Completed before finish, so completions already see a finished progress.
            progress->setCompletedUnitCount(progress->totalUnitCount());
            self->finish(index, open, object, error);
        });
    });
}

// Accepts a result only if the entry exists, is still opening and carries the same open number.
void SVArchiveZiravazer::finish(size_t index, uint64_t open, std::shared_ptr<SVCloudSyncingObject> object,
                                std::shared_ptr<NSError> error) {
    ObjectState* state = mutableStateAt(index);
    if (!state || state->state != State::opening || state->open != open) {
        // An open that was stopped (or superseded by a newer one): what it made is let go, and
        // nobody waiting on a newer open hears of it.
        SVLog::archiving().fault("Ziravaz object is in unexpected state {url: %@}", pathAt(index));
        if (object)
            letGoOfPreviewed(object);
        return;
    }
    // The completions are moved out and the new state stored before any of them is called. A
    // completion may start or stop objects and so change _states, which is why `state` is not used
    // after this point.
    auto completions = std::move(state->completions);
    ObjectState finished;
    if (error) {
        finished.state = State::failed;
        finished.error = error;
    } else {
        finished.state = State::opened;
        finished.object = object;
    }
    *state = std::move(finished);
    for (auto& completion : completions)
        if (completion)
            completion(object, error);
}

void SVArchiveZiravazer::stopZiravazing(const SVArchiveObjectReference& reference) {
    auto index = indexOf(reference.identifier);
    if (!index) {
        SVLog::archiving().fault("Object to be ziravazed does not exist {url: %@}",
                                 reference.identifier.path());
        return;
    }
    stopZiravazing(*index);
}

// Opens are not counted: one stop ends the preview for everyone who asked for it. The entry is
// erased before the completions run, so one of them may start the object again and gets a fresh
// open.
void SVArchiveZiravazer::stopZiravazing(size_t index) {
    auto it = _states.find(static_cast<uint32_t>(index));
    if (it == _states.end())
        return;
    ObjectState previous = std::move(it->second);
    _states.erase(it);
    switch (previous.state) {
    case State::opening: {
        // Cancelling does not wait for the import. If it still delivers an object, finish finds no
        // matching entry and lets that object go.
        if (previous.progress)
            previous.progress->cancel();
        auto cancelled = std::make_shared<NSError>(NSCocoaErrorDomain, NSUserCancelledError);
        for (auto& completion : previous.completions)
            if (completion)
                completion(nullptr, cancelled);
        break;
    }
    case State::opened:
        if (previous.object)
            letGoOfPreviewed(previous.object);
        break;
    // A failed open holds no object to delete; erasing its entry was enough to let the next start
    // try again.
    case State::failed:
    case State::closed:
        break;
    }
}
