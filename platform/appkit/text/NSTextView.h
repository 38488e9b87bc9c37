#pragma once
// The text view: shows the text of a layout manager's container, keeps the selection and the
// typing attributes, and edits its text storage. It is flipped, draws its text at
// textContainerOrigin (its inset), and sizes its frame to the laid-out text while it is
// vertically resizable.
//
// A text view made with make(frame) builds its own text storage, layout manager and container
// (which tracks the view's width). One made with make(frame, container) shows that container.
// The view holds its container and its text storage strongly; the storage holds the layout
// managers, which hold their containers; containers point back weakly.
#include "appkit/NSDragging.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSView.h"
#include "appkit/text/NSTextAttachment.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRange.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSLayoutManager;
class NSMutableParagraphStyle;
class NSTextContainer;
class NSTextStorage;
class NSTextView;

extern const NSNotificationName NSTextDidBeginEditingNotification;
extern const NSNotificationName NSTextDidEndEditingNotification;
extern const NSNotificationName NSTextDidChangeNotification;
extern const NSNotificationName NSTextViewDidChangeSelectionNotification;
extern const std::string NSOldSelectedCharacterRangeKey;

extern const NSNotificationName NSSystemColorsDidChangeNotification;
extern const NSNotificationName NSTextInputContextKeyboardSelectionDidChangeNotification;

using NSSelectionAffinity = NSUInteger;
inline constexpr NSSelectionAffinity NSSelectionAffinityUpstream = 0;
inline constexpr NSSelectionAffinity NSSelectionAffinityDownstream = 1;

// --- Delegate protocols. The delegate is any NSObject; every method is optional, and each one
// is a small interface of its own that the text view looks for with a dynamic cast. ---

// textShouldBeginEditing: asked before the first change of an editing session.
class NSTextDelegateShouldBeginEditing {
public:
    virtual ~NSTextDelegateShouldBeginEditing() = default;
    virtual bool textShouldBeginEditing(const std::shared_ptr<NSTextView>& textView) = 0;
};
// textDidBeginEditing: / textDidEndEditing: / textDidChange: with the notification.
class NSTextDelegateDidBeginEditing {
public:
    virtual ~NSTextDelegateDidBeginEditing() = default;
    virtual void textDidBeginEditing(const NSNotification& notification) = 0;
};
class NSTextDelegateDidEndEditing {
public:
    virtual ~NSTextDelegateDidEndEditing() = default;
    virtual void textDidEndEditing(const NSNotification& notification) = 0;
};
class NSTextDelegateDidChange {
public:
    virtual ~NSTextDelegateDidChange() = default;
    virtual void textDidChange(const NSNotification& notification) = 0;
};
// textView:shouldChangeTextInRange:replacementString: (nullopt: attributes only).
class NSTextViewDelegateShouldChangeTextInRange {
public:
    virtual ~NSTextViewDelegateShouldChangeTextInRange() = default;
    virtual bool textView(const std::shared_ptr<NSTextView>& textView, NSRange shouldChangeTextInRange,
                          const std::optional<std::u16string>& replacementString) = 0;
};
// textView:shouldChangeTextInRanges:replacementStrings: (asked instead of the above when present).
class NSTextViewDelegateShouldChangeTextInRanges {
public:
    virtual ~NSTextViewDelegateShouldChangeTextInRanges() = default;
    virtual bool textView(const std::shared_ptr<NSTextView>& textView,
                          const std::vector<NSRange>& shouldChangeTextInRanges,
                          const std::optional<std::vector<std::u16string>>& replacementStrings) = 0;
};
// textViewDidChangeSelection: with the notification.
class NSTextViewDelegateDidChangeSelection {
public:
    virtual ~NSTextViewDelegateDidChangeSelection() = default;
    virtual void textViewDidChangeSelection(const NSNotification& notification) = 0;
};
// textView:willDisplayToolTip:forCharacterAtIndex: (nullopt: no tool tip).
class NSTextViewDelegateWillDisplayToolTip {
public:
    virtual ~NSTextViewDelegateWillDisplayToolTip() = default;
    virtual std::optional<std::string> textView(const std::shared_ptr<NSTextView>& textView,
                                                const std::string& willDisplayToolTip,
                                                NSUInteger forCharacterAtIndex) = 0;
};

