/*
 * Draws a box and keeps its content view fitted inside it. Resizing, changing the margins and
 * putting in a new content view all end in tileContentView, which derives the content frame from
 * the bounds, the margins and the title line. Drawing is separate: it reads the same fields and
 * picks a separator line, a custom fill and border, or a rounded outline with a title.
 */
#include "appkit/NSBox.h"

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include <algorithm>

NSBox::NSBox(NSRect frame) : NSView(frame) {
    _contentView = std::make_shared<NSView>();
    // No shared pointer to the box exists until construction is over, so the subview goes in by
    // the constructor-only route instead of addSubview.
    adoptSubviewInConstructor(_contentView);
    tileContentView();
}

void NSBox::setContentViewMargins(NSSize margins) {
    _margins = margins;
    tileContentView();
}

void NSBox::setContentView(const std::shared_ptr<NSView>& view) {
    if (view == _contentView) {
        return;
    }
    if (_contentView) {
        _contentView->removeFromSuperview();
    }
    // Null is allowed: the box then has no content view and tileContentView returns at once.
    _contentView = view;
    if (view) {
        addSubview(view);
        tileContentView();
    }
}

void NSBox::setFrameSize(NSSize size) {
    NSView::setFrameSize(size);
    tileContentView();
}

void NSBox::tileContentView() {
    if (!_contentView) {
        return;
    }
    NSRect inner = NSInsetRect(bounds(), _margins.width, _margins.height);
    if (_type == NSBoxType::Primary && _titlePosition != NSTitlePosition::NoTitle && !_title.empty()) {
        // With bounds of 100 by 50, margins of 5 and a line height of 14, the content is 90 by 40
        // before this step and 90 by 26 after it. Its y moves from 5 to 19 only when flipped,
        // where the top is the low end.
        CGFloat titleHeight = NSFont::systemFontOfSize(NSFont::smallSystemFontSize())->lineHeight();
        inner.size.height -= titleHeight;
        if (isFlipped()) {
            inner.origin.y += titleHeight;
        }
    }
    // Margins wider than the box must not leave a negative size.
    inner.size.width = std::max(0.0, inner.size.width);
    inner.size.height = std::max(0.0, inner.size.height);
    _contentView->setFrame(inner);
}

void NSBox::drawRect(NSRect) {
    auto context = NSGraphicsContext::currentContext();
    if (!context || _transparent) {
        return;
    }
    auto& cg = *context->cgContext();
    NSRect b = bounds();
    switch (_type) {
    case NSBoxType::Separator:
        cg.setFillColor(NSColor::separatorColor()->cgColor());
        // The line runs along the longer side; a square box gets a horizontal one.
        if (b.size.width >= b.size.height) {
            cg.fillRect(NSMakeRect(NSMinX(b), NSMidY(b) - 0.5, b.size.width, 1));
        } else {
            cg.fillRect(NSMakeRect(NSMidX(b) - 0.5, NSMinY(b), 1, b.size.height));
        }
        return;
    case NSBoxType::Custom:
        if (_fillColor) {
            cg.setFillColor(_fillColor->cgColor());
            cg.fillPath(_cornerRadius > 0 ? CGPath::withRoundedRect(b, _cornerRadius, _cornerRadius)
                                          : CGPath::withRect(b));
        }
        if (_borderColor && _borderWidth > 0) {
            cg.setStrokeColor(_borderColor->cgColor());
            cg.setLineWidth(_borderWidth);
            // A stroke straddles its path, so a border of 4 is moved in by 2 to stay within the
            // bounds.
            NSRect inner = NSInsetRect(b, _borderWidth / 2, _borderWidth / 2);
            cg.strokePath(_cornerRadius > 0 ? CGPath::withRoundedRect(inner, _cornerRadius, _cornerRadius)
                                            : CGPath::withRect(inner));
        }
        return;
    case NSBoxType::Primary:
        break;
    }
    cg.setStrokeColor(NSColor::separatorColor()->cgColor());
    cg.setLineWidth(1);
    cg.strokePath(CGPath::withRoundedRect(NSInsetRect(b, 0.5, 0.5), 5, 5));
    if (_titlePosition != NSTitlePosition::NoTitle && !_title.empty()) {
        auto font = NSFont::systemFontOfSize(NSFont::smallSystemFontSize());
        CGFloat baseline = isFlipped() ? NSMinY(b) + font->ascender() : NSMaxY(b) - font->ascender();
        context->drawText(std::string_view(_title), NSMakePoint(NSMinX(b) + _margins.width, baseline), *font,
                          *NSColor::secondaryLabelColor());
    }
}

std::string NSBox::standin_viewTreeDumpText() const {
    return _type == NSBoxType::Primary && _titlePosition != NSTitlePosition::NoTitle ? _title : std::string();
}
