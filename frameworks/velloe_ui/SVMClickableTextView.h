#pragma once
// A read-only text view with one clickable range (a link inside a sentence). A press on the range
// shows its highlighted string until the mouse goes up; a release on the range tells the click
// delegate. The view fits a height constraint to its text.
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSAttributedString.h"
#include <memory>
#include <utility>

class NSLayoutConstraint;
class SVMClickableTextView;

class SVMClickableTextViewDelegate {
public:
    virtual ~SVMClickableTextViewDelegate() = default;
    virtual void clickableTextViewDidClick(const std::shared_ptr<SVMClickableTextView>& textView) = 0;
};

class SVMClickableTextView : public NSTextView {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit SVMClickableTextView(MakeKey, Args&&... args)
        : SVMClickableTextView(std::forward<Args>(args)...) {}

private:
    explicit SVMClickableTextView(NSRect frame = {}) : NSTextView(frame) {}

public:
    [[nodiscard]] static std::shared_ptr<SVMClickableTextView> make(NSRect frame = {});

    std::shared_ptr<SVMClickableTextViewDelegate> clickDelegate() const { return _clickDelegate.lock(); }
    void setClickDelegate(const std::shared_ptr<SVMClickableTextViewDelegate>& delegate) {
        _clickDelegate = delegate;
    }
    NSRange clickableRange() const { return _clickableRange; }
    void setClickableRange(NSRange range) { _clickableRange = range; }
    const NSAttributedString& nonHighlightedClickableString() const { return _nonHighlighted; }
    void setNonHighlightedClickableString(NSAttributedString string) { _nonHighlighted = std::move(string); }
    const NSAttributedString& highlightedClickableString() const { return _highlighted; }
    void setHighlightedClickableString(NSAttributedString string) { _highlighted = std::move(string); }
    bool isHighlighted() const { return _highlightedNow; }
    // Puts the non-highlighted string back into the clickable range.
    void resetHighlightedState();
    // The paragraph alignment of the whole text (NSTextAlignment values; 2 is centred).
    NSTextAlignment alignment() const { return _alignment; }
    void setAlignment(NSTextAlignment alignment);
    // The height the text needs at the view's current width.
    CGFloat heightToFitCurrentText();
    // Sets the constraint's constant to that height.
    void adjustHeightConstraintToFitCurrentText(const std::shared_ptr<NSLayoutConstraint>& constraint);
    // Whether the point (in the view) lies on a character of the clickable range.
    bool isPointInClickableRange(NSPoint point);
    // A click on the clickable range without a pointer (accessibility press): tells the delegate.
    void performClick();

    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseUp(const std::shared_ptr<NSEvent>& event) override;

private:
    void showClickableString(const NSAttributedString& string, bool highlighted);

    std::weak_ptr<SVMClickableTextViewDelegate> _clickDelegate;
    NSRange _clickableRange{0, 0};
    NSAttributedString _nonHighlighted;
    NSAttributedString _highlighted;
    bool _highlightedNow = false;
    bool _pressedOnRange = false;
    NSTextAlignment _alignment = NSTextAlignmentNatural;
};
