/*
 * Runs the share sheet from start-up to the end of the extension request. loadView opens the store
 * and picks an account or the no-account view; viewWillAppear restores the last destination and
 * starts the extraction, whose end fills _attachments, picks a layout and enables Save. The menu,
 * the search and store changes set the destination through selectionChangedToNote, which drops
 * what cannot be written to. saveButtonPressed checks the limits, finishSave writes, and
 * handleSaveOutcome decides between completing the request and reopening the sheet with what is
 * left. _saveInProgress stays set from the press until such a reopening.
 */
#include "share/SVSEMacViewController.h"
#include "appkit/NSAlert.h"
#include "appkit/NSAppearance.h"
#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "appkit/NSFont.h"
#include "appkit/NSImage.h"
#include "appkit/NSStackView.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextStorage.h"
#include "common/SVMOverlayScrollView.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSString.h"
#include "foundation/NSStringFormat.h"
#include "imageio/CGImageDestination.h"
#include "imageio/CGImagePixelSize.h"
#include "imageio/CGImageSource.h"
#include "imageio/CGMovieSource.h"
#include "imageio/ImageIO.h"
#include "share/SVSEAttachmentBrickView.h"
#include "share/SVSEAttachmentBrickViewLP.h"
#include "share/SVSEByteCount.h"
#include "share/SVSEMacSheetSupport.h"
#include "share/SVSharingExtensionAttachmentsManager.h"
#include "share/SVSharingExtensionLog.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_support/SVSelectorDelayer.h"
#include "velloe_ui/SVAppearanceAdditions.h"
#include "velloe_ui/share/SVIconService.h"
#include "velloe_ui/share/SVUTType.h"
#include "widgets/SVDefaultAccountUtilities.h"
#include <filesystem>
#include <mutex>

namespace {

// Least height of the upper text view when it stands above a brick, and the height the lower one
// starts with.
constexpr CGFloat kTextViewMinHeight = 24.0;
// Least height of the upper text view when it is the one part shown.
constexpr CGFloat kTextOnlyMinHeight = 64.0;
// The length, in points, that the shorter side of a preview picture is made for;
// largestPixelSizeForImageSize works out the longer side from it.
constexpr CGFloat kThumbnailPoints = 216.0;

const char* const kNoteCannotChangeText = "This note can\u2019t be changed.";
const char* const kFolderCannotTakeNotesText = "This folder can\u2019t take new notes.";
const char* const kChooseAnotherText = "Choose another note or folder to save to.";

std::mutex gOpenerMutex;
// Answers a reference to the one opener of the process, so a caller must hold gOpenerMutex for as
// long as it uses the result.
SVSEMacViewController::ApplicationOpener& applicationOpener() {
    static SVSEMacViewController::ApplicationOpener opener;
    return opener;
}

// Spaces and line breaks alone count as no text, so a view that holds just an empty line adds
// nothing to the note.
bool isBlank(const std::u16string& text) {
    auto trimmed =
        NSString::stringByTrimmingCharactersInSet(text, NSCharacterSet::whitespaceAndNewlineCharacterSet());
    return trimmed.empty();
}

std::string trimmed(const std::string& text) {
    return NSString::stringByTrimmingCharactersInSet(text,
                                                     NSCharacterSet::whitespaceAndNewlineCharacterSet());
}

// An item without a type identifier counts as no movie, even if its file is one.
bool isPlayableMovie(const std::optional<std::string>& typeIdentifier) {
    return typeIdentifier && UTTypeConformsTo(*typeIdentifier, UTTypeMovie.identifier());
}

// The Cocoa error for a cancel the user asked for, by which a host can tell it from a failure.
NSError userCancelledError() {
    return NSError(NSCocoaErrorDomain, NSUserCancelledError);
}

// Runs a store read or write on the shared context's queue (inline on the main thread) and
// answers what it returns.
template <class F> std::invoke_result_t<F&> onSharedContext(F&& body) {
    // With no shared context the body still runs, directly on the calling thread, so a body must
    // not count on there being a store.
    if (auto context = SVSESharedObjectContext())
        return context->performAndWait(body);
    return body();
}

// The account a chosen row stands for: its folder's, else its note's.
template <class Item> std::shared_ptr<SVAccount> accountOfItem(const Item& item) {
    // The relationships of a managed object may be read only on its context's queue, so both
    // lookups stay inside the block. A row with neither a folder nor a note gives null.
    return onSharedContext([&] {
        auto account = item.folder() ? item.folder()->account() : nullptr;
        if (!account && item.note())
            account = item.note()->account();
        return account;
    });
}

} // namespace

SVSEMacViewController::SVSEMacViewController() : NSViewController(kSVSEMacViewControllerNibName) {
}

SVSEMacViewController::~SVSEMacViewController() {
    // Links held for a save that never came leave nothing behind.
    if (discardUnsavedLinks()) {
        if (auto context = SVSESharedObjectContext()) {
            context->performBlockAndWait([&] {
                if (auto saved = context->save(); !saved)
                    SVSharingExtensionLog().error("Error deleting the shared links: %@", saved.error());
            });
        }
    }
    // The store's changes and the light-content choice.
    NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(this));
    if (_refreshMenuDelayer)
        _refreshMenuDelayer->cancelPreviousFireRequests();
    // NSEvent keeps a monitor until it is removed; dropping the handle alone would leave its block
    // running for later clicks.
    if (_globalMouseDownEventHandler)
        NSEvent::removeMonitor(_globalMouseDownEventHandler);
    if (_localMouseDownEventHandler)
        NSEvent::removeMonitor(_localMouseDownEventHandler);
    if (auto field = _outlets.searchField.lock())
        field->setStringValue("");
    if (_searchController) {
        // Cleared before hide(), so that whatever hiding reports finds no delegate and cannot call
        // into a sheet that is being destroyed.
        _searchController->setDelegate(nullptr);
        _searchController->hide();
    }
}

void SVSEMacViewController::beginRequestWithExtensionContext(
    const std::shared_ptr<NSExtensionContext>& context) {
    // Has to be set before the view first appears: viewWillAppear takes the shared items from this
    // context, and completing or cancelling reports to it.
    _extensionContext = context;
}

void SVSEMacViewController::setApplicationOpener(ApplicationOpener opener) {
    std::lock_guard lock(gOpenerMutex);
    applicationOpener() = std::move(opener);
}

// --- start-up --------------------------------------------------------------------------------------

void SVSEMacViewController::loadView() {
    // Comes first because SVSESharedObjectContext answers nil until the store has started, and the
    // account lookup and the observer below depend on it.
    SVNoteContext::startSharedContextWithOptions(0x10232);
    auto context = SVSESharedObjectContext();
    // Finding the default account first adds or deletes the local account as needed, before the
    // sheet starts following the store's changes.
    auto account = std::dynamic_pointer_cast<SVAccount>(
        SVDefaultAccountUtilities::defaultAccountWithHTMLNoteContext(nullptr));
    // The second way to an account, for when the first finds none or answers something that is not
    // an SVAccount.
    if (!account && context)
        account = context->performAndWait([&] { return SVAccount::defaultAccountInContext(*context); });
    if (context && !_observingStoreChanges) {
        std::weak_ptr<SVSEMacViewController> weakSelf = self<SVSEMacViewController>();
        // Registered under the raw this pointer, the same key the destructor and completeRequest
        // remove it with. The block holds the sheet weakly, so the registration does not keep it
        // alive, and _observingStoreChanges keeps it from being made twice.
        NSNotificationCenter::defaultCenter()->addObserver(
            static_cast<const void*>(this), NSManagedObjectContextObjectsDidChangeNotification,
            NSAny(context), [weakSelf](const NSNotification&) {
                if (auto controller = weakSelf.lock())
                    controller->managedObjectContextObjectsDidChange();
            });
        _observingStoreChanges = true;
    }

    NSViewController::loadView();
    // viewDidLoad reads _selectedAccount and _showingNoAccountView, so both must be settled before
    // this method returns.
    _selectedAccount = account;

    if (!account) {
        setUpNoAccountView();
        if (auto noAccountView = _outlets.noAccountView) {
            noAccountView->setFrameSize(noAccountView->fittingSize());
            setView(noAccountView);
        }
        _showingNoAccountView = true;
    }
    // The Touch Bar mirrors the buttons of whichever view shows.
    auto bar = touchBarController();
    for (const auto& button : _showingNoAccountView ? std::vector{_outlets.noAccountCancelButton.lock(),
                                                                  _outlets.noAccountGotoVelloeButton.lock()}
                                                    : std::vector{cancelButton(), saveButton()})
        if (button)
            bar->addButton(button);
    if (auto save = saveButton(); save && !_showingNoAccountView) {
        // Save waits for the shared items.
        save->setEnabled(false);
    }
    // Turns until attachmentsAvailable stops it.
    if (auto spinner = progressIndicator())
        spinner->startAnimation(nullptr);
}

// Made on first use, so touchBar and loadView may ask in either order and still share one
// controller.
std::shared_ptr<SVMAlertSheetTouchBarController> SVSEMacViewController::touchBarController() {
    if (!_touchBarController)
        _touchBarController = SVMAlertSheetTouchBarController::make();
    return _touchBarController;
}

