#pragma once
// The text view of a note's rich text: read-only in the preview, and the base of the editor's
// and a table column's text views.
//
// It never formats text itself. Around every edit it sets operation flags on the note's
// TTTextStorage (each set and cleared within one operation, on every path) and hands typed and
// pasted text to the note's text controller. It adds the note pasteboard type to what it copies
// and reads, applies the note's attachment limits while pasting, keeps the selection bookkeeping
// that a table controller reads when focus moves between the note text and a table's cells, and
// draws its insertion point as a layer of its own.
//
// editorController is the host editor's controller and is nil in the preview: every call on it
// is then skipped and every value read from it is nil, 0 or NO.
//
// Two-phase construction: make() builds the view and its text network, then commonInit()
// (observations, keyboard language, link attributes). A subclass's make() does the same:
//   auto view = std::make_shared<Sub>(frame);
//   view->initWithTextContainer(container);
//   view->commonInit();
#include "appkit/NSPasteboard.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSNotificationCenter.h"
#include "ziravaz/SVMacBaseTextView+Host.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CALayer;
class NSError;
class NSManagedObjectContext;
class SVLayoutManager;
class SVMZoomController;
class SVNote;
class SVNotePasteboardData;
class SVTextController;
class TTTextStorage;

class SVMacBaseTextView : public NSTextView {
public:
    explicit SVMacBaseTextView(NSRect frame = {});
    ~SVMacBaseTextView() override;
    // initWithFrame: (a text network of its own) and initWithFrame:textContainer:.
    [[nodiscard]] static std::shared_ptr<SVMacBaseTextView> make(NSRect frame = {});
    [[nodiscard]] static std::shared_ptr<SVMacBaseTextView>
    make(NSRect frame, const std::shared_ptr<NSTextContainer>& container);
    // Observes the font panel, system colour and keyboard notifications, reads the keyboard
    // language, sets up link attributes and adaptive colour mapping. Run once, by make().
    virtual void commonInit();
    // A new empty view of this view's class (the default initialiser); subclasses answer their
    // own class. Used for the temporary view that writes platform pasteboard types.
    virtual std::shared_ptr<SVMacBaseTextView> makeTextViewOfSameClass() const;

    // ---- Fields ----
    std::shared_ptr<SVMNoteEditorController> editorController() const { return _editorController.lock(); }
    virtual void setEditorController(const std::shared_ptr<SVMNoteEditorController>& controller) {
        _editorController = controller;
    }
    // Never set by this class; a subclass or the host provides one.
    virtual std::shared_ptr<SVMZoomController> zoomController() const { return nullptr; }
    bool textSelectionHidden() const { return _textSelectionHidden; }
    virtual void setTextSelectionHidden(bool hidden);
    bool shouldHideCaret() const { return _shouldHideCaret; }
    void setShouldHideCaret(bool hide) { _shouldHideCaret = hide; }
    bool didUpdateTextViewSelectedRange() const { return _didUpdateTextViewSelectedRange; }
    void setDidUpdateTextViewSelectedRange(bool updated) { _didUpdateTextViewSelectedRange = updated; }
    NSUInteger previousSelectedRangeLength() const { return _previousSelectedRangeLength; }
    void setPreviousSelectedRangeLength(NSUInteger length) { _previousSelectedRangeLength = length; }
    bool isPasting() const { return _isPasting; }
    void setIsPasting(bool pasting) { _isPasting = pasting; }
    bool shouldCallUpdateTouchBarItemsAfterPaste() const { return _shouldCallUpdateTouchBarItemsAfterPaste; }
    void setShouldCallUpdateTouchBarItemsAfterPaste(bool value) {
        _shouldCallUpdateTouchBarItemsAfterPaste = value;
    }
    bool needsDidChangeTextAfterPastingEnds() const { return _needsDidChangeTextAfterPastingEnds; }
    void setNeedsDidChangeTextAfterPastingEnds(bool value) { _needsDidChangeTextAfterPastingEnds = value; }
    bool isSettingTextStyle() const { return _isSettingTextStyle; }
    void setIsSettingTextStyle(bool value) { _isSettingTextStyle = value; }
    virtual bool isDraggingChecklistItem() const { return false; }
    virtual bool isDraggingOverChecklistItem() const { return false; }
    bool languageHasSpaces() const { return _languageHasSpaces; }
    void setLanguageHasSpaces(bool value) { _languageHasSpaces = value; }
    bool previouslyHadMarkedText() const { return _previouslyHadMarkedText; }
    void setPreviouslyHadMarkedText(bool value) { _previouslyHadMarkedText = value; }
    std::shared_ptr<CALayer> insertionCursorLayer() const { return _insertionCursorLayer; }
    void setInsertionCursorLayer(std::shared_ptr<CALayer> layer) { _insertionCursorLayer = std::move(layer); }
    // A diagnostic outline layer (red border, 1 point), made and added to the view's layer on
    // first use.
    std::shared_ptr<CALayer> tempHighlightLayer();
    std::shared_ptr<CALayer> tempHighlightLayerIfExists() const { return _tempHighlightLayer; }
    void setTempHighlightLayer(std::shared_ptr<CALayer> layer) { _tempHighlightLayer = std::move(layer); }

