#pragma once
// The brick of the share sheet: one shared item shown as a row with an icon, a title and a
// detail line. A link already made in the store shows the link; a file shows its icon, its name
// and its size. What the brick shows is set by hand (the manual setters) and from then on not
// replaced by the brick's own updates.
#include "appkit/NSImageView.h"
#include "appkit/NSView.h"
#include "velloe_ui/share/SVAddAttachmentsManagerAttachmentInfo.h"
#include <memory>
#include <string>

class SVAttachment;

// The picture of a file kind, as the file browser shows it, at a size.
std::shared_ptr<NSImage> SVSEFileKindImage(const std::optional<std::string>& typeIdentifier, NSSize size);
// A file's size as the sheet shows it ("12 KB"); "" when there is no file or it cannot be read.
std::string SVSEFileSizeText(const std::optional<NSURL>& url);

// Background colours of the brick (resources of the extension).
inline const std::string kSVSEBrickBackgroundColorName = "attachment_brick_drell_ui_background_color";
inline const std::string kSVSEBrickBackgroundColorReducedTransparencyName =
    "attachment_brick_drell_ui_background_color_ax_disable_vibrancy";

class SVSEAttachmentBrickView : public NSView {
public:
    explicit SVSEAttachmentBrickView(NSRect frame = {});
    [[nodiscard]] static std::shared_ptr<SVSEAttachmentBrickView> make(NSRect frame);

    // The size of a brick of a size class (1: the share sheet's).
    static NSSize brickSizeWithSize(NSInteger sizeClass);
    NSSize imageSize() const { return NSMakeSize(40, 40); }

    std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> attachmentInfo() const { return _attachmentInfo; }
    void setAttachmentInfo(std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> info);
    std::shared_ptr<SVAttachment> attachment() const { return _attachment; }
    void setAttachment(std::shared_ptr<SVAttachment> attachment);

    void manuallySetImage(std::shared_ptr<NSImage> image, NSImageScaling scaling);
    void manuallySetTitleString(std::string title);
    void manuallySetDetail1String(std::string detail);
    void manuallySetDetail2String(std::string detail);
    // The brick's own refresh from its attachment (skipped for parts set by hand).
    void updateContentFromAttachment();
    void setForManualRendering(bool manual) { _manualRendering = manual; }

    NSInteger brickType() const { return _brickType; }
    void setBrickType(NSInteger type) { _brickType = type; }
    NSInteger accessoryType() const { return _accessoryType; }
    void setAccessoryType(NSInteger type) { _accessoryType = type; }
    const std::string& titleString() const { return _title; }
    const std::string& detail1String() const { return _detail1; }
    const std::string& detail2String() const { return _detail2; }
    std::shared_ptr<NSImage> image() const { return _imageView->image(); }
    bool disablesImageUpdates() const { return _disableImageUpdates; }
    bool disablesTextUpdates() const { return _disableTextUpdates; }

    // The background: the reduced-transparency colour when the display asks for less
    // transparency, else the usual one.
    std::shared_ptr<NSColor> backgroundColorForCurrentVibrancy() const;
    std::shared_ptr<NSColor> backgroundColor() const { return _backgroundColor; }
    void adjustBackgroundIfNecessary();
    // The display option changed (a brick made with make() hears of it from the workspace).
    void disableVibrancyDidChange();
    // The display's "reduce transparency" option (as the workspace reports it).
    static bool accessibilityDisplayShouldReduceTransparency();

    bool allowsVibrancy() const { return false; }
    void drawRect(NSRect dirtyRect) override;
    std::string standin_viewTreeDumpText() const override { return _title; }
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> _attachmentInfo;
    std::shared_ptr<SVAttachment> _attachment;
    std::shared_ptr<NSImageView> _imageView;
    std::shared_ptr<NSColor> _backgroundColor;
    std::string _title, _detail1, _detail2;
    NSInteger _brickType = 0;
    NSInteger _accessoryType = 0;
    bool _disableImageUpdates = false;
    bool _disableTextUpdates = false;
    bool _manualRendering = false;
};

// The plain background of the sheet: fills what it draws with its colour.
class SVSEMacBackgroundView : public NSView {
public:
    explicit SVSEMacBackgroundView(NSRect frame = {}) : NSView(frame) {}
    std::shared_ptr<NSColor> backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(std::shared_ptr<NSColor> color) {
        _backgroundColor = std::move(color);
        setNeedsDisplay(true);
    }
    void drawRect(NSRect dirtyRect) override;

private:
    std::shared_ptr<NSColor> _backgroundColor;
};

// Shown instead of the sheet when the user has no account: it takes the keyboard focus and does
// nothing else.
class SVSENoAccountView : public NSView {
public:
    explicit SVSENoAccountView(NSRect frame = {}) : NSView(frame) {}
    bool acceptsFirstResponder() const override { return true; }
};
