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
#include "archive/SVFileManaging.h"
#include "archive/SVObjectReferences.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSProgress.h"
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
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
    struct Entry {
        SVArchiveObjectReference reference;
        ObjectState state;
    };

    // Lists the package. Fails with NSCocoaErrorDomain 134060 without a shared note context, or
    // with the listing's error.
    [[nodiscard]] static std::expected<std::shared_ptr<SVArchiveZiravazer>, NSError>
    make(const NSURL& archiveURL, std::shared_ptr<SVFileManaging> fileManager = nullptr);
    SVArchiveZiravazer() = default;
    ~SVArchiveZiravazer() override;

    // Every object of the package (top-level ones included), in the listing's order.
    const std::vector<Entry>& objects() const { return _objects; }
    // The state of a reference; nullptr when it is not an object of the package.
    const ObjectState* stateOf(const SVArchiveObjectReference& reference) const;
    // The package's reference of the object at `identifier`, looked up by its path (not by a walk
    // over the package); nullptr when there is none.
    const SVArchiveObjectReference* referenceWithIdentifier(const NSURL& identifier) const;

    std::shared_ptr<NSProgress> startZiravazing(const SVArchiveObjectReference& reference,
                                                Completion completion);
    void stopZiravazing(const SVArchiveObjectReference& reference);

private:
    Entry* entryFor(const std::string& path);
    void startImport(const SVArchiveObjectReference& reference, const std::shared_ptr<NSProgress>& progress,
                     uint64_t open);
    void finish(const std::string& path, uint64_t open, std::shared_ptr<SVCloudSyncingObject> object,
                std::shared_ptr<NSError> error);

    std::shared_ptr<NSPersistentContainer> _persistentContainer;
    std::shared_ptr<SVFileManaging> _fileManager;
    std::vector<Entry> _objects;
    std::unordered_map<std::string, size_t> _indexByPath;
    uint64_t _nextOpen = 1;
};