    // ---- Derived accessors ----
    // The text storage if it is a TTTextStorage, else nullptr.
    std::shared_ptr<TTTextStorage> ttTextStorage() const;
    // The storage's styler narrowed (checked) to the note's text controller.
    std::shared_ptr<SVTextController> textController() const;
    std::shared_ptr<SVLayoutManager> svLayoutManager() const;
    // Whether pasted note data keeps its attachments (NO here; the editor and table columns say YES).
    virtual bool supportsAttachments() const { return false; }
    // The view the layout manager places attachment and checklist views in: this view.
    virtual std::shared_ptr<NSView> containerViewForAttachments();
    // The base view offers no touch bar.
    virtual std::shared_ptr<NSObject> touchBar() const { return nullptr; }

    // ---- Pasteboard ----
    std::vector<NSPasteboardType> writablePasteboardTypes() const override;
    std::vector<NSPasteboardType> readablePasteboardTypes() const override;
    std::vector<NSPasteboardType> acceptableDragTypes() const override;
    // Files named on a pasteboard are read up to what an attachment may hold.
    NSPlainFileReadingOptions fileReadingOptions() const override;
    using NSTextView::writeSelectionToPasteboard;
    [[nodiscard]] bool writeSelectionToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                  const NSPasteboardType& type) override;
    // The platform text view's own writer, bypassing every override.
    bool nsWriteSelectionToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                      const NSPasteboardType& type);
    // The selection prepared for copying: selected ranges joined by "\n", a leading partial
    // list paragraph made plain, unsupported inline attachments flattened, fonts unzoomed.
    NSAttributedString attributedSubstringForCopying();
    // The same with every inline attachment flattened to its text.
    NSAttributedString attributedSubstringForCopyingWithInlineAttachmentFlatten();
    // The payload of the note type; nullptr when it cannot be made.
    std::shared_ptr<SVNotePasteboardData> customPasteboardData();
    using NSTextView::readSelectionFromPasteboard;
    [[nodiscard]] bool readSelectionFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                   const NSPasteboardType& type) override;
    // The note pasted note text makes its attachments in: the edited note's when this view takes
    // attachments (a table's column view: the table's note), none otherwise.
    virtual std::shared_ptr<SVNote> noteOfPastedAttachments() const;
    // Hook for pasted note text: answers it unchanged here (a table column removes what a cell
    // cannot hold).
    virtual NSAttributedString
    attributedStringByRemovingUnsupportedAttachments(const NSAttributedString& text);
    void paste(const id& sender) override;
    void pasteAsRichText(const id& sender) override;
    // Pastes the general pasteboard (not the sender's) as plain text.
    void pasteAsPlainText(const id& sender) override;
    void pasteFont(const id& sender) override;
    void pasteRuler(const id& sender) override;

    // ---- Focus and selection bookkeeping ----
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // The delegate's textShouldBeginEditing: when it has one, else YES.
    bool shouldBeginEditing();
    using NSTextView::setSelectedRanges;
    void setSelectedRanges(const std::vector<NSRange>& ranges, NSSelectionAffinity affinity,
                           bool stillSelecting) override;
    [[nodiscard]] bool validateUserInterfaceItem(const NSValidatedUserInterfaceItem& item) override;

    // ---- Formatting ----
    void changeFont(const id& sender) override;
    void changeAttributes(const id& sender) override;
    void changeAttributesWithModifier(const id& sender) override;
    void changeColor(const id& sender) override;
    void underline(const id& sender) override;
    void alignLeft(const id& sender) override;
    void alignCenter(const id& sender) override;
    void alignRight(const id& sender) override;
    void alignJustified(const id& sender) override;
    void makeBaseWritingDirectionLeftToRight(const id& sender) override;
    void makeBaseWritingDirectionRightToLeft(const id& sender) override;
    void makeBaseWritingDirectionNatural(const id& sender) override;
    void makeTextWritingDirectionNatural(const id& sender) override;
    void makeTextWritingDirectionLeftToRight(const id& sender) override;
    void makeTextWritingDirectionRightToLeft(const id& sender) override;
    void fontPanelWillChangeFont(const NSNotification& notification);
    void fontPanelDidChangeFont(const NSNotification& notification);
    virtual void strikethrough(const id& sender);
    virtual void superscript(const id& sender);
    virtual void subscript(const id& sender);
    virtual void unscript(const id& sender);
    // Sets the typing attributes' script level to `level(old level)`, scaling the font when the
    // level leaves or reaches 0.
    void updateTypingAttributesWithSuperscript(const std::function<NSInteger(NSInteger)>& level);
    virtual void removeStyle(const id& sender);

    // ---- Typing and marked text ----
    using NSTextView::insertText;
    // Plain text typed arrives here too (with the typing attributes).
    void insertText(const NSAttributedString& text, NSRange replacementRange) override;
    void setMarkedText(const NSAttributedString& text, NSRange selectedRange,
                       NSRange replacementRange) override;
    void unmarkText() override;
    void didChangeText() override;
    void notifyMarkedText();
    void notifyUnmarkedText();
    void handleTextCheckingResults(const std::vector<NSTextCheckingResult>& results, NSRange forRange,
                                   uint64_t types, const NSDictionary& options,
                                   const std::string& orthography, NSInteger wordCount) override;
    void setupLinkTextAttributes();
    void accentColorDidChange(const NSNotification& notification);
    // Never empty-handed: an empty dictionary when the platform has none.
    NSAttributes typingAttributes() const override;
    void setTypingAttributes(const NSAttributes& attributes) override;
    // The same, telling nil apart: nullopt is logged and handed on as an empty dictionary.
    void setTypingAttributes(const std::optional<NSAttributes>& attributes);
    // Refreshes languageHasSpaces from the current keyboard (nullptr: asked directly).
    void keyboardLocaleChanged(const NSNotification* notification);

    // ---- Insertion point ----
    bool shouldDrawInsertionPoint() const override;
    void drawInsertionPointInRect(NSRect rect, const std::shared_ptr<NSColor>& color, bool turnedOn) override;
    void blinkCaret(const id& timer) override;

    bool respondsToAction(const std::string& selector) const override;
    [[nodiscard]] bool performAction(const std::string& selector, const id& sender) override;

    // Tells the user, as a refusal, of the files that were to become attachments of the note and
    // whose media could not be written (SVUnstoredFiles.h), each named with why; answers whether
    // there were any. Every drop and paste of files asks it once it has ended.
    bool alertUnstoredFiles(const std::shared_ptr<SVNote>& note);

