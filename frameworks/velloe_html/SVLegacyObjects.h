#pragma once
// The protocols of the older store's objects, so that code can treat its accounts, folders and
// notes alike without naming their classes.
#include "foundation/NSDate.h"
#include "foundation/NSTypes.h"
#include "velloe_html/Forward.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SVLegacyAccount {
public:
    virtual ~SVLegacyAccount() = default;
    virtual std::string identifier() const = 0;
    virtual std::string name() const = 0;
    virtual std::string localizedTitle() const = 0;
    // "All <name>".
    virtual std::string allItemsFolderLocalizedTitle() const = 0;
    // Where new notes of the account go; nullptr when the account has no folder.
    virtual std::shared_ptr<NFFolder> defaultFolder() const = 0;
    // Every folder of the account, parents before their children.
    virtual std::vector<std::shared_ptr<NFFolder>> allFolders() const = 0;
    virtual bool isManaged() const = 0;
    virtual bool preventMovingNotesToOtherAccounts() const = 0;
};

class SVLegacyFolder {
public:
    virtual ~SVLegacyFolder() = default;
    virtual std::string identifier() const = 0;
    virtual std::string title() const = 0;
    virtual std::string localizedTitle() const = 0;
    // 0 for a top-level folder.
    virtual NSUInteger depth() const = 0;
    virtual std::shared_ptr<NFFolder> parent() const = 0;
    virtual std::shared_ptr<NFAccount> account() const = 0;
    virtual std::vector<std::shared_ptr<NFNote>> notes() const = 0;
};

class SVLegacyNote {
public:
    virtual ~SVLegacyNote() = default;
    virtual std::string identifier() const = 0;
    virtual std::string title() const = 0;
    virtual std::shared_ptr<NFFolder> folder() const = 0;
};

// Ties an account of the older store to its counterpart in the modern store.
class SVLegacyAccountUtilities {
public:
    // The identifier the modern store gives the account once it has moved there: the system
    // account it belongs to when it has one, else its own identifier.
    static std::string accountIdentifierForAccount(const SVLegacyAccount& account);
};
