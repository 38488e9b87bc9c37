/*
 * Composes the one-line title and tool tip that name the share destination, and reports clicks on
 * it. setNote stores the destination, reads its account, folders and default folder together on
 * the shared context's queue, then has setupLabels fill the button's single item and setUpToolTip
 * derive the tip from the same values. That order matters, because isDefaultFolder answers from
 * what setNote has just held. The button's action, the click area and the accessibility press all
 * end in the delegate's titleViewDidClick. The last function assembles the view, its button and
 * the click area in code.
 */
#include "share/SVSEMacNoteTitleView.h"
#include "appkit/NSNib.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSBundle.h"
#include "foundation/NSStringFormat.h"
#include "share/SVSEMacSheetSupport.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVAccessibility.h"

namespace {
const std::string kEnDash = "\u2013";
}

// The block returns nothing, so the value travels out through a local; its type must be
// default-constructible, and callers with nothing to return give a 0 that is dropped. Calls may
// nest, as when setUpToolTip calls noteTitle, because performBlockAndWait can be re-entered on its
// own queue. Without a shared context the body runs directly on the caller's thread.
template <class F> auto SVSEMacNoteTitleView::read(F&& body) const {
    auto context = SVSESharedObjectContext();
    decltype(body()) result{};
    if (context)
        context->performBlockAndWait([&] { result = body(); });
    else
        result = body();
    return result;
}

std::shared_ptr<SVSEMacNoteTitleView> SVSEMacNoteTitleView::newNoteTitleView() {
    std::vector<id> topLevel;
    std::shared_ptr<SVSEMacNoteTitleView> result;
    if (NSLoadNibNamed(kSVSEMacNoteTitleViewNibName, nullptr, &topLevel)) {
        for (const auto& object : topLevel) {
            // A failed cast sets result back to null, so the loop ends with either the first title
            // view among the top-level objects or null.
            if ((result = std::dynamic_pointer_cast<SVSEMacNoteTitleView>(object)))
                break;
        }
    }
    if (!result) {
        handleFailedAssertWithConditionMessage("result != ((void *)0)",
                                               "+[SVSEMacNoteTitleView newNoteTitleView]", true, false,
                                               "Unable to create note title view");
        return nullptr;
    }
    result->setTranslatesAutoresizingMaskIntoConstraints(true);
    result->_note = nullptr;
    return result;
}

void SVSEMacNoteTitleView::awakeFromNib() {
    NSView::awakeFromNib();
    // Drops the items the button was loaded with, so it stays empty until setNote fills it.
    if (auto button = titlePopUpButton())
        button->removeAllItems();
}

void SVSEMacNoteTitleView::setNote(std::shared_ptr<SVNote> note, std::shared_ptr<SVFolder> folder,
                                   std::shared_ptr<SVAccount> account,
                                   std::optional<size_t> activeAccountCount) {
    _note = std::move(note);
    _folder = std::move(folder);
    _account = std::move(account);
    read([&] {
        // The note's own folder wins over the one passed in. This local hides the parameter, which
        // was moved from above and is empty by now.
        auto folder = _note ? _note->folder() : _folder;
        _heldAccount = folder ? folder->account() : nullptr;
        _heldFolders = _heldAccount ? _heldAccount->folders() : std::vector<std::shared_ptr<SVFolder>>();
        _heldDefaultFolder = _heldAccount ? _heldAccount->defaultFolderAmong(_heldFolders) : nullptr;
        return 0;
    });
    // Has to follow the read above: the labels ask isDefaultFolder, which would otherwise compare
    // with the previous destination's account.
    setupLabels(activeAccountCount);
}

// On the shared context's queue, as the reads that ask it.
bool SVSEMacNoteTitleView::isDefaultFolder(const std::shared_ptr<SVFolder>& folder) const {
    if (!folder)
        return false;
    // Comparing pointers is enough because a context keeps one object per record. A folder of
    // another account can't be judged by the held default, so it is asked itself below.
    if (_heldAccount && folder->account() == _heldAccount)
        return folder == _heldDefaultFolder;
    return folder->isDefaultFolderForAccount();
}

std::string SVSEMacNoteTitleView::noteTitle() const {
    return read([&] {
        // No note and a note with an empty title read the same.
        return _note && !_note->title().empty() ? _note->title() : SVNote::defaultTitleForEmptyNote();
    });
}

std::string SVSEMacNoteTitleView::folderTitle() const {
    return read([&] {
        auto folder = _note ? _note->folder() : _folder;
        // The default folder gives "" like a missing one, so callers leave the folder out with a
        // single empty test.
        if (!folder || isDefaultFolder(folder))
            return std::string();
        return folder->localizedTitle();
    });
}

std::string SVSEMacNoteTitleView::folderPathStringForFolder(const std::shared_ptr<SVFolder>& folder) {
    if (!folder)
        return std::string();
    // Does no queue hop of its own, so call it on the context's queue, as setUpToolTip does.
    // Folder "Trips" with the ancestor "Home" gives "Trips – Home".
    std::string path = folder->localizedTitle();
    for (const auto& ancestor : folder->ancestorFolders())
        path += " " + kEnDash + " " + ancestor->localizedTitle();
    return path;
}

