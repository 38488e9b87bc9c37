// The editor text view: creation and text-system set-up, the text-checking options, the
// editable switch, moves into tables, first-responder changes, selection, the top inset, menu
// validation, clicks between attachments and mouse handling.
#include "editor/SVMacTextView.h"
#include "appkit/NSApplication.h"
#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "appkit/NSFont.h"
#include "appkit/NSImageView.h"
#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSTextFinder.h"
#include "appkit/NSWindow.h"
#include "appkit/NSWorkspace.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentSharingServicePickerController.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVDrawingInlineAttachmentView.h"
#include "attachments/SVServicesRolloverView.h"
#include "common/SVMacTextContainer.h"
#include "editor/SVMNoteEditorCompatibilityBannerView.h"
#include "editor/SVMNoteEditorDateView.h"
#include "editor/SVSharedScrollClampingController.h"
#include "editor/SVTableAttachmentViewControllerInterface.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSURL.h"
#include "foundation/NSUUID.h"
#include "foundation/NSUserDefaults.h"
#include "imageio/ImageIO.h"
#include "quartzcore/CALayer.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_support/SVAppGroupDefaults.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVHashtagController.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include "velloe_ui/SVMZoomController.h"
#include "velloe_ui/SVMentionsController.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVTextStyle.h"
#include "velloe_ui/SVTodoButton.h"
#include "velloe_ui/TTTextStorage.h"
#include "velloe_ui/share/SVImageAdditions.h"
#include "ziravaz/SVLayoutManager.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace {
// Multiplied by the zoom factor in layout(), after the factor is capped at kDateViewMaxZoomFactor.
// An effective factor of 1 gives 32, the same height that setupTextViewLayout starts with.
constexpr CGFloat kTopInsetPerZoom = 32.0;
// Negative because the constraint reads "view top = date baseline + constant". A constant of -23
// therefore puts the baseline 23 points below the top of the view.
constexpr CGFloat kDateBaselinePerZoom = -23.0;

// The nine switches: key, setter of the text view, getter for storing.
struct CheckingOption {
    // Points at one of the key constants defined near the end of this file. They live as long as
    // the program, so the table needs no copies.
    const std::string* key;
    void (NSTextView::*setter)(bool);
    bool (NSTextView::*getter)() const;
};
// The table is built on the first call and then kept. Its keys are the ones the SV_STORED_TOGGLE
// actions write, so a new switch needs a row here as well as a toggle; without the row its stored
// value would not be applied to a new view.
const std::vector<CheckingOption>& checkingOptions() {
    static const std::vector<CheckingOption> options = {
        {&kShouldContinuouslyCheckSpelling, &NSTextView::setContinuousSpellCheckingEnabled,
         &NSTextView::isContinuousSpellCheckingEnabled},
        {&kShouldCheckGrammarWithSpelling, &NSTextView::setGrammarCheckingEnabled,
         &NSTextView::isGrammarCheckingEnabled},
        {&kShouldCorrectSpellingAutomatically, &NSTextView::setAutomaticSpellingCorrectionEnabled,
         &NSTextView::isAutomaticSpellingCorrectionEnabled},
        {&kShouldUseSmartCopyPaste, &NSTextView::setSmartInsertDeleteEnabled,
         &NSTextView::smartInsertDeleteEnabled},
        {&kShouldUseSmartQuotes, &NSTextView::setAutomaticQuoteSubstitutionEnabled,
         &NSTextView::isAutomaticQuoteSubstitutionEnabled},
        {&kShouldUseSmartDashes, &NSTextView::setAutomaticDashSubstitutionEnabled,
         &NSTextView::isAutomaticDashSubstitutionEnabled},
        {&kShouldUseSmartLinks, &NSTextView::setAutomaticLinkDetectionEnabled,
         &NSTextView::isAutomaticLinkDetectionEnabled},
        {&kShouldUseDataDetectors, &NSTextView::setAutomaticDataDetectionEnabled,
         &NSTextView::isAutomaticDataDetectionEnabled},
        {&kShouldPerformTextReplacement, &NSTextView::setAutomaticTextReplacementEnabled,
         &NSTextView::isAutomaticTextReplacementEnabled},
    };
    return options;
}

// Compares addresses, so a field editor or subview that has the focus does not count as this view
// having it. A view outside a window gives false.
bool isFirstResponder(const NSView& view) {
    auto window = view.window();
    return window && window->firstResponder().get() == &view;
}
} // namespace

// ---- Creation ----

SVMacTextView::~SVMacTextView() {
    // The notification blocks hold a bare this, so they must be gone before the object is. The
    // pointer has to be the NSObject base address used when observing, because with several base
    // classes the address of this itself may differ and would match no registration.
    if (_observing)
        NSNotificationCenter::defaultCenter()->removeObserver(
            static_cast<const void*>(static_cast<NSObject*>(this)));
    // Attachments still held for a drag when the view goes away are purged here, before the list
    // lets go of them.
    for (const auto& attachment : _dragAttachments)
        SVAttachment::purgeAttachment(attachment);
    _dragAttachments.clear();
}

void SVMacTextView::initializeClass() {
    // The static's initializer runs once per process, even if several threads arrive together.
    // Registered defaults are only a fallback, so a value the user has stored for the key still
    // wins.
    static const bool once = [] {
        NSUserDefaults::standardUserDefaults()->registerDefaults(
            NSDictionary{{kNSUseTextDragAlerts, NSAny(false)}});
        return true;
    }();
    (void)once;
}

// Construction has two stages: the object must already be owned by a shared_ptr before set-up code
// can hand out self(). The clamping controller comes last, because it is given the view itself;
// until it is set, the clamp hooks and adjustScroll find it null and do no clamping.
std::shared_ptr<SVMacTextView> SVMacTextView::make(NSRect frame) {
    initializeClass();
    auto view = std::make_shared<SVMacTextView>(MakeKey{}, frame);
    view->initWithTextContainer(nullptr);
    view->commonInit();
    view->loadUserTextViewOptions();
    view->_scrollClampingController = SVSharedScrollClampingController::make(view, true);
    return view;
}

// Follows the steps of make and also starts observing the deletion and checklist-drag
// notifications, which make does not do. A change to the set-up order usually has to be made in
// both functions.
std::shared_ptr<SVMacTextView> SVMacTextView::makeFromInterfaceFile(NSRect frame) {
    initializeClass();
    auto view = std::make_shared<SVMacTextView>(MakeKey{}, frame);
    view->initWithTextContainer(nullptr);
    view->commonInit();
    view->loadUserTextViewOptions();
    view->observeInterfaceFileNotifications();
    view->_scrollClampingController = SVSharedScrollClampingController::make(view, true);
    return view;
}

