#pragma once
// The text controller of a note: fills a text storage with the note's styled text (fonts of the
// named styles, rendering paragraph styles, attachments of the store), keeps track of checklist
// paragraphs, and applies the note's rules to changes (checklist done states).
//
// Styling gives every paragraph an NSParagraphStyle of its note style (alignment, direction,
// spacing); list indents are not part of it: the note typesetter narrows list lines by
// indentForStyle(...) and the layout manager draws markers in the room it leaves.
#include "foundation/NSAttributedString.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include "velloe_ui/SVIdentifierHash.h"
#include "velloe_ui/TTTextStorage.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class NSFont;
class NSLayoutManager;
class NSTextView;
class SVAttachment;
class SVAbstractTextAttachment;
class SVAuthorHighlightsController;
class SVMZoomController;
class SVNote;
class SVTextController;
class TTParagraphStyle;
class TTTodo;

// The font panel is about to change / has changed a font (object: the panel's client or nil).
extern const NSNotificationName SVMFontPanelWillChangeFontNotification;
extern const NSNotificationName SVMFontPanelDidChangeFontNotification;
// Marked (input method) text appeared in / went away from a note's text view (object: the note).
extern const NSNotificationName kSVTextViewDidMarkTextNotification;
extern const NSNotificationName kSVTextViewDidUnmarkTextNotification;

// Whether the language of a locale identifier ("en_US", "ja") separates words with spaces.
bool SVLanguageUsesSpaces(const std::string& localeIdentifier);

// A checklist paragraph the controller tracks, keyed by its tracking UUID.
class SVTrackedParagraph : public NSObject {
public:
    SVTrackedParagraph(std::shared_ptr<TTParagraphStyle> paragraph, NSRange characterRange)
        : _paragraph(std::move(paragraph)), _characterRange(characterRange) {}
    // The paragraph's note style (its trackingUUID keys the paragraph).
    std::shared_ptr<TTParagraphStyle> paragraph() const { return _paragraph; }
    NSRange characterRange() const { return _characterRange; }
    std::shared_ptr<TTTodo> todo() const;
    const std::string& trackingUUID() const;
    void update(std::shared_ptr<TTParagraphStyle> paragraph, NSRange range) {
        _paragraph = std::move(paragraph);
        _characterRange = range;
    }

private:
    std::shared_ptr<TTParagraphStyle> _paragraph;
    NSRange _characterRange;
};

// Told as tracked paragraphs come, change and go (textController:addedTrackedAttribute:,
// textController:updatedTrackedAttribute:, textController:removedTrackedAttribute:).
class SVTrackedAttributeDelegate {
public:
    virtual ~SVTrackedAttributeDelegate() = default;
    virtual void
    textControllerAddedTrackedAttribute(SVTextController& controller,
                                        const std::shared_ptr<SVTrackedParagraph>& trackedAttribute) = 0;
    virtual void
    textControllerUpdatedTrackedAttribute(SVTextController& controller,
                                          const std::shared_ptr<SVTrackedParagraph>& trackedAttribute) = 0;
    virtual void
    textControllerRemovedTrackedAttribute(SVTextController& controller,
                                          const std::shared_ptr<SVTrackedParagraph>& trackedAttribute) = 0;
};

class SVTextController : public NSObject, public TTTextStorageStyler {
public:
    SVTextController();
    [[nodiscard]] static std::shared_ptr<SVTextController> make() {
        return std::make_shared<SVTextController>();
    }
    ~SVTextController() override;

    // setNote:stylingTextUsingSeparateTextStorageForRendering:withLayoutManager: the note's
    // text storage (a copy of its text when `separate`; an empty storage without a note) is
    // styled and gets the layout manager (taken from any storage it had, and the layout manager
    // this controller attached before leaves its storage).
    void setNote(const std::shared_ptr<SVNote>& note, bool stylingTextUsingSeparateTextStorageForRendering,
                 const std::shared_ptr<NSLayoutManager>& layoutManager);
    std::shared_ptr<SVNote> note() const { return _note.lock(); }
    void setNote(const std::shared_ptr<SVNote>& note);
    // The storage of the last setNote (held by the controller).
    std::shared_ptr<TTTextStorage> textStorage() const { return _textStorage; }

