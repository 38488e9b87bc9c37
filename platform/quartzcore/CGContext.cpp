/*
 * Records drawing calls as display list entries instead of painting them. Every recorded call goes
 * through appendOp, which stamps the new entry with the CTM, alpha and clip of _state; the caller
 * then fills in the fields its kind uses. Saving and restoring copy _state to and from _stack.
 * Clearing the list turns its entries into spares, which the next recording takes in order. A
 * reference to an entry holds only until the next append, so arguments that may lie inside the
 * list are copied first.
 */
#include "quartzcore/CGContext.h"

#include "foundation/NSString.h"
#include <fmt/format.h>
#include <functional>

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
    // Reached only by a value outside the enum, since the switch handles each kind.
    return "?";
}

} // namespace

// For a clip entry this is the box of its own path, while `clip` holds that box already cut by the
// earlier clips. Text recorded without a run box gives an empty rectangle at the CTM's
// translation.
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
    // State entries carry an alpha too, but it is shown only where something is drawn: a fill at
    // half alpha ends in " alpha=0.5", and full alpha adds nothing.
    if (alpha != 1 && kind != CGDisplayOpKind::SaveGState && kind != CGDisplayOpKind::RestoreGState &&
        kind != CGDisplayOpKind::ConcatCTM && kind != CGDisplayOpKind::Clip) {
        out += fmt::format(" alpha={}", CGFloatDescription(alpha));
    }
    return out;
}

// The state is read here, so a caller that changes it, as concatCTM does, must do so first for the
// entry to show the result. For Clip, Fill and Stroke a reused entry still holds its old path,
// which the caller has to assign or empty.
CGDisplayOp& CGContext::appendOp(CGDisplayOpKind kind) {
    // All spares are taken, or there were none, so the list grows by a fresh entry.
    if (_spareNext == _spare.size()) {
        _ops.emplace_back();
    } else {
        // A used entry keeps its strings' and path's storage; every field is set as a new
        // entry's would be, the path only when this kind has none (its drawer assigns it).
        CGDisplayOp& op = _ops.emplace_back(std::move(_spare[_spareNext++]));
        op.transform = CGAffineTransform{};
        if (kind != CGDisplayOpKind::Clip && kind != CGDisplayOpKind::Fill && kind != CGDisplayOpKind::Stroke)
            op.path.removeAll();
        op.rect = CGRect{};
        op.color = CGColor{};
        op.lineWidth = 0;
        op.evenOdd = false;
        op.text.clear();
        op.point = CGPoint{};
        op.fontName.clear();
        op.fontSize = 0;
        op.image.reset();
        op.imageDescription.clear();
    }
    CGDisplayOp& op = _ops.back();
    op.kind = kind;
    op.ctm = _state.ctm;
    op.alpha = _state.alpha;
    op.clip = _state.clip;
    return op;
}

// The std comparisons give an order even for pointers into unrelated objects, which the built-in
// operators do not promise. The range is half-open, so an empty list contains nothing. Characters
// held inside an entry, such as a short string's inline buffer, are found; a heap buffer that an
// entry owns is not.
bool CGContext::inDisplayList(const void* p) const {
    const auto* begin = reinterpret_cast<const char*>(_ops.data());
    const auto* at = static_cast<const char*>(p);
    return std::less_equal<>()(begin, at) && std::less<>()(at, begin + _ops.size() * sizeof(CGDisplayOp));
}

// Only the list is cleared: the current state, the saved states and the count of unbalanced
// restores stay as they are.
void CGContext::clearDisplayList() {
    if (_ops.empty())
        return; // the spares of the last clear are still to be taken
    // What the entries drew is let go now; only their storage stays.
    for (auto& op : _ops)
        op.image.reset();
    // After the swap _ops holds the previous spares, taken or not, and the clear destroys them but
    // keeps the vector's capacity. With 8 entries recorded, then 5, the next recording finds 5
    // spares and makes any further entries anew.
    std::swap(_ops, _spare);
    _ops.clear();
    _spareNext = 0;
}

// The whole state is copied, so colours, line width, alpha, font and clip come back on restore as
// well as the CTM.
void CGContext::saveGState() {
    _stack.push_back(_state);
    appendOp(CGDisplayOpKind::SaveGState);
}