void SVMacTextView::observeInterfaceFileNotifications() {
    // A second registration would run both handlers twice for one notification. The flag also
    // tells the destructor that there is something to remove.
    if (_observing)
        return;
    auto center = NSNotificationCenter::defaultCenter();
    // The NSObject base address is the identity the destructor uses for removal, so the two casts
    // must stay the same.
    const void* observer = static_cast<NSObject*>(this);
    // The empty object argument means that the notification is accepted from any sender.
    center->addObserver(observer, SVAttachmentWasDeletedNotification, NSAny(),
                        [this](const NSNotification& notification) { attachmentWasDeleted(notification); });
    center->addObserver(
        observer, SVMTextViewWillBeginChecklistDragNotification, NSAny(),
        [this](const NSNotification& notification) { textViewWillBeginChecklistDrag(notification); });
    _observing = true;
}

void SVMacTextView::loadUserTextViewOptions() {
    auto defaults = NSUserDefaults::standardUserDefaults();
    // These two switches count as on until the user chooses otherwise. Registration has to come
    // before the loop, which would otherwise read nil for them and skip them.
    defaults->registerDefaults(
        NSDictionary{{kShouldUseSmartLinks, NSAny(true)}, {kShouldUseDataDetectors, NSAny(true)}});
    for (const auto& option : checkingOptions()) {
        // Nil means that the user has never set this switch and no default is registered, so the
        // text view keeps its current setting. A stored false is not nil and is applied.
        NSAny value = defaults->objectForKey(*option.key);
        if (value.isNil())
            continue;
        (this->*option.setter)(value.boolValue());
    }
}

void SVMacTextView::setupTextViewLayout() {
    setAllowsUndo(false);
    // The width is kept at 1 or more, so a view made with a zero frame still gets a container with
    // some width: 0 becomes 1 and 600 stays 600. After that the container follows the view's
    // width.
    auto container = SVMacTextContainer::make(
        NSMakeSize(std::max<CGFloat>(frame().size.width, 1), NSTextContainerUnboundedLength));
    container->setWidthTracksTextView(true);
    container->setLineFragmentPadding(21.0);
    replaceTextContainer(container);
    auto layoutManager = SVLayoutManager::make();
    // With non-contiguous layout the text before a requested place may not be laid out yet. Code
    // that needs exact positions has to make sure of layout first, as viewWillStartLiveResize's
    // counterpart does at the end of a resize.
    layoutManager->setAllowsNonContiguousLayout(true);
    // The new layout manager takes the old one's place beside the text storage, which owns it.
    auto storage = textStorage();
    // Read before the swap, since the text view finds its layout manager through its container.
    // Afterwards the same call would give the new manager, and the old one would stay attached to
    // the storage.
    auto previous = NSTextView::layoutManager();
    container->replaceLayoutManager(layoutManager);
    if (storage) {
        if (previous)
            storage->removeLayoutManager(previous);
        storage->addLayoutManager(layoutManager);
    }
    // From here on layout notices reach this object's layoutManager callback, which compares the
    // sender with the view's own manager. removeFromTextStorage clears the delegate again.
    layoutManager->setDelegate(std::static_pointer_cast<NSLayoutManagerDelegate>(self()));
    // This is only the starting inset. layout() recomputes the height from the zoom factor and the
    // banner, and keeps the width of 2.
    setTextContainerInset(NSMakeSize(2.0, 32.0));
    addClickBetweenAttachmentViewsGestureRecognizer();
    addChecklistDragLongPressGestureRecognizer();
}

void SVMacTextView::addClickBetweenAttachmentViewsGestureRecognizer() {
    // The stored recognizer guards against adding a second one. It is also how gestureRecognizer
    // tells a click from a press, by comparing pointers, so the member must keep naming the
    // recognizer that was added.
    if (_clickRecognizer)
        return;
    _clickRecognizer = NSClickGestureRecognizer::make(self(), "didClickBetweenAttachments:");
    _clickRecognizer->setNumberOfClicksRequired(1);
    _clickRecognizer->setDelegate(self());
    addGestureRecognizer(_clickRecognizer);
}

void SVMacTextView::addChecklistDragLongPressGestureRecognizer() {
    if (_pressRecognizer)
        return;
    _pressRecognizer = NSPressGestureRecognizer::make(self(), "didLongPressForChecklistDrag:");
    // The press must last 0.2 seconds before it counts. Whether it may begin at all is decided in
    // gestureRecognizer, which asks if there is a draggable checklist item at that point.
    _pressRecognizer->setMinimumPressDuration(0.2);
    _pressRecognizer->setDelegate(self());
    addGestureRecognizer(_pressRecognizer);
}

void SVMacTextView::removeFromTextStorage() {
    auto layout = NSTextView::layoutManager();
    if (layout) {
        // The delegate goes first, so that detaching the manager cannot call back into a view that
        // is being taken apart. The container is dropped last, because the layout manager is
        // reached through it.
        layout->setDelegate(nullptr);
        if (auto storage = textStorage())
            storage->removeLayoutManager(layout);
    }
    setTextContainer(nullptr);
}

std::shared_ptr<SVMZoomController> SVMacTextView::dateViewZoomController() const {
    // The cast gives null when there is no date view or when it cannot zoom. Callers choose their
    // own substitute: the date baseline takes a factor of 1, while layout() takes 0 and so leaves
    // no room for a date.
    auto zoomable = dynamic_cast<SVMZoomableAttachmentView*>(_dateView.get());
    return zoomable ? zoomable->zoomController() : nullptr;
}

// ---- Options ----

template <class Toggle>
void SVMacTextView::toggleStoredOption(const std::string& key, Toggle&& toggle,
                                       bool (NSTextView::*getter)() const) {
    // The toggle runs first and the getter then reports the result. What is stored is the state
    // the view really ended in, not the opposite of the value stored before.
    toggle();
    NSUserDefaults::standardUserDefaults()->setObject(NSAny((this->*getter)()), key);
}

// Each use defines one action method that overrides the text view's own. The inner call is
// qualified with NSTextView because an unqualified one would call the generated method again
// without end.
#define SV_STORED_TOGGLE(action, key, getter)                                                                \
    void SVMacTextView::action(const id& sender) {                                                           \
        toggleStoredOption(                                                                                  \
            key, [&] { NSTextView::action(sender); }, &NSTextView::getter);                                  \
    }
