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
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "appkit/NSView.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRange.h"

class NSLayoutManager;
class NSTextContainer;
class NSTextStorage;
class NSTextView;

inline const NSNotificationName NSTextDidBeginEditingNotification = "NSTextDidBeginEditingNotification";
inline const NSNotificationName NSTextDidEndEditingNotification = "NSTextDidEndEditingNotification";
inline const NSNotificationName NSTextDidChangeNotification = "NSTextDidChangeNotification";
inline const NSNotificationName NSTextViewDidChangeSelectionNotification = "NSTextViewDidChangeSelectionNotification";
inline const std::string NSOldSelectedCharacterRangeKey = "NSOldSelectedCharacterRange";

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
    virtual bool textView(const std::shared_ptr<NSTextView>& textView, const std::vector<NSRange>& shouldChangeTextInRanges,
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

class NSTextView : public NSView {
public:
    explicit NSTextView(NSRect frame = {});
    ~NSTextView() override;
    // initWithFrame: (a network of its own) and initWithFrame:textContainer:.
    static std::shared_ptr<NSTextView> make(NSRect frame = {});
    static std::shared_ptr<NSTextView> make(NSRect frame, const std::shared_ptr<NSTextContainer>& container);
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
    void setSelectedTextAttributes(NSAttributes attributes) { _selectedTextAttributes = std::move(attributes); }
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
    virtual bool shouldChangeTextInRange(NSRange range, const std::optional<std::u16string>& replacementString);
    virtual bool shouldChangeTextInRanges(const std::vector<NSRange>& ranges,
                                          const std::optional<std::vector<std::u16string>>& replacementStrings);
    // Posts NSTextDidChangeNotification (and tells the delegate).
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
    bool performAction(const std::string& selector, const id& sender) override;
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
    std::string viewTreeDumpText() const override;
    void viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;
    std::string accessibilityRole() const override { return "AXTextArea"; }
    NSAny accessibilityValue() const override;

protected:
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
};

// The default font of text that has none.
std::shared_ptr<NSFont> NSTextDefaultFont();
