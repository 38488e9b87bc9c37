#pragma once
// The base of every attachment view controller. The layout manager of the note sends every
// controller it keeps the hooks below (printing, content size category, zoom and insets) and asks
// isInResponderChain before it hides the controller's view; it hands down the find pattern.
#include "appkit/NSViewController.h"
#include "foundation/NSGeometry.h"
#include <memory>

class NSColor;
class NSRegularExpression;

class SVAbstractAttachmentViewController : public NSViewController {
public:
    SVAbstractAttachmentViewController() = default;
    ~SVAbstractAttachmentViewController() override = default;

    // YES keeps the view visible while its text is scrolled out (a table with a selection). The
    // base never sets its field, so it answers NO.
    virtual bool isInResponderChain() const { return _isInResponderChain; }
    // The controller renders for printing or a drag image.
    virtual bool forManualRendering() const { return false; }

    // Stored for subclasses.
    CGFloat foregroundAlpha() const { return _foregroundAlpha; }
    virtual void setForegroundAlpha(CGFloat alpha) { _foregroundAlpha = alpha; }
    // The author highlight colour.
    std::shared_ptr<NSColor> highlightColor() const { return _highlightColor; }
    virtual void setHighlightColor(std::shared_ptr<NSColor> color) { _highlightColor = std::move(color); }
    // The current find pattern (set by the layout manager).
    std::shared_ptr<NSRegularExpression> highlightPatternRegex() const { return _highlightPatternRegex; }
    virtual void setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) {
        _highlightPatternRegex = std::move(regex);
    }

    // Sent before the layout manager renders for printing or a screenshot.
    virtual void prepareForPrinting() {}
    // Sent when the text size setting changes.
    virtual void contentSizeCategoryDidChange() {}
    // Sent when the text view's zoom factor or text insets change.
    virtual void zoomFactorOrInsetsDidChange() {}
    // Attachment views show in locked notes that are open.
    virtual bool canShowWhileLocked() const { return true; }

private:
    bool _isInResponderChain = false;
    CGFloat _foregroundAlpha = 1;
    std::shared_ptr<NSColor> _highlightColor;
    std::shared_ptr<NSRegularExpression> _highlightPatternRegex;
};
