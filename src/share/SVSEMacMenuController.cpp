#include "share/SVSEMacMenuController.h"
#include "appkit/NSColor.h"
#include "appkit/NSImage.h"
#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "coredata/NSPredicate.h"
#include "foundation/NSBundle.h"
#include "foundation/NSString.h"
#include "foundation/NSStringFormat.h"
#include "share/SVSEMacSheetSupport.h"
#include "share/SVSharingExtensionLog.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote+Listing.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_ui/SVAccessibility.h"
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>

namespace {

// The attribute whose read-out the on-state mark of an item would add.
const std::string kSVAccessibilityMenuItemMarkerCharAttribute = "AXMenuItemMarkChar";

// The identifier after a key prefix, when the title starts with it.
std::optional<std::string> identifierAfterPrefix(const std::string& title, const std::string& prefix) {
    if (!title.starts_with(prefix))
        return std::nullopt;
    return title.substr(prefix.size());
}

// The notes in the descriptors' order, stable. Each note's values are read once, rather than
// twice for every comparison.
std::vector<std::shared_ptr<SVNote>> sortedNotes(std::vector<std::shared_ptr<SVNote>> notes,
                                                 const std::vector<NSSortDescriptor>& descriptors) {
    const size_t width = descriptors.size();
    std::vector<NSAny> values;
    values.reserve(notes.size() * width);
    for (const auto& note : notes)
        for (const auto& descriptor : descriptors)
            values.push_back(note->valueForKeyPath(descriptor.key));
    std::vector<size_t> order(notes.size());
    for (size_t index = 0; index < order.size(); ++index)
        order[index] = index;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (size_t key = 0; key < width; ++key) {
            auto result = descriptors[key].compareValues(values[a * width + key], values[b * width + key]);
            if (result != NSComparisonResult::OrderedSame)
                return result == NSComparisonResult::OrderedAscending;
        }
        return false;
    });
    std::vector<std::shared_ptr<SVNote>> sorted;
    sorted.reserve(notes.size());
    for (size_t index : order)
        sorted.push_back(std::move(notes[index]));
    return sorted;
}

} // namespace

std::string sv_menuTruncatedString(const std::string& string) {
    // A UTF-16 unit takes at least one byte of UTF-8: a short string is short enough as it is.
    if (string.size() < 41)
        return string;
    std::u16string units = NSUTF16(string);
    if (units.size() < 41)
        return string;
    size_t keep = 39;
    // Keep a pair of surrogates together: cutting between them would leave half a character.
    if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF)
        --keep;
    return NSUTF8(std::u16string_view(units).substr(0, keep)) + "\u2026";
}

std::shared_ptr<SVSEMacMenuController> SVSEMacMenuController::make() {
    auto controller = std::make_shared<SVSEMacMenuController>(MakeKey{});
    controller->_menu = NSMenu::make();
    controller->_menu->setDelegate(std::static_pointer_cast<NSMenuDelegate>(controller));
    return controller;
}

void SVSEMacMenuController::setSelectedNote(std::shared_ptr<SVNote> note, std::shared_ptr<SVFolder> folder,
                                            std::shared_ptr<SVAccount> account) {
    _selectedNote = std::move(note);
    _selectedFolder = std::move(folder);
    _selectedAccount = std::move(account);
    auto context = SVSESharedObjectContext();
    auto build = [&] { _selectedNoteString = titleStringFromNote(_selectedNote, _selectedFolder); };
    if (context)
        context->performBlockAndWait(build);
    else
        build();
}

std::shared_ptr<NSMenuItem> SVSEMacMenuController::rootMenuItemForSelectedNote() const {
    const auto& items = _menu->itemArray();
    for (size_t index = 0; index < items.size(); ++index) {
        if (items[index]->isSeparatorItem()) {
            if (index >= 1)
                return items[index - 1];
            break;
        }
    }
    return items.empty() ? nullptr : items.front();
}

const NSAttributes& SVSEMacMenuController::menuItemTitleStandardAttributes() {
    if (!_standardAttributes)
        _standardAttributes = std::make_unique<NSAttributes>(
            NSAttributes{{NSForegroundColorAttributeName, NSAny(NSColor::controlTextColor())}});
    return *_standardAttributes;
}

const NSAttributes& SVSEMacMenuController::menuItemTitleDisabledAttributes() {
    if (!_disabledAttributes)
        _disabledAttributes = std::make_unique<NSAttributes>(
            NSAttributes{{NSForegroundColorAttributeName, NSAny(NSColor::disabledControlTextColor())}});
    return *_disabledAttributes;
}

