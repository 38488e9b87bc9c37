#pragma once
// The layout manager of note text (base of the system's SVLayoutManager): lays out and draws
// the styled text with the markers of bulleted, dashed and numbered lists, holds the view
// provider of each placed attachment (through the platform), and tells hideSupplementalView /
// unhideSupplementalView as an attachment's text leaves and enters the text view's visible area
// (checked after every draw, and by updateSupplementalViewVisibility). Views a subclass keeps at a
// character of the text (checklist buttons) are told the same way.
#include "appkit/text/NSLayoutManager.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include "velloe_ui/SVIdentifierHash.h"
#include "velloe_ui/SVSupplementalSlotCache.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class NSTextView;
class SVTextController;
class TTTextStorage;
class TTParagraphStyle;
class NSAttributedString;

class SVBaseLayoutManager : public NSLayoutManager {
public:
    SVBaseLayoutManager() = default;
    [[nodiscard]] static std::shared_ptr<SVBaseLayoutManager> make() {
        return std::make_shared<SVBaseLayoutManager>();
    }
    ~SVBaseLayoutManager() override = default;

    // The text storage as the note's storage, and its styler as text controller (nullptr when
    // either is not one).
    std::shared_ptr<TTTextStorage> ttTextStorage() const;
    std::shared_ptr<SVTextController> textController() const;
    // The first text container and its text view; setTextView hands the view the container.
    std::shared_ptr<NSTextContainer> textContainer() const;
    std::shared_ptr<NSTextView> textView() const;
    void setTextView(const std::shared_ptr<NSTextView>& textView);

    // Whether the paragraph holding the character lays out left to right: its style's layout
    // direction, or when that is natural (or there is no style) the direction the text system
    // gives the paragraph from its first strong character. The application's direction plays no
    // part: a Hebrew checklist item is right to left in an English interface.
    bool paragraphIsLeftToRight(NSUInteger characterIndex) const;
    // The same for a paragraph style already looked up; `text` (may be null) resolves a natural one.
    static bool paragraphIsLeftToRight(const TTParagraphStyle* style, const NSAttributedString* text,
                                       NSUInteger characterIndex);

    // Link appearance of note text.
    static NSAttributes defaultLinkTextAttributes();

    // Draws the markers of the list paragraphs that start in the range.
    virtual void drawListStylesForCharacterRange(NSRange characterRange, NSPoint origin);
    // List markers, then the text; then the visibility of attachment views is brought up to date.
    void drawGlyphsForGlyphRange(NSRange glyphRange, NSPoint origin) override;

    // Called as an attachment's view leaves / enters the visible area (pairs per identifier).
    // The base hides and shows the view; unhide answers whether it was hidden.
    virtual void hideSupplementalView(const std::shared_ptr<NSView>& view, const std::string& identifier);
    virtual bool unhideSupplementalView(const std::shared_ptr<NSView>& view, const std::string& identifier);
    // Hides the placed attachment views (and the anchored views) whose characters are outside
    // the visible area and shows those that came back.
    void updateSupplementalViewVisibility();
    // Identifiers currently told hidden.
    using IdentifierHash = SVIdentifierHash;
    using IdentifierSet = std::unordered_set<std::string, IdentifierHash, std::equal_to<>>;
    IdentifierSet hiddenSupplementalViewIdentifiers() const;

    using SupplementalSlotCache = SVSupplementalSlotCache;
    // A view a subclass keeps over the text beside a character (a checklist button). The
    // identifier's characters belong to the subclass and stay put during one update.
    struct AnchoredSupplementalView {
        std::string_view identifier;
        std::shared_ptr<NSView> view;
        NSUInteger characterIndex = 0;
        SupplementalSlotCache* slotCache = nullptr; // optional; kept as long as the view is listed
    };
    // The subclass's anchored views, told hidden and shown like attachment views.
    virtual void appendAnchoredSupplementalViews(std::vector<AnchoredSupplementalView>& views) {
        (void)views;
    }
    // Those whose character lies in the range; the cost should follow the range, not the text.
    virtual void
    appendAnchoredSupplementalViewsInCharacterRange(NSRange range,
                                                    std::vector<AnchoredSupplementalView>& views) {
        (void)range;
        (void)views;
    }

protected:
    // The next visibility update looks at every view again, not only at those whose character
    // lay in the visible range before or lies in it now. A subclass calls it when an anchored
    // view went away or its character moved other than by an edit of the text.
    void invalidateSupplementalViewVisibility() { _visibleRangeOfLastUpdate.reset(); }

private:
    // The view identifier of a placed attachment and the number its state is under, kept with
    // the attachment object (an empty identifier for an attachment of another kind).
    static SVAbstractTextAttachment::SupplementalViewRecord&
    recordOfAttachment(const std::shared_ptr<NSTextAttachment>& attachment);

    // The number the identifier's state is kept under, given the first time it is asked for.
    uint32_t slotOfIdentifier(std::string_view identifier, SupplementalSlotCache* cache);
    // Hands the numbers out anew to the identifiers listed now (in a full pass, once most of the
    // numbers belong to identifiers that went), keeping their state.
    void compactSlots(const std::vector<std::string_view>& present);

    // Tells the view hidden or shown by whether its character lies in the visible glyphs.
    void updateVisibilityOfView(std::string_view identifier, SupplementalSlotCache* cache,
                                const std::shared_ptr<NSView>& view, NSUInteger characterIndex,
                                NSRange visibleGlyphs, size_t* hiddenSeen);
    void updateVisibilityOfEveryView(NSRange visibleGlyphs);
    void updateVisibilityOfViewsInRange(NSRange characters, NSRange visibleGlyphs);

    // The state of every identifier met, by number: its characters (kept by _slotOfIdentifier,
    // whose keys do not move) and whether it is told hidden. A long note has thousands of views;
    // a scroll stop reaches a view's state through the number its lister keeps, not through a
    // table of strings that grows with the note.
    struct SlotState {
        const std::string* identifier = nullptr;
        bool hidden = false;
    };
    SVIdentifierDictionary<uint32_t> _slotOfIdentifier;
    std::vector<SlotState> _slots;
    size_t _hiddenCount = 0;
    uint64_t _slotIssue = 0; // which handing out of the numbers is current (unique to the process)
    int _visibilityUpdateDepth = 0;
    // The visible glyphs of the last update, while every view's state follows from them: a scroll
    // then only changes views whose character lay in them or lies in the new ones.
    std::optional<NSRange> _visibleRangeOfLastUpdate;
    uint64_t _placedAttachmentsGenerationOfLastUpdate = 0;
    // The lists a visibility update over a range fills, kept empty between updates so that every
    // scroll stop reuses their storage.
    std::vector<PlacedAttachment> _placedInRange;
    std::vector<AnchoredSupplementalView> _anchoredInRange;
};