SV_STORED_TOGGLE(toggleContinuousSpellChecking, kShouldContinuouslyCheckSpelling,
                 isContinuousSpellCheckingEnabled)
SV_STORED_TOGGLE(toggleGrammarChecking, kShouldCheckGrammarWithSpelling, isGrammarCheckingEnabled)
SV_STORED_TOGGLE(toggleAutomaticSpellingCorrection, kShouldCorrectSpellingAutomatically,
                 isAutomaticSpellingCorrectionEnabled)
SV_STORED_TOGGLE(toggleSmartInsertDelete, kShouldUseSmartCopyPaste, smartInsertDeleteEnabled)
SV_STORED_TOGGLE(toggleAutomaticQuoteSubstitution, kShouldUseSmartQuotes, isAutomaticQuoteSubstitutionEnabled)
SV_STORED_TOGGLE(toggleAutomaticDashSubstitution, kShouldUseSmartDashes, isAutomaticDashSubstitutionEnabled)
SV_STORED_TOGGLE(toggleAutomaticLinkDetection, kShouldUseSmartLinks, isAutomaticLinkDetectionEnabled)
SV_STORED_TOGGLE(toggleAutomaticDataDetection, kShouldUseDataDetectors, isAutomaticDataDetectionEnabled)
SV_STORED_TOGGLE(toggleAutomaticTextReplacement, kShouldPerformTextReplacement,
                 isAutomaticTextReplacementEnabled)
#undef SV_STORED_TOGGLE

void SVMacTextView::toggleAutomaticListInsertion(const id&) {
    // This switch lives in SVTextStyle and not in the text view, so it has no row in
    // checkingOptions and is shared by all editor views. validateUserInterfaceItem reads the same
    // value for the menu's check mark.
    SVTextStyle::setAutoListInsertionEnabled(!SVTextStyle::autoListInsertionEnabled());
}

void SVMacTextView::toggleAutomaticTagDetection(const id&) {
    // Kept in the app group's defaults, not in the standard ones that the nine checking switches
    // use. The menu check mark reads the same key.
    SVAppGroupDefaults::setBool(!SVAppGroupDefaults::boolForKey(kSVEnableSmartTagsDefaultsKey),
                                kSVEnableSmartTagsDefaultsKey);
}

// ---- Editable switch, keys, responder ----

void SVMacTextView::setEditable(bool editable) {
    // The old value must be read before the base class changes it. Text still being composed by an
    // input method is unmarked only on a real change, so setting the same value again does not
    // disturb the composition.
    const bool was = isEditable();
    SVMacBaseTextView::setEditable(editable);
    if (was != editable)
        unmarkText();
    // The font manager is shared by the whole application, so only the view that has the focus may
    // switch it. A view without focus leaves it alone, and becomeFirstResponder sets it when the
    // focus arrives.
    if (auto window = this->window(); window && window->firstResponder().get() == this)
        NSFontManager::sharedFontManager()->setEnabled(isEditable());
    _smartDeleteRange = NSNotFoundRange;
}

void SVMacTextView::moveLeft(const id& sender) {
    // A copy taken before the base class moves the caret. moveInDirection needs the old position
    // to work out which character was crossed. The other three move methods follow the same
    // pattern.
    auto kept = selectedRanges();
    SVMacBaseTextView::moveLeft(sender);
    moveInDirection(0, kept);
}
void SVMacTextView::moveWordLeft(const id& sender) {
    auto kept = selectedRanges();
    SVMacBaseTextView::moveWordLeft(sender);
    moveInDirection(0, kept);
}
void SVMacTextView::moveRight(const id& sender) {
    auto kept = selectedRanges();
    SVMacBaseTextView::moveRight(sender);
    // Direction 1 stands for a move to the right and 0 for one to the left; the table receives the
    // number unchanged.
    moveInDirection(1, kept);
}
void SVMacTextView::moveWordRight(const id& sender) {
    auto kept = selectedRanges();
    SVMacBaseTextView::moveWordRight(sender);
    moveInDirection(1, kept);
}

void SVMacTextView::moveInDirection(NSInteger direction, const std::vector<NSRange>& previousRanges) {
    // Only a single caret can step into a table. When there was a selection or several ranges
    // before, the base class's move is all that happens.
    if (previousRanges.size() != 1 || previousRanges.front().length != 0)
        return;
    const NSRange previous = previousRanges.front();
    const NSUInteger current = selectedRange().location;
    // The caret did not move, for example at the very start or end of the text, so no character
    // was crossed.
    if (current == previous.location)
        return;
    auto storage = textStorage();
    const NSUInteger length = storage ? storage->length() : 0;
    // The lower of the two positions names the crossed character. Moving left from 5 to 4 and
    // moving right from 4 to 5 both give {4, 1}. A word move from 10 to 4 also tests character 4
    // alone. Cutting the range to the storage makes it empty when there is no such character.
    NSRange range =
        NSIntersectionRange(NSMakeRange(std::min(previous.location, current), 1), NSMakeRange(0, length));
    if (range.length != 1)
        return;
    for (const auto& table : tableAttachmentViewControllersInRanges({range}))
        table->moveIntoTableWithDirection(direction);
}

void SVMacTextView::keyDown(const std::shared_ptr<NSEvent>& event) {
    auto delegate = editorDelegateRole();
    if (event && delegate && delegate->isTextViewInMainWindow(self())) {
        const auto flags = event->modifierFlags();
        const auto& chars = event->charactersIgnoringModifiers();
        const bool command = (flags & NSEventModifierFlagCommand) != 0;
        // The Return key sends a carriage return and the keypad's Enter key sends 0x0003; a line
        // feed is accepted too. Modifiers were left out when the characters were read, so Command
        // does not change the comparison.
        const bool returnOrEnter =
            chars.size() == 1 && (chars[0] == u'\r' || chars[0] == u'\n' || chars[0] == 0x0003);
        if (command && returnOrEnter) {
            // The event is used up here. Other keys, and this shortcut in a view that is not in
            // the main window, go to the base class.
            delegate->returnToNoteBrowserIfPossible(self());
            return;
        }
    }
    SVMacBaseTextView::keyDown(event);
}

