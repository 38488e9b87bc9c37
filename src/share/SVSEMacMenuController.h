#pragma once
// The destination menu of the share sheet: the pop-up that opens on the destination title and
// lets the user pick where the shared items go (a new note in an account or folder, or an
// existing note). The controller owns the root menu and fills it, and every submenu, only when
// that menu is about to open (menuNeedsUpdate), from the store as it is then. Every menu it fills
// carries in its title the key that names what it shows:
//
//   ""                                   the list of accounts (several accounts, or none)
//   "SVSEMacMenuAccount*<account>"       an account: New Note, the current destination, Folders, notes
//   "SVSEMacMenuRootFolder*<account>"    the account's folders, the quick-note folder first
//   "SVSEMacMenuAccountAllNotes*<account>" every note of the account
//   "<account>:<folder>"                 a folder: New Note, its subfolders, its notes
//   "SVSEMacMenuMoreNotes*<end>*<key>"   the notes of the menu keyed <key> after <end>, where the
//                                        page before ended (PageCursor::text)
//
// A list of notes is read and made a page at a time: the pinned notes and the first
// kSVSEMacMenuNotesPageSize others, then a "More Notes" item whose submenu holds the next page
// when it opens. A page is read from where the one before ended, by the sort values of its last
// note, never by counting the notes before it: the hundredth page costs what the first does.
// Each page reads only the attributes its items show and sort by.
//
// Choosing an item tells the delegate the note, folder or account it stands for. Store reads run
// on the shared note context's queue; call everything on the main thread.
#include "appkit/NSMenu.h"
#include "coredata/Forward.h"
#include "foundation/NSAny.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSObject.h"
#include "velloe_shared/SVNote.h"
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class SVAccount;
class SVFolder;
class SVNoteContainer;
class SVSEMacMenuController;
struct NSSortDescriptor;

inline const std::string kSVSEMacMenuAccountPrefix = "SVSEMacMenuAccount*";
inline const std::string kSVSEMacMenuRootFolderPrefix = "SVSEMacMenuRootFolder*";
inline const std::string kSVSEMacMenuAccountAllNotesPrefix = "SVSEMacMenuAccountAllNotes*";
inline const std::string kSVSEMacMenuMoreNotesPrefix = "SVSEMacMenuMoreNotes*";
// A page is what a pop-up shows before it has to scroll: with the menu's own items above it (New
// Note, the current destination, Folders, the pinned notes), 30 note items fit on the screen of a
// small laptop. More would only be items the user scrolls past, each read from the store first.
inline constexpr size_t kSVSEMacMenuNotesPageSize = 30;

// A title of 41 or more UTF-16 units is cut to its first 39 units and "…"; shorter titles are kept
// whole. A cut never splits a character written with two units (it then keeps 38).
std::string sv_menuTruncatedString(const std::string& string);

class SVSEMacMenuControllerDelegate {
public:
    virtual ~SVSEMacMenuControllerDelegate() = default;
    // The user chose an item: exactly one of the three is set (a note item, a folder's New Note
    // or current-destination item, an account's New Note or account item).
    virtual void menuController(SVSEMacMenuController& controller,
                                const std::shared_ptr<SVNote>& selectedNote,
                                const std::shared_ptr<SVFolder>& folder,
                                const std::shared_ptr<SVAccount>& account) = 0;
};

