/*
 * Wraps a CGContext with drawing helpers and keeps, for each thread, which context is current.
 * Free functions and views find their target through currentContext, so a context must be made
 * current first, either directly or with NSGraphicsContextScope. The static save and restore calls
 * pair that choice with the context's own graphics state, while the scope object changes only the
 * choice.
 */
#include "appkit/NSGraphicsContext.h"

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSImage.h"
#include "foundation/NSString.h"

namespace {
// The current context is kept apart from the saved ones, and an entry in saved may be null when a
// save happened with no context current.
struct ContextStack {
    std::shared_ptr<NSGraphicsContext> current;
    std::vector<std::shared_ptr<NSGraphicsContext>> saved;
};
ContextStack& contextStack() {
    // Being thread_local, a context made current on one thread is not seen by another, so no lock
    // is needed.
    thread_local ContextStack stack;
    return stack;
}
} // namespace

std::shared_ptr<NSGraphicsContext> NSGraphicsContext::makeRecording(bool flipped) {
    return std::make_shared<NSGraphicsContext>(CGContext::make(), flipped);
}

std::shared_ptr<NSGraphicsContext>
NSGraphicsContext::graphicsContextWithCGContext(std::shared_ptr<CGContext> context, bool flipped) {
    if (!context) {
        return nullptr;
    }
    return std::make_shared<NSGraphicsContext>(std::move(context), flipped);
}

std::shared_ptr<NSGraphicsContext> NSGraphicsContext::currentContext() {
    return contextStack().current;
}

void NSGraphicsContext::setCurrentContext(std::shared_ptr<NSGraphicsContext> context) {
    contextStack().current = std::move(context);
}

void NSGraphicsContext::saveGraphicsState() {
    auto& stack = contextStack();
    // A null current context is pushed too, which keeps saves and restores balanced outside
    // drawing.
    stack.saved.push_back(stack.current);
    if (stack.current) {
        stack.current->_context->saveGState();
    }
}

void NSGraphicsContext::restoreGraphicsState() {
    auto& stack = contextStack();
    if (stack.saved.empty()) {
        return;
    }
    // The saved context comes back first, so the state is popped from the context that was saved,
    // even if another was made current in between.
    stack.current = stack.saved.back();
    stack.saved.pop_back();
    if (stack.current) {
        stack.current->_context->restoreGState();
    }
}

void NSGraphicsContext::fillRect(NSRect rect, const NSColor& color) {
    // The colour stays set on the context afterwards, so a later NSRectFill uses it too.
    _context->setFillColor(color.cgColor());
    _context->fillRect(rect);
}

void NSGraphicsContext::strokeRect(NSRect rect, const NSColor& color, CGFloat lineWidth) {
    _context->setStrokeColor(color.cgColor());
    _context->setLineWidth(lineWidth);
    _context->strokeRect(rect);
}

void NSGraphicsContext::drawText(std::u16string_view text, NSPoint baselineOrigin, const NSFont& font,
                                 const NSColor& color) {
    CGFloat width = font.widthOfString(text);
    // The box must cover the same glyph area in both orientations. With baseline y 20, ascender
    // 12, descender -4 and line height 16, it starts at y 8 when flipped and at y 16 when not.
    NSRect box =
        _flipped
            ? NSMakeRect(baselineOrigin.x, baselineOrigin.y - font.ascender(), width, font.lineHeight())
            : NSMakeRect(baselineOrigin.x, baselineOrigin.y + font.descender(), width, font.lineHeight());
    _context->showUTF16Text(text, baselineOrigin, font.fontName(), font.pointSize(), color.cgColor(), box);
}

void NSGraphicsContext::drawText(std::string_view utf8, NSPoint baselineOrigin, const NSFont& font,
                                 const NSColor& color) {
    drawText(std::u16string_view(NSUTF16(utf8)), baselineOrigin, font, color);
}

void NSGraphicsContext::drawImage(const NSImage& image, NSRect rect, CGFloat alpha) {
    bool changeAlpha = alpha != 1;
    if (changeAlpha) {
        _context->saveGState();
        // The image's alpha multiplies the context's: 0.5 within 0.5 draws at 0.25. The
        // surrounding save and restore keep that from reaching later drawing, and are skipped at
        // alpha 1.
        _context->setAlpha(_context->alpha() * alpha);
    }
    _context->drawImage(rect, image.cgImage(), image.standin_dumpName());
    if (changeAlpha) {
        _context->restoreGState();
    }
}

NSGraphicsContextScope::NSGraphicsContextScope(std::shared_ptr<NSGraphicsContext> context)
    : _previous(NSGraphicsContext::currentContext()) {
    NSGraphicsContext::setCurrentContext(std::move(context));
}

NSGraphicsContextScope::~NSGraphicsContextScope() {
    // Scopes must end in reverse order of creation and on the thread that made them, since the
    // previous context goes back into that thread's slot.
    NSGraphicsContext::setCurrentContext(std::move(_previous));
}

void NSRectFill(NSRect rect) {
    if (auto context = NSGraphicsContext::currentContext()) {
        context->cgContext()->fillRect(rect);
    }
}

void NSFrameRect(NSRect rect) {
    NSFrameRectWithWidth(rect, 1);
}

void NSFrameRectWithWidth(NSRect rect, CGFloat width) {
    auto context = NSGraphicsContext::currentContext();
    if (!context || width <= 0) {
        return;
    }
    // A frame is drawn inside the rectangle: four filled bands, as the platform does.
    auto& cg = *context->cgContext();
    CGPath path;
    path.addRect(NSMakeRect(NSMinX(rect), NSMinY(rect), rect.size.width, width));
    path.addRect(NSMakeRect(NSMinX(rect), NSMaxY(rect) - width, rect.size.width, width));
    // The side bands leave out the corners already covered by the first two. A 10 x 10 rectangle
    // with width 2 gets two 10 x 2 bands and two 2 x 6 bands.
    path.addRect(NSMakeRect(NSMinX(rect), NSMinY(rect) + width, width, rect.size.height - 2 * width));
    path.addRect(NSMakeRect(NSMaxX(rect) - width, NSMinY(rect) + width, width, rect.size.height - 2 * width));
    cg.fillPath(path);
}
