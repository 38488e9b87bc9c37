#include "archive/SVArchiveZiravazer.h"

#include "archive/SVArchiveImporter.h"
#include "archive/SVArchiveSettings.h"
#include "coredata/CoreDataErrors.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentContainer.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVLog.h"

namespace {

std::shared_ptr<NSError> shared(NSError error) {
    return std::make_shared<NSError>(std::move(error));
}

// What a stopped preview made leaves the in-memory store with everything below it: left there,
// every object stepped past would stay, and each later step would cost more than the one before.
// Marked for deletion it stays hidden if it cannot be removed.
void letGoOfPreviewed(const std::shared_ptr<SVCloudSyncingObject>& object) {
    object->setMarkedForDeletion(true);
    auto context = object->managedObjectContext();
    if (!context)
        return;
    context->deleteObject(object);
    if (auto saved = context->save(); !saved) {
        SVLog::archiving().error("Cannot remove a previewed object {error: %@}",
                                 saved.error().localizedDescription());
        context->rollback();
        object->setMarkedForDeletion(true);
    }
}

} // namespace

NSError SVArchiveZiravazerErrorMake(SVArchiveZiravazerError error) {
    const std::string text = "This note is locked.";
    auto bundle = NSBundle::mainBundle();
    return NSError::withDescription(SVArchiveZiravazerErrorDomain, static_cast<int64_t>(error),
                                    bundle ? bundle->localizedStringForKey(text, text, "") : text);
}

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
    auto references = lister.objects(archiveURL);
    if (!references)
        return std::unexpected(references.error());
    for (const auto& top : *references)
        for (auto& reference : top.recursiveChildren()) {
            const std::string path = reference.identifierText();
            if (ziravazer->_indexByPath.contains(path))
                continue;
            ziravazer->_indexByPath[path] = ziravazer->_objects.size();
            ziravazer->_objects.push_back(Entry{std::move(reference), ObjectState{}});
        }
    return ziravazer;
}

SVArchiveZiravazer::~SVArchiveZiravazer() {
    for (auto& entry : _objects)
        stopZiravazing(entry.reference);
    _objects.clear();
    _indexByPath.clear();
}

SVArchiveZiravazer::Entry* SVArchiveZiravazer::entryFor(const std::string& path) {
    auto it = _indexByPath.find(path);
    return it == _indexByPath.end() ? nullptr : &_objects[it->second];
}

const SVArchiveZiravazer::ObjectState*
SVArchiveZiravazer::stateOf(const SVArchiveObjectReference& reference) const {
    auto it = _indexByPath.find(reference.identifierText());
    return it == _indexByPath.end() ? nullptr : &_objects[it->second].state;
}

const SVArchiveObjectReference* SVArchiveZiravazer::referenceWithIdentifier(const NSURL& identifier) const {
    auto it = _indexByPath.find(SVObjectReferenceIdentifierText(identifier));
    return it == _indexByPath.end() ? nullptr : &_objects[it->second].reference;
}

std::shared_ptr<NSProgress> SVArchiveZiravazer::startZiravazing(const SVArchiveObjectReference& reference,
                                                                Completion completion) {
    Entry* entry = entryFor(reference.identifierText());
    if (!entry) {
        SVLog::archiving().fault("Object to be ziravazed does not exist {url: %@}",
                                 reference.identifier.path());
        if (completion)
            completion(nullptr,
                       shared(SVArchiveImporterErrorMake(SVArchiveImporterError::objectNotFoundAtURL)));
        return NSProgress::make();
    }
    ObjectState& state = entry->state;
    switch (state.state) {
    case State::opening:
        state.completions.push_back(std::move(completion));
        return state.progress;
    case State::opened: {
        auto progress = NSProgress::progressWithTotalUnitCount(1);
        progress->setCompletedUnitCount(progress->totalUnitCount());
        if (completion)
            completion(state.object, nullptr);
        return progress;
    }
    case State::failed:
        if (completion)
            completion(nullptr, state.error);
        return NSProgress::make();
    case State::closed:
        break;
    }
    auto progress = NSProgress::progressWithTotalUnitCount(1);
    const uint64_t open = _nextOpen++;
    state = ObjectState{};
    state.state = State::opening;
    state.progress = progress;
    state.completions.push_back(std::move(completion));
    state.open = open;
    startImport(entry->reference, progress, open);
    return progress;
}

