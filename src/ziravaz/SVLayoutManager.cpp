/*
 * Makes, files, hides, shows and removes the views that stand in a note's text for attachments and
 * checklist buttons, each under an identifier. A view is made on first request and filed as
 * active; hiding and showing move it between the active and the hidden dictionary, while
 * scroll-out messages wait in a pending list for a delayer. Controllers, providers and cached
 * inline locations are filed under the same identifier, so a removal has to reach them too. Edits
 * of the text request a sweep that drops views whose attachment is gone, put off until the storage
 * has finished editing.
 */
#include "ziravaz/SVLayoutManager.h"
#include "foundation/ConstantInitialization.h"

#include "appkit/NSView.h"
#include "appkit/NSViewController.h"
#include "appkit/text/NSTextAttachment.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextView.h"
#include "attachments/SVAbstractAttachmentViewController.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVAttachmentViewControllerInitializing.h"
#include "attachments/SVTextAttachmentLocationCache.h"
#include "attachments/SVTextAttachmentViewProvider.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSError.h"
#include "foundation/NSOperationQueue.h"
#include "foundation/NSRunLoop.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVSelectorDelayer.h"
#include "velloe_ui/SVAuthorHighlightsController.h"
#include "velloe_ui/SVBaseAttachmentView.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVMZoomController.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager+Internal.h"
#include "ziravaz/SVMacBaseTextView.h"

namespace {

// How long a hidden view waits before it is told that it scrolled out.
constexpr NSTimeInterval kScrollOutDelay = 0.1;

// Moves the entry to the other dictionary under the same identifier, holding `view` there. The
// identifier's characters move with it: a scroll hides and shows views all the time, and a copy
// of the identifier each time would cost more than the move.
void moveSupplementalView(SVLayoutManager::ViewDictionary<NSView>& from,
                          SVLayoutManager::ViewDictionary<NSView>::iterator entry,
                          SVLayoutManager::ViewDictionary<NSView>& to, const std::shared_ptr<NSView>& view) {
    // The entry takes the view the caller passes, which replaces whatever was filed under the
    // identifier before.
    from.moveTo(entry, to)->second = view;
}

// A missing key gives null and leaves the dictionary as it was; the index operator would add an
// empty entry, and could not be used on a const dictionary.
template <class Dictionary>
typename Dictionary::mapped_type lookup(const Dictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : it->second;
}

} // namespace

// The kinds are tried in turn and the first that fits answers. A view of none of them gives an
// empty string, which callers treat as having no identifier.
std::string SVSupplementalViewIdentifier(const NSView& view) {
    if (auto supplemental = dynamic_cast<const SVSupplementalView*>(&view))
        return supplemental->viewIdentifier();
    if (auto button = dynamic_cast<const SVTodoButton*>(&view))
        return button->viewIdentifier();
    if (auto attachmentView = dynamic_cast<const SVBaseAttachmentView*>(&view))
        return attachmentView->viewIdentifier();
    if (auto inlineView = dynamic_cast<const SVInlineAttachmentView*>(&view))
        return inlineView->viewIdentifier();
    return {};
}

// ---- Creation and teardown ----

SVLayoutManager::SVLayoutManager() {
    setTypesetter(SVMTypesetter::make());
}

std::shared_ptr<SVLayoutManager> SVLayoutManager::make() {
    return makeForTemporaryProcessing(false);
}

std::shared_ptr<SVLayoutManager> SVLayoutManager::makeForTemporaryProcessing(bool temporary) {
    auto layoutManager = std::make_shared<SVLayoutManager>();
    // A second step after construction, because the location cache and the delayer are given a
    // shared pointer to this object, and none exists until make_shared has returned.
    layoutManager->initForTemporaryProcessing(temporary);
    return layoutManager;
}

void SVLayoutManager::initForTemporaryProcessing(bool temporary) {
    // A layout manager for temporary processing hears no notifications. Since _observing then
    // stays false, a later setTextStorage does not register it either.
    if (!temporary)
        observeNotifications();
    _inlineAttachmentLocationCache = SVTextAttachmentLocationCache::make(
        self<SVLayoutManager>(), SVTextAttachmentType::of<SVInlineTextAttachment>("SVInlineTextAttachment"));
    _updateHiddenViewsDelayer = SVSelectorDelayer::make<SVLayoutManager>(
        self<SVLayoutManager>(),
        [](SVLayoutManager& layoutManager) { layoutManager.updateHiddenSupplementalViews(); },
        kScrollOutDelay, true, true);
}

SVLayoutManager::~SVLayoutManager() {
    // The sources of later calls are shut off first, the delayer and then the notifications, so
    // that neither reaches an object whose views are already being taken down.
    if (_updateHiddenViewsDelayer)
        _updateHiddenViewsDelayer->cancelPreviousFireRequests();
    stopObservingNotifications();
    clearAllSupplementalViews();
}

