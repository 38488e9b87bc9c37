/*
 * Shows one attachment inside a note's text and carries out the user's actions on it: selecting
 * it, opening its file, changing the image size, and a context menu. Initialization does the
 * shared setup and then assigns the text attachment and the attachment; didChangeAttachment and
 * didChangeMedia rebuild the sharing controller. Menu items name their actions by string, and
 * performAction maps those names back to methods. Selection starts from the range the note reports
 * for the attachment. Only setAttachmentViewType edits the text, and it brackets that edit with
 * calls to the layout managers that host attachment views.
 */
#include "attachments/SVAttachmentView.h"
#include "foundation/ConstantInitialization.h"

#include <typeinfo>
#include <vector>

#include "appkit/NSAlert.h"
#include "appkit/NSApplication.h"
#include "appkit/NSEvent.h"
#include "appkit/NSMenu.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSWindow.h"
#include "appkit/NSWorkspace.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextView.h"
#include "attachments/SVAttachmentEditorTextView.h"
#include "attachments/SVAttachmentLayoutManager.h"
#include "attachments/SVAttachmentSharingServicePickerController.h"
#include "attachments/SVAttachmentZiravazGenerator.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentModel.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/TTTextStorage.h"

namespace {

// The target may be null: by AppKit's rule the action then goes along the responder chain instead
// of to a fixed object.
std::shared_ptr<NSMenuItem> menuItem(const std::string& title, const std::string& action, const id& target,
                                     NSAny representedObject = {}) {
    auto item = NSMenuItem::make(title, NSSelector(action));
    item->setTarget(target);
    item->setRepresentedObject(std::move(representedObject));
    return item;
}

// The copy of the first item of the menu whose action is `action`.
std::shared_ptr<NSMenuItem> copyOfItemWithAction(const std::shared_ptr<NSMenu>& menu,
                                                 const std::string& action) {
    if (!menu)
        return nullptr;
    for (auto& item : menu->itemArray()) {
        // A copy is returned because an NSMenuItem can belong to one menu only; AppKit refuses to
        // add an item that still sits in another menu.
        if (item->action().name == action)
            return item->copy();
    }
    return nullptr;
}

// The copy of the item whose submenu starts with a sharing-service item (the share item).
std::shared_ptr<NSMenuItem> copyOfShareItem(const std::shared_ptr<NSMenu>& menu) {
    if (!menu)
        return nullptr;
    for (auto& item : menu->itemArray()) {
        auto submenu = item->submenu();
        // The share item is recognized by its submenu, whose first entry must send
        // _shareServiceSelected:. The count is tested first because index 0 is out of range in an
        // empty submenu.
        if (submenu && submenu->numberOfItems() > 0 &&
            submenu->itemAtIndex(0)->action().name == "_shareServiceSelected:") {
            return item->copy();
        }
    }
    return nullptr;
}

// Lets menuForEvent pass on the results of the copy helpers untested: an entry the text menu did
// not have is simply left out.
void addNonNilItem(NSMenu& menu, const std::shared_ptr<NSMenuItem>& item) {
    if (item)
        menu.addItem(item);
}

// What the store's attachments allow (kinds with a file of their own).
bool hasMediaFile(const SVAttachment& attachment) {
    return attachment.hasMedia();
}
// Renaming needs a media file and a supported attachment, while the next two helpers do not look
// at isUnsupported; menuForEvent adds that test for them.
bool supportsRenaming(const SVAttachment& attachment) {
    return hasMediaFile(attachment) && !attachment.isUnsupported();
}
bool supportsQuickLook(const SVAttachment& attachment) {
    return attachment.ziravazItemURL().has_value();
}
bool supportsSavingAttachmentToExternalFile(const SVAttachment& attachment) {
    return hasMediaFile(attachment);
}

} // namespace

// One set of hooks shared by all attachment views, built on first use. A hook may be unset, so the
// debug actions below test theirs before calling it and write a log line when there is nothing to
// run.
SVAttachmentViewDebugActions& SVAttachmentViewDebugActions::shared() {
    static SVAttachmentViewDebugActions actions;
    return actions;
}

// ---- Creation ----

std::shared_ptr<SVAttachmentView>
SVAttachmentView::make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                       bool forManualRendering) {
    return makeView<SVAttachmentView>(NSMakeRect(0, 0, 300, 100), textAttachment, forManualRendering);
}

std::shared_ptr<SVAttachmentView>
SVAttachmentView::makeWithFrame(NSRect frame, const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                bool forManualRendering) {
    return makeView<SVAttachmentView>(frame, textAttachment, forManualRendering);
}

