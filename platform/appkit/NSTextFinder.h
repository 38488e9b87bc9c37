#pragma once
// The text finder: the find bar's search over a client's string. The finder asks its client for
// the string, the selection and the visible ranges in the client's own coordinates, and tells it
// what to select, scroll to, highlight and replace. Matching is literal, case-insensitive for
// ASCII letters unless the find bar asks for case.
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <memory>
#include <string>
#include <vector>

class NSView;

enum class NSTextFinderAction : NSInteger {
    ShowFindInterface = 1,
    NextMatch = 2,
    PreviousMatch = 3,
    ReplaceAll = 4,
    Replace = 5,
    ReplaceAndFind = 6,
    SetSearchString = 7,
    ReplaceAllInSelection = 8,
    SelectAll = 9,
    SelectAllInSelection = 10,
    HideFindInterface = 11,
    ShowReplaceInterface = 12,
    HideReplaceInterface = 13,
};

class NSTextFinderClient {
public:
    virtual ~NSTextFinderClient() = default;
    virtual std::u16string string() = 0;
    virtual bool isEditable() = 0;
    virtual NSRange firstSelectedRange() = 0;
    virtual void setSelectedRanges(const std::vector<NSRange>& ranges) = 0;
    virtual std::vector<NSRange> visibleCharacterRanges() = 0;
    virtual std::shared_ptr<NSView> contentViewAtIndex(NSUInteger index,
                                                       NSRange* effectiveCharacterRange) = 0;
    virtual std::vector<NSRect> rectsForCharacterRange(NSRange range) = 0;
    virtual void scrollRangeToVisible(NSRange range) = 0;
    virtual void drawCharactersInRange(NSRange range, const std::shared_ptr<NSView>& contentView) = 0;
    virtual bool shouldReplaceCharactersInRanges(const std::vector<NSRange>& ranges,
                                                 const std::vector<std::u16string>& strings) = 0;
    virtual void replaceCharactersInRange(NSRange range, const std::u16string& string) = 0;
};

class NSTextFinder : public NSObject {
public:
    [[nodiscard]] static std::shared_ptr<NSTextFinder> make() { return std::make_shared<NSTextFinder>(); }

    NSTextFinderClient* client() const { return _client; }
    // The client is not owned; its owner clears it before it goes.
    void setClient(NSTextFinderClient* client) { _client = client; }
    std::shared_ptr<NSView> findBarContainer() const { return _findBarContainer.lock(); }
    void setFindBarContainer(const std::shared_ptr<NSView>& container) { _findBarContainer = container; }
    bool isIncrementalSearchingEnabled() const { return _incremental; }
    void setIncrementalSearchingEnabled(bool enabled) { _incremental = enabled; }
    bool incrementalSearchingShouldDimContentView() const { return _dim; }
    void setIncrementalSearchingShouldDimContentView(bool dim) { _dim = dim; }
    bool isFindBarVisible() const { return _findBarVisible; }

    // The find bar's fields.
    const std::u16string& findString() const { return _findString; }
    void setFindString(std::u16string string) { _findString = std::move(string); }
    const std::u16string& replaceString() const { return _replaceString; }
    void setReplaceString(std::u16string string) { _replaceString = std::move(string); }
    bool ignoresCase() const { return _ignoresCase; }
    void setIgnoresCase(bool ignores) { _ignoresCase = ignores; }

    [[nodiscard]] bool validateAction(NSTextFinderAction action) const;
    // Runs the action; answers whether it did anything.
    [[nodiscard]] bool performAction(NSTextFinderAction action);
    // Every match of the find string in the client's string, in its coordinates.
    std::vector<NSRange> matches();
    // The client's string is about to change (the last match no longer says where to go on from).
    void noteClientStringWillChange() { _lastMatch = NSNotFoundRange; }
    // The match the find indicator last showed (NSNotFound before any), and the rectangles the
    // client gave for it.
    NSRange findIndicatorRange() const { return _indicatorRange; }
    const std::vector<NSRect>& findIndicatorRects() const { return _indicatorRects; }
    // Takes the find indicator away (the match stays the one the next search starts from).
    void cancelFindIndicator() {
        _indicatorRange = NSNotFoundRange;
        _indicatorRects.clear();
    }

private:
    bool selectMatch(bool forward);
    void showIndicator(NSRange range);
    NSTextFinderClient* _client = nullptr;
    std::weak_ptr<NSView> _findBarContainer;
    bool _incremental = false;
    bool _dim = false;
    bool _findBarVisible = false;
    bool _replaceVisible = false;
    bool _ignoresCase = true;
    std::u16string _findString;
    std::u16string _replaceString;
    NSRange _indicatorRange = NSNotFoundRange;
    NSRange _lastMatch = NSNotFoundRange;
    NSRange _selectionAfterMatch = NSNotFoundRange;
    std::vector<NSRect> _indicatorRects;
};