bool SVMacTextView::becomeFirstResponder() {
    const bool became = SVMacBaseTextView::becomeFirstResponder();
    if (became) {
        NSNotificationCenter::defaultCenter()->postNotificationName(
            SVMNoteEditorWillBeginEditingNotification, NSAny(std::static_pointer_cast<NSObject>(self())));
    }
    if (became)
        NSFontManager::sharedFontManager()->setEnabled(isEditable());
    // Runs even when the base class refused the focus; the method itself checks whether there is
    // anything to begin.
    beginEditingNewNoteForAccessibilityIfNecessary();
    // Coming back to the text ends the find bar's highlight of the last match (a finder not made
    // yet shows none).
    if (_textFinder)
        _textFinder->cancelFindIndicator();
    if (became && QLZiravazPanel::sharedZiravazPanelExists()) {
        std::weak_ptr<SVMacTextView> weak = self();
        // A window records its first responder only after this method has returned, so the check
        // inside would fail if it ran now. By the time the block runs, the view may be gone, may
        // have lost the focus or the panel may no longer exist, which is why all three are tested
        // again.
        DispatchQueue::main()->asyncAfter(0.0, [weak] {
            auto view = weak.lock();
            if (!view || !isFirstResponder(*view) || !QLZiravazPanel::sharedZiravazPanelExists())
                return;
            auto panel = QLZiravazPanel::sharedZiravazPanel();
            // Compared as responder addresses, so the panel is only asked to look for a controller
            // when it does not already have this view.
            if (panel->currentController().get() != static_cast<NSResponder*>(view.get()))
                panel->updateController();
        });
    }
    return became;
}

void SVMacTextView::beginEditingNewNoteForAccessibilityIfNecessary() {
    auto controller = editorController();
    // Applies only to an empty, read-only editor. A note already shown or an editable view means
    // there is nothing to begin.
    if (!controller || controller->note() || isEditable())
        return;
    // The same delegate call a mouse click makes in this state, so moving the focus here starts a
    // note just as clicking does.
    if (auto delegate = editorDelegateRole())
        delegate->textViewDidMouseDownWhileNotEditable(self());
    if (SVAccessibilityNeedsAccessibilityElements())
        SVAccessibilityPostHighPriorityAnnouncementNotification(window(),
                                                                NSLocalizedString("Began editing new note"));
}

bool SVMacTextView::resignFirstResponder() {
    if (!SVMacBaseTextView::resignFirstResponder())
        return false;
    // The focus now goes elsewhere, and a read-only editor may have switched the shared font
    // manager off. It is switched on again for whatever takes the focus next.
    NSFontManager::sharedFontManager()->setEnabled(true);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVMNoteEditorWillEndEditingNotification, NSAny(std::static_pointer_cast<NSObject>(self())));
    // A mention or hashtag still being typed is confirmed as editing ends.
    auto controller = editorController();
    auto storage = ttTextStorage();
    if (controller && storage) {
        // A location of NSNotFound and a length of 0 both mean that nothing is waiting to be
        // confirmed.
        const NSRange mention = SVMentionsController::rangeOfUnconfirmedMentionInTextStorage(*storage);
        auto mentions = std::dynamic_pointer_cast<SVMentionsController>(controller->mentionsController());
        if (mentions && mention.location != NSNotFound && mention.length != 0)
            mentions->checkForMentionInEditedRange(mention, *storage, controller->note(), self(), true, true,
                                                   languageHasSpaces(), nullptr);
        // Looked up only after the mention has been dealt with. If confirming the mention changes
        // the storage, a hashtag range computed earlier would point at the wrong characters.
        const NSRange hashtag = SVHashtagController::rangeOfUnconfirmedHashtagInTextStorage(*storage);
        auto hashtags = std::dynamic_pointer_cast<SVHashtagController>(controller->hashtagController());
        if (hashtags && hashtag.location != NSNotFound && hashtag.length != 0)
            hashtags->checkForHashtagInEditedRange(hashtag, *storage, controller->note(), self(), true, true,
                                                   languageHasSpaces(), nullptr);
    }
    return true;
}

bool SVMacTextView::shouldChangeTextInRanges(
    const std::vector<NSRange>& ranges,
    const std::optional<std::vector<std::u16string>>& replacementStrings) {
    // The length limit is checked only when there is a note, a storage and replacement strings.
    // Missing strings mean that only attributes change, so the text cannot grow.
    auto controller = editorController();
    auto note = controller ? controller->note() : nullptr;
    auto storage = textStorage();
    if (note && storage && replacementStrings) {
        const NSUInteger length = storage->length();
        // Both totals run over all ranges, so a change to several selections is judged as one.
        // With 100 characters, replacing 10 by 30 gives 100 - 10 + 30 = 120, and the note is asked
        // about 120. Lengths are in UTF-16 units, as in the storage.
        NSUInteger removed = 0, added = 0;
        for (const auto& range : ranges)
            removed += NSClampRange(range, length).length;
        for (const auto& string : *replacementStrings)
            added += string.size();
        // Only growth is held to the limit: taking text out of a note is always allowed.
        const NSUInteger after = length - std::min(removed, length) + added;
        // A refused change leaves the text as it was: the user is warned when an editing
        // controller is available, and the beep sounds either way.
        if (added > removed && !note->allowsNewTextLength(after)) {
            if (auto editing = editingController())
                editing->warnUserNoteTextLengthExceeded(after, SVNote::maxNoteTextLength());
            NSBeep();
            return false;
        }
    }
    return SVMacBaseTextView::shouldChangeTextInRanges(ranges, replacementStrings);
}

void SVMacTextView::updateTextTouchBarItems() {
    auto editing = editingController();
    // Updating needs a visible editor and a key window. During a paste the update is put off until
    // the paste is over, and while the editor is hidden it is put off until it appears. Without an
    // editing controller nothing is done.
    const bool visible =
        editing && editing->isEditorViewVisible() && NSApplication::sharedApplication()->keyWindow();
    if (visible) {
        if (isPasting())
            setShouldCallUpdateTouchBarItemsAfterPaste(true);
        else
            SVMacBaseTextView::updateTextTouchBarItems();
    } else if (editing) {
        editing->setShouldCallUpdateTouchBarItemsAfterAppearing(true);
    }
}

