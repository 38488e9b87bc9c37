#pragma once
// A folder of the older store: notes and subfolders of one account.
#include "coredata/NSManagedObject.h"
#include "velloe_html/SVLegacyObjects.h"
#include "velloe_shared/SVParentWalk.h"
#include "velloe_shared/SVWidget.h"
#include <memory>
#include <string>
#include <vector>

class NSManagedObjectContext;

class NFFolder final : public NSManagedObject, public SVLegacyFolder, public SVWidgetHidingObject {
public:
    static std::shared_ptr<NFFolder> folderWithIdentifier(const std::string& identifier,
                                                          NSManagedObjectContext& context);
    // A new folder at the top of the account, or inside `parent` (the parent's account).
    static std::shared_ptr<NFFolder> newFolderInAccount(const std::shared_ptr<NFAccount>& account,
                                                        const std::string& title);
    static std::shared_ptr<NFFolder> newFolderInParentFolder(const std::shared_ptr<NFFolder>& parent,
                                                             const std::string& title);

    std::string identifier() const override;
    void setIdentifier(const std::string& identifier);
    std::string title() const override;
    void setTitle(const std::string& title);
    // The stored title, else "Notes".
    std::string localizedTitle() const override;
    bool isDefaultFolder() const;
    void setDefaultFolder(bool isDefault);

    std::shared_ptr<NFAccount> account() const override;
    std::shared_ptr<NFFolder> parent() const override;
    // Puts the folder under another folder of the same account (nullptr: the top level). A parent
    // that is the folder itself or one of its descendants, or of another account, is refused.
    bool setParent(const std::shared_ptr<NFFolder>& parent);
    // Subfolders, by title.
    std::vector<std::shared_ptr<NFFolder>> children() const;
    // The folders above this one, nearest first (SVParentChain: a loop of parents ends where it
    // would repeat).
    std::vector<std::shared_ptr<NFFolder>> ancestorFolders() const;
    // The folders of `folders` that lie on a loop of parents in a damaged store (no walk down
    // from the top of their account reaches them), each once with its subfolders outside the
    // loop; each loop is said once. Linear in the folders.
    static SVParentLoops<NFFolder>
    foldersInParentLoops(const std::vector<std::shared_ptr<NFFolder>>& folders);
    NSUInteger depth() const override;
    bool isDescendantOfFolder(const NFFolder& folder) const;

    std::vector<std::shared_ptr<NFNote>> notes() const override;

    // Deleted, or of a hidden account.
    bool sv_isHiddenFromWidgets() const override;

    std::string description() const override;

protected:
    void awakeFromInsert() override;
};

// Orders folders by title the way a folder list shows them.
void NFSortFoldersByTitle(std::vector<std::shared_ptr<NFFolder>>& folders);