std::string SVSEMacMenuController::titleStringFromNote(const std::shared_ptr<SVNote>& note,
                                                       const std::shared_ptr<SVFolder>& folder) {
    std::string title = note && !note->title().empty() ? note->title() : SVNote::defaultTitleForEmptyNote();
    if (folder)
        title += NSStringWithFormat(NSLocalizedString(" \u2014 %@"), folder->localizedTitle());
    return title;
}

// --- filling menus ----------------------------------------------------------------------------

void SVSEMacMenuController::menuNeedsUpdate(NSMenu& menu) {
    menu.setAutoenablesItems(false);
    auto context = SVSESharedObjectContext();
    if (!context)
        return;
    context->performBlockAndWait([&] {
        // The context keeps an object only while something holds it. Each note's item asks for
        // the note's folder and the folders above it: unheld, every such folder is read from the
        // store again for every note, a few times over. Held while the pop-up is open, all the
        // folders are read once, in one fetch, when its first menu opens.
        if (!_holdsFolders) {
            if (auto folders = context->executeFetchRequest(NSFetchRequest(kSVFolderEntityName))) {
                _heldFolders.clear();
                for (auto& object : *folders)
                    if (auto folder = std::dynamic_pointer_cast<SVFolder>(object))
                        _heldFolders.push_back(std::move(folder));
                _holdsFolders = true;
            }
        }
        // A pop-up starts at the root menu: what the last one walked of the pin is read again.
        if (&menu == _menu.get()) {
            _pinnedNotes.reset();
            _activeAccountCountOfLastPopUp.reset();
        }
        const std::string title = menu.title();
        auto missingAccount = [&] {
            SVSharingExtensionLog().error(
                "No account found for identifier from menu in sharing extension. %@", title);
        };
        if (title.empty()) {
            updateMenuForAllAccounts(menu);
        } else if (auto identifier = identifierAfterPrefix(title, kSVSEMacMenuAccountPrefix)) {
            if (auto account = accountNamed(*identifier))
                updateMenuForAccount(menu, account);
            else
                missingAccount();
        } else if (auto identifier = identifierAfterPrefix(title, kSVSEMacMenuRootFolderPrefix)) {
            if (auto account = accountNamed(*identifier))
                updateMenuForRootFolderInAccount(menu, account);
            else
                missingAccount();
        } else if (auto identifier = identifierAfterPrefix(title, kSVSEMacMenuAccountAllNotesPrefix)) {
            if (auto account = accountNamed(*identifier))
                updateMenuForAllNotesInAccount(menu, account);
            else
                missingAccount();
        } else if (auto rest = identifierAfterPrefix(title, kSVSEMacMenuMoreNotesPrefix)) {
            // "<where the page before ended>*<key of the menu it continues>"
            auto star = rest->find('*');
            std::optional<PageCursor> after;
            if (star != std::string::npos)
                after = PageCursor::fromText(rest->substr(0, star), *context);
            if (after)
                updateMenuForMoreNotes(menu, *after, rest->substr(star + 1));
            else
                SVSharingExtensionLog().error("No page found for identifier from menu in sharing extension.");
        } else if (auto folder = folderForKey(title)) {
            updateMenuForFolder(menu, folder);
        } else {
            SVSharingExtensionLog().error("No folder found for identifier from menu in sharing extension.");
        }
    });
}

// An account or folder found once is the same object for the rest of the pop-up: its submenus
// need not look it up in the store again.
std::shared_ptr<SVAccount> SVSEMacMenuController::accountNamed(const std::string& identifier) {
    auto context = SVSESharedObjectContext();
    auto& found = _foundAccounts[identifier];
    if ((!found || found->isDeleted()) && context)
        found = SVAccount::accountWithIdentifier(identifier, *context);
    return found;
}

// The folder of a folder menu's key "<account>:<folder>": the account's own folder of that
// identifier (a folder of another account is not it).
std::shared_ptr<SVFolder> SVSEMacMenuController::folderForKey(const std::string& key) {
    auto colon = key.find(':');
    if (colon == std::string::npos)
        return nullptr;
    auto account = accountNamed(key.substr(0, colon));
    auto context = SVSESharedObjectContext();
    if (!account || !context)
        return nullptr;
    const std::string folderIdentifier = key.substr(key.rfind(':') + 1);
    std::shared_ptr<SVFolder> candidate;
    for (const auto& held : _heldFolders) {
        if (!held->isDeleted() && held->identifier() == folderIdentifier) {
            candidate = held;
            break;
        }
    }
    if (!candidate)
        candidate = SVFolder::folderWithIdentifier(folderIdentifier, *context);
    return candidate && candidate->account() == account ? candidate : nullptr;
}