// An attachment made from a file (dropped or pasted file names): its contents, type and the file's
// name.
class NSFileWrapperTextAttachment : public NSTextAttachment {
public:
    NSFileWrapperTextAttachment(NSData contents, std::string fileType, std::string preferredFilename)
        : NSTextAttachment(std::move(contents), std::move(fileType)),
          _preferredFilename(std::move(preferredFilename)) {}
    [[nodiscard]] static std::shared_ptr<NSFileWrapperTextAttachment>
    make(NSData contents, std::string fileType, std::string preferredFilename) {
        return std::make_shared<NSFileWrapperTextAttachment>(std::move(contents), std::move(fileType),
                                                             std::move(preferredFilename));
    }
    const std::string& preferredFilename() const { return _preferredFilename; }

private:
    std::string _preferredFilename;
};

// The keyboard input source of the process: the text input context of the focused text view.
// There is no input method here; a host or a test selects the keyboard (an input source
// identifier with its language), which posts NSTextInputContextKeyboardSelectionDidChangeNotification.
class NSTextInputContext : public NSObject {
public:
    // The current context; nullptr until one is made current.
    static std::shared_ptr<NSTextInputContext> currentInputContext();
    static void setCurrentInputContext(std::shared_ptr<NSTextInputContext> context);
    [[nodiscard]] static std::shared_ptr<NSTextInputContext> make() {
        return std::make_shared<NSTextInputContext>();
    }

    const std::string& selectedKeyboardInputSource() const { return _selectedKeyboardInputSource; }
    void setSelectedKeyboardInputSource(std::string inputSource);
    // The locale identifier ("en_US", "ar") of an input source, empty when unknown. Input sources
    // are registered with their locale.
    static std::string localeForInputSource(const std::string& inputSource);
    static void standin_registerInputSource(const std::string& inputSource,
                                            const std::string& localeIdentifier);

private:
    std::string _selectedKeyboardInputSource;
};

// What the formatting actions take from their sender (the font manager, a colour panel, ...).
// changeFont: converts the font of each run; changeAttributes: the attributes of each run;
// changeColor: sets the sender's colour.
class NSFontConversion {
public:
    virtual ~NSFontConversion() = default;
    virtual std::shared_ptr<NSFont> convertFont(const std::shared_ptr<NSFont>& font) const = 0;
};
class NSAttributesConversion {
public:
    virtual ~NSAttributesConversion() = default;
    virtual NSAttributes convertAttributes(const NSAttributes& attributes) const = 0;
};
class NSColorSource {
public:
    virtual ~NSColorSource() = default;
    virtual std::shared_ptr<NSColor> color() const = 0;
};

// A menu item or control whose enabled state a responder decides (validateUserInterfaceItem:).
class NSValidatedUserInterfaceItem {
public:
    virtual ~NSValidatedUserInterfaceItem() = default;
    virtual std::string action() const = 0;
    virtual NSInteger tag() const { return 0; }
};

// One correction of the spelling and text checker: the range it covers and what replaces it.
struct NSTextCheckingResult {
    NSRange range;
    std::u16string replacementString;
};

// A drop on a view: the dragging pasteboard and where the drop is, in the view's coordinates.
// The source is the object that started the drag in this process (nullptr for a drag from
// another application).
struct NSDraggingInfo {
    std::shared_ptr<NSPasteboard> draggingPasteboard;
    NSPoint draggingLocation{};
    std::shared_ptr<NSObject> draggingSource;
};

class NSTextView : public NSView {
public:
    explicit NSTextView(NSRect frame = {});
    ~NSTextView() override;
    // initWithFrame: (a network of its own) and initWithFrame:textContainer:.
    [[nodiscard]] static std::shared_ptr<NSTextView> make(NSRect frame = {});
    [[nodiscard]] static std::shared_ptr<NSTextView> make(NSRect frame,
                                                          const std::shared_ptr<NSTextContainer>& container);
    // The second step of construction for subclasses' make(): shows `container`, or a new network
    // when it is nullptr.
    void initWithTextContainer(const std::shared_ptr<NSTextContainer>& container);