std::shared_ptr<NSTouchBar> SVSEMacViewController::touchBar() {
    return touchBarController()->touchBar();
}

void SVSEMacViewController::viewDidLoad() {
    NSViewController::viewDidLoad();
    // The no-account view has none of the parts set up below. The menu, the search controller and
    // the event monitors then stay unset, which is why the rest of the class tests them for null
    // before using them.
    if (_showingNoAccountView)
        return;
    auto me = self<SVSEMacViewController>();

    if (auto header = _outlets.headerImageView.lock())
        header->setImage(createAppIconImage());
    auto top = topTextView();
    auto bottom = bottomTextView();
    for (const auto& textView : {top, bottom}) {
        if (!textView)
            continue;
        if (auto scroll = textView->enclosingScrollView())
            scroll->setBorderType(NSBorderType::NoBorder);
    }
    if (auto brickContainer = this->brickContainer()) {
        // A view has a layer only once it wants one, so this must come before the layer is fetched
        // for the shadow.
        brickContainer->setWantsLayer(true);
        if (auto layer = brickContainer->layer()) {
            auto shadowColor = NSColor::colorWithWhite(0.0, 0.1);
            layer->setShadowColor(shadowColor->cgColor());
            layer->setShadowRadius(4.0);
            layer->setShadowOffset(CGSizeMake(0.0, -0.1));
        }
    }
    if (_outlets.topTextViewMinHeightConstraint)
        _outlets.topTextViewMinHeightConstraint->setConstant(kTextViewMinHeight);
    if (_outlets.bottomTextViewHeightConstraint)
        _outlets.bottomTextViewHeightConstraint->setConstant(kTextViewMinHeight);
    if (top) {
        top->setDelegate(me);
        top->setShowsPlaceholderText(true);
        top->setShareSheetTextViewDelegate(me);
        // Has to precede adjustHeightConstraintIfNecessary, which does nothing while the text view
        // has no constraint to write to.
        top->setEnclosingScrollViewHeightConstraint(_outlets.topTextViewHeightConstraint);
        top->adjustHeightConstraintIfNecessary();
    }
    if (bottom) {
        bottom->setDelegate(me);
        bottom->setShareSheetTextViewDelegate(me);
        bottom->setEnclosingScrollViewHeightConstraint(_outlets.bottomTextViewHeightConstraint);
        bottom->adjustHeightConstraintIfNecessary();
    }

    _notesMenuController = SVSEMacMenuController::make();
    _notesMenuController->setSelectedAccount(_selectedAccount);
    _notesMenuController->setDelegate(me);

    if (_outlets.topTextViewMinHeightConstraint)
        _outlets.topTextViewMinHeightConstraint->setConstant(kTextViewMinHeight);
    if (_outlets.bottomTextViewCollapsibleZeroHeightConstraint)
        _outlets.bottomTextViewCollapsibleZeroHeightConstraint->setConstant(kTextViewMinHeight);

    if (auto scroll = _outlets.scrollView.lock()) {
        scroll->setForceOverlayScrollers(true);
        scroll->setFlashesScrollersOnMouseMoved(true);
        // Assistive technologies pass over the scroll view itself and meet its contents directly.
        scroll->setAccessibilityElement(false);
    }

    // The delegate is not set here but in viewWillAppear, so nothing the search reports reaches
    // the sheet before the destination and the title are in place.
    _searchController = SVSEMacSearchController::make();
    _searchController->setAccount(_selectedAccount);
    if (auto field = searchField()) {
        field->setFocusRingType(NSFocusRingType::None);
        // Assistive technologies reach the results through the field that keeps the focus: the
        // list shares the field's focus, so moving through it with the arrow keys is heard while
        // typing goes on.
        if (auto results = _searchController->tableView()) {
            field->setAccessibilitySharedFocusElements({results});
            if (auto scroll = results->enclosingScrollView())
                field->setAccessibilityChildren(std::vector<id>{scroll});
        }
        std::weak_ptr<SVSEMacViewController> weakSelf = me;
        field->setTarget(me);
        field->setAction(NSSelector("searchStringChanged:", [weakSelf](const id& sender) {
            auto controller = weakSelf.lock();
            if (controller)
                controller->searchStringChanged(std::dynamic_pointer_cast<NSTextField>(sender));
        }));
    }

    std::weak_ptr<SVSEMacViewController> weakSelf = me;
    const NSEventMask mask = NSEventMaskLeftMouseDown | NSEventMaskRightMouseDown | NSEventMaskOtherMouseDown;
    // The global monitor sees clicks sent to other applications, the local one those sent to this
    // process. A click in either place may have to close the results, so both are needed. The
    // blocks hold the sheet weakly, since NSEvent keeps them until the destructor removes them.
    _globalMouseDownEventHandler = NSEvent::addGlobalMonitorForEventsMatchingMask(
        mask, [weakSelf](const std::shared_ptr<NSEvent>& event) {
            if (auto controller = weakSelf.lock())
                controller->closeSearchWindowIfNecessaryForEvent(event);
        });
    _localMouseDownEventHandler = NSEvent::addLocalMonitorForEventsMatchingMask(
        mask, [weakSelf](const std::shared_ptr<NSEvent>& event) {
            if (auto controller = weakSelf.lock())
                controller->closeSearchWindowIfNecessaryForEvent(event);
            // Answering the event lets it go on to the view that was clicked; answering nil would
            // swallow the click.
            return event;
        });
}

void SVSEMacViewController::viewWillAppear() {
    NSViewController::viewWillAppear();
    // A view can appear more than once, and the shared items must be extracted a single time.
    // Everything below is therefore set up on the first appearance alone.
    if (_showingNoAccountView || _extractionStarted)
        return;
    // The title view does not exist yet, so the destination found here reaches it through the
    // setNote call further down.
    selectDefaultNoteIfNecessary();
    _extractionStarted = true;

    auto me = self<SVSEMacViewController>();
    std::weak_ptr<SVSEMacViewController> weakSelf = me;
    // A sheet that was given no extension context extracts from a new one, so that it takes the
    // same path as any other.
    auto extensionContext = _extensionContext ? _extensionContext : NSExtensionContext::make();
    auto links = SVSESharedObjectContext();
    SVSharingExtensionAttachmentsManager::sharedManager()->extractAttachmentsFromExtensionContext(
        extensionContext, links, [weakSelf](SVAddAttachmentsManagerAttachmentInfos infos) {
            // Stored at once, on whatever thread the answer arrives, which is why _attachments has
            // a mutex.
            if (auto strong = weakSelf.lock())
                strong->setAttachments(std::move(infos));
            // The views may be touched only on the main thread. The weak pointer is locked again
            // there, because the sheet may have gone away between the two steps.
            DispatchQueue::main()->async([weakSelf] {
                if (auto strong = weakSelf.lock())
                    strong->attachmentsAvailable();
            });
        });

    _titleView = SVSEMacNoteTitleView::newNoteTitleView();
    if (auto container = _outlets.titleViewContainer.lock(); container && _titleView) {
        _titleView->setFrame(container->bounds());
        _titleView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        _titleView->setDelegate(me);
        container->addSubview(_titleView);
        _titleView->setNote(_selectedNote, _selectedFolder, _selectedAccount);
    }

    if (auto view = viewIfLoaded()) {
        // The host decides the size: the view fills its superview and then follows it through the
        // autoresizing mask, which has to be translated into constraints for that.
        view->setTranslatesAutoresizingMaskIntoConstraints(true);
        if (auto superview = view->superview())
            view->setFrame(superview->bounds());
        view->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    }
    if (_searchController)
        _searchController->setDelegate(me);
    // Coming back to the search field runs its search again, so the results show what the store
    // holds now; and the results follow the sheet's appearance.
    if (!_firstResponderObservation)
        _firstResponderObservation = NSKeyValueObserveKeyPath(
            me, "view.window.firstResponder",
            [weakSelf](const NSKeyValueChange&) {
                if (auto controller = weakSelf.lock())
                    controller->firstResponderDidChange();
            },
            NSKeyValueObservingOptionMainQueue);
    if (!_appearanceObservation)
        _appearanceObservation = NSKeyValueObserveKeyPath(
            me, SVMEffectiveAppearanceViewControllerKeyPath,
            [weakSelf](const NSKeyValueChange&) {
                if (auto controller = weakSelf.lock())
                    controller->appearanceDidChange();
            },
            NSKeyValueObservingOptionMainQueue);
    NSNotificationCenter::defaultCenter()->addObserver(static_cast<const void*>(this),
                                                       SVAlwaysShowLightContentDidChangeNotification, NSAny(),
                                                       [weakSelf](const NSNotification&) {
                                                           if (auto controller = weakSelf.lock())
                                                               controller->alwaysShowLightContentDidChange();
                                                       });
    // Run once by hand, because the observations above report later changes and not the appearance
    // the sheet starts with.
    updateAppearanceIfNecessary();
    for (const auto& textView : {topTextView(), bottomTextView()}) {
        if (!textView)
            continue;
        // The dictionary is read, changed and set back, so that the other typing attributes, such
        // as the font, stay as they are. The label colour keeps typed text readable in both light
        // and dark appearances.
        auto attributes = textView->typingAttributes();
        attributes[NSForegroundColorAttributeName] = NSAny(NSColor::labelColor());
        textView->setTypingAttributes(attributes);
    }
}

