#pragma once
// The layout manager of a note's text in the system's text views (the preview's, the editor's and
// a table column's). The text framework's base lays the styled text out and draws list markers;
// this class adds what floats over the text: one view (and for some kinds one view controller)
// per attachment, one checklist button per checklist paragraph, find highlights, rounded
// selection fills, and the rendering of those views into the current graphics context for
// printing, screenshots and drag images.
//
// Every view is kept under a view identifier (SVSupplementalViewIdentifier): an attachment's
// identifier, or the tracking UUID of a checklist paragraph. A view is absent, active (shown) or
// hidden (its text scrolled out); a hidden attachment view is told that it scrolled out no sooner
// than 0.1 s after it was hidden, and not at all when it comes back first.
//
// The layout manager owns every view, controller and provider it made. Main thread only (the
// store notifications may arrive on other threads and are handled as each handler says).
#include "attachments/SVAttachmentLayoutManager.h"
#include "common/SVMTypesetter.h"
#include "foundation/NSAny.h"
#include "foundation/NSDate.h"
#include "foundation/NSNotificationCenter.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_ui/SVAuthorHighlightsController.h"
#include "velloe_ui/SVBaseLayoutManager.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVTodoButton.h"
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class NSManagedObjectContext;
class NSRegularExpression;
class NSTextAttachmentViewProvider;
class NSViewController;
class SVAttachment;
class SVBaseAttachment;
class SVBaseAttachmentView;
class SVBaseTextAttachment;
class SVAbstractTextAttachment;
class SVInlineTextAttachment;
class SVMacBaseTextView;
class SVSelectorDelayer;
class SVTextAttachment;
class SVTextAttachmentLocationCache;
class TTParagraphStyle;
class TTTextStorage;

// The view identifier protocol. Views of the system that are kept by a layout manager answer it;
// SVSupplementalViewIdentifier answers it for every view (the closed views included).
class SVSupplementalView {
public:
    virtual ~SVSupplementalView() = default;
    virtual std::string viewIdentifier() const = 0;
};

// The identifier a layout manager keeps the view under: a checklist button's tracking UUID, an
// attachment view's attachment identifier, an inline view's text attachment identifier, an
// SVSupplementalView's own answer; "" for any other view. "" stands for "no identifier".
std::string SVSupplementalViewIdentifier(const NSView& view);

// Optional answer of the host editor's controller: whether the note is edited on a Scrapleaf (the
// attachment views then show as they do there). Without an editor controller it is NO.
class SVScrapleafEditingController {
public:
    virtual ~SVScrapleafEditingController() = default;
    virtual bool isEditingOnScrapleaf() const = 0;
};

// What the layout manager asks of the note editor's text view about checklists (the editor's
// text view adopts it; the read-only text view does not).
class SVChecklistEditorTextView {
public:
    virtual ~SVChecklistEditorTextView() = default;
    // The user drags a checklist button: the editor moves the item.
    virtual void beginDragForChecklistButton(const std::shared_ptr<SVTodoButton>& button) = 0;
    // A plain click changed an item's done state: the editor sorts the checklist when the note
    // asks for it.
    virtual void
    autoSortChecklistIfNecessaryForTrackedParagraph(const std::shared_ptr<SVTrackedParagraph>& paragraph) = 0;
};

// What svReplaceTextStorage asks of the editor controller of another text view that shows the
// same text (the host editor's controller adopts it): keep the scroll position over a reload.
class SVNoteReloadingEditorController {
public:
    virtual ~SVNoteReloadingEditorController() = default;
    virtual void saveScrollStateBeforeReload() = 0;
    virtual void reloadCurrentNote() = 0;
    virtual void applySavedScrollStateAfterReload() = 0;
};

// Keys of a checklist mark's author highlight value (the NSAny dictionary stored under
// TTPresentationAttributeNameCheckmarkAuthorHighlightValue, a double and an NSColor):
// SVAuthorHighlightValueForegroundAlphaKey and SVAuthorHighlightValueHighlightColorKey of
// velloe_ui/SVAuthorHighlightsController.h, which inline tokens read too.

