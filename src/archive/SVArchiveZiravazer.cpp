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
    // The listing's top-level directories all lie in the package's own path.
    if (!references->empty()) {
        const std::string first = references->front().identifierText();
        ziravazer->_rootPath = first.substr(0, first.rfind('/'));
    }
    // Each listed reference is let go once its description is taken, so the package's tree is
    // never held twice.
    for (auto& top : *references) {
        ziravazer->add(top, kNoParent, ziravazer->_rootPath);
        top = SVArchiveObjectReference{};
    }
    references->clear();
    auto& objects = ziravazer->_objects;
    auto& byName = ziravazer->_byName;
    byName.resize(objects.size());
    for (uint32_t i = 0; i < byName.size(); ++i)
        byName[i] = i;
    std::sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) {
        return std::tie(objects[a].parent, objects[a].name) < std::tie(objects[b].parent, objects[b].name);
    });
    return ziravazer;
}

void SVArchiveZiravazer::add(SVArchiveObjectReference& reference, uint32_t parent,
                             const std::string& parentPath) {
    std::string path = reference.identifierText();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || std::string_view(path).substr(0, slash) != parentPath) {
        // Not where its parent lies: it could not be found by its path, so it is not shown.
        SVLog::archiving().fault("Archive object outside its parent — skipping {url: %@}", path);
        return;
    }
    const auto index = static_cast<uint32_t>(_objects.size());
    Object object;
    object.name = path.substr(slash + 1);
    object.parent = parent;
    object.kind = reference.kind;
    object.hasMedia = reference.hasMedia;
    const std::string& title = reference.title ? *reference.title : std::string();
    if (object.name.starts_with(title))
        object.titleLength = static_cast<uint32_t>(title.size());
    else
        _otherTitles.emplace(index, title);
    _objects.push_back(std::move(object));
    for (auto& child : reference.children) {
        add(child, index, path);
        child = SVArchiveObjectReference{};
    }
    _objects[index].end = static_cast<uint32_t>(_objects.size());
}

SVArchiveZiravazer::~SVArchiveZiravazer() {
    std::vector<uint32_t> open;
    for (const auto& [index, state] : _states)
        open.push_back(index);
    for (uint32_t index : open)
        stopZiravazing(index);
    _states.clear();
}

SVIndexedView<SVArchiveZiravazer::Entry> SVArchiveZiravazer::objects() const {
    return SVIndexedView<Entry>(_objects.size(), [this](size_t index) {
        return Entry{referenceAt(index), stateAt(index).state};
    });
}

std::optional<size_t> SVArchiveZiravazer::indexOf(const NSURL& identifier) const {
    const std::string path = SVObjectReferenceIdentifierText(identifier);
    if (_objects.empty() || path.size() <= _rootPath.size() + 1 || !path.starts_with(_rootPath) ||
        path[_rootPath.size()] != '/')
        return std::nullopt;
    std::string_view rest = std::string_view(path).substr(_rootPath.size() + 1);
    uint32_t parent = kNoParent;
    std::optional<size_t> found;
    while (true) {
        const size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        auto it = std::lower_bound(_byName.begin(), _byName.end(), std::pair(parent, name),
                                   [&](uint32_t index, const std::pair<uint32_t, std::string_view>& key) {
                                       const Object& object = _objects[index];
                                       return object.parent != key.first
                                                  ? object.parent < key.first
                                                  : std::string_view(object.name) < key.second;
                                   });
        if (it == _byName.end() || _objects[*it].parent != parent || _objects[*it].name != name)
            return std::nullopt;
        found = *it;
        if (slash == std::string_view::npos)
            return found;
        parent = *it;
        rest.remove_prefix(slash + 1);
    }
}

std::string SVArchiveZiravazer::pathAt(size_t index) const {
    std::vector<uint32_t> chain;
    for (auto at = static_cast<uint32_t>(index); at != kNoParent; at = _objects[at].parent)
        chain.push_back(at);
    std::string path = _rootPath;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += "/" + _objects[*it].name;
    return path;
}

NSURL SVArchiveZiravazer::identifierAt(size_t index) const {
    return NSURL::fileURLWithPath(pathAt(index), true);
}

std::string_view SVArchiveZiravazer::titleAt(size_t index) const {
    if (auto other = _otherTitles.find(static_cast<uint32_t>(index)); other != _otherTitles.end())
        return other->second;
    return std::string_view(_objects[index].name).substr(0, _objects[index].titleLength);
}

SVArchiveObjectReference SVArchiveZiravazer::referenceAt(size_t index) const {
    const Object& object = _objects[index];
    SVArchiveObjectReference reference;
    reference.kind = object.kind;
    reference.identifier = identifierAt(index);
    reference.title = std::string(titleAt(index));
    reference.hasMedia = object.hasMedia;
    for (size_t child = index + 1; child < object.end; child = _objects[child].end)
        reference.children.push_back(referenceAt(child));
    return reference;
}

bool SVArchiveZiravazer::precedes(size_t a, size_t b) const {
    if (int titles = SVObjectReferenceCompareTitles(titleAt(a), titleAt(b)))
        return titles < 0;
    return a != b && pathAt(a) < pathAt(b);
}

const SVArchiveZiravazer::ObjectState& SVArchiveZiravazer::stateAt(size_t index) const {
    static const ObjectState closed;
    auto it = _states.find(static_cast<uint32_t>(index));
    return it == _states.end() ? closed : it->second;
}

SVArchiveZiravazer::ObjectState* SVArchiveZiravazer::mutableStateAt(size_t index) {
    auto it = _states.find(static_cast<uint32_t>(index));
    return it == _states.end() ? nullptr : &it->second;
}

const SVArchiveZiravazer::ObjectState*
SVArchiveZiravazer::stateOf(const SVArchiveObjectReference& reference) const {
    auto index = indexOf(reference.identifier);
    return index ? &stateAt(*index) : nullptr;
}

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
    const uint64_t open = _nextOpen++;
    ObjectState opening;
    opening.state = State::opening;
    opening.progress = progress;
    opening.completions.push_back(std::move(completion));
    opening.open = open;
    _states.insert_or_assign(static_cast<uint32_t>(index), std::move(opening));
    startImport(index, progress, open);
    return progress;
}

void SVArchiveZiravazer::startImport(size_t index, const std::shared_ptr<NSProgress>& progress,
                                     uint64_t open) {
    auto self = std::static_pointer_cast<SVArchiveZiravazer>(shared_from_this());
    auto container = _persistentContainer;
    auto fileManager = _fileManager;
    // Only the object shown is made whole: its reference and what lies below it (a note's
    // attachments), read from the package when it is opened.
    auto reference = referenceAt(index);
    container->performBackgroundTask([self, container, fileManager, reference = std::move(reference), index,
                                      progress, open](std::shared_ptr<NSManagedObjectContext> context) {
        auto finishLater = [&](std::shared_ptr<NSError> error) {
            DispatchQueue::main()->async(
                [self, index, open, error] { self->finish(index, open, nullptr, error); });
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
            progress->setCompletedUnitCount(progress->totalUnitCount());
            self->finish(index, open, object, error);
        });
    });
}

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

void SVArchiveZiravazer::stopZiravazing(size_t index) {
    auto it = _states.find(static_cast<uint32_t>(index));
    if (it == _states.end())
        return;
    ObjectState previous = std::move(it->second);
    _states.erase(it);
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