void SVSEMacViewController::viewDidAppear() {
    NSViewController::viewDidAppear();
    auto view = viewIfLoaded();
    auto window = view ? view->window() : nullptr;
    if (!window)
        return;
    if (_showingNoAccountView) {
        window->makeFirstResponder(_outlets.noAccountGotoVelloeButton.lock());
    } else if (auto top = topTextView()) {
        // The initial first responder serves a window that has yet to come on screen; the next
        // line serves one that is there already.
        window->setInitialFirstResponder(top);
        window->makeFirstResponder(top);
    }
}

void SVSEMacViewController::firstResponderDidChange() {
    auto field = searchField();
    auto view = viewIfLoaded();
    auto window = view ? view->window() : nullptr;
    if (!field || !window || window->firstResponder() != field || trimmed(field->stringValue()).empty())
        return;
    // The old query and its rows are forgotten before the search runs again, so that none of the
    // old rows stands in for what the store holds now.
    if (_searchController)
        _searchController->reset();
    searchStringChanged(field);
}

void SVSEMacViewController::viewWillDisappear() {
    NSViewController::viewWillDisappear();
    // The results float in a window of their own, which would not go away with the sheet.
    setIsShowingSearchResults(false);
}

// --- the shared items ----------------------------------------------------------------------------

SVAddAttachmentsManagerAttachmentInfos SVSEMacViewController::attachments() const {
    // Answers a copy made under the lock, so a caller can walk the list while another thread
    // replaces it. The infos in it are shared with the original, not copied.
    std::lock_guard lock(_attachmentsMutex);
    return _attachments;
}

void SVSEMacViewController::setAttachments(SVAddAttachmentsManagerAttachmentInfos attachments) {
    std::lock_guard lock(_attachmentsMutex);
    _attachments = std::move(attachments);
}

void SVSEMacViewController::attachmentsAvailable() {
    _attachmentsArrived = true;
    if (auto save = saveButton())
        save->setEnabled(true);
    if (auto spinner = progressIndicator())
        spinner->stopAnimation(nullptr);

    auto infos = attachments();
    // Just the first item that has text goes into the upper view: the loop ends there. Any further
    // texts stay ordinary items and are saved as such.
    for (const auto& info : infos) {
        if (!info->hasAttributedContentText())
            continue;
        NSMutableAttributedString text(*info->attributedContentText());
        // Text without a colour of its own reads in the label colour.
        std::vector<NSRange> uncoloured;
        // The ranges are collected first and coloured afterwards, since adding attributes during
        // the enumeration would change the very runs being walked.
        text.enumerateAttribute(NSForegroundColorAttributeName, NSRange{0, text.length()}, {},
                                [&](const NSAny& value, NSRange range, bool&) {
                                    if (value.isNil())
                                        uncoloured.push_back(range);
                                });
        for (const auto& range : uncoloured)
            text.addAttribute(NSForegroundColorAttributeName, NSAny(NSColor::labelColor()), range);
        if (auto top = topTextView()) {
            // Appended rather than set, so that what the user typed while the items were still
            // loading stays, ahead of the shared text.
            if (auto storage = top->textStorage())
                storage->appendAttributedString(text);
        }
        // textBefore answers nil while this flag is set, so it is cleared as soon as the view
        // holds real text.
        _showingPlaceholderText = false;
        _textInTopView = info;
        break;
    }

    // The first item picks the layout for all, and the order of the tests matters: an item with an
    // attachment of its own gets the brick even if it has an image as well. Text gives the
    // text-only layout when it is the sole item; a text followed by one file goes on to the
    // picture test instead. With no items at all the last branch installs a brick with a null
    // info.
    std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> first = infos.empty() ? nullptr : infos.front();
    if (first && first->attachment()) {
        setLayoutType(LayoutBrick);
        installBrickForAttachmentInfo(first);
    } else if (first && first->hasAttributedContentText() && infos.size() == 1) {
        setLayoutType(LayoutTextOnly);
        if (auto top = topTextView())
            top->adjustHeightConstraintIfNecessary();
    } else if (first &&
               ((first->mediaUTI() && UTTypeConformsTo(*first->mediaUTI(), UTTypeImage.identifier())) ||
                isPlayableMovie(first->mediaUTI()) || first->image())) {
        setLayoutType(LayoutImages);
        installImagesViewForAttachments(infos);
    } else {
        setLayoutType(LayoutBrick);
        installBrickForAttachmentInfo(first);
    }
    // Needed even after setLayoutType: that laid the sheet out before the brick or the pictures
    // were in place, and not at all when the type stayed the same.
    updateSheetLayout();
}

void SVSEMacViewController::installBrickForAttachmentInfo(
    const std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo>& info) {
    auto container = brickContainer();
    if (!container)
        return;
    // Walks a copy of the list, since removing a subview changes the container's own.
    for (const auto& subview : std::vector<std::shared_ptr<NSView>>(container->subviews()))
        subview->removeFromSuperview();
    const NSSize brickSize = SVSEAttachmentBrickView::brickSizeWithSize(1);
    if (_outlets.brickContainerHeightConstraint)
        _outlets.brickContainerHeightConstraint->setConstant(brickSize.height);
    // Never wider than the container: a brick size of 320 in a container of 300 gives a frame of
    // 300.
    const NSRect brickFrame =
        NSMakeRect(0, 0, std::min(container->frame().size.width, brickSize.width), brickSize.height);
    std::shared_ptr<NSView> brick;
    if (SVInternalSettingsIsLinkPresentationEnabled()) {
        _brickViewModern = SVSEAttachmentBrickViewLP::makeWithType(0);
        _brickViewModern->setFrame(brickFrame);
        _brickViewModern->setShareExtensionAttachmentInfo(info);
        brick = _brickViewModern;
    } else {
        _brickViewLegacy = SVSEAttachmentBrickView::make(brickFrame);
        _brickViewLegacy->setAttachmentInfo(info);
        brick = _brickViewLegacy;
    }
    container->addSubview(brick);
}

void SVSEMacViewController::installImagesViewForAttachments(
    const SVAddAttachmentsManagerAttachmentInfos& infos) {
    auto images = imagesView();
    if (!images)
        return;
    // At most three pictures are shown: of five items, those at 0, 1 and 2 fill the slots. The
    // rest are still saved.
    for (size_t index = 0; index < std::min<size_t>(3, infos.size()); ++index) {
        const auto& info = infos[index];
        if (isPlayableMovie(info->mediaUTI())) {
            // A movie shows its first picture and its duration; one that cannot be read shows an
            // empty slot with no duration.
            std::expected<CGMovieInfo, NSError> movie =
                std::unexpected(NSError(NSCocoaErrorDomain, NSFileNoSuchFileError));
            // A movie with neither a file nor data keeps the error it was initialised with, so it
            // is logged and gets an empty slot just like one that cannot be read.
            if (info->mediaURL())
                movie = CGMovieReadURL(*info->mediaURL());
            else if (info->mediaData())
                movie = CGMovieReadData(*info->mediaData());
            if (!movie)
                SVSharingExtensionLog().error("Cannot read a shared movie: %@", movie.error());
            std::shared_ptr<NSImage> poster;
            if (movie && movie->posterFrame)
                poster = NSImage::imageWithCGImage(movie->posterFrame, movie->pixelSize);
            images->setImage(poster, movie ? movie->duration : 0.0, index);
        } else {
            images->setImage(imageFromAttachmentInfo(*info), index);
        }
    }
}

// The longer side, in pixels, that leaves the shorter side at 216 points. A picture of 4000 by
// 2000 at scale 2 has aspect 2 and gives 2 * 2 * 216 = 864, with the shorter side at 432; 2000 by
// 4000 gives 2 * 216 / 0.5 = 864 as well. Nothing caps the result at the picture's own size: 100
// by 100 at scale 1 gives 216. A size without width or height gives 0, which the decoder's caller
// takes as no bound.
size_t SVSEMacViewController::largestPixelSizeForImageSize(NSSize pixelSize, CGFloat scale) {
    if (pixelSize.width <= 0 || pixelSize.height <= 0)
        return 0;
    const double aspect = pixelSize.width / pixelSize.height;
    const double largest =
        aspect > 1.0 ? aspect * scale * kThumbnailPoints : scale * kThumbnailPoints / aspect;
    return static_cast<size_t>(largest);
}