std::shared_ptr<SVAttachmentView>
SVAttachmentView::makeWithAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                     const std::shared_ptr<NSWindow>& actionWindow) {
    auto textAttachment = SVTextAttachment::textAttachmentWithAttachment(attachment);
    auto view = makeView<SVAttachmentView>(NSZeroRect, textAttachment, false);
    // Nothing else holds the text attachment made here.
    view->_ownedTextAttachment = textAttachment;
    // This view starts with an empty frame and may sit in no window, so the caller names the
    // window its alerts attach to.
    view->setActionWindow(actionWindow);
    return view;
}

void SVAttachmentView::initWithTextAttachment(
    const std::shared_ptr<SVAbstractTextAttachment>& abstractTextAttachment, bool forManualRendering) {
    // A text attachment of another class casts to null here; the view is then set up with neither
    // a text attachment nor an attachment.
    auto textAttachment = std::dynamic_pointer_cast<SVTextAttachment>(abstractTextAttachment);
    // Stored before the attachment is assigned, because setupForMarkup reads this flag to decide
    // whether to build a sharing controller.
    _forManualRendering = forManualRendering;
    auto attachment = textAttachment ? textAttachment->attachment() : nullptr;
    auto note = attachment ? attachment->note() : nullptr;
    sharedInit(note && note->attachmentViewType() == SVAttachmentViewTypeSmall);
    setupEventHandling();
    setupConstraints();
    setTextAttachment(textAttachment);
    setAttachment(attachment);
}

SVAttachmentView::~SVAttachmentView() {
    // The center is given this object's address as the key, so whatever is registered under it has
    // to go before the memory does.
    NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(this));
}

void SVAttachmentView::sharedInit(bool showsSmallImages) {
    (void)showsSmallImages;
    setForegroundAlpha(1.0);
    setWantsLayer(true);
}

// ---- Properties ----

std::shared_ptr<NSWindow> SVAttachmentView::actionWindow() const {
    // An action window that was set wins over the window the view sits in. The result is null when
    // there is neither, and callers have to allow for that.
    return _actionWindow ? _actionWindow : window();
}

std::shared_ptr<SVServicesRolloverView> SVAttachmentView::svaxServicesRolloverView() const {
    return _sharingServicePickerController ? _sharingServicePickerController->rolloverView() : nullptr;
}

// Asking for the picker can create it, as the controller makes one on the first call; the rollover
// getter above only reads.
std::shared_ptr<NSSharingServicePicker> SVAttachmentView::svaxSharingServicePicker() const {
    return _sharingServicePickerController ? _sharingServicePickerController->sharingServicePicker()
                                           : nullptr;
}

// Finds the attachment's characters through its note and marks that range for new layout and for
// redrawing. A null attachment, one without a note, and one the note's text does not contain leave
// the layout manager untouched.
void SVInvalidateLayoutOfAttachment(NSLayoutManager& layoutManager,
                                    const std::shared_ptr<SVAttachment>& attachment) {
    auto note = attachment ? attachment->note() : nullptr;
    if (!note)
        return;
    const NSRange range = note->rangeForAttachment(*attachment);
    if (range.location == NSNotFound)
        return;
    layoutManager.invalidateLayoutForCharacterRange(range, nullptr);
    layoutManager.invalidateDisplayForCharacterRange(range);
}

// Answers the superview only when it is an SVAttachmentEditorTextView. In any other text view the
// result is null, which keeps the cut, copy, paste and share items out of the menu and forbids
// switching the image size.
std::shared_ptr<NSTextView> SVAttachmentView::textView() const {
    auto superview = this->superview();
    if (!std::dynamic_pointer_cast<SVAttachmentEditorTextView>(superview))
        return nullptr;
    return std::dynamic_pointer_cast<NSTextView>(superview);
}

void SVAttachmentView::didChangeAttachment() {
    setupForMarkup();
}

void SVAttachmentView::didChangeMedia() {
    setupForMarkup();
}

void SVAttachmentView::setupForMarkup() {
    // A view made for manual rendering gets no controller, and so neither a rollover nor a picker.
    if (_forManualRendering)
        return;
    // The replaced controller's rollover view would otherwise stay over this view for good.
    if (_sharingServicePickerController) {
        if (auto previous = _sharingServicePickerController->rolloverView())
            previous->removeFromSuperview();
    }
    // The controller is replaced rather than updated, so a picker built for the former attachment
    // or media goes away with the old one.
    _sharingServicePickerController =
        SVAttachmentSharingServicePickerController::make(self<NSView>(), attachment());
}

// ---- Events ----

