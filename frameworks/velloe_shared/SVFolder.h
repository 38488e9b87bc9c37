#pragma once
// A folder of the modern store: notes and subfolders inside an account.
#include "foundation/NSTypes.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVNoteContainer.h"
#include "velloe_shared/SVParentWalk.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class SVAccount;
class SVNote;
class NSManagedObjectContext;

// The 16-bit type of a folder.
using SVFolderType = int16_t;
enum : SVFolderType {
    SVFolderTypeDefault = 0,   // an ordinary folder (the account's default folder too)
    SVFolderTypeTrash = 1,     // "Recently Deleted"
    SVFolderTypeSmart = 2,     // notes gathered by a query (tags)
    SVFolderTypeScrapleaf = 3, // quick notes
};

inline const std::string kSVFolderEntityName = "SVFolder";

// A folder's own order of notes. `order`: 0 the application's default order, 1 by modification
// date, 2 by creation date, 3 by title; `direction`: 0 ascending, 1 descending.
struct SVFolderCustomNoteSortType {
    int16_t order = 0;
    int16_t direction = 0;

    static SVFolderCustomNoteSortType folderNoteSortTypeWithOrder(int16_t order, int16_t direction) {
        return SVFolderCustomNoteSortType{order, direction};
    }
    bool isDefault() const { return order == 0; }
    bool operator==(const SVFolderCustomNoteSortType&) const = default;
};
enum : int16_t {
    SVFolderNoteSortOrderDefault = 0,
    SVFolderNoteSortOrderModificationDate = 1,
    SVFolderNoteSortOrderCreationDate = 2,
    SVFolderNoteSortOrderTitle = 3,
    SVFolderNoteSortDirectionAscending = 0,
    SVFolderNoteSortDirectionDescending = 1,
};

// Why a folder cannot take notes or folders now (SVFolder::destinationRefusal).
enum class SVDestinationRefusal {
    deleted,  // the folder, a folder above it or its account is deleted
    inTrash,  // Recently Deleted, or a folder inside it
    readOnly, // a smart folder, or a folder of a share the user may only read
};
// "the folder "X" is deleted" and so on; `quotedTitle` is shown as given.
std::string SVDestinationRefusalText(SVDestinationRefusal refusal, const std::string& quotedTitle);

// How deep folders may nest below an account's top level.
inline constexpr NSUInteger kSVFolderDepthLimit = 5;

class SVFolder final : public SVCloudSyncingObject, public SVNoteContainer {
public:
    // --- lookups and making (on the context's queue) ------------------------------------------
    static std::shared_ptr<SVFolder> folderWithIdentifier(const std::string& identifier,
                                                          NSManagedObjectContext& context);
    // The default folder of the default account (SVAccount::defaultAccountInContext).
    static std::shared_ptr<SVFolder> defaultFolderInContext(NSManagedObjectContext& context);
    // A new ordinary folder at the top level of an account, or inside a folder (same account).
    static std::shared_ptr<SVFolder> newFolderInAccount(const std::shared_ptr<SVAccount>& account);
    static std::shared_ptr<SVFolder> newFolderInParentFolder(const std::shared_ptr<SVFolder>& parent);
    static std::shared_ptr<SVFolder> newFolderWithIdentifier(const std::string& identifier,
                                                             const std::shared_ptr<SVAccount>& account);
    static std::shared_ptr<SVFolder> newFolderWithIdentifier(const std::string& identifier,
                                                             const std::shared_ptr<SVFolder>& parent);
    // The title of a default folder: "Notes".
    static std::string localizedTitleForDefaultFolder();

    // --- values ------------------------------------------------------------------------------------
    // The title as stored (may be empty for system folders).
    std::string title() const;
    void setTitle(const std::string& title);
    // The title the user sees: the stored one, else "Notes" for a default folder, "Recently
    // Deleted" for the trash and "Quick Notes" for the quick notes folder.
    std::string localizedTitle() const override;
    // The order of sibling folders in lists: by the title the user sees (case-insensitively,
    // numbers by value), then by identifier so that equal titles keep a stable order.
    NSComparisonResult compare(const SVFolder& other) const;
    SVFolderType folderType() const;
    void setFolderType(SVFolderType type);
    bool isTrashFolder() const { return folderType() == SVFolderTypeTrash; }
    bool isSmartFolder() const { return folderType() == SVFolderTypeSmart; }
    bool isScrapleafFolder() const { return folderType() == SVFolderTypeScrapleaf; }
    bool isSmartNonScrapleafFolder() const { return isSmartFolder(); }
    bool isDefaultFolderForAccount() const;

    // Smart folders: the query as JSON {"tags": ["#work", ...]}; a note matches when its text
    // holds any of the tags as a word.
    std::optional<std::string> smartFolderQueryJSON() const;
    void setSmartFolderQueryJSON(const std::optional<std::string>& json);
    std::vector<std::string> smartFolderTags() const;

    std::optional<SVFolderCustomNoteSortType> customNoteSortType() const;
    // nullopt removes the folder's own order.
    void setCustomNoteSortType(const std::optional<SVFolderCustomNoteSortType>& sortType);
    bool supportsCustomNoteSortType() const { return !isTrashFolder(); }

    // When the folder was last put under another parent.
    std::optional<NSDate> parentModificationDate() const;
    void setParentModificationDate(std::optional<NSDate> date);

