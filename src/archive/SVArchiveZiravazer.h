#pragma once
// The archive ziravazer: opens the objects of one package one at a time for a preview. Each open
// imports the one object, in a background task of the shared note context's container, into the
// default folder of the in-memory account, and hands the object (as the main context sees it) to
// every caller waiting for it. Stopping marks the object for deletion.
//
// A preview never touches the user's notes: its imports always make new objects (identifiers are
// never kept, whatever the settings say), so nothing is looked up outside the in-memory account.
//
// Main thread only; completions run on the main thread.
#include "archive/SVArchiveListing.h"
#include "archive/SVFileManaging.h"
#include "archive/SVIndexedView.h"
#include "archive/SVObjectReferences.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSProgress.h"
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class NSPersistentContainer;
class SVCloudSyncingObject;

inline const NSErrorDomain SVArchiveZiravazerErrorDomain =
    "com_corvane_Velloe_QuickLookExtension.SVArchiveZiravazer.Errors";
enum class SVArchiveZiravazerError : int64_t { locked = 0 };
// "This note is locked." (translated), code 0 of the domain above.
NSError SVArchiveZiravazerErrorMake(SVArchiveZiravazerError error);

class SVArchiveZiravazer : public NSObject {
public:
    using Completion =
        std::function<void(std::shared_ptr<SVCloudSyncingObject> object, std::shared_ptr<NSError> error)>;

    enum class State { opening, opened, failed, closed };
    struct ObjectState {
        State state = State::closed;
        std::shared_ptr<NSProgress> progress;         // opening
        std::vector<Completion> completions;          // opening, in call order
        std::shared_ptr<SVCloudSyncingObject> object; // opened
        std::shared_ptr<NSError> error;               // failed
        uint64_t open = 0;                            // opening: which open this is
    };
    // An object of the package as objects() hands it out: its reference (everything below it
    // included) and its state.
    struct Entry {
        SVArchiveObjectReference reference;
        State state = State::closed;
    };

    // Lists the package. Fails with NSCocoaErrorDomain 134060 without a shared note context, or
    // with the listing's error.
    [[nodiscard]] static std::expected<std::shared_ptr<SVArchiveZiravazer>, NSError>
    make(const NSURL& archiveURL, std::shared_ptr<SVFileManaging> fileManager = nullptr);
    SVArchiveZiravazer() = default;
    ~SVArchiveZiravazer() override;

    // Every object of the package (top-level ones included), in the listing's order, each made
    // when it is read: the preview keeps one small description per object, not its reference.
    SVIndexedView<Entry> objects() const;
    size_t objectCount() const { return _listing->size(); }
    // The index of the object at `identifier`, looked up by the names along its path (not by a
    // walk over the package); nullopt when it is not an object of the package.
    std::optional<size_t> indexOf(const NSURL& identifier) const;
    // The reference of the object at an index, everything below it included.
    SVArchiveObjectReference referenceAt(size_t index) const;
    SVObjectReferenceKind kindAt(size_t index) const { return _listing->kindAt(index); }
    std::string_view titleAt(size_t index) const { return _listing->titleAt(index); }
    // The object's directory URL, as the listing gave it.
    NSURL identifierAt(size_t index) const;
    // Whether the object at `a` comes before the one at `b` in a listing's order of one kind (by
    // title, then by path).
    bool precedes(size_t a, size_t b) const;

    // The state of a reference; nullptr when it is not an object of the package.
    const ObjectState* stateOf(const SVArchiveObjectReference& reference) const;
    const ObjectState& stateAt(size_t index) const;

    std::shared_ptr<NSProgress> startZiravazing(const SVArchiveObjectReference& reference,
                                                Completion completion);
    std::shared_ptr<NSProgress> startZiravazing(size_t index, Completion completion);
    void stopZiravazing(const SVArchiveObjectReference& reference);
    void stopZiravazing(size_t index);

private:
    std::string pathAt(size_t index) const { return _listing->pathAt(index); }
    ObjectState* mutableStateAt(size_t index);
    void startImport(size_t index, const std::shared_ptr<NSProgress>& progress, uint64_t open);
    void finish(size_t index, uint64_t open, std::shared_ptr<SVCloudSyncingObject> object,
                std::shared_ptr<NSError> error);

    std::shared_ptr<NSPersistentContainer> _persistentContainer;
    std::shared_ptr<SVFileManaging> _fileManager;
    // The package's objects (shared with the imports that read them off the main thread).
    std::shared_ptr<const SVArchiveListing> _listing = std::make_shared<SVArchiveListing>();
    // Indexes of the objects ordered by parent, then name: finds a path's object one name at a time.
    std::vector<uint32_t> _byName;
    // The states of the objects that are not closed: a few at a time.
    std::unordered_map<uint32_t, ObjectState> _states;
    uint64_t _nextOpen = 1;
};
