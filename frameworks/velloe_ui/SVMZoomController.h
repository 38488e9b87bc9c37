#pragma once
// The zoom of a note's text: a factor for the text and one for checklist buttons. Views that
// follow the zoom keep the controller they are given.
#include "foundation/NSAttributedString.h"
#include "foundation/NSObject.h"
#include <memory>

class SVMZoomController : public NSObject {
public:
    SVMZoomController() = default;
    [[nodiscard]] static std::shared_ptr<SVMZoomController> make() {
        return std::make_shared<SVMZoomController>();
    }

    CGFloat zoomFactor() const { return _zoomFactor; }
    // Values of 0 or less are taken as 1.
    void setZoomFactor(CGFloat factor) { _zoomFactor = factor > 0 ? factor : 1; }
    CGFloat checklistZoomFactor() const { return _checklistZoomFactor; }
    void setChecklistZoomFactor(CGFloat factor) { _checklistZoomFactor = factor > 0 ? factor : 1; }

    // The text with every font at its unzoomed size (fonts divided by the zoom factor).
    NSAttributedString unzoomAttributedString(const NSAttributedString& text) const;

private:
    CGFloat _zoomFactor = 1;
    CGFloat _checklistZoomFactor = 1;
};

// Views that follow the zoom of the note text (protocol).
class SVMZoomableAttachmentView {
public:
    virtual ~SVMZoomableAttachmentView() = default;
    virtual void hostViewDidZoom() = 0;
    virtual std::shared_ptr<SVMZoomController> zoomController() const = 0;
    // Keeps the first controller given; later ones are ignored.
    virtual void setZoomController(const std::shared_ptr<SVMZoomController>& zoomController) = 0;
};
