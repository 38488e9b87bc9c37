#pragma once
// A layer: geometry, appearance and a tree of sublayers. Headless: property changes apply at
// once (there is no render server); renderInContext: draws the tree into a recording context.
#include "foundation/NSObject.h"
#include "quartzcore/CAAnimation.h"
#include "quartzcore/CGColor.h"
#include "quartzcore/CGContext.h"
#include "quartzcore/CGGeometry.h"
#include "quartzcore/CGPath.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CALayer;

// The object that draws a layer's content (a view for its backing layer).
class CALayerDelegate {
public:
    virtual ~CALayerDelegate() = default;
    // Draw the layer's content into ctx, in the layer's coordinate system (origin at the
    // bounds origin, y down when the layer is geometry-flipped).
    virtual void drawLayer(CALayer& layer, CGContext& ctx) = 0;
};

extern const std::string kCAGravityResize;
extern const std::string kCAGravityResizeAspect;
extern const std::string kCAGravityResizeAspectFill;
extern const std::string kCAGravityCenter;

extern const std::string kCACornerCurveCircular;
extern const std::string kCACornerCurveContinuous;

class CALayer : public NSObject {
public:
    CALayer() = default;
    [[nodiscard]] static std::shared_ptr<CALayer> make() { return std::make_shared<CALayer>(); }

    // Geometry. The layer stands with its anchor point (a point of its bounds in unit
    // coordinates, the centre by default) at `position` in the superlayer, turned by its affine
    // transform about that point. The frame is what it then covers in the superlayer (the box
    // around the transformed bounds); setting the frame of a layer turned by quarter turns sets
    // its bounds size to match (sides swapped), and its position.
    CGRect frame() const { return _frame; }
    void setFrame(CGRect frame);
    CGRect bounds() const { return _bounds; }
    void setBounds(CGRect bounds);
    CGPoint position() const { return _position; }
    void setPosition(CGPoint position);
    // Changing the anchor point keeps the position, so the frame moves.
    CGPoint anchorPoint() const { return _anchorPoint; }
    void setAnchorPoint(CGPoint anchorPoint);
    // Order among siblings for the compositor (recorded; siblings draw in list order here).
    CGFloat zPosition() const { return _zPosition; }
    void setZPosition(CGFloat zPosition) { _zPosition = zPosition; }
    // A layer whose opacity masks this layer's content (not a sublayer: it has no superlayer).
    std::shared_ptr<CALayer> mask() const { return _mask; }
    void setMask(std::shared_ptr<CALayer> mask) { _mask = std::move(mask); }
    // The shape of rounded corners: kCACornerCurveCircular or kCACornerCurveContinuous.
    const std::string& cornerCurve() const { return _cornerCurve; }
    void setCornerCurve(std::string curve) { _cornerCurve = std::move(curve); }
    // Whether the layer's coordinates run y down (its sublayers' frames and its content), as a
    // flipped view's backing layer does.
    bool isGeometryFlipped() const { return _geometryFlipped; }
    void setGeometryFlipped(bool flipped) { _geometryFlipped = flipped; }
    CGAffineTransform affineTransform() const { return _transform; }
    // Keeps the position and bounds; the frame follows.
    void setAffineTransform(const CGAffineTransform& t);

    // Appearance
    std::optional<CGColor> backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(std::optional<CGColor> color) { _backgroundColor = color; }
    std::optional<CGColor> borderColor() const { return _borderColor; }
    void setBorderColor(std::optional<CGColor> color) { _borderColor = color; }
    CGFloat borderWidth() const { return _borderWidth; }
    void setBorderWidth(CGFloat width) { _borderWidth = width; }
    CGFloat cornerRadius() const { return _cornerRadius; }
    void setCornerRadius(CGFloat radius) { _cornerRadius = radius; }
    bool masksToBounds() const { return _masksToBounds; }
    void setMasksToBounds(bool masks) { _masksToBounds = masks; }
    float opacity() const { return _opacity; }
    void setOpacity(float opacity) { _opacity = opacity; }
    bool isHidden() const { return _hidden; }
    void setHidden(bool hidden) { _hidden = hidden; }
    // Shadow (recorded; not drawn).
    std::optional<CGColor> shadowColor() const { return _shadowColor; }
    void setShadowColor(std::optional<CGColor> color) { _shadowColor = color; }
    float shadowOpacity() const { return _shadowOpacity; }
    void setShadowOpacity(float opacity) { _shadowOpacity = opacity; }
    CGFloat shadowRadius() const { return _shadowRadius; }
    void setShadowRadius(CGFloat radius) { _shadowRadius = radius; }
    CGSize shadowOffset() const { return _shadowOffset; }
    void setShadowOffset(CGSize offset) { _shadowOffset = offset; }
    // The shape that casts the shadow (none: the layer's content casts it).
    const std::optional<CGPath>& shadowPath() const { return _shadowPath; }
    void setShadowPath(std::optional<CGPath> path) { _shadowPath = std::move(path); }
    CGFloat contentsScale() const { return _contentsScale; }
    void setContentsScale(CGFloat scale) { _contentsScale = scale; }

