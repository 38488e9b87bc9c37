// SVLayoutManager: keeping attachment views in step with the note store (loads, media, drawing
// data) and with settings that concern every attachment (find pattern, text size, zoom, the
// small-images switch), and text storage replacement.
#include "ziravaz/SVLayoutManager.h"

#include "appkit/NSViewController.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextView.h"
#include "attachments/SVAbstractAttachmentViewController.h"
#include "attachments/SVAttachmentView.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSRunLoop.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager+Internal.h"

namespace {

// The note shown by the layout manager's text controller and its managed object context.
std::shared_ptr<SVNote> noteOfTextController(const std::shared_ptr<SVTextController>& controller) {
    return controller ? controller->note() : nullptr;
}

// Goes through the manager's first text view; the result is null for a manager without one and for
// a host that does not reload notes.
std::shared_ptr<SVNoteReloadingEditorController>
reloadingController(const std::shared_ptr<NSLayoutManager>& manager) {
    auto controller =
        SVLayoutManagerSupport::editorControllerObject(manager ? manager->firstTextView() : nullptr);
    return std::dynamic_pointer_cast<SVNoteReloadingEditorController>(controller);
}

// Null matches nothing, not even another null, so a missing note is not taken for the shown one.
bool sameObject(const std::shared_ptr<NSObject>& a, const std::shared_ptr<NSObject>& b) {
    return a && b && (a == b || a->isEqual(*b));
}

} // namespace

// ---- Store notifications ----

void SVLayoutManager::attachmentDidLoad(const NSNotification& notification) {
    // The notification carries only an object ID, which is resolved in the shown note's own
    // context, so the objects found belong to the same context as the note they are compared with.
    auto objectID = notification.objectAs<NSManagedObjectID>();
    auto note = noteOfTextController(textController());
    auto context = note ? note->managedObjectContext() : nullptr;
    if (!objectID || !context)
        return;
    std::shared_ptr<SVBaseAttachment> found = sv_existingObjectWithID<SVAttachment>(objectID, *context);
    // The ID does not tell which kind of attachment it names: the second kind is tried when the
    // first finds nothing.
    if (!found)
        found = sv_existingObjectWithID<SVInlineAttachment>(objectID, *context);
    // The store announces loads for other notes as well; those stop here, before the text is
    // walked.
    if (!found || !sameObject(found->note(), note))
        return;
    NSRange range = rangeForBaseAttachment(found);
    if (range.location == NSNotFound)
        return;
    // Filtering comes before the invalidation, so that the next layout measures the text
    // attachments that now fit and not the ones they replace.
    if (auto storage = ttTextStorage())
        filterAttachmentsInTextStorage(*storage, range, found);
    invalidateLayoutForCharacterRange(range);
}

void SVLayoutManager::filterAttachmentsInTextStorage(
    TTTextStorage& textStorage, NSRange range, const std::shared_ptr<SVBaseAttachment>& targetAttachment) {
    // The target only decides whether anything is done. What gets restyled is the range, which the
    // caller must have taken from the target's place in the text.
    if (!targetAttachment || !targetAttachment->note())
        return;
    // The note's filter: the attachment characters of the range get the text attachments that
    // fit what the store now holds (the text's styler gives every attachment its current kind).
    if (auto styler = textStorage.styler())
        styler->styleText(textStorage, NSClampRange(range, textStorage.length()));
}

void SVLayoutManager::mediaDidLoad(const NSNotification& notification) {
    auto objectID = notification.objectAs<NSManagedObjectID>();
    auto note = noteOfTextController(textController());
    auto context = note ? note->managedObjectContext() : nullptr;
    if (!objectID || !context)
        return;
    auto media = sv_existingObjectWithID<SVMedia>(objectID, *context);
    auto attachment = media ? media->attachment() : nullptr;
    // Media whose attachment is missing or belongs to another note has no place in this text.
    if (!attachment || attachment->note() != note)
        return;
    invalidateLayoutForAttachment(attachment);
}

