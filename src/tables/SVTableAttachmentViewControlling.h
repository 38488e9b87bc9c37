#pragma once
// What the table's attachment and its views ask of the table's view controller (the controller
// adopts it).
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include <memory>

class NSColor;

class SVTableAttachmentViewControlling {
public:
    virtual ~SVTableAttachmentViewControlling() = default;
    // Where the editing viewport goes while the view has no superview yet.
    virtual void setProposedLineFragmentRect(NSRect rect) = 0;
    // The sum of the column widths by the sum of the row heights (runs the first layout once).
    virtual NSSize intrinsicSize() = 0;
    virtual void setHighlightColor(const std::shared_ptr<NSColor>& color) = 0;
    // The accessibility element of the whole table, made with its accessibility controller on
    // first request; nullptr when there is none.
    virtual id tableAccessibilityElement() = 0;
};
