/*
 * Keeps a layer's geometry, its place in the layer tree, and its drawing. Position, bounds, anchor
 * point and transform are the source of the geometry; the frame is derived again after each change
 * to one of them. Tree edits go through `adopt` and `detachFromSuperlayer`, so that a parent's
 * list and a child's weak back pointer change together. `renderInContext` draws a layer and then
 * recurses into its sublayers, first to last, so later ones lie on top.
 */
#include "quartzcore/CALayer.h"
#include "foundation/ConstantInitialization.h"

#include <cmath>

#include <algorithm>
#include <fmt/format.h>

// Gives the box with the anchor point at the origin, then the upright rectangle enclosing it once
// transformed. A 100 by 40 layer anchored at its centre gives (-50, -20, 100, 40); a quarter turn
// makes that (-20, -50, 40, 100).
CGRect CALayer::transformedBoundsRelativeToAnchor(CGSize size) const {
    const CGRect box{{-_anchorPoint.x * size.width, -_anchorPoint.y * size.height}, size};
    if (_transform.isIdentity())
        return box;
    return CGRectApplyAffineTransform(box, _transform);
}

// With that untransformed box and position (60, 30), the frame is (10, 10, 100, 40). The origin of
// the bounds plays no part.
void CALayer::updateFrameFromPosition() {
    const CGRect box = transformedBoundsRelativeToAnchor(_bounds.size);
    _frame = CGRect{{_position.x + box.origin.x, _position.y + box.origin.y}, box.size};
}

// Works backwards from the frame to bounds and position. The size can be recovered only for pure
// scaling or a quarter turn: under a scale of 2, a 100 by 40 frame means 50 by 20 bounds.
void CALayer::setFrame(CGRect frame) {
    CGSize size = frame.size;
    const CGAffineTransform& t = _transform;
    // Rotations leave rounding dust where a quarter turn has zeros.
    auto zero = [](CGFloat v) { return std::abs(v) < 1e-12; };
    if (!t.isIdentity()) {
        if (zero(t.b) && zero(t.c) && !zero(t.a) && !zero(t.d)) {
            size = {frame.size.width / std::abs(t.a), frame.size.height / std::abs(t.d)};
        } else if (zero(t.a) && zero(t.d) && !zero(t.b) && !zero(t.c)) {
            // A quarter turn: the frame's width is the bounds' height turned, and the other way.
            size = {frame.size.height / std::abs(t.b), frame.size.width / std::abs(t.c)};
        } else {
            // At other angles the bounds keep their size and only the frame's origin is honoured.
            size = _bounds.size;
        }
    }
    _bounds.size = size;
    const CGRect box = transformedBoundsRelativeToAnchor(size);
    _position = {frame.origin.x - box.origin.x, frame.origin.y - box.origin.y};
    // Derives the stored frame from the new values, so `frame()` can report a size other than the
    // one passed in.
    updateFrameFromPosition();
}

void CALayer::setBounds(CGRect bounds) {
    _bounds = bounds;
    updateFrameFromPosition();
}

void CALayer::setPosition(CGPoint position) {
    _position = position;
    updateFrameFromPosition();
}

void CALayer::setAnchorPoint(CGPoint anchorPoint) {
    _anchorPoint = anchorPoint;
    updateFrameFromPosition();
}

void CALayer::setAffineTransform(const CGAffineTransform& t) {
    _transform = t;
    updateFrameFromPosition();
}

// Does nothing when there is no parent or the parent is already gone, as the back pointer is weak.
void CALayer::detachFromSuperlayer() {
    auto parent = _superlayer.lock();
    if (!parent) {
        return;
    }
    auto& siblings = parent->_sublayers;
    siblings.erase(
        std::remove_if(siblings.begin(), siblings.end(), [this](const auto& l) { return l.get() == this; }),
        siblings.end());
    _superlayer.reset();
}

// Only sets the back pointer; the caller must then put the layer in `_sublayers`. Detaching first
// keeps a layer out of two lists at once. This layer must itself be owned by a `shared_ptr`, or
// `shared_from_this` throws.
void CALayer::adopt(const std::shared_ptr<CALayer>& layer) {
    layer->detachFromSuperlayer();
    layer->_superlayer = std::static_pointer_cast<CALayer>(shared_from_this());
}

void CALayer::addSublayer(const std::shared_ptr<CALayer>& layer) {
    if (!layer || layer.get() == this) {
        return;
    }
    adopt(layer);
    _sublayers.push_back(layer);
}

void CALayer::insertSublayer(const std::shared_ptr<CALayer>& layer, size_t index) {
    if (!layer || layer.get() == this) {
        return;
    }
    adopt(layer);
    // Clamped after `adopt`, which shortens this list when the layer was already in it.
    index = std::min(index, _sublayers.size());
    _sublayers.insert(_sublayers.begin() + static_cast<std::ptrdiff_t>(index), layer);
}