void SVMacTextView::setSelectedRanges(const std::vector<NSRange>& ranges, NSSelectionAffinity affinity,
                                      bool stillSelecting) {
    // The base class stores the selection first, so the typing attributes, the delegate and the
    // preview panel below all work with the new one.
    SVMacBaseTextView::setSelectedRanges(ranges, affinity, stillSelecting);
    if (!ranges.empty()) {
        const NSRange first = ranges.front();
        if (auto editing = editingController()) {
            // While a text style is being set, even an empty range updates the typing attributes,
            // as the style then applies to what is typed next. Otherwise only a real selection
            // does. Of several ranges, only the first is looked at.
            if (isSettingTextStyle())
                editing->updateTextViewTypingAttributesForSettingTextStyleInRange(first);
            else if (first.length > 0)
                editing->updateTextViewTypingAttributesInRange(first, true);
        }
    }
    if (auto delegate = editorDelegateRole())
        delegate->textViewSelectionDidChange(self());
    updateQuickLookAttachmentsIfNecessary();
}

// Ranges are compared position by position, so the same ranges in another order count as
// different.
bool SVMacTextView::rangesAreTheSameWithSelectedRanges(const std::vector<NSRange>& ranges) const {
    const auto& selected = selectedRanges();
    if (ranges.size() != selected.size())
        return false;
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].location != selected[i].location || ranges[i].length != selected[i].length)
            return false;
    }
    return true;
}

// ---- The date line and the compatibility banner ----

namespace {
std::shared_ptr<NSLayoutConstraint> dateBaselineConstraint(const std::shared_ptr<SVMacTextView>& view,
                                                           const std::shared_ptr<NSView>& dateView) {
    auto zoom = view->dateViewZoomController();
    // The capped factor stops the date line from moving further down at large zoom. At a factor of
    // 1 the constant is -23, at 0.5 it is -11.5.
    const CGFloat z = std::min(kDateViewMaxZoomFactor, zoom ? zoom->zoomFactor() : 1.0);
    return NSLayoutConstraint::constraintWithItem(view, NSLayoutAttribute::Top, NSLayoutRelation::Equal,
                                                  dateView, NSLayoutAttribute::LastBaseline, 1.0,
                                                  z * kDateBaselinePerZoom);
}
} // namespace

void SVMacTextView::setupTextViewDateField() {
    if (_dateView)
        return;
    auto dateView = SVMNoteEditorDateView::newDateView();
    if (!dateView)
        return;
    // The member has to be set before the baseline constraint is made, since that reads the zoom
    // controller from _dateView. The subview has to be added before activation, because
    // constraints between two views need a common ancestor.
    _dateView = dateView;
    addSubview(dateView);
    auto me = self();
    _baselineConstraint = dateBaselineConstraint(me, dateView);
    NSLayoutConstraint::activateConstraints({
        centerXAnchor().constraintEqualToAnchor(dateView->centerXAnchor()),
        dateView->widthAnchor().constraintLessThanOrEqualToAnchor(widthAnchor()),
        _baselineConstraint,
    });
}

void SVMacTextView::updateTextViewDateFieldConstraint() {
    // The old constraint is switched off before a new one is made. Two active at once would ask
    // for the baseline at two different heights.
    if (_baselineConstraint)
        _baselineConstraint->setActive(false);
    _baselineConstraint.reset();
    if (!_dateView)
        return;
    _baselineConstraint = dateBaselineConstraint(self(), _dateView);
    _baselineConstraint->setActive(true);
}

void SVMacTextView::updateCompatibilityBannerForNote(const std::shared_ptr<SVNote>& note) {
    if (!note)
        return;
    // The identifier is copied so that the answer can be matched with the note shown when it
    // arrives. The view is held weakly and may be gone by then.
    const std::string identifier = note->identifier();
    std::weak_ptr<SVMacTextView> weak = self();
    SVMNoteEditorCompatibilityBannerView::checkShouldShowCompatibilityBannerViewForNote(
        note, [weak, identifier](bool show) {
            // The answer may come on any thread; the view is only touched on the main thread.
            performBlockOnMainThread([weak, identifier, show] {
                auto view = weak.lock();
                auto controller = view ? view->editorController() : nullptr;
                auto current = controller ? controller->note() : nullptr;
                if (!current || current->identifier() != identifier)
                    return; // an answer for a note that is no longer shown
                if (show)
                    view->showCompatibilityBanner();
                else
                    view->hideCompatibilityBanner();
                if (auto editing = dynamic_cast<SVMNoteEditorControllerEditing*>(controller.get()))
                    editing->updateNoteEditorViewAccessibilityChildren();
            });
        });
}

void SVMacTextView::showCompatibilityBanner() {
    if (_compatibilityBannerView)
        return;
    // The constraints belong to one banner and are cleared when it is hidden, so the list must be
    // empty whenever no banner exists.
    if (!_compatBannerLayoutContraints.empty())
        handleFailedAssertWithCondition("((self.compatBannerLayoutContraints) == nil)", __PRETTY_FUNCTION__,
                                        true, false, "Expected nil value for '%s'",
                                        "self.compatBannerLayoutContraints");
    auto banner = SVMNoteEditorCompatibilityBannerView::newCompatibilityBannerView();
    if (!banner)
        return;
    _compatibilityBannerView = banner;
    addSubview(banner);
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints{
        centerXAnchor().constraintEqualToAnchor(banner->centerXAnchor()),
        banner->widthAnchor().constraintEqualToAnchor(widthAnchor()),
    };
    if (_dateView)
        constraints.insert(constraints.begin() + 1,
                           banner->topAnchor().constraintEqualToAnchor(_dateView->bottomAnchor()));
    NSLayoutConstraint::activateConstraints(constraints);
    // Kept so that hideCompatibilityBanner can deactivate exactly these.
    _compatBannerLayoutContraints = constraints;
    // The banner shares the date view's zoom controller, so both follow the same zoom.
    banner->setZoomController(dateViewZoomController());
}

void SVMacTextView::hideCompatibilityBanner() {
    if (!_compatibilityBannerView)
        return;
    // Constraints are released while the banner is still in the view; the reference is dropped
    // last.
    NSLayoutConstraint::deactivateConstraints(_compatBannerLayoutContraints);
    _compatBannerLayoutContraints.clear();
    _compatibilityBannerView->removeFromSuperview();
    _compatibilityBannerView.reset();
    // The next layout pass works out the top inset without the banner's height, which moves the
    // text up again.
    setNeedsLayout(true);
}

// ---- Layout ----

