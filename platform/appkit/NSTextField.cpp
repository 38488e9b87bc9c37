/*
 * Builds text controls and gives them their default colours, size, drawing and accessibility
 * values. The factory functions configure a field first and then size its frame from
 * intrinsicContentSize, which depends on the string, font, bezel and line limit. Measuring and
 * drawing both fall back to the placeholder while the string is empty and otherwise go through
 * displayedString, so a subclass that masks its text is measured as it is drawn.
 */
#include "appkit/NSTextField.h"

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include <algorithm>
#include <cmath>

namespace {
std::shared_ptr<NSTextField> makeLabel(std::string string, bool wraps) {
    auto field = std::make_shared<NSTextField>();
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    if (wraps) {
        field->setMaximumNumberOfLines(0);
        field->setLineBreakMode(NSLineBreakByWordWrapping);
    }
    field->setStringValue(std::move(string));
    // Sized last, because bezel and text both feed the measurement. The preferred width is still 0
    // here, so even a wrapping label starts one line high.
    field->setFrameSize(field->intrinsicContentSize());
    return field;
}
} // namespace

std::shared_ptr<NSTextField> NSTextField::labelWithString(std::string string) {
    return makeLabel(std::move(string), false);
}

std::shared_ptr<NSTextField> NSTextField::wrappingLabelWithString(std::string string) {
    auto field = makeLabel(std::move(string), true);
    field->setSelectable(true);
    return field;
}

std::shared_ptr<NSTextField> NSTextField::textFieldWithString(std::string string) {
    auto field = std::make_shared<NSTextField>();
    field->setStringValue(std::move(string));
    field->setFrameSize(NSMakeSize(std::max(96.0, field->intrinsicContentSize().width),
                                   field->intrinsicContentSize().height));
    return field;
}

std::shared_ptr<NSColor> NSTextField::backgroundColor() const {
    return _backgroundColor ? _backgroundColor : NSColor::textBackgroundColor();
}

std::shared_ptr<NSColor> NSTextField::textColor() const {
    return _textColor ? _textColor : NSColor::labelColor();
}

void NSTextField::setStringValue(std::string value) {
    // Compared before the base call moves the value away and overwrites the old one; setting an
    // equal string posts no notification.
    bool changed = value != stringValue();
    NSControl::setStringValue(std::move(value));
    if (changed) {
        if (auto me = self<NSTextField>()) {
            NSAccessibilityPostNotification(me, NSAccessibilityValueChangedNotification);
        }
    }
}

std::string NSTextField::accessibilityRole() const {
    auto role = NSView::accessibilityRole();
    // A non-empty role from the base class wins over the one derived from editability.
    if (!role.empty()) {
        return role;
    }
    return _editable ? NSAccessibilityTextFieldRole : NSAccessibilityStaticTextRole;
}

NSAny NSTextField::accessibilityValue() const {
    NSAny value = NSView::accessibilityValue();
    return value.isNil() ? NSAny(stringValue()) : value;
}

NSSize NSTextField::intrinsicContentSize() const {
    auto f = font();
    std::string text = stringValue().empty() ? _placeholder : displayedString();
    CGFloat width = f->widthOfString(std::string_view(text)) + 4;
    CGFloat height = f->lineHeight() + (_bezeled ? 4 : 0);
    // Without a positive preferred width the text is measured as one line. With 104 preferred and
    // text 250 wide, width is 254, so lines = ceil(250 / 100) = 3, and a maximum of 2 cuts that to
    // 2. A maximum of 0 sets no limit.
    if (_maximumLines != 1 && _preferredMaxLayoutWidth > 0 && width > _preferredMaxLayoutWidth) {
        // Wrapping labels grow in lines of the preferred width.
        auto lines =
            static_cast<NSInteger>(std::ceil((width - 4) / std::max(1.0, _preferredMaxLayoutWidth - 4)));
        if (_maximumLines > 0) {
            lines = std::min(lines, _maximumLines);
        }
        width = _preferredMaxLayoutWidth;
        height = f->lineHeight() * static_cast<CGFloat>(lines) + (_bezeled ? 4 : 0);
    }
    return NSMakeSize(width, height);
}

void NSTextField::drawRect(NSRect) {
    auto context = NSGraphicsContext::currentContext();
    if (!context) {
        return;
    }
    NSRect b = bounds();
    if (_drawsBackground) {
        context->fillRect(b, *backgroundColor());
    }
    if (_bezeled || _bordered) {
        // Half a point inward keeps the one-point stroke wholly inside the bounds.
        context->strokeRect(NSInsetRect(b, 0.5, 0.5), *NSColor::separatorColor(), 1);
    }
    bool placeholder = stringValue().empty();
    const std::string text = placeholder ? _placeholder : displayedString();
    if (text.empty()) {
        return;
    }
    auto f = font();
    auto color = placeholder ? NSColor::placeholderTextColor()
                             : (isEnabled() ? textColor() : NSColor::disabledControlTextColor());
    CGFloat inset = _bezeled ? 2 : 0;
    // The baseline lies one ascender below the top edge, whichever way y runs. For a bezelled
    // field with bounds from 0 to 24 and an ascender of 12, it is 14 when flipped and 10 when not.
    CGFloat baseline = isFlipped() ? NSMinY(b) + inset + f->ascender() : NSMaxY(b) - inset - f->ascender();
    context->drawText(std::string_view(text), NSMakePoint(NSMinX(b) + 2, baseline), *f, *color);
}

std::string NSTextField::standin_viewTreeDumpText() const {
    return displayedString();
}

void NSTextField::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    NSControl::standin_viewTreeDumpAttributes(attributes);
    if (_editable) {
        attributes.push_back("editable");
    }
    if (stringValue().empty() && !_placeholder.empty()) {
        attributes.push_back("placeholder=\"" + _placeholder + "\"");
    }
}