class SVSEMacMenuController : public NSObject, public NSMenuDelegate {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    // init: the root menu (no title) with the controller as its delegate.
    [[nodiscard]] static std::shared_ptr<SVSEMacMenuController> make();
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit SVSEMacMenuController(MakeKey, Args&&... args)
        : SVSEMacMenuController(std::forward<Args>(args)...) {}

private:
    SVSEMacMenuController() = default;

public:
    const std::shared_ptr<NSMenu>& menu() const { return _menu; }
    std::shared_ptr<SVSEMacMenuControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVSEMacMenuControllerDelegate>& delegate) { _delegate = delegate; }

    std::shared_ptr<SVAccount> selectedAccount() const { return _selectedAccount; }
    void setSelectedAccount(std::shared_ptr<SVAccount> account) { _selectedAccount = std::move(account); }
    std::shared_ptr<SVNote> selectedNote() const { return _selectedNote; }
    std::shared_ptr<SVFolder> selectedFolder() const { return _selectedFolder; }
    const std::string& selectedNoteString() const { return _selectedNoteString; }
    // The current destination (each may be nil); also sets selectedNoteString.
    void setSelectedNote(std::shared_ptr<SVNote> note, std::shared_ptr<SVFolder> folder,
                         std::shared_ptr<SVAccount> account);

    // Where a page of notes ended: the values its last note has of the keys the page was sorted
    // by, and that note's ID, which orders notes equal in all of them as the store does. Kept as
    // the values were when the page was read, so that a note edited since moves no page boundary.
    struct PageCursor {
        std::shared_ptr<NSManagedObjectID> objectID;
        std::vector<NSAny> values;
        // As text for a menu's key (no '*' in it), and back; nullopt for a text that is not one
        // or names no object of the context's stores.
        std::string text() const;
        static std::optional<PageCursor> fromText(const std::string& text,
                                                  const NSManagedObjectContext& context);
    };
    // A page of the container's visible notes in the order of `descriptors` (a leading isPinned
    // descriptor puts the pinned notes, all of them, on the first page): at most
    // kSVSEMacMenuNotesPageSize notes that are not pinned, the first ones, or those after the
    // cursor. `more` tells whether others follow, and `next` where the page ended. Only what a
    // note's item shows and sorts by is read. Call on the shared note context's queue.
    struct NotePage {
        std::vector<std::shared_ptr<SVNote>> notes;
        bool more = false;
        std::optional<PageCursor> next;
    };
    // The store's pinned notes, of every container, in the store's order: read for the first
    // page that leads with them and kept by the caller for the next pages of the same pop-up.
    using PinnedNotes = std::optional<std::vector<std::shared_ptr<SVNote>>>;
    // `folders`: the folders' answers the page's items will read again (see
    // SVNote::FolderChainMemo); the pinned notes are tested for the container with them.
    static NotePage visibleNotePage(const SVNoteContainer& container,
                                    const std::vector<NSSortDescriptor>& descriptors,
                                    const PageCursor* after = nullptr, PinnedNotes* pinnedNotes = nullptr,
                                    SVNote::FolderChainMemo* folders = nullptr);
    // The sort of an account's notes (its own menu and its all-notes submenu).
    static std::vector<NSSortDescriptor> accountNoteSortDescriptors();
    // The title of a folder's submenu: the account's and the folder's identifiers, which tell two
    // folders of one title apart where their items do not.
    static std::string folderSubmenuTitle(const SVFolder& folder);

    // The item of the root menu that a pop-up places under the pointer: the item just before the
    // first separator when that separator is not the first item, else the first item (nil for an
    // empty menu). The root menu still holds the items of its last opening.
    std::shared_ptr<NSMenuItem> rootMenuItemForSelectedNote() const;

    // Title attributes of enabled items (control text colour) and of disabled note items
    // (disabled control text colour).
    const NSAttributes& menuItemTitleStandardAttributes();
    const NSAttributes& menuItemTitleDisabledAttributes();

    // The note's title, else the title of an empty note; then " — <folder>" when the folder has
    // a title.
    static std::string titleStringFromNote(const std::shared_ptr<SVNote>& note,
                                           const std::shared_ptr<SVFolder>& folder);

    // NSMenuDelegate: fills the menu from the key in its title.
    void menuNeedsUpdate(NSMenu& menu) override;
    // The root menu closing ends the pop-up: what its menus read is let go.
    void menuDidClose(NSMenu& menu) override;
    // The number of active accounts the last pop-up read from the store to fill its root menu;
    // nullopt when it did not read them (an only account's menu stays the root menu once found).
    std::optional<size_t> activeAccountCountOfLastPopUp() const { return _activeAccountCountOfLastPopUp; }
    // The action of every selectable item.
    void menuItemSelected(const std::shared_ptr<NSMenuItem>& item);

