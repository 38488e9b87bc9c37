#pragma once
// The layout manager: lays the text of its text storage out in its text containers (through
// its typesetter), answers geometry questions about the laid-out text, and draws it into the
// current graphics context. A glyph is one UTF-16 unit, so glyph and character indexes agree.
//
// Layout is lazy and incremental: paragraphs are typeset in text order only as far as a
// question needs, kept until an edit or invalidation touches them, and moved (not typeset
// again) when text above them changes height. A question about any glyph costs a binary search
// once the text up to it is laid out.
//
// Ownership: the text storage holds its layout managers, a layout manager holds its containers
// and its typesetter; the layout manager's text storage and delegate are held weakly.
#include "appkit/Forward.h"
#include "appkit/NSImageScaling.h"
#include "appkit/text/NSTextStorage.h"
#include "appkit/text/NSTypesetter.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class NSLayoutManager;
class NSTextAttachment;
class NSTextAttachmentViewProvider;
class NSTextContainer;
class NSTextView;

// Delegate of a layout manager; both methods are optional (the defaults do nothing).
class NSLayoutManagerDelegate {
public:
    virtual ~NSLayoutManagerDelegate() = default;
    // layoutManager:didCompleteLayoutForTextContainer:atEnd: sent when layout of a container
    // finished: atEnd when the container holds the end of the text.
    virtual void layoutManager(NSLayoutManager& layoutManager,
                               const std::shared_ptr<NSTextContainer>& textContainer, bool atEnd) {
        (void)layoutManager, (void)textContainer, (void)atEnd;
    }
    virtual void layoutManagerDidInvalidateLayout(NSLayoutManager& layoutManager) { (void)layoutManager; }
};

class NSLayoutManager : public NSObject {
public:
    NSLayoutManager();
    ~NSLayoutManager() override;
    [[nodiscard]] static std::shared_ptr<NSLayoutManager> make() {
        return std::make_shared<NSLayoutManager>();
    }

    // ---- Text storage ----
    std::shared_ptr<NSTextStorage> textStorage() const { return _textStorage.lock(); }
    // Set by the text storage when it adds or removes the layout manager; lays everything out anew.
    virtual void setTextStorage(const std::shared_ptr<NSTextStorage>& textStorage);
    // Moves this layout manager and every other one of the current storage to `newTextStorage`.
    virtual void replaceTextStorage(const std::shared_ptr<NSTextStorage>& newTextStorage);
    // Sent by the text storage while it processes an edit; calls textStorageEdited().
    void processEditingForTextStorage(NSTextStorage& textStorage, NSTextStorageEditActions editMask,
                                      NSRange newCharacterRange, NSInteger delta,
                                      NSRange invalidatedCharacterRange);
    // textStorage:edited:range:changeInLength:invalidatedRange: `range` is the edited range in the
    // new text, `delta` the change in length. Invalidates layout of the paragraphs it touches.
    virtual void textStorageEdited(NSTextStorage& textStorage, NSTextStorageEditActions editMask,
                                   NSRange newCharacterRange, NSInteger delta,
                                   NSRange invalidatedCharacterRange);

    // ---- Containers ----
    const std::vector<std::shared_ptr<NSTextContainer>>& textContainers() const { return _textContainers; }
    void addTextContainer(const std::shared_ptr<NSTextContainer>& container);
    void insertTextContainer(const std::shared_ptr<NSTextContainer>& container, size_t index);
    void removeTextContainerAtIndex(size_t index);
    // A container's size or padding changed: everything from it on is laid out anew.
    virtual void textContainerChangedGeometry(const std::shared_ptr<NSTextContainer>& container);
    // The text view of the first container (nullptr when none).
    std::shared_ptr<NSTextView> firstTextView() const;