std::shared_ptr<NSImage>
SVSEMacViewController::imageFromAttachmentInfo(const SVAddAttachmentsManagerAttachmentInfo& info) const {
    // A picture the item already carries is used as it is; its file or data are read only when
    // there is none.
    if (auto image = info.image())
        return image;
    std::shared_ptr<CGImageSource> source;
    if (info.mediaURL())
        source = CGImageSource::createWithURL(*info.mediaURL());
    else if (info.mediaData())
        source = CGImageSource::createWithData(*info.mediaData());
    if (!source)
        return nullptr;
    NSDictionary properties = source->copyPropertiesAtIndex(0);
    auto view = viewIfLoaded();
    auto window = view ? view->window() : nullptr;
    // Without a window there is no screen to ask, so the preview is made for scale 1.
    const CGFloat scale = window ? window->backingScaleFactor() : 1.0;
    // The header gives the size, and the pixels are decoded only as large as the preview shows
    // them: a small file that claims a huge picture costs what the preview holds.
    const NSSize headerSize = CGImagePixelSizeOfSource(*source).value_or(NSSize{});
    CGImageDecodeOptions bounds;
    if (const size_t largest = largestPixelSizeForImageSize(headerSize, scale); largest > 0)
        bounds.maximumWidth = bounds.maximumHeight = largest;
    auto image = source->createImageAtIndex(0, bounds);
    if (!image)
        return nullptr;
    // Starts from the source's properties, so that what the file says about its picture, such as
    // the orientation, goes into the preview's JPEG together with the limit. The limit is worked
    // out again from the decoded size, which may be smaller than the one in the header.
    properties[kCGImageDestinationImageMaxPixelSize] = NSAny(static_cast<int64_t>(
        largestPixelSizeForImageSize(NSMakeSize(image->width(), image->height()), scale)));
    auto destination = CGImageDestination::createWithData(UTTypeJPEG.identifier());
    if (!destination)
        return nullptr;
    destination->addImage(image, properties);
    if (!destination->finalize())
        return nullptr;
    return NSImageFromData(destination->data());
}

std::shared_ptr<NSAttributedString> SVSEMacViewController::textBefore() const {
    auto top = topTextView();
    auto storage = top ? top->textStorage() : nullptr;
    if (_showingPlaceholderText || !storage || isBlank(storage->string()))
        return nullptr;
    // A copy, so that the text to save stays as it was when Save was pressed, even if the view
    // changes while an alert is up.
    return std::make_shared<NSAttributedString>(*storage);
}

std::shared_ptr<NSAttributedString> SVSEMacViewController::textAfter() const {
    auto bottom = bottomTextView();
    auto storage = bottom ? bottom->textStorage() : nullptr;
    if (!storage || isBlank(storage->string()))
        return nullptr;
    return std::make_shared<NSAttributedString>(*storage);
}

// --- layouts ---------------------------------------------------------------------------------------

void SVSEMacViewController::setLayoutType(uint64_t layoutType) {
    if (_layoutType == layoutType)
        return;
    _layoutType = layoutType;
    setUpForLayoutType(layoutType);
}

void SVSEMacViewController::setUpForLayoutType(uint64_t layoutType) {
    CGFloat topMinimum = kTextViewMinHeight;
    switch (layoutType) {
    // The text stands above the brick and may go on below it, so both text views are open.
    case LayoutBrick:
        setBrickViewCollapsed(false);
        setBottomTextViewCollapsed(false);
        setImageViewCollapsed(true);
        break;
    case LayoutImages:
        setBrickViewCollapsed(true);
        setBottomTextViewCollapsed(true);
        setImageViewCollapsed(false);
        // The text stands beside the pictures here, so it is at least as tall as they are.
        if (auto images = imagesView())
            topMinimum = images->frame().size.height;
        break;
    case LayoutTextOnly:
        setBrickViewCollapsed(true);
        setBottomTextViewCollapsed(true);
        setImageViewCollapsed(true);
        topMinimum = kTextOnlyMinHeight;
        break;
    // Any other value shows all the parts.
    default:
        setBrickViewCollapsed(false);
        setBottomTextViewCollapsed(false);
        setImageViewCollapsed(false);
        break;
    }
    if (_outlets.topTextViewMinHeightConstraint)
        _outlets.topTextViewMinHeightConstraint->setConstant(topMinimum);
    updateSheetLayout();
}

namespace {
void collapse(const std::shared_ptr<NSLayoutConstraint>& zeroConstraint, const std::shared_ptr<NSView>& part,
              bool collapsed) {
    // Each part has a constraint that shrinks it to nothing: at priority 999 it wins over weaker
    // ones, at 1 it gives way to nearly anything. 999 stays just below required (1000), because
    // AppKit does not let an installed constraint change between required and optional.
    if (zeroConstraint)
        zeroConstraint->setPriority(collapsed ? 999 : 1);
    // Hiding matters as well as shrinking: updateSheetLayout gives the pictures' width to the text
    // when it finds them hidden.
    if (part)
        part->setHidden(collapsed);
}
} // namespace

void SVSEMacViewController::setBrickViewCollapsed(bool collapsed) {
    _brickViewCollapsed = collapsed;
    collapse(_outlets.brickCollapsibleZeroHeightConstraint, brickContainer(), collapsed);
}

void SVSEMacViewController::setImageViewCollapsed(bool collapsed) {
    _imageViewCollapsed = collapsed;
    // The pictures give up their width and not their height, since they share a row with the text.
    collapse(_outlets.imageCollapsibleZeroWidthConstraint, imagesView(), collapsed);
}

void SVSEMacViewController::setBottomTextViewCollapsed(bool collapsed) {
    _bottomTextViewCollapsed = collapsed;
    auto bottom = bottomTextView();
    // The enclosing scroll view is hidden rather than the text view alone, so that the whole part
    // disappears.
    collapse(_outlets.bottomTextViewCollapsibleZeroHeightConstraint,
             bottom ? bottom->enclosingScrollView() : nullptr, collapsed);
}

// Widths come first, because the height of a text depends on the width it wraps at; then the text
// heights, then the row, and last the stack that holds them all. It does nothing until the scroll
// view has a stack for its document.
void SVSEMacViewController::updateSheetLayout() {
    auto scroll = _outlets.scrollView.lock();
    auto stack = scroll ? std::dynamic_pointer_cast<NSStackView>(scroll->documentView()) : nullptr;
    if (!stack)
        return;
    const CGFloat width = scroll->contentSize().width;
    // The text before takes the width the images leave it.
    auto top = topTextView();
    auto topScroll = top ? top->enclosingScrollView() : nullptr;
    auto row = topScroll ? std::dynamic_pointer_cast<NSStackView>(topScroll->superview()) : nullptr;
    if (row && topScroll) {
        auto images = imagesView();
        CGFloat textWidth = width;
        // In a sheet 400 wide, pictures 120 wide and a spacing of 8 leave 400 - 128 = 272 for the
        // text.
        if (images && !images->isHidden())
            textWidth -= images->frame().size.width + row->spacing();
        topScroll->setFrameSize(NSMakeSize(textWidth, topScroll->frame().size.height));
        row->setFrameSize(NSMakeSize(width, row->fittingSize().height));
        row->setNeedsLayout(true);
    }
    for (const auto& textView : {top, bottomTextView()})
        if (textView)
            textView->adjustHeightConstraintIfNecessary();
    // The row was sized before the texts were measured, so its height is taken again now that the
    // constraints have changed.
    if (row)
        row->setFrameSize(NSMakeSize(width, row->fittingSize().height));
    NSSize size = stack->fittingSize();
    // The width is the scroll view's and the height what the contents need, so the sheet scrolls
    // up and down but not sideways.
    stack->setFrameSize(NSMakeSize(width, size.height));
    stack->setNeedsLayout(true);
    stack->layoutSubtreeIfNeeded();
}

// --- destination -----------------------------------------------------------------------------------

void SVSEMacViewController::selectionChangedToNote(std::shared_ptr<SVNote> note,
                                                   std::shared_ptr<SVFolder> folder,
                                                   std::shared_ptr<SVAccount> account,
                                                   std::optional<size_t> activeAccountCount) {
    // The block changes the note and folder parameters themselves, so the menu and the title below
    // are told what passed the checks and not what the caller asked for.
    onSharedContext([&] {
        SVWidgetHeldContainers containers;
        containers.hold(note.get());
        containers.hold(folder.get());
        // The new containers are gathered first and replace the old ones in one step, so that a
        // container both selections share is not let go in between.
        _destinationContainers = std::move(containers);
        // An unsuitable note is dropped and nothing takes its place here. A locked note given with
        // its account leaves just the account, and Save then makes a new note in that account's
        // default folder.
        if (note && (note->isPasswordProtected() || !note->isEditable() || note->isDeletedOrInTrash()))
            note = nullptr;
        if (folder &&
            (!folder->canMoveAddOrDeleteContents() || folder->isDeleted() || folder->isTrashFolder()))
            folder = nullptr;
        _selectedNote = note;
        _selectedFolder = folder;
        // A given account wins over the folder's, and that over the note's. The last two are asked
        // after the checks, so a dropped folder or note no longer counts. If none is found, the
        // earlier account stays.
        if (account)
            _selectedAccount = account;
        else if (folder && folder->account())
            _selectedAccount = folder->account();
        else if (note && note->account())
            _selectedAccount = note->account();
        // Identifiers are kept beside the objects so that refreshMenu can look the destination up
        // afresh after the store has changed.
        _lastSelectedNoteIdentifier =
            _selectedNote ? std::optional(_selectedNote->identifier()) : std::nullopt;
        _lastSelectedFolderIdentifier =
            _selectedFolder ? std::optional(_selectedFolder->identifier()) : std::nullopt;
        _lastSelectedAccountIdentifier =
            _selectedAccount ? std::optional(_selectedAccount->identifier()) : std::nullopt;
    });
    if (_notesMenuController)
        _notesMenuController->setSelectedNote(note, folder, account);
    if (_titleView)
        _titleView->setNote(note, folder, account, activeAccountCount);
}