void SVLayoutManager::observeNotifications() {
    auto center = NSNotificationCenter::defaultCenter();
    // Keyed by identity: the destructor removes every registration before the object goes.
    const void* observer = this;
    // A store posts these on the thread that saved, a background save's worker included: they are
    // heard on the main queue, where this object lives and is destroyed, so that a worker never
    // runs into it (or into its freed memory) while the main thread tears it down.
    const auto main = NSOperationQueue::mainQueue();
    center->addObserver(observer, SVAttachmentDidLoadNotification, NSAny(), main,
                        [this](const NSNotification& notification) { attachmentDidLoad(notification); });
    center->addObserver(observer, SVMediaDidLoadNotification, NSAny(), main,
                        [this](const NSNotification& notification) { mediaDidLoad(notification); });
    observeEndEditingOfTextStorage();
    center->addObserver(observer, SVAttachmentInlineDrawingMergeableDataDidChangeNotification, NSAny(), main,
                        [this](const NSNotification& notification) {
                            attachmentInlineDrawingMergeableDataDidChange(notification);
                        });
    // Tells setTextStorage to move the end-editing registration along with the storage, and
    // stopObservingNotifications that there is something to remove.
    _observing = true;
}

void SVLayoutManager::observeEndEditingOfTextStorage() {
    // Only its own storage's: a table holds a layout manager per column, and each hearing every
    // column's edits would make a paste across n columns cost n * n.
    auto center = NSNotificationCenter::defaultCenter();
    const void* observer = this;
    // The previous registration is removed first, so repeated calls leave one at most. When there
    // is no storage, none is left at all.
    center->removeObserver(observer, TTTextStorageDidProcessEndEditingNotification, NSAny());
    auto storage = textStorage();
    if (!storage)
        return;
    center->addObserver(
        observer, TTTextStorageDidProcessEndEditingNotification,
        NSAny(std::static_pointer_cast<NSObject>(storage)),
        [this](const NSNotification& notification) { textStorageDidEndEditingNotification(notification); });
}

void SVLayoutManager::setTextStorage(const std::shared_ptr<NSTextStorage>& textStorage) {
    // The base goes first, because the registration below reads the storage back through
    // textStorage().
    SVBaseLayoutManager::setTextStorage(textStorage);
    if (_observing)
        observeEndEditingOfTextStorage();
}

void SVLayoutManager::stopObservingNotifications() {
    if (!_observing)
        return;
    // Removes by observer alone, which covers the registration tied to the storage as well as
    // those made for any sender.
    NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(this));
    _observing = false;
}

void SVLayoutManager::setCachedOrigin(NSPoint origin) {
    if (_shouldIgnoreCachedOriginUpdates)
        return;
    _cachedOrigin = origin;
}

// With a text controller its paragraphs count; the manager's own dictionary is a fallback for text
// without one. trackedToDoParagraphForTrackingUUID makes the same choice, and the two must stay in
// step.
SVIdentifierDictionary<std::shared_ptr<SVTrackedParagraph>> SVLayoutManager::trackedToDoParagraphs() const {
    if (auto controller = textController())
        return controller->trackedToDoParagraphs();
    return _trackedToDoParagraphs;
}

std::shared_ptr<SVTrackedParagraph>
SVLayoutManager::trackedToDoParagraphForTrackingUUID(const std::string& trackingUUID) const {
    auto controller = textController();
    // The const reference keeps a temporary alive until the lookup below is done, should the
    // expression yield one.
    const auto& tracked = controller ? controller->trackedToDoParagraphs() : _trackedToDoParagraphs;
    return lookup(tracked, trackingUUID);
}

std::shared_ptr<SVMacBaseTextView> SVLayoutManager::svTextView() const {
    return std::dynamic_pointer_cast<SVMacBaseTextView>(textView());
}

std::shared_ptr<NSView> SVLayoutManager::containerViewForAttachments() const {
    return SVLayoutManagerSupport::containerViewForAttachments(textView());
}

// ---- Looking views up ----

std::shared_ptr<NSView> SVLayoutManager::supplementalViewForIdentifier(const std::string& identifier,
                                                                       bool allowHiddenViews) const {
    if (identifier.empty()) {
        SVLog::ui().log("Asked for a supplemental view for a nil-identifier");
        return nullptr;
    }
    // The active dictionary is asked first. A hidden view is returned only to callers that ask for
    // it, since it must be unhidden before it can be seen.
    if (auto view = lookup(_activeSupplementalViews, identifier))
        return view;
    return allowHiddenViews ? lookup(_hiddenSupplementalViews, identifier) : nullptr;
}

std::shared_ptr<NSView> SVLayoutManager::viewForTextAttachmentNoCreate(
    const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) const {
    if (!textAttachment)
        return nullptr;
    return supplementalViewForIdentifier(textAttachment->attachmentIdentifier(), true);
}

std::shared_ptr<NSView> SVLayoutManager::viewForBaseTextAttachmentNoCreate(
    const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) {
    if (!textAttachment)
        return nullptr;
    // Text attachments of this kind have their views in the dictionaries. The others go through
    // the text system's provider, which is asked for by the attachment's place in the text; that
    // place is NSNotFound when the text does not hold it.
    if (std::dynamic_pointer_cast<SVTextAttachment>(textAttachment))
        return viewForTextAttachmentNoCreate(textAttachment);
    NSRange range = rangeForBaseAttachment(textAttachment->baseAttachment());
    auto provider = NSLayoutManager::viewProviderForTextAttachment(textAttachment, range.location);
    return provider ? provider->view() : nullptr;
}

std::shared_ptr<NSView>
SVLayoutManager::viewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) {
    // NSNotFound stands for an unknown position; for an inline attachment the location cache is
    // then asked for it.
    return viewForTextAttachment(textAttachment, NSNotFound);
}

