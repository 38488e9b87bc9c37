#pragma once
// Constraints between view edges and sizes, kept as records. NSView's layout resolves the simple
// ones: each view's edges, centre and size pinned to its superview's, a sibling's or a constant,
// with inequalities and priorities (a lower priority equality gives way to a higher priority
// inequality).
#include "appkit/Forward.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <map>
#include <memory>
#include <string>
#include <vector>

enum class NSLayoutAttribute : NSInteger {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
    LastBaseline = 11,
    FirstBaseline = 12,
};

enum class NSLayoutRelation : NSInteger {
    LessThanOrEqual = -1,
    Equal = 0,
    GreaterThanOrEqual = 1,
};

using NSLayoutPriority = float;
inline constexpr NSLayoutPriority NSLayoutPriorityRequired = 1000;
inline constexpr NSLayoutPriority NSLayoutPriorityDefaultHigh = 750;
inline constexpr NSLayoutPriority NSLayoutPriorityDragThatCanResizeWindow = 510;
inline constexpr NSLayoutPriority NSLayoutPriorityWindowSizeStayPut = 500;
inline constexpr NSLayoutPriority NSLayoutPriorityDefaultLow = 250;
inline constexpr NSLayoutPriority NSLayoutPriorityFittingSizeCompression = 50;

// Orientation of an axis-specific setting (content hugging, stack views).
enum class NSLayoutConstraintOrientation : NSInteger { Horizontal = 0, Vertical = 1 };

class NSLayoutConstraint : public NSObject {
public:
    // firstItem.firstAttribute <relation> secondItem.secondAttribute * multiplier + constant.
    // A null second item makes it a constant constraint (sizes). Items are not retained.
    NSLayoutConstraint(const std::shared_ptr<NSView>& firstItem, NSLayoutAttribute firstAttribute,
                       NSLayoutRelation relation, const std::shared_ptr<NSView>& secondItem,
                       NSLayoutAttribute secondAttribute, CGFloat multiplier, CGFloat constant);
    static std::shared_ptr<NSLayoutConstraint>
    constraintWithItem(const std::shared_ptr<NSView>& firstItem, NSLayoutAttribute firstAttribute,
                       NSLayoutRelation relation, const std::shared_ptr<NSView>& secondItem,
                       NSLayoutAttribute secondAttribute, CGFloat multiplier, CGFloat constant);
    // Activates each: installs it on the nearest common ancestor of its items (the first item
    // alone for constant constraints) and marks that view for layout.
    static void activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    static void deactivateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);

    std::shared_ptr<NSView> firstItem() const { return _firstItem.lock(); }
    std::shared_ptr<NSView> secondItem() const { return _secondItem.lock(); }
    NSLayoutAttribute firstAttribute() const { return _firstAttribute; }
    NSLayoutAttribute secondAttribute() const { return _secondAttribute; }
    NSLayoutRelation relation() const { return _relation; }
    CGFloat multiplier() const { return _multiplier; }

    CGFloat constant() const { return _constant; }
    // Changing the constant of an installed constraint marks its view for layout.
    void setConstant(CGFloat constant);
    NSLayoutPriority priority() const { return _priority; }
    void setPriority(NSLayoutPriority priority);
    bool isActive() const { return _active; }
    void setActive(bool active);
    const std::string& identifier() const { return _identifier; }
    void setIdentifier(std::string identifier) { _identifier = std::move(identifier); }
    // The view the constraint is installed on (nullptr when not installed).
    std::shared_ptr<NSView> installedView() const { return _installedView.lock(); }

    std::string description() const override;

private:
    friend class NSView;
    std::weak_ptr<NSView> _firstItem;
    std::weak_ptr<NSView> _secondItem;
    NSLayoutAttribute _firstAttribute;
    NSLayoutAttribute _secondAttribute;
    NSLayoutRelation _relation;
    CGFloat _multiplier;
    CGFloat _constant;
    NSLayoutPriority _priority = NSLayoutPriorityRequired;
    bool _active = false;
    std::string _identifier;
    std::weak_ptr<NSView> _installedView;

    void markInstalledViewForLayout() const;
};

// An anchor: one attribute of one view, from which constraints are made.
class NSLayoutAnchor {
public:
    NSLayoutAnchor(std::weak_ptr<NSView> view, NSLayoutAttribute attribute)
        : _view(std::move(view)), _attribute(attribute) {}

    std::shared_ptr<NSView> item() const { return _view.lock(); }
    NSLayoutAttribute attribute() const { return _attribute; }

    std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const NSLayoutAnchor& anchor,
                                                                CGFloat constant = 0) const;
    std::shared_ptr<NSLayoutConstraint> constraintGreaterThanOrEqualToAnchor(const NSLayoutAnchor& anchor,
                                                                             CGFloat constant = 0) const;
    std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToAnchor(const NSLayoutAnchor& anchor,
                                                                          CGFloat constant = 0) const;
    // Dimension anchors (width, height)
    std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintGreaterThanOrEqualToConstant(CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToConstant(CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const NSLayoutAnchor& anchor,
                                                                CGFloat multiplier, CGFloat constant) const;

private:
    std::weak_ptr<NSView> _view;
    NSLayoutAttribute _attribute;
};

const char* NSStringFromLayoutAttribute(NSLayoutAttribute attribute);

// The visual format language, for the forms views use: "|[a]|", "V:|-8-[a]-(>=4)-[b(==20)]-8-|",
// "H:[a(<=100)]". Views are looked up in `views` by name, numbers may name `metrics`. Unknown
// names or malformed formats give an empty list.
std::vector<std::shared_ptr<NSLayoutConstraint>>
NSLayoutConstraintsWithVisualFormat(const std::string& format,
                                    const std::map<std::string, std::shared_ptr<NSView>>& views,
                                    const std::map<std::string, CGFloat>& metrics = {});
