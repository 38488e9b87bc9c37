#pragma once
// Whether notes and folders may be moved to a destination, and what the caller must do first.
// The decision is made once, completely, when the object is made; afterwards it is only read.
// It knows modern store objects (notes and folders; destinations a folder or an account) and
// notes and folders of the older HTML store (destination an older folder).
//
// Every rule reports its finding through one gate: a finding replaces the current decision only
// when its type is strictly greater, so the first of several findings of one type wins.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class SVAccount;
class SVCloudSyncingObject;
class SVFolder;
class NFFolder;
class SVLegacyAccount;

enum SVMoveDecisionType : NSUInteger {
    SVMoveDecisionTypeAllow = 0,
    SVMoveDecisionTypeAllowWithAdditionalStep = 1,
    SVMoveDecisionTypePrevent = 2,
    SVMoveDecisionTypePreventWithAdditionalStep = 3,
};

enum SVMoveDecisionAdditionalStep : NSUInteger {
    SVMoveDecisionAdditionalStepNone = 0,
    SVMoveDecisionAdditionalStepFolderDepthLimit = 1,
    SVMoveDecisionAdditionalStepLockedNotesToHTMLDestination = 2,
    SVMoveDecisionAdditionalStepLockedOrJoinedObjectsToSharedFolder = 3,
    SVMoveDecisionAdditionalStepSharedObjectsToOtherAccount = 4,
    SVMoveDecisionAdditionalStepPrivateNotesWithAttachmentsToHTMLDestination = 5,
    SVMoveDecisionAdditionalStepSharingChanges = 6,
    SVMoveDecisionAdditionalStepNotesIntoScrapleafFolder = 7,
    SVMoveDecisionAdditionalStepScrapleafNotesOutOfScrapleafFolder = 8,
};

class SVMoveDecision : public NSObject {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    using Objects = std::vector<std::shared_ptr<NSObject>>;

    [[nodiscard]] static std::shared_ptr<SVMoveDecision> make(const Objects& sourceObjects,
                                                              const std::shared_ptr<NSObject>& destination,
                                                              bool allowsManagedToUnmanagedMove = true,
                                                              bool allowsUnmanagedToManagedMove = true);
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit SVMoveDecision(MakeKey, Args&&... args) : SVMoveDecision(std::forward<Args>(args)...) {}

private:
    SVMoveDecision() = default;

public:
    static bool isValidModernSourceObject(const std::shared_ptr<NSObject>& object);
    static bool isValidHTMLSourceObject(const std::shared_ptr<NSObject>& object);
    static bool isValidModernDestinationObject(const std::shared_ptr<NSObject>& object);
    static bool isValidHTMLDestinationObject(const std::shared_ptr<NSObject>& object);
    // The account of a modern note or folder; nullptr (with an error log) for anything else.
    static std::shared_ptr<SVAccount> accountForObject(const std::shared_ptr<NSObject>& object);
    // The account of an older note (through its folder) or folder; nullptr (logged) otherwise.
    static std::shared_ptr<NSObject> htmlAccountForObject(const std::shared_ptr<NSObject>& object);
    // An unshared folder stands for its visible notes and, recursively, its subfolders' contents;
    // a shared folder for itself.
    static Objects objectsForMakingDecisionForNonSharedFolder(const std::shared_ptr<SVFolder>& folder);
    // The account's trash, default folder and Scrapleaf folder stay where they are: moved into
    // another folder they would take the account's deleted notes (or new notes) with them.
    static bool isFixedFolder(const SVFolder& folder);
    // Whether the folder may go into the destination folder (nullptr: an account's top level):
    // not a fixed folder, and not into the trash, which holds notes only.
    static bool mayMoveFolderInto(const SVFolder& folder, const SVFolder* destinationFolder);
    // Whether the folders, with the subfolders they hold, would nest deeper than the store allows
    // inside the destination folder (nullptr: an account's top level, where a folder tree the
    // store holds always fits). The decision and the move itself both ask this.
    static bool exceedsFolderDepthLimit(const std::vector<std::shared_ptr<SVFolder>>& folders,
                                        const SVFolder* destinationFolder);
    // Whether moving the note or folder into the container (folder or account) must be done as a
    // copy followed by a deletion of the source.
    static bool shouldCopyThenDeleteWhenMovingObject(const std::shared_ptr<SVCloudSyncingObject>& object,
                                                     const std::shared_ptr<NSObject>& destinationContainer);
    static std::string typeStringForType(NSUInteger type);