std::shared_ptr<NSView>
SVLayoutManager::viewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                       NSUInteger initialCharacterIndex) {
    if (!textAttachment)
        return nullptr;
    std::shared_ptr<NSView> view;
    // Hidden views count as existing and are returned still hidden; showing them is left to
    // unhideSupplementalView. A view is reused unless the attachment names a view class that it is
    // not an instance of.
    if (auto existing = viewForTextAttachmentNoCreate(textAttachment)) {
        auto viewClass = textAttachment->attachmentViewClass();
        if (!viewClass || !viewClass.isInstance || viewClass.isInstance(*existing)) {
            view = existing;
        } else {
            SVLog::ui().log("Found view of wrong type. Recreating.");
            // The old view, its provider and its cached location are dropped before a new view is
            // made, because the new one is filed under the same identifier.
            clearViewForTextAttachment(textAttachment);
        }
    }

    const std::string identifier = textAttachment->viewIdentifier();
    // Without an identifier no view is made: it could not be filed, so each later request would
    // make another.
    if (!view && !identifier.empty()) {
        // Drag and drop images are rendered with the ordinary views even when separate subviews
        // are otherwise drawn by hand.
        const bool manualRendering =
            _shouldManuallyRenderSeparateSubviews && !_isRenderingZiravazForDragAndDrop;
        NSUInteger characterIndex = initialCharacterIndex;
        if (std::dynamic_pointer_cast<SVInlineTextAttachment>(textAttachment) &&
            _inlineAttachmentLocationCache) {
            // A known index is stored and an unknown one is read back. If an edit recorded
            // location 42 for this identifier, a later request without an index makes the view
            // with 42.
            if (characterIndex != NSNotFound) {
                _inlineAttachmentLocationCache->setLocation(characterIndex, identifier);
            } else {
                characterIndex =
                    _inlineAttachmentLocationCache->locationForTextAttachmentOfViewIdentifier(identifier);
            }
        }

        auto controller = newlyCreatedViewControllerForManualRendering(
            *textAttachment, manualRendering, self<NSLayoutManager>(), characterIndex);
        // The controller comes first, and a plain view is made only when the attachment has no
        // controller to offer.
        if (controller) {
            applyHighlightPattern(controller);
            // Filed before its view is asked for, so that code which runs while the view loads can
            // already find the controller, pattern included.
            _supplementalViewControllers[identifier] = controller;
            view = controller->view();
        } else {
            view = manualRendering ? textAttachment->newlyCreatedViewForManualRendering()
                                   : textAttachment->newlyCreatedView();
        }

        if (view) {
            // New views start as active. One that is to be out of sight must go through
            // hideSupplementalView.
            _activeSupplementalViews[identifier] = view;
            if (auto attachmentView = std::dynamic_pointer_cast<SVAttachmentView>(view)) {
                applyHighlightPattern(view);
                auto controllerOfText = textController();
                // Alpha and highlight colour are set only when the text controller has an author
                // highlights controller; otherwise the view keeps its own values.
                if (controllerOfText && controllerOfText->authorHighlightsController()) {
                    attachmentView->setForegroundAlpha(textAttachment->foregroundAlpha());
                    attachmentView->setHighlightColor(textAttachment->highlightColor());
                }
            }
        }

        auto textAttachmentOfStore = std::dynamic_pointer_cast<SVTextAttachment>(textAttachment);
        auto attachment = textAttachmentOfStore ? textAttachmentOfStore->attachment() : nullptr;
        // Only for the log. The media and data are read on the main thread from an object of a
        // main-thread context, because managed objects may not be read from outside their context,
        // and they are read only when the message will be written.
        if (attachment && NSIsMainThread()) {
            auto context = attachment->managedObjectContext();
            if (context && sv_isMainThreadContext(*context) && SVLog::ui().isEnabled(SVLogLevel::Info)) {
                auto media = attachment->media();
                auto mergeableData = attachment->mergeableData();
                SVLog::ui().info(
                    "Created view for attachment %@ markedForDeletion=%@ mergeableDataLength=%@ "
                    "textAttachment=%@ media=%@",
                    attachment->shortLoggingDescription(), NSInteger{attachment->markedForDeletion() ? 1 : 0},
                    NSInteger(mergeableData ? static_cast<NSInteger>(mergeableData->length()) : 0),
                    textAttachment->description(),
                    media ? media->shortLoggingDescription() : std::string("(null)"));
            }
        }
    }

    if (!view)
        return nullptr;
    // From here on a reused view is treated like a new one, so that a view found again follows the
    // present state of the editor.
    if (auto attachmentView = std::dynamic_pointer_cast<SVAttachmentView>(view)) {
        // Scrapleaf notes are edited in the editor only; without an editor controller it is NO.
        attachmentView->setInsideScrapleaf(SVLayoutManagerSupport::isEditingOnScrapleaf(textView()));
    }
    if (auto controllerOfText = textController()) {
        auto zoomController = SVCheckedDynamicCast<SVMZoomController>(controllerOfText->zoomController());
        auto zoomable = dynamic_cast<SVMZoomableAttachmentView*>(view.get());
        // The zoom controller is handed over only while the text is zoomed, and a view that
        // already has one keeps it.
        if (zoomController && zoomController->zoomFactor() != 1.0 && zoomable &&
            !zoomable->zoomController()) {
            zoomable->setZoomController(zoomController);
        }
    }
    return view;
}