    // ---- The text system ----
    std::shared_ptr<NSTextContainer> textContainer() const { return _textContainer; }
    // Shows another container (the previous one is let go).
    virtual void setTextContainer(const std::shared_ptr<NSTextContainer>& container);
    // Keeps the view's network but puts `container` in the place of the current one in the
    // layout manager.
    void replaceTextContainer(const std::shared_ptr<NSTextContainer>& container);
    std::shared_ptr<NSLayoutManager> layoutManager() const;
    std::shared_ptr<NSTextStorage> textStorage() const;
    // Sent by the layout manager when its text storage was replaced.
    void layoutManagerDidReplaceTextStorage();
    // The text, UTF-16 and as UTF-8.
    std::u16string string() const;
    // Replaces the whole text (typing attributes for the new text).
    void setString(std::u16string_view text);

    NSSize textContainerInset() const { return _textContainerInset; }
    void setTextContainerInset(NSSize inset);
    // Where the container's origin lies in the view: the inset.
    virtual NSPoint textContainerOrigin() const;

    // ---- Options ----
    bool isEditable() const { return _editable; }
    virtual void setEditable(bool editable);
    bool isSelectable() const { return _selectable || _editable; }
    virtual void setSelectable(bool selectable);
    bool isRichText() const { return _richText; }
    void setRichText(bool richText) { _richText = richText; }
    bool drawsBackground() const { return _drawsBackground; }
    void setDrawsBackground(bool draws);
    std::shared_ptr<NSColor> backgroundColor() const { return _backgroundColor; }
    virtual void setBackgroundColor(std::shared_ptr<NSColor> color);
    bool allowsUndo() const { return _allowsUndo; }
    void setAllowsUndo(bool allows) { _allowsUndo = allows; }

    // ---- Sizing ----
    bool isVerticallyResizable() const { return _verticallyResizable; }
    void setVerticallyResizable(bool resizable) { _verticallyResizable = resizable; }
    bool isHorizontallyResizable() const { return _horizontallyResizable; }
    void setHorizontallyResizable(bool resizable) { _horizontallyResizable = resizable; }
    NSSize minSize() const { return _minSize; }
    void setMinSize(NSSize size) { _minSize = size; }
    NSSize maxSize() const { return _maxSize; }
    void setMaxSize(NSSize size) { _maxSize = size; }
    // Lays the text out and fits the frame to it (within min and max size) in the resizable
    // directions.
    void sizeToFit();
    // Sent by the layout manager when layout of the view's container completed.
    virtual void textContainerDidCompleteLayout(bool atEnd);
    void setFrameSize(NSSize size) override;
    void setFrame(NSRect frame) override;

    // ---- Selection ----
    // Never empty: at least one (possibly empty) range.
    const std::vector<NSRange>& selectedRanges() const { return _selectedRanges; }
    NSRange selectedRange() const { return _selectedRanges.front(); }
    virtual void setSelectedRanges(const std::vector<NSRange>& ranges, NSSelectionAffinity affinity,
                                   bool stillSelecting);
    void setSelectedRanges(const std::vector<NSRange>& ranges) {
        setSelectedRanges(ranges, _selectionAffinity, false);
    }
    void setSelectedRange(NSRange range) { setSelectedRanges({range}, _selectionAffinity, false); }
    NSSelectionAffinity selectionAffinity() const { return _selectionAffinity; }
    void selectAll();
    const NSAttributes& selectedTextAttributes() const { return _selectedTextAttributes; }
    void setSelectedTextAttributes(NSAttributes attributes) {
        _selectedTextAttributes = std::move(attributes);
    }
    const NSAttributes& linkTextAttributes() const { return _linkTextAttributes; }
    void setLinkTextAttributes(NSAttributes attributes) { _linkTextAttributes = std::move(attributes); }

    // ---- Typing attributes: what typed text gets; follow the selection ----
    virtual NSAttributes typingAttributes() const { return _typingAttributes; }
    virtual void setTypingAttributes(const NSAttributes& attributes) { _typingAttributes = attributes; }