// The closed colour of find-in-note highlights.
std::shared_ptr<NSColor> SVFindInNoteHighlightColor();

class SVLayoutManager : public SVBaseLayoutManager,
                        public SVMNoteTextLayoutManager,
                        public SVTodoButtonDragDelegate,
                        public SVTrackedAttributeDelegate,
                        public SVAttachmentLayoutManager {
public:
    // Views by view identifier. Hashed: a stop of a scroll looks up each view it passes several
    // times, and in a long note an ordered map's walk through thousands of keys costs a cache miss
    // per step. Nothing depends on the order of the identifiers.
    template <class V> using ViewDictionary = SVIdentifierDictionary<std::shared_ptr<V>>;

    // Constructs without observing anything; make / makeForTemporaryProcessing finish the set-up.
    SVLayoutManager();
    // init: initForTemporaryProcessing NO.
    [[nodiscard]] static std::shared_ptr<SVLayoutManager> make();
    // initForTemporaryProcessing: a temporary layout manager (rendering off screen) does not
    // observe the store's and the text storage's notifications.
    [[nodiscard]] static std::shared_ptr<SVLayoutManager> makeForTemporaryProcessing(bool temporary);
    // Cancels the pending scroll-out delivery, stops observing, clears every supplemental view.
    ~SVLayoutManager() override;

    // ---- State (plain accessors) ----
    const ViewDictionary<NSView>& activeSupplementalViews() const { return _activeSupplementalViews; }
    const ViewDictionary<NSView>& hiddenSupplementalViews() const { return _hiddenSupplementalViews; }
    const ViewDictionary<NSViewController>& supplementalViewControllers() const {
        return _supplementalViewControllers;
    }
    const ViewDictionary<NSTextAttachmentViewProvider>& supplementalViewProviders() const {
        return _supplementalViewProviders;
    }
    // Identifier -> when its view was hidden (waiting to be told it scrolled out).
    const std::map<std::string, NSDate>& delayedScrollOutViewDictionary() const { return _delayedScrollOuts; }
    const ViewDictionary<SVTodoButton>& todoButtonsByTrackingUUID() const {
        return _todoButtonsByTrackingUUID;
    }
    // The text controller's tracked checklist paragraphs; the ones set here when there is no
    // text controller.
    SVIdentifierDictionary<std::shared_ptr<SVTrackedParagraph>> trackedToDoParagraphs() const;
    void setTrackedToDoParagraphs(SVIdentifierDictionary<std::shared_ptr<SVTrackedParagraph>> paragraphs) {
        _trackedToDoParagraphs = std::move(paragraphs);
    }
    // The one tracked under the UUID (nullptr when none), without copying the dictionary.
    std::shared_ptr<SVTrackedParagraph>
    trackedToDoParagraphForTrackingUUID(const std::string& trackingUUID) const;
    std::shared_ptr<SVTextAttachmentLocationCache> inlineAttachmentLocationCache() const {
        return _inlineAttachmentLocationCache;
    }
    std::shared_ptr<SVSelectorDelayer> updateHiddenViewsSelectorDelayer() const {
        return _updateHiddenViewsDelayer;
    }
    std::shared_ptr<NSManagedObjectContext> workerContext() const { return _workerContext; }
    const std::set<std::shared_ptr<SVTodoButton>>& hiddenTodosForManualLayout() const {
        return _hiddenTodosForManualLayout;
    }
    std::shared_ptr<NSRegularExpression> highlightPatternRegex() const { return _highlightPatternRegex; }
    CGFloat checklistZoomFactor() const { return _checklistZoomFactor; }
    void setChecklistZoomFactor(CGFloat factor) { _checklistZoomFactor = factor; }
    NSPoint cachedOrigin() const { return _cachedOrigin; }
    // Ignored while shouldIgnoreCachedOriginUpdates.
    void setCachedOrigin(NSPoint origin);
    NSSize cachedTextContainerSize() const { return _cachedTextContainerSize; }

    bool isZooming() const { return _isZooming; }
    void setIsZooming(bool value) { _isZooming = value; }
    bool lineHeightIncludeParagraphSpacing() const { return _lineHeightIncludeParagraphSpacing; }
    void setLineHeightIncludeParagraphSpacing(bool value) { _lineHeightIncludeParagraphSpacing = value; }
    bool shouldManuallyRenderSeparateSubviews() const { return _shouldManuallyRenderSeparateSubviews; }
    void setShouldManuallyRenderSeparateSubviews(bool value) {
        _shouldManuallyRenderSeparateSubviews = value;
    }
    bool shouldAdjustTodoButtonFramesForPrinting() const { return _shouldAdjustTodoButtonFramesForPrinting; }
    void setShouldAdjustTodoButtonFramesForPrinting(bool value) {
        _shouldAdjustTodoButtonFramesForPrinting = value;
    }
    bool isRenderingZiravazForDragAndDrop() const { return _isRenderingZiravazForDragAndDrop; }
    void setIsRenderingZiravazForDragAndDrop(bool value) { _isRenderingZiravazForDragAndDrop = value; }
    bool shouldIgnoreCachedOriginUpdates() const { return _shouldIgnoreCachedOriginUpdates; }
    void setShouldIgnoreCachedOriginUpdates(bool value) { _shouldIgnoreCachedOriginUpdates = value; }
    bool isRenderingImageForPrint() const override { return _isRenderingImageForPrint; }
    void setIsRenderingImageForPrint(bool value) { _isRenderingImageForPrint = value; }
    bool isDraggingChecklistItem() const { return _isDraggingChecklistItem; }
    void setIsDraggingChecklistItem(bool value) { _isDraggingChecklistItem = value; }
    bool isUpdatingForAttachmentViewTypeChange() const { return _isUpdatingForAttachmentViewTypeChange; }
    void setIsUpdatingForAttachmentViewTypeChange(bool value) override {
        _isUpdatingForAttachmentViewTypeChange = value;
    }
    bool needsClearRemovedAttachments() const { return _needsClearRemovedAttachments; }

    // The text view of the container as the note text view (nullptr when it is not one).
    std::shared_ptr<SVMacBaseTextView> svTextView() const;

    // ---- Looking views up ----
    // The active view; with allowHiddenViews also a hidden one. An empty identifier is logged.
    std::shared_ptr<NSView> supplementalViewForIdentifier(const std::string& identifier,
                                                          bool allowHiddenViews) const;
    std::shared_ptr<NSView>
    viewForTextAttachmentNoCreate(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) const;
    std::shared_ptr<NSView> existingViewForTextAttachment(
        const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) const override {
        return viewForTextAttachmentNoCreate(textAttachment);
    }
    // An SVTextAttachment's kept view; another kind's view from the provider the base holds.
    std::shared_ptr<NSView>
    viewForBaseTextAttachmentNoCreate(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment);
    // The view, made (or remade when of the wrong class) when needed.
    std::shared_ptr<NSView>
    viewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment);
    std::shared_ptr<NSView>
    viewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                          NSUInteger initialCharacterIndex) override;
    std::shared_ptr<NSViewController>
    viewControllerForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                    bool createIfNeeded);
    std::shared_ptr<NSViewController>
    viewControllerForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) {
        return viewControllerForTextAttachment(textAttachment, true);
    }
    std::shared_ptr<NSViewController>
    viewControllerForTextAttachmentNoCreate(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) {
        return viewControllerForTextAttachment(textAttachment, false);
    }
    // The attachment's character range in the text ({NSNotFound, 0} when absent) and its text
    // attachment.
    NSRange rangeForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                               std::shared_ptr<SVTextAttachment>* textAttachment = nullptr) const;
    NSRange rangeForBaseAttachment(const std::shared_ptr<SVBaseAttachment>& attachment,
                                   std::shared_ptr<SVAbstractTextAttachment>* textAttachment = nullptr) const;
    using AttachmentViewBlock = std::function<void(const std::shared_ptr<SVBaseAttachmentView>& view,
                                                   const std::shared_ptr<SVTextAttachment>& textAttachment,
                                                   NSRange range, bool& stop)>;
    // The attachments of the range that have an attachment view (none is made).
    void enumerateAttachmentViewsInRange(NSRange range, const AttachmentViewBlock& block);
    std::shared_ptr<TTParagraphStyle> paragraphStyleForCharacterIndex(NSUInteger index) const override;

    // ---- View providers and placement (the attachments' placement calls these) ----
    using SVBaseLayoutManager::viewProviderForTextAttachment;
    // A registered provider class for the file type (made anew each time), else the fallback
    // provider, made once per view identifier.
    std::shared_ptr<NSTextAttachmentViewProvider>
    viewProviderForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                  const std::shared_ptr<NSView>& parentView,
                                  NSUInteger characterIndex) override;
    // An attachment view gets its content size for this layout manager's container.
    void willPlaceView(const std::shared_ptr<NSView>& view,
                       const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) override;
    // The view entered its parent: its controller becomes a child of the editor controller.
    void
    didAddViewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) override;
    // A provider still holding a view this layout manager let go loads its view anew.
    void showAttachment(const std::shared_ptr<NSTextAttachment>& attachment, NSRect frame,
                        NSUInteger characterIndex) override;

    // ---- Hiding, showing, scroll-out ----
    void hideSupplementalView(const std::shared_ptr<NSView>& view, const std::string& identifier) override;
    bool unhideSupplementalView(const std::shared_ptr<NSView>& view, const std::string& identifier) override;
    // Delivers the scroll-outs due (hidden at least 0.1 s ago); the delayer's action.
    void updateHiddenSupplementalViews();
    void ensureViewIsAddedForAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                        NSRange characterRange);

    // ---- Removal ----
    // Forgets the identifier (active, hidden, pending scroll-out); the view is not touched.
    void clearSupplementalViewForIdentifier(const std::string& identifier);
    void removeClearingControllerForView(const std::shared_ptr<NSView>& view);
    // Detaches the view, drops its controller (which leaves its parent) and provider.
    void removeClearingControllerForView(const std::shared_ptr<NSView>& view,
                                         const std::string& viewIdentifier);
    void clearViewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment);
    void clearAllSupplementalViews();
    void textStorageDidEndEditingNotification(const NSNotification& notification);
    void clearRemovedAttachmentsIfNeeded();
    void setNeedsClearRemovedAttachments(bool needs);
    void layoutViewForInlineTextAttachment(const std::shared_ptr<SVInlineTextAttachment>& textAttachment,
                                           NSUInteger atCharacterIndex);
    void textStorageEdited(NSTextStorage& textStorage, NSTextStorageEditActions editMask,
                           NSRange newCharacterRange, NSInteger delta,
                           NSRange invalidatedCharacterRange) override;

    // ---- Checklist buttons ----
    void updateSubviewsForCharacterRange(NSRange characterRange, NSPoint atPoint);
    void updateSubviewsForCharacterRange(NSRange characterRange);
    // Places (making when needed) the button of a checklist paragraph; nullptr when it has none.
    std::shared_ptr<SVTodoButton>
    drawTodoViewForListRange(NSRange listRange, const std::shared_ptr<TTParagraphStyle>& paragraphStyle,
                             const NSAny& checkmarkHighlightValue, NSPoint atPoint);
    void didPressTodoButton(const std::shared_ptr<SVTodoButton>& button);
    void todoButtonDidDrag(const std::shared_ptr<SVTodoButton>& button) override;
    void handleTodoButtonPress(const std::shared_ptr<SVTodoButton>& button);
    bool selectedRangesIntersectWithRange(NSRange range) const;
    std::shared_ptr<SVTrackedParagraph> trackedTodoParagraphAtIndexIfExists(NSUInteger characterIndex) const;
    std::shared_ptr<SVTodoButton>
    todoButtonForTrackedParagraphIfExists(const std::shared_ptr<SVTrackedParagraph>& trackedParagraph) const;
    std::shared_ptr<SVTodoButton>
    svaxTodoButtonForParagraphStyle(const std::shared_ptr<TTParagraphStyle>& style) const;
    std::vector<std::shared_ptr<SVTodoButton>> todoButtonsForCharacterRange(NSRange range) const;
    NSUInteger lineCountForCharacterRange(NSRange range);
    void
    textControllerAddedTrackedAttribute(SVTextController& controller,
                                        const std::shared_ptr<SVTrackedParagraph>& trackedAttribute) override;
    void textControllerUpdatedTrackedAttribute(
        SVTextController& controller, const std::shared_ptr<SVTrackedParagraph>& trackedAttribute) override;
    void textControllerRemovedTrackedAttribute(
        SVTextController& controller, const std::shared_ptr<SVTrackedParagraph>& trackedAttribute) override;
    void clearAllTodos();
    void clearAllTodoSupplementalViews();
    void cleanupStaleTodoButtons();
    void cleanupStaleTodoButtonsAndUpdateSupplementalViewsForDictionary(ViewDictionary<NSView>& dictionary);
    void hideVisibleTodoButtons();
    void unHideVisibleTodoButtons();
    // The checklist buttons, at the starts of their paragraphs: hidden and shown like attachment
    // views as their paragraphs leave and enter the visible area.
    void appendAnchoredSupplementalViews(std::vector<AnchoredSupplementalView>& views) override;
    void
    appendAnchoredSupplementalViewsInCharacterRange(NSRange range,
                                                    std::vector<AnchoredSupplementalView>& views) override;

    // ---- Drawing ----
    void drawGlyphsForGlyphRange(NSRange glyphRange, NSPoint origin) override;
    void drawGlyphsForGlyphRange(NSRange glyphRange, NSPoint origin, bool updateAttachments);
    void drawBackgroundForGlyphRange(NSRange glyphRange, NSPoint origin) override;
    // The glyph ranges of the pattern's matches in the glyph range's characters (empty: none).
    std::vector<NSRange> glyphIndexesForMatchesInTextStorage(const NSTextStorage& textStorage,
                                                             const NSRegularExpression& regex,
                                                             NSRange glyphRange);
    void drawSearchHighlightRectsIndexes(const std::vector<NSRange>& indexes, NSRange inGlyphRange,
                                         NSPoint offset);
    void fillBackgroundRectArray(const std::vector<NSRect>& rects, NSRange characterRange,
                                 const std::shared_ptr<NSColor>& color) override;
    NSAttributes linkAttributesForLink(const NSAny& link, NSUInteger forCharacterAtIndex) const;
    NSRect boundingRectForGlyphRange(NSRange glyphRange,
                                     const std::shared_ptr<NSTextContainer>& container) override;
    void enumerateLineFragmentsForGlyphRange(NSRange glyphRange, const NSLineFragmentBlock& block) override;
    NSRect lineRectForRange(NSRange characterRange);
    NSRect usedLineRectForRange(NSRange characterRange);
    std::shared_ptr<NSTextContainer> textContainerForGlyphAtIndex(NSUInteger glyphIndex,
                                                                  NSRange* effectiveRange = nullptr) override;
    void textContainerChangedGeometry(const std::shared_ptr<NSTextContainer>& container) override;
    // A hook the editor calls when its frame changes and when layout completes.
    virtual void updateVisibleSupplementalViews() {}

    // ---- Manual rendering, printing, screenshots ----
    void manuallyRenderSubviewsForCharacterRange(NSRange characterRange);
    void prepareForScreenshotWithVisibleRange(NSRange visibleRange);
    void cleanUpAfterScreenshot();

    // ---- Store notifications ----
    // A table's column layout manager answers both for the tokens of its cells.
    virtual void attachmentDidLoad(const NSNotification& notification);
    virtual void filterAttachmentsInTextStorage(TTTextStorage& textStorage, NSRange range,
                                                const std::shared_ptr<SVBaseAttachment>& targetAttachment);
    void mediaDidLoad(const NSNotification& notification);
    void invalidateLayoutForAttachment(const std::shared_ptr<SVAttachment>& attachment);
    void attachmentInlineDrawingMergeableDataDidChange(const NSNotification& notification);
    void updateInlineDrawingViews();

    // ---- Updates over all attachments ----
    // A new pattern object goes to every controller and active attachment view (hidden ones get
    // it when shown again) and the whole text is redisplayed.
    void setHighlightPatternRegex(const std::shared_ptr<NSRegularExpression>& regex);
    void contentSizeCategoryDidChange();
    void zoomFactorOrInsetsDidChange();
    void clearViewsForAllTextAttachmentsThatSupportThumbnailMode() override;
    void invalidateLayoutAfterAttachmentViewTypeChangeIfNecessary() override;
    void invalidateLayoutAfterAttachmentViewTypeChange();

    // ---- Text storage replacement ----
    // Clears every supplemental view when the storage changes.
    void replaceTextStorage(const std::shared_ptr<NSTextStorage>& newTextStorage) override;
    // Hears the end of editing of the new storage only.
    void setTextStorage(const std::shared_ptr<NSTextStorage>& textStorage) override;
    // Moves only this layout manager to the new storage.
    void svReplaceTextStorage(const std::shared_ptr<NSTextStorage>& newTextStorage);

