#pragma once
// The four corners a scanned page was cut along in its camera image (image coordinates, points).
// Stored as 8 little-endian doubles; bytes of any other length are not a quad.
#include "foundation/NSData.h"
#include "foundation/NSGeometry.h"
#include <optional>
#include <string>

struct SVCroppingQuad {
    NSPoint topLeft{};
    NSPoint topRight{};
    NSPoint bottomLeft{};
    NSPoint bottomRight{};

    bool operator==(const SVCroppingQuad&) const = default;

    // The stored form, and back (nullopt for bytes of the wrong length or corners that are not
    // finite numbers).
    NSData dataRepresentation() const;
    static std::optional<SVCroppingQuad> quadWithData(const NSData& data);
    // One corner a line, in the order above, with a trailing newline.
    std::string description() const;
    // The smallest rectangle that holds the four corners.
    NSRect boundingRect() const;
};