void SVSEMacViewController::selectDefaultNoteIfNecessary() {
    // The containers the lookup read stay held: the destination keeps them.
    auto note =
        SVSharingExtensionAttachmentsManager::sharedManager()->lastNoteSavedTo(&_destinationContainers);
    std::shared_ptr<SVAccount> account;
    if (note)
        account = onSharedContext([&] { return note->account(); });
    // With no remembered note all three are null, and the account chosen in loadView stays
    // selected.
    selectionChangedToNote(note, nullptr, account);
}

void SVSEMacViewController::managedObjectContextObjectsDidChange() {
    // Store changes go through a delayer, made on the first of them, instead of straight to
    // refreshMenu, which looks up three objects and runs the search again.
    if (!_refreshMenuDelayer) {
        std::weak_ptr<SVSEMacViewController> weakSelf = self<SVSEMacViewController>();
        _refreshMenuDelayer = SVSelectorDelayer::make(
            [weakSelf] {
                if (auto controller = weakSelf.lock())
                    controller->refreshMenu();
            },
            0.1, true, true);
    }
    _refreshMenuDelayer->requestFire();
}

void SVSEMacViewController::refreshMenu() {
    auto context = SVSESharedObjectContext();
    if (!context)
        return;
    std::shared_ptr<SVNote> note;
    std::shared_ptr<SVFolder> folder;
    std::shared_ptr<SVAccount> account;
    // The objects are looked up anew by identifier, as the ones held may have been deleted. What
    // is not found stays null, and selectionChangedToNote then clears its identifier as well, so a
    // note that goes missing once is not chosen again by itself when it returns.
    context->performBlockAndWait([&] {
        if (_lastSelectedNoteIdentifier)
            note = SVNote::noteWithIdentifier(*_lastSelectedNoteIdentifier, *context);
        if (_lastSelectedFolderIdentifier)
            folder = SVFolder::folderWithIdentifier(*_lastSelectedFolderIdentifier, *context);
        if (_lastSelectedAccountIdentifier)
            account = SVAccount::accountWithIdentifier(*_lastSelectedAccountIdentifier, *context);
    });
    selectionChangedToNote(note, folder, account);
    // The rows may name notes or folders that have just changed or gone.
    if (_searchController)
        _searchController->refresh();
    // selectionChangedToNote passed on the account as it was looked up, which may be null; this
    // call gives the menu the account in force.
    if (_notesMenuController)
        _notesMenuController->setSelectedNote(_selectedNote, _selectedFolder, _selectedAccount);
}

// --- the destination menu and title ------------------------------------------------------------------

void SVSEMacViewController::titleViewDidClick(const std::shared_ptr<SVSEMacNoteTitleView>& titleView) {
    auto container = _outlets.titleViewContainer.lock();
    if (!_notesMenuController || !container)
        return;
    const bool rightToLeft =
        titleView && titleView->userInterfaceLayoutDirection() == NSUserInterfaceLayoutDirection::RightToLeft;
    // The menu starts 20 points outside the leading edge: at x -20, or for a title 200 wide in a
    // right-to-left layout at x 220.
    NSPoint location = NSMakePoint(rightToLeft ? titleView->bounds().size.width + 20.0 : -20.0,
                                   NSMaxY(container->bounds()) - 3.0);
    _notesMenuController->setSelectedNote(_selectedNote, _selectedFolder, _selectedAccount);
    // The pop-up is placed so that this item lies at the location, which puts the current
    // destination over the title.
    auto item = _notesMenuController->rootMenuItemForSelectedNote();
    // Done before the menu opens, because the pop-up call does not return until the menu has
    // closed.
    setIsShowingSearchResults(false);
    _notesMenuController->menu()->popUpMenuPositioningItem(item, location, container);
}

void SVSEMacViewController::menuController(SVSEMacMenuController& controller,
                                           const std::shared_ptr<SVNote>& selectedNote,
                                           const std::shared_ptr<SVFolder>& folder,
                                           const std::shared_ptr<SVAccount>& account) {
    // The pop-up it was chosen in has just read the accounts: the title need not read them again.
    selectionChangedToNote(selectedNote, folder, account, controller.activeAccountCountOfLastPopUp());
}

// --- text views ------------------------------------------------------------------------------------

void SVSEMacViewController::commandEnterPressed(const std::shared_ptr<SVSEMacTextView>&) {
    // Taking the focus away ends the editing in the text view before the save reads its text.
    if (auto view = viewIfLoaded())
        if (auto window = view->window())
            window->makeFirstResponder(nullptr);
    saveButtonPressed();
}

bool SVSEMacViewController::textView(const std::shared_ptr<NSTextView>& textView,
                                     const std::string& command) {
    auto window = textView ? textView->window() : nullptr;
    // Answering false leaves other commands to the text view. The two tab commands are answered
    // with true even when there is no window, so no tab character gets into the text.
    if (command != "insertTab:" && command != "insertBacktab:")
        return false;
    if (window) {
        // The layouts hide and show parts of the sheet, so the order of the key views is worked
        // out again before moving along it.
        window->recalculateKeyViewLoop();
        if (command == "insertTab:")
            window->selectNextKeyView(nullptr);
        else
            window->selectPreviousKeyView(nullptr);
    }
    scrollToTextSelectionIfNecessary();
    return true;
}

void SVSEMacViewController::textViewDidChangeSelection(const NSNotification& notification) {
    scrollTextViewSelectionToVisible(notification.objectAs<NSTextView>());
}

void SVSEMacViewController::scrollToTextSelectionIfNecessary() {
    std::weak_ptr<SVSEMacViewController> weakSelf = self<SVSEMacViewController>();
    // Put off to a later turn of the main queue, so that it reads the first responder after the
    // command that moves the focus has finished. The sheet may be gone by then, hence the weak
    // pointer.
    dispatchMainAfterDelay(0.0, [weakSelf] {
        auto controller = weakSelf.lock();
        auto view = controller ? controller->viewIfLoaded() : nullptr;
        auto window = view ? view->window() : nullptr;
        if (!window)
            return;
        auto first = window->firstResponder();
        for (const auto& textView : {controller->topTextView(), controller->bottomTextView()})
            if (textView && first == textView)
                controller->scrollTextViewSelectionToVisible(textView);
    });
}

void SVSEMacViewController::scrollTextViewSelectionToVisible(const std::shared_ptr<NSTextView>& textView) {
    auto scroll = _outlets.scrollView.lock();
    auto document = scroll ? scroll->documentView() : nullptr;
    // Without a window the two conversions below would have no common coordinates to go through.
    if (!document || !textView || !textView->window())
        return;
    // The selection goes from the text view to the window and from there to the document; a nil
    // view stands for the window's coordinates.
    NSRect inWindow = textView->convertRectToView(SVSEMacTextView::firstSelectionRect(*textView), nullptr);
    document->scrollRectToVisible(document->convertRectFromView(inWindow, nullptr));
}

// --- search ------------------------------------------------------------------------------------------

std::shared_ptr<SVNote>
SVSEMacViewController::currentSelectedNoteForSearchController(SVSEMacSearchController&) {
    return _selectedNote;
}
std::shared_ptr<SVFolder>
SVSEMacViewController::currentSelectedFolderForSearchController(SVSEMacSearchController&) {
    return _selectedFolder;
}

void SVSEMacViewController::searchControllerDidRecieveResults(SVSEMacSearchController& controller) {
    auto field = searchField();
    // An answer can arrive after the field was emptied; its rows must not open the results again.
    setIsShowingSearchResults(controller.hasSearchResults() && field && !field->stringValue().empty());
}

void SVSEMacViewController::searchController(SVSEMacSearchController&,
                                             const std::shared_ptr<SVSEMacSearchResultItem>& item) {
    if (!_titleView)
        return;
    if (item && (item->note() || item->folder())) {
        // Only the title follows the highlighted row; the destination stays until it is confirmed.
        _titleView->setNote(item->note(), item->folder(), accountOfItem(*item));
    } else {
        // With no note or folder highlighted, the title goes back to the real destination.
        _titleView->setNote(_selectedNote, _selectedFolder, _selectedAccount);
    }
}

void SVSEMacViewController::searchControllerDidConfirmSelection(
    SVSEMacSearchController&, const std::shared_ptr<SVSEMacSearchResultItem>& item) {
    setIsShowingSearchResults(false);
    if (auto field = searchField())
        field->setStringValue("");
    // A nil item leaves the destination alone, but the search is closed all the same.
    if (item) {
        selectionChangedToNote(item->note(), item->folder(), accountOfItem(*item));
    }
    if (auto view = viewIfLoaded())
        if (auto window = view->window())
            window->makeFirstResponder(nullptr);
}

void SVSEMacViewController::searchControllerDidDismiss(SVSEMacSearchController&) {
    // The flag has to follow a dismissal that began in the results window; if it stayed true, the
    // next request to show the results would look like no change and do nothing.
    setIsShowingSearchResults(false);
}

void SVSEMacViewController::searchStringChanged(const std::shared_ptr<NSTextField>& sender) {
    // Trimming makes a field that holds just spaces count as empty, and searchForString expects
    // text that is trimmed and not empty.
    std::string text = sender ? trimmed(sender->stringValue()) : std::string();
    if (!text.empty()) {
        if (_searchController)
            _searchController->searchForString(text);
    } else {
        setIsShowingSearchResults(false);
    }
}