    // ---- Delegate (held weakly) ----
    std::shared_ptr<NSObject> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<NSObject>& delegate) { _delegate = delegate; }

    // ---- Editing ----
    // The range a user edit replaces: the selection when editable, else {NSNotFound, 0}.
    NSRange rangeForUserTextChange() const;
    std::vector<NSRange> rangesForUserTextChange() const;
    // Asks the delegate (textShouldBeginEditing at the start of an editing session, then
    // shouldChangeTextInRanges or shouldChangeTextInRange). NO when not editable.
    virtual bool shouldChangeTextInRange(NSRange range,
                                         const std::optional<std::u16string>& replacementString);
    virtual bool
    shouldChangeTextInRanges(const std::vector<NSRange>& ranges,
                             const std::optional<std::vector<std::u16string>>& replacementStrings);
    // Posts NSTextDidChangeNotification (and tells the delegate), and tells assistive
    // technologies that the value changed.
    virtual void didChangeText();
    // insertText:replacementRange: text replaces `replacementRange`, or the selection when its
    // location is NSNotFound; the typing attributes style plain text.
    virtual void insertText(const NSAttributedString& text, NSRange replacementRange);
    virtual void insertText(std::u16string_view text, NSRange replacementRange);
    void insertText(const std::u16string& text) override;
    virtual void deleteBackward(const id& sender);
    virtual void deleteForward(const id& sender);
    void insertNewline(const id& sender);
    void doCommandBySelector(const std::string& selector) override;
    bool respondsToAction(const std::string& selector) const override;
    [[nodiscard]] bool performAction(const std::string& selector, const id& sender) override;
    // ---- Marked text (input methods) ----
    // Replaces the marked text (or `replacementRange`, or the selection) by `text`, which becomes
    // the marked text (none when empty; its characters carry NSMarkedClauseSegmentAttributeName
    // until committed); the selection is `selectedRange` inside it.
    virtual void setMarkedText(const NSAttributedString& text, NSRange selectedRange,
                               NSRange replacementRange);
    // Commits the marked text as it stands.
    virtual void unmarkText();
    bool hasMarkedText() const { return _markedRange.location != NSNotFound; }
    // {NSNotFound, 0} without marked text.
    NSRange markedRange() const { return _markedRange; }

    // ---- Formatting actions (sender as described at NSFontConversion) ----
    // Each changes the selected ranges (asking shouldChangeTextInRanges and ending with
    // didChangeText) or, with an empty selection, the typing attributes.
    virtual void changeFont(const id& sender);
    virtual void changeAttributes(const id& sender);
    virtual void changeAttributesWithModifier(const id& sender);
    virtual void changeColor(const id& sender);
    // Toggles single underlining by the state at the first selected character.
    virtual void underline(const id& sender);
    virtual void alignLeft(const id& sender);
    virtual void alignCenter(const id& sender);
    virtual void alignRight(const id& sender);
    virtual void alignJustified(const id& sender);
    // The base direction of the selected paragraphs.
    virtual void makeBaseWritingDirectionNatural(const id& sender);
    virtual void makeBaseWritingDirectionLeftToRight(const id& sender);
    virtual void makeBaseWritingDirectionRightToLeft(const id& sender);
    // An embedding direction of the selected characters (natural removes it).
    virtual void makeTextWritingDirectionNatural(const id& sender);
    virtual void makeTextWritingDirectionLeftToRight(const id& sender);
    virtual void makeTextWritingDirectionRightToLeft(const id& sender);
    // Character formatting (copyFont:) and paragraph formatting (copyRuler:) go through the font
    // and ruler pasteboards; the paste variants apply them to the selection.
    virtual void copyFont(const id& sender);
    virtual void pasteFont(const id& sender);
    virtual void copyRuler(const id& sender);
    virtual void pasteRuler(const id& sender);
    // Tells the font panel about the selection's font (there is no font panel here).
    virtual void updateFontPanel() {}
    // Applies the checker's corrections (replacements from the end, so earlier ranges hold).
    virtual void handleTextCheckingResults(const std::vector<NSTextCheckingResult>& results, NSRange forRange,
                                           uint64_t types, const NSDictionary& options,
                                           const std::string& orthography, NSInteger wordCount);
    // Whether the item's action can be sent now: YES for actions the view responds to.
    [[nodiscard]] virtual bool validateUserInterfaceItem(const NSValidatedUserInterfaceItem& item);
    // The touch bar's text items are brought up to date (there is no touch bar here).
    virtual void updateTextTouchBarItems() {}
    bool usesAdaptiveColorMappingForDarkAppearance() const { return _usesAdaptiveColorMapping; }
    void setUsesAdaptiveColorMappingForDarkAppearance(bool uses) { _usesAdaptiveColorMapping = uses; }
    // The view's text input context (the process's current one).
    std::shared_ptr<NSTextInputContext> inputContext() const {
        return NSTextInputContext::currentInputContext();
    }

    // ---- Pasteboard ----
    // Types in order of preference. Writable: rich text with attachments, rich text, plain text.
    // Readable and acceptable for drops: the same, and file names.
    virtual std::vector<NSPasteboardType> writablePasteboardTypes() const;
    virtual std::vector<NSPasteboardType> readablePasteboardTypes() const;
    virtual std::vector<NSPasteboardType> acceptableDragTypes() const;
    // Writes the selection (selected ranges joined by "\n") under one type; NO for a type the
    // view cannot write.
    [[nodiscard]] virtual bool writeSelectionToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                          const NSPasteboardType& type);
    // Declares the types, then writes each through the one-type form; YES when one was written.
    [[nodiscard]] bool writeSelectionToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                  const std::vector<NSPasteboardType>& types);
    // Reads the data of one type into rangeForUserTextChange (asking shouldChangeTextInRange and
    // ending with didChangeText); NO when nothing could be read. File names become attachments
    // with the files' contents; files that cannot be read are left out.
    [[nodiscard]] virtual bool readSelectionFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                           const NSPasteboardType& type);
    // The same with the preferred readable type the pasteboard holds.
    [[nodiscard]] bool readSelectionFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard);
    // The first of `restrictedTypes` (the view's readable types when empty) that `availableTypes` holds.
    std::optional<NSPasteboardType>
    preferredPasteboardTypeFromArray(const std::vector<NSPasteboardType>& availableTypes,
                                     const std::vector<NSPasteboardType>& restrictedTypes) const;
    // copy: writes the selection under writablePasteboardTypes to the general pasteboard.
    virtual void copy(const id& sender);
    // paste: reads the general pasteboard; the plain form reads its plain text only, the rich
    // form its preferred type.
    virtual void paste(const id& sender);
    virtual void pasteAsPlainText(const id& sender);
    virtual void pasteAsRichText(const id& sender);
    // A drop: the selection moves to the insertion point under the drop, then the preferred
    // acceptable drag type is read. NO when the view is not editable or nothing was read.
    [[nodiscard]] virtual bool performDragOperation(const NSDraggingInfo& sender);

    // ---- Insertion point ----
    // Whether the caret is drawn: a single empty selection in an editable view that is its
    // window's first responder, while the insertion point is not disabled.
    virtual bool shouldDrawInsertionPoint() const;
    // Draws (turnedOn) or erases the caret in `rect`.
    virtual void drawInsertionPointInRect(NSRect rect, const std::shared_ptr<NSColor>& color, bool turnedOn);
    // The caret's rectangle for the selection (1 point wide, the line's height), in the view.
    NSRect insertionPointRect();
    // Where the caret would stand at `location` (the insertion point's rectangle for that index).
    NSRect caretRectAtIndex(NSUInteger location);
    // The index a line above (below) `index` at its caret's x: the start (NSNotFound, the end)
    // where no line is there.
    NSUInteger indexOneLineFrom(NSUInteger index, bool up);
    // The end of the selection that the extending moves move: the end away from its anchor.
    NSUInteger selectionMovingEnd() const;
    std::shared_ptr<NSColor> insertionPointColor() const { return _insertionPointColor; }
    void setInsertionPointColor(std::shared_ptr<NSColor> color) { _insertionPointColor = std::move(color); }
    // Shows the caret again (turned on) when it should be drawn, else erases it; the blink
    // restarts from "on".
    virtual void updateInsertionPointStateAndRestartTimer(bool restartFlag);
    // One step of the caret's blink (the platform's timer sends it): the caret turns off, or on
    // when it should be drawn.
    virtual void blinkCaret(const id& timer);
    // Whether the caret was last asked to be drawn turned on.
    bool isInsertionPointOn() const { return _insertionPointOn; }
    // Disables the insertion point of every text view (class-wide; paste turns it off while it runs).
    static void setInsertionPointDisabled(bool disabled);
    static bool isInsertionPointDisabled();

    // Ends the editing session (textDidEndEditing).
    bool resignFirstResponder() override;
    bool acceptsFirstResponder() const override { return isSelectable(); }

    // ---- Geometry helpers (view coordinates) ----
    // The character whose glyph is at the point; the insertion index nearest to it.
    NSUInteger characterIndexForPoint(NSPoint pointInView);
    NSUInteger characterIndexForInsertionAtPoint(NSPoint pointInView);
    // Scrolls the enclosing clip view so that the range's rectangle is visible.
    void scrollRangeToVisible(NSRange range);

    // ---- Drawing ----
    bool isFlipped() const override { return true; }
    void drawRect(NSRect dirtyRect) override;
    // Background, then the layout manager's background and glyphs for the visible range.
    virtual void drawViewBackgroundInRect(NSRect rect);
    std::string standin_viewTreeDumpText() const override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;
    std::string accessibilityRole() const override { return "AXTextArea"; }
    NSAny accessibilityValue() const override;
    // The text to assistive technologies (NSTextViewAccessibility.cpp): ranges are clamped to
    // the text; frames are in screen coordinates; the selected range is settable while the view
    // is selectable.
    NSInteger accessibilityNumberOfCharacters() const override;
    std::u16string accessibilityStringForRange(NSRange range) const override;
    std::shared_ptr<NSAttributedString> accessibilityAttributedStringForRange(NSRange range) const override;
    NSData accessibilityRTFForRange(NSRange range) const override;
    NSRect accessibilityFrameForRange(NSRange range) const override;
    NSRange accessibilitySelectedTextRange() const override;
    std::vector<NSRange> accessibilitySelectedTextRanges() const override;
    NSRange accessibilityVisibleCharacterRange() const override;
    NSRange accessibilityRangeForPosition(NSPoint point) const override;
    NSRange accessibilityRangeForIndex(NSInteger index) const override;
    NSRange accessibilityStyleRangeForIndex(NSInteger index) const override;
    bool accessibilityIsAttributeSettable(const std::string& attribute) const override;
    void accessibilitySetValue(const NSAny& value, const std::string& attribute) override;
    // accessibilityPostNotification: what the view tells assistive technologies (the selected
    // text changed after a selection change, the value after an edit) is posted on the view; a
    // subclass that stands for another element posts there instead.
    virtual void accessibilityPostNotification(const std::string& name);

    // ---- Editing commands, moves, checking switches, drags and pagination (NSTextView+Editing.cpp) ----
    // Actions of this block by name (performAction / respondsToAction consult it first).
    [[nodiscard]] bool performEditingAction(const std::string& selector, const id& sender);
    static bool isEditingAction(const std::string& selector);
    // Key events: Option with an arrow moves by words, Command with an arrow to the line's or
    // document's ends (with Shift, extending the selection); other keys go through
    // interpretKeyEvents.
    void keyDown(const std::shared_ptr<NSEvent>& event) override;
    // cut: copies the selection, then deletes it. delete: deletes the selection (nothing for a
    // caret). The word deletes remove up to the previous (next) word boundary, or the selection.
    virtual void cut(const id& sender);
    virtual void delete_(const id& sender); // delete:
    virtual void deleteWordBackward(const id& sender);
    virtual void deleteWordForward(const id& sender);
    // insertLineBreak: inserts U+2028 (a line break inside the paragraph).
    virtual void insertLineBreak(const id& sender);
    virtual void insertTab(const id& sender);
    // A text view that is not a field editor ignores backtab.
    virtual void insertBacktab(const id& sender);
    virtual void insertTabIgnoringFieldEditor(const id& sender);
    // Moves; each collapses the selection (the AndModifySelection forms extend it from its anchor).
    virtual void moveLeft(const id& sender);
    virtual void moveRight(const id& sender);
    virtual void moveWordLeft(const id& sender);
    virtual void moveWordRight(const id& sender);
    virtual void moveUp(const id& sender);
    virtual void moveDown(const id& sender);
    virtual void moveToBeginningOfLine(const id& sender);
    virtual void moveToEndOfLine(const id& sender);
    virtual void moveToBeginningOfDocument(const id& sender);
    virtual void moveToEndOfDocument(const id& sender);
    virtual void moveLeftAndModifySelection(const id& sender);
    virtual void moveRightAndModifySelection(const id& sender);
    virtual void moveWordLeftAndModifySelection(const id& sender);
    virtual void moveWordRightAndModifySelection(const id& sender);
    virtual void moveUpAndModifySelection(const id& sender);
    virtual void moveDownAndModifySelection(const id& sender);
    // Home, End, Page Up and Page Down scroll the text and leave the selection where it is.
    virtual void scrollToBeginningOfDocument(const id& sender);
    virtual void scrollToEndOfDocument(const id& sender);
    virtual void scrollPageUp(const id& sender);
    virtual void scrollPageDown(const id& sender);
    // The start of the word before `index` and the end of the word after it.
    NSUInteger wordBoundaryBefore(NSUInteger index) const;
    NSUInteger wordBoundaryAfter(NSUInteger index) const;
    // With smart insert and delete on, a deleted word takes one neighbouring space with it so
    // that no double space is left; otherwise the proposed range.
    virtual NSRange smartDeleteRangeForProposedRange(NSRange proposedCharRange);

    // Text checking switches (what spelling, grammar, substitution and detection would do);
    // each toggle action inverts one. Each is a key of the view ("continuousSpellCheckingEnabled",
    // "smartInsertDeleteEnabled", ...): observed, set by key and offered as a binding, so that
    // one view's switch can follow another's.
    NSAny valueForKey(const std::string& key) const override;
    bool setValueForKey(const NSAny& value, const std::string& key) override;
    std::vector<std::string> exposedBindings() const override;
    bool isContinuousSpellCheckingEnabled() const { return _checking.continuousSpelling; }
    virtual void setContinuousSpellCheckingEnabled(bool flag) {
        setCheckingSwitch(_checking.continuousSpelling, flag, "continuousSpellCheckingEnabled");
    }
    bool isGrammarCheckingEnabled() const { return _checking.grammar; }
    virtual void setGrammarCheckingEnabled(bool flag) {
        setCheckingSwitch(_checking.grammar, flag, "grammarCheckingEnabled");
    }
    bool isAutomaticSpellingCorrectionEnabled() const { return _checking.spellingCorrection; }
    virtual void setAutomaticSpellingCorrectionEnabled(bool flag) {
        setCheckingSwitch(_checking.spellingCorrection, flag, "automaticSpellingCorrectionEnabled");
    }
    bool smartInsertDeleteEnabled() const { return _checking.smartInsertDelete; }
    virtual void setSmartInsertDeleteEnabled(bool flag) {
        setCheckingSwitch(_checking.smartInsertDelete, flag, "smartInsertDeleteEnabled");
    }
    bool isAutomaticQuoteSubstitutionEnabled() const { return _checking.quotes; }
    virtual void setAutomaticQuoteSubstitutionEnabled(bool flag) {
        setCheckingSwitch(_checking.quotes, flag, "automaticQuoteSubstitutionEnabled");
    }
    bool isAutomaticDashSubstitutionEnabled() const { return _checking.dashes; }
    virtual void setAutomaticDashSubstitutionEnabled(bool flag) {
        setCheckingSwitch(_checking.dashes, flag, "automaticDashSubstitutionEnabled");
    }
    bool isAutomaticLinkDetectionEnabled() const { return _checking.links; }
    virtual void setAutomaticLinkDetectionEnabled(bool flag) {
        setCheckingSwitch(_checking.links, flag, "automaticLinkDetectionEnabled");
    }
    bool isAutomaticDataDetectionEnabled() const { return _checking.dataDetection; }
    virtual void setAutomaticDataDetectionEnabled(bool flag) {
        setCheckingSwitch(_checking.dataDetection, flag, "automaticDataDetectionEnabled");
    }
    bool isAutomaticTextReplacementEnabled() const { return _checking.textReplacement; }
    virtual void setAutomaticTextReplacementEnabled(bool flag) {
        setCheckingSwitch(_checking.textReplacement, flag, "automaticTextReplacementEnabled");
    }
    virtual void toggleContinuousSpellChecking(const id& sender);
    virtual void toggleGrammarChecking(const id& sender);
    virtual void toggleAutomaticSpellingCorrection(const id& sender);
    virtual void toggleSmartInsertDelete(const id& sender);
    virtual void toggleAutomaticQuoteSubstitution(const id& sender);
    virtual void toggleAutomaticDashSubstitution(const id& sender);
    virtual void toggleAutomaticLinkDetection(const id& sender);
    virtual void toggleAutomaticDataDetection(const id& sender);
    virtual void toggleAutomaticTextReplacement(const id& sender);

    // Drag destination. Entering and updating answer dragOperationForDraggingInfo for the
    // preferred acceptable type (none when there is none or the view is not editable) and move
    // the drag insertion indicator to the insertion point under the drag; ending clears it.
    virtual NSDragOperation draggingEntered(const NSDraggingInfo& sender);
    virtual NSDragOperation draggingUpdated(const NSDraggingInfo& sender);
    virtual void draggingEnded(const NSDraggingInfo& sender);
    // Copy, or generic when the drag comes from this view (a move of its own text).
    virtual NSDragOperation dragOperationForDraggingInfo(const NSDraggingInfo& sender,
                                                         const NSPasteboardType& type);
    // The drag insertion indicator: a caret-sized rectangle (the zero rectangle clears it).
    void updateDragInsertionIndicatorWithRect(NSRect rect) { _dragInsertionIndicatorRect = rect; }
    NSRect dragInsertionIndicatorRect() const { return _dragInsertionIndicatorRect; }

    // Printing: whether the view computes its own pages (NO: the print operation paginates it
    // automatically) and the automatic pagination hook, which may move a page's bottom up to
    // `bottomLimit` (this view keeps the proposed bottom).
    virtual bool knowsPageRange(NSRange* range);
    virtual void adjustPageHeightNew(CGFloat* newBottom, CGFloat top, CGFloat proposedBottom,
                                     CGFloat bottomLimit);