    std::shared_ptr<SVAuthorHighlightsController> authorHighlightsController() const {
        return _authorHighlights;
    }
    void setAuthorHighlightsController(std::shared_ptr<SVAuthorHighlightsController> controller) {
        _authorHighlights = std::move(controller);
    }
    std::shared_ptr<SVMZoomController> zoomController() const { return _zoomController; }
    void setZoomController(std::shared_ptr<SVMZoomController> controller) {
        _zoomController = std::move(controller);
    }

    // TTTextStorageStyler: the paragraphs of the range get fonts, paragraph styles and attachments.
    void styleText(TTTextStorage& textStorage, NSRange range) override;

    // ---- Checklists ----
    // By tracking UUID (hashed: a scroll looks up each checklist paragraph it shows).
    const SVIdentifierDictionary<std::shared_ptr<SVTrackedParagraph>>& trackedToDoParagraphs() const {
        return _trackedParagraphs;
    }
    std::shared_ptr<SVTrackedParagraph> trackedTodoParagraphAtIndexIfExists(NSUInteger index) const;
    std::shared_ptr<SVTrackedAttributeDelegate> trackedAttributeDelegate() const {
        return _trackedDelegate.lock();
    }
    void setTrackedAttributeDelegate(const std::shared_ptr<SVTrackedAttributeDelegate>& delegate) {
        _trackedDelegate = delegate;
    }
    // Sets the done state of the checklist paragraphs of the range; YES when one changed.
    bool setDone(bool done, NSRange range, TTTextStorage& textStorage);
    // Whether a checklist item of the ranges is (completed) or is not (!completed) done.
    [[nodiscard]] bool checklistItemExistsMarkedCompleted(bool completed,
                                                          const std::shared_ptr<NSTextView>& textView,
                                                          const std::vector<NSRange>& ranges);
    void markAllChecklistItemsCompleted(bool completed, const std::shared_ptr<NSTextView>& textView,
                                        const std::vector<NSRange>& forSelectedRanges);
    // Reports typed text: the paragraphs it touched are styled again.
    virtual void insertedText(const std::u16string& text, NSRange replacementRange,
                              const std::shared_ptr<NSTextView>& textView, bool languageHasSpaces);
    // The same for text typed into a table cell: `parentAttachment` is the table's attachment,
    // which tokens made from the text would belong to (this controller makes no tokens; it styles
    // the text as it does for other views).
    virtual void insertedText(const std::u16string& text, NSRange replacementRange,
                              const std::shared_ptr<NSTextView>& textView,
                              const std::shared_ptr<NSObject>& hashtagController,
                              const std::shared_ptr<NSObject>& mentionsController, bool languageHasSpaces,
                              const std::shared_ptr<SVAttachment>& parentAttachment);

    // ---- Script levels ----
    // Changes the script level of every run of the range by `delta` (kept within -1 ... 1; 0
    // removes it) / removes it.
    void superscriptDelta(NSInteger delta, NSRange range, TTTextStorage& textStorage);
    void unscriptRange(NSRange range, TTTextStorage& textStorage);
    // Fonts of superscript and subscript text are this much smaller.
    static CGFloat superscriptScaleFactor() { return 0.75; }
    std::shared_ptr<NSFont> scaleFont(const std::shared_ptr<NSFont>& font, CGFloat withScale) const;
    // The language ("en", "ar") of the keyboard the text view types with; nullopt when unknown.
    std::optional<std::string> keyboardLanguageForTextView(const std::shared_ptr<NSTextView>& textView) const;

    // ---- Pasting ----
    // A copy taken from `range` of `fromTextStorage` that starts inside a list paragraph does not
    // carry that paragraph's list style: its first paragraph becomes body text.
    static NSAttributedString removeBeginningListStyleIfNecessaryForAttributedString(
        const NSAttributedString& text, const NSAttributedString& fromTextStorage, NSRange andRange);
    // Pasted note text with paragraph styles fit for its new place: list paragraphs get new
    // tracking identities (and checklist items new identities with their done state), and a
    // first paragraph that joins the paragraph it is pasted into takes that paragraph's style.
    // List levels and font sizes are brought into the editor's ranges (SVTextStyle).
    static NSAttributedString
    attributedStringToPasteWithAdaptedParagraphStyles(const NSAttributedString& text, NSRange pasteRange,
                                                      const NSAttributedString& textStorage);