void CALayer::insertSublayerBelow(const std::shared_ptr<CALayer>& layer,
                                  const std::shared_ptr<CALayer>& sibling) {
    if (!layer) {
        return;
    }
    adopt(layer);
    // Searched after `adopt`, since removing the layer from this same list would invalidate an
    // iterator found earlier. An unknown sibling puts the layer at the very back.
    auto it = std::find(_sublayers.begin(), _sublayers.end(), sibling);
    _sublayers.insert(it == _sublayers.end() ? _sublayers.begin() : it, layer);
}

void CALayer::insertSublayerAbove(const std::shared_ptr<CALayer>& layer,
                                  const std::shared_ptr<CALayer>& sibling) {
    if (!layer) {
        return;
    }
    adopt(layer);
    auto it = std::find(_sublayers.begin(), _sublayers.end(), sibling);
    // An unknown sibling puts the layer in front of all others.
    _sublayers.insert(it == _sublayers.end() ? _sublayers.end() : it + 1, layer);
}

void CALayer::replaceSublayer(const std::shared_ptr<CALayer>& old,
                              const std::shared_ptr<CALayer>& replacement) {
    auto it = std::find(_sublayers.begin(), _sublayers.end(), old);
    if (it == _sublayers.end() || !replacement) {
        return;
    }
    size_t index = static_cast<size_t>(it - _sublayers.begin());
    old->detachFromSuperlayer();
    insertSublayer(replacement, index);
}

void CALayer::removeFromSuperlayer() {
    detachFromSuperlayer();
}

void CALayer::setSublayers(std::vector<std::shared_ptr<CALayer>> layers) {
    // Iterates over a copy because each detach erases from `_sublayers`.
    for (auto& layer : std::vector<std::shared_ptr<CALayer>>(_sublayers)) {
        layer->detachFromSuperlayer();
    }
    for (auto& layer : layers) {
        // Null entries are skipped, and a layer listed twice ends up at its later place, as the
        // second add detaches it first.
        addSublayer(layer);
    }
}

void CALayer::displayIfNeeded() {
    if (!_needsDisplay) {
        return;
    }
    // The drawing goes to a throwaway context: the drawing code runs, but nothing is kept from it
    // here.
    CGContext scratch;
    display(scratch);
}

void CALayer::display(CGContext& ctx) {
    // Cleared before drawing, so a request for display made while drawing is not lost.
    _needsDisplay = false;
    ++_displayCount;
    drawInContext(ctx);
}

// The default drawing is the delegate's, and nothing when the delegate is gone. A subclass that
// overrides this, as `CAGradientLayer` does, draws in its place.
void CALayer::drawInContext(CGContext& ctx) {
    if (auto delegate = _delegate.lock()) {
        delegate->drawLayer(*this, ctx);
    }
}

void CALayer::drawBackground(CGContext& ctx) {
    if (!_backgroundColor || _backgroundColor->alpha == 0) {
        return;
    }
    ctx.setFillColor(*_backgroundColor);
    if (_cornerRadius > 0) {
        ctx.fillPath(CGPath::withRoundedRect(_bounds, _cornerRadius, _cornerRadius));
    } else {
        ctx.fillRect(_bounds);
    }
}

void CALayer::drawBorder(CGContext& ctx) {
    if (!_borderColor || _borderWidth <= 0) {
        return;
    }
    ctx.setStrokeColor(*_borderColor);
    ctx.setLineWidth(_borderWidth);
    // A stroke lies half on each side of its path. Insetting by half the width keeps it inside the
    // bounds: a border of 2 runs 1 point in and covers the outer 2 points.
    CGRect inner = NSInsetRect(_bounds, _borderWidth / 2, _borderWidth / 2);
    if (_cornerRadius > 0) {
        ctx.strokePath(CGPath::withRoundedRect(inner, _cornerRadius, _cornerRadius));
    } else {
        ctx.strokeRect(inner);
    }
}

