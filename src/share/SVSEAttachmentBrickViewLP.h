#pragma once
// The share sheet's link-presentation brick, shown instead of the sheet's own brick while link
// presentation is on. It is made only of what the share holds: a link shows its title (its
// address when it has none), its address, and the picture the sharing application gave with it
// (kept as the link's preview image), else the generic link picture; a file shows its name, its
// size and its kind's picture. Nothing is ever fetched for a link.
#include "appkit/NSImageView.h"
#include "appkit/NSView.h"
#include "velloe_ui/share/SVAddAttachmentsManagerAttachmentInfo.h"
#include <memory>
#include <string>

class SVSEAttachmentBrickViewLP : public NSView {
public:
    explicit SVSEAttachmentBrickViewLP(NSRect frame = {});
    // A brick of a type (0: the share sheet's).
    [[nodiscard]] static std::shared_ptr<SVSEAttachmentBrickViewLP> makeWithType(int type);

    int type() const { return _type; }
    std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> shareExtensionAttachmentInfo() const {
        return _attachmentInfo;
    }
    void setShareExtensionAttachmentInfo(std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> info);
    // Takes the content again from the description (a link's preview picture may have come since).
    void reloadData();

    const std::string& title() const { return _title; }
    const std::string& subtitle() const { return _subtitle; }
    std::shared_ptr<NSImage> image() const { return _imageView->image(); }
    // Whether the picture is the one the sharing application gave, not a generic one.
    bool showsSharedPicture() const { return _showsSharedPicture; }
    NSSize imageSize() const { return NSMakeSize(40, 40); }

    NSSize fittingSize() const override;
    void drawRect(NSRect dirtyRect) override;
    std::string standin_viewTreeDumpText() const override { return _title; }
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> _attachmentInfo;
    std::shared_ptr<NSImageView> _imageView;
    std::string _title, _subtitle;
    int _type = 0;
    bool _showsSharedPicture = false;
};
