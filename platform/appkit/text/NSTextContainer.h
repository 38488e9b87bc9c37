#pragma once
// The region text is laid out in: a rectangle of `size` at the text view's text container
// origin, with `lineFragmentPadding` kept free at both ends of every line. A container belongs
// to one layout manager (held weakly; the layout manager holds its containers) and shows in at
// most one text view (held weakly; the text view holds its container).
#include "appkit/text/NSParagraphStyle.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include <limits>
#include <memory>

class NSLayoutManager;
class NSTextView;

// A height or width that never limits layout.
inline constexpr CGFloat NSTextContainerUnboundedLength = std::numeric_limits<CGFloat>::max();

class NSTextContainer : public NSObject {
public:
    explicit NSTextContainer(NSSize size = NSMakeSize(NSTextContainerUnboundedLength,
                                                      NSTextContainerUnboundedLength))
        : _size(size) {}
    [[nodiscard]] static std::shared_ptr<NSTextContainer>
    make(NSSize size = NSMakeSize(NSTextContainerUnboundedLength, NSTextContainerUnboundedLength)) {
        return std::make_shared<NSTextContainer>(size);
    }
    ~NSTextContainer() override = default;

    NSSize size() const { return _size; }
    // Tells the layout manager, which lays the text out again (textContainerChangedGeometry).
    virtual void setSize(NSSize size);
    NSSize containerSize() const { return _size; }
    void setContainerSize(NSSize size) { setSize(size); }

    CGFloat lineFragmentPadding() const { return _lineFragmentPadding; }
    void setLineFragmentPadding(CGFloat padding);

    // Whether the container follows the text view's width / height (less twice its inset).
    bool widthTracksTextView() const { return _widthTracksTextView; }
    void setWidthTracksTextView(bool tracks);
    bool heightTracksTextView() const { return _heightTracksTextView; }
    void setHeightTracksTextView(bool tracks);

    std::shared_ptr<NSLayoutManager> layoutManager() const { return _layoutManager.lock(); }
    // Set by the layout manager when it adds or removes the container.
    virtual void setLayoutManager(const std::shared_ptr<NSLayoutManager>& layoutManager) {
        _layoutManager = layoutManager;
    }
    // Replaces the container by this one in its layout manager's list (same index).
    void replaceLayoutManager(const std::shared_ptr<NSLayoutManager>& layoutManager);

    std::shared_ptr<NSTextView> textView() const { return _textView.lock(); }
    // Hands the container to a text view (the text view's setTextContainer does the rest).
    virtual void setTextView(const std::shared_ptr<NSTextView>& textView);

    // The part of `proposedRect` where a line may go (its intersection with the container's
    // width), and the part of the proposed rectangle left over after it (always empty for this
    // simple rectangular container).
    virtual NSRect lineFragmentRectForProposedRect(NSRect proposedRect, NSUInteger characterIndex,
                                                   NSWritingDirection baseWritingDirection,
                                                   NSRect* remainingRect) const;
    virtual bool isSimpleRectangularTextContainer() const { return true; }
    // Whether a point lies inside the container's rectangle.
    virtual bool containsPoint(NSPoint point) const;

private:
    NSSize _size;
    CGFloat _lineFragmentPadding = 5;
    bool _widthTracksTextView = false;
    bool _heightTracksTextView = false;
    std::weak_ptr<NSLayoutManager> _layoutManager;
    std::weak_ptr<NSTextView> _textView;
};
