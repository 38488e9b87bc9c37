#pragma once
// The current drawing context. Every context records into a display list (quartzcore's
// CGContext) that tests read: fills, strokes, text runs, images, clips, transforms and
// save/restore. Views draw through the current context; the stack of current contexts is per
// thread.
#include "appkit/Forward.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "quartzcore/CGContext.h"
#include <memory>
#include <string>
#include <vector>

class NSGraphicsContext : public NSObject {
public:
    explicit NSGraphicsContext(std::shared_ptr<CGContext> context, bool flipped = false)
        : _context(std::move(context)), _flipped(flipped) {}
    // A new recording context (a fresh, empty display list).
    [[nodiscard]] static std::shared_ptr<NSGraphicsContext> makeRecording(bool flipped = false);
    // A context drawing into an existing CGContext (graphicsContextWithCGContext:flipped:).
    static std::shared_ptr<NSGraphicsContext> graphicsContextWithCGContext(std::shared_ptr<CGContext> context,
                                                                           bool flipped);

    // The current context of this thread (nullptr outside drawing).
    static std::shared_ptr<NSGraphicsContext> currentContext();
    static void setCurrentContext(std::shared_ptr<NSGraphicsContext> context);
    // Saves / restores the current context's graphics state together with which context is
    // current (a stack per thread).
    static void saveGraphicsState();
    static void restoreGraphicsState();

    // The recording context (spelled CGContext on the platform).
    const std::shared_ptr<CGContext>& cgContext() const { return _context; }
    bool isFlipped() const { return _flipped; }
    // NO while printing or rendering off screen for a drag image.
    bool isDrawingToScreen() const { return _drawingToScreen; }
    void setDrawingToScreen(bool drawingToScreen) { _drawingToScreen = drawingToScreen; }

    // Instance state save / restore (the context's own gstate only).
    void saveGraphicsStateOfContext() { _context->saveGState(); }
    void restoreGraphicsStateOfContext() { _context->restoreGState(); }

    // Drawing helpers used by views and the text system.
    void fillRect(NSRect rect, const NSColor& color);
    void strokeRect(NSRect rect, const NSColor& color, CGFloat lineWidth = 1);
    // A text run at its baseline origin. The run box (origin.x, origin.y - ascender, width,
    // lineHeight; mirrored for unflipped contexts) is recorded from the font's fixed metrics.
    void drawText(std::u16string_view text, NSPoint baselineOrigin, const NSFont& font, const NSColor& color);
    void drawText(std::string_view utf8, NSPoint baselineOrigin, const NSFont& font, const NSColor& color);
    void drawImage(const NSImage& image, NSRect rect, CGFloat alpha = 1);

    const std::vector<CGDisplayOp>& displayList() const { return _context->displayList(); }

private:
    std::shared_ptr<CGContext> _context;
    bool _flipped = false;
    bool _drawingToScreen = true;
};

// Makes a context current for a scope and restores the previous one after it.
class NSGraphicsContextScope {
public:
    explicit NSGraphicsContextScope(std::shared_ptr<NSGraphicsContext> context);
    ~NSGraphicsContextScope();
    NSGraphicsContextScope(const NSGraphicsContextScope&) = delete;
    NSGraphicsContextScope& operator=(const NSGraphicsContextScope&) = delete;

private:
    std::shared_ptr<NSGraphicsContext> _previous;
};

// Fill / frame a rectangle with the current context's fill colour.
void NSRectFill(NSRect rect);
void NSFrameRect(NSRect rect);
void NSFrameRectWithWidth(NSRect rect, CGFloat width);
