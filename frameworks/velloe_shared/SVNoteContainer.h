#pragma once
// What accounts and folders have in common: they hold notes and subfolders. An account's
// subfolders are its top-level folders.
#include "coredata/NSPredicate.h"
#include "foundation/NSTypes.h"
#include "velloe_shared/SVNote.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SVAccount;
class SVFolder;
class SVNote;
class SVCloudSyncingObject;

// An ordered set of identifier strings, changed in place. A container's subfolder order is one:
// every change marks the container's order dirty, and it is written to the store when the
// container saves it (saveSubFolderMergeableDataIfNeeded) or, at the latest, when the context
// saves.
class SVMutableOrderedIdentifierSet {
public:
    explicit SVMutableOrderedIdentifierSet(std::vector<std::string> identifiers = {},
                                           std::function<void()> didChange = {});

    const std::vector<std::string>& allObjects() const { return _identifiers; }
    NSUInteger count() const { return _identifiers.size(); }
    bool containsObject(const std::string& identifier) const {
        return indexOfObject(identifier) != NSNotFound;
    }
    NSUInteger indexOfObject(const std::string& identifier) const;
    std::string objectAtIndex(NSUInteger index) const; // empty past the end

    // Adds at the end; nothing when present.
    void addObject(const std::string& identifier);
    // Inserts at the index (clamped to the count); nothing when present.
    void insertObject(const std::string& identifier, NSUInteger index);
    void removeObject(const std::string& identifier);
    void removeAllObjects();
    // Moves a present identifier to the index (clamped to the last position); nothing when absent.
    void moveObject(const std::string& identifier, NSUInteger index);

    bool operator==(const SVMutableOrderedIdentifierSet& other) const {
        return _identifiers == other._identifiers;
    }

private:
    void changed();
    std::vector<std::string> _identifiers;
    std::function<void()> _didChange;
};

class SVNoteContainer {
public:
    virtual ~SVNoteContainer() = default;

    // The account itself, or the folder's account.
    virtual std::shared_ptr<SVAccount> noteContainerAccount() const = 0;
    // The notes the user sees in the container (of an account: every note of its folders but the
    // trash; of a folder: its own notes), without notes marked for deletion.
    virtual std::shared_ptr<NSPredicate> predicateForVisibleNotes() const = 0;
    // Whether the predicate finds the note, its folders' answers taken from `folders` (a list
    // that shows the notes asks the same folders again for their items). The predicate itself
    // judges what has no shorter answer here.
    virtual bool containsVisibleNote(SVNote& note, SVNote::FolderChainMemo& folders) const;
    // Fetched with the predicate in the container's context (unsorted). `propertiesToFetch`: the
    // attributes to load with each note (NSFetchRequest::setPropertiesToFetch); empty: all.
    std::vector<std::shared_ptr<SVNote>>
    visibleNotes(const std::vector<std::string>& propertiesToFetch = {}) const;
    NSUInteger visibleNotesCount() const;
    // Whether notes may be added to, moved out of or deleted from the container.
    virtual bool canMoveAddOrDeleteContents() const = 0;
    // The title the user sees.
    virtual std::string localizedTitle() const = 0;

    // Direct subfolders that are not marked for deletion (the trash folder included), in the
    // custom order: those the order names first, in its order, then the rest by title.
    virtual std::vector<std::shared_ptr<SVFolder>> visibleSubFolders() const = 0;
    // Direct subfolders in no particular order, without folders marked for deletion.
    virtual std::vector<std::shared_ptr<SVFolder>> visibleNoteContainerChildrenUnsorted() const {
        return visibleSubFolders();
    }

    // The custom subfolder order (see SVMutableOrderedIdentifierSet), never nullptr.
    virtual std::shared_ptr<SVMutableOrderedIdentifierSet> subFolderIdentifiersOrderedSet() = 0;
    virtual void setSubFolderOrderMergeableDataDirty(bool dirty) = 0;
    virtual bool isSubFolderOrderMergeableDataDirty() const = 0;
    // Writes the order into the container's stored data when it is dirty.
    virtual void saveSubFolderMergeableDataIfNeeded() = 0;
    // Records that the order changed for syncing (bumps the container's change count).
    virtual void updateSubFolderMergeableDataChangeCount() = 0;

    // The container as a store object.
    virtual SVCloudSyncingObject& noteContainerObject() = 0;
    virtual const SVCloudSyncingObject& noteContainerObject() const = 0;

protected:
    // The two conditions every container's predicate puts to the store: the note's `key` (its
    // account or its folder) is this container, and its mark for deletion is NO.
    bool holdsUnmarkedNote(const SVNote& note, const std::string& key) const;
};