std::shared_ptr<NSViewController> SVLayoutManager::viewControllerForTextAttachment(
    const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool createIfNeeded) {
    if (!textAttachment)
        return nullptr;
    const std::string identifier = textAttachment->viewIdentifier();
    auto controller = lookup(_supplementalViewControllers, identifier);
    if (!controller && createIfNeeded) {
        // Controllers come into being only together with their views, so the view is made for its
        // side effect and the lookup is repeated. The result is still null for an attachment whose
        // view has no controller.
        viewForTextAttachment(textAttachment);
        controller = lookup(_supplementalViewControllers, identifier);
        applyHighlightPattern(controller);
    }
    return controller;
}

NSRange SVLayoutManager::rangeForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                            std::shared_ptr<SVTextAttachment>* textAttachment) const {
    std::shared_ptr<SVAbstractTextAttachment> found;
    NSRange range = rangeForBaseAttachment(attachment, &found);
    // The range can be valid while the out parameter is null: the attachment was found, but its
    // text attachment is of another kind.
    if (textAttachment)
        *textAttachment = std::dynamic_pointer_cast<SVTextAttachment>(found);
    return range;
}

NSRange
SVLayoutManager::rangeForBaseAttachment(const std::shared_ptr<SVBaseAttachment>& attachment,
                                        std::shared_ptr<SVAbstractTextAttachment>* textAttachment) const {
    // Cleared before the early return, so a caller's pointer does not keep a text attachment from
    // an earlier search when nothing is found.
    if (textAttachment)
        *textAttachment = nullptr;
    auto storage = textStorage();
    if (!storage || !attachment)
        return NSNotFoundRange;
    return SVLayoutManagerSupport::rangeForBaseAttachment(*storage, *attachment, textAttachment);
}

void SVLayoutManager::enumerateAttachmentViewsInRange(NSRange range, const AttachmentViewBlock& block) {
    auto storage = textStorage();
    if (!storage || !block)
        return;
    // Views are looked up (never made) while the attribute is walked: collect first, so that the
    // block may change the dictionaries.
    struct Entry {
        std::shared_ptr<SVBaseAttachmentView> view;
        std::shared_ptr<SVTextAttachment> textAttachment;
        NSRange range;
    };
    std::vector<Entry> entries;
    storage->enumerateAttribute(NSAttachmentAttributeName, NSClampRange(range, storage->length()),
                                NSAttributedStringEnumerationOptions{},
                                [&](const NSAny& value, NSRange run, bool&) {
                                    auto textAttachment = value.object<SVTextAttachment>();
                                    if (!textAttachment)
                                        return;
                                    auto view = std::dynamic_pointer_cast<SVBaseAttachmentView>(
                                        viewForTextAttachmentNoCreate(textAttachment));
                                    // Attachments without a view are left out. The lookup includes
                                    // hidden views, so the block may be handed one that is not on
                                    // screen.
                                    if (view)
                                        entries.push_back({view, textAttachment, run});
                                });
    bool stop = false;
    // The entries hold their views strongly: a view that the block clears during one call is still
    // alive when its own entry is reached. Stop is read after each call, so the entry that sets it
    // is the last one handled.
    for (const auto& entry : entries) {
        block(entry.view, entry.textAttachment, entry.range, stop);
        if (stop)
            break;
    }
}

std::shared_ptr<TTParagraphStyle> SVLayoutManager::paragraphStyleForCharacterIndex(NSUInteger index) const {
    auto storage = textStorage();
    // An index equal to the length is refused too, since no character stands there: a text of
    // length 5 has styles for 0 to 4.
    if (!storage || index >= storage->length())
        return nullptr;
    return storage->attribute(TTAttributeNameParagraphStyle, index).object<TTParagraphStyle>();
}

// ---- View providers and placement ----

std::shared_ptr<NSTextAttachmentViewProvider> SVLayoutManager::viewProviderForTextAttachment(
    const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
    const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex) {
    if (!textAttachment)
        return nullptr;
    const std::string identifier = textAttachment->viewIdentifier();
    // Only providers filed further down can be found here, and they are returned without regard to
    // the parent view and index passed this time.
    if (auto provider = lookup(_supplementalViewProviders, identifier))
        return provider;

    auto registered =
        NSTextAttachment::textAttachmentViewProviderClassForFileType(textAttachment->fileType());
    std::shared_ptr<NSTextAttachmentViewProvider> provider;
    // An unsupported attachment gets the general provider even when a class is registered for its
    // file type.
    const bool fallback = !registered || textAttachment->isUnsupported();
    if (fallback) {
        provider = SVTextAttachmentViewProvider::make(textAttachment, parentView, characterIndex,
                                                      self<NSLayoutManager>());
        // The general provider is kept for the next request, if it has an identifier to be found
        // by. One from a registered class is handed out without being filed.
        if (provider && !identifier.empty())
            _supplementalViewProviders[identifier] = provider;
    } else {
        provider = registered.make(textAttachment, parentView, characterIndex, self<NSLayoutManager>());
    }
    return provider;
}

void SVLayoutManager::willPlaceView(const std::shared_ptr<NSView>& view,
                                    const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) {
    // The size is worked out for this manager's own text container and given to the view before it
    // is placed. Other kinds of view size themselves.
    auto attachmentView = std::dynamic_pointer_cast<SVAttachmentView>(view);
    if (attachmentView && textAttachment) {
        attachmentView->setAttachmentContentSize(
            textAttachment->attachmentSizeForTextContainer(textContainer()));
    }
}