void SVLayoutManager::invalidateLayoutForAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    NSRange range = rangeForAttachment(attachment);
    if (range.location == NSNotFound)
        return;
    invalidateLayoutForCharacterRange(range);
}

// Passes through three steps: the main thread finds the drawing's view, the worker context reads
// the new data while the main thread waits, and a block queued on the main thread hands the data
// to the view. When this returns, the data has been read but the view may not have been told yet.
void SVLayoutManager::attachmentInlineDrawingMergeableDataDidChange(const NSNotification& notification) {
    auto objectID = SVCheckedDynamicCast<NSManagedObjectID>(notification.object);
    if (!objectID)
        return;
    // Held weakly across the hop, so that a layout manager which goes away before the block runs
    // is noticed by the lock instead of being used.
    std::weak_ptr<SVLayoutManager> weakSelf = self<SVLayoutManager>();
    performBlockOnMainThreadAndWait([weakSelf, objectID] {
        auto self = weakSelf.lock();
        auto noteContext = SVNoteContext::sharedContext();
        auto mainContext = noteContext ? noteContext->managedObjectContext() : nullptr;
        if (!self || !mainContext)
            return;
        auto existing = mainContext->existingObjectWithID(objectID);
        if (!existing) {
            SVLog::ui().error(
                "Unable to find attachment in attachmentInlineDrawingMergeableDataDidChange: %@",
                existing.error().description());
            return;
        }
        auto attachment = SVDynamicCast<SVAttachment>(*existing);
        if (!attachment) {
            SVLog::ui().error(
                "Unable to find attachment in attachmentInlineDrawingMergeableDataDidChange: %@",
                "not an attachment");
            return;
        }
        std::shared_ptr<SVTextAttachment> textAttachment;
        NSRange range = self->rangeForAttachment(attachment, &textAttachment);
        // Also empty when the text holds the attachment under another kind of text attachment, in
        // which case the range alone would not help.
        if (!textAttachment)
            return;
        // The qualifier picks NSLayoutManager's lookup by character index, not this class's
        // function of the same name, which takes a parent view and may build a provider.
        auto provider = self->NSLayoutManager::viewProviderForTextAttachment(textAttachment, range.location);
        auto view = provider ? provider->view() : nullptr;
        auto drawingView = std::dynamic_pointer_cast<SVInlineDrawingDataView>(view);
        if (!drawingView)
            return;
        // The worker context is made at the first change that finds a drawing view and is then
        // reused for later ones.
        if (!self->_workerContext)
            self->_workerContext = noteContext->workerManagedObjectContext();
        auto workerContext = self->_workerContext;
        if (!workerContext)
            return;
        std::weak_ptr<SVInlineDrawingDataView> weakView = drawingView;
        // Capturing by reference is possible because the call waits: the locals outlive the block.
        workerContext->performBlockAndWait([&] {
            // Fetched again by its ID, because a managed object may only be used in the context it
            // came from and the one above belongs to the main context.
            auto workerAttachment = sv_existingObjectWithID<SVAttachment>(objectID, *workerContext);
            if (!workerAttachment)
                return;
            auto data = workerAttachment->mergeableData();
            if (!data)
                return;
            // A copy of its own, since the queued block runs after this one has returned and its
            // locals are gone.
            NSData drawingData = *data;
            dispatch_async_main([weakView, drawingData] {
                if (auto target = weakView.lock())
                    target->drawingDataDidChange(drawingData);
            });
        });
    });
}