void SVMacTextView::layout() {
    SVMacBaseTextView::layout();
    const NSSize before = textContainerInset();
    auto zoom = dateViewZoomController();
    // Room for the date line, plus the banner's height if there is one. A factor of 1 and a banner
    // 40 points high give 32 + 40 = 72. Without a zoom controller the date part is 0.
    CGFloat top = std::min(kDateViewMaxZoomFactor, zoom ? zoom->zoomFactor() : 0.0) * kTopInsetPerZoom;
    if (auto banner = dynamic_cast<SVMNoteEditorBannerView*>(_compatibilityBannerView.get())) {
        // The height is brought up to date before it is read, since a new width can wrap the
        // banner's text differently.
        banner->updateHeightOfBannerView();
        top += banner->heightOfBanner();
    }
    // Changing the inset moves the text and calls for more layout, so a pass that arrives at the
    // same height must stop here. The tolerance absorbs rounding in the multiplication.
    if (std::fabs(before.height - top) < 0.01)
        return;
    // While the print panel's accessory controller is set, the inset stays as it is, so that the
    // geometry used for printing is not shifted by zoom or banner.
    if (_printPanelAccessoryController)
        return;
    setTextContainerInset(NSMakeSize(2.0, top));
    const NSSize after = textContainerInset();
    if (after.width != before.width || after.height != before.height)
        setSelectedRange(selectedRange());
}

// ---- Menus ----

bool SVMacTextView::validateUserInterfaceItem(const NSValidatedUserInterfaceItem& item) {
    const std::string action = item.action();
    // Starts each validation with no state at all. An action that sets none below is thereby told
    // apart from one whose state is off.
    _lastValidatedItemState.reset();
    if (action == "subscript:" || action == "superscript:" || action == "unscript:")
        _lastValidatedItemState = false;
    if (action == "toggleAutomaticListInsertion:")
        _lastValidatedItemState = SVTextStyle::autoListInsertionEnabled();
    if (action == "strikethrough:") {
        NSAny value;
        // At a caret the typing attributes decide, because they are what the next typed character
        // gets. For a selection the character at its start decides for the whole of it.
        if (selectedRanges().size() == 1 && selectedRange().length == 0) {
            value = NSDictionaryValue(typingAttributes(), TTAttributeNameStrikethrough);
        } else if (auto storage = textStorage(); storage && selectedRange().location < storage->length()) {
            value = NSDictionaryValue(storage->attributesAtIndex(selectedRange().location),
                                      TTAttributeNameStrikethrough);
        }
        _lastValidatedItemState = value.boolValue();
    }
    if (action == "copy:" || action == "cut:") {
        // One unsupported attachment in the selection is enough to disable copy and cut. This
        // comes before the editable test, so it holds for read-only views as well.
        for (const auto& attachment : selectedAttachments()) {
            if (attachment->isUnsupported())
                return false;
        }
    }
    // In a read-only view only the find actions go on to the base class. The states set above are
    // still recorded when the item is disabled.
    if (!isEditable() && action != "performTextFinderAction:")
        return false;
    if (action == "removeStyle:")
        return selectedRange().length > 0 || selectedRanges().size() >= 2;
    if (action == "toggleAutomaticTagDetection:")
        _lastValidatedItemState = SVAppGroupDefaults::boolForKey(kSVEnableSmartTagsDefaultsKey);
    return SVMacBaseTextView::validateUserInterfaceItem(item);
}

// ---- Mouse and attachments ----

std::shared_ptr<SVAttachment>
SVMacTextView::attachmentForViewIfExists(const std::shared_ptr<NSView>& view) const {
    // Climbs from the hit view towards the root, because the hit is often a label or image inside
    // the attachment's view. An attachment view that has no attachment is passed over and the
    // climb goes on.
    for (auto current = view; current; current = current->superview()) {
        if (auto attachmentView = std::dynamic_pointer_cast<SVBaseAttachmentView>(current)) {
            if (auto attachment = attachmentView->attachment())
                return attachment;
        }
    }
    return nullptr;
}

std::shared_ptr<NSView>
SVMacTextView::attachmentViewForViewIfExists(const std::shared_ptr<NSView>& view) const {
    // Unlike attachmentForViewIfExists, this accepts inline attachment views too and returns the
    // view itself, whether or not it has an attachment.
    for (auto current = view; current; current = current->superview()) {
        if (std::dynamic_pointer_cast<SVBaseAttachmentView>(current) ||
            std::dynamic_pointer_cast<SVInlineAttachmentView>(current))
            return current;
    }
    return nullptr;
}

// True when the click falls in the gap between two neighbouring attachments of a note that shows
// them side by side. If the attachments are characters 7 and 8, a click between them gives
// insertion index 8, and both 8 and 7 must be attachments. A hit on an attachment's own view is
// not a gap.
bool SVMacTextView::isBetweenAttachmentsForWindowLocation(NSPoint windowLocation, NSUInteger* outCharIndex) {
    const NSPoint point = convertPointFromView(windowLocation, static_cast<const NSView*>(nullptr));
    const NSUInteger index = characterIndexForInsertionAtPoint(point);
    auto hit = hitTest(point);
    auto storage = textStorage();
    if (attachmentViewForViewIfExists(hit) || index == NSNotFound || !storage || index >= storage->length())
        return false;
    auto attachmentAt = [&](NSUInteger i) {
        return NSDictionaryValue(storage->attributesAtIndex(i), NSAttachmentAttributeName)
            .object<SVTextAttachment>();
    };
    auto textAttachment = attachmentAt(index);
    if (!textAttachment || !textAttachment->attachment())
        return false;
    auto note = textAttachment->attachment()->note();
    if (!note || note->attachmentViewType() != 1 || !textAttachment->supportsMultipleThumbnailsOnSameLine())
        return false;
    // Nothing stands before the first character, and index - 1 would wrap round to a huge unsigned
    // number.
    if (index == 0)
        return false;
    // Written before the last test, so the index may be set even though the result is false.
    // Callers must go by the return value.
    if (outCharIndex)
        *outCharIndex = index;
    return attachmentAt(index - 1) != nullptr;
}

void SVMacTextView::didClickBetweenAttachments(const std::shared_ptr<NSGestureRecognizer>& recognizer) {
    if (!recognizer)
        return;
    // The recognizer gives a point in this view, but the test expects window coordinates and
    // converts them back itself.
    NSPoint location =
        convertPointToView(recognizer->locationInView(self()), static_cast<const NSView*>(nullptr));
    NSUInteger index = NSNotFound;
    if (!isBetweenAttachmentsForWindowLocation(location, &index))
        return;
    // The caret goes in front of the second attachment, so typing starts between the two.
    setSelectedRange(NSMakeRange(index, 0));
    auto window = this->window();
    if (window && !isFirstResponder(*this))
        (void)window->makeFirstResponder(self());
}

