/*
 * Builds layout constraints, from items, anchors or a visual format string, and computes the
 * frames of subviews from them. Activating a constraint installs it on a view that covers its
 * items, and changing its constant or priority marks the affected views for layout. At layout a
 * container gathers the active constraints around it and turns those that concern a subview into
 * terms for the horizontal and the vertical axis. Each axis is then solved on its own from at most
 * two pinned parts, with stronger priorities first, and the result becomes the subview's frame.
 * There is no global equation system: siblings read each other's current frames.
 */
#include "appkit/NSLayoutConstraint.h"

#include "appkit/NSView.h"
#include "quartzcore/CGGeometry.h"
#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <optional>

// ---- NSLayoutConstraint ----

NSLayoutConstraint::NSLayoutConstraint(const std::shared_ptr<NSView>& firstItem,
                                       NSLayoutAttribute firstAttribute, NSLayoutRelation relation,
                                       const std::shared_ptr<NSView>& secondItem,
                                       NSLayoutAttribute secondAttribute, CGFloat multiplier,
                                       CGFloat constant)
    : _firstItem(firstItem), _secondItem(secondItem), _firstAttribute(firstAttribute),
      _secondAttribute(secondItem ? secondAttribute : NSLayoutAttribute::NotAnAttribute), _relation(relation),
      _multiplier(multiplier), _constant(constant) {
}

// Only creates the constraint; it has no effect on layout until setActive(true) or
// activateConstraints installs it.
std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(
    const std::shared_ptr<NSView>& firstItem, NSLayoutAttribute firstAttribute, NSLayoutRelation relation,
    const std::shared_ptr<NSView>& secondItem, NSLayoutAttribute secondAttribute, CGFloat multiplier,
    CGFloat constant) {
    return std::make_shared<NSLayoutConstraint>(firstItem, firstAttribute, relation, secondItem,
                                                secondAttribute, multiplier, constant);
}

// Frames are computed by the parent of the constrained view (see resolveConstraintsOfSubviews), so
// marking the installed view alone would not be enough when that view is itself the one to be
// placed. The first item's superview is marked too, as it may be a different view.
void NSLayoutConstraint::markInstalledViewForLayout() const {
    if (auto view = _installedView.lock()) {
        view->setNeedsLayout(true);
        if (auto superview = view->superview()) {
            superview->setNeedsLayout(true);
        }
    }
    if (auto first = _firstItem.lock()) {
        if (auto superview = first->superview()) {
            superview->setNeedsLayout(true);
        }
    }
}

void NSLayoutConstraint::setConstant(CGFloat constant) {
    // An unchanged constant asks for no layout, so setting the same value repeatedly costs
    // nothing.
    if (_constant == constant) {
        return;
    }
    _constant = constant;
    markInstalledViewForLayout();
}

void NSLayoutConstraint::setPriority(NSLayoutPriority priority) {
    // Priorities are kept between 1 and required: 0 becomes 1.
    _priority = std::clamp(priority, 1.0f, NSLayoutPriorityRequired);
    markInstalledViewForLayout();
}

void NSLayoutConstraint::setActive(bool active) {
    if (active == _active) {
        return;
    }
    // shared_from_this needs an owning shared_ptr, so a constraint must be created through
    // constraintWithItem or make_shared, not on the stack.
    auto self = std::static_pointer_cast<NSLayoutConstraint>(shared_from_this());
    if (!active) {
        // The view may be gone already; the constraint then only has its own flag to clear.
        if (auto view = _installedView.lock()) {
            view->removeConstraint(self);
        }
        _active = false;
        return;
    }
    auto first = _firstItem.lock();
    auto second = _secondItem.lock();
    // The host is the nearest view that can see both items: their shared ancestor, or the one item
    // there is. The resolver also looks at constraints on the subviews and on ancestors, so it
    // finds the constraint in either place.
    std::shared_ptr<NSView> host = first;
    if (first && second) {
        host = first->ancestorSharedWithView(second);
        if (!host) {
            host = first; // not in one hierarchy yet: keep it with the first item
        }
    } else if (!first) {
        host = second;
    }
    if (host) {
        host->addConstraint(self);
    } else {
        // Neither item is alive, so there is no view to install on and only the flag is set.
        _active = true;
    }
}