void SVSEMacViewController::searchFieldDidEndSearching() {
    setIsShowingSearchResults(false);
}

bool SVSEMacViewController::searchFieldDoCommandBySelector(const std::string& command) {
    // While the results show, these keys belong to the list. They are answered with true even when
    // there is no row to move to or confirm, so that the field does not act on them as well.
    if (command == "moveDown:" || command == "moveUp:" || command == "insertNewline:") {
        if (!_isShowingSearchResults || !_searchController)
            return false;
        if (command == "moveDown:")
            _searchController->selectNextValidRowIfPossible();
        else if (command == "moveUp:")
            _searchController->selectPreviousValidRowIfPossible();
        else
            _searchController->confirmSelectionIfPossible();
        return true;
    }
    // Tab closes the results but still ends in false, so the field makes the move itself, along
    // the key view order just worked out again.
    if (command == "insertTab:" || command == "insertBacktab:") {
        if (auto view = viewIfLoaded())
            if (auto window = view->window())
                window->recalculateKeyViewLoop();
        setIsShowingSearchResults(false);
        scrollToTextSelectionIfNecessary();
    }
    return false;
}

void SVSEMacViewController::setIsShowingSearchResults(bool showing) {
    if (_isShowingSearchResults == showing)
        return;
    // Set before the window is shown or hidden: a dismissal reported from inside hide() comes back
    // here with false, finds nothing to change and stops.
    _isShowingSearchResults = showing;
    if (!_searchController)
        return;
    // A request to show the results before the view is loaded ends in hide(), since there is no
    // sheet to place them on.
    if (auto view = viewIfLoaded(); showing && view) {
        // The results are in another window and do not inherit the appearance of the sheet's view,
        // so it is handed to them each time they open.
        if (auto results = _searchController->view())
            results->setAppearance(view->effectiveAppearance());
        _searchController->showForView(searchField());
    } else {
        _searchController->hide();
    }
}

void SVSEMacViewController::updateAppearanceIfNecessary() {
    // Aqua pins the sheet to the light look; a nil appearance lets it inherit the one of its
    // window again.
    if (auto view = viewIfLoaded())
        view->setAppearance(sv_alwaysShowLightContent() ? NSAppearance::appearanceNamed(NSAppearanceNameAqua)
                                                        : nullptr);
    // Passed to the results at once instead of being left to the appearance observation, which
    // reports through the main queue.
    appearanceDidChange();
}

void SVSEMacViewController::appearanceDidChange() {
    auto view = viewIfLoaded();
    if (view && _searchController)
        _searchController->setAppearance(view->effectiveAppearance());
}

void SVSEMacViewController::alwaysShowLightContentDidChange() {
    updateAppearanceIfNecessary();
}

void SVSEMacViewController::closeSearchWindowIfNecessaryForEvent(const std::shared_ptr<NSEvent>& event) {
    if (!_isShowingSearchResults || !event)
        return;
    // Compared on the screen: the results are in a window of their own, whose coordinates are
    // not the sheet's.
    auto eventWindow = event->window();
    auto sheetView = viewIfLoaded();
    if (!eventWindow && sheetView)
        eventWindow = sheetView->window();
    if (!eventWindow)
        return;
    const NSPoint point = eventWindow->convertPointToScreen(event->locationInWindow());
    auto field = searchField();
    // Takes a view's bounds through its window to the screen, where the click is too. A view
    // without a window contains no point.
    auto inView = [&](const std::shared_ptr<NSView>& view) {
        auto window = view ? view->window() : nullptr;
        return window && NSPointInRect(point, window->convertRectToScreen(
                                                  view->convertRectToView(view->bounds(), nullptr)));
    };
    // A click on a row must still find the list open to choose it, and one in the field goes on
    // with the search; both leave the results alone.
    if (inView(field) || (_searchController && inView(_searchController->view())))
        return;
    setIsShowingSearchResults(false);
}

// --- Save --------------------------------------------------------------------------------------------

void SVSEMacViewController::setSaving(bool saving) {
    if (auto save = saveButton())
        save->setEnabled(!saving);
    if (auto spinner = progressIndicator()) {
        if (saving)
            spinner->startAnimation(nullptr);
        else
            spinner->stopAnimation(nullptr);
    }
}

void SVSEMacViewController::presentAlert(const std::string& messageText,
                                         const std::optional<std::string>& informativeText,
                                         std::function<void()> completion) {
    auto alert = NSAlert::make();
    alert->setMessageText(messageText);
    if (informativeText)
        alert->setInformativeText(*informativeText);
    auto save = saveButton();
    // The completion runs once the alert is closed, whatever the answer. This method returns
    // before that, so a caller must leave what follows to the completion.
    alert->beginSheetModalForWindow(save ? save->window() : nullptr,
                                    [completion = std::move(completion)](NSModalResponse) {
                                        if (completion)
                                            completion();
                                    });
}

void SVSEMacViewController::refuseSave(const std::string& messageText, const std::string& informativeText) {
    // Closing the alert reopens the sheet, so saveButtonPressed can return right after this call
    // although the save is still marked as running.
    presentFailedSaveAlert(messageText, informativeText);
}

SVAddAttachmentsManagerAttachmentInfos SVSEMacViewController::attachmentsToSave() const {
    // Shared text shown in the upper text view is saved once, as the text before.
    auto infos = attachments();
    // Removed from the copy alone; _attachments keeps the item.
    if (_textInTopView)
        std::erase(infos, _textInTopView);
    return infos;
}