void SVAttachmentView::mouseDown(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    // A control-click opens the context menu. The attachment is selected first unless it already
    // is, so that the cut and copy items taken from the text view's menu act on it.
    if (event->modifierFlags() & NSEventModifierFlagControl) {
        if (!isSelected())
            selectAttachmentView(event);
        if (auto menu = menuForEvent(event)) {
            // locationInWindow is in window coordinates, and a null source view tells the
            // conversion to read it that way.
            NSPoint location = convertPointFromView(event->locationInWindow(), nullptr);
            menu->popUpMenuPositioningItem(nullptr, location, self<NSView>());
        }
        return;
    }
    // AppKit reports a double click as a click with count 1 followed by one with count 2, so when
    // both options are on the attachment is first selected and then opened. Clicks that no branch
    // takes go on to NSView.
    if (event->clickCount() == 1 && shouldSelectOnClick()) {
        selectAttachmentView(event);
        return;
    }
    if (event->clickCount() == 2 && shouldOpenAttachmentOnDoubleClick()) {
        openAttachment();
        return;
    }
    NSView::mouseDown(event);
}

// Decides whether a gesture recognizer may take the event. Events over the rollover are refused so
// that the rollover receives them itself, and control-clicks so that mouseDown can show the menu.
// Without an event there is nothing to test and the answer is yes.
bool SVAttachmentView::gestureRecognizer(const id& recognizer, const std::shared_ptr<NSEvent>& event) {
    (void)recognizer;
    if (!event)
        return true;
    if (_sharingServicePickerController) {
        if (auto rollover = _sharingServicePickerController->rolloverView()) {
            NSPoint location = convertPointFromView(event->locationInWindow(), nullptr);
            // The rollover view hit-tests in its superview's coordinates: this view's.
            if (rollover->hitTest(location))
                return false;
        }
    }
    return (event->modifierFlags() & NSEventModifierFlagControl) == 0;
}

// Turns a click into a selection in the surrounding text view. Command adds the attachment to the
// selected ranges, Shift stretches the selection to include it, and a plain click selects it or,
// beside its cursor rectangle, places the insertion point. Command is tested first and so wins
// when both keys are down.
void SVAttachmentView::selectAttachmentView(const std::shared_ptr<NSEvent>& event) {
    auto attachment = this->attachment();
    auto note = attachment ? attachment->note() : nullptr;
    if (!note)
        return;
    const NSRange range = note->rangeForAttachment(*attachment);
    if (range.location == NSNotFound)
        return;
    // Unlike textView(), this cast also accepts a text view that is not the attachment editor, so
    // selecting works there too.
    auto textView = std::dynamic_pointer_cast<NSTextView>(superview());
    if (!textView)
        return;

    // The modifiers are read from the current keyboard state and not from the event, which may be
    // null.
    const NSEventModifierFlags flags = NSEvent::currentModifierFlags();
    if (flags & NSEventModifierFlagCommand) {
        std::vector<NSRange> ranges = textView->selectedRanges();
        ranges.push_back(range);
        textView->setSelectedRanges(ranges);
        return;
    }
    if (flags & NSEventModifierFlagShift) {
        // The union includes the text in between: a selection of three characters at 5 and an
        // attachment at 12 give the range from 5 up to 13.
        textView->setSelectedRange(NSUnionRange(textView->selectedRange(), range));
        return;
    }
    const NSRect cursorRect = boundsToUseForCursorRect();
    // Without an event there is no point to compare, so the attachment is selected as a whole.
    if (!event) {
        textView->setSelectedRange(range);
        return;
    }
    const NSPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    if (mouseInRect(point, cursorRect)) {
        textView->setSelectedRange(range);
        return;
    }
    bool after = false;
    // In a right-to-left interface the text runs on to the left, so there the left edge is the one
    // behind the attachment. A point above or below the rectangle, between its two sides, counts
    // as before.
    if (NSApp()->userInterfaceLayoutDirection() != NSUserInterfaceLayoutDirection::RightToLeft) {
        after = point.x >= NSMaxX(cursorRect);
    } else {
        after = NSMinX(cursorRect) >= point.x;
    }
    // The attachment takes up one character. For one at 12, the insertion point goes to 13 when
    // the click was behind it and to 12 otherwise; length 0 means nothing is selected.
    textView->setSelectedRange(NSMakeRange(range.location + (after ? 1 : 0), 0));
}

NSRect SVAttachmentView::boundsToUseForCursorRect() const {
    auto textAttachment = this->textAttachment();
    // Without a text attachment the margins are zero and the bounds come back unchanged.
    const SVAttachmentBoundsMargins margins =
        textAttachment ? textAttachment->attachmentBoundsMargins() : SVAttachmentBoundsMargins{};
    const CGFloat horizontal = margins.leading + margins.trailing;
    const NSRect bounds = this->bounds();
    if (bounds.size.width > horizontal)
        return NSInsetRect(bounds, horizontal, 0);
    return bounds;
}

