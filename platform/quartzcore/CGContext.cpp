#include "quartzcore/CGContext.h"

#include <fmt/format.h>

namespace {
const char* kindName(CGDisplayOpKind kind) {
    switch (kind) {
    case CGDisplayOpKind::SaveGState:
        return "save";
    case CGDisplayOpKind::RestoreGState:
        return "restore";
    case CGDisplayOpKind::ConcatCTM:
        return "concat";
    case CGDisplayOpKind::Clip:
        return "clip";
    case CGDisplayOpKind::Fill:
        return "fill";
    case CGDisplayOpKind::Stroke:
        return "stroke";
    case CGDisplayOpKind::Text:
        return "text";
    case CGDisplayOpKind::Image:
        return "image";
    }
    return "?";
}

} // namespace

CGRect CGDisplayOp::deviceRect() const {
    return CGRectApplyAffineTransform(rect, ctm);
}
CGPoint CGDisplayOp::devicePoint() const {
    return CGPointApplyAffineTransform(point, ctm);
}

std::string CGDisplayOp::description() const {
    std::string out;
    switch (kind) {
    case CGDisplayOpKind::SaveGState:
    case CGDisplayOpKind::RestoreGState:
        out = kindName(kind);
        break;
    case CGDisplayOpKind::ConcatCTM:
        out = fmt::format("concat {}", CGAffineTransformDescription(transform));
        break;
    case CGDisplayOpKind::Clip:
        out = fmt::format("clip {}", path.description());
        break;
    case CGDisplayOpKind::Fill:
        out = fmt::format("{} {} {}", evenOdd ? "eofill" : "fill", path.description(), color.description());
        break;
    case CGDisplayOpKind::Stroke:
        out = fmt::format("stroke {} {} width={}", path.description(), color.description(),
                          CGFloatDescription(lineWidth));
        break;
    case CGDisplayOpKind::Text:
        out = fmt::format("text {} at {} {} {} {}", CGQuotedDescription(text), CGPointDescription(point),
                          fontName, CGFloatDescription(fontSize), color.description());
        break;
    case CGDisplayOpKind::Image:
        out = fmt::format("image {} into {}", imageDescription.empty() ? std::string("?") : imageDescription,
                          CGRectDescription(rect));
        break;
    }
    if (alpha != 1 && kind != CGDisplayOpKind::SaveGState && kind != CGDisplayOpKind::RestoreGState &&
        kind != CGDisplayOpKind::ConcatCTM && kind != CGDisplayOpKind::Clip) {
        out += fmt::format(" alpha={}", CGFloatDescription(alpha));
    }
    return out;
}

CGDisplayOp CGContext::makeOp(CGDisplayOpKind kind) const {
    CGDisplayOp op;
    op.kind = kind;
    op.ctm = _state.ctm;
    op.alpha = _state.alpha;
    op.clip = _state.clip;
    return op;
}

void CGContext::saveGState() {
    _stack.push_back(_state);
    _ops.push_back(makeOp(CGDisplayOpKind::SaveGState));
}

void CGContext::restoreGState() {
    if (_stack.empty()) {
        ++_unbalancedRestores;
        return;
    }
    _state = _stack.back();
    _stack.pop_back();
    _ops.push_back(makeOp(CGDisplayOpKind::RestoreGState));
}

void CGContext::concatCTM(const CGAffineTransform& t) {
    if (t.isIdentity()) {
        return;
    }
    _state.ctm = CGAffineTransformConcat(t, _state.ctm);
    auto op = makeOp(CGDisplayOpKind::ConcatCTM);
    op.transform = t;
    _ops.push_back(std::move(op));
}

void CGContext::translateCTM(CGFloat tx, CGFloat ty) {
    concatCTM(CGAffineTransformMakeTranslation(tx, ty));
}
void CGContext::scaleCTM(CGFloat sx, CGFloat sy) {
    concatCTM(CGAffineTransformMakeScale(sx, sy));
}
void CGContext::rotateCTM(CGFloat radians) {
    concatCTM(CGAffineTransformMakeRotation(radians));
}

