#pragma once
// A drawing as the store keeps it in an inline drawing attachment's data: strokes of points on a
// canvas, with the rectangle the ink covers (`bounds`) and the canvas it was drawn on
// (`fullBounds`). The system only reads drawings (it shows their preview images); the value is
// opaque to it apart from these rectangles, which size the drawing in the text.
//
// Stored form: the text "VDRW" and a version byte, then a JSON object
//   {"bounds":[x,y,w,h],"fullBounds":[x,y,w,h],"strokes":[{"width":2,"points":[[x,y],...]}, ...]}
// Bytes that are not this form (wrong header, bad JSON, nesting deeper than a stroke list,
// rectangles that are not four finite numbers, a negative size) give no drawing.
#include "foundation/NSData.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include <cstdint>
#include <memory>
#include <vector>

// Orientation of a drawing's canvas (the attachment's `orientation`). The numbers are the ones
// the attachment stores and archive packages carry, so they never change.
enum : int16_t {
    SVDrawingOrientationUp = 0,
    SVDrawingOrientationDown = 1,
    SVDrawingOrientationLeft = 2,  // turned a quarter counterclockwise
    SVDrawingOrientationRight = 3, // turned a quarter clockwise
};
bool SVDrawingOrientationIsLandscape(int16_t orientation);

struct SVDrawingStroke {
    CGFloat width = 2.0;
    std::vector<NSPoint> points;
    bool operator==(const SVDrawingStroke&) const = default;
};

class SVDrawing : public NSObject {
public:
    SVDrawing() = default;
    SVDrawing(NSRect bounds, NSRect fullBounds, std::vector<SVDrawingStroke> strokes)
        : _bounds(bounds), _fullBounds(fullBounds), _strokes(std::move(strokes)) {}

    // The drawing of stored bytes; nullptr when they are not a drawing.
    static std::shared_ptr<SVDrawing> drawingWithData(const NSData& data);
    NSData dataRepresentation() const;

    // What the ink covers, and the canvas.
    NSRect bounds() const { return _bounds; }
    NSRect fullBounds() const { return _fullBounds; }
    const std::vector<SVDrawingStroke>& strokes() const { return _strokes; }

    // The canvas of a new drawing (points), and the pixel size of the preview that counts as
    // the drawing's finished preview.
    static NSSize defaultSize();
    static NSSize defaultPixelSize();
    // A size as it stands in the orientation (sides swapped for landscape).
    static NSSize fullSizeForOrientation(NSSize size, int16_t orientation);
    // The rotation (radians, counterclockwise) that stands a preview drawn upright in the
    // orientation.
    static CGFloat defaultSizeOrientationRotation(int16_t orientation);

private:
    NSRect _bounds{};
    NSRect _fullBounds{};
    std::vector<SVDrawingStroke> _strokes;
};