// ---- Actions ----

bool SVAttachmentView::alertAboutUnsupportedAttachmentIfNecessary() {
    // The result tells the caller whether the attachment is unsupported, and it is up to the
    // caller to stop: didTapAttachment does, openAttachment goes on.
    auto attachment = this->attachment();
    if (!attachment || !attachment->isUnsupported())
        return false;
    auto alert = NSAlert::make();
    alert->setMessageText(NSLocalizedString("Editing this attachment is unsupported on this device."));
    alert->setInformativeText(NSLocalizedString("To edit it, upgrade to the latest version of macOS."));
    alert->addButtonWithTitle(NSLocalizedString("OK"));
    // A sheet returns at once and is answered later, while runModal, used when there is no window,
    // blocks until the alert is dismissed. Code after this call cannot count on the user having
    // answered.
    if (auto window = actionWindow()) {
        alert->beginSheetModalForWindow(window, nullptr);
    } else {
        alert->runModal();
    }
    return true;
}

void SVAttachmentView::didTapAttachment(const id& sender) {
    (void)sender;
    if (alertAboutUnsupportedAttachmentIfNecessary())
        return;
    auto attachment = this->attachment();
    if (!attachment)
        return;
    // A tap does nothing until the model exists and reports that it is ready.
    auto model = attachment->attachmentModel();
    if (!model || !model->isReadyToPresent())
        return;
    if (attachment->isUnsupported())
        return;
    auto media = attachment->media();
    if (media && media->isPasswordProtected()) {
        // For password-protected media the opening takes a detour over a background queue and back
        // to the main one, so it runs after this method has returned. The view is held weakly, and
        // one that is gone by then opens nothing.
        std::weak_ptr<SVAttachmentView> weakSelf = self<SVAttachmentView>();
        DispatchQueue::globalQueue(DispatchQoS::UserInitiated)->async([weakSelf] {
            dispatch_async_main([weakSelf] {
                if (auto view = weakSelf.lock())
                    view->openAttachment();
            });
        });
        return;
    }
    openAttachment();
}

namespace {
void openFileOfAttachment(const SVAttachment* attachment) {
    if (!attachment)
        return;
    // An attachment without an item URL is passed over in silence; only a URL the workspace fails
    // to open is logged.
    if (auto url = attachment->ziravazItemURL(); url && !NSWorkspace::sharedWorkspace()->openURL(*url))
        SVLog::ui().log("Could not open the attachment's file");
}
} // namespace

void SVAttachmentView::openAttachment() {
    // The alert does not stop the opening.
    (void)alertAboutUnsupportedAttachmentIfNecessary();
    openFileOfAttachment(this->attachment().get());
}

// Opens the same file as openAttachment but shows no alert; the menu offers this action for
// supported attachments only.
void SVAttachmentView::openAttachmentInOptrix() {
    openFileOfAttachment(this->attachment().get());
}

void SVAttachmentView::copyUUID(const id& sender) {
    // The attachment is taken from the menu item's represented object and not from this view, so a
    // sender that is not a menu item copies nothing.
    auto item = std::dynamic_pointer_cast<NSMenuItem>(sender);
    auto attachment = item ? item->representedObject().object<SVAttachment>() : nullptr;
    if (!attachment)
        return;
    auto pasteboard = NSPasteboard::generalPasteboard();
    // declareTypes clears what the pasteboard held and announces the new type, so it has to come
    // before setString.
    pasteboard->declareTypes({NSPasteboardTypeString});
    pasteboard->setString(attachment->identifier(), NSPasteboardTypeString);
}

void SVAttachmentView::inspectAttachment(const id& sender) {
    (void)sender;
    auto& actions = SVAttachmentViewDebugActions::shared();
    if (!actions.inspectAttachment) {
        SVLog::ui().log("No attachment inspector to show");
        return;
    }
    actions.inspectAttachment(attachment());
}

void SVAttachmentView::divergeCryptoKey(const id& sender) {
    auto item = std::dynamic_pointer_cast<NSMenuItem>(sender);
    // A sender that is not a menu item leaves this null. The null is passed on, so the hook has to
    // accept it.
    auto object =
        item ? SVCheckedDynamicCast<SVCloudSyncingObject>(item->representedObject().object()) : nullptr;
    auto& actions = SVAttachmentViewDebugActions::shared();
    if (!actions.rewrapCryptoKeyForObject) {
        SVLog::ui().log("No password utilities to rewrap the crypto key");
        return;
    }
    actions.rewrapCryptoKeyForObject(object, actionWindow());
}