private:
    template <class Action> void withConvertedAttributes(Action&& action);
    // Editable and allowed by the delegate: what formatting commands that change text ask.
    bool canChangeText();
    void changeScriptLevel(NSInteger delta);
    template <class Action> void withUserChangedWritingDirection(Action&& action);
    [[nodiscard]] bool readNoteData(const std::shared_ptr<NSPasteboard>& pasteboard, NSRange range);
    [[nodiscard]] bool readPlatformData(const std::shared_ptr<NSPasteboard>& pasteboard,
                                        const NSPasteboardType& type, NSRange range);
    void handleNoteDataParseError(const NSError& error);
    void removeCaretLayer();
    std::shared_ptr<NSManagedObjectContext> sharedManagedObjectContext() const;

    std::weak_ptr<SVMNoteEditorController> _editorController;
    bool _textSelectionHidden = false;
    bool _shouldHideCaret = false;
    bool _didUpdateTextViewSelectedRange = false;
    NSUInteger _previousSelectedRangeLength = 0;
    bool _isPasting = false;
    bool _shouldCallUpdateTouchBarItemsAfterPaste = false;
    bool _needsDidChangeTextAfterPastingEnds = false;
    bool _isSettingTextStyle = false;
    bool _languageHasSpaces = true;
    bool _previouslyHadMarkedText = false;
    bool _observing = false;
    uint64_t _textChangeNotices = 0;
    std::shared_ptr<CALayer> _insertionCursorLayer;
    std::shared_ptr<CALayer> _tempHighlightLayer;
};