    // ---- Typesetter, delegate, options ----
    std::shared_ptr<NSTypesetter> typesetter() const { return _typesetter; }
    void setTypesetter(std::shared_ptr<NSTypesetter> typesetter);
    std::shared_ptr<NSLayoutManagerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<NSLayoutManagerDelegate>& delegate) { _delegate = delegate; }
    bool allowsNonContiguousLayout() const { return _allowsNonContiguousLayout; }
    void setAllowsNonContiguousLayout(bool allows) { _allowsNonContiguousLayout = allows; }
    // Layout always runs in text order here, so there are never holes.
    bool hasNonContiguousLayout() const { return false; }
    NSImageScaling defaultAttachmentScaling() const { return _defaultAttachmentScaling; }
    void setDefaultAttachmentScaling(NSImageScaling scaling) { _defaultAttachmentScaling = scaling; }
    bool showsInvisibleCharacters() const { return _showsInvisibleCharacters; }
    void setShowsInvisibleCharacters(bool shows) { _showsInvisibleCharacters = shows; }

    // ---- Glyphs and characters ----
    NSUInteger numberOfGlyphs() const;
    NSUInteger characterIndexForGlyphAtIndex(NSUInteger glyphIndex) const;
    NSUInteger glyphIndexForCharacterAtIndex(NSUInteger characterIndex) const;
    NSRange glyphRangeForCharacterRange(NSRange characterRange,
                                        NSRange* actualCharacterRange = nullptr) const;
    NSRange characterRangeForGlyphRange(NSRange glyphRange, NSRange* actualGlyphRange = nullptr) const;

    // ---- Invalidation and forced layout ----
    // Lays the paragraphs of the range out again when next asked. `actualCharacterRange` gets the
    // whole paragraphs that were invalidated.
    virtual void invalidateLayoutForCharacterRange(NSRange characterRange,
                                                   NSRange* actualCharacterRange = nullptr);
    void invalidateGlyphsForCharacterRange(NSRange characterRange, NSInteger delta,
                                           NSRange* actualCharacterRange = nullptr);
    // Marks the text view area of the range as needing display.
    virtual void invalidateDisplayForCharacterRange(NSRange characterRange);
    virtual void invalidateDisplayForGlyphRange(NSRange glyphRange);
    void ensureLayoutForCharacterRange(NSRange characterRange);
    void ensureLayoutForGlyphRange(NSRange glyphRange);
    void ensureLayoutForTextContainer(const std::shared_ptr<NSTextContainer>& container);
    void ensureLayoutForBoundingRect(NSRect bounds, const std::shared_ptr<NSTextContainer>& container);

    // ---- Geometry (container coordinates) ----
    // The container of the glyph, laying out up to it; `effectiveRange` gets the container's glyph
    // range. nullptr past the end of the text (the extra line's container at the very end).
    virtual std::shared_ptr<NSTextContainer> textContainerForGlyphAtIndex(NSUInteger glyphIndex,
                                                                          NSRange* effectiveRange = nullptr);
    // The line fragment of the glyph; past the laid-out glyphs NSZeroRect and {NSNotFound, 0}.
    virtual NSRect lineFragmentRectForGlyphAtIndex(NSUInteger glyphIndex,
                                                   NSRange* effectiveGlyphRange = nullptr);
    virtual NSRect lineFragmentUsedRectForGlyphAtIndex(NSUInteger glyphIndex,
                                                       NSRange* effectiveGlyphRange = nullptr);
    // The glyph's position relative to its line fragment's origin (x, baseline).
    NSPoint locationForGlyphAtIndex(NSUInteger glyphIndex);
    // The line after a text that is empty or ends with a paragraph separator (zero rectangles
    // when there is none).
    NSRect extraLineFragmentRect();
    NSRect extraLineFragmentUsedRect();
    std::shared_ptr<NSTextContainer> extraLineFragmentTextContainer();
    // The union of the used rectangles of the container's lines (extra line included); lays the
    // container out.
    NSRect usedRectForTextContainer(const std::shared_ptr<NSTextContainer>& container);
    NSRange glyphRangeForTextContainer(const std::shared_ptr<NSTextContainer>& container);
    // The smallest rectangle holding the glyphs: their horizontal extent over the full height of
    // their line fragments.
    virtual NSRect boundingRectForGlyphRange(NSRange glyphRange,
                                             const std::shared_ptr<NSTextContainer>& container);
    // The glyphs of every line fragment that meets the rectangle.
    virtual NSRange glyphRangeForBoundingRect(NSRect bounds,
                                              const std::shared_ptr<NSTextContainer>& container);
    NSRange
    glyphRangeForBoundingRectWithoutAdditionalLayout(NSRect bounds,
                                                     const std::shared_ptr<NSTextContainer>& container);
    // The glyph under (or nearest to) a point and how far across it the point lies (0...1),
    // measured in the glyph's writing direction (from its right edge in right-to-left text), so
    // that past half way the insertion point is after it. The glyphs stand in the line's visual
    // order (the bidirectional algorithm), and beyond the line's text a point lies at the line's
    // end on the side the paragraph writes towards (its left in a right-to-left paragraph).
    NSUInteger glyphIndexForPoint(NSPoint point, const std::shared_ptr<NSTextContainer>& container,
                                  CGFloat* fractionOfDistanceThroughGlyph = nullptr);
    NSUInteger characterIndexForPoint(NSPoint point, const std::shared_ptr<NSTextContainer>& container,
                                      CGFloat* fractionOfDistanceBetweenInsertionPoints = nullptr);
    // Where across the text container the insertion point before the glyph (after it, with
    // `after`) stands, in the line's visual order as glyphIndexForPoint reads it.
    CGFloat insertionPointXForGlyph(NSUInteger glyphIndex, bool after);

    using NSLineFragmentBlock =
        std::function<void(NSRect rect, NSRect usedRect, const std::shared_ptr<NSTextContainer>& container,
                           NSRange glyphRange, bool& stop)>;
    virtual void enumerateLineFragmentsForGlyphRange(NSRange glyphRange, const NSLineFragmentBlock& block);
    // One rectangle per line the range meets; a range that goes on past a line reaches that
    // line's end.
    void enumerateEnclosingRectsForGlyphRange(NSRange glyphRange, NSRange selectedGlyphRange,
                                              const std::shared_ptr<NSTextContainer>& container,
                                              const std::function<void(NSRect rect, bool& stop)>& block);
    // The attachment's cell size and frame (container coordinates); zero / null for other glyphs.
    NSSize attachmentSizeForGlyphAtIndex(NSUInteger glyphIndex);
    NSRect attachmentFrameForGlyphAtIndex(NSUInteger glyphIndex);

    // Metrics of a font's default line.
    CGFloat defaultLineHeightForFont(const NSFont& font) const;
    CGFloat defaultBaselineOffsetForFont(const NSFont& font) const;

    // ---- Drawing (into the current graphics context; `origin` is the container's origin in
    // the view) ----
    // Background colours of the text and the text view's selection.
    virtual void drawBackgroundForGlyphRange(NSRange glyphRange, NSPoint origin);
    // Text runs, underlines, strikethroughs and attachments.
    virtual void drawGlyphsForGlyphRange(NSRange glyphRange, NSPoint origin);
    // Fills background rectangles (view coordinates) in the colour.
    virtual void fillBackgroundRectArray(const std::vector<NSRect>& rects, NSRange characterRange,
                                         const std::shared_ptr<NSColor>& color);
    // Draws one run of glyphs of equal attributes.
    virtual void showTextRun(std::u16string_view text, NSPoint baselineOrigin, const NSFont& font,
                             const NSColor& color, NSRange glyphRange);
    virtual void drawUnderlineForGlyphRange(NSRange glyphRange, NSInteger underlineStyle, NSRect lineRect,
                                            CGFloat baseline, NSPoint origin, const NSColor& color);
    virtual void drawStrikethroughForGlyphRange(NSRange glyphRange, NSInteger strikethroughStyle,
                                                NSRect lineRect, CGFloat baseline, NSPoint origin,
                                                const NSColor& color, const NSFont& font);
    // Shows an attachment in its frame (view coordinates): through its view provider in the text
    // view when it has one, else its image.
    virtual void showAttachment(const std::shared_ptr<NSTextAttachment>& attachment, NSRect frame,
                                NSUInteger characterIndex);

    // ---- Attachment view providers ----
    // The provider in use for the attachment (nullptr when it has not been shown).
    std::shared_ptr<NSTextAttachmentViewProvider>
    viewProviderForTextAttachment(const std::shared_ptr<NSTextAttachment>& attachment,
                                  NSUInteger characterIndex) const;
    struct PlacedAttachment {
        std::shared_ptr<NSTextAttachment> attachment;
        std::shared_ptr<NSTextAttachmentViewProvider> provider;
        std::shared_ptr<NSView> view;
        NSUInteger characterIndex = 0;
    };
    // The attachments whose views are placed, in text order.
    std::vector<PlacedAttachment> placedAttachments() const;
    // Those whose character lies in the range, in text order: the cost follows what the range
    // holds, not the whole text.
    std::vector<PlacedAttachment> placedAttachmentsInCharacterRange(NSRange characterRange) const;
    // The same into `placed`, replacing what it held: a caller that asks at every scroll keeps one
    // vector and reuses its storage.
    void placedAttachmentsInCharacterRange(NSRange characterRange,
                                           std::vector<PlacedAttachment>& placed) const;
    // Grows whenever attachment views may have gone or their characters moved (an edit of the
    // text, a new text storage, a provider replaced); not when a view is placed for the first time.
    uint64_t placedAttachmentsGeneration() const { return _placedAttachmentsGeneration; }

    // ---- Diagnostics ----
    // Paragraphs typeset since the layout manager was made (re-layout counts again).
    size_t numberOfTypesetParagraphs() const { return _typesetParagraphCount; }
    // Paragraphs laid out so far (in text order from the start).
    size_t numberOfLaidOutParagraphs() const { return _validUpTo; }