    // --- tree -------------------------------------------------------------------------------------------
    std::shared_ptr<SVAccount> account() const;
    void setAccount(const std::shared_ptr<SVAccount>& account);
    std::shared_ptr<SVFolder> parent() const;
    // Also moves the folder's subtree to the parent's account.
    void setParent(const std::shared_ptr<SVFolder>& parent);
    // Subfolders (never one of the folder's own parents, which a loop of parents would make one).
    std::vector<std::shared_ptr<SVFolder>> children() const;
    // The folders above this one, nearest first, up to the top (SVParentChain: a loop of parents
    // in a damaged store ends where it would repeat). Every walk up the folders goes through it.
    std::vector<std::shared_ptr<SVFolder>> ancestorFolders() const;
    // The folders of `folders` that lie on a loop of parents in a damaged store (no walk down
    // from the top of their account reaches them), each once with its subfolders outside the
    // loop; each loop is said once. Linear in the folders.
    static SVParentLoops<SVFolder>
    foldersInParentLoops(const std::vector<std::shared_ptr<SVFolder>>& folders);
    // 0 for a top-level folder.
    NSUInteger depth() const;

    // While one lives on this thread, children() and depth() answer from one walk per folder
    // (SVParentLoopMemo) instead of a walk up from each folder asked: a listing of a store whose
    // parents loop asks of every folder below the loop, and each walk would go round it again.
    // sharedRootObject() of any synced object answers from the answers of the objects above it,
    // so that asking it of every object of a chain of folders costs the chain once, not once per
    // object. Made by a reader around a read that changes no object's parent and no share;
    // readings may nest.
    class LoopReading {
    public:
        LoopReading();
        ~LoopReading();
        LoopReading(const LoopReading&) = delete;
        LoopReading& operator=(const LoopReading&) = delete;

        // The reading of this thread, if one lives.
        static LoopReading* current();
        // The root of the share `object` is part of, as sharedRootObject() answers it; `walkUp`
        // answers it with a walk of its own, for an object above a loop of parents.
        std::shared_ptr<SVCloudSyncingObject>
        sharedRootOf(const SVCloudSyncingObject& object,
                     const std::function<std::shared_ptr<SVCloudSyncingObject>()>& walkUp);

    private:
        friend class SVFolder;
        SVParentLoopMemo<SVFolder> _memo;
        // Each object held while it is remembered, so that no other object takes its address.
        struct SharedRoot {
            std::shared_ptr<const SVCloudSyncingObject> object;
            std::shared_ptr<SVCloudSyncingObject> root;
        };
        std::unordered_map<const SVCloudSyncingObject*, SharedRoot> _sharedRoots;
        LoopReading* _outer;
    };
    bool isDescendantOfFolder(const SVFolder& folder) const;
    bool isAncestorOfFolder(const SVFolder& folder) const { return folder.isDescendantOfFolder(*this); }
    bool canAddSubfolder() const;
    // Levels of subfolders below the folder (0 when it has none).
    NSUInteger maximumDistanceToLeafFolder() const;

    // --- notes --------------------------------------------------------------------------------------------
    // Every note of the folder, marked ones included.
    std::vector<std::shared_ptr<SVNote>> notes() const;
    void addNotesObject(const std::shared_ptr<SVNote>& note);

    // --- SVNoteContainer
    // ------------------------------------------------------------------------------------
    std::shared_ptr<SVAccount> noteContainerAccount() const override { return account(); }
    std::shared_ptr<NSPredicate> predicateForVisibleNotes() const override;
    bool containsVisibleNote(SVNote& note, SVNote::FolderChainMemo& folders) const override;
    bool canMoveAddOrDeleteContents() const override;
    // Whether notes and folders may go into this folder as its context holds it: nothing when
    // they may. A writer asks just before it saves, under the store's write lock and after taking
    // in what the store holds (refreshAllObjects), so that a folder another program deleted
    // meanwhile takes nothing. The trash is a refusal too; moving notes to the trash is the
    // caller's own case.
    std::optional<SVDestinationRefusal> destinationRefusal() const;
    std::vector<std::shared_ptr<SVFolder>> visibleSubFolders() const override;
    std::shared_ptr<SVMutableOrderedIdentifierSet> subFolderIdentifiersOrderedSet() override;
    void setSubFolderOrderMergeableDataDirty(bool dirty) override { _orderDirty = dirty; }
    bool isSubFolderOrderMergeableDataDirty() const override { return _orderDirty; }
    void saveSubFolderMergeableDataIfNeeded() override;
    void updateSubFolderMergeableDataChangeCount() override { updateChangeCount(); }
    SVCloudSyncingObject& noteContainerObject() override { return *this; }
    const SVCloudSyncingObject& noteContainerObject() const override { return *this; }

    // --- SVCloudSyncingObject
    // -----------------------------------------------------------------------------------
    std::shared_ptr<SVCloudSyncingObject> parentCloudObject() const override;
    bool supportsActivityEvents() const override { return true; }
    // Subfolders, then notes.
    std::vector<std::shared_ptr<SVCloudSyncingObject>> allChildCloudObjects() const override;
    std::shared_ptr<SVAccount> cloudAccount() const override { return account(); }

protected:
    void willSave() override;
    void didTurnIntoFault() override;
    void awakeFromFetch() override;
    void didChangeValueForKey(const std::string& key) override;

private:
    std::shared_ptr<SVMutableOrderedIdentifierSet> _order;
    bool _orderDirty = false;
};