void SVSEMacViewController::saveButtonPressed() {
    // Command-Return reaches here whatever the button shows: before the shared items have
    // arrived, and while a save runs or its alert is up, Save does nothing.
    auto save = saveButton();
    if (_showingNoAccountView || !_attachmentsArrived || _saveInProgress || (save && !save->isEnabled()))
        return;
    // From here each way out either completes the request or ends in reopenAfterFailedSave, which
    // clears the flag. A new early return has to do the same, or Save stays dead.
    _saveInProgress = true;
    setSaving(true);

    // Asked again although selectionChangedToNote has checked, because the destination may have
    // been locked or closed since. One that is not chosen counts as open here; having neither is
    // dealt with further down.
    const auto [noteEditable, folderOpen] = onSharedContext([&] {
        return std::pair(!_selectedNote || _selectedNote->isEditable(),
                         !_selectedFolder || _selectedFolder->canMoveAddOrDeleteContents());
    });
    if (!noteEditable) {
        SVSharingExtensionLog().error("Trying to add contents to a non-editable note");
        refuseSave(NSLocalizedString(kNoteCannotChangeText), NSLocalizedString(kChooseAnotherText));
        return;
    }
    if (!folderOpen) {
        SVSharingExtensionLog().error("Trying to add contents to a non-editable folder");
        refuseSave(NSLocalizedString(kFolderCannotTakeNotesText), NSLocalizedString(kChooseAnotherText));
        return;
    }

    if (auto field = searchField())
        field->setStringValue("");
    if (_searchController)
        _searchController->hide();
    // Set directly, since the window was hidden just above and setIsShowingSearchResults would
    // hide it a second time.
    _isShowingSearchResults = false;

    auto textBefore = this->textBefore();
    auto textAfter = this->textAfter();
    // The chosen folder comes first, then the default folder of the selected account, then that of
    // the store. It is worked out even when a note is chosen, but finishSave then prefers the
    // note.
    const std::shared_ptr<SVFolder> folder = onSharedContext([&] {
        auto chosen = _selectedFolder;
        if (!chosen && _selectedAccount)
            chosen = _selectedAccount->defaultFolder();
        // Once the sheet is up, a share without a destination goes to the default folder.
        if (!chosen && _extractionStarted)
            if (auto context = SVSESharedObjectContext())
                chosen = SVFolder::defaultFolderInContext(*context);
        return chosen;
    });
    if (!_selectedNote && !folder) {
        // Nothing to save into: saying so beats completing the request as if the items were saved.
        SVSharingExtensionLog().error("There is neither a note nor a folder to add the contents to");
        refuseSave(NSLocalizedString("There is no folder to save this note in."),
                   NSLocalizedString("Choose a note or folder to save to."));
        return;
    }

    // The limits count what the save writes: descriptions that become attachments, and every
    // text with the line breaks between the parts.
    const auto infos = attachmentsToSave();
    const NSUInteger count = SVAddAttachmentsManager::attachmentCount(infos);
    const auto& configuration = SVCloudConfiguration::sharedConfiguration();
    const NSUInteger maxAttachments = configuration.maxAttachmentsPerNote();

    enum class Check { CountExceeded, LengthExceeded, Passed } check = Check::Passed;
    // Kept apart from check, because it does not stop the save: the user is warned, and the save
    // goes on without the items that are too large.
    bool tooLarge = false;
    NSUInteger visible = 0;
    onSharedContext([&] {
        if (_selectedNote) {
            // The sheet read the note with what it shows alone (the remembered note, a listed
            // one): its text, read now on its own, would take a statement of its own. Read again
            // whole, the note brings its text in the statement its save reads it with, and as the
            // store has it now, as the text alone would have come. A note changed here keeps its
            // changes.
            if (!_selectedNote->hasChanges())
                if (auto context = _selectedNote->managedObjectContext())
                    context->refreshObject(_selectedNote, false);
            // A note without a text string counts as empty, so just the inserted text is measured.
            auto mergeable = _selectedNote->mergeableString();
            // Held as UTF-16, so size() counts code units: a character outside the basic plane,
            // such as U+1F600, counts as 2.
            const std::u16string current = mergeable ? mergeable->string() : std::u16string();
            // Only the first limit that fails is named, and the count of attachments is tested
            // before the length.
            if (!_selectedNote->canAddAttachments(count))
                check = Check::CountExceeded;
            else if (!_selectedNote->allowsNewTextLength(
                         current.size() +
                         SVAddAttachmentsManager::lengthOfInsertion(infos, textBefore, textAfter, current)))
                check = Check::LengthExceeded;
            // Serves the wording of the alert: with 97 attachments in a note that may hold 100, it
            // offers 100 - 97 = 3 more.
            visible = _selectedNote->visibleTopLevelAttachments().size();
        } else if (count > maxAttachments) {
            check = Check::CountExceeded;
        } else if (SVAddAttachmentsManager::lengthOfInsertion(infos, textBefore, textAfter, u"") >=
                   SVNote::maxNoteTextLength()) {
            // The comparison refuses a new note whose text is exactly as long as the maximum.
            check = Check::LengthExceeded;
        }
        // The sizes are looked at for an existing note. Items that the save to a new note skips
        // for their size come back through handleSaveOutcome, which then shows the size alert
        // itself.
        if (check != Check::Passed || !_selectedNote)
            return;
        for (const auto& info : infos) {
            uint64_t size = info->mediaData() ? info->mediaData()->length() : 0;
            // Data of length 0 counts as no data, and the file is asked instead.
            if (size == 0 && info->mediaURL()) {
                // Sized as the save will read it.
                auto fileSize = info->mediaSize();
                if (!fileSize) {
                    SVSharingExtensionLog().error("Error:(%@) retriving attributes of file at path(%@)",
                                                  std::string("the file cannot be read"),
                                                  info->mediaURL()->path());
                    // A file that cannot be sized raises no size warning; the remaining items are
                    // still looked at.
                    continue;
                }
                size = *fileSize;
            }
            if (size != 0 && _selectedNote->attachmentExceedsMaxSizeAllowed(size))
                tooLarge = true;
        }
    });

    const bool allowed = check == Check::Passed;
    std::weak_ptr<SVSEMacViewController> weakSelf = self<SVSEMacViewController>();
    // The texts and the folder are captured as they are now, so the save writes the texts that
    // were measured, however long the alert stays up. The sheet itself is held weakly.
    auto finish = [weakSelf, allowed, textBefore, textAfter, folder, tooLarge] {
        if (auto controller = weakSelf.lock())
            controller->finishSave(allowed, textBefore, textAfter, folder, tooLarge);
    };
    // The case of a full note comes first: with 100 of 100 used there is no number left to offer,
    // so the alert names none.
    if (check == Check::CountExceeded && visible >= maxAttachments) {
        presentAlert(NSLocalizedString("Maximum attachments reached."), std::nullopt, finish);
    } else if (check == Check::CountExceeded && _selectedNote) {
        // visible < maxAttachments here, so the difference cannot wrap.
        presentAlert(NSLocalizedString("Too many attachments."),
                     NSStringWithFormat(NSLocalizedString("At most %lu more attachments can be added."),
                                        static_cast<unsigned long>(maxAttachments - visible)),
                     finish);
    } else if (check == Check::CountExceeded) {
        presentAlert(NSLocalizedString("Too many attachments."),
                     NSStringWithFormat(NSLocalizedString("At most %lu attachments can be added."),
                                        static_cast<unsigned long>(maxAttachments)),
                     finish);
    } else if (check == Check::LengthExceeded) {
        presentAlert(NSLocalizedString("Maximum note length reached."), std::nullopt, finish);
    } else if (tooLarge) {
        presentSizeAlert(infos.size(), finish);
    } else {
        finish();
    }
}

void SVSEMacViewController::presentSizeAlert(size_t itemCount, std::function<void()> completion) {
    // Shifting by 20 turns megabytes into bytes: 100 becomes 104,857,600. The memory style counts
    // 1024 times 1024 bytes to the megabyte, so the text reads 100 MB again.
    const std::string sizeText =
        SVSEByteCountString(SVCloudConfiguration::sharedConfiguration().maximumAttachmentSizeMB() << 20,
                            SVSEByteCountStyle::Memory);
    // The wording follows the count the caller gives: all the items to save when warning ahead,
    // just the items left over after a save.
    if (itemCount == 1) {
        presentAlert(
            NSLocalizedString("Large Attachment."),
            NSStringWithFormat(
                NSLocalizedString(
                    "To add this attachment to your note, you\u2019ll need to make it smaller than %@."),
                sizeText),
            std::move(completion));
    } else {
        presentAlert(
            NSLocalizedString("Large Attachments"),
            NSStringWithFormat(
                NSLocalizedString(
                    "Some of these attachments are too large. Each attachment must be smaller than %@."),
                sizeText),
            std::move(completion));
    }
}

void SVSEMacViewController::finishSave(bool allowed, std::shared_ptr<NSAttributedString> textBefore,
                                       std::shared_ptr<NSAttributedString> textAfter,
                                       std::shared_ptr<SVFolder> folder, bool sizeWarned) {
    auto manager = SVSharingExtensionAttachmentsManager::sharedManager();
    // Shared items that gave nothing to save are named once, with the save that leaves them out.
    const size_t unreadable = _unreadableItemsReported ? 0 : manager->unreadableItemCount();
    const std::optional<std::string> unreadableCountText =
        unreadable == 0 ? std::nullopt
                        : std::optional(NSStringWithFormat(
                              NSLocalizedString(unreadable == 1 ? "%lu shared item couldn\u2019t be read."
                                                                : "%lu shared items couldn\u2019t be read."),
                              static_cast<unsigned long>(unreadable)));
    // Pictures of shared rich text that cannot be shown here are left out, and named.
    const auto pictures = _unreadableItemsReported ? std::vector<std::string>{} : manager->unsavedPictures();
    std::optional<std::string> unreadableText = unreadableCountText;
    if (!pictures.empty()) {
        std::string names;
        for (const auto& name : pictures)
            names += (names.empty() ? "" : ", ") + name;
        auto picturesText = NSStringWithFormat(
            NSLocalizedString(pictures.size() == 1
                                  ? "The shared rich text holds a picture that can\u2019t be shown here: %@."
                                  : "The shared rich text holds pictures that can\u2019t be shown here: %@."),
            names);
        unreadableText = unreadableText ? *unreadableText + " " + picturesText : picturesText;
    }
    bool wrote = false;
    if (allowed) {
        // Read again at this moment: after a save that wrote a part, the list holds just what is
        // still to be written.
        const auto infos = attachmentsToSave();
        const bool somethingToSave = !infos.empty() || textBefore || textAfter;
        if (!somethingToSave) {
            // Completing would tell the sharing application that its items were saved.
            SVSharingExtensionLog().error("There is nothing to save");
            // This alert already names the unreadable items, so a later save need not name them
            // again.
            _unreadableItemsReported = true;
            presentFailedSaveAlert(NSLocalizedString("There\u2019s nothing to save."),
                                   unreadableText ? unreadableText
                                                  : std::optional(NSLocalizedString(
                                                        "The shared items hold nothing that can be saved.")));
            return;
        }
        auto context = SVSESharedObjectContext();
        bool saved = false;
        SVAddAttachmentsManager::SaveResult result;
        if (context && somethingToSave) {
            context->performBlockAndWait([&] {
                // A chosen note wins over the folder, which is used to make a new note. saved
                // tells that a save was run, not that it succeeded; the result fetched below says
                // what was written.
                if (auto note = _selectedNote) {
                    manager->saveAttachments(infos, note, textBefore, textAfter);
                    saved = true;
                } else if (folder) {
                    (void)manager->saveAttachmentsToNewNote(infos, folder, textBefore, textAfter);
                    saved = true;
                }
            });
            result = manager->lastSaveResult();
        }
        // On false handleSaveOutcome has already arranged for the sheet to reopen, so the request
        // must not be completed here.
        if (saved && !handleSaveOutcome(result, sizeWarned))
            return;
        wrote = saved;
    }
    if (wrote && unreadableText) {
        // Set when the alert goes up, so the same items are not named a second time.
        _unreadableItemsReported = true;
        std::weak_ptr<SVSEMacViewController> weakSelf = self<SVSEMacViewController>();
        // When unreadable items and lost pictures come together, the title speaks of the items,
        // while the text below it names both.
        presentAlert(NSLocalizedString(unreadable == 0
                                           ? (pictures.size() == 1 ? "A picture couldn\u2019t be saved."
                                                                   : "Some pictures couldn\u2019t be saved.")
                                       : unreadable == 1 ? "An item couldn\u2019t be read."
                                                         : "Some items couldn\u2019t be read."),
                     NSStringWithFormat(NSLocalizedString("%@ The other items were saved."), *unreadableText),
                     [weakSelf] {
                         if (auto controller = weakSelf.lock())
                             controller->completeRequest();
                     });
        return;
    }
    completeRequest();
}

