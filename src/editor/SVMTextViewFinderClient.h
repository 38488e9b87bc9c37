#pragma once
// The text finder's client for the editor text view. It searches the note's searchable string,
// in which each attachment with findable text (an inline attachment's shown text, or what an
// attachment's findable view controller offers) is expanded into that text under
// kSVAttachmentSearchable. Search coordinates (positions in that string) map to text positions
// outside attachment runs; inside a run the attachment's findable view controller does the work.
#include "appkit/NSTextFinder.h"
#include "foundation/NSAttributedString.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class NSTextStorage;
class NSViewController;
class SVAbstractTextAttachment;
class SVBaseAttachment;
class SVMNoteEditorController;
class SVMacTextView;
class SVNote;

// The attribute of an attachment run of the searchable string: the store attachment.
inline const std::string kSVAttachmentSearchable = "SVAttachmentSearchable";

// What an attachment's view controller offers the finder (ranges in search coordinates; the
// findable string is the client's searchable string).
class SVAttachmentFindable {
public:
    virtual ~SVAttachmentFindable() = default;
    // The text the attachment contributes to the searchable string (nullopt: none).
    virtual std::optional<std::u16string> findableText() = 0;
    virtual std::shared_ptr<NSView> viewForRange(NSRange range, const NSAttributedString& findableString) = 0;
    virtual std::vector<NSRect> rectsForRange(NSRange range, const NSAttributedString& findableString) = 0;
    virtual void scrollToRange(NSRange range, const NSAttributedString& findableString) = 0;
    virtual void drawCharactersInRange(NSRange range, const NSAttributedString& findableString,
                                       const std::shared_ptr<NSView>& contentView) = 0;
    virtual void replaceCharactersInRange(NSRange range, const std::u16string& string,
                                          const NSAttributedString& findableString) = 0;
    virtual void setSelectedRange(NSRange range, const NSAttributedString& findableString) = 0;
    virtual NSRange selectedRangeWithinRange(NSRange range, const NSAttributedString& findableString) = 0;
};

// The attachment runs of a searchable string with what each shifts, read once: mapping a range
// either way then costs a binary search, not a walk of the string.
class SVMSearchableRuns {
public:
    SVMSearchableRuns() = default;
    explicit SVMSearchableRuns(const NSAttributedString& searchable);
    const std::vector<NSRange>& runs() const { return _runs; }
    NSRange searchRangeForTextRange(NSRange textRange) const;
    NSRange textRangeForSearchRange(NSRange searchRange) const;
    // The text position of a search position: runs wholly before it count one character each;
    // inside a run it is the attachment's character (or just after it when `roundUp`).
    NSUInteger textPosition(NSUInteger searchPosition, bool roundUp) const;

private:
    std::vector<NSRange> _runs;
    std::vector<NSUInteger> _shiftBefore{0}; // characters the runs before run i add to the search string
    std::vector<NSUInteger> _textLocations;  // each run's character in the text
};

// The note's searchable string, built from the text the view shows.
struct SVMSearchableString {
    // Each attachment character whose attachment has findable text becomes that text with
    // kSVAttachmentSearchable; every other character stays as it is. `asksViewControllers` is set
    // when an attachment's findable text came, or could have come, from its view controller.
    static NSAttributedString make(SVMacTextView& textView, bool* asksViewControllers = nullptr);
    // The attachment runs (location, length) of a searchable string, in order.
    static std::vector<NSRange> attachmentRuns(const NSAttributedString& searchable);
    // Text range -> search range: each run before the range adds N - 1 to its location, each run
    // inside it N - 1 to its length.
    static NSRange searchRangeForTextRange(NSRange textRange, const NSAttributedString& searchable);
    // Search range -> text range (the inverse; a range reaching into a run covers its character).
    static NSRange textRangeForSearchRange(NSRange searchRange, const NSAttributedString& searchable);
};

class SVMTextViewFinderClient : public NSObject, public NSTextFinderClient {
public:
    SVMTextViewFinderClient(const std::shared_ptr<SVMNoteEditorController>& controller,
                            const std::shared_ptr<SVMacTextView>& textView);

