#pragma once
// Shows an image, scaled and aligned inside its bounds.
#include "appkit/NSControl.h"
#include "appkit/NSImageScaling.h"
#include <optional>

enum class NSImageAlignment : NSUInteger {
    Center = 0,
    Top = 1,
    TopLeft = 2,
    TopRight = 3,
    Left = 4,
    Bottom = 5,
    BottomLeft = 6,
    BottomRight = 7,
    Right = 8,
};

enum class NSImageFrameStyle : NSUInteger { None = 0, Photo = 1, GrayBezel = 2, Groove = 3, Button = 4 };

class NSImageView : public NSControl {
public:
    NSImageView() = default;
    explicit NSImageView(NSRect frame) : NSControl(frame) {}
    static std::shared_ptr<NSImageView> imageViewWithImage(std::shared_ptr<NSImage> image);

    std::shared_ptr<NSImage> image() const { return _image; }
    void setImage(std::shared_ptr<NSImage> image);
    NSImageScaling imageScaling() const { return _scaling; }
    void setImageScaling(NSImageScaling scaling) { _scaling = scaling; }
    NSImageAlignment imageAlignment() const { return _alignment; }
    void setImageAlignment(NSImageAlignment alignment) { _alignment = alignment; }
    NSImageFrameStyle imageFrameStyle() const { return _frameStyle; }
    void setImageFrameStyle(NSImageFrameStyle style) { _frameStyle = style; }
    bool isEditable() const { return _editable; }
    void setEditable(bool editable) { _editable = editable; }
    std::shared_ptr<NSColor> contentTintColor() const { return _tint; }
    void setContentTintColor(std::shared_ptr<NSColor> color) { _tint = std::move(color); }
    // How a symbol image is sized: as high as this font's point size (none: its own size), times
    // 0.8 at scale 1 (small) and 1.25 at scale 3 (large); scales 0 (default) and 2 (medium) keep it.
    std::shared_ptr<NSFont> symbolFont() const { return _symbolFont; }
    void setSymbolFont(std::shared_ptr<NSFont> font) { _symbolFont = std::move(font); }
    NSInteger symbolScale() const { return _symbolScale; }
    void setSymbolScale(NSInteger scale) { _symbolScale = scale; }

    // Where the image is drawn in the bounds, after scaling and alignment (zero without an image).
    NSRect imageRect() const;

    std::string accessibilityRole() const override;
    NSSize intrinsicContentSize() const override;
    void drawRect(NSRect dirtyRect) override;
    std::string standin_viewTreeDumpText() const override { return {}; }
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    std::shared_ptr<NSImage> _image;
    NSImageScaling _scaling = NSImageScaling::ProportionallyDown;
    NSImageAlignment _alignment = NSImageAlignment::Center;
    NSImageFrameStyle _frameStyle = NSImageFrameStyle::None;
    bool _editable = false;
    std::shared_ptr<NSColor> _tint;
    std::optional<NSSize> symbolImageSize() const;
    std::shared_ptr<NSFont> _symbolFont;
    NSInteger _symbolScale = 0;
};
