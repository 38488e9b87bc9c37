#pragma once
// What the framework gives the lines above a note's text (the date line and the compatibility
// banner): their font at a zoom factor, the colour of a "Learn more" link, the lock icon's view
// and symbol images by name.
#include "appkit/NSImageView.h"
#include <memory>
#include <string>

class NSColor;
class NSFont;
class NSImage;
class SVMZoomController;

// The date text's point size at zoom factor 1.
inline constexpr CGFloat kSVDateTextPointSize = 12.0;

std::shared_ptr<NSFont> sv_preferredFontForDateText();
// The date font scaled by the factor (factors of 0 or less count as 1).
std::shared_ptr<NSFont> sv_preferredFontForDateTextWithZoomFactor(CGFloat zoomFactor);
std::shared_ptr<NSColor> SVLearnMoreLinkColor();
// A system symbol image by name (nullptr for an empty name).
std::shared_ptr<NSImage> sv_systemImageNamed(const std::string& name);

// The icon beside the date: its image grows with the text's zoom up to a maximum factor.
class SVNoteEditorIconImageView : public NSImageView {
public:
    explicit SVNoteEditorIconImageView(NSRect frame = {}) : NSImageView(frame) {}
    static std::shared_ptr<SVNoteEditorIconImageView> make(NSRect frame = {}) {
        return std::make_shared<SVNoteEditorIconImageView>(frame);
    }
    std::shared_ptr<SVMZoomController> zoomController() const { return _zoomController; }
    void setZoomController(std::shared_ptr<SVMZoomController> controller);
    CGFloat maxZoomFactor() const { return _maxZoomFactor; }
    void setMaxZoomFactor(CGFloat factor);
    // min(zoom factor, maximum); 1 without a zoom controller.
    CGFloat effectiveZoomFactor() const;
    // The image's size at the effective zoom.
    NSSize intrinsicContentSize() const override;

private:
    std::shared_ptr<SVMZoomController> _zoomController;
    CGFloat _maxZoomFactor = 1;
};