void SVAttachmentView::changeCreationDate(const id& sender) {
    (void)sender;
    auto& actions = SVAttachmentViewDebugActions::shared();
    if (!actions.showDatePickerWindow) {
        SVLog::ui().log("No date picker to change the creation date");
        return;
    }
    actions.showDatePickerWindow(3, attachment());
}

void SVAttachmentView::changeModificationDate(const id& sender) {
    (void)sender;
    auto& actions = SVAttachmentViewDebugActions::shared();
    if (!actions.showDatePickerWindow) {
        SVLog::ui().log("No date picker to change the modification date");
        return;
    }
    actions.showDatePickerWindow(2, attachment());
}

void SVAttachmentView::regenerateZiravaz(const id& sender) {
    (void)sender;
    auto attachment = this->attachment();
    if (!attachment)
        return;
    // The images and the update date are cleared and saved first, so that the notification and the
    // generator below both meet the attachment in its emptied state.
    attachment->removeAllZiravazImages();
    attachment->setZiravazUpdateDate(std::nullopt);
    if (auto context = attachment->managedObjectContext())
        sv_save(*context);
    // Both deferred blocks hold the attachment weakly, so one that is released in the meantime is
    // neither announced nor generated again. The notification goes to the main thread without a
    // delay, and generation follows 1.5 seconds later.
    std::weak_ptr<SVAttachment> weakAttachment = attachment;
    performBlockOnMainThread([weakAttachment] {
        if (auto posted = weakAttachment.lock()) {
            NSNotificationCenter::defaultCenter()->postNotificationName(
                SVAttachmentZiravazImagesDidUpdateNotification, NSAny(posted->objectID()));
        }
    });
    dispatchMainAfterDelay(1.5, [weakAttachment] {
        if (auto later = weakAttachment.lock())
            SVAttachmentZiravazGenerator::sharedGenerator()->generateZiravazIfNeededForAttachment(later);
    });
}

bool SVAttachmentView::canChangeAttachmentViewType() const {
    // The switch edits and saves the note's text: only where the note may be edited, in the
    // editor's text view (never in the read-only preview).
    auto attachment = this->attachment();
    auto note = attachment ? attachment->note() : nullptr;
    return note && note->isEditable() && textView() != nullptr;
}