protected:
    // The selection as one attributed string (selected ranges joined by "\n").
    NSAttributedString attributedStringOfSelection() const;
    // Reads what the pasteboard holds under `type` as text to insert; nullopt when it holds
    // nothing the view can read.
    std::optional<NSAttributedString>
    attributedStringFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                   const NSPasteboardType& type) const;
    // How the files a pasteboard names are read: regular files only, never longer than the
    // bound a subclass gives (none here).
    virtual NSPlainFileReadingOptions fileReadingOptions() const { return {}; }
    // Replaces `range` by `text` as a user edit: asks shouldChangeTextInRange, changes the text,
    // selects the end and sends didChangeText. NO when refused.
    [[nodiscard]] bool replaceRangeAsUserEdit(NSRange range, const NSAttributedString& text);
    // Applies `change` to the attributes of every run of the selected ranges (or to the typing
    // attributes when the selection is empty), as one user edit.
    void changeSelectedAttributes(const std::function<NSAttributes(const NSAttributes&)>& change);
    // Sets a paragraph style change on every paragraph of the selection.
    void changeSelectedParagraphStyles(const std::function<void(NSMutableParagraphStyle&)>& change);
    // Keeps the container's width (height) in step with the view when it tracks it.
    void updateContainerSizeForFrame();
    // Refreshes the typing attributes from the text at the selection.
    void updateTypingAttributesForSelection();
    bool _inEditingSession = false;