    NSUInteger type() const { return _type; }
    std::string typeString() const { return typeStringForType(_type); }
    NSUInteger additionalStep() const { return _additionalStep; }
    // nullopt stands for nil.
    const std::optional<Objects>& guiltyObjects() const { return _guiltyObjects; }

    bool shouldMove() const {
        return _type <= 1 && _additionalStep != SVMoveDecisionAdditionalStepNotesIntoScrapleafFolder;
    }
    bool shouldProceed() const { return _type != SVMoveDecisionTypePrevent; }
    bool shouldContinueDecisionMaking() const { return _type != SVMoveDecisionTypePreventWithAdditionalStep; }
    bool hasLockedObjects() const { return !_lockedObjectInSource.empty(); }
    bool allowsManagedToUnmanagedMove() const { return _allowsManagedToUnmanagedMove; }
    bool allowsUnmanagedToManagedMove() const { return _allowsUnmanagedToManagedMove; }

    const std::optional<Objects>& modernSourceObjects() const { return _modernSourceObjects; }
    const std::optional<Objects>& htmlSourceObjects() const { return _htmlSourceObjects; }
    const std::shared_ptr<SVCloudSyncingObject>& modernDestination() const { return _modernDestination; }
    const std::shared_ptr<NFFolder>& htmlDestinationFolder() const { return _htmlDestinationFolder; }
    std::shared_ptr<SVFolder> modernDestinationFolder() const;
    std::shared_ptr<SVAccount> modernDestinationAccount() const;
    const Objects& lockedObjectInSource() const { return _lockedObjectInSource; }
    const Objects& sharedObjectsInSource() const { return _sharedObjectsInSource; }
    const Objects& sanitizedFilteredModernSourceObjects() const { return _sanitized; }
    const Objects& modernNotes() const { return _modernNotes; }
    const Objects& htmlNotes() const { return _htmlNotes; }

    std::string description() const override;

private:
    void decide(const Objects& sources, const std::shared_ptr<NSObject>& destination);
    // `_setDecisionWithType:additionalStep:guiltyObjects:`; the last form records nil guilty objects.
    void setDecision(NSUInteger type, NSUInteger step, const Objects& guilty);
    void setDecision(NSUInteger type, const Objects& guilty) { setDecision(type, 0, guilty); }
    void setDecisionWithoutGuiltyObjects(NSUInteger type);
    void makeAccountDecision();
    void sanitizeAndScreenTheFilteredModernSourceObjectsIfNecessary();
    void makeDecisionForMovingModernObjectsToModernDestination();
    void makeDecisionForMovingModernObjectsToHTMLDestination();
    void makeDecisionForMovingHTMLObjectsToModernDestination();
    void makeDecisionForMovingHTMLObjectsToHTMLDestination();
    void setFilteredModernSourceObjects(const std::vector<std::shared_ptr<NSObject>>& filtered);

    NSUInteger _type = 0;
    NSUInteger _additionalStep = 0;
    std::optional<Objects> _guiltyObjects;
    bool _allowsManagedToUnmanagedMove = true;
    bool _allowsUnmanagedToManagedMove = true;
    std::optional<Objects> _modernSourceObjects;
    std::optional<Objects> _htmlSourceObjects;
    std::shared_ptr<SVCloudSyncingObject> _modernDestination;
    std::shared_ptr<NFFolder> _htmlDestinationFolder;
    // The filtered set, kept in the sources' order (a set of distinct objects).
    std::optional<Objects> _filtered;
    Objects _sanitized;
    bool _hasSanitizedAndScreened = false;
    Objects _modernFoldersInSource;
    std::vector<std::shared_ptr<SVAccount>> _accountsOfModernSourceObjects;
    std::vector<std::shared_ptr<NSObject>> _accountsOfHTMLSourceObjects;
    Objects _lockedObjectInSource;
    Objects _privateModernNoteWithAttachmentsInSource;
    Objects _ownedSharedRootObjectsInSource, _joinedSharedRootObjectsInSource;
    Objects _readWriteSharedSubObjectsInSource, _readOnlySharedSubObjectsInSource;
    Objects _sharedObjectsInSource;
    Objects _modernNotes, _htmlNotes;
};