// Switches the whole note, not just this attachment. The layout managers are told to hold back,
// the type is set, line breaks between small images are taken out and the edit is reported; only
// then are the layout managers released and the note saved. A return added in between would leave
// them holding back.
void SVAttachmentView::setAttachmentViewType(int16_t type) {
    if (!canChangeAttachmentViewType()) {
        SVLog::ui().log("Not changing the attachment view type of a note that cannot be edited here");
        return;
    }
    // Attachment, note and text view need no null tests from here on, as
    // canChangeAttachmentViewType has checked all three.
    auto attachment = this->attachment();
    auto note = attachment->note();
    auto textView = this->textView();
    // A copy taken before the edit: the removals below correct these ranges by hand, and they are
    // set again at the end.
    std::vector<NSRange> selectedRanges = textView->selectedRanges();
    auto textStorage = TTTextStorage::textStorageForNote(note);
    if (!textStorage)
        return;
    // One list serves both loops, so each layout manager told to hold back is also released. Those
    // that do not host attachment views cast to null and are skipped both times.
    const auto layoutManagers = textStorage->layoutManagers();

    for (auto& layoutManager : layoutManagers) {
        if (auto svLayoutManager = SVAttachmentLayoutManagerOf(layoutManager)) {
            svLayoutManager->clearViewsForAllTextAttachmentsThatSupportThumbnailMode();
            svLayoutManager->setIsUpdatingForAttachmentViewTypeChange(true);
        }
    }
    note->setAttachmentViewType(type);
    note->updateChangeCount();

    // The removals below are made without undo commands. The former setting is remembered so that
    // it can be put back as it was, on or off.
    const bool wantsUndoCommands = textStorage->wantsUndoCommands();
    textStorage->setWantsUndoCommands(false);

    struct Collected {
        std::shared_ptr<SVTextAttachment> textAttachment;
        NSRange range;
    };
    // The attachments are gathered before any character is removed, since the text must not change
    // while it is being enumerated. Their ranges therefore describe the text as it was before the
    // removals.
    std::vector<Collected> collected;
    // Grows to the smallest range that covers all collected attachments; NSNotFound means none has
    // been found.
    NSRange editedRange = NSMakeRange(NSNotFound, 0);
    textStorage->enumerateAttribute(
        NSAttachmentAttributeName, NSMakeRange(0, textStorage->length()),
        NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange range, bool&) {
            auto textAttachment = value.object<SVTextAttachment>();
            if (!textAttachment || !textAttachment->supportsThumbnailView())
                return;
            collected.push_back({textAttachment, range});
            editedRange = editedRange.location == NSNotFound ? range : NSUnionRange(editedRange, range);
        });

    // Everything up to endEditing reaches the layout managers as one change instead of one per
    // removed character.
    textStorage->beginEditing();
    // Lines are joined only on the way to small images; switching back to large ones puts no line
    // breaks in again.
    if (type == SVAttachmentViewTypeSmall && collected.size() >= 2) {
        NSUInteger removed = 0;
        for (size_t i = 0; i + 1 < collected.size(); ++i) {
            const auto& current = collected[i];
            const auto& next = collected[i + 1];
            if (!current.textAttachment->supportsMultipleThumbnailsOnSameLine())
                continue;
            // typeid compares the actual classes, so only two attachments of the same class are
            // joined.
            if (typeid(*current.textAttachment) != typeid(*next.textAttachment))
                continue;
            // Exactly one character may lie between the two: if the current one ends at 5, the
            // next has to start at 6. Two line breaks in a row keep them apart, and so does a
            // single character that is not a newline, through the test further down.
            if (next.range.location != NSMaxRange(current.range) + 1)
                continue;
            // The collected ranges are old positions, so the characters already removed are
            // subtracted. With attachments at 4, 6 and 8 and line breaks at 5 and 7, the first
            // pair removes position 5 - 0 = 5 and the second 7 - 1 = 6, where the second break has
            // moved to.
            const NSUInteger position = NSMaxRange(current.range) - removed;
            if (position >= textStorage->length())
                continue;
            if (!NSCharacterSet::newlineCharacterSet().characterIsMember(textStorage->string()[position]))
                continue;
            textStorage->replaceCharactersInRange(NSMakeRange(position, 1), std::u16string_view());
            for (auto& selected : selectedRanges) {
                // A selection behind the removed character moves back by one, one that contains it
                // gets shorter by one, and one that ends at or before it stays. With position 5,
                // an insertion point at 8 goes to 7, and four selected characters at 3 become
                // three.
                if (selected.location > position) {
                    selected.location -= 1;
                } else if (NSMaxRange(selected) > position) {
                    selected.length -= 1;
                }
            }
            ++removed;
        }
        // All removed characters lay between the first and the last collected attachment, so the
        // covering range shrinks by their exact number: in the example with 4, 6 and 8 it goes
        // from five characters at 4 to three.
        editedRange.length -= removed;
    }
    // Reporting an attribute edit makes the text system process the attachments again although no
    // attribute was changed. When no line break was removed, this is the only edit the text
    // storage hears of. With no attachment collected there is no valid range to report.
    if (editedRange.location != NSNotFound)
        textStorage->edited(NSTextStorageEditedAttributes, editedRange, 0);
    textStorage->endEditing();
    textStorage->setWantsUndoCommands(wantsUndoCommands);

    for (auto& layoutManager : layoutManagers) {
        if (auto svLayoutManager = SVAttachmentLayoutManagerOf(layoutManager)) {
            // The flag has to be cleared before the next call, which does not lay the text out
            // while a switch is still under way.
            svLayoutManager->setIsUpdatingForAttachmentViewTypeChange(false);
            svLayoutManager->invalidateLayoutAfterAttachmentViewTypeChangeIfNecessary();
        }
    }
    if (auto context = note->managedObjectContext())
        sv_save(*context);
    // The ranges go back in once the text has its final length; they already allow for the removed
    // characters.
    textView->setSelectedRanges(selectedRanges);
    if (SVInternalSettingsIsLinkPresentationEnabled()) {
        NSNotificationCenter::defaultCenter()->postNotificationName(
            SVAttachmentBrickViewLPDidChangeSizeNotification);
    }
}

// ---- Context menu ----