void CGContext::restoreGState() {
    if (_stack.empty()) {
        ++_unbalancedRestores;
        return;
    }
    // The state is put back before the entry is appended, so a restore entry shows the outer CTM,
    // alpha and clip, not those it ends.
    _state = _stack.back();
    _stack.pop_back();
    appendOp(CGDisplayOpKind::RestoreGState);
}

void CGContext::concatCTM(const CGAffineTransform& t) {
    // An identity changes nothing and leaves no entry, so a translation by (0,0) does not show in
    // the list.
    if (t.isIdentity()) {
        return;
    }
    // The new transform comes first, so it acts in the current user space: after translate(10,0)
    // and scale(2,2), the point (1,1) becomes (2,2) and lands at (12,2).
    _state.ctm = CGAffineTransformConcat(t, _state.ctm);
    appendOp(CGDisplayOpKind::ConcatCTM).transform = t;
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

// Leaves no entry. The font matters only to a later text call that passes an empty name or a size
// of zero or less.
void CGContext::setFont(std::string name, CGFloat size) {
    _state.fontName = std::move(name);
    _state.fontSize = size;
}

void CGContext::clipToRect(CGRect rect) {
    // The rectangle is made in the entry's own path, whose storage a cleared list kept.
    CGDisplayOp& op = appendEmptyPathOp(CGDisplayOpKind::Clip);
    op.path.addRect(rect);
    clipToRecordedPath(op);
}

// An empty path is recorded as well, unlike in fillPath and strokePath. Its bounds are CGRectNull,
// so as the first clip it makes the whole clip null.
void CGContext::clipToPath(const CGPath& path) {
    if (inDisplayList(&path)) {
        // The copy lies outside the list, so the nested call goes straight on to record it.
        const CGPath copy = path; // the list may move as the entry is appended
        return clipToPath(copy);
    }
    CGDisplayOp& op = appendOp(CGDisplayOpKind::Clip);
    op.path = path;
    clipToRecordedPath(op);
}

// The clip is kept as a device-space box, not as a shape, so an ellipse clips to its bounds. Under
// scale(2,2), clipping to (0,0,10,10) gives (0,0,20,20); clipping then to (5,5,10,10), which is
// (10,10,20,20) on the device, leaves (10,10,10,10).
void CGContext::clipToRecordedPath(CGDisplayOp& op) {
    op.rect = op.path.boundingBox();
    const CGRect device = CGRectApplyAffineTransform(op.rect, _state.ctm);
    _state.clip = _state.clip ? CGRectIntersection(*_state.clip, device) : device;
    // The entry records the clip it makes, not the one before it.
    op.clip = _state.clip;
}

CGRect CGContext::clipBoundingBox() const {
    if (!_state.clip) {
        return CGRectInfinite;
    }
    if (CGRectIsNull(*_state.clip)) {
        return CGRectNull;
    }
    // The CTM of this moment is inverted, not the one in force when the clip was made, so the
    // answer changes with later transforms: a device clip of (0,0,20,20) reads (0,0,10,10) under
    // scale(2,2).
    return CGRectApplyAffineTransform(*_state.clip, CGAffineTransformInvert(_state.ctm));
}

CGDisplayOp& CGContext::appendEmptyPathOp(CGDisplayOpKind kind) {
    CGDisplayOp& op = appendOp(kind);
    // appendOp leaves the old path in a reused entry of these kinds; without this the new figure
    // would be added to it.
    op.path.removeAll();
    return op;
}

// A rectangle without area is recorded too, since addRect adds its corners whatever the size.
void CGContext::fillRect(CGRect rect) {
    // The figure is made in the entry's own path, whose storage a cleared list kept.
    CGDisplayOp& op = appendEmptyPathOp(CGDisplayOpKind::Fill);
    op.path.addRect(rect);
    recordFill(op);
}

void CGContext::fillEllipseInRect(CGRect rect) {
    CGDisplayOp& op = appendEmptyPathOp(CGDisplayOpKind::Fill);
    op.path.addEllipseInRect(rect);
    recordFill(op);
}

void CGContext::strokeRect(CGRect rect) {
    CGDisplayOp& op = appendEmptyPathOp(CGDisplayOpKind::Stroke);
    op.path.addRect(rect);
    recordStroke(op);
}

void CGContext::eoFillPath(const CGPath& path) {
    fillPath(path);
    if (!path.isEmpty())
        _ops.back().evenOdd = true;
}

void CGContext::fillPath(const CGPath& path) {
    if (inDisplayList(&path)) {
        const CGPath copy = path; // the list may move as the entry is appended
        return fillPath(copy);
    }
    if (path.isEmpty()) {
        return;
    }
    auto& op = appendOp(CGDisplayOpKind::Fill);
    op.path = path;
    recordFill(op);
}

void CGContext::strokePath(const CGPath& path) {
    if (inDisplayList(&path)) {
        const CGPath copy = path; // the list may move as the entry is appended
        return strokePath(copy);
    }
    if (path.isEmpty()) {
        return;
    }
    auto& op = appendOp(CGDisplayOpKind::Stroke);
    op.path = path;
    recordStroke(op);
}

void CGContext::recordFill(CGDisplayOp& op) const {
    op.rect = op.path.boundingBox();
    op.color = _state.fill;
}

// The bounds are those of the path alone, without the half line width that a stroke reaches beyond
// it.
void CGContext::recordStroke(CGDisplayOp& op) const {
    op.rect = op.path.boundingBox();
    op.color = _state.stroke;
    op.lineWidth = _state.lineWidth;
}

// Name and size fall back to the current font separately, so a named font can be used at the
// current size. The colour is the caller's, not the state's fill colour. `fontName` is read after
// the append, so it must not point into the list.
CGDisplayOp& CGContext::appendText(CGPoint baselineOrigin, std::string_view fontName, CGFloat fontSize,
                                   CGColor color, CGRect runBox) {
    auto& op = appendOp(CGDisplayOpKind::Text);
    op.point = baselineOrigin;
    op.fontName.assign(fontName.empty() ? std::string_view(_state.fontName) : fontName);
    op.fontSize = fontSize > 0 ? fontSize : _state.fontSize;
    op.color = color;
    op.rect = runBox;
    return op;
}

void CGContext::showText(std::string_view utf8, CGPoint baselineOrigin, std::string_view fontName,
                         CGFloat fontSize, CGColor color, CGRect runBox) {
    if (inDisplayList(utf8.data()) || inDisplayList(fontName.data())) {
        const std::string text(utf8), font(fontName); // the list may move as the entry is appended
        return showText(text, baselineOrigin, font, fontSize, color, runBox);
    }
    appendText(baselineOrigin, fontName, fontSize, color, runBox).text.assign(utf8);
}

void CGContext::showUTF16Text(std::u16string_view text, CGPoint baselineOrigin, std::string_view fontName,
                              CGFloat fontSize, CGColor color, CGRect runBox) {
    // Only the font name needs the check, because entries keep their text as UTF-8 and have no
    // UTF-16 string to point into.
    if (inDisplayList(fontName.data())) {
        const std::string font(fontName); // the list may move as the entry is appended
        return showUTF16Text(text, baselineOrigin, font, fontSize, color, runBox);
    }
    NSAssignUTF8(appendText(baselineOrigin, fontName, fontSize, color, runBox).text, text);
}

void CGContext::drawImage(CGRect rect, std::shared_ptr<CGImage> image, std::string description) {
    auto& op = appendOp(CGDisplayOpKind::Image);
    op.rect = rect;
    // A description passed in wins, then the image's name, then its size, such as "16x16". With
    // neither a description nor an image it stays empty and the dump prints "?".
    if (description.empty() && image) {
        description =
            image->name().empty() ? fmt::format("{}x{}", image->width(), image->height()) : image->name();
    }
    op.imageDescription = std::move(description);
    // Moved last, because the name and size above are read through this pointer.
    op.image = std::move(image);
}

// The entries are copies that share their images with the list, so the result outlives a clear.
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
        // The depth drops before a restore is printed and rises after a save, so the two line up
        // with their contents two spaces further in. A list cleared inside a save can hold a
        // restore without its save; the check keeps the depth, and so the count of spaces, from
        // going negative.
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