void NSLayoutConstraint::activateConstraints(
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    // Null entries are skipped. The constraints are activated one after another, so with two-item
    // constraints the views should already be in one hierarchy, or the host will be the first
    // item.
    for (const auto& c : constraints) {
        if (c) {
            c->setActive(true);
        }
    }
}

void NSLayoutConstraint::deactivateConstraints(
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& c : constraints) {
        if (c) {
            c->setActive(false);
        }
    }
}

const char* NSStringFromLayoutAttribute(NSLayoutAttribute attribute) {
    switch (attribute) {
    case NSLayoutAttribute::NotAnAttribute:
        return "none";
    case NSLayoutAttribute::Left:
        return "left";
    case NSLayoutAttribute::Right:
        return "right";
    case NSLayoutAttribute::Top:
        return "top";
    case NSLayoutAttribute::Bottom:
        return "bottom";
    case NSLayoutAttribute::Leading:
        return "leading";
    case NSLayoutAttribute::Trailing:
        return "trailing";
    case NSLayoutAttribute::Width:
        return "width";
    case NSLayoutAttribute::Height:
        return "height";
    case NSLayoutAttribute::CenterX:
        return "centerX";
    case NSLayoutAttribute::CenterY:
        return "centerY";
    case NSLayoutAttribute::LastBaseline:
        return "lastBaseline";
    case NSLayoutAttribute::FirstBaseline:
        return "firstBaseline";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// Writes the constraint as a readable formula, with the priority after the @. A multiplier of 1
// and a constant of 0 are left out when there is a second item; a negative constant still follows
// a plus sign. Without a second item the right side is the constant alone.
std::string NSLayoutConstraint::description() const {
    auto name = [](const std::shared_ptr<NSView>& v) { return v ? v->className() : std::string("nil"); };
    const char* rel = _relation == NSLayoutRelation::Equal             ? "=="
                      : _relation == NSLayoutRelation::LessThanOrEqual ? "<="
                                                                       : ">=";
    std::string rhs;
    if (auto second = secondItem()) {
        rhs = fmt::format("{}.{}", name(second), NSStringFromLayoutAttribute(_secondAttribute));
        if (_multiplier != 1) {
            rhs += fmt::format(" * {}", CGFloatDescription(_multiplier));
        }
        if (_constant != 0) {
            rhs += fmt::format(" + {}", CGFloatDescription(_constant));
        }
    } else {
        rhs = CGFloatDescription(_constant);
    }
    return fmt::format("{}.{} {} {} @{}", name(firstItem()), NSStringFromLayoutAttribute(_firstAttribute),
                       rel, rhs, CGFloatDescription(_priority));
}

// ---- NSLayoutAnchor ----

namespace {
// Shared by all anchor methods. A null b makes a constraint against a constant, for which the
// multiplier plays no part in the resolver.
std::shared_ptr<NSLayoutConstraint> anchorConstraint(const NSLayoutAnchor& a, NSLayoutRelation relation,
                                                     const NSLayoutAnchor* b, CGFloat multiplier,
                                                     CGFloat constant) {
    return NSLayoutConstraint::constraintWithItem(a.item(), a.attribute(), relation, b ? b->item() : nullptr,
                                                  b ? b->attribute() : NSLayoutAttribute::NotAnAttribute,
                                                  multiplier, constant);
}
} // namespace

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToAnchor(const NSLayoutAnchor& anchor,
                                                                            CGFloat constant) const {
    return anchorConstraint(*this, NSLayoutRelation::Equal, &anchor, 1, constant);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraintGreaterThanOrEqualToAnchor(const NSLayoutAnchor& anchor, CGFloat constant) const {
    return anchorConstraint(*this, NSLayoutRelation::GreaterThanOrEqual, &anchor, 1, constant);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraintLessThanOrEqualToAnchor(const NSLayoutAnchor& anchor, CGFloat constant) const {
    return anchorConstraint(*this, NSLayoutRelation::LessThanOrEqual, &anchor, 1, constant);
}
std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToConstant(CGFloat constant) const {
    return anchorConstraint(*this, NSLayoutRelation::Equal, nullptr, 1, constant);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraintGreaterThanOrEqualToConstant(CGFloat constant) const {
    return anchorConstraint(*this, NSLayoutRelation::GreaterThanOrEqual, nullptr, 1, constant);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraintLessThanOrEqualToConstant(CGFloat constant) const {
    return anchorConstraint(*this, NSLayoutRelation::LessThanOrEqual, nullptr, 1, constant);
}
// The multiplier comes before the constant: with multiplier 2 and constant 4, an anchor value of
// 100 asks for 204.
std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToAnchor(const NSLayoutAnchor& anchor,
                                                                            CGFloat multiplier,
                                                                            CGFloat constant) const {
    return anchorConstraint(*this, NSLayoutRelation::Equal, &anchor, multiplier, constant);
}

// ---- The resolver ----

namespace {
// The four quantities that describe a view along one axis. Any two of them fix the other two,
// which is what the solver builds on.
enum class Part { Min, Max, Center, Size };

// One constraint reduced to a single axis of the view being placed: the part, compared by
// relation, against a value already expressed in the container's coordinates.
struct AxisTerm {
    Part part;
    NSLayoutRelation relation;
    CGFloat value;
    NSLayoutPriority priority;
};

// Which axis (0 horizontal, 1 vertical) and which part of it an attribute names, in the
// coordinates of `container` (its flipping and layout direction decide top/bottom and
// leading/trailing).
std::optional<std::pair<int, Part>> axisPart(NSLayoutAttribute attribute, const NSView& container) {
    bool ltr = container.userInterfaceLayoutDirection() == NSUserInterfaceLayoutDirection::LeftToRight;
    bool flipped = container.isFlipped();
    switch (attribute) {
    case NSLayoutAttribute::Left:
        return std::pair{0, Part::Min};
    case NSLayoutAttribute::Right:
        return std::pair{0, Part::Max};
    case NSLayoutAttribute::Leading:
        // In a right-to-left container leading is the right edge, so it maps to Max and trailing
        // to Min.
        return std::pair{0, ltr ? Part::Min : Part::Max};
    case NSLayoutAttribute::Trailing:
        return std::pair{0, ltr ? Part::Max : Part::Min};
    case NSLayoutAttribute::CenterX:
        return std::pair{0, Part::Center};
    case NSLayoutAttribute::Width:
        return std::pair{0, Part::Size};
    case NSLayoutAttribute::Top:
    case NSLayoutAttribute::FirstBaseline:
        // In a flipped container y grows downwards and the top is the smallest y; otherwise it is
        // the largest. The first baseline is treated as the top edge, and the last baseline below
        // as the bottom edge.
        return std::pair{1, flipped ? Part::Min : Part::Max};
    case NSLayoutAttribute::Bottom:
    case NSLayoutAttribute::LastBaseline:
        return std::pair{1, flipped ? Part::Max : Part::Min};
    case NSLayoutAttribute::CenterY:
        return std::pair{1, Part::Center};
    case NSLayoutAttribute::Height:
        return std::pair{1, Part::Size};
    case NSLayoutAttribute::NotAnAttribute:
        break;
    }
    return std::nullopt;
}

// For a rectangle with x 20 and width 100, the horizontal parts are Min 20, Max 120, Center 70 and
// Size 100.
CGFloat partValue(const NSRect& r, int axis, Part part) {
    CGFloat min = axis == 0 ? NSMinX(r) : NSMinY(r);
    CGFloat size = axis == 0 ? r.size.width : r.size.height;
    switch (part) {
    case Part::Min:
        return min;
    case Part::Max:
        return min + size;
    case Part::Center:
        return min + size / 2;
    case Part::Size:
        return size;
    }
    return 0;
}

// Turns a relation round for the case where the constraint is solved for its second item: a >= b
// means b <= a. Equality reads the same both ways.
NSLayoutRelation inverse(NSLayoutRelation relation) {
    if (relation == NSLayoutRelation::LessThanOrEqual) {
        return NSLayoutRelation::GreaterThanOrEqual;
    }
    if (relation == NSLayoutRelation::GreaterThanOrEqual) {
        return NSLayoutRelation::LessThanOrEqual;
    }
    return relation;
}

// The parts pinned so far on one axis. resolveAxis never pins more than two, since a third would
// be redundant or contradictory.
struct AxisState {
    std::optional<CGFloat> min, max, center, size;
    int count() const {
        return int(min.has_value()) + int(max.has_value()) + int(center.has_value()) + int(size.has_value());
    }
    // Returns a reference, so the caller can both test whether a part is pinned and pin it.
    std::optional<CGFloat>& slot(Part p) {
        switch (p) {
        case Part::Min:
            return min;
        case Part::Max:
            return max;
        case Part::Center:
            return center;
        case Part::Size:
            return size;
        }
        return min;
    }
};

// Resolves an axis given up to two known parts; missing ones come from the fallback.
std::pair<CGFloat, CGFloat> solveAxis(const AxisState& s, CGFloat currentMin, CGFloat fallbackSize) {
    // Pairs come before single parts, so that two known parts are both used. With min 10 and max
    // 110 the result is position 10, size 100. A max below the min gives a negative size here,
    // which resolveAxis raises to 0 at its end.
    if (s.min && s.max) {
        return {*s.min, *s.max - *s.min};
    }
    if (s.min && s.size) {
        return {*s.min, *s.size};
    }
    if (s.max && s.size) {
        return {*s.max - *s.size, *s.size};
    }
    // Center 50 with size 20 starts at 50 - 10 = 40.
    if (s.center && s.size) {
        return {*s.center - *s.size / 2, *s.size};
    }
    // The center lies half the size from the edge: min 10 and center 60 give size 2 * 50 = 100.
    if (s.min && s.center) {
        return {*s.min, 2 * (*s.center - *s.min)};
    }
    if (s.max && s.center) {
        CGFloat size = 2 * (*s.max - *s.center);
        return {*s.max - size, size};
    }
    // With one edge or the center pinned, the fallback size completes the axis and the view moves
    // to meet the pinned part.
    if (s.min) {
        return {*s.min, fallbackSize};
    }
    if (s.max) {
        return {*s.max - fallbackSize, fallbackSize};
    }
    if (s.center) {
        return {*s.center - fallbackSize / 2, fallbackSize};
    }
    // Only the size is known, so the view stays where it is and grows or shrinks from its min
    // edge.
    if (s.size) {
        return {currentMin, *s.size};
    }
    return {currentMin, fallbackSize};
}

// Meant for inequalities only: anything but LessThanOrEqual is tested as >=, so an Equal term
// would be judged wrongly. resolveAxis passes none.
bool satisfies(const AxisTerm& term, CGFloat min, CGFloat size) {
    CGFloat value = 0;
    switch (term.part) {
    case Part::Min:
        value = min;
        break;
    case Part::Max:
        value = min + size;
        break;
    case Part::Center:
        value = min + size / 2;
        break;
    case Part::Size:
        value = size;
        break;
    }
    // Absorbs rounding from halving, multiplying and converting coordinates, so that a bound met
    // exactly is not taken as broken.
    constexpr CGFloat eps = 1e-9;
    return term.relation == NSLayoutRelation::LessThanOrEqual ? value <= term.value + eps
                                                              : value >= term.value - eps;
}

// Solves one axis in two stages: equalities pin parts in order of priority, then the inequalities
// adjust the outcome. The terms are taken by value because they are sorted here. Returns the
// position and the size.
std::pair<CGFloat, CGFloat> resolveAxis(std::vector<AxisTerm> terms, CGFloat currentMin, CGFloat currentSize,
                                        CGFloat intrinsicSize) {
    // Strongest first. The sort is stable, so terms of equal priority keep the order in which the
    // constraints were collected, and the earlier one wins a conflict.
    std::stable_sort(terms.begin(), terms.end(),
                     [](const AxisTerm& a, const AxisTerm& b) { return a.priority > b.priority; });
    // A negative intrinsic size means the view has none on this axis; its current size is then
    // kept unless constraints decide it.
    CGFloat fallbackSize = intrinsicSize >= 0 ? intrinsicSize : currentSize;
    AxisState state;
    std::vector<AxisTerm> inequalities;
    for (const auto& term : terms) {
        if (term.relation != NSLayoutRelation::Equal) {
            // Because of the sort order, this list holds only inequalities at least as strong as
            // the equality being looked at below.
            inequalities.push_back(term);
            continue;
        }
        if (state.count() >= 2 || state.slot(term.part)) {
            continue; // the axis is decided, or a stronger constraint pinned this part
        }
        // The equality is tried on a copy, so that it can be given up without undoing anything in
        // state.
        AxisState tentative = state;
        tentative.slot(term.part) = term.value;
        auto [min, size] = solveAxis(tentative, currentMin, fallbackSize);
        // A stronger inequality wins over this equality: pin the inequality's bound instead.
        const AxisTerm* broken = nullptr;
        for (const auto& inequality : inequalities) {
            // Strictly stronger only; an inequality of the same priority is left to the second
            // stage. Example: width <= 200 at 1000 and width == 300 at 500. The trial gives 300,
            // the inequality is broken, and the size is pinned to 200 instead.
            if (inequality.priority > term.priority && !satisfies(inequality, min, size)) {
                // Points into the vector, which is safe to use below because nothing is added to
                // it before the next term.
                broken = &inequality;
                break;
            }
        }
        if (broken) {
            // A part that is already pinned keeps its value; in either case the equality itself is
            // discarded.
            if (!state.slot(broken->part)) {
                state.slot(broken->part) = broken->value;
            }
            continue;
        }
        state = tentative;
    }
    auto [min, size] = solveAxis(state, currentMin, fallbackSize);
    // Inequalities not met by what the equalities decided move the free part.
    for (const auto& inequality : inequalities) {
        if (satisfies(inequality, min, size)) {
            continue;
        }
        // The bound becomes the new value of the part. Which other part gives way depends on what
        // was pinned, as the cases below decide.
        CGFloat bound = inequality.value;
        switch (inequality.part) {
        case Part::Size:
            // The max edge is pinned, so a new size must move the min edge. With min 10, size 100
            // and a bound of 120, min becomes -10 and max stays 110.
            if (state.max && !state.min) {
                min = min + size - bound;
            } else if (state.center && !state.min) {
                // Resizes around the pinned center: min 10 and size 100 with a bound of 120 give
                // min 0, and the center stays at 60.
                min = min + size / 2 - bound / 2;
            }
            size = bound;
            break;
        case Part::Min:
            // With max pinned and size free, the size takes up the move: min 10 and size 100 with
            // a bound of 30 give size 80, so max stays 110. Otherwise the whole view shifts. The
            // size is computed first because it needs the old min.
            if (state.max && !state.size) {
                size += min - bound;
            }
            min = bound;
            break;
        case Part::Max:
            // With min pinned and size free the view is resized: min 10 and a bound of 150 give
            // size 140. Otherwise it shifts and keeps its size.
            if (state.min && !state.size) {
                size = bound - min;
            } else {
                min = bound - size;
            }
            break;
        case Part::Center:
            min = bound - size / 2;
            break;
        }
    }
    // Conflicting edges can leave a negative size, such as -20 for min 120 and max 100; the view
    // then gets size 0 at that min.
    return {min, std::max(size, 0.0)};
}
} // namespace

void NSView::resolveConstraintsOfSubviews() {
    // Every active constraint that could concern a subview: installed here, on a subview, or on
    // an ancestor.
    std::vector<std::shared_ptr<NSLayoutConstraint>> candidates;
    auto collect = [&candidates](const NSView& view) {
        for (const auto& c : view._constraints) {
            // The same constraint may be met more than once while walking the views; a duplicate
            // would only add the same term again.
            if (c->isActive() && std::find(candidates.begin(), candidates.end(), c) == candidates.end()) {
                candidates.push_back(c);
            }
        }
    };
    collect(*this);
    for (const auto& subview : _subviews) {
        collect(*subview);
    }
    // Ancestors count because a constraint between views in different branches is installed on
    // their shared ancestor, which can lie above this view.
    for (NSView* ancestor = _superviewPtr; ancestor; ancestor = ancestor->_superviewPtr) {
        collect(*ancestor);
    }
    if (candidates.empty()) {
        return;
    }
    // Two passes let siblings that refer to each other settle.
    for (int pass = 0; pass < 2; ++pass) {
        // Iterates over a copy, so the loop stays valid should _subviews change while frames are
        // being set.
        for (const auto& subview : std::vector<std::shared_ptr<NSView>>(_subviews)) {
            // Such a view keeps its frame here, but others may still be placed relative to it.
            if (subview->translatesAutoresizingMaskIntoConstraints()) {
                continue;
            }
            std::vector<AxisTerm> axes[2];
            for (const auto& c : candidates) {
                auto first = c->firstItem();
                auto second = c->secondItem();
                std::shared_ptr<NSView> other;
                NSLayoutAttribute ownAttribute, otherAttribute;
                NSLayoutRelation relation = c->relation();
                bool solvingFirst;
                // The subview can be either side of the constraint, and it is solved for that
                // side. A constraint that names the subview on both sides is passed over.
                if (first == subview && second != subview) {
                    solvingFirst = true;
                    other = second;
                    ownAttribute = c->firstAttribute();
                    otherAttribute = c->secondAttribute();
                } else if (second == subview && first != subview && first) {
                    solvingFirst = false;
                    other = first;
                    ownAttribute = c->secondAttribute();
                    otherAttribute = c->firstAttribute();
                } else {
                    continue;
                }
                if (other && other->isDescendantOf(subview.get())) {
                    continue; // depends on the subview's own layout
                }
                auto own = axisPart(ownAttribute, *this);
                if (!own) {
                    continue;
                }
                CGFloat value;
                if (other) {
                    auto theirs = axisPart(otherAttribute, *this);
                    // Positions can only be related along one axis, but a size may follow a size
                    // across axes, so a height can be tied to another view's width.
                    if (!theirs || (theirs->first != own->first &&
                                    !(theirs->second == Part::Size && own->second == Part::Size))) {
                        continue;
                    }
                    // Both cases give a rectangle in this view's coordinates, the same ones the
                    // subview's frame uses. The other item therefore need not be a sibling.
                    NSRect otherRect =
                        other.get() == this ? _bounds : convertRectFromView(other->bounds(), other.get());
                    CGFloat otherValue = partValue(otherRect, theirs->first, theirs->second);
                    if (solvingFirst) {
                        value = otherValue * c->multiplier() + c->constant();
                    } else {
                        // With multiplier 0 the second item does not affect the relation, and the
                        // division below would be by zero.
                        if (c->multiplier() == 0) {
                            continue;
                        }
                        // Solves first == second * multiplier + constant for the second item: with
                        // first 110, multiplier 2 and constant 10 it is 50.
                        value = (otherValue - c->constant()) / c->multiplier();
                        // Moving the subview to the left side turns the relation round. A negative
                        // multiplier turns it round once more through the division, so it then
                        // stays as it was.
                        if (c->multiplier() > 0) {
                            relation = inverse(relation);
                        }
                    }
                } else {
                    if (!solvingFirst) {
                        continue;
                    }
                    value = c->constant();
                }
                axes[own->first].push_back(AxisTerm{own->second, relation, value, c->priority()});
            }
            NSRect frame = subview->frame();
            NSSize intrinsic = subview->intrinsicContentSize();
            auto [x, width] = resolveAxis(axes[0], frame.origin.x, frame.size.width, intrinsic.width);
            auto [y, height] = resolveAxis(axes[1], frame.origin.y, frame.size.height, intrinsic.height);
            NSRect resolved = NSMakeRect(x, y, width, height);
            // Setting only changed frames avoids needless work, notably in the second pass when
            // the first has already settled everything.
            if (resolved != frame) {
                subview->setFrame(resolved);
            }
        }
    }
}

// ---- Visual format ----

namespace {
// A cursor over the format text. It holds references, so the text and both maps must outlive it,
// and it is filled by position, so the order of the first members matters. Errors are recorded in
// failed, not thrown, and callers must check it.
struct VFLParser {
    const std::string& text;
    size_t pos = 0;
    const std::map<std::string, std::shared_ptr<NSView>>& views;
    const std::map<std::string, CGFloat>& metrics;
    bool failed = false;

    bool atEnd() const { return pos >= text.size(); }
    // The '\0' at the end matches none of the characters the grammar asks for, so accept needs no
    // bounds check.
    char peek() const { return atEnd() ? '\0' : text[pos]; }
    bool accept(char c) {
        if (peek() == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // May return an empty string, without moving, when no letter, digit or underscore follows.
    std::string identifier() {
        size_t start = pos;
        while (!atEnd() && (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_')) {
            ++pos;
        }
        return text.substr(start, pos - start);
    }
    // Reads a literal or, if none starts here, a metric name. Names are looked up in metrics only,
    // never among the views, and an unknown one fails the whole format.
    std::optional<CGFloat> number() {
        size_t start = pos;
        if (peek() == '-') {
            ++pos;
        }
        while (!atEnd() && (std::isdigit(static_cast<unsigned char>(text[pos])) || text[pos] == '.')) {
            ++pos;
        }
        if (pos > start) {
            return std::stod(text.substr(start, pos - start));
        }
        std::string name = identifier();
        auto it = metrics.find(name);
        if (it == metrics.end()) {
            failed = true;
            return std::nullopt;
        }
        return it->second;
    }
    // A predicate: (==8), (>=4@750), 8
    struct Predicate {
        NSLayoutRelation relation = NSLayoutRelation::Equal;
        CGFloat constant = 0;
        NSLayoutPriority priority = NSLayoutPriorityRequired;
    };
    // Without a parenthesis this is one plain number, as in -8-. With one it is a comma-separated
    // list: (>=4@750,<=20) gives >= 4 at priority 750 and <= 20 at required priority.
    std::vector<Predicate> predicates() {
        std::vector<Predicate> out;
        if (!accept('(')) {
            if (auto n = number()) {
                out.push_back({NSLayoutRelation::Equal, *n, NSLayoutPriorityRequired});
            }
            return out;
        }
        do {
            Predicate p;
            // The second '=' is optional, and with no operator at all, as in (100), the relation
            // stays Equal.
            if (accept('=')) {
                accept('=');
            } else if (accept('<')) {
                accept('=');
                p.relation = NSLayoutRelation::LessThanOrEqual;
            } else if (accept('>')) {
                accept('=');
                p.relation = NSLayoutRelation::GreaterThanOrEqual;
            }
            auto n = number();
            if (!n) {
                failed = true;
                return out;
            }
            p.constant = *n;
            if (accept('@')) {
                auto priority = number();
                if (!priority) {
                    failed = true;
                    return out;
                }
                p.priority = static_cast<NSLayoutPriority>(*priority);
            }
            out.push_back(p);
        } while (accept(','));
        if (!accept(')')) {
            failed = true;
        }
        return out;
    }
};
} // namespace

// For |-20-[a(100)]-[b]-| the result is, in order: a.leading == superview.leading + 20, a.width ==
// 100, b.leading == a.trailing + 8, superview.trailing == b.trailing + 8. The views must already
// be in their superview, which is read while parsing. The constraints are returned inactive, ready
// for activateConstraints.
std::vector<std::shared_ptr<NSLayoutConstraint>>
NSLayoutConstraintsWithVisualFormat(const std::string& format,
                                    const std::map<std::string, std::shared_ptr<NSView>>& views,
                                    const std::map<std::string, CGFloat>& metrics) {
    // Whitespace is dropped beforehand, so the parser never has to skip it.
    std::string text;
    for (char c : format) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            text += c;
        }
    }
    VFLParser p{text, 0, views, metrics};
    bool vertical = false;
    // The axis prefix is optional; without one the format is horizontal.
    if (text.rfind("V:", 0) == 0) {
        vertical = true;
        p.pos = 2;
    } else if (text.rfind("H:", 0) == 0) {
        p.pos = 2;
    }
    auto leadingAttr = vertical ? NSLayoutAttribute::Top : NSLayoutAttribute::Leading;
    auto trailingAttr = vertical ? NSLayoutAttribute::Bottom : NSLayoutAttribute::Trailing;
    auto sizeAttr = vertical ? NSLayoutAttribute::Height : NSLayoutAttribute::Width;
    constexpr CGFloat kStandardSpacing = 8;

    std::vector<std::shared_ptr<NSLayoutConstraint>> out;
    std::shared_ptr<NSView> previous;
    bool previousIsSuperview = false;
    bool pendingConnection = false;
    std::vector<VFLParser::Predicate> spacing; // empty: flush
    bool leadingSuperview = p.accept('|');
    if (leadingSuperview) {
        previousIsSuperview = true;
    }
    // Adds one constraint per gap predicate between the previous element and the next. With no
    // dash the list holds one default predicate, == 0, so the two touch; a dash without a number
    // means the standard spacing.
    auto connect = [&](const std::shared_ptr<NSView>& view, bool toSuperviewEnd) {
        std::vector<VFLParser::Predicate> gaps =
            pendingConnection ? spacing : std::vector<VFLParser::Predicate>{{}};
        if (pendingConnection && spacing.empty()) {
            gaps = {{NSLayoutRelation::Equal, kStandardSpacing, NSLayoutPriorityRequired}};
        }
        for (const auto& gap : gaps) {
            std::shared_ptr<NSLayoutConstraint> c;
            if (toSuperviewEnd) {
                // superview.trailing == previous.trailing + gap, written as previous.trailing ==
                // superview.trailing - gap
                auto superview = previous ? previous->superview() : nullptr;
                // The superview comes first so that the gap keeps its sign and relation. In a
                // left-to-right superview 300 wide, a gap of 20 puts the previous view's right
                // edge at 280, and >= 20 limits it to 280 at most.
                c = NSLayoutConstraint::constraintWithItem(superview, trailingAttr, gap.relation, previous,
                                                           trailingAttr, 1, gap.constant);
            } else if (previousIsSuperview) {
                c = NSLayoutConstraint::constraintWithItem(view, leadingAttr, gap.relation, view->superview(),
                                                           leadingAttr, 1, gap.constant);
            } else {
                c = NSLayoutConstraint::constraintWithItem(view, leadingAttr, gap.relation, previous,
                                                           trailingAttr, 1, gap.constant);
            }
            c->setPriority(gap.priority);
            out.push_back(c);
        }
    };
    while (!p.atEnd() && !p.failed) {
        if (p.accept('-')) {
            pendingConnection = true;
            spacing.clear();
            // A dash directly before a view or the closing bar is the plain form. Anything else
            // must be a spacing followed by a second dash, as in -20-.
            if (p.peek() != '[' && p.peek() != '|') {
                spacing = p.predicates();
                if (!p.accept('-')) {
                    p.failed = true;
                    break;
                }
            }
            continue;
        }
        if (p.accept('[')) {
            std::string name = p.identifier();
            auto it = views.find(name);
            // A name missing from the map and a null view both fail the format.
            if (it == views.end() || !it->second) {
                p.failed = true;
                break;
            }
            auto view = it->second;
            // Nothing is connected before the first view unless the format opened with a bar; that
            // view's position is then left to other constraints.
            if (previous || previousIsSuperview) {
                if (previousIsSuperview || previous) {
                    if (previous || leadingSuperview) {
                        connect(view, false);
                    }
                }
            }
            std::vector<VFLParser::Predicate> sizes;
            // Checked first because predicates() without a parenthesis would try to read a number
            // and fail at the closing bracket.
            if (p.peek() == '(') {
                sizes = p.predicates();
            }
            for (const auto& size : sizes) {
                auto c = NSLayoutConstraint::constraintWithItem(view, sizeAttr, size.relation, nullptr,
                                                                NSLayoutAttribute::NotAnAttribute, 1,
                                                                size.constant);
                c->setPriority(size.priority);
                out.push_back(c);
            }
            if (!p.accept(']')) {
                p.failed = true;
                break;
            }
            // This view becomes the left neighbour of whatever follows, and the used-up spacing is
            // cleared so it cannot leak into the next gap.
            previous = view;
            previousIsSuperview = false;
            pendingConnection = false;
            spacing.clear();
            continue;
        }
        if (p.accept('|')) {
            // A closing bar needs a view before it, whose superview supplies the other edge.
            if (!previous) {
                p.failed = true;
                break;
            }
            connect(nullptr, true);
            pendingConnection = false;
            spacing.clear();
            continue;
        }
        // Any other character ends the loop as an error.
        p.failed = true;
    }
    // All or nothing: constraints built before the error are thrown away, so a caller sees an
    // empty result instead of half a layout.
    if (p.failed) {
        return {};
    }
    return out;
}