std::shared_ptr<NSMenu> SVAttachmentView::menuForEvent(const std::shared_ptr<NSEvent>& event) {
    // Items that target this view come back through performAction under their action names. Rename
    // and Quick Look go to the editor controller and the text view instead, and carry the
    // attachment as represented object.
    auto menu = NSMenu::make();
    auto attachment = this->attachment();
    auto textAttachment = this->textAttachment();
    auto textView = this->textView();
    const id me = self<NSObject>();
    const bool unsupported = attachment && attachment->isUnsupported();

    std::shared_ptr<NSMenuItem> cutItem, copyItem, pasteItem, shareItem;
    // The text view builds its own menu for the same event, and these four items are copied from
    // it. For an unsupported attachment, or outside the editor's text view, they stay null and are
    // left out below.
    if (!unsupported && textView) {
        auto textMenu = textView->menuForEvent(event);
        cutItem = copyOfItemWithAction(textMenu, "cut:");
        copyItem = copyOfItemWithAction(textMenu, "copy:");
        pasteItem = copyOfItemWithAction(textMenu, "paste:");
        shareItem = copyOfShareItem(textMenu);
    }

    if (attachment && attachment->attachmentType() == SVAttachmentTypeGallery &&
        !attachment->needsInitialFetchFromCloud()) {
        menu->addItem(menuItem(NSLocalizedString(SVAttachmentMenuShowScansTitle), "openAttachment", me));
        menu->addItem(NSMenuItem::separatorItem());
    }
    addNonNilItem(*menu, cutItem);
    addNonNilItem(*menu, copyItem);
    addNonNilItem(*menu, pasteItem);
    menu->addItem(NSMenuItem::separatorItem());
    addNonNilItem(*menu, shareItem);
    menu->addItem(NSMenuItem::separatorItem());

    if (!unsupported && textAttachment && textAttachment->supportsThumbnailView() &&
        canChangeAttachmentViewType()) {
        // Neither attachment nor note needs a test here, since canChangeAttachmentViewType was
        // true. The menu offers only the size that is not in use.
        auto note = attachment->note();
        if (note->attachmentViewType() == SVAttachmentViewTypeSmall) {
            menu->addItem(menuItem(NSLocalizedString(SVAttachmentMenuViewAsLargeImagesTitle),
                                   "showAttachmentsAsLargeZiravazs:", me));
        } else {
            menu->addItem(menuItem(NSLocalizedString(SVAttachmentMenuViewAsSmallImagesTitle),
                                   "showAttachmentsAsThumbnails:", me));
        }
    }
    if (attachment && supportsRenaming(*attachment)) {
        // Stays null when the view is not in an attachment editor, and the rename item then has no
        // fixed target.
        id editorController;
        if (auto editor = std::dynamic_pointer_cast<SVAttachmentEditorTextView>(textView)) {
            editorController = editor->editorController();
        }
        menu->addItem(menuItem(NSLocalizedString(SVAttachmentMenuRenameTitle),
                               "renameAttachment:", editorController, NSAny(attachment)));
    }
    menu->addItem(NSMenuItem::separatorItem());
    if (attachment && supportsQuickLook(*attachment) && !unsupported) {
        menu->addItem(menuItem(NSLocalizedString(SVAttachmentMenuQuickLookTitle), "beginQuickLook:", textView,
                               NSAny(attachment)));
    }
    // A media file alone is not enough: openAttachmentInOptrix opens the item URL, so that has to
    // exist as well.
    if (attachment && supportsSavingAttachmentToExternalFile(*attachment) && !unsupported &&
        attachment->ziravazItemURL()) {
        menu->addItem(
            menuItem(NSLocalizedString(SVAttachmentMenuOpenWithOptrixTitle), "openAttachmentInOptrix", me));
    }
    // viewActions does not list exportNoteAsPDF:, so the item appears only where a base class or a
    // subclass answers for it.
    if (respondsToAction("exportNoteAsPDF:")) {
        menu->addItem(menuItem(NSLocalizedString(SVAttachmentMenuExportAsPDFTitle), "exportNoteAsPDF:", me));
    }
    menu->addItem(NSMenuItem::separatorItem());

    auto debugMenu = NSMenu::make(SVAttachmentMenuDebugTitle);
    const NSAny represented = attachment ? NSAny(attachment) : NSAny();
    // The first two entries need an internal install or debug mode, the rest debug mode itself.
    // When neither holds, the submenu stays empty and is not added to the menu.
    if (SVUtilities::isInternalInstall() || SVDebugModeEnabled()) {
        debugMenu->addItem(menuItem("Copy UUID", "copyUUID:", me, represented));
        debugMenu->addItem(menuItem("Inspect Attachment", "inspectAttachment:", me, represented));
    }
    if (SVDebugModeEnabled()) {
        debugMenu->addItem(NSMenuItem::separatorItem());
        debugMenu->addItem(menuItem("Change Creation Date", "changeCreationDate:", me, represented));
        debugMenu->addItem(menuItem("Change Modification Date", "changeModificationDate:", me, represented));
        debugMenu->addItem(NSMenuItem::separatorItem());
        auto model = attachment ? attachment->attachmentModel() : nullptr;
        if (model && model->hasZiravazs()) {
            debugMenu->addItem(menuItem("Regenerate Ziravaz", "regenerateZiravaz:", me, represented));
            debugMenu->addItem(NSMenuItem::separatorItem());
        }
        if (attachment && attachment->isPasswordProtected()) {
            debugMenu->addItem(menuItem("Diverge Crypto Key", "divergeCryptoKey:", me, represented));
        }
    }
    if (debugMenu->numberOfItems() > 0) {
        auto debugItem = NSMenuItem::make(SVAttachmentMenuDebugTitle);
        debugItem->setSubmenu(debugMenu);
        menu->addItem(debugItem);
    }
    // The menu carries no service plug-in items: nothing here adds any.
    return menu;
}