void SVLayoutManager::didAddViewForTextAttachment(
    const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) {
    SVAssertNotNil(this->svTextView());
    if (!textAttachment)
        return;
    auto controller = lookup(_supplementalViewControllers, textAttachment->viewIdentifier());
    if (!controller)
        return;
    // The view is now in the text view, so its controller joins the editor's controller as a
    // child. Without an editor controller it stays without a parent and still receives the
    // pattern.
    if (auto editorController = SVLayoutManagerSupport::editorController(textView())) {
        editorController->addChildViewController(controller);
    }
    applyHighlightPattern(controller);
}

void SVLayoutManager::showAttachment(const std::shared_ptr<NSTextAttachment>& attachment, NSRect frame,
                                     NSUInteger characterIndex) {
    // A provider of the text system keeps the view it loaded. When this layout manager has let
    // that view go (cleared, wrong class, screenshot clean-up), the provider loads anew, which
    // asks this layout manager for the attachment's current view.
    if (auto provider = NSLayoutManager::viewProviderForTextAttachment(attachment, characterIndex)) {
        auto view = provider->view();
        if (view && _releasedViews.count(view) > 0) {
            // The mark is used up here, so one release makes the provider load anew once. This has
            // to happen before the base places the view, or the base would place the released one
            // again.
            _releasedViews.erase(view);
            provider->setView(nullptr);
        }
    }
    SVBaseLayoutManager::showAttachment(attachment, frame, characterIndex);
}

// ---- Hiding, showing, scroll-out ----

void SVLayoutManager::hideSupplementalView(const std::shared_ptr<NSView>& view,
                                           const std::string& identifier) {
    if (identifier.empty()) {
        SVLog::ui().log("Asked to hide a view with a nil identifier");
        return;
    }
    // Only an active view can be hidden. For one already hidden, or not known, just the delayer
    // part below runs, so repeated calls do not restart its scroll-out time.
    if (auto active = _activeSupplementalViews.find(identifier); active != _activeSupplementalViews.end()) {
        auto controller = std::dynamic_pointer_cast<SVAbstractAttachmentViewController>(
            lookup(_supplementalViewControllers, identifier));
        // A view whose controller is in the responder chain stays active and visible, because
        // hiding it would take the focus away from what is being edited. Its scroll-out is still
        // handled below.
        if (!(controller && controller->isInResponderChain())) {
            moveSupplementalView(_activeSupplementalViews, active, _hiddenSupplementalViews, view);
            if (view)
                view->setHidden(true);
        }
        if (auto attachmentView = std::dynamic_pointer_cast<SVBaseAttachmentView>(view)) {
            // If the view's scroll-in message could still be cancelled, the view was not told that
            // it came into sight, so it is not told that it left either. Otherwise the time of the
            // first hide is kept, and later hides do not move it.
            if (attachmentView->cancelDidScrollIntoVisibleRange()) {
                _delayedScrollOuts.erase(identifier);
            } else if (_delayedScrollOuts.count(identifier) == 0) {
                _delayedScrollOuts[identifier] = NSDate::now();
            }
        }
    }
    // The scroll-outs are delivered by the delayer once due, not by scanning every pending one
    // each time a view is hidden. A fire already asked for is not pushed back by later hides, so
    // a steady scroll still delivers what scrolled out a tenth of a second ago.
    if (_updateHiddenViewsDelayer) {
        if (!_delayedScrollOuts.empty() && !_updateHiddenViewsDelayer->isScheduledToFire())
            _updateHiddenViewsDelayer->requestFire();
    } else {
        // Without a delayer the pending list is checked at once. An entry younger than the delay
        // stays in it until a later call.
        updateHiddenSupplementalViews();
    }
}

void SVLayoutManager::updateHiddenSupplementalViews() {
    // In identifier order, each due one taken out before its view is told. The walk goes on after
    // the identifier just told, found again, since the view may have changed the pending ones; no
    // copy of them is made (on a long note's fragmented heap a block that size costs a sweep of
    // the allocator's free lists).
    auto it = _delayedScrollOuts.begin();
    while (it != _delayedScrollOuts.end()) {
        // The interval is negative for times in the past. A view hidden 0.04 seconds ago gives
        // -0.04, which is above -0.1, so it waits; one hidden 0.25 seconds ago gives -0.25 and is
        // told now.
        if (it->second.timeIntervalSinceNow() > -kScrollOutDelay) {
            ++it;
            continue;
        }
        // Extraction takes the entry out but keeps its key alive in the local, which the lookup
        // and the search for the next entry still need.
        auto due = _delayedScrollOuts.extract(it);
        // Hidden views are asked for as well, since that is where most of these are; a view kept
        // active by the responder chain is found too. One that has been cleared meanwhile gives
        // null and its entry is simply dropped.
        auto view = supplementalViewForIdentifier(due.key(), true);
        if (auto attachmentView = std::dynamic_pointer_cast<SVBaseAttachmentView>(view)) {
            attachmentView->didScrollOutOfVisibleRange();
        }
        // The iterator cannot be relied on after the call to the view, so the walk resumes at the
        // first identifier greater than the one just told. An entry added before that point waits
        // for the next round.
        it = _delayedScrollOuts.upper_bound(due.key());
    }
    if (!_updateHiddenViewsDelayer)
        return;
    // What remains was too young or was added during the walk, so another fire is requested for
    // it. With nothing pending, a fire already asked for is withdrawn.
    if (!_delayedScrollOuts.empty()) {
        _updateHiddenViewsDelayer->requestFire();
    } else {
        _updateHiddenViewsDelayer->cancelPreviousFireRequests();
    }
}