void SVLayoutManager::updateInlineDrawingViews() {
    auto storage = textStorage();
    if (!storage)
        return;
    // The drawings are gathered first and told afterwards, so whatever a refresh or a view update
    // does to the text cannot disturb the walk. The location is kept because the provider lookup
    // below needs a character index.
    std::vector<std::pair<std::shared_ptr<SVTextAttachment>, NSUInteger>> drawings;
    storage->enumerateAttribute(NSAttachmentAttributeName, NSMakeRange(0, storage->length()),
                                NSAttributedStringEnumerationOptions{},
                                [&](const NSAny& value, NSRange run, bool&) {
                                    auto textAttachment = value.object<SVTextAttachment>();
                                    if (textAttachment && textAttachment->attachment() &&
                                        textAttachment->attachment()->isInlineDrawing()) {
                                        drawings.emplace_back(textAttachment, run.location);
                                    }
                                });
    for (const auto& [textAttachment, location] : drawings) {
        auto provider = NSLayoutManager::viewProviderForTextAttachment(textAttachment, location);
        auto drawingView =
            std::dynamic_pointer_cast<SVInlineDrawingDataView>(provider ? provider->view() : nullptr);
        if (!drawingView)
            continue;
        auto attachment = textAttachment->attachment();
        // The refresh must come before the data is read; the other way round the view would be
        // handed the data held before the refresh.
        if (auto context = attachment->managedObjectContext())
            sv_refreshObject(*context, attachment, true);
        if (auto data = attachment->mergeableData())
            drawingView->drawingDataDidChange(*data);
    }
}

// ---- Updates over all attachments ----

void SVLayoutManager::setHighlightPatternRegex(const std::shared_ptr<NSRegularExpression>& regex) {
    // Compared by identity: setting the same object again costs nothing, while a new object with
    // an equal pattern is applied again.
    if (regex == _highlightPatternRegex)
        return;
    _highlightPatternRegex = regex;
    for (const auto& [identifier, controller] : _supplementalViewControllers)
        applyHighlightPattern(controller);
    // Hidden views are passed over here. They receive the current pattern in
    // unhideSupplementalView when they come back.
    for (const auto& [identifier, view] : _activeSupplementalViews)
        applyHighlightPattern(view);
    // Only the display is invalidated: the text is drawn again with the new pattern and the layout
    // is kept.
    if (auto storage = textStorage())
        invalidateDisplayForCharacterRange(NSMakeRange(0, storage->length()));
}

namespace {

// Returns a finished list rather than calling back during the walk, so that callers can make or
// clear views, or invalidate layout, while they go through it.
std::vector<std::pair<std::shared_ptr<SVTextAttachment>, NSRange>>
textAttachmentsOf(const NSTextStorage& storage) {
    std::vector<std::pair<std::shared_ptr<SVTextAttachment>, NSRange>> attachments;
    storage.enumerateAttribute(NSAttachmentAttributeName, NSMakeRange(0, storage.length()),
                               NSAttributedStringEnumerationOptions{},
                               [&](const NSAny& value, NSRange run, bool&) {
                                   if (auto textAttachment = value.object<SVTextAttachment>()) {
                                       attachments.emplace_back(textAttachment, run);
                                   }
                               });
    return attachments;
}

} // namespace

void SVLayoutManager::contentSizeCategoryDidChange() {
    auto storage = textStorage();
    if (!storage)
        return;
    // The view is asked for in the form that makes a missing one. The controller lookup follows it
    // without creating, so it also finds a controller that was made along with the view a moment
    // before.
    for (const auto& [textAttachment, run] : textAttachmentsOf(*storage)) {
        if (auto view = std::dynamic_pointer_cast<SVContentSizeCategoryObserving>(
                viewForTextAttachment(textAttachment))) {
            view->contentSizeCategoryDidChange();
        }
        if (auto controller = std::dynamic_pointer_cast<SVAbstractAttachmentViewController>(
                viewControllerForTextAttachmentNoCreate(textAttachment))) {
            controller->contentSizeCategoryDidChange();
        }
    }
}

void SVLayoutManager::zoomFactorOrInsetsDidChange() {
    auto storage = textStorage();
    if (!storage)
        return;
    // Asks for controllers that exist and makes none: one made later has no old zoom or insets to
    // correct.
    for (const auto& [textAttachment, run] : textAttachmentsOf(*storage)) {
        if (auto controller = std::dynamic_pointer_cast<SVAbstractAttachmentViewController>(
                viewControllerForTextAttachmentNoCreate(textAttachment))) {
            controller->zoomFactorOrInsetsDidChange();
        }
    }
}