void CALayer::renderInContext(CGContext& ctx) {
    if (_hidden) {
        return;
    }
    ctx.saveGState();
    if (_opacity < 1) {
        // Multiplied into the inherited alpha, so 0.5 within 0.5 draws at 0.25.
        ctx.setAlpha(ctx.alpha() * _opacity);
    }
    if (!_transform.isIdentity() && !_placedBySuperlayer) {
        // A layer drawn on its own turns about the centre of its bounds.
        ctx.translateCTM(NSMidX(_bounds), NSMidY(_bounds));
        ctx.concatCTM(_transform);
        ctx.translateCTM(-NSMidX(_bounds), -NSMidY(_bounds));
    }
    // Moves the bounds' origin to the layer's corner: an origin of (0, 30) shifts the content by
    // -30 in y.
    if (_bounds.origin.x != 0 || _bounds.origin.y != 0) {
        ctx.translateCTM(-_bounds.origin.x, -_bounds.origin.y);
    }
    // Set before anything is drawn, so it also cuts the background, the border and the sublayers.
    if (_masksToBounds) {
        if (_cornerRadius > 0) {
            ctx.clipToPath(CGPath::withRoundedRect(_bounds, _cornerRadius, _cornerRadius));
        } else {
            ctx.clipToRect(_bounds);
        }
    }
    drawBackground(ctx);
    if (auto image = std::dynamic_pointer_cast<CGImage>(_contents)) {
        // Any gravity not handled below stretches the image over the bounds.
        CGRect target = _bounds;
        CGSize imageSize{static_cast<CGFloat>(image->width()) / std::max<CGFloat>(_contentsScale, 1),
                         static_cast<CGFloat>(image->height()) / std::max<CGFloat>(_contentsScale, 1)};
        if (_contentsGravity == kCAGravityCenter) {
            target = {{NSMidX(_bounds) - imageSize.width / 2, NSMidY(_bounds) - imageSize.height / 2},
                      imageSize};
        } else if ((_contentsGravity == kCAGravityResizeAspect ||
                    _contentsGravity == kCAGravityResizeAspectFill) &&
                   imageSize.width > 0 && imageSize.height > 0) {
            CGFloat sx = _bounds.size.width / imageSize.width, sy = _bounds.size.height / imageSize.height;
            // A 100 by 50 image in 200 by 200 bounds has ratios 2 and 4: aspect draws it at 200 by
            // 100, aspect fill at 400 by 200. The overflow is cut only when the layer masks to its
            // bounds.
            CGFloat s = _contentsGravity == kCAGravityResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
            CGSize fitted{imageSize.width * s, imageSize.height * s};
            target = {{NSMidX(_bounds) - fitted.width / 2, NSMidY(_bounds) - fitted.height / 2}, fitted};
        }
        ctx.drawImage(target, image);
    }
    // Keeps state changed by the drawing code, such as a clip or transform, from reaching the
    // border and sublayers.
    ctx.saveGState();
    display(ctx);
    ctx.restoreGState();
    drawBorder(ctx);
    // A copy, so drawing code may change the list while it is being walked.
    for (const auto& sublayer : std::vector<std::shared_ptr<CALayer>>(_sublayers)) {
        if (sublayer->isHidden()) {
            continue;
        }
        ctx.saveGState();
        CGSize drawnSize = sublayer->frame().size;
        if (sublayer->_transform.isIdentity()) {
            CGRect f = sublayer->frame();
            ctx.translateCTM(f.origin.x, f.origin.y);
        } else {
            // Placed as the compositor would: at its position, turned about its anchor point.
            const CGSize size = sublayer->_bounds.size;
            ctx.translateCTM(sublayer->_position.x, sublayer->_position.y);
            ctx.concatCTM(sublayer->_transform);
            ctx.translateCTM(-sublayer->_anchorPoint.x * size.width, -sublayer->_anchorPoint.y * size.height);
            // The flip below happens inside the transform, so it needs the untransformed height
            // rather than the frame's.
            drawnSize = size;
        }
        // Flips only where the orientation differs from this layer's. The two calls map y to
        // height - y.
        if (sublayer->isGeometryFlipped() != _geometryFlipped) {
            ctx.translateCTM(0, drawnSize.height);
            ctx.scaleCTM(1, -1);
        }
        // Tells the sublayer that its transform is already in the context; it would otherwise be
        // applied a second time.
        sublayer->_placedBySuperlayer = true;
        sublayer->renderInContext(ctx);
        sublayer->_placedBySuperlayer = false;
        ctx.restoreGState();
    }
    ctx.restoreGState();
}

std::string CALayer::description() const {
    return fmt::format("<{} frame={}{}>", className(), CGRectDescription(_frame),
                       _name.empty() ? "" : " " + _name);
}

// The constants CALayer.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kCAGravityResize = "resize";
VELLOE_CONSTANT_INIT const std::string kCAGravityResizeAspect = "resizeAspect";
VELLOE_CONSTANT_INIT const std::string kCAGravityResizeAspectFill = "resizeAspectFill";
VELLOE_CONSTANT_INIT const std::string kCAGravityCenter = "center";
VELLOE_CONSTANT_INIT const std::string kCACornerCurveCircular = "circular";
VELLOE_CONSTANT_INIT const std::string kCACornerCurveContinuous = "continuous";
