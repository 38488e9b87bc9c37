#pragma once
// The recording drawing context. Nothing is rasterised: every drawing call is appended to a
// display list that tests and dumps read. Each entry carries the transform, alpha and clip in
// force when it was drawn, so both what the code asked for (user space) and where it landed
// (device space) can be checked.
#include "foundation/NSObject.h"
#include "quartzcore/CGColor.h"
#include "quartzcore/CGGeometry.h"
#include "quartzcore/CGImage.h"
#include "quartzcore/CGPath.h"
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class CGDisplayOpKind {
    SaveGState,
    RestoreGState,
    ConcatCTM, // `transform` was concatenated; `ctm` is the result
    Clip,      // `path` intersected into the clip
    Fill,      // `path` filled with `color`
    Stroke,    // `path` stroked with `color` and `lineWidth`
    Text,      // `text` drawn at `point` (baseline origin) in `fontName`/`fontSize`, `color`
    Image,     // `image` drawn into `rect`
};

struct CGDisplayOp {
    CGDisplayOpKind kind = CGDisplayOpKind::SaveGState;
    CGAffineTransform ctm;          // current transform when recorded
    CGAffineTransform transform;    // ConcatCTM only
    CGPath path;                    // Clip, Fill, Stroke
    CGRect rect{};                  // Fill/Stroke/Clip: path bounds; Text: run box; Image: destination
    CGColor color;                  // Fill, Stroke, Text
    CGFloat lineWidth = 0;          // Stroke
    bool evenOdd = false;           // Fill: by the even-odd rule (eoFillPath), else non-zero
    CGFloat alpha = 1;              // global alpha in force
    std::optional<CGRect> clip;     // device-space clip bounds in force; nullopt = unclipped
    std::string text;               // Text, UTF-8
    CGPoint point{};                // Text baseline origin
    std::string fontName;           // Text
    CGFloat fontSize = 0;           // Text
    std::shared_ptr<CGImage> image; // Image
    std::string imageDescription;   // Image: a name or size to show in dumps

    // Where the op landed: rect transformed by ctm.
    CGRect deviceRect() const;
    CGPoint devicePoint() const;
    // One readable line in user space, e.g. `fill rect(0,0,10,10) #FF0000FF`,
    // `text "Hello" at (4,12) System 12 #000000FF`, `image icon into (0,0,16,16)`.
    std::string description() const;
};

class CGContext : public NSObject {
public:
    CGContext() = default;
    [[nodiscard]] static std::shared_ptr<CGContext> make() { return std::make_shared<CGContext>(); }

    // State
    void saveGState();
    void restoreGState(); // an unbalanced restore is ignored and counted
    void concatCTM(const CGAffineTransform& t);
    void translateCTM(CGFloat tx, CGFloat ty);
    void scaleCTM(CGFloat sx, CGFloat sy);
    void rotateCTM(CGFloat radians);
    CGAffineTransform getCTM() const { return _state.ctm; }
    void setFillColor(const CGColor& color) { _state.fill = color; }
    void setStrokeColor(const CGColor& color) { _state.stroke = color; }
    CGColor fillColor() const { return _state.fill; }
    CGColor strokeColor() const { return _state.stroke; }
    void setLineWidth(CGFloat width) { _state.lineWidth = width; }
    CGFloat lineWidth() const { return _state.lineWidth; }
    void setAlpha(CGFloat alpha) { _state.alpha = alpha; }
    CGFloat alpha() const { return _state.alpha; }
    void setFont(std::string name, CGFloat size);
    size_t gStateDepth() const { return _stack.size(); }
    size_t standin_unbalancedRestoreCount() const { return _unbalancedRestores; }

    // Clipping
    void clipToRect(CGRect rect);
    void clipToPath(const CGPath& path);
    // The clip in user space; a very large rectangle when nothing clips.
    CGRect clipBoundingBox() const;

    // Drawing
    void fillRect(CGRect rect);
    void fillPath(const CGPath& path);
    // Fills by the even-odd rule: the parts of the path covered an odd number of times.
    void eoFillPath(const CGPath& path);
    void fillEllipseInRect(CGRect rect);
    void strokeRect(CGRect rect);
    void strokePath(const CGPath& path);
    // A text run at a baseline origin; `runBox` is the run's rectangle in user space as the
    // caller's font metrics give it (zero when unknown). An empty font name means the current font.
    void showText(std::string_view utf8, CGPoint baselineOrigin, std::string_view fontName, CGFloat fontSize,
                  CGColor color, CGRect runBox = {});
    // The same for UTF-16 text, recorded as UTF-8.
    void showUTF16Text(std::u16string_view text, CGPoint baselineOrigin, std::string_view fontName,
                       CGFloat fontSize, CGColor color, CGRect runBox = {});
    void drawImage(CGRect rect, std::shared_ptr<CGImage> image, std::string description = {});

    // The display list
    const std::vector<CGDisplayOp>& displayList() const { return _ops; }
    // Only the ops that draw (fill, stroke, text, image).
    std::vector<CGDisplayOp> drawingOps() const;
    // Empties the list. The entries' storage (text, font names, paths) is kept for the next
    // recording, so drawing the same picture again allocates nothing per entry.
    void clearDisplayList();
    // One description line per op, nested save/restore indented.
    std::string standin_dump() const;

private:
    struct State {
        CGAffineTransform ctm;
        CGColor fill{0, 0, 0, 1};
        CGColor stroke{0, 0, 0, 1};
        CGFloat lineWidth = 1;
        CGFloat alpha = 1;
        std::optional<CGRect> clip; // device space
        std::string fontName;
        CGFloat fontSize = 0;
    };
    State _state;
    std::vector<State> _stack;
    std::vector<CGDisplayOp> _ops;
    // The entries of the last cleared list, taken in order by the next recording for their
    // storage; those before _spareNext are taken.
    std::vector<CGDisplayOp> _spare;
    size_t _spareNext = 0;
    size_t _unbalancedRestores = 0;

    // Appends an entry of the kind with the state in force, every other field as a new entry has it.
    CGDisplayOp& appendOp(CGDisplayOpKind kind);
    // appendOp with the entry's path emptied (its storage kept) for the drawer to make a figure in.
    CGDisplayOp& appendEmptyPathOp(CGDisplayOpKind kind);
    // Fill in what a clip, fill or stroke entry records beside its path, from the state in force.
    void clipToRecordedPath(CGDisplayOp& op);
    void recordFill(CGDisplayOp& op) const;
    void recordStroke(CGDisplayOp& op) const;
    // Whether the address lies in an entry of the list (which appending may move).
    bool inDisplayList(const void* p) const;
    CGDisplayOp& appendText(CGPoint baselineOrigin, std::string_view fontName, CGFloat fontSize,
                            CGColor color, CGRect runBox);
};