// Answers true only when the view really was in the hidden dictionary and has been moved back.
bool SVLayoutManager::unhideSupplementalView(const std::shared_ptr<NSView>& view,
                                             const std::string& identifier) {
    if (identifier.empty()) {
        SVLog::ui().log("Asked to unhide a view with a nil identifier");
        return false;
    }
    // Dropped before the hidden test, because a view that stayed active through the responder
    // chain can have a pending scroll-out too, and it is in sight again.
    const bool scrollOutWasPending = _delayedScrollOuts.erase(identifier) > 0;
    auto hidden = _hiddenSupplementalViews.find(identifier);
    if (hidden == _hiddenSupplementalViews.end())
        return false;
    moveSupplementalView(_hiddenSupplementalViews, hidden, _activeSupplementalViews, view);
    // The pattern may have changed while the view was hidden, and setHighlightPatternRegex reaches
    // only the active ones.
    if (std::dynamic_pointer_cast<SVAttachmentView>(view))
        applyHighlightPattern(view);
    auto button = std::dynamic_pointer_cast<SVTodoButton>(view);
    if (button && _shouldManuallyRenderSeparateSubviews && !_hiddenTodosForManualLayout.empty()) {
        // A screenshot keeps the real buttons out of the picture until it is cleaned up.
        _hiddenTodosForManualLayout.insert(button);
    } else if (view) {
        view->setHidden(false);
    }
    // A scroll-out still pending means the view was not told that it left, so it must not hear
    // that it came back. A view hidden and shown again within 0.04 seconds gets neither message;
    // one whose scroll-out was delivered gets the scroll-in here.
    if (!scrollOutWasPending) {
        if (auto attachmentView = std::dynamic_pointer_cast<SVBaseAttachmentView>(view)) {
            attachmentView->didScrollIntoVisibleRange();
        }
    }
    return true;
}

void SVLayoutManager::ensureViewIsAddedForAttachment(
    const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, NSRange characterRange) {
    (void)characterRange;
    if (!textAttachment)
        return;
    auto view = viewForTextAttachment(textAttachment);
    auto attachmentView = std::dynamic_pointer_cast<SVAttachmentView>(view);
    auto textAttachmentOfStore = std::dynamic_pointer_cast<SVTextAttachment>(textAttachment);
    // The identifier can lead to a view that shows another attachment object than the text
    // attachment now holds. Such a view is cleared and made again, since the lookup by identifier
    // alone would keep returning it.
    if (attachmentView && textAttachmentOfStore &&
        attachmentView->attachment() != textAttachmentOfStore->attachment()) {
        clearViewForTextAttachment(textAttachment);
        view = viewForTextAttachment(textAttachment);
    }
    // A view made just now is already active, so moving and showing concern a view that was found
    // hidden.
    unhideSupplementalView(view, textAttachment->viewIdentifier());
}

// ---- Removal ----

void SVLayoutManager::clearSupplementalViewForIdentifier(const std::string& identifier) {
    // Takes the view out of the dictionaries only. It stays in its superview, and its provider and
    // controller stay filed, until removeClearingControllerForView is called, which in turn leaves
    // these dictionaries alone; a full removal needs both.
    invalidateSupplementalViewVisibility();
    if (identifier.empty()) {
        SVLog::ui().log("Asked to clear a supplemental view for a nil-identifier");
        return;
    }
    _activeSupplementalViews.erase(identifier);
    _hiddenSupplementalViews.erase(identifier);
    _delayedScrollOuts.erase(identifier);
}

void SVLayoutManager::removeClearingControllerForView(const std::shared_ptr<NSView>& view) {
    if (!view)
        return;
    std::string identifier = SVSupplementalViewIdentifier(*view);
    if (identifier.empty()) {
        SVLog::ui().debug("View identifier was nil when clearing view of type: %@", view->className());
    }
    // An empty identifier still takes the view out of its superview; only the steps that need a
    // key are skipped.
    removeClearingControllerForView(view, identifier);
}

void SVLayoutManager::removeClearingControllerForView(const std::shared_ptr<NSView>& view,
                                                      const std::string& viewIdentifier) {
    invalidateSupplementalViewVisibility();
    std::shared_ptr<NSTextAttachmentViewProvider> provider;
    std::shared_ptr<SVAbstractAttachmentViewController> controller;
    // Both are fetched before anything is erased, and the locals keep them alive to the end of the
    // function.
    if (!viewIdentifier.empty()) {
        provider = lookup(_supplementalViewProviders, viewIdentifier);
        controller = std::dynamic_pointer_cast<SVAbstractAttachmentViewController>(
            lookup(_supplementalViewControllers, viewIdentifier));
    }
    if (view) {
        auto providerAttachment = provider ? provider->textAttachment() : nullptr;
        // When a provider knows the text attachment, that attachment takes the view down itself;
        // without one the view is simply removed from its superview.
        if (providerAttachment) {
            providerAttachment->detachView(view, view->superview());
        } else {
            view->removeFromSuperview();
        }
        // The set tells showAttachment which views a text attachment's provider must let go of.
        // Checklist buttons are not placed through such providers, so they are left out.
        if (!std::dynamic_pointer_cast<SVTodoButton>(view)) {
            // Views that are gone are swept out once the set has doubled since the last sweep:
            // a release then costs a constant share of a sweep, however many views stay alive.
            if (_releasedViews.size() >= _releasedViewsSweepSize) {
                std::erase_if(_releasedViews, [](const auto& weak) { return weak.expired(); });
                // The next sweep comes at twice the number of survivors, but not below 64: 100
                // survivors put it at 200, 10 survivors at 64.
                _releasedViewsSweepSize = std::max<size_t>(64, 2 * _releasedViews.size());
            }
            _releasedViews.insert(view);
        }
    }
    if (controller)
        _supplementalViewControllers.erase(viewIdentifier);
    if (!viewIdentifier.empty()) {
        _supplementalViewProviders.erase(viewIdentifier);
        // Forgotten together with the view, so that a view made later under this identifier does
        // not start from an outdated place in the text.
        if (_inlineAttachmentLocationCache)
            _inlineAttachmentLocationCache->forgetLocationForViewIdentifier(viewIdentifier);
    }
    // Comes last, when the identifier no longer leads to the controller, so code that runs while
    // the controller leaves its parent cannot find it here again.
    if (controller)
        controller->removeFromParentViewController();
}

