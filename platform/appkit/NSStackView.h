#pragma once
// Lines up its arranged subviews along one axis (vertical stacks run top to bottom; the view is
// flipped), with spacing and edge insets. Hidden arranged views take no room when
// detachesHiddenViews is on (the default). Each view takes its fitting size along the axis; across
// it, `fill` alignment stretches views to the stack's width (height), the others place them at
// the leading/centre/trailing edge.
#include "appkit/NSView.h"
#include <vector>

enum class NSUserInterfaceLayoutOrientation : NSInteger { Horizontal = 0, Vertical = 1 };

enum class NSStackViewAlignment : NSInteger { Fill, Leading, Center, Trailing };

class NSStackView : public NSView {
public:
    NSStackView() = default;
    explicit NSStackView(NSRect frame) : NSView(frame) {}
    static std::shared_ptr<NSStackView> stackViewWithViews(const std::vector<std::shared_ptr<NSView>>& views);

    NSUserInterfaceLayoutOrientation orientation() const { return _orientation; }
    void setOrientation(NSUserInterfaceLayoutOrientation orientation);
    CGFloat spacing() const { return _spacing; }
    void setSpacing(CGFloat spacing);
    NSEdgeInsets edgeInsets() const { return _insets; }
    void setEdgeInsets(NSEdgeInsets insets);
    NSStackViewAlignment alignment() const { return _alignment; }
    void setAlignment(NSStackViewAlignment alignment);
    bool detachesHiddenViews() const { return _detachesHidden; }
    void setDetachesHiddenViews(bool detaches);

    const std::vector<std::shared_ptr<NSView>>& arrangedSubviews() const { return _arranged; }
    void addArrangedSubview(const std::shared_ptr<NSView>& view);
    void insertArrangedSubview(const std::shared_ptr<NSView>& view, size_t index);
    // Stops arranging the view (it stays a subview, as on the platform).
    void removeArrangedSubview(const std::shared_ptr<NSView>& view);

    bool isFlipped() const override { return true; }
    void layout() override;
    void willRemoveSubview(const std::shared_ptr<NSView>& subview) override;
    // The size that holds every arranged view with spacing and insets.
    NSSize fittingSize() const override;
    NSSize intrinsicContentSize() const override;

private:
    NSUserInterfaceLayoutOrientation _orientation = NSUserInterfaceLayoutOrientation::Horizontal;
    CGFloat _spacing = 8;
    NSEdgeInsets _insets{};
    NSStackViewAlignment _alignment = NSStackViewAlignment::Center;
    bool _detachesHidden = true;
    std::vector<std::shared_ptr<NSView>> _arranged;

    std::vector<std::shared_ptr<NSView>> visibleArranged() const;
};