private:
    void updateMenuForAllAccounts(NSMenu& menu);
    void updateMenuForAccount(NSMenu& menu, const std::shared_ptr<SVAccount>& account);
    void updateMenuForRootFolderInAccount(NSMenu& menu, const std::shared_ptr<SVAccount>& account);
    void updateMenuForAllNotesInAccount(NSMenu& menu, const std::shared_ptr<SVAccount>& account);
    void updateMenuForFolder(NSMenu& menu, const std::shared_ptr<SVFolder>& folder);
    // `folders`: the folders' answers of the page, kept for it alone.
    std::vector<std::shared_ptr<NSMenuItem>> menuItemsForNotes(std::vector<std::shared_ptr<SVNote>> notes,
                                                               bool allowCheckedState, bool needsSorting,
                                                               SVNote::FolderChainMemo& folders);
    // Adds a page of the container's notes to the menu keyed `key`, and the "More Notes" item
    // when more follow.
    void addNotePage(NSMenu& menu, const std::string& key, const SVNoteContainer& container,
                     const std::vector<NSSortDescriptor>& descriptors, const PageCursor* after,
                     bool allowCheckedState);
    // The notes of a page after the first: the key names the menu the page continues.
    void updateMenuForMoreNotes(NSMenu& menu, const PageCursor& after, const std::string& key);
    std::shared_ptr<SVAccount> accountNamed(const std::string& identifier);
    std::shared_ptr<SVFolder> folderForKey(const std::string& key);
    std::shared_ptr<NSMenuItem> newNoteMenuItem();
    // `answers`: what the note's item shows of it, its folders asked once per folder for the page.
    std::shared_ptr<NSMenuItem> menuItemForNote(const std::shared_ptr<SVNote>& note, bool allowCheckedState,
                                                const SVNote::ItemAnswers& answers);
    std::shared_ptr<NSMenuItem> menuItemForFolder(const std::shared_ptr<SVFolder>& folder);
    std::shared_ptr<NSMenuItem> menuItemForAccount(const std::shared_ptr<SVAccount>& account);
    std::shared_ptr<NSMenuItem> rootFolderMenuItemForAccount(const std::shared_ptr<SVAccount>& account);
    std::shared_ptr<NSMenu> submenuTitled(std::string title);
    NSSelector itemAction();
    std::shared_ptr<NSImage> imageForNote(const SVNote::ItemAnswers& answers);
    static void applyAccessibilityInfoToMenuItem(NSMenuItem& item);

    std::shared_ptr<NSMenu> _menu;
    std::weak_ptr<SVSEMacMenuControllerDelegate> _delegate;
    std::shared_ptr<SVAccount> _selectedAccount;
    std::shared_ptr<SVNote> _selectedNote;
    std::shared_ptr<SVFolder> _selectedFolder;
    std::string _selectedNoteString;
    std::unique_ptr<NSAttributes> _standardAttributes;
    std::unique_ptr<NSAttributes> _disabledAttributes;
    // While a pop-up is open: the folders of the store, held so that the context keeps them (each
    // note's item asks for its folder and the folders above), and the accounts its menus' keys
    // named. Let go when the root menu closes.
    std::vector<std::shared_ptr<SVFolder>> _heldFolders;
    bool _holdsFolders = false;
    std::map<std::string, std::shared_ptr<SVAccount>> _foundAccounts; // by identifier
    // The pinned notes every first page of the pop-up starts from (see visibleNotePage).
    PinnedNotes _pinnedNotes;
    std::optional<size_t> _activeAccountCountOfLastPopUp;
    // The symbol images of note items (pinned, locked, shared), made once.
    std::map<std::string, std::shared_ptr<NSImage>> _noteImages;
};