void SVSEMacMenuController::menuDidClose(NSMenu& menu) {
    if (&menu != _menu.get())
        return;
    _heldFolders.clear();
    _holdsFolders = false;
    _foundAccounts.clear();
    _pinnedNotes.reset();
}

std::vector<NSSortDescriptor> SVSEMacMenuController::accountNoteSortDescriptors() {
    return SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(true);
}

// --- pages of notes ---------------------------------------------------------------------------

namespace {

// A value of a page's end as text for a menu's key: no '*' nor ',' in it, read back exactly.
std::string cursorValueText(const NSAny& value) {
    if (value.isNil())
        return "n";
    if (auto* flag = value.get<bool>())
        return *flag ? "b1" : "b0";
    if (auto* integer = value.get<int64_t>())
        return fmt::format("i{}", *integer);
    if (auto* number = value.get<double>())
        return fmt::format("f{:a}", *number);
    if (auto* date = value.get<NSDate>())
        return fmt::format("t{:a}", date->timeIntervalSinceReferenceDate);
    if (auto* text = value.get<std::string>()) {
        std::string hex = "s";
        for (unsigned char c : *text)
            hex += fmt::format("{:02x}", c);
        return hex;
    }
    return "n"; // no note's sort key holds anything else
}

std::optional<double> hexDouble(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

std::optional<NSAny> cursorValueFromText(const std::string& text) {
    if (text == "n")
        return NSAny();
    if (text == "b0" || text == "b1")
        return NSAny(text == "b1");
    if (text.empty())
        return std::nullopt;
    const std::string rest = text.substr(1);
    switch (text.front()) {
    case 'i': {
        int64_t value = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (error != std::errc() || end != rest.data() + rest.size() || rest.empty())
            return std::nullopt;
        return NSAny(value);
    }
    case 'f':
        if (auto value = hexDouble(rest))
            return NSAny(*value);
        return std::nullopt;
    case 't':
        if (auto value = hexDouble(rest))
            return NSAny(NSDate(*value));
        return std::nullopt;
    case 's': {
        if (rest.size() % 2)
            return std::nullopt;
        std::string bytes;
        for (size_t i = 0; i < rest.size(); i += 2) {
            unsigned value = 0;
            auto [end, error] = std::from_chars(rest.data() + i, rest.data() + i + 2, value, 16);
            if (error != std::errc() || end != rest.data() + i + 2)
                return std::nullopt;
            bytes.push_back(static_cast<char>(value));
        }
        return NSAny(std::move(bytes));
    }
    default:
        return std::nullopt;
    }
}

using Op = NSPredicateOperatorType;

} // namespace

std::string SVSEMacMenuController::PageCursor::text() const {
    std::string result = objectID ? objectID->URIRepresentation() : std::string();
    for (const auto& value : values)
        result += "," + cursorValueText(value);
    return result;
}

std::optional<SVSEMacMenuController::PageCursor>
SVSEMacMenuController::PageCursor::fromText(const std::string& text, const NSManagedObjectContext& context) {
    auto coordinator = context.persistentStoreCoordinator();
    if (!coordinator)
        return std::nullopt;
    PageCursor cursor;
    size_t start = 0;
    for (bool first = true;; first = false) {
        const size_t comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (first) {
            cursor.objectID = coordinator->managedObjectIDForURIRepresentation(part);
            if (!cursor.objectID || cursor.objectID->isTemporaryID())
                return std::nullopt;
        } else if (auto value = cursorValueFromText(part)) {
            cursor.values.push_back(std::move(*value));
        } else {
            return std::nullopt;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return cursor;
}

SVSEMacMenuController::NotePage SVSEMacMenuController::visibleNotePage(
    const SVNoteContainer& container, const std::vector<NSSortDescriptor>& descriptors,
    const PageCursor* after, PinnedNotes* pinnedNotes, SVNote::FolderChainMemo* folders) {
    NotePage page;
    auto context = container.noteContainerObject().managedObjectContext();
    if (!context)
        return page;
    std::vector<NSSortDescriptor> order = descriptors;
    const bool pinnedFirst = !order.empty() && order.front().key == SVNoteStoreKey::isPinned;
    if (pinnedFirst)
        order.erase(order.begin());
    auto visible = container.predicateForVisibleNotes();
    auto fetch = [&](std::shared_ptr<NSPredicate> predicate, const std::vector<NSSortDescriptor>& storeOrder,
                     size_t limit) {
        NSFetchRequest request(kSVNoteEntityName);
        request.setPredicate(std::move(predicate));
        request.setSortDescriptors(storeOrder);
        request.setFetchLimit(limit);
        // What a note's item and the lists' orders read of each note; anything else a note is
        // asked is read, with the whole note, when it is asked.
        request.setPropertiesToFetch(listedNoteProperties());
        std::vector<std::shared_ptr<SVNote>> notes;
        if (auto objects = context->executeFetchRequest(request))
            for (auto& object : *objects)
                if (auto note = std::dynamic_pointer_cast<SVNote>(object))
                    notes.push_back(std::move(note));
        return notes;
    };
    // The pinned notes are few: all of them lead the first page. The store finds them through its
    // index of the pin, every pinned note and no other (a walk of that index in fixed batches
    // would read the notes after the last pinned one for nothing), and they are tested for the
    // container here. The read is the same for every container: the pages of one pop-up (an
    // account's, then a folder's) share it.
    if (pinnedFirst && !after) {
        PinnedNotes walked;
        PinnedNotes& storePinned = pinnedNotes ? *pinnedNotes : walked;
        if (!storePinned) {
            storePinned = fetch(NSPredicate::keyPathEquals(SVNoteStoreKey::isPinned, NSAny(true)),
                                {NSSortDescriptor(SVNoteStoreKey::isPinned, false)}, 0);
        }
        // Each folder is asked once for all the pinned notes in it, and again by none of their
        // items when the caller keeps the answers for them.
        SVNote::FolderChainMemo pageFolders;
        SVNote::FolderChainMemo& answers = folders ? *folders : pageFolders;
        std::vector<std::shared_ptr<SVNote>> pinned;
        for (const auto& note : *storePinned)
            if (!note->isDeleted() && note->isPinned() && container.containsVisibleNote(*note, answers))
                pinned.push_back(note);
        page.notes = sortedNotes(std::move(pinned), order);
    }
    // The others a page at a time, in the store's order: by date edited, the date alone (notes
    // of one date then come the last made first, the store's own order, the same on every page);
    // otherwise every key of the order. Ties that are left go by the store's key of the note, in
    // the direction of the first key.
    std::vector<NSSortDescriptor> storeOrder = order;
    if (!storeOrder.empty() && storeOrder.front().key == SVNoteStoreKey::modificationDate)
        storeOrder.resize(1);
    bool storeSorts = !storeOrder.empty();
    for (const auto& descriptor : storeOrder)
        storeSorts = storeSorts && !descriptor.comparator;
    auto base = pinnedFirst ? NSPredicate::andPredicate({
                                  visible,
                                  NSPredicate::keyPathEquals(SVNoteStoreKey::isPinned, NSAny(false)),
                              })
                            : visible;
    const size_t wanted = kSVSEMacMenuNotesPageSize + 1;
    std::vector<std::shared_ptr<SVNote>> others;
    if (!after) {
        others = fetch(base, storeOrder, wanted);
    } else if (storeSorts && after->values.size() == storeOrder.size()) {
        // The page starts after the last note of the page before, by key rather than by
        // position: each part below is a range of the store's order that its indexes find
        // directly, so a page far down a long list costs what the first does. The notes after
        // that one are, in order: those equal to it in every key but later by the store's key;
        // then, from the last key to the first, those equal to it in the keys before and later
        // in that key (a nil value lies before every other, as the store orders it).
        const bool tieDescending = !storeOrder.front().ascending;
        auto equalBefore = [&](size_t count) {
            std::vector<std::shared_ptr<NSPredicate>> parts{base};
            for (size_t key = 0; key < count; ++key)
                parts.push_back(NSPredicate::keyPathEquals(storeOrder[key].key, after->values[key]));
            return parts;
        };
        auto take = [&](std::vector<std::shared_ptr<NSPredicate>> parts) {
            if (others.size() >= wanted)
                return;
            auto found =
                fetch(NSPredicate::andPredicate(std::move(parts)), storeOrder, wanted - others.size());
            others.insert(others.end(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
        };
        auto ties = equalBefore(storeOrder.size());
        ties.push_back(
            NSPredicate::objectIDCompares(tieDescending ? Op::LessThan : Op::GreaterThan, after->objectID));
        take(std::move(ties));
        for (size_t key = storeOrder.size(); key-- > 0;) {
            const auto& descriptor = storeOrder[key];
            const NSAny& value = after->values[key];
            if (descriptor.ascending) {
                auto later = equalBefore(key);
                later.push_back(
                    value.isNil()
                        ? NSPredicate::notPredicate(NSPredicate::keyPathEquals(descriptor.key, NSAny()))
                        : NSPredicate::keyPathCompares(descriptor.key, Op::GreaterThan, value));
                take(std::move(later));
            } else if (!value.isNil()) {
                auto smaller = equalBefore(key);
                smaller.push_back(NSPredicate::keyPathCompares(descriptor.key, Op::LessThan, value));
                take(std::move(smaller));
                auto none = equalBefore(key);
                none.push_back(NSPredicate::keyPathEquals(descriptor.key, NSAny()));
                take(std::move(none));
            }
        }
    } else {
        // An order the store cannot sort (titles as the user reads them): the whole list is read
        // and sorted, as for the first page, and the page starts after the note of the cursor.
        auto all = fetch(base, order, 0);
        const bool tieDescending = !order.empty() && !order.front().ascending;
        auto afterCursor = [&](const SVNote& note) {
            for (size_t key = 0; key < order.size() && key < after->values.size(); ++key) {
                auto result =
                    order[key].compareValues(note.valueForKeyPath(order[key].key), after->values[key]);
                if (result != NSComparisonResult::OrderedSame)
                    return result == NSComparisonResult::OrderedDescending;
            }
            auto own = note.objectID();
            if (!own || own->isTemporaryID() || !after->objectID)
                return true;
            return tieDescending ? own->primaryKey() < after->objectID->primaryKey()
                                 : own->primaryKey() > after->objectID->primaryKey();
        };
        auto first =
            std::find_if(all.begin(), all.end(), [&](const auto& note) { return afterCursor(*note); });
        for (auto it = first; it != all.end() && others.size() < wanted; ++it)
            others.push_back(*it);
    }
    page.more = others.size() > kSVSEMacMenuNotesPageSize;
    if (page.more) {
        others.resize(kSVSEMacMenuNotesPageSize);
        PageCursor next;
        const auto& last = others.back();
        next.objectID = last->objectID();
        for (const auto& descriptor : storeSorts ? storeOrder : order)
            next.values.push_back(last->valueForKeyPath(descriptor.key));
        page.next = std::move(next);
    }
    page.notes.insert(page.notes.end(), std::make_move_iterator(others.begin()),
                      std::make_move_iterator(others.end()));
    return page;
}

void SVSEMacMenuController::addNotePage(NSMenu& menu, const std::string& key,
                                        const SVNoteContainer& container,
                                        const std::vector<NSSortDescriptor>& descriptors,
                                        const PageCursor* after, bool allowCheckedState) {
    // The pinned notes walked for an earlier page of this pop-up serve this one unless the
    // context has changed something since: a note pinned meanwhile would be in neither part.
    auto context = container.noteContainerObject().managedObjectContext();
    if (context && context->hasChanges())
        _pinnedNotes.reset();
    // The page's notes share a few folders; each folder's answers hold for this page only, so
    // that a folder deleted, moved or shared since is seen the next time the menu opens.
    SVNote::FolderChainMemo folders;
    auto page = visibleNotePage(container, descriptors, after,
                                context && !context->hasChanges() ? &_pinnedNotes : nullptr, &folders);
    for (const auto& item : menuItemsForNotes(std::move(page.notes), allowCheckedState, false, folders))
        menu.addItem(item);
    if (page.more && page.next) {
        auto more = NSMenuItem::make("");
        more->setAttributedTitle(
            NSAttributedString(NSLocalizedString("More Notes"), menuItemTitleStandardAttributes()));
        more->setSubmenu(submenuTitled(kSVSEMacMenuMoreNotesPrefix + page.next->text() + "*" + key));
        menu.addItem(more);
    }
}

void SVSEMacMenuController::updateMenuForMoreNotes(NSMenu& menu, const PageCursor& after,
                                                   const std::string& key) {
    menu.removeAllItems();
    std::optional<std::string> identifier = identifierAfterPrefix(key, kSVSEMacMenuAccountPrefix);
    if (!identifier)
        identifier = identifierAfterPrefix(key, kSVSEMacMenuAccountAllNotesPrefix);
    if (identifier) {
        if (auto account = accountNamed(*identifier))
            addNotePage(menu, key, *account, accountNoteSortDescriptors(), &after, false);
        else
            SVSharingExtensionLog().error(
                "No account found for identifier from menu in sharing extension. %@", menu.title());
        return;
    }
    if (auto folder = folderForKey(key))
        addNotePage(menu, key, *folder,
                    SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(
                        true, folder->customNoteSortType()),
                    &after, true);
    else
        SVSharingExtensionLog().error("No folder found for identifier from menu in sharing extension.");
}

void SVSEMacMenuController::updateMenuForAllAccounts(NSMenu& menu) {
    menu.removeAllItems();
    auto context = SVSESharedObjectContext();
    auto accounts = SVAccount::allActiveAccountsInContext(*context);
    if (accounts.size() == 1) {
        // The only account's menu is the root menu itself, from now on. The account is at hand:
        // its menu need not look it up in the store again.
        _foundAccounts[accounts.front()->identifier()] = accounts.front();
        menu.setTitle(kSVSEMacMenuAccountPrefix + accounts.front()->identifier());
        menuNeedsUpdate(menu);
        _activeAccountCountOfLastPopUp = 1;
        return;
    }
    _activeAccountCountOfLastPopUp = accounts.size();
    menu.setTitle("");
    for (const auto& account : accounts)
        if (auto item = menuItemForAccount(account))
            menu.addItem(item);
}

void SVSEMacMenuController::updateMenuForAccount(NSMenu& menu, const std::shared_ptr<SVAccount>& account) {
    menu.removeAllItems();
    const bool accountIsSelected = _selectedAccount == account;
    auto newNote = newNoteMenuItem();
    newNote->setRepresentedObject(NSAny(account));
    const bool newNoteIsDestination = !_selectedNote && !_selectedFolder && accountIsSelected;
    newNote->setState(newNoteIsDestination ? NSControlStateValueOn : NSControlStateValueOff);
    menu.addItem(newNote);
    if (!newNoteIsDestination && accountIsSelected) {
        auto current = NSMenuItem::make(_selectedNoteString, itemAction());
        current->setTarget(self<NSObject>());
        if (_selectedNote)
            current->setRepresentedObject(NSAny(_selectedNote));
        else if (_selectedFolder)
            current->setRepresentedObject(NSAny(_selectedFolder));
        current->setState(NSControlStateValueOn);
        menu.addItem(current);
    }
    menu.addItem(NSMenuItem::separatorItem());
    if (account->hasAnyCustomFolders()) {
        menu.addItem(rootFolderMenuItemForAccount(account));
        menu.addItem(NSMenuItem::separatorItem());
    }
    addNotePage(menu, menu.title(), *account, accountNoteSortDescriptors(), nullptr, false);
}

void SVSEMacMenuController::updateMenuForRootFolderInAccount(NSMenu& menu,
                                                             const std::shared_ptr<SVAccount>& account) {
    menu.removeAllItems();
    auto allNotes = NSMenuItem::make("");
    allNotes->setAttributedTitle(NSAttributedString(
        sv_menuTruncatedString(account->allItemsFolderLocalizedTitle()), menuItemTitleStandardAttributes()));
    allNotes->setSubmenu(submenuTitled(kSVSEMacMenuAccountAllNotesPrefix + account->identifier()));
    allNotes->setState(!_selectedNote && !_selectedFolder ? NSControlStateValueOn : NSControlStateValueOff);
    menu.addItem(allNotes);

    std::vector<std::shared_ptr<SVFolder>> folders;
    for (const auto& folder : account->visibleFolders())
        if (!folder->isTrashFolder() && !folder->parent() && !folder->isScrapleafFolder())
            folders.push_back(folder);
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return a->compare(*b) == NSComparisonResult::OrderedAscending;
    });
    for (const auto& folder : folders)
        if (auto item = menuItemForFolder(folder))
            menu.addItem(item);

    if (auto quickNotes = account->scrapleafFolderNoCreate())
        if (auto item = menuItemForFolder(quickNotes))
            menu.insertItem(item, 0);
}

void SVSEMacMenuController::updateMenuForAllNotesInAccount(NSMenu& menu,
                                                           const std::shared_ptr<SVAccount>& account) {
    menu.removeAllItems();
    auto newNote = newNoteMenuItem();
    newNote->setRepresentedObject(NSAny(account));
    menu.addItem(newNote);
    menu.addItem(NSMenuItem::separatorItem());
    addNotePage(menu, menu.title(), *account, accountNoteSortDescriptors(), nullptr, false);
}

void SVSEMacMenuController::updateMenuForFolder(NSMenu& menu, const std::shared_ptr<SVFolder>& folder) {
    menu.removeAllItems();
    auto newNote = newNoteMenuItem();
    newNote->setRepresentedObject(NSAny(folder));
    newNote->setState(_selectedFolder == folder ? NSControlStateValueOn : NSControlStateValueOff);
    menu.addItem(newNote);
    menu.addItem(NSMenuItem::separatorItem());

    auto subfolders = folder->visibleSubFolders();
    std::stable_sort(subfolders.begin(), subfolders.end(), [](const auto& a, const auto& b) {
        return NSString::localizedCaseInsensitiveCompare(a->title(), b->title()) ==
               NSComparisonResult::OrderedAscending;
    });
    for (const auto& subfolder : subfolders)
        if (!subfolder->isTrashFolder())
            if (auto item = menuItemForFolder(subfolder))
                menu.addItem(item);
    menu.addItem(NSMenuItem::separatorItem());

    addNotePage(menu, menu.title(), *folder,
                SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(
                    true, folder->customNoteSortType()),
                nullptr, true);
}

std::vector<std::shared_ptr<NSMenuItem>>
SVSEMacMenuController::menuItemsForNotes(std::vector<std::shared_ptr<SVNote>> notes, bool allowCheckedState,
                                         bool needsSorting, SVNote::FolderChainMemo& folders) {
    if (needsSorting)
        notes = sortedNotes(std::move(notes),
                            SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(true));
    std::vector<std::shared_ptr<NSMenuItem>> items;
    // The pinned notes at the head of the list are set apart by one separator.
    bool inPinnedRun = !notes.empty() && notes.front()->isPinned();
    for (const auto& note : notes) {
        const SVNote::ItemAnswers answers = note->itemAnswers(folders);
        if (inPinnedRun && !answers.pinned) {
            items.push_back(NSMenuItem::separatorItem());
            inPinnedRun = false;
        }
        if (answers.hidden)
            continue;
        if (auto item = menuItemForNote(note, allowCheckedState, answers))
            items.push_back(item);
    }
    return items;
}

// --- items ---------------------------------------------------------------------------------------

NSSelector SVSEMacMenuController::itemAction() {
    std::weak_ptr<SVSEMacMenuController> weakSelf = self<SVSEMacMenuController>();
    return NSSelector("menuItemSelected:", [weakSelf](const id& sender) {
        auto controller = weakSelf.lock();
        auto item = std::dynamic_pointer_cast<NSMenuItem>(sender);
        if (controller && item)
            controller->menuItemSelected(item);
    });
}

std::shared_ptr<NSMenu> SVSEMacMenuController::submenuTitled(std::string title) {
    auto submenu = NSMenu::make(std::move(title));
    submenu->setAutoenablesItems(false);
    submenu->setDelegate(self<SVSEMacMenuController>());
    return submenu;
}

std::shared_ptr<NSMenuItem> SVSEMacMenuController::newNoteMenuItem() {
    auto item = NSMenuItem::make("", itemAction());
    item->setAttributedTitle(
        NSAttributedString(NSLocalizedString("New Note"), menuItemTitleStandardAttributes()));
    item->setTarget(self<NSObject>());
    return item;
}

std::shared_ptr<NSMenuItem> SVSEMacMenuController::menuItemForNote(const std::shared_ptr<SVNote>& note,
                                                                   bool allowCheckedState,
                                                                   const SVNote::ItemAnswers& answers) {
    auto item = NSMenuItem::make("", itemAction());
    item->setTarget(self<NSObject>());
    item->setRepresentedObject(NSAny(note));
    const bool enabled = !answers.locked && answers.editable;
    item->setEnabled(enabled);
    item->setOffStateImage(imageForNote(answers));
    if (allowCheckedState)
        item->setState(note == _selectedNote ? NSControlStateValueOn : NSControlStateValueOff);
    item->setAttributedTitle(
        NSAttributedString(sv_menuTruncatedString(note->title()),
                           enabled ? menuItemTitleStandardAttributes() : menuItemTitleDisabledAttributes()));
    applyAccessibilityInfoToMenuItem(*item);
    return item;
}

std::shared_ptr<NSImage> SVSEMacMenuController::imageForNote(const SVNote::ItemAnswers& answers) {
    const char* symbol;
    const char* description;
    if (answers.pinned) {
        symbol = "pin.fill";
        description = "pinned";
    } else if (answers.locked) {
        symbol = "lock.fill";
        description = "Locked";
    } else if (answers.shared) {
        symbol = "person.crop.circle";
        description = "Shared via Skyvault";
    } else {
        return nullptr;
    }
    // Every note item with the same symbol shows the same image.
    auto& image = _noteImages[symbol];
    if (!image) {
        image = NSImage::imageWithSystemSymbolName(symbol);
        if (image)
            image->setAccessibilityDescription(NSLocalizedString(description));
    }
    return image;
}

void SVSEMacMenuController::applyAccessibilityInfoToMenuItem(NSMenuItem& item) {
    std::optional<std::string> imageDescription;
    if (auto image = item.offStateImage())
        imageDescription = image->accessibilityDescription();
    // An attributed title's string is the item's title, already in UTF-8.
    std::optional<std::string> title;
    if (item.attributedTitle())
        title = item.title();
    item.setAccessibilityLabel(SVAccessibilityStringForVariables({imageDescription, title}));
    // The on-state mark is not read out: the label already says what the item is.
    item.accessibilitySetOverrideValue(NSAny(std::string()), kSVAccessibilityMenuItemMarkerCharAttribute);
}

std::string SVSEMacMenuController::folderSubmenuTitle(const SVFolder& folder) {
    auto account = folder.account();
    return NSStringWithFormat("%@:%@", account ? account->identifier() : std::string(), folder.identifier());
}

std::shared_ptr<NSMenuItem>
SVSEMacMenuController::menuItemForFolder(const std::shared_ptr<SVFolder>& folder) {
    auto item = NSMenuItem::make("");
    std::string title = folder->isScrapleafFolder() ? NSLocalizedString("Zipleafs")
                                                    : sv_menuTruncatedString(folder->localizedTitle());
    item->setAttributedTitle(NSAttributedString(title, menuItemTitleStandardAttributes()));
    item->setSubmenu(submenuTitled(folderSubmenuTitle(*folder)));
    // The folder holding the destination, at any depth, is marked, so the path to it shows.
    auto reference = _selectedFolder ? _selectedFolder : (_selectedNote ? _selectedNote->folder() : nullptr);
    if (reference && (reference == folder || folder->isAncestorOfFolder(*reference)))
        item->setState(NSControlStateValueOn);
    item->setEnabled(folder->canMoveAddOrDeleteContents() || folder->isScrapleafFolder());
    return item;
}

std::shared_ptr<NSMenuItem>
SVSEMacMenuController::menuItemForAccount(const std::shared_ptr<SVAccount>& account) {
    auto item = NSMenuItem::make("", itemAction());
    item->setAttributedTitle(NSAttributedString(sv_menuTruncatedString(account->localizedTitle()),
                                                menuItemTitleStandardAttributes()));
    item->setSubmenu(submenuTitled(kSVSEMacMenuAccountPrefix + account->identifier()));
    item->setTarget(self<NSObject>());
    item->setRepresentedObject(NSAny(account));
    item->setEnabled(true);
    std::shared_ptr<SVAccount> reference = _selectedAccount;
    if (!reference && _selectedFolder)
        reference = _selectedFolder->account();
    if (!reference && _selectedNote)
        reference = _selectedNote->account();
    if (reference && reference == account)
        item->setState(NSControlStateValueOn);
    return item;
}

std::shared_ptr<NSMenuItem>
SVSEMacMenuController::rootFolderMenuItemForAccount(const std::shared_ptr<SVAccount>& account) {
    auto item = NSMenuItem::make("");
    item->setAttributedTitle(
        NSAttributedString(NSLocalizedString("Folders"), menuItemTitleStandardAttributes()));
    item->setSubmenu(submenuTitled(kSVSEMacMenuRootFolderPrefix + account->identifier()));
    return item;
}

void SVSEMacMenuController::menuItemSelected(const std::shared_ptr<NSMenuItem>& item) {
    if (!item)
        return;
    const NSAny& object = item->representedObject();
    auto delegate = _delegate.lock();
    if (delegate)
        delegate->menuController(*this, object.object<SVNote>(), object.object<SVFolder>(),
                                 object.object<SVAccount>());
}