void CGContext::setFont(std::string name, CGFloat size) {
    _state.fontName = std::move(name);
    _state.fontSize = size;
}

void CGContext::clipToRect(CGRect rect) {
    clipToPath(CGPath::withRect(rect));
}

void CGContext::clipToPath(const CGPath& path) {
    CGRect device = CGRectApplyAffineTransform(path.boundingBox(), _state.ctm);
    _state.clip = _state.clip ? CGRectIntersection(*_state.clip, device) : device;
    auto op = makeOp(CGDisplayOpKind::Clip);
    op.path = path;
    op.rect = path.boundingBox();
    _ops.push_back(std::move(op));
}

CGRect CGContext::clipBoundingBox() const {
    if (!_state.clip) {
        return CGRectInfinite;
    }
    if (CGRectIsNull(*_state.clip)) {
        return CGRectNull;
    }
    return CGRectApplyAffineTransform(*_state.clip, CGAffineTransformInvert(_state.ctm));
}

void CGContext::fillRect(CGRect rect) {
    fillPath(CGPath::withRect(rect));
}
void CGContext::fillEllipseInRect(CGRect rect) {
    fillPath(CGPath::withEllipseInRect(rect));
}
void CGContext::strokeRect(CGRect rect) {
    strokePath(CGPath::withRect(rect));
}

void CGContext::eoFillPath(const CGPath& path) {
    fillPath(path);
    if (!path.isEmpty())
        _ops.back().evenOdd = true;
}

void CGContext::fillPath(const CGPath& path) {
    if (path.isEmpty()) {
        return;
    }
    auto op = makeOp(CGDisplayOpKind::Fill);
    op.path = path;
    op.rect = path.boundingBox();
    op.color = _state.fill;
    _ops.push_back(std::move(op));
}

void CGContext::strokePath(const CGPath& path) {
    if (path.isEmpty()) {
        return;
    }
    auto op = makeOp(CGDisplayOpKind::Stroke);
    op.path = path;
    op.rect = path.boundingBox();
    op.color = _state.stroke;
    op.lineWidth = _state.lineWidth;
    _ops.push_back(std::move(op));
}

void CGContext::showText(std::string utf8, CGPoint baselineOrigin, std::string fontName, CGFloat fontSize,
                         CGColor color, CGRect runBox) {
    auto op = makeOp(CGDisplayOpKind::Text);
    op.text = std::move(utf8);
    op.point = baselineOrigin;
    op.fontName = fontName.empty() ? _state.fontName : std::move(fontName);
    op.fontSize = fontSize > 0 ? fontSize : _state.fontSize;
    op.color = color;
    op.rect = runBox;
    _ops.push_back(std::move(op));
}

void CGContext::drawImage(CGRect rect, std::shared_ptr<CGImage> image, std::string description) {
    auto op = makeOp(CGDisplayOpKind::Image);
    op.rect = rect;
    if (description.empty() && image) {
        description =
            image->name().empty() ? fmt::format("{}x{}", image->width(), image->height()) : image->name();
    }
    op.imageDescription = std::move(description);
    op.image = std::move(image);
    _ops.push_back(std::move(op));
}

std::vector<CGDisplayOp> CGContext::drawingOps() const {
    std::vector<CGDisplayOp> out;
    for (const auto& op : _ops) {
        if (op.kind == CGDisplayOpKind::Fill || op.kind == CGDisplayOpKind::Stroke ||
            op.kind == CGDisplayOpKind::Text || op.kind == CGDisplayOpKind::Image) {
            out.push_back(op);
        }
    }
    return out;
}

std::string CGContext::standin_dump() const {
    std::string out;
    int depth = 0;
    for (const auto& op : _ops) {
        if (op.kind == CGDisplayOpKind::RestoreGState && depth > 0) {
            --depth;
        }
        out += std::string(depth * 2, ' ') + op.description() + "\n";
        if (op.kind == CGDisplayOpKind::SaveGState) {
            ++depth;
        }
    }
    return out;
}