void SVLayoutManager::clearViewsForAllTextAttachmentsThatSupportThumbnailMode() {
    auto storage = textStorage();
    if (!storage)
        return;
    // Clearing from inside the block is allowed because the enumeration collects its views before
    // it calls the block.
    enumerateAttachmentViewsInRange(NSMakeRange(0, storage->length()),
                                    [&](const std::shared_ptr<SVBaseAttachmentView>&,
                                        const std::shared_ptr<SVTextAttachment>& textAttachment, NSRange,
                                        bool&) {
                                        if (textAttachment->supportsThumbnailView())
                                            clearViewForTextAttachment(textAttachment);
                                    });
}

// Does nothing while an update for a view type change is under way, so that such an update cannot
// start itself again. The views are cleared before the layout is invalidated: a view looked up
// afterwards is made anew instead of being found in its old form.
void SVLayoutManager::invalidateLayoutAfterAttachmentViewTypeChangeIfNecessary() {
    if (_isUpdatingForAttachmentViewTypeChange)
        return;
    clearViewsForAllTextAttachmentsThatSupportThumbnailMode();
    invalidateLayoutAfterAttachmentViewTypeChange();
}

void SVLayoutManager::invalidateLayoutAfterAttachmentViewTypeChange() {
    auto storage = textStorage();
    if (!storage)
        return;
    // Limited to the attachments that have a thumbnail form, because the others look the same
    // before and after the change. Both calls are needed, one for the size of the run and one for
    // its drawing.
    for (const auto& [textAttachment, run] : textAttachmentsOf(*storage)) {
        if (!textAttachment->supportsThumbnailView())
            continue;
        invalidateLayoutForCharacterRange(run);
        invalidateDisplayForCharacterRange(run);
    }
    // Lays the text out now instead of at the next drawing. The container of the current text view
    // is preferred, and the manager's own one is used when there is no text view.
    auto textView = this->textView();
    ensureLayoutForTextContainer(textView ? textView->textContainer() : textContainer());
}

// ---- Text storage replacement ----

void SVLayoutManager::replaceTextStorage(const std::shared_ptr<NSTextStorage>& newTextStorage) {
    // The views belong to attachments of the old text, so they go while that text is still in
    // place. Handing in the current storage again keeps them.
    if (newTextStorage != textStorage())
        clearAllSupplementalViews();
    SVBaseLayoutManager::replaceTextStorage(newTextStorage);
}

// Gives only this manager the new storage. With this manager and a second one on storage A and a
// new storage B, the second is taken off A, this one moves to B, and the second is put back on A
// before its host reloads its note.
void SVLayoutManager::svReplaceTextStorage(const std::shared_ptr<NSTextStorage>& newTextStorage) {
    auto oldStorage = textStorage();
    auto me = self<NSLayoutManager>();
    std::vector<std::shared_ptr<NSLayoutManager>> others;
    if (oldStorage) {
        // A copy of the list, because managers are removed from the storage while it is walked.
        auto managers = oldStorage->layoutManagers();
        for (const auto& manager : managers) {
            if (manager == me)
                continue;
            others.push_back(manager);
            // The scroll state is saved while the manager is still attached, since taking it off
            // the storage leaves its text view without the text that the position refers to.
            if (auto host = reloadingController(manager))
                host->saveScrollStateBeforeReload();
            oldStorage->removeLayoutManager(manager);
        }
    }
    replaceTextStorage(newTextStorage);
    for (const auto& manager : others) {
        if (oldStorage)
            oldStorage->addLayoutManager(manager);
        if (auto host = reloadingController(manager)) {
            // The saved scroll state is applied after the reload, so that the reload cannot
            // overwrite it.
            host->reloadCurrentNote();
            host->applySavedScrollStateAfterReload();
        }
    }
}