    // Content: an image (CGImage, or any object a delegate understands) drawn over the background.
    id contents() const { return _contents; }
    void setContents(id contents) { _contents = std::move(contents); }
    const std::string& contentsGravity() const { return _contentsGravity; }
    void setContentsGravity(std::string gravity) { _contentsGravity = std::move(gravity); }

    const std::string& name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }
    std::weak_ptr<CALayerDelegate> delegate() const { return _delegate; }
    void setDelegate(std::weak_ptr<CALayerDelegate> delegate) { _delegate = std::move(delegate); }

    // Tree
    const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return _sublayers; }
    std::shared_ptr<CALayer> superlayer() const { return _superlayer.lock(); }
    void addSublayer(const std::shared_ptr<CALayer>& layer);
    void insertSublayer(const std::shared_ptr<CALayer>& layer, size_t index);
    void insertSublayerBelow(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<CALayer>& sibling);
    void insertSublayerAbove(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<CALayer>& sibling);
    void replaceSublayer(const std::shared_ptr<CALayer>& old, const std::shared_ptr<CALayer>& replacement);
    void removeFromSuperlayer();
    void setSublayers(std::vector<std::shared_ptr<CALayer>> layers);

    // Display
    bool needsDisplay() const { return _needsDisplay; }
    void setNeedsDisplay() { _needsDisplay = true; }
    void displayIfNeeded();
    // Draws the content (delegate or drawInContext) into ctx; clears needsDisplay.
    virtual void display(CGContext& ctx);
    // Subclass hook: draws the layer's own content; the base asks the delegate.
    virtual void drawInContext(CGContext& ctx);
    // Draws the layer and its visible sublayers into ctx, in this layer's coordinates:
    // background, content, border, then sublayers placed by their frames. The context is taken
    // to run like the layer (y down for a geometry-flipped layer, up otherwise); a sublayer of the
    // other orientation is mirrored into its own.
    virtual void renderInContext(CGContext& ctx);
    // How many times the layer's content was drawn (display or renderInContext).
    size_t standin_displayCount() const { return _displayCount; }

    std::string description() const override;

    // Animations, by key (recorded; see CAAnimation). Adding one sets its begin time to the
    // clock's now and replaces an animation of the same key.
    void addAnimation(const std::shared_ptr<CAAnimation>& animation, const std::string& key);
    std::shared_ptr<CAAnimation> animationForKey(const std::string& key) const;
    void removeAnimationForKey(const std::string& key) { _animations.erase(key); }
    void removeAllAnimations() { _animations.clear(); }
    std::vector<std::string> animationKeys() const;

protected:
    void drawBackground(CGContext& ctx);
    void drawBorder(CGContext& ctx);

private:
    CGRect _frame{};
    CGRect _bounds{};
    CGPoint _position{};
    CGPoint _anchorPoint{0.5, 0.5};
    CGFloat _zPosition = 0;
    std::shared_ptr<CALayer> _mask;
    std::string _cornerCurve = kCACornerCurveCircular;
    // Set while a superlayer has placed this layer (position, transform, anchor) for drawing.
    bool _placedBySuperlayer = false;
    bool _geometryFlipped = false;
    CGAffineTransform _transform;
    std::optional<CGColor> _backgroundColor;
    std::optional<CGColor> _borderColor;
    CGFloat _borderWidth = 0;
    CGFloat _cornerRadius = 0;
    bool _masksToBounds = false;
    float _opacity = 1;
    bool _hidden = false;
    std::optional<CGColor> _shadowColor;
    float _shadowOpacity = 0;
    CGFloat _shadowRadius = 3;
    CGSize _shadowOffset{0, -3};
    std::optional<CGPath> _shadowPath;
    CGFloat _contentsScale = 1;
    id _contents;
    std::string _contentsGravity = kCAGravityResize;
    std::string _name;
    std::weak_ptr<CALayerDelegate> _delegate;
    std::vector<std::shared_ptr<CALayer>> _sublayers;
    std::weak_ptr<CALayer> _superlayer;
    bool _needsDisplay = false;
    size_t _displayCount = 0;
    std::map<std::string, std::shared_ptr<CAAnimation>> _animations;

    void detachFromSuperlayer();
    // The box around the bounds turned by the transform, relative to the anchor point.
    CGRect transformedBoundsRelativeToAnchor(CGSize size) const;
    void updateFrameFromPosition();
    void adopt(const std::shared_ptr<CALayer>& layer);
};