void SVArchiveZiravazer::startImport(const SVArchiveObjectReference& reference,
                                     const std::shared_ptr<NSProgress>& progress, uint64_t open) {
    auto self = std::static_pointer_cast<SVArchiveZiravazer>(shared_from_this());
    auto container = _persistentContainer;
    auto fileManager = _fileManager;
    container->performBackgroundTask([self, container, fileManager, reference, progress,
                                      open](std::shared_ptr<NSManagedObjectContext> context) {
        const std::string path = reference.identifierText();
        auto finishLater = [&](std::shared_ptr<NSError> error) {
            DispatchQueue::main()->async(
                [self, path, open, error] { self->finish(path, open, nullptr, error); });
        };
        // A preview makes new objects only: nothing of the user's is looked up, moved or changed.
        SVArchiveImporterConfiguration configuration;
        configuration.retainsIdentifiers = false;
        configuration.importsRelativeTimestamps = false;
        SVArchiveImporter importer(context, configuration, fileManager);
        auto account = SVAccount::inMemoryAccountInContext(*context);
        auto folder = account ? account->defaultFolder() : nullptr;
        if (!folder) {
            finishLater(shared(NSError(NSCocoaErrorDomain, NSCoreDataError)));
            return;
        }
        auto imported = importer.importObject(reference, folder, progress);
        if (!imported && SVArchiveImporter::isCancellation(imported.error())) {
            finishLater(shared(imported.error()));
            return;
        }
        if (auto saved = context->save(); !saved) {
            finishLater(shared(saved.error()));
            return;
        }
        std::shared_ptr<NSError> failure = imported ? nullptr : shared(imported.error());
        std::shared_ptr<NSManagedObjectID> objectID =
            imported && imported->object ? imported->object->objectID() : nullptr;
        DispatchQueue::main()->async([self, container, path, open, progress, failure, objectID] {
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
            progress->setCompletedUnitCount(progress->totalUnitCount());
            self->finish(path, open, object, error);
        });
    });
}

void SVArchiveZiravazer::finish(const std::string& path, uint64_t open,
                                std::shared_ptr<SVCloudSyncingObject> object,
                                std::shared_ptr<NSError> error) {
    Entry* entry = entryFor(path);
    if (!entry || entry->state.state != State::opening || entry->state.open != open) {
        // An open that was stopped (or superseded by a newer one): what it made is let go, and
        // nobody waiting on a newer open hears of it.
        SVLog::archiving().fault("Ziravaz object is in unexpected state {url: %@}", path);
        if (object)
            letGoOfPreviewed(object);
        return;
    }
    auto completions = std::move(entry->state.completions);
    ObjectState finished;
    if (error) {
        finished.state = State::failed;
        finished.error = error;
    } else {
        finished.state = State::opened;
        finished.object = object;
    }
    entry->state = std::move(finished);
    for (auto& completion : completions)
        if (completion)
            completion(object, error);
}

void SVArchiveZiravazer::stopZiravazing(const SVArchiveObjectReference& reference) {
    Entry* entry = entryFor(reference.identifierText());
    if (!entry) {
        SVLog::archiving().fault("Object to be ziravazed does not exist {url: %@}",
                                 reference.identifier.path());
        _indexByPath[reference.identifierText()] = _objects.size();
        _objects.push_back(Entry{reference, ObjectState{}});
        return;
    }
    ObjectState previous = std::move(entry->state);
    entry->state = ObjectState{};
    switch (previous.state) {
    case State::opening: {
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
    case State::failed:
    case State::closed:
        break;
    }
}