protected:
    // initForTemporaryProcessing: the steps that need shared ownership.
    void initForTemporaryProcessing(bool temporary);
    // A pass reads the internal switches (which card a link gets) once, not once per card.
    void layoutPassWillBegin() override { _settingsForPass.emplace(); }
    void layoutPassDidEnd() override { _settingsForPass.reset(); }

private:
    void clearRemovedAttachments();
    void observeNotifications();
    void observeEndEditingOfTextStorage();
    void stopObservingNotifications();
    // The view that checklist buttons and attachment views are added to.
    std::shared_ptr<NSView> containerViewForAttachments() const;
    void renderViewIntoCurrentContext(const std::shared_ptr<NSView>& view, CGContext& context);
    void applyHighlightPattern(const std::shared_ptr<NSView>& view) const;
    void applyHighlightPattern(const std::shared_ptr<NSViewController>& controller) const;

    ViewDictionary<NSView> _activeSupplementalViews;
    ViewDictionary<NSView> _hiddenSupplementalViews;
    ViewDictionary<NSViewController> _supplementalViewControllers;
    ViewDictionary<NSTextAttachmentViewProvider> _supplementalViewProviders;
    std::map<std::string, NSDate> _delayedScrollOuts;
    ViewDictionary<SVTodoButton> _todoButtonsByTrackingUUID;
    // The checklist paragraphs an update of the subviews found, kept empty between updates so
    // that every drawing reuses the list's storage.
    struct ChecklistRun {
        std::shared_ptr<TTParagraphStyle> style;
        NSRange range;
    };
    std::vector<ChecklistRun> _checklistRuns;
    SVIdentifierDictionary<std::shared_ptr<SVTrackedParagraph>> _trackedToDoParagraphs;
    std::shared_ptr<SVTextAttachmentLocationCache> _inlineAttachmentLocationCache;
    std::shared_ptr<SVSelectorDelayer> _updateHiddenViewsDelayer;
    std::shared_ptr<NSManagedObjectContext> _workerContext;
    std::set<std::shared_ptr<SVTodoButton>> _hiddenTodosForManualLayout;
    std::shared_ptr<NSRegularExpression> _highlightPatternRegex;
    CGFloat _checklistZoomFactor = 1.0;
    NSPoint _cachedOrigin{};
    NSSize _cachedTextContainerSize{};
    bool _isZooming = false;
    bool _lineHeightIncludeParagraphSpacing = false;
    bool _shouldManuallyRenderSeparateSubviews = false;
    bool _shouldAdjustTodoButtonFramesForPrinting = false;
    bool _isRenderingZiravazForDragAndDrop = false;
    bool _shouldIgnoreCachedOriginUpdates = false;
    bool _isRenderingImageForPrint = false;
    bool _isDraggingChecklistItem = false;
    bool _isUpdatingForAttachmentViewTypeChange = false;
    bool _needsClearRemovedAttachments = false;
    // Views let go of (weakly): a provider of the text system that still holds one reloads.
    std::set<std::weak_ptr<NSView>, std::owner_less<std::weak_ptr<NSView>>> _releasedViews;
    size_t _releasedViewsSweepSize = 64; // the size at which released views that are gone are swept
    bool _observing = false;
    std::recursive_mutex _clearRemovedAttachmentsLock;
    std::optional<SVInternalSettingsReadOnce> _settingsForPass;
};