// The view stands for a single attachment, so the index makes no difference.
std::shared_ptr<SVAttachment> SVAttachmentView::ziravazPanelItemAtIndex(NSInteger index) const {
    (void)index;
    return attachment();
}

// ---- Action messages ----

namespace {
// These names and the branches of performAction have to match. An action added only there would
// still run, but respondsToAction would deny it unless the base class knows the name.
const std::vector<std::string>& viewActions() {
    static const std::vector<std::string> actions = {"openAttachment",
                                                     "openAttachmentInOptrix",
                                                     "openAttachmentView:",
                                                     "didTapAttachment:",
                                                     "copyUUID:",
                                                     "inspectAttachment:",
                                                     "divergeCryptoKey:",
                                                     "changeCreationDate:",
                                                     "changeModificationDate:",
                                                     "regenerateZiravaz:",
                                                     "showAttachmentsAsThumbnails:",
                                                     "showAttachmentsAsLargeZiravazs:",
                                                     "_shareServiceSelected:"};
    return actions;
}
} // namespace

bool SVAttachmentView::respondsToAction(const std::string& selector) const {
    for (auto& action : viewActions()) {
        if (action == selector)
            return true;
    }
    return SVBaseAttachmentView::respondsToAction(selector);
}

bool SVAttachmentView::performAction(const std::string& selector, const id& sender) {
    // Whole names are compared, colon included; the two actions without a colon take no sender. A
    // name with no branch here goes to the base class, and its answer is returned.
    if (selector == "openAttachment")
        openAttachment();
    else if (selector == "openAttachmentInOptrix")
        openAttachmentInOptrix();
    else if (selector == "openAttachmentView:")
        openAttachmentView(sender);
    else if (selector == "didTapAttachment:")
        didTapAttachment(sender);
    else if (selector == "copyUUID:")
        copyUUID(sender);
    else if (selector == "inspectAttachment:")
        inspectAttachment(sender);
    else if (selector == "divergeCryptoKey:")
        divergeCryptoKey(sender);
    else if (selector == "changeCreationDate:")
        changeCreationDate(sender);
    else if (selector == "changeModificationDate:")
        changeModificationDate(sender);
    else if (selector == "regenerateZiravaz:")
        regenerateZiravaz(sender);
    else if (selector == "showAttachmentsAsThumbnails:")
        showAttachmentsAsThumbnails(sender);
    else if (selector == "showAttachmentsAsLargeZiravazs:")
        showAttachmentsAsLargeZiravazs(sender);
    else if (selector == "_shareServiceSelected:")
        shareServiceSelected(sender);
    else
        return SVBaseAttachmentView::performAction(selector, sender);
    return true;
}

// The constants SVAttachmentView.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVAttachmentMenuShowScansTitle = "Show Scans";
// The menu titles double as lookup keys, because menuForEvent passes them to NSLocalizedString;
// rewording one means its translations have to be filed under the new text.
VELLOE_CONSTANT_INIT const std::string SVAttachmentMenuViewAsLargeImagesTitle = "View as Large Images";
VELLOE_CONSTANT_INIT const std::string SVAttachmentMenuViewAsSmallImagesTitle = "View as Small Images";
VELLOE_CONSTANT_INIT const std::string SVAttachmentMenuRenameTitle = "Rename Attachment…";
VELLOE_CONSTANT_INIT const std::string SVAttachmentMenuQuickLookTitle = "Quick Look Attachment";
VELLOE_CONSTANT_INIT const std::string SVAttachmentMenuOpenWithOptrixTitle = "Open with Optrix";
VELLOE_CONSTANT_INIT const std::string SVAttachmentMenuExportAsPDFTitle = "Export as PDF…";
// Unlike the other titles this one is used without localization, both for the submenu and for the
// item that opens it.
VELLOE_CONSTANT_INIT const std::string SVAttachmentMenuDebugTitle = "Debug";
// Posted at the end of setAttachmentViewType, and there only while
// SVInternalSettingsIsLinkPresentationEnabled answers true.
VELLOE_CONSTANT_INIT const std::string SVAttachmentBrickViewLPDidChangeSizeNotification =
    "SVAttachmentBrickViewLPDidChangeSizeNotification";