    std::shared_ptr<SVMNoteEditorController> controller() const { return _controller.lock(); }
    std::shared_ptr<SVNote> note() const;
    std::shared_ptr<SVMacTextView> textView() const { return _textView.lock(); }
    const std::optional<NSAttributedString>& searchableString() const { return _searchableString; }
    void setSearchableString(std::optional<NSAttributedString> string) {
        _searchableString = std::move(string);
        _madeFrom = {};
        searchableStringChanged();
    }
    NSRange selectedRangeForReplace() const { return _selectedRangeForReplace; }
    void setSelectedRangeForReplace(NSRange range) { _selectedRangeForReplace = range; }
    // The text finder told of string changes (the view's).
    void setTextFinder(const std::shared_ptr<NSTextFinder>& finder) { _finder = finder; }

    void refreshSearchableString();
    SVAttachmentFindable* findableForAttachment(const std::shared_ptr<SVBaseAttachment>& attachment);
    bool rangesAreInlineAttachments(const std::vector<NSRange>& ranges);

    // NSTextFinderClient
    std::u16string string() override;
    bool isEditable() override;
    NSRange firstSelectedRange() override;
    void setSelectedRanges(const std::vector<NSRange>& ranges) override;
    std::vector<NSRange> visibleCharacterRanges() override;
    std::shared_ptr<NSView> contentViewAtIndex(NSUInteger index, NSRange* effectiveCharacterRange) override;
    std::vector<NSRect> rectsForCharacterRange(NSRange range) override;
    void scrollRangeToVisible(NSRange range) override;
    void drawCharactersInRange(NSRange range, const std::shared_ptr<NSView>& contentView) override;
    bool shouldReplaceCharactersInRanges(const std::vector<NSRange>& ranges,
                                         const std::vector<std::u16string>& strings) override;
    void replaceCharactersInRange(NSRange range, const std::u16string& string) override;

    // The text range the view last drew for the find highlight (tests, diagnostics).
    NSRange lastDrawnTextRange() const { return _lastDrawnTextRange; }
    // The attachment runs of the searchable string as last refreshed.
    const SVMSearchableRuns& searchableRuns() const { return _runs; }

private:
    void searchableStringChanged();
    std::shared_ptr<SVBaseAttachment> attachmentAt(NSUInteger location) const;
    SVAttachmentFindable* findableAt(NSUInteger location);
    // Whether the search position lies in the text of an attachment whose view controller does
    // the finder's work there (inline attachments are characters of the text).
    bool isControllerRunAt(NSUInteger location) const;
    [[nodiscard]] bool checkSearchableString() const;
    std::weak_ptr<SVMNoteEditorController> _controller;
    std::weak_ptr<SVMacTextView> _textView;
    std::weak_ptr<NSTextFinder> _finder;
    std::optional<NSAttributedString> _searchableString;
    SVMSearchableRuns _runs;
    // The runs of attachments other than inline ones (only those can have a findable view
    // controller), and the text attachment of each store attachment met: the finder asks for
    // them at every step, and finding one in the text walks the whole text.
    std::vector<NSRange> _controllerRuns;
    std::map<const SVBaseAttachment*, std::weak_ptr<SVAbstractTextAttachment>> _textAttachments;
    // The text the searchable string was last made from, and its change count then.
    struct MadeFrom {
        std::weak_ptr<NSTextStorage> storage;
        uint64_t changeCount = 0;
        bool askedViewControllers = false;
    } _madeFrom;
    NSRange _selectedRangeForReplace = NSNotFoundRange;
    NSRange _lastDrawnTextRange = NSNotFoundRange;
};

// The view controller of a text attachment that contributes findable text, found through the
// view's layout manager (nullptr when none adopts SVAttachmentFindable).
SVAttachmentFindable*
SVMFindableViewControllerForAttachment(SVMacTextView& textView,
                                       const std::shared_ptr<SVBaseAttachment>& attachment);
