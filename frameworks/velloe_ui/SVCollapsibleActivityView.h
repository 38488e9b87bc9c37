#pragma once
// A small spinner that takes no room while collapsed: expanded it spins and is as wide as the
// spinner plus its leading space; collapsed it stops and its width is 0.
#include "appkit/NSView.h"
#include <memory>

class NSProgressIndicator;

class SVCollapsibleActivityView : public NSView {
public:
    static constexpr CGFloat kSpinnerSide = 16.0;
    [[nodiscard]] static std::shared_ptr<SVCollapsibleActivityView> make(NSRect frame = {});
    explicit SVCollapsibleActivityView(NSRect frame) : NSView(frame) {}

    bool isCollapsed() const { return _collapsed; }
    void setCollapsed(bool collapsed);
    CGFloat leadingSpace() const { return _leadingSpace; }
    void setLeadingSpace(CGFloat space);
    std::shared_ptr<NSProgressIndicator> spinner() const { return _spinner; }
    // The width it takes now.
    CGFloat occupiedWidth() const { return _collapsed ? 0 : _leadingSpace + kSpinnerSide; }

    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    std::shared_ptr<NSProgressIndicator> _spinner;
    bool _collapsed = true;
    CGFloat _leadingSpace = 0;
};