void SVLayoutManager::clearViewForTextAttachment(
    const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) {
    if (!textAttachment)
        return;
    auto view = viewForTextAttachmentNoCreate(textAttachment);
    // Without a view nothing is cleared, even if a provider or a location is filed under the
    // identifier.
    if (!view)
        return;
    const std::string identifier = textAttachment->viewIdentifier();
    // The dictionaries let go first and the view hierarchy second; the local pointer keeps the
    // view alive in between.
    clearSupplementalViewForIdentifier(identifier);
    removeClearingControllerForView(view, identifier);
}

void SVLayoutManager::clearAllSupplementalViews() {
    invalidateSupplementalViewVisibility();
    // Copies: removing a view may reach back into the dictionaries.
    auto active = _activeSupplementalViews;
    auto hidden = _hiddenSupplementalViews;
    // This form takes the identifier from the view itself and not from the dictionary key.
    // Whatever it does not reach is emptied by the clear calls below.
    for (const auto& [identifier, view] : active)
        removeClearingControllerForView(view);
    for (const auto& [identifier, view] : hidden)
        removeClearingControllerForView(view);
    _supplementalViewProviders.clear();
    _activeSupplementalViews.clear();
    _hiddenSupplementalViews.clear();
    _delayedScrollOuts.clear();
    _todoButtonsByTrackingUUID.clear();
    // Controllers can be left over here, for instance one that gave no view or one that is not an
    // attachment view controller. They still have to leave their parent.
    if (!_supplementalViewControllers.empty()) {
        if (SVLog::ui().isEnabled(SVLogLevel::Debug)) {
            std::string identifiers;
            for (const auto& [identifier, controller] : _supplementalViewControllers) {
                identifiers += identifiers.empty() ? identifier : ", " + identifier;
            }
            SVLog::ui().debug("Cleaning up remaining view controllers after clearing supplemental views: %@",
                              "(" + identifiers + ")");
        }
        // Moved into a local before the walk, so that a controller leaving its parent cannot
        // change the dictionary being walked. The clear that follows is needed because a
        // moved-from container is not promised to be empty.
        auto controllers = std::move(_supplementalViewControllers);
        _supplementalViewControllers.clear();
        for (const auto& [identifier, controller] : controllers) {
            if (controller)
                controller->removeFromParentViewController();
        }
    }
    if (_inlineAttachmentLocationCache)
        _inlineAttachmentLocationCache->clear();
}

void SVLayoutManager::textStorageEdited(NSTextStorage& textStorage, NSTextStorageEditActions editMask,
                                        NSRange newCharacterRange, NSInteger delta,
                                        NSRange invalidatedCharacterRange) {
    // During an edit this only sets the flag, because the text may not be walked in a half-edited
    // state; the sweep then follows the storage's end-editing notification.
    setNeedsClearRemovedAttachments(true);
    if (newCharacterRange.location != NSNotFound) {
        // Gathered first and laid out after the walk, so that a controller reacting to its new
        // style does not interfere with the enumeration.
        std::vector<std::pair<std::shared_ptr<SVInlineTextAttachment>, NSUInteger>> inlineAttachments;
        textStorage.enumerateAttribute(
            NSAttachmentAttributeName, NSClampRange(newCharacterRange, textStorage.length()),
            NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange run, bool&) {
                if (auto inlineAttachment = value.object<SVInlineTextAttachment>()) {
                    inlineAttachments.emplace_back(inlineAttachment, run.location);
                }
            });
        for (const auto& [inlineAttachment, location] : inlineAttachments) {
            layoutViewForInlineTextAttachment(inlineAttachment, location);
        }
    }
    // The base comes last, so that inline attachments already have their new locations and styles
    // when it deals with the changed layout.
    SVBaseLayoutManager::textStorageEdited(textStorage, editMask, newCharacterRange, delta,
                                           invalidatedCharacterRange);
}

void SVLayoutManager::setNeedsClearRemovedAttachments(bool needs) {
    if (!needs) {
        _needsClearRemovedAttachments = false;
        return;
    }
    auto storage = ttTextStorage();
    // A storage that is not a TTTextStorage, or none at all, counts as not editing, and the sweep
    // then runs at once.
    if (storage && storage->isEditing()) {
        _needsClearRemovedAttachments = true;
        return;
    }
    clearRemovedAttachments();
    _needsClearRemovedAttachments = false;
}