bool SVMacTextView::gestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer,
                                      const std::shared_ptr<NSEvent>& event) {
    auto controller = editorController();
    if (!controller || !controller->note() || !event)
        return false;
    bool test = false;
    if (recognizer == _clickRecognizer) {
        // Any modifier key rules the click out, so Shift-click or Command-click keeps its usual
        // meaning in the text view.
        if ((event->modifierFlags() & NSEventModifierFlagDeviceIndependentFlagsMask) != 0)
            return false;
        test = isBetweenAttachmentsForWindowLocation(event->locationInWindow(), nullptr);
    } else if (recognizer == _pressRecognizer) {
        test = canDragChecklistAtPoint(
            convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr)), nullptr);
    } else {
        return false;
    }
    if (!test)
        return false;
    auto superview = this->superview();
    if (!superview)
        return true;
    // hitTest expects a point in the superview's coordinates, hence the conversion through the
    // superview. A hit on the services rollover refuses the gesture and leaves the click to that
    // control.
    auto hit = hitTest(
        superview->convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr)));
    return !std::dynamic_pointer_cast<SVServicesRolloverView>(hit);
}

void SVMacTextView::mouseDown(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    auto hit = hitTest(convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr)));
    auto attachment = attachmentForViewIfExists(hit);
    const bool onDrawing =
        event->clickCount() == 2 && std::dynamic_pointer_cast<SVDrawingInlineAttachmentView>(
                                        attachmentViewForViewIfExists(hit)) != nullptr;
    auto controller = editorController();
    // With no note and no editing, the click only tells the delegate, and neither the recognizers
    // nor the base class see it. This has to come before the attachment cases.
    if ((!controller || !controller->note()) && !isEditable()) {
        if (auto delegate = editorDelegateRole())
            delegate->textViewDidMouseDownWhileNotEditable(self());
        return;
    }
    if (onDrawing) {
        openPKAttachmentIfPossible(attachment);
    } else if (!attachment) {
        // The view's recognizers are offered the event first, and text selection starts only if
        // they do not take it. A click on an attachment that is not a double click on a drawing
        // ends here without reaching the base class.
        if (!NSGestureRecognizer::sendEventToRecognizersOfView(self(), event))
            SVMacBaseTextView::mouseDown(event);
    }
}

namespace {
// A folder of this process's own, readable only by the user, for the pictures of drawings it
// opens: no other program can plant a link or a file under the name a picture is written to.
std::string privateDrawingPictureFolder() {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] {
        const std::filesystem::path candidate = std::filesystem::path(NSTemporaryDirectory()) /
                                                ("SVMacTextView-drawings-" + NSUUID().UUIDString());
        // mkdir fails if the name already exists, so an existing folder is never taken over. On
        // failure the name stays empty and is not tried again in this process; the caller then
        // opens nothing.
        if (::mkdir(candidate.c_str(), 0700) == 0)
            folder = candidate.string();
        else
            SVLog::ui().error("Cannot make the folder for the pictures of opened drawings");
    });
    return folder;
}

// The image drawn over an opaque background colour (a drawing's picture is transparent where
// there is no ink; the picture opened elsewhere shows the note's background there).
std::shared_ptr<NSImage> imageWithBackgroundColor(const NSImage& image, const NSColor& color) {
    auto pixels = image.cgImage();
    if (!pixels || !pixels->hasPixels())
        return nullptr;
    const CGFloat r = color.redComponent(), g = color.greenComponent(), b = color.blueComponent();
    const std::array<double, 3> background = {r * 255.0, g * 255.0, b * 255.0};
    std::vector<uint8_t> rgba = pixels->rgba();
    // Each channel becomes colour × alpha + background × (1 - alpha), which treats the colours as
    // not premultiplied. Black ink with alpha 51 has a weight of 0.2, so over white it gives 0 +
    // 255 × 0.8 = 204. The loop stops before an incomplete last pixel.
    for (size_t at = 0; at + 3 < rgba.size(); at += 4) {
        const double alpha = rgba[at + 3] / 255.0;
        for (size_t channel = 0; channel < 3; ++channel)
            rgba[at + channel] = static_cast<uint8_t>(
                std::lround(rgba[at + channel] * alpha + background[channel] * (1.0 - alpha)));
        rgba[at + 3] = 255;
    }
    // The pixel dimensions and the size in points are passed on separately, so a high-resolution
    // picture keeps its scale.
    return NSImage::imageWithCGImage(CGImage::make(pixels->width(), pixels->height(), std::move(rgba)),
                                     image.size());
}
} // namespace

void SVMacTextView::openPKAttachmentIfPossible(const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return;
    const int16_t type = attachment->attachmentType();
    if (type != SVAttachmentTypeInlineDrawingV1 && type != SVAttachmentTypeInlineDrawingV2) {
        handleFailedAssertWithCondition(
            "attachment.isInlineDrawing", __PRETTY_FUNCTION__, true, false,
            "Trying to open PK attachment, but the attachment is of the wrong type %@",
            attachment->shortLoggingDescription());
        return;
    }
    auto fallback = attachment->fallbackImageData();
    // The picture is made from the stored fallback image, not by drawing the strokes. Without that
    // data nothing is opened.
    if (!fallback || fallback->empty())
        return;
    // Decoded with the platform's codecs, which a process showing no pictures yet has not loaded.
    auto image = NSImageFromData(*fallback);
    // Drawings are shown over the light appearance's attachment background.
    auto picture = image ? imageWithBackgroundColor(*image, *NSColor::whiteColor()) : nullptr;
    if (!picture) {
        handleFailedAssertWithCondition("imageWithBackground", __PRETTY_FUNCTION__, true, false,
                                        "Trying to generate an inline sketch image with background, but it "
                                        "returned nil");
        return;
    }
    auto jpeg = sv_JPEGData(*picture);
    const std::string folder = privateDrawingPictureFolder();
    if (!jpeg || folder.empty())
        return;
    // One file per drawing: opening it again replaces the picture with the drawing's current one.
    // The identifier comes from the store (other devices write it): one that is not a plain file
    // name could lead out of the folder, and such a drawing's picture gets a name of its own.
    const std::string& identifier = attachment->identifier();
    // The set of forbidden characters is given with its length of 2, because a plain literal would
    // end at the zero byte and test only for the slash. An identifier such as "a/b" fails here,
    // and a valid one of 200 bytes becomes a file name of 204 with ".jpg".
    const bool plainName = !identifier.empty() && identifier.size() <= 200 && identifier != "." &&
                           identifier != ".." &&
                           identifier.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
    // A substitute name is new each time, so opening such a drawing again adds a file instead of
    // replacing the earlier one.
    const std::string name = plainName ? identifier : NSUUID().UUIDString();
    const std::string path = (std::filesystem::path(folder) / (name + ".jpg")).string();
    if (auto written = NSDataWriteToFile(*jpeg, path, true); !written) {
        SVLog::ui().error("Cannot write the picture of a drawing: %@", written.error().description());
        return;
    }
    if (!NSWorkspace::sharedWorkspace()->openURL(NSURL::fileURLWithPath(path)))
        SVLog::ui().error("The picture of a drawing could not be opened");
}

