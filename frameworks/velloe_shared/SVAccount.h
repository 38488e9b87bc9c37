#pragma once
// An account of the modern store: the local account of this device, a cloud account, or the
// in-memory account that previews of archives import into. An account holds folders (its
// top-level folders are its subfolders) and, through them, notes.
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVNoteContainer.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SVFolder;
class SVNote;
class NSManagedObjectContext;

// `accountType` values.
enum : int16_t {
    SVAccountTypeLocal = 0,    // "On My Mac": this device only
    SVAccountTypeCloudKit = 1, // the cloud account
    SVAccountTypeInMemory = 2, // kept in memory only (archive previews); never shown in lists
};

inline const std::string kSVAccountEntityName = "SVAccount";
// The identifier of the local account (one per store).
inline const std::string kSVLocalAccountIdentifier = "LocalAccount";

class SVAccount final : public SVCloudSyncingObject, public SVNoteContainer {
public:
    // --- lookups (on the context's queue) ---------------------------------------------------
    static std::shared_ptr<SVAccount> accountWithIdentifier(const std::string& identifier,
                                                            NSManagedObjectContext& context);
    // Every account not marked for deletion, local first, then by name.
    static std::vector<std::shared_ptr<SVAccount>>
    allActiveAccountsInContext(NSManagedObjectContext& context);
    static std::vector<std::shared_ptr<SVAccount>> allAccountsInContext(NSManagedObjectContext& context);
    static std::shared_ptr<SVAccount> localAccountInContext(NSManagedObjectContext& context);
    static std::shared_ptr<SVAccount> cloudKitAccountInContext(NSManagedObjectContext& context);
    // The two accounts above, from one read of the accounts.
    struct CloudKitAndLocalAccounts {
        std::shared_ptr<SVAccount> cloudKit;
        std::shared_ptr<SVAccount> local;
    };
    static CloudKitAndLocalAccounts cloudKitAndLocalAccountsInContext(NSManagedObjectContext& context);
    // The cloud account when it exists and chose to migrate, else the local account.
    static std::shared_ptr<SVAccount>
    cloudKitIfMigratedElseLocalAccountInContext(NSManagedObjectContext& context);
    // The account new content goes to when nothing else is chosen (as above).
    static std::shared_ptr<SVAccount> defaultAccountInContext(NSManagedObjectContext& context);
    // The in-memory account of a context whose coordinator has an in-memory store beside the
    // main store; made on first use. nullptr when there is no such store.
    static std::shared_ptr<SVAccount> inMemoryAccountInContext(NSManagedObjectContext& context);

    // --- making accounts ----------------------------------------------------------------------
    // A new account with its default folder ("Notes") and its trash folder. nullptr when the
    // context's model has no accounts.
    static std::shared_ptr<SVAccount> newAccountWithIdentifier(const std::string& identifier,
                                                               int16_t accountType, const std::string& name,
                                                               NSManagedObjectContext& context);
    static std::shared_ptr<SVAccount> newLocalAccountInContext(NSManagedObjectContext& context);

    // --- values -------------------------------------------------------------------------------
    std::string name() const;
    void setName(const std::string& name);
    int16_t accountType() const;
    void setAccountType(int16_t type);
    bool isLocalAccount() const { return accountType() == SVAccountTypeLocal; }
    bool isCloudKitAccount() const { return accountType() == SVAccountTypeCloudKit; }
    bool isInMemoryAccount() const { return accountType() == SVAccountTypeInMemory; }
    bool didChooseToMigrate() const;
    void setDidChooseToMigrate(bool didChoose);
    // The record name of the account's cloud user (empty for a local account).
    std::string userRecordName() const;
    void setUserRecordName(const std::string& name);
    // Managed accounts may forbid moving notes out of them.
    bool isManaged() const;
    void setManaged(bool managed);
    bool preventMovingNotesToOtherAccounts() const { return isManaged(); }

    // "All <name>": the title of the list of all notes of the account.
    std::string allItemsFolderLocalizedTitle() const;

    // --- folders --------------------------------------------------------------------------------
    // Every folder of the account (any depth), marked ones included.
    std::vector<std::shared_ptr<SVFolder>> folders() const;
    // Folders not marked for deletion, any depth.
    std::vector<std::shared_ptr<SVFolder>> visibleFolders() const;
    // Where new notes go: the account's default folder; when that was lost, its first ordinary
    // top-level folder; nullptr when it has none.
    std::shared_ptr<SVFolder> defaultFolder() const;
    // What defaultFolder() answers, found among `folders` (the account's folders, read already)
    // without a look-up of its own: the folder the account names, else its earliest top-level
    // folder of the default kind.
    std::shared_ptr<SVFolder> defaultFolderAmong(const std::vector<std::shared_ptr<SVFolder>>& folders) const;
    std::shared_ptr<SVFolder> defaultFolderNoCreate() const { return defaultFolder(); }
    void setDefaultFolder(const std::shared_ptr<SVFolder>& folder);
    std::shared_ptr<SVFolder> trashFolder() const;
    std::shared_ptr<SVFolder> trashFolderCreateIfNeeded();
    std::shared_ptr<SVFolder> scrapleafFolderNoCreate() const;
    bool hasAnyCustomFolders() const;

    // --- notes ------------------------------------------------------------------------------------
    // Every note of the account, marked ones included.
    std::vector<std::shared_ptr<SVNote>> notes() const;

    // --- SVNoteContainer ----------------------------------------------------------------------------
    std::shared_ptr<SVAccount> noteContainerAccount() const override;
    std::shared_ptr<NSPredicate> predicateForVisibleNotes() const override;
    bool containsVisibleNote(SVNote& note, SVNote::FolderChainMemo& folders) const override;
    bool canMoveAddOrDeleteContents() const override;
    std::string localizedTitle() const override { return name(); }
    std::vector<std::shared_ptr<SVFolder>> visibleSubFolders() const override;
    std::shared_ptr<SVMutableOrderedIdentifierSet> subFolderIdentifiersOrderedSet() override;
    void setSubFolderOrderMergeableDataDirty(bool dirty) override { _orderDirty = dirty; }
    bool isSubFolderOrderMergeableDataDirty() const override { return _orderDirty; }
    void saveSubFolderMergeableDataIfNeeded() override;
    void updateSubFolderMergeableDataChangeCount() override { updateChangeCount(); }
    SVCloudSyncingObject& noteContainerObject() override { return *this; }
    const SVCloudSyncingObject& noteContainerObject() const override { return *this; }

    // --- SVCloudSyncingObject ------------------------------------------------------------------------
    std::shared_ptr<SVAccount> cloudAccount() const override;

protected:
    void willSave() override;
    void didTurnIntoFault() override;
    void awakeFromFetch() override;
    void didChangeValueForKey(const std::string& key) override;

private:
    std::shared_ptr<SVMutableOrderedIdentifierSet> _order;
    bool _orderDirty = false;
};