private:
    void replaceCharacters(NSRange range, const NSAttributedString& text);
    void notifyDelegateOfChange();

    std::shared_ptr<NSTextContainer> _textContainer;
    std::shared_ptr<NSTextStorage> _retainedTextStorage;
    NSSize _textContainerInset{};
    bool _editable = true;
    bool _selectable = true;
    bool _richText = true;
    bool _drawsBackground = true;
    bool _allowsUndo = false;
    std::shared_ptr<NSColor> _backgroundColor;
    bool _verticallyResizable = true;
    bool _horizontallyResizable = false;
    NSSize _minSize{};
    NSSize _maxSize{1e7, 1e7};
    std::vector<NSRange> _selectedRanges{NSRange{0, 0}};
    NSSelectionAffinity _selectionAffinity = NSSelectionAffinityDownstream;
    NSAttributes _selectedTextAttributes;
    NSAttributes _linkTextAttributes;
    NSAttributes _typingAttributes;
    std::weak_ptr<NSObject> _delegate;
    bool _sizing = false;
    NSRange _markedRange = NSNotFoundRange;
    bool _usesAdaptiveColorMapping = false;
    std::shared_ptr<NSColor> _insertionPointColor;
    bool _insertionPointOn = false;
    void setCheckingSwitch(bool& field, bool flag, const char* key);
    struct CheckingSwitches {
        bool continuousSpelling = false, grammar = false, spellingCorrection = false,
             smartInsertDelete = true, quotes = false, dashes = false, links = false, dataDetection = false,
             textReplacement = false;
    } _checking;
    NSRect _dragInsertionIndicatorRect{};
    NSUInteger _selectionAnchor = NSNotFound;
    void moveCaret(NSUInteger location, bool extend);
};

// The default font of text that has none.
std::shared_ptr<NSFont> NSTextDefaultFont();
