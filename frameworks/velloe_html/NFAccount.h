#pragma once
// Accounts of the older store: the local account ("On My Mac") and server accounts (IMAP and
// EWS), each with a tree of folders.
#include "coredata/NSManagedObject.h"
#include "velloe_html/SVLegacyObjects.h"
#include "velloe_shared/SVWidget.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSManagedObjectContext;

class NFAccount : public NSManagedObject, public SVLegacyAccount, public SVWidgetHidingObject {
public:
    // --- lookups (on the context's queue) ---------------------------------------------------------
    static std::shared_ptr<NFAccount> accountWithIdentifier(const std::string& identifier,
                                                            NSManagedObjectContext& context);
    // The account that belongs to the system account with that identifier; nullptr when none.
    static std::shared_ptr<NFAccount> accountWithParentACAccountIdentifier(const std::string& identifier,
                                                                           NSManagedObjectContext& context);
    // The first enabled server account (the oldest); nullptr when there is none. The local
    // account is not a default account: callers fall back to it themselves.
    static std::shared_ptr<NFAccount> defaultAccountWithContext(NSManagedObjectContext& context);
    // Every account, oldest first.
    static std::vector<std::shared_ptr<NFAccount>> allAccountsInContext(NSManagedObjectContext& context);

    // --- values --------------------------------------------------------------------------------------
    std::string identifier() const override;
    void setIdentifier(const std::string& identifier);
    std::string name() const override;
    void setName(const std::string& name);
    // The identifier of the system account the account belongs to (empty for local accounts).
    std::string parentACAccountIdentifier() const;
    void setParentACAccountIdentifier(const std::string& identifier);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isManaged() const override;
    void setManaged(bool managed);
    bool preventMovingNotesToOtherAccounts() const override;
    void setPreventMovingNotesToOtherAccounts(bool prevent);
    std::optional<NSDate> creationDate() const;

    std::string localizedTitle() const override { return name(); }
    std::string allItemsFolderLocalizedTitle() const override;

    // --- folders -------------------------------------------------------------------------------------
    // Top-level folders, by title.
    std::vector<std::shared_ptr<NFFolder>> rootFolders() const;
    std::vector<std::shared_ptr<NFFolder>> allFolders() const override;
    // The folder marked as the default, else the first top-level folder.
    std::shared_ptr<NFFolder> defaultFolder() const override;
    // Every note in every folder of the account.
    std::vector<std::shared_ptr<NFNote>> allNotes() const;

    // Deleted, or disabled.
    bool sv_isHiddenFromWidgets() const override;

    std::string description() const override;

protected:
    void awakeFromInsert() override;
};

class NFLocalAccount final : public NFAccount {
public:
    // The local account of the store (at most one); nullptr when there is none.
    static std::shared_ptr<NFLocalAccount> localAccountWithContext(NSManagedObjectContext& context);
};

class NFIMAPAccount final : public NFAccount {
public:
    // A mail account of the application's own cloud service.
    bool isSkyvaultAccount() const;
    void setSkyvaultAccount(bool isSkyvault);
};

class NFEWSAccount final : public NFAccount {};
