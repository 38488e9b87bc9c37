#pragma once
// The text view of the full note editor: the editable subclass of the note text view. The host
// application's note editor creates it (the preview never does), calls setupTextViewLayout, and
// drives it through its editor controller (the base's editorController, which may also adopt
// SVMNoteEditorControllerEditing) and its editor delegate (SVMacTextViewEditorDelegate).
//
// Files: SVMacTextView.cpp (set-up, options, responder, selection, layout, menus, mouse),
// SVMacTextView+Drops.cpp (incoming drags and drops), SVMacTextView+Commands.cpp (editing
// commands, pasteboard writing, Quick Look), SVMacTextView+Printing.cpp (pagination).
//
// Two-phase construction: make() builds the view and its text network, then commonInit() and
// the options (and, for a view "loaded from an interface file", the two observations).
#include "appkit/NSDragging.h"
#include "appkit/NSGestureRecognizer.h"
#include "appkit/NSPrintInfo.h"
#include "appkit/NSSharingServicePicker.h"
#include "appkit/NSViewOptionalHooks.h"
#include "appkit/text/NSLayoutManager.h"
#include "editor/SVMFilePromiseHelper.h"
#include "editor/SVMacTextView+Host.h"
#include "quicklook/QLZiravazPanel.h"
#include "velloe_ui/TTTextStorageScrollClamping.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CALayer;
class NSEvent;
class NSMenuItem;
class SVAttachment;
class SVTableAttachmentViewControllerInterface;
class SVTextAttachment;
class SVTrackedParagraph;
class NSTextFinder;
class SVMTextViewFinderClient;
class NSLayoutConstraint;
class SVNote;
class SVSharedScrollClampingController;

// Posted with the view as object when it becomes / resigns first responder.
extern const NSNotificationName SVMNoteEditorWillBeginEditingNotification;
extern const NSNotificationName SVMNoteEditorWillEndEditingNotification;
extern const NSNotificationName SVMTextViewWillBeginChecklistDragNotification;
extern const std::string SVMTextDraggedChecklistTrackedParagraphKey;
// Posted with the view as object each time layout of its text container completes.
extern const NSNotificationName SVTextViewLayoutDidChangeNotification;

// The user-defaults keys of the text-checking switches, in the order they are applied.
extern const std::string kShouldContinuouslyCheckSpelling;
extern const std::string kShouldCheckGrammarWithSpelling;
extern const std::string kShouldCorrectSpellingAutomatically;
extern const std::string kShouldUseSmartCopyPaste;
extern const std::string kShouldUseSmartQuotes;
extern const std::string kShouldUseSmartDashes;
extern const std::string kShouldUseSmartLinks;
extern const std::string kShouldUseDataDetectors;
extern const std::string kShouldPerformTextReplacement;
extern const std::string kNSUseTextDragAlerts;
// The pasteboard type of a dragged list of web links: [[URL strings], [titles]].
extern const NSPasteboardType kWebURLsWithTitlesPboardType;

// A view drawn above the text that follows the editor's zoom (the compatibility banner) and
// tells its height.
class SVMNoteEditorBannerView {
public:
    virtual ~SVMNoteEditorBannerView() = default;
    virtual void updateHeightOfBannerView() = 0;
    virtual CGFloat heightOfBanner() const = 0;
};

// What the print panel's accessory controller gives the view while printing (host class).
class SVMPrintPanelAccessoryController : public NSObject {
public:
    virtual std::shared_ptr<NSObject> representedObject() const = 0;
    virtual bool wrappingToFit() const = 0;
};

// A view drawn from its backing store into an image of its bounds' size.
std::shared_ptr<NSImage> sv_renderImageFromViewBackingStore(NSView& view);