// Collects the parts, then joins them with single spaces. With two active accounts, no note and
// the folder "Trips" of account "Work", the parts "[Work]", "Trips –" and the empty-note title T
// give "[Work] Trips – T"; with one account, "Trips – T".
void SVSEMacNoteTitleView::setupLabels(std::optional<size_t> activeAccountCount) {
    std::vector<std::string> parts;
    read([&] {
        auto context = SVSESharedObjectContext();
        if (context && !activeAccountCount)
            activeAccountCount = SVAccount::allActiveAccountsInContext(*context).size();
        // The context test must come first: with a context the count is filled in by now, without
        // one it may still be unset and must not be dereferenced.
        if (context && *activeAccountCount >= 2) {
            // The account is taken from the note, else from the folder, and only then from the one
            // given to setNote. If all are missing, the title simply has no bracketed part.
            auto account = _note ? _note->account() : (_folder ? _folder->account() : nullptr);
            if (!account)
                account = _account;
            if (account)
                parts.push_back(NSStringWithFormat("[%@]", account->localizedTitle()));
        }
        return 0;
    });
    // With a note the folder is left out of the title; the tool tip names it instead.
    if (!_note) {
        auto folder = folderTitle();
        if (!folder.empty())
            parts.push_back(NSStringWithFormat("%@ %@", folder, kEnDash));
    }
    parts.push_back(noteTitle());
    std::string title;
    for (const auto& part : parts)
        title += (title.empty() ? "" : " ") + part;
    if (auto button = titlePopUpButton()) {
        button->removeAllItems();
        button->addItemWithTitle(title);
        button->selectItemAtIndex(0);
    }
    // Comes after the button is filled, since the tip falls back on the button's selected title.
    setUpToolTip();
}

void SVSEMacNoteTitleView::setUpToolTip() {
    auto button = titlePopUpButton();
    // Fetched before the read, so the block on the context's queue touches no view.
    const std::string buttonTitle = button ? button->titleOfSelectedItem() : std::string();
    // Note "Plan" in "Trips" under "Home" gives "Plan – Trips – Home", and in the default folder
    // just "Plan". A note without a folder, or no destination at all, repeats the button's title.
    std::string tip = read([&] {
        if (_note) {
            auto folder = _note->folder();
            if (folder && isDefaultFolder(folder))
                return noteTitle();
            if (!folder)
                return buttonTitle;
            return noteTitle() + NSStringWithFormat(" %@ %@", kEnDash, folderPathStringForFolder(folder));
        }
        if (!_folder)
            return buttonTitle;
        std::string text = noteTitle();
        if (!isDefaultFolder(_folder))
            text += NSStringWithFormat(" %@ %@", kEnDash, folderPathStringForFolder(_folder));
        return text;
    });
    setToolTip(tip);
}

void SVSEMacNoteTitleView::layout() {
    NSView::layout();
    // Titles are read again at each layout, so a renamed note or folder reaches the tip here,
    // while the button's text changes only through setNote.
    setUpToolTip();
}

void SVSEMacNoteTitleView::titlePopUpButtonPeformClick(const id&) {
    if (auto delegate = _delegate.lock())
        delegate->titleViewDidClick(self<SVSEMacNoteTitleView>());
}

std::string SVSEMacNoteTitleView::accessibilityRole() const {
    return NSAccessibilityButtonRole;
}
std::string SVSEMacNoteTitleView::accessibilityLabel() const {
    return NSLocalizedString("Selected note");
}
std::string SVSEMacNoteTitleView::accessibilityHelp() const {
    return NSLocalizedString("Perform press to choose a note to share to.");
}

NSAny SVSEMacNoteTitleView::accessibilityValue() const {
    auto folder = folderTitle();
    // Stays unset for a missing or default folder. Unlike the visible title, the spoken value
    // names the folder even when there is a note.
    std::optional<std::string> folderPhrase;
    if (!folder.empty())
        folderPhrase = NSStringWithFormat(NSLocalizedString("in folder %@"), folder);
    return NSAny(SVAccessibilityStringForVariables({noteTitle(), folderPhrase}));
}

bool SVSEMacNoteTitleView::accessibilityPerformPress() {
    titlePopUpButtonPeformClick(nullptr);
    return true;
}

void SVSEMacNoteTitleViewClickView::mouseDown(const std::shared_ptr<NSEvent>&) {
    // Goes straight to the delegate without the button's action. The event isn't passed on, so the
    // pop-up button doesn't open a menu of its own.
    auto titleView = _titleView.lock();
    auto delegate = titleView ? titleView->delegate() : nullptr;
    if (delegate)
        delegate->titleViewDidClick(titleView);
}

bool SVSEBuildNoteTitleViewInterface(NSNibBuilderContext& context) {
    auto titleView = context.addTopLevel(std::make_shared<SVSEMacNoteTitleView>(NSMakeRect(0, 0, 240, 24)));
    auto button = context.add(std::make_shared<NSPopUpButton>(NSMakeRect(0, 0, 240, 24)));
    button->setAutoresizingMask(NSViewWidthSizable);
    button->setBordered(false);
    // The view holds the button as a subview and the button holds this action, so a strong capture
    // would keep both alive for good.
    std::weak_ptr<SVSEMacNoteTitleView> weakTitle = titleView;
    button->setAction(NSSelector("titlePopUpButtonPeformClick:", [weakTitle](const id& sender) {
        if (auto view = weakTitle.lock())
            view->titlePopUpButtonPeformClick(sender);
    }));
    titleView->addSubview(button);
    titleView->setTitlePopUpButton(button);
    // The click area lies over the button: a click anywhere on the title opens the menu.
    auto clickView = context.add(std::make_shared<SVSEMacNoteTitleViewClickView>(NSMakeRect(0, 0, 240, 24)));
    clickView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    clickView->setTitleView(titleView);
    // Added after the button because later siblings lie in front and get the mouse first.
    titleView->addSubview(clickView);
    return true;
}
