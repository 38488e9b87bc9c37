#pragma once
// A one-line (or wrapping) text control: labels and editable fields. It draws its string (or its
// placeholder while empty) with its font and text colour.
#include "appkit/NSControl.h"

class NSTextField : public NSControl {
public:
    NSTextField() = default;
    explicit NSTextField(NSRect frame) : NSControl(frame) {}
    // A non-editable, non-bezelled, transparent label.
    static std::shared_ptr<NSTextField> labelWithString(std::string string);
    // A label that wraps its text.
    static std::shared_ptr<NSTextField> wrappingLabelWithString(std::string string);
    // An editable, bezelled field.
    static std::shared_ptr<NSTextField> textFieldWithString(std::string string);

    const std::string& placeholderString() const { return _placeholder; }
    void setPlaceholderString(std::string placeholder) { _placeholder = std::move(placeholder); }
    bool isEditable() const { return _editable; }
    void setEditable(bool editable) { _editable = editable; }
    bool isSelectable() const { return _selectable; }
    void setSelectable(bool selectable) { _selectable = selectable; }
    bool isBezeled() const { return _bezeled; }
    void setBezeled(bool bezeled) { _bezeled = bezeled; }
    bool isBordered() const { return _bordered; }
    void setBordered(bool bordered) { _bordered = bordered; }
    bool drawsBackground() const { return _drawsBackground; }
    void setDrawsBackground(bool draws) { _drawsBackground = draws; }
    std::shared_ptr<NSColor> backgroundColor() const;
    void setBackgroundColor(std::shared_ptr<NSColor> color) { _backgroundColor = std::move(color); }
    // labelColor unless set.
    std::shared_ptr<NSColor> textColor() const;
    void setTextColor(std::shared_ptr<NSColor> color) { _textColor = std::move(color); }
    NSInteger maximumNumberOfLines() const { return _maximumLines; }
    void setMaximumNumberOfLines(NSInteger lines) { _maximumLines = lines; }
    NSLineBreakMode lineBreakMode() const { return _lineBreakMode; }
    void setLineBreakMode(NSLineBreakMode mode) { _lineBreakMode = mode; }
    CGFloat preferredMaxLayoutWidth() const { return _preferredMaxLayoutWidth; }
    void setPreferredMaxLayoutWidth(CGFloat width) { _preferredMaxLayoutWidth = width; }
    NSFocusRingType focusRingType() const { return _focusRingType; }
    void setFocusRingType(NSFocusRingType type) { _focusRingType = type; }

    void setStringValue(std::string value) override;
    bool acceptsFirstResponder() const override { return _editable || _selectable; }
    std::string accessibilityRole() const override;
    NSAny accessibilityValue() const override;
    // One line of the font's line height, as wide as the text (plus 4 points of padding; bezelled
    // fields add 2 points above and below).
    NSSize intrinsicContentSize() const override;
    void drawRect(NSRect dirtyRect) override;
    std::string standin_viewTreeDumpText() const override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

protected:
    // The text as the field shows it (a secure field shows bullets).
    virtual std::string displayedString() const { return stringValue(); }

private:
    std::string _placeholder;
    bool _editable = true;
    bool _selectable = true;
    bool _bezeled = true;
    bool _bordered = false;
    bool _drawsBackground = true;
    std::shared_ptr<NSColor> _backgroundColor;
    std::shared_ptr<NSColor> _textColor;
    NSInteger _maximumLines = 1;
    NSLineBreakMode _lineBreakMode = NSLineBreakByClipping;
    CGFloat _preferredMaxLayoutWidth = 0;
    NSFocusRingType _focusRingType = NSFocusRingType::Default;
};