protected:
    // The text view of a container (nullptr when none).
    std::shared_ptr<NSTextView> textViewForContainer(const std::shared_ptr<NSTextContainer>& container) const;
    // Around each pass that typesets paragraphs (passes do not nest): a subclass may keep for the
    // pass what each line or attachment of it would otherwise look up again.
    virtual void layoutPassWillBegin() {}
    virtual void layoutPassDidEnd() {}

private:
    struct Paragraph {
        NSUInteger start = 0;
        NSUInteger length = 0;
        bool dirty = true;
        bool placed = false;
        CGFloat top = 0;
        CGFloat bottom = 0;
        size_t container = 0;    // container of its first line
        size_t endContainer = 0; // container of its last line
        std::vector<NSLineFragment> lines;
    };
    struct ProviderEntry {
        const NSTextAttachment* key = nullptr; // nullptr while the slot is free
        std::weak_ptr<NSTextAttachment> attachment;
        std::shared_ptr<NSTextAttachmentViewProvider> provider;
        std::weak_ptr<NSView> placedView;
        std::weak_ptr<NSView> parentView;
        NSUInteger characterIndex = 0;
        bool stale = false;
    };
    // An entry's place in text order.
    struct ProviderPlace {
        NSUInteger characterIndex = 0;
        const NSTextAttachment* key = nullptr;
        uint32_t slot = 0;
        bool operator<(const ProviderPlace& other) const {
            return characterIndex != other.characterIndex ? characterIndex < other.characterIndex
                                                          : std::less<>{}(key, other.key);
        }
    };
    static constexpr uint32_t kNoProviderSlot = UINT32_MAX;

    void rebuildParagraphs();
    void markAllDirty();
    size_t paragraphIndexForCharacter(NSUInteger characterIndex) const;
    // Lays out until `done` answers true for the paragraph just finished (or all is laid out).
    void layoutUntil(const std::function<bool(const Paragraph&)>& done);
    void layoutAll() {
        layoutUntil([](const Paragraph&) { return false; });
    }
    void layoutThroughGlyph(NSUInteger glyphIndex);
    void layoutExtraLine();
    void finishLayout();
    const NSLineFragment* lineForGlyph(NSUInteger glyphIndex);
    const NSLineFragment* lineForGlyphWithoutLayout(NSUInteger glyphIndex) const;
    size_t containerIndexOf(const std::shared_ptr<NSTextContainer>& container) const;
    void shiftProviderEntries(NSRange newRange, NSInteger delta);
    // The slot of the attachment's entry (kNoProviderSlot when it has none).
    uint32_t providerSlotOf(const NSTextAttachment* attachment) const;
    uint32_t addProviderEntry(ProviderEntry entry);
    void eraseProviderEntry(uint32_t slot);
    void moveProviderEntry(uint32_t slot, NSUInteger characterIndex);
    void rebuildProviderOrder();
    static void appendPlaced(std::vector<PlacedAttachment>& result, const ProviderEntry& entry);
    void invalidateProvidersInRange(NSRange characterRange);
    // Calls visit(line) for the container's lines from minY to maxY (each when negative) until it
    // answers false. A template, so that a visitor holding many references costs no heap block.
    template <class Visit>
    void forEachLine(size_t containerIndex, Visit&& visit, CGFloat minY = -1, CGFloat maxY = -1);

    std::weak_ptr<NSTextStorage> _textStorage;
    std::vector<std::shared_ptr<NSTextContainer>> _textContainers;
    std::shared_ptr<NSTypesetter> _typesetter;
    std::weak_ptr<NSLayoutManagerDelegate> _delegate;
    bool _allowsNonContiguousLayout = false;
    bool _showsInvisibleCharacters = false;
    NSImageScaling _defaultAttachmentScaling = NSImageScaling::ProportionallyDown;

    std::vector<Paragraph> _paragraphs;
    // The paragraph a character was last found in: where the next lookup starts (checked there).
    mutable size_t _paragraphLookupHint = 0;
    size_t _validUpTo = 0;        // paragraphs [0, _validUpTo) are laid out and placed
    bool _layoutComplete = false; // everything, extra line included, is laid out
    bool _overflowed = false;     // text ran out of containers
    std::optional<NSLineFragment> _extraLine;
    size_t _typesetParagraphCount = 0;
    bool _inLayout = false;
    // The view providers' entries, each in a slot it keeps until it goes (the slots of those that
    // went are given again): a long note has thousands, and a scroll stop reaches the ones it
    // shows in one vector, in the order they were placed, rather than in nodes scattered over the
    // heap. Drawing finds an attachment's slot through the hint the attachment keeps; the table
    // by address answers when the hint does not hold.
    std::vector<ProviderEntry> _providerEntries;
    std::vector<uint32_t> _freeProviderSlots;
    std::unordered_map<const NSTextAttachment*, uint32_t> _providerSlots;
    // The entries by character, sorted, kept in step with the entries.
    std::vector<ProviderPlace> _providerOrder;
    uint64_t _placedAttachmentsGeneration = 0;
    // The copy of the line being drawn and its runs, kept empty between drawings so that every
    // drawing reuses their storage.
    NSLineFragment _drawnLine;
    std::vector<NSAttributeRunTree::Run> _runsOfDrawnLine;
};