class SVMacTextView : public SVMacBaseTextView,
                      public NSLayoutManagerDelegate,
                      public NSGestureRecognizerDelegate,
                      public QLZiravazPanelDataSource,
                      public QLZiravazPanelController,
                      public SVMFilePromiseHelperDelegate,
                      public SVChecklistEditorTextView,
                      public TTTextStorageScrollClampingDelegate,
                      public NSViewAdjustingScroll,
                      public NSViewLiveResizing,
                      public NSSharingServicePickerDelegate {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit SVMacTextView(MakeKey, Args&&... args) : SVMacTextView(std::forward<Args>(args)...) {}

protected:
    // Open to subclasses, which take on make()'s work themselves.
    explicit SVMacTextView(NSRect frame = {}) : SVMacBaseTextView(frame) {}

public:
    ~SVMacTextView() override;
    // initWithFrame: (a text network of its own).
    [[nodiscard]] static std::shared_ptr<SVMacTextView> make(NSRect frame = {});
    // initWithCoder: the same, observing attachment deletions and checklist drags of other views.
    [[nodiscard]] static std::shared_ptr<SVMacTextView> makeFromInterfaceFile(NSRect frame = {});
    std::shared_ptr<SVMacBaseTextView> makeTextViewOfSameClass() const override { return make(); }
    // The text view's layout manager and the delegate's callbacks share a name.
    using NSTextView::layoutManager;
    using NSLayoutManagerDelegate::layoutManager;
    std::shared_ptr<SVMacTextView> self() {
        return std::static_pointer_cast<SVMacTextView>(shared_from_this());
    }

    // Registered once for the class: {"NSUseTextDragAlerts": NO}.
    static void initializeClass();
    // Registers {"ShouldUseSmartLinks": YES, "ShouldUseDataDetectors": YES} and applies each
    // switch that has a value in the standard user defaults.
    void loadUserTextViewOptions();
    // Undo off, an SVMacTextContainer (padding 21, tracking the width), an SVLayoutManager with
    // this view as delegate, inset (2, 32) and the two gesture recognizers.
    void setupTextViewLayout();
    void addClickBetweenAttachmentViewsGestureRecognizer();
    void addChecklistDragLongPressGestureRecognizer();
    // The host drops the view: it leaves its text storage.
    void removeFromTextStorage();
    bool isLoadedFromInterfaceFile() const { return _observing; }
    // What loading from an interface file adds: observing attachment deletions and the
    // checklist drags of other views (once).
    void observeInterfaceFileNotifications();

    // ---- Fields ----
    std::shared_ptr<NSObject> editorDelegate() const { return _editorDelegate.lock(); }
    // The editor delegate and the editor controller in the roles this view asks of them; nullptr
    // when there is none or it does not take the role.
    SVMacTextViewEditorDelegate* editorDelegateRole() const;
    SVMNoteEditorControllerEditing* editingController() const;
    void setEditorDelegate(const std::shared_ptr<NSObject>& delegate) { _editorDelegate = delegate; }
    std::shared_ptr<NSView> dateView() const { return _dateView; }
    void setDateView(std::shared_ptr<NSView> view) { _dateView = std::move(view); }
    std::shared_ptr<NSView> compatibilityBannerView() const { return _compatibilityBannerView; }
    void setCompatibilityBannerView(std::shared_ptr<NSView> view) {
        _compatibilityBannerView = std::move(view);
    }
    bool isCompatibilityBannerShowing() const { return _compatibilityBannerView != nullptr; }
    std::shared_ptr<NSClickGestureRecognizer> clickBetweenAttachmentViewsGestureRecognizer() const {
        return _clickRecognizer;
    }
    std::shared_ptr<NSPressGestureRecognizer> checklistDragLongPressGestureRecognizer() const {
        return _pressRecognizer;
    }
    std::shared_ptr<SVMPrintPanelAccessoryController> printPanelAccessoryController() const {
        return _printPanelAccessoryController;
    }
    void setPrintPanelAccessoryController(std::shared_ptr<SVMPrintPanelAccessoryController> controller) {
        _printPanelAccessoryController = std::move(controller);
    }
    NSRange smartDeleteRange() const { return _smartDeleteRange; }
    void setSmartDeleteRange(NSRange range) { _smartDeleteRange = range; }
    const std::vector<std::shared_ptr<SVAttachment>>& dragAttachments() const { return _dragAttachments; }
    void setDragAttachments(std::vector<std::shared_ptr<SVAttachment>> attachments) {
        _dragAttachments = std::move(attachments);
    }
    std::shared_ptr<SVMFilePromiseHelper> filePromiseHelper() const { return _filePromiseHelper; }
    void setFilePromiseHelper(std::shared_ptr<SVMFilePromiseHelper> helper) {
        _filePromiseHelper = std::move(helper);
    }
    bool isHitTestingForDragging() const { return _isHitTestingForDragging; }
    void setIsHitTestingForDragging(bool value) { _isHitTestingForDragging = value; }
    bool isDraggingChecklistItem() const override { return _isDraggingChecklistItem; }
    void setIsDraggingChecklistItem(bool value) { _isDraggingChecklistItem = value; }
    bool isDraggingOverChecklistItem() const override { return _isDraggingOverChecklistItem; }
    void setIsDraggingOverChecklistItem(bool value) { _isDraggingOverChecklistItem = value; }
    std::shared_ptr<SVTrackedParagraph> draggedChecklistTrackedParagraph() const {
        return _draggedChecklistTrackedParagraph;
    }
    void setDraggedChecklistTrackedParagraph(std::shared_ptr<SVTrackedParagraph> paragraph) {
        _draggedChecklistTrackedParagraph = std::move(paragraph);
    }
    std::shared_ptr<CALayer> checklistDragInsertionLayer() const { return _checklistDragInsertionLayer; }
    void setChecklistDragInsertionLayer(std::shared_ptr<CALayer> layer) {
        _checklistDragInsertionLayer = std::move(layer);
    }
    std::shared_ptr<SVMacTextView> originatingChecklistDragTextview() const {
        return _originatingChecklistDragTextview.lock();
    }
    void setOriginatingChecklistDragTextview(const std::shared_ptr<SVMacTextView>& view) {
        _originatingChecklistDragTextview = view;
    }
    const std::vector<std::shared_ptr<QLZiravazItem>>& quickLookAttachments() const {
        return _quickLookAttachments;
    }
    void setQuickLookAttachments(std::vector<std::shared_ptr<QLZiravazItem>> items) {
        _quickLookAttachments = std::move(items);
    }
    NSSize originalPrintingSize() const { return _originalPrintingSize; }
    void setOriginalPrintingSize(NSSize size) { _originalPrintingSize = size; }
    NSSize previousValueOfDocumentSizeInPage() const { return _previousValueOfDocumentSizeInPage; }
    std::optional<bool> previousValueOfWrappingToFit() const { return _previousValueOfWrappingToFit; }
    bool supportsAttachments() const override { return true; }
    // The zoom of the date line above the text (nullptr without a date line).
    std::shared_ptr<SVMZoomController> dateViewZoomController() const;

    // ---- Options ----
    void toggleContinuousSpellChecking(const id& sender) override;
    void toggleGrammarChecking(const id& sender) override;
    void toggleAutomaticSpellingCorrection(const id& sender) override;
    void toggleSmartInsertDelete(const id& sender) override;
    void toggleAutomaticQuoteSubstitution(const id& sender) override;
    void toggleAutomaticDashSubstitution(const id& sender) override;
    void toggleAutomaticLinkDetection(const id& sender) override;
    void toggleAutomaticDataDetection(const id& sender) override;
    void toggleAutomaticTextReplacement(const id& sender) override;
    void toggleAutomaticListInsertion(const id& sender);
    void toggleAutomaticTagDetection(const id& sender);
    // The font panel's face, size, collection and text-colour modes.
    static NSUInteger validModesForFontPanel() { return 1031; }

    // ---- Editable switch, keys, responder, selection ----
    void setEditable(bool editable) override;
    void moveLeft(const id& sender) override;
    void moveRight(const id& sender) override;
    void moveWordLeft(const id& sender) override;
    void moveWordRight(const id& sender) override;
    // After a move left (0) or right (1) from a caret, a table right beside the old caret gets
    // the focus.
    void moveInDirection(NSInteger direction, const std::vector<NSRange>& previousRanges);
    void keyDown(const std::shared_ptr<NSEvent>& event) override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // Every change of the text (typing, a paste, a drop) is asked here first: one that would take
    // the note past the store's text limit is refused whole and said to the user.
    bool
    shouldChangeTextInRanges(const std::vector<NSRange>& ranges,
                             const std::optional<std::vector<std::u16string>>& replacementStrings) override;
    std::shared_ptr<NSResponder> firstResponderWhenDeactivated() { return self(); }
    void updateTextTouchBarItems() override;
    using SVMacBaseTextView::setSelectedRanges;
    void setSelectedRanges(const std::vector<NSRange>& ranges, NSSelectionAffinity affinity,
                           bool stillSelecting) override;
    bool rangesAreTheSameWithSelectedRanges(const std::vector<NSRange>& ranges) const;

    // ---- The date line and the compatibility banner ----
    // Makes the date line (once), centres it, keeps it within the view's width and ties the
    // view's top to its last baseline: Z x -23 with Z = min(1.7, its zoom, 1 without zoom).
    void setupTextViewDateField();
    // The baseline constraint again, after a zoom change.
    void updateTextViewDateFieldConstraint();
    std::shared_ptr<NSLayoutConstraint> baselineConstraint() const { return _baselineConstraint; }
    // Asks whether the note needs the banner; the answer is applied on the main thread while the
    // view lives and still shows that note.
    void updateCompatibilityBannerForNote(const std::shared_ptr<SVNote>& note);
    void showCompatibilityBanner();
    void hideCompatibilityBanner();
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& compatBannerLayoutContraints() const {
        return _compatBannerLayoutContraints;
    }

    // ---- Scroll clamping and live resize (SVMacTextView+ScrollClamping.cpp) ----
    std::shared_ptr<SVSharedScrollClampingController> scrollClampingController() const {
        return _scrollClampingController;
    }
    bool matchFrameToClipView() const { return _matchFrameToClipView; }
    void setMatchFrameToClipView(bool value) { _matchFrameToClipView = value; }
    bool shouldLockScrollWhenFixupAfterEditingAtEndOfRunLoop() const { return _shouldLockScrollWhenFixup; }
    void setShouldLockScrollWhenFixupAfterEditingAtEndOfRunLoop(bool value) {
        _shouldLockScrollWhenFixup = value;
    }
    bool isEndingLiveResize() const { return _isEndingLiveResize; }
    NSRange visibleCharacterRangeBeforeResize() const { return _visibleCharacterRangeBeforeResize; }
    void clampTextView() override;
    void unclampTextView() override;
    void willBeginPostLayoutFixupAfterEditing() override;
    void didEndPostLayoutFixupAfterEditing() override;
    void resetScrollLockingFlags() { _shouldLockScrollWhenFixup = false; }
    // Keeps the anchor line in place while clamped; x 0 while a live resize ends or the frame
    // follows the clip view.
    NSRect adjustScroll(NSRect proposedVisibleRect) override;
    void setFrame(NSRect frame) override;
    void viewWillStartLiveResize() override;
    void viewDidEndLiveResize() override;
    // The rectangles (view coordinates) of the lines the range covers.
    std::vector<NSRect> rectsForCharacterRange(NSRange range);
    // The characters of the glyphs inside the rectangle (view coordinates).
    NSRange sv_characterRangeForRect(NSRect rect);
    // The view's own layout manager completed a container: visible supplemental views are
    // updated and SVTextViewLayoutDidChangeNotification is posted.
    void layoutManager(NSLayoutManager& layoutManager, const std::shared_ptr<NSTextContainer>& textContainer,
                       bool atEnd) override;

    // ---- Layout, menus ----
    // Top inset: min(1.7, date line zoom) x 32 plus the banner's height, applied when it moved
    // by 0.01 or more and never while printing.
    void layout() override;
    [[nodiscard]] bool validateUserInterfaceItem(const NSValidatedUserInterfaceItem& item) override;
    // A menu item's state as validation left it (on / off), for items validateUserInterfaceItem set.
    std::optional<bool> lastValidatedItemState() const { return _lastValidatedItemState; }

    // ---- Mouse and attachments ----
    bool isBetweenAttachmentsForWindowLocation(NSPoint windowLocation, NSUInteger* outCharIndex);
    void didClickBetweenAttachments(const std::shared_ptr<NSGestureRecognizer>& recognizer);
    bool gestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer,
                           const std::shared_ptr<NSEvent>& shouldAttemptToRecognizeWithEvent) override;
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseMoved(const std::shared_ptr<NSEvent>& event) override;
    void cursorUpdate(const std::shared_ptr<NSEvent>& event) override;
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override;
    // Whether the checklist drag may start at the point (the checklist drag code answers).
    virtual bool canDragChecklistAtPoint(NSPoint point,
                                         std::shared_ptr<SVTrackedParagraph>* outTrackedParagraph);
    virtual void didLongPressForChecklistDrag(const std::shared_ptr<NSGestureRecognizer>& recognizer);
    std::shared_ptr<SVAttachment> attachmentForViewIfExists(const std::shared_ptr<NSView>& view) const;
    std::shared_ptr<NSView> attachmentViewForViewIfExists(const std::shared_ptr<NSView>& view) const;
    // What the platform's text view makes the drag image of: the selected glyphs as drawn, over
    // the rectangle that bounds them; `origin` its lower left corner.
    std::shared_ptr<NSImage> selectedTextDragImage(NSPoint* origin);
    // A double click on an inline drawing: its picture (the fallback image over the attachment
    // background) written as a temporary JPEG file and opened with the workspace. Nothing for a
    // drawing without a fallback image; any other kind of attachment is reported, not opened.
    void openPKAttachmentIfPossible(const std::shared_ptr<SVAttachment>& attachment);

    // ---- Sharing ----
    // The Share menu of the selection offers the platform's services but the one that shares
    // into a note: the text already is in one.
    using NSSharingServicePickerDelegate::sharingServicePicker;
    std::vector<std::shared_ptr<NSSharingService>> sharingServicePicker(
        NSSharingServicePicker& picker, const std::vector<id>& sharingServicesForItems,
        NSSharingServiceMask mask,
        const std::vector<std::shared_ptr<NSSharingService>>& proposedSharingServices) override;

    // ---- Incoming drags and drops (SVMacTextView+Drops.cpp) ----
    bool isUnsupportedDrag(const NSDraggingInfo& info);
    bool isFilePromiseDrag(const NSDraggingInfo& info);
    std::optional<NSPasteboardType>
    preferredPasteboardTypeFromArray(const std::vector<NSPasteboardType>& types,
                                     const std::optional<std::vector<NSPasteboardType>>& allowed,
                                     NSPasteboard& pasteboard) const;
    NSDragOperation draggingEntered(const NSDraggingInfo& info) override;
    NSDragOperation draggingUpdated(const NSDraggingInfo& info) override;
    void draggingEnded(const NSDraggingInfo& info) override;
    NSDragOperation dragOperationForDraggingInfo(const NSDraggingInfo& info,
                                                 const NSPasteboardType& type) override;
    [[nodiscard]] bool performDragOperation(const NSDraggingInfo& info) override;
    using SVMacBaseTextView::readSelectionFromPasteboard;
    [[nodiscard]] bool readSelectionFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                   const NSPasteboardType& type) override;
    // The text of the markup (HTML) on the pasteboard, read as an older note's markup is: lines
    // and list items kept, nothing fetched or run. nullopt when there is none or it holds no text.
    [[nodiscard]] static std::optional<std::string> markupTextFromPasteboard(NSPasteboard& pasteboard);
    // Pastes as the base view does; a pasteboard whose content the view cannot read is reported
    // to the editor controller (warnUserPasteboardCouldNotBeRead) instead of ignored.
    void paste(const id& sender) override;
    void insertAttachmentsFromURLs(const std::vector<NSURL>& urls, NSPoint dropPoint);
    void insertAttachmentsFromURLs(const std::vector<NSURL>& urls, NSUInteger insertionIndex);
    // Whether the attachment reached the text (a refusal is said to the user).
    bool insertAttachmentFromData(const NSData& data, const std::string& fileName, NSPoint dropPoint);
    void filePromiseHelper(const std::shared_ptr<SVMFilePromiseHelper>& helper,
                           const std::vector<NSURL>& didRecieveFiles, NSPoint dropPoint) override;
    void filePromiseHelperDidCancel(const std::shared_ptr<SVMFilePromiseHelper>& helper) override;
    // The identifiers of the note's visible top-level attachments.
    std::vector<std::string> visibleTopLevelAttachmentsInNote() const;
    // Hooks of the checklist drag (the checklist drag code overrides them).
    virtual void handleChecklistDragForDraggingInfo(const NSDraggingInfo& info, NSDragOperation operation,
                                                    bool& result, bool& handled);
    virtual void prepareForCrossWindowChecklistDrop();
    virtual void textViewWillBeginChecklistDrag(const NSNotification& notification);
    // Writes the selection to the drag pasteboard (the modal drag of the platform, run to its
    // end): the selection is written, then, when `drop` is given, it is dropped there.
    bool dragSelectionWithEvent(const std::shared_ptr<NSEvent>& event, NSSize offset, bool slideBack);
    // The image a drag of the selection shows and, in `origin`, where its lower left corner lies in
    // the view: the attachment view under the event, drawn whole and opaque; else the selected
    // text as drawn (a dragged checklist item's moved a little off its place).
    std::shared_ptr<NSImage> dragImageForSelectionWithEvent(const std::shared_ptr<NSEvent>& event,
                                                            NSPoint* origin);
    // ---- Checklist drag (SVMacTextView+ChecklistDrag.cpp) ----
    // Starts a drag of the whole item (editable views only): selects it, tells the other views
    // and drags the selection.
    void beginDragForTrackedChecklistParagraph(const std::shared_ptr<SVTrackedParagraph>& paragraph);
    void beginDragForChecklistButton(const std::shared_ptr<SVTodoButton>& button) override;
    void
    autoSortChecklistIfNecessaryForTrackedParagraph(const std::shared_ptr<SVTrackedParagraph>&) override {}
    // The drop index of a drag; while a checklist item is dragged over another item it snaps to
    // the boundary above or below that item and shows the insertion line.
    NSUInteger insertionCharacterIndexForDrag(const NSDraggingInfo& info);
    void drawChecklistDragInsertionIndicatorForTrackedTodoParagraph(
        const std::shared_ptr<SVTrackedParagraph>& paragraph, bool drawAbove);
    // The text view's own drop indicator, hidden while the insertion line shows.
    void drawDragInsertionIndicatorWithRect(NSRect rect);
    // The undo action of a drop: the caret at the end of the item's text, before its newline.
    void setSelectedRangeToEndOfTodoTrackedParagraph(const std::shared_ptr<SVTrackedParagraph>& paragraph);
    // Changes the indent of the list paragraphs of the selection by the amount (levels 0 to 9).
    void indentSelectionByAmount(NSInteger amount);
    bool isDraggingChecklistFromDifferentNote() const { return _isDraggingChecklistFromDifferentNote; }
    std::shared_ptr<SVTrackedParagraph> trackedParagraphCurrentlyUnderDraggedChecklist() const {
        return _trackedParagraphCurrentlyUnderDraggedChecklist;
    }
    // ---- Find (SVMacTextView+Finder.cpp) ----
    // The text finder, made on first use: incremental searching that dims the content, its bar
    // in the superview's superview, and a client over the note's searchable string.
    std::shared_ptr<NSTextFinder> textFinder();
    std::shared_ptr<SVMTextViewFinderClient> textFinderClient() const { return _textFinderClient; }
    // The find menu's items and the find bar's buttons: the finder runs the action of the
    // sender's tag (a menu item's; 0 for any other sender). Read-only notes can be searched too.
    void performTextFinderAction(const id& sender);
    bool isFindBarVisible();
    // Whether the find bar (not this view or a view inside it) holds the keyboard focus.
    bool isFindBarFirstResponder();
    // Where an outgoing drag drops (set by a host or test before the drag; nullptr: no drop).
    std::function<bool(const NSDraggingInfo&)> dragDestination;

    // ---- Editing commands, pasteboard writing, Quick Look (SVMacTextView+Commands.cpp) ----
    NSRange smartDeleteRangeForProposedRange(NSRange proposed) override;
    std::vector<std::shared_ptr<SVAttachment>> attachmentsInRange(NSRange range) const;
    std::vector<std::shared_ptr<SVTextAttachment>> textAttachmentsInRange(NSRange range) const;
    std::vector<std::shared_ptr<SVAttachment>> selectedAttachments() const;
    std::vector<std::shared_ptr<QLZiravazItem>> quickLookableAttachmentsFromAttachments(
        const std::vector<std::shared_ptr<SVAttachment>>& attachments) const;
    std::vector<std::string> filePathsForSelectedAttachments() const;
    NSUInteger totalSelectionLength() const;
    using SVMacBaseTextView::insertText;
    void insertText(const NSAttributedString& text, NSRange replacementRange) override;
    void doCommandBySelector(const std::string& selector) override;
    void insertNewline(const id& sender);
    // After a newline: a screen reader hears the kind of list item the caret is in now
    // ("bullet, New list item", "2, New list item").
    void speakAccessibilityAutoListItemIfNecessary();
    // Sent when editing begins: a view showing no note that cannot be edited tells its delegate
    // and announces "Began editing new note".
    void beginEditingNewNoteForAccessibilityIfNecessary();
    void insertTab(const id& sender) override;
    void insertBacktab(const id& sender) override;
    void insertTabIgnoringFieldEditor(const id& sender) override;
    void customDeleteBackwardWithBlock(const std::function<void()>& block);
    void customDeleteWordBackwardWithBlock(const std::function<void()>& block);
    void delete_(const id& sender) override;
    void deleteBackward(const id& sender) override;
    void deleteWordBackward(const id& sender) override;
    void textControllerDidHandleSpecialCaseEditing() { didChangeText(); }
    void makeBaseWritingDirectionLeftToRight(const id& sender) override;
    void makeBaseWritingDirectionRightToLeft(const id& sender) override;
    void makeBaseWritingDirectionNatural(const id& sender) override;
    void changeFont(const id& sender) override;
    void underline(const id& sender) override;
    void strikethrough(const id& sender) override;
    // The table controllers of the tables inside the ranges, in text order.
    std::vector<std::shared_ptr<SVTableAttachmentViewControllerInterface>>
    tableAttachmentViewControllersInRanges(const std::vector<NSRange>& ranges) const;
    void copy(const id& sender) override;
    void cut(const id& sender) override;
    std::vector<NSPasteboardType> writablePasteboardTypes() const override;
    std::vector<NSPasteboardType> acceptableDragTypes() const override;
    std::vector<NSPasteboardType> readablePasteboardTypes() const override;
    using SVMacBaseTextView::writeSelectionToPasteboard;
    [[nodiscard]] bool writeSelectionToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                  const NSPasteboardType& type) override;
    bool needToWriteFilePathsToPasteboard() const;
    bool needToWriteFilePromisesToPasteboard() const;
    void writeAttachmentFilePathsToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard);
    void writeFilePromisesToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard);
    void beginQuickLook(const id& sender);
    void attachmentWasDeleted(const NSNotification& notification);
    void toggleQuickLookZiravazPanel(const id& sender);
    void updateQuickLookAttachmentsIfNecessary();
    void updateQuickLookAttachments();
    NSInteger numberOfZiravazItemsInZiravazPanel(const std::shared_ptr<QLZiravazPanel>& panel) override;
    std::shared_ptr<QLZiravazItem> ziravazPanel(const std::shared_ptr<QLZiravazPanel>& panel,
                                                NSInteger index) override;
    bool acceptsZiravazPanelControl(const std::shared_ptr<QLZiravazPanel>& panel) override;
    void beginZiravazPanelControl(const std::shared_ptr<QLZiravazPanel>& panel) override;
    void endZiravazPanelControl(const std::shared_ptr<QLZiravazPanel>& panel) override;
    void setCurrentTodoItemCompleted(bool done);
    // Actions by name (menus, key bindings, the host's command line).
    bool respondsToAction(const std::string& selector) const override;
    [[nodiscard]] bool performAction(const std::string& selector, const id& sender) override;

    // ---- Printing and pagination (SVMacTextView+Printing.cpp) ----
    bool knowsPageRange(NSRange* range) override;
    void adjustPageHeightNew(CGFloat* newBottom, CGFloat top, CGFloat proposedBottom,
                             CGFloat bottomLimit) override;

