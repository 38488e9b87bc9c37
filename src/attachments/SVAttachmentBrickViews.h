#pragma once
// The two cards an attachment shows as (a link, a file, a PDF in a small-images note): the
// modern card of link presentation and the older card with its default-size rule, zoom and print
// preparation. A card shows the attachment's title, a subtitle (the link or the file type) and
// the kind's generic picture, and sizes itself.
#include "appkit/NSView.h"
#include <memory>
#include <string>

class NSColor;
class NSImage;
class NSRegularExpression;
class SVAttachment;
class SVMZoomController;

class SVAttachmentBrickViewBase : public NSView {
public:
    using NSView::NSView;
    std::shared_ptr<SVAttachment> attachment() const { return _attachment; }
    virtual void setAttachment(std::shared_ptr<SVAttachment> attachment);
    // The title, subtitle and picture as last taken from the attachment.
    const std::string& title() const { return _title; }
    const std::string& subtitle() const { return _subtitle; }
    std::shared_ptr<NSImage> thumbnail() const { return _thumbnail; }
    std::shared_ptr<NSRegularExpression> highlightPatternRegex() const { return _highlightPatternRegex; }
    void setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) {
        _highlightPatternRegex = std::move(regex);
    }
    std::string accessibilityValueDescription() const;
    std::string typeDescriptionForAccessibility() const;

protected:
    void takeContentFromAttachment();

private:
    std::shared_ptr<SVAttachment> _attachment;
    std::string _title, _subtitle;
    std::shared_ptr<NSImage> _thumbnail;
    std::shared_ptr<NSRegularExpression> _highlightPatternRegex;
};

// The card of link presentation (type 2: an attachment in note text).
class SVAttachmentBrickViewLP : public SVAttachmentBrickViewBase {
public:
    [[nodiscard]] static std::shared_ptr<SVAttachmentBrickViewLP> makeWithType(int type);
    using SVAttachmentBrickViewBase::SVAttachmentBrickViewBase;
    int type() const { return _type; }
    NSSize fittingSize() const override;
    void reloadData() { takeContentFromAttachment(); }
    void updateTitle() { takeContentFromAttachment(); }
    std::shared_ptr<NSColor> highlightColor() const { return _highlightColor; }
    void setHighlightColor(std::shared_ptr<NSColor> color) { _highlightColor = std::move(color); }
    bool insideScrapleaf() const { return _insideScrapleaf; }
    void setInsideScrapleaf(bool inside) { _insideScrapleaf = inside; }

private:
    int _type = 0;
    std::shared_ptr<NSColor> _highlightColor;
    bool _insideScrapleaf = false;
};

// The older card.
class SVAttachmentBrickViewV2 : public SVAttachmentBrickViewBase {
public:
    using SVAttachmentBrickViewBase::SVAttachmentBrickViewBase;
    NSSize fittingSize() const override;
    void updateContentFromAttachment() { takeContentFromAttachment(); }
    bool forceDefaultBrickSize() const { return _forceDefaultBrickSize; }
    void setForceDefaultBrickSize(bool force) { _forceDefaultBrickSize = force; }
    bool forManualRendering() const { return _forManualRendering; }
    void setForManualRendering(bool manual) { _forManualRendering = manual; }
    void prepareForPrinting() { _preparedForPrinting = true; }
    [[nodiscard]] bool preparedForPrinting() const { return _preparedForPrinting; }
    std::shared_ptr<SVMZoomController> zoomController() const { return _zoomController; }
    void setZoomController(std::shared_ptr<SVMZoomController> controller) {
        _zoomController = std::move(controller);
    }
    // The zoom factor applied to the card's size.
    void hostViewDidZoom(const std::shared_ptr<SVMZoomController>& controller);
    CGFloat zoomFactor() const { return _zoomFactor; }

private:
    bool _forceDefaultBrickSize = false;
    bool _forManualRendering = false;
    bool _preparedForPrinting = false;
    std::shared_ptr<SVMZoomController> _zoomController;
    CGFloat _zoomFactor = 1;
};
