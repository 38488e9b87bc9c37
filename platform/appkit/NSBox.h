/*
 * Keeps the look of a box in plain fields that drawRect reads whenever it paints, next to one
 * shared content view. The margins, the content view and the frame size have setters defined out
 * of line because these also place the content view again through tileContentView.
 */
#pragma once
// A box: a titled group around a content view, a separator line, or a custom box with its own
// fill and border.
#include "appkit/NSView.h"

// The values have gaps, so they cannot serve as consecutive indexes.
enum class NSBoxType : NSUInteger { Primary = 0, Separator = 2, Custom = 4 };
// NoTitle is the one value that layout and drawing single out: it hides the title and gives its
// line back to the content.
enum class NSTitlePosition : NSUInteger {
    NoTitle = 0,
    AboveTop = 1,
    AtTop = 2,
    BelowTop = 3,
    AboveBottom = 4,
    AtBottom = 5,
    BelowBottom = 6
};

class NSBox : public NSView {
public:
    explicit NSBox(NSRect frame = {});

    NSBoxType boxType() const { return _type; }
    void setBoxType(NSBoxType type) { _type = type; }
    const std::string& title() const { return _title; }
    void setTitle(std::string title) { _title = std::move(title); }
    NSTitlePosition titlePosition() const { return _titlePosition; }
    void setTitlePosition(NSTitlePosition position) { _titlePosition = position; }
    bool isTransparent() const { return _transparent; }
    void setTransparent(bool transparent) { _transparent = transparent; }
    std::shared_ptr<NSColor> fillColor() const { return _fillColor; }
    // Painted for custom boxes only; a null colour leaves the inside unfilled.
    void setFillColor(std::shared_ptr<NSColor> color) { _fillColor = std::move(color); }
    std::shared_ptr<NSColor> borderColor() const { return _borderColor; }
    void setBorderColor(std::shared_ptr<NSColor> color) { _borderColor = std::move(color); }
    CGFloat borderWidth() const { return _borderWidth; }
    // A custom box strokes its border only when it has a border colour and this is above 0.
    void setBorderWidth(CGFloat width) { _borderWidth = width; }
    CGFloat cornerRadius() const { return _cornerRadius; }
    void setCornerRadius(CGFloat radius) { _cornerRadius = radius; }
    NSSize contentViewMargins() const { return _margins; }
    void setContentViewMargins(NSSize margins);

    // The view inside the box (made with the box; replaceable).
    std::shared_ptr<NSView> contentView() const { return _contentView; }
    void setContentView(const std::shared_ptr<NSView>& view);

    void setFrameSize(NSSize size) override;
    void drawRect(NSRect dirtyRect) override;
    // The title, for primary boxes that show one.
    std::string standin_viewTreeDumpText() const override;

private:
    NSBoxType _type = NSBoxType::Primary;
    // Not empty, so a new primary box shows a title until setTitle or NoTitle takes it away.
    std::string _title = "Title";
    NSTitlePosition _titlePosition = NSTitlePosition::AtTop;
    bool _transparent = false;
    std::shared_ptr<NSColor> _fillColor;
    std::shared_ptr<NSColor> _borderColor;
    CGFloat _borderWidth = 1;
    CGFloat _cornerRadius = 0;
    // The width comes off the left and the right, the height off the top and the bottom. The width
    // also indents the title.
    NSSize _margins{5, 5};
    std::shared_ptr<NSView> _contentView;

    void tileContentView();
};