    // The room a list paragraph's lines leave before their start: 24 points per level for
    // bullets, dashes and numbers (wider for long numbers); a checklist's button room (26 times
    // the zoom factor, 1 when 0) plus 24 per further level. 0 for other styles.
    static CGFloat indentForStyle(const TTParagraphStyle* style, NSRange range,
                                  const NSAttributedString* attributedString,
                                  const std::shared_ptr<NSTextView>& textView, CGFloat todoZoomFactor);
    // The number a numbered list item shows (its position among the neighbouring items of its
    // level, from the list's starting number). For a text storage the numbers of the whole text
    // are counted in one pass and kept until the storage changes, so laying out a list is linear
    // in its length.
    static NSUInteger listItemNumberAtIndex(const NSAttributedString& text, NSUInteger index);
    // ---- Editing special cases (SVTextController+Editing.cpp); each answers YES when it edited
    // the text itself ----
    // Return in an empty list item ends the list: the paragraph becomes body text. Return in a
    // checklist item starts a new item (its own identity, not done).
    [[nodiscard]] virtual bool
    insertNewlineForSpecialCasesInTextView(const std::shared_ptr<NSTextView>& textView);
    // Delete at the start of a list item (a caret) turns the item into body text.
    [[nodiscard]] virtual bool
    deleteBackwardForSpecialCasesInTextView(const std::shared_ptr<NSTextView>& textView);
    [[nodiscard]] virtual bool
    deleteWordBackwardForSpecialCasesInTextView(const std::shared_ptr<NSTextView>& textView);
    // The newlines the controller added on its own while tracking was on (ranges in the text).
    const std::vector<NSRange>& trackedRangesForAddedExtraNewlines() const { return _addedExtraNewlines; }
    void setTrackAddedExtraNewlineRanges(bool track) {
        _trackAddedExtraNewlines = track;
        if (!track)
            _addedExtraNewlines.clear();
    }
    // Gives every paragraph of the range the named style (list items get fresh identities).
    void setTextStyle(int32_t style, bool removeExtraStyling, NSRange range, TTTextStorage& textStorage,
                      const std::shared_ptr<NSTextView>& textView);
    // Gives every paragraph of the range (in the text view's note storage) the writing direction
    // (TTWritingDirection...), restyles them and tells the text view its text changed.
    void setParagraphWritingDirectionInRange(NSRange range, int32_t direction,
                                             const std::shared_ptr<NSTextView>& textView);
    bool userChangedWritingDirection() const { return _userChangedWritingDirection; }
    void setUserChangedWritingDirection(bool changed) { _userChangedWritingDirection = changed; }

private:
    std::vector<NSRange> _addedExtraNewlines;
    bool _trackAddedExtraNewlines = false;
    std::shared_ptr<SVAbstractTextAttachment> textAttachmentForModelValue(const NSAny& value);
    void updateTrackedParagraphs(TTTextStorage& textStorage);
    void detachLayoutManager();

    std::weak_ptr<SVNote> _note;
    std::shared_ptr<TTTextStorage> _textStorage;
    std::weak_ptr<NSLayoutManager> _attachedLayoutManager;
    std::shared_ptr<SVAuthorHighlightsController> _authorHighlights;
    std::shared_ptr<SVMZoomController> _zoomController;
    SVIdentifierDictionary<std::shared_ptr<SVTrackedParagraph>> _trackedParagraphs;
    // The storage and its change count when the tracked paragraphs were last read from it: a
    // storage not changed since has the same ones (a step styles its text more than once).
    std::weak_ptr<NSObject> _trackedFromStorage;
    uint64_t _trackedAtChangeCount = 0;
    std::map<std::string, std::shared_ptr<SVAbstractTextAttachment>> _textAttachments;
    // While styling: the note's attachments by identifier, read in one go at the first one the
    // text needs rather than fetched one by one.
    std::optional<std::unordered_map<std::string, std::shared_ptr<SVAttachment>>>
        _noteAttachmentsWhileStyling;
    bool _styling = false;
    std::weak_ptr<SVTrackedAttributeDelegate> _trackedDelegate;
    bool _userChangedWritingDirection = false;
};