void SVLayoutManager::textStorageDidEndEditingNotification(const NSNotification& notification) {
    auto storage = textStorage();
    // Delivery goes through the main queue, so a notification from a storage that has been
    // replaced meanwhile can still arrive. Both pointers are compared as NSObject, since the same
    // object may have another address under another base.
    if (!storage || notification.object.object().get() != static_cast<NSObject*>(storage.get()))
        return;
    clearRemovedAttachmentsIfNeeded();
}

void SVLayoutManager::clearRemovedAttachmentsIfNeeded() {
    // Held over the test, the sweep and the reset, so that two callers cannot both sweep for the
    // same request.
    std::lock_guard lock(_clearRemovedAttachmentsLock);
    if (!_needsClearRemovedAttachments)
        return;
    clearRemovedAttachments();
    _needsClearRemovedAttachments = false;
}

void SVLayoutManager::clearRemovedAttachments() {
    // Only an attachment view can have lost its attachment: while none is placed, the text need
    // not be walked (a table column's storage hears an edit for every cell written).
    auto holdsAttachmentView = [](const ViewDictionary<NSView>& dictionary) {
        for (const auto& [key, view] : dictionary)
            if (std::dynamic_pointer_cast<SVBaseAttachmentView>(view) ||
                std::dynamic_pointer_cast<SVInlineAttachmentView>(view))
                return true;
        return false;
    };
    if (!holdsAttachmentView(_hiddenSupplementalViews) && !holdsAttachmentView(_activeSupplementalViews))
        return;
    // Gathers the identifiers the text still holds; views filed under others are swept. If the
    // text holds A and B and the dictionaries hold A, B and C, C goes. Without a storage the set
    // stays empty and no attachment view survives.
    std::set<std::string> identifiers;
    if (auto storage = textStorage()) {
        storage->enumerateAttribute(
            NSAttachmentAttributeName, NSMakeRange(0, storage->length()),
            NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange, bool&) {
                auto textAttachment = value.object<SVAbstractTextAttachment>();
                // A run without an attachment value fails both casts too, so this test also covers
                // null.
                if (!std::dynamic_pointer_cast<SVTextAttachment>(textAttachment) &&
                    !std::dynamic_pointer_cast<SVInlineTextAttachment>(textAttachment)) {
                    return;
                }
                std::string identifier = textAttachment->viewIdentifier();
                if (!identifier.empty())
                    identifiers.insert(std::move(identifier));
            });
    }
    auto sweep = [&](ViewDictionary<NSView>& dictionary) {
        // The keys are copied because removing a view may change the dictionary. Each key is
        // therefore looked up again, and one that has disappeared is skipped.
        std::vector<std::string> keys;
        for (const auto& [key, view] : dictionary)
            keys.push_back(key);
        for (const auto& key : keys) {
            auto it = dictionary.find(key);
            if (it == dictionary.end())
                continue;
            // A strong copy, which keeps the view alive while it is removed and its entry erased.
            auto view = it->second;
            // Checklist buttons and other views are not attachment views: they stay.
            if (!std::dynamic_pointer_cast<SVBaseAttachmentView>(view) &&
                !std::dynamic_pointer_cast<SVInlineAttachmentView>(view)) {
                continue;
            }
            // The view stays only if the text holds its key and it still reports an identifier of
            // its own. One that no longer does is removed even though its key is in the text.
            if (identifiers.count(key) > 0 && !SVSupplementalViewIdentifier(*view).empty())
                continue;
            // The key is passed along because the view may no longer give an identifier, and
            // without one its provider and controller would stay filed.
            removeClearingControllerForView(view, key);
            dictionary.erase(key);
            _delayedScrollOuts.erase(key);
        }
    };
    sweep(_hiddenSupplementalViews);
    sweep(_activeSupplementalViews);
}

void SVLayoutManager::layoutViewForInlineTextAttachment(
    const std::shared_ptr<SVInlineTextAttachment>& textAttachment, NSUInteger atCharacterIndex) {
    if (!textAttachment)
        return;
    const std::string identifier = textAttachment->viewIdentifier();
    // Recorded even when there is no view yet: viewForTextAttachment reads the location back when
    // it makes one without being given an index.
    if (_inlineAttachmentLocationCache)
        _inlineAttachmentLocationCache->setLocation(atCharacterIndex, identifier);
    // No controller is made for this. An attachment whose view does not exist yet is laid out with
    // the index it gets when it is made.
    if (auto controller = std::dynamic_pointer_cast<SVInlineAttachmentStyleLayout>(
            lookup(_supplementalViewControllers, identifier))) {
        controller->layoutWithStyleAttributesOfCharacterIndex(atCharacterIndex);
    }
}

// ---- Highlight pattern helpers ----

void SVLayoutManager::applyHighlightPattern(const std::shared_ptr<NSView>& view) const {
    // Other kinds of view, and null, are passed over, so callers need not check. A null pattern is
    // handed on as well, which is how a find that has ended reaches the views.
    if (auto attachmentView = std::dynamic_pointer_cast<SVAttachmentView>(view)) {
        attachmentView->setHighlightPatternRegex(_highlightPatternRegex);
    }
}

void SVLayoutManager::applyHighlightPattern(const std::shared_ptr<NSViewController>& controller) const {
    // Callers pass lookup results straight in: a null controller fails the cast and nothing
    // happens.
    if (auto attachmentController =
            std::dynamic_pointer_cast<SVAbstractAttachmentViewController>(controller)) {
        attachmentController->setHighlightPatternRegex(_highlightPatternRegex);
    }
}