private:
    // NO when the text refused them (the note's length): the attachments made for them are gone.
    bool insertTextAttachmentsForAttachments(const std::vector<std::shared_ptr<SVAttachment>>& attachments,
                                             NSUInteger index);
    bool handleDroppedFiles(const NSDraggingInfo& info, bool& result);
    template <class Toggle>
    void toggleStoredOption(const std::string& key, Toggle&& toggle, bool (NSTextView::*getter)() const);

    std::weak_ptr<NSObject> _editorDelegate;
    std::shared_ptr<NSView> _dateView;
    std::shared_ptr<NSView> _compatibilityBannerView;
    std::shared_ptr<NSLayoutConstraint> _baselineConstraint;
    std::vector<std::shared_ptr<NSLayoutConstraint>> _compatBannerLayoutContraints;
    std::shared_ptr<SVSharedScrollClampingController> _scrollClampingController;
    bool _matchFrameToClipView = false;
    bool _shouldLockScrollWhenFixup = false;
    bool _isEndingLiveResize = false;
    NSRange _visibleCharacterRangeBeforeResize = NSNotFoundRange;
    std::shared_ptr<NSClickGestureRecognizer> _clickRecognizer;
    std::shared_ptr<NSPressGestureRecognizer> _pressRecognizer;
    std::shared_ptr<SVMPrintPanelAccessoryController> _printPanelAccessoryController;
    NSRange _smartDeleteRange = NSNotFoundRange;
    std::vector<std::shared_ptr<SVAttachment>> _dragAttachments;
    std::shared_ptr<SVMFilePromiseHelper> _filePromiseHelper;
    bool _isHitTestingForDragging = false;
    bool _isDraggingChecklistItem = false;
    // While a paste reads a type other than the one it prefers (that one could not be read):
    // the only type the view reads.
    std::optional<NSPasteboardType> _onlyPasteboardTypeToRead;
    bool _isDraggingOverChecklistItem = false;
    std::shared_ptr<SVTrackedParagraph> _draggedChecklistTrackedParagraph;
    std::shared_ptr<CALayer> _checklistDragInsertionLayer;
    std::weak_ptr<SVMacTextView> _originatingChecklistDragTextview;
    bool _isDraggingChecklistFromDifferentNote = false;
    std::shared_ptr<NSTextFinder> _textFinder;
    std::shared_ptr<SVMTextViewFinderClient> _textFinderClient;
    std::shared_ptr<SVTrackedParagraph> _trackedParagraphCurrentlyUnderDraggedChecklist;
    std::vector<std::shared_ptr<QLZiravazItem>> _quickLookAttachments;
    NSSize _originalPrintingSize{};
    NSSize _previousValueOfDocumentSizeInPage{};
    std::optional<bool> _previousValueOfWrappingToFit;
    std::shared_ptr<NSObject> _aliasPanelDelegate;
    std::optional<bool> _lastValidatedItemState;
    bool _observing = false;
    std::vector<uint64_t> _observations;
};