void SVSEMacViewController::completeRequest() {
    auto manager = SVSharingExtensionAttachmentsManager::sharedManager();
    // The sheet is done: the store changes of its own save, or any later, need no refreshed menu.
    if (auto context = SVSESharedObjectContext(); context && _observingStoreChanges) {
        NSNotificationCenter::defaultCenter()->removeObserver(
            static_cast<const void*>(this), NSManagedObjectContextObjectsDidChangeNotification,
            NSAny(context));
        _observingStoreChanges = false;
    }
    if (_refreshMenuDelayer)
        _refreshMenuDelayer->cancelPreviousFireRequests();
    // The block holds the manager and not the sheet, which may be gone by the time the host runs
    // it.
    if (_extensionContext)
        _extensionContext->completeRequestReturningItems(
            {}, [manager](bool expired) { manager->completeExtensionRequest(expired); });
}

// Answers true when the request may be completed. On false the sheet stays open, and either an
// alert that reopens it is up or it has been reopened already.
bool SVSEMacViewController::handleSaveOutcome(const SVAddAttachmentsManager::SaveResult& result,
                                              bool sizeWarned) {
    std::string messageText;
    std::optional<std::string> informativeText;
    if (result.error) {
        SVSharingExtensionLog().error("The shared items were not saved: %@", *result.error);
        const bool intoNote = _selectedNote != nullptr;
        // A code has a meaning only within its domain, so the code of an error from another domain
        // is replaced by 0 instead of being compared with the cases.
        switch (result.error->domain() == SVErrorDomain ? result.error->code() : 0) {
        case NSFileNoSuchFileError:
        case SVErrorCodeNoteLocked:
            messageText = NSLocalizedString(intoNote ? kNoteCannotChangeText : kFolderCannotTakeNotesText);
            informativeText = NSLocalizedString(kChooseAnotherText);
            break;
        case SVErrorCodeTooManyAttachments:
            messageText = NSLocalizedString("Too many attachments.");
            informativeText = NSLocalizedString(kChooseAnotherText);
            break;
        case SVErrorCodeNoteLengthExceeded:
            messageText = NSLocalizedString("Maximum note length reached.");
            informativeText = NSLocalizedString(kChooseAnotherText);
            break;
        default:
            messageText = NSLocalizedString("The note couldn\u2019t be saved.");
            informativeText = result.error->localizedDescription();
            break;
        }
        presentFailedSaveAlert(messageText, informativeText);
        return false;
    }

    // Items the size alert announced are left out as the user was told, as long as the save
    // wrote something; anything else that was not written keeps the sheet open.
    SVAddAttachmentsManagerAttachmentInfos notWritten = result.failed;
    const bool nothingWritten = result.writtenCount() == 0;
    // Take three items of which one is too large. If the user was warned and two were written,
    // notWritten stays empty and the request completes; without the warning that item is added and
    // the sheet stays open. If nothing at all was written, the items skipped for size count even
    // after a warning.
    if (!sizeWarned || nothingWritten)
        notWritten.insert(notWritten.end(), result.skippedForSize.begin(), result.skippedForSize.end());
    if (notWritten.empty())
        return true;

    SVSharingExtensionLog().error("%@ of the shared items were not saved",
                                  static_cast<int64_t>(notWritten.size()));
    if (!nothingWritten) {
        // What was written stays written; Save again offers only the rest.
        setAttachments(notWritten);
        // Its text was written as the text before, and the list now holds nothing but the rest, so
        // there is no item left to leave out.
        _textInTopView = nullptr;
        // The texts went into the note with this save; if they stayed in the views, the next Save
        // would write them a second time.
        for (const auto& textView : {topTextView(), bottomTextView()})
            if (textView)
                if (auto storage = textView->textStorage())
                    storage->replaceCharactersInRange(NSRange{0, storage->length()}, u"");
        // After a save that made a new note, the rest must go into that same note and not into
        // another new one.
        if (result.note)
            selectionChangedToNote(result.note, nullptr, nullptr);
    }
    if (result.failed.empty()) {
        // Only items too large were left: the user was warned of them before the save already.
        if (sizeWarned)
            reopenAfterFailedSave();
        else
            presentSizeAlertThenReopen(notWritten.size());
        return false;
    }
    messageText = NSLocalizedString(notWritten.size() == 1 ? "An item couldn\u2019t be saved."
                                                           : "Some items couldn\u2019t be saved.");
    informativeText =
        NSStringWithFormat(NSLocalizedString("%lu of the shared items couldn\u2019t be added to the note."),
                           static_cast<unsigned long>(notWritten.size()));
    presentFailedSaveAlert(messageText, informativeText);
    return false;
}

void SVSEMacViewController::reopenAfterFailedSave() {
    // Takes back the two marks saveButtonPressed made; without this Save would not react again.
    _saveInProgress = false;
    setSaving(false);
    // A destination that is gone or closed now is dropped, so the title shows where Save goes.
    refreshMenu();
}

void SVSEMacViewController::presentFailedSaveAlert(const std::string& messageText,
                                                   const std::optional<std::string>& informativeText) {
    // Held weakly, so the sheet can go away while its alert is still up.
    std::weak_ptr<SVSEMacViewController> weakSelf = self<SVSEMacViewController>();
    presentAlert(messageText, informativeText, [weakSelf] {
        if (auto controller = weakSelf.lock())
            controller->reopenAfterFailedSave();
    });
}

void SVSEMacViewController::presentSizeAlertThenReopen(size_t itemCount) {
    std::weak_ptr<SVSEMacViewController> weakSelf = self<SVSEMacViewController>();
    // The same size alert as before a save, but closing it reopens the sheet instead of going on
    // to write.
    presentSizeAlert(itemCount, [weakSelf] {
        if (auto controller = weakSelf.lock())
            controller->reopenAfterFailedSave();
    });
}

// --- Cancel and the no-account view ------------------------------------------------------------------

bool SVSEMacViewController::discardUnsavedLinks() {
    bool stored = false;
    for (const auto& info : attachments()) {
        auto attachment = info->attachment();
        // Items without an attachment are passed over. In the block below discardLink stands
        // before the ||, so it runs for each link; the other way round, the first stored link
        // would keep the later ones from being discarded.
        auto context = attachment ? attachment->managedObjectContext() : nullptr;
        if (context)
            context->performBlockAndWait(
                [&] { stored = SVSharingExtensionAttachmentsManager::discardLink(attachment) || stored; });
    }
    return stored;
}

void SVSEMacViewController::cancelButtonPressed() {
    const bool stored = discardUnsavedLinks();
    // Emptied after the links were discarded, so that the destructor finds none to discard a
    // second time.
    setAttachments({});
    if (auto field = searchField())
        field->setStringValue("");
    if (_searchController)
        _searchController->hide();
    // Cancel writes nothing: what the sheet changed and did not save (the links it held, their
    // pictures) is dropped. Only a link that reached the store after all must be deleted there.
    // The cancel goes on whatever that save does: the user asked to leave, and nothing of theirs
    // is in it, so a failure is only logged.
    auto noteContext = SVNoteContext::sharedContext();
    if (noteContext && stored) {
        if (!noteContext->save())
            SVLog::ui().log("The share was cancelled, but clearing its shared links could not be saved");
    } else if (auto context = noteContext ? noteContext->managedObjectContext() : nullptr) {
        context->performBlockAndWait([&] { context->rollback(); });
    }
    if (_extensionContext)
        _extensionContext->cancelRequestWithError(userCancelledError());
}

void SVSEMacViewController::setUpNoAccountView() {
    if (auto label = _outlets.noAccountTitleLabel.lock())
        label->setFont(NSFont::boldSystemFontOfSize(13.0));
    if (auto label = _outlets.noAccountAdditionalInfoLabel.lock())
        label->setFont(NSFont::systemFontOfSize(12.0));
    if (auto icon = _outlets.noAccountIconImage.lock())
        icon->setImage(createAppIconImage());
}

std::shared_ptr<NSImage> SVSEMacViewController::createAppIconImage() {
    return SVIconService::iconForBundleIdentifier(kSVVelloeBundleIdentifier);
}

void SVSEMacViewController::noAccountGotoVelloeButtonPressed() {
    ApplicationOpener opener;
    {
        std::lock_guard lock(gOpenerMutex);
        // Copied under the lock and called after it is released: an opener that takes long would
        // otherwise block other callers, and one that sets a new opener would wait for a lock its
        // own thread holds.
        opener = applicationOpener();
    }
    // A null error means the application was opened. Having no opener at all is treated as a
    // failure and logged like one.
    std::shared_ptr<NSError> error =
        opener ? opener(kSVVelloeBundleIdentifier)
               : std::make_shared<NSError>(NSCocoaErrorDomain, NSFileNoSuchFileError,
                                           NSDictionary{{NSLocalizedDescriptionKey,
                                                         NSAny("No application can be opened from here.")}});
    if (error)
        SVSharingExtensionLog().error("Error launching Velloe: %@", *error);
    // The request ends as cancelled whether or not the application opened, since nothing was
    // saved.
    cancelButtonPressed();
}

void SVSEMacViewController::noAccountCancelButtonPressed() {
    // viewWillAppear starts no extraction for the no-account view, so there are no links or texts
    // to discard first.
    if (_extensionContext)
        _extensionContext->cancelRequestWithError(userCancelledError());
}