std::vector<std::shared_ptr<NSSharingService>>
SVMacTextView::sharingServicePicker(NSSharingServicePicker& picker, const std::vector<id>& items,
                                    NSSharingServiceMask mask,
                                    const std::vector<std::shared_ptr<NSSharingService>>& proposed) {
    (void)picker, (void)items, (void)mask;
    std::vector<std::shared_ptr<NSSharingService>> services;
    // Drops null entries and the app's own share-to-note service, and keeps the proposed order of
    // the rest.
    for (const auto& service : proposed)
        if (service && service->name() != SVSharingServiceNameShareToNote)
            services.push_back(service);
    return services;
}

namespace {
// Hover and cursor updates reach the text only over plain text right of the left margin.
bool passesHoverRule(SVMacTextView& view, const std::shared_ptr<NSEvent>& event) {
    auto superview = view.superview();
    // Tested from the superview where there is one, so a view lying over the text can be the hit.
    // Without a superview the window location is used as it is.
    NSPoint point = superview ? superview->convertPointFromView(event->locationInWindow(),
                                                                static_cast<const NSView*>(nullptr))
                              : event->locationInWindow();
    auto hit = superview ? superview->hitTest(point) : view.hitTest(point);
    if (view.attachmentForViewIfExists(hit))
        return false;
    if (std::dynamic_pointer_cast<SVTodoButton>(hit) || std::dynamic_pointer_cast<NSImageView>(hit))
        return false;
    // The margin of 8 points is measured in the same coordinates as the hit test, so it does not
    // move with the text's scroll position inside this view.
    return point.x >= 8.0;
}
} // namespace

void SVMacTextView::mouseMoved(const std::shared_ptr<NSEvent>& event) {
    // An event that fails the rule is dropped, so the base class does not change the cursor over
    // attachments, to-do buttons or images.
    if (event && passesHoverRule(*this, event))
        SVMacBaseTextView::mouseMoved(event);
}

void SVMacTextView::cursorUpdate(const std::shared_ptr<NSEvent>& event) {
    if (event && passesHoverRule(*this, event))
        SVMacBaseTextView::cursorUpdate(event);
}

void SVMacTextView::mouseDragged(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    auto hit = hitTest(convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr)));
    if (auto attachment = attachmentForViewIfExists(hit)) {
        if (auto note = attachment->note()) {
            NSRange range = note->rangeForAttachment(*attachment);
            if (range.location != NSNotFound) {
                // The attachment's characters are selected first because the drag that follows
                // carries the current selection.
                setSelectedRange(range);
                (void)dragSelectionWithEvent(event, NSSize{}, true);
                return;
            }
        }
    }
    // Also reached when the attachment has no note or is not found in its note's text, and the
    // drag is then an ordinary text drag.
    SVMacBaseTextView::mouseDragged(event);
}

// The constants SVMacTextView.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSNotificationName SVMNoteEditorWillBeginEditingNotification =
    "SVMNoteEditorWillBeginEditingNotification";
VELLOE_CONSTANT_INIT const NSNotificationName SVMNoteEditorWillEndEditingNotification =
    "SVMNoteEditorWillEndEditingNotification";
VELLOE_CONSTANT_INIT const NSNotificationName SVMTextViewWillBeginChecklistDragNotification =
    "SVMTextViewWillBeginChecklistDragNotification";
VELLOE_CONSTANT_INIT const std::string SVMTextDraggedChecklistTrackedParagraphKey =
    "SVMTextDraggedChecklistTrackedParagraphKey";
VELLOE_CONSTANT_INIT const NSNotificationName SVTextViewLayoutDidChangeNotification =
    "SVTextViewLayoutDidChangeNotification";
// This string and the eight below are the keys under which the users' choices are stored. Changing
// one would lose the choices already saved under it.
VELLOE_CONSTANT_INIT const std::string kShouldContinuouslyCheckSpelling = "ShouldContinuouslyCheckSpelling";
VELLOE_CONSTANT_INIT const std::string kShouldCheckGrammarWithSpelling = "ShouldCheckGrammarWithSpelling";
VELLOE_CONSTANT_INIT const std::string kShouldCorrectSpellingAutomatically =
    "ShouldCorrectSpellingAutomatically";
VELLOE_CONSTANT_INIT const std::string kShouldUseSmartCopyPaste = "ShouldUseSmartCopyPaste";
VELLOE_CONSTANT_INIT const std::string kShouldUseSmartQuotes = "ShouldUseSmartQuotes";
VELLOE_CONSTANT_INIT const std::string kShouldUseSmartDashes = "ShouldUseSmartDashes";
VELLOE_CONSTANT_INIT const std::string kShouldUseSmartLinks = "ShouldUseSmartLinks";
VELLOE_CONSTANT_INIT const std::string kShouldUseDataDetectors = "ShouldUseDataDetectors";
VELLOE_CONSTANT_INIT const std::string kShouldPerformTextReplacement = "ShouldPerformTextReplacement";
VELLOE_CONSTANT_INIT const std::string kNSUseTextDragAlerts = "NSUseTextDragAlerts";
VELLOE_CONSTANT_INIT const NSPasteboardType kWebURLsWithTitlesPboardType = "WebURLsWithTitlesPboardType";

SVMacTextViewEditorDelegate* SVMacTextView::editorDelegateRole() const {
    // Null when there is no delegate or it does not have this role, so each caller tests it. The
    // plain pointer does not keep the delegate alive and is meant for use at once, not for
    // storing.
    return dynamic_cast<SVMacTextViewEditorDelegate*>(editorDelegate().get());
}

SVMNoteEditorControllerEditing* SVMacTextView::editingController() const {
    // A cross-cast like the one above, with the same rules: null for a missing or unsuitable
    // controller, and no ownership.
    return dynamic_cast<SVMNoteEditorControllerEditing*>(editorController().get());
}
