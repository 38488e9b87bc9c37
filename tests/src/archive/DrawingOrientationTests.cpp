// A drawing's orientation as an archive package carries it is the one the drawing model turns
// and sizes it by.
#include "archive/SVArchiveRecords.h"
#include "velloe_shared/SVDrawing.h"

#include <gtest/gtest.h>
#include <numbers>

using Orientations = SVAttachmentArchiveModel::Orientations;

TEST(DrawingOrientation, AnArchivedOrientationTurnsAndSizesTheDrawingAsNamed) {
    struct Case {
        std::optional<Orientations> archived;
        bool landscape;
        double rotation;
    };
    const Case cases[] = {
        {std::nullopt, false, 0},
        {Orientations::down, false, std::numbers::pi},
        {Orientations::left, true, std::numbers::pi / 2},
        {Orientations::right, true, -std::numbers::pi / 2},
    };
    for (const auto& c : cases) {
        const int16_t stored = SVAttachmentArchiveModel::storeValue(c.archived);
        SCOPED_TRACE(stored);
        EXPECT_EQ(SVDrawingOrientationIsLandscape(stored), c.landscape);
        EXPECT_DOUBLE_EQ(SVDrawing::defaultSizeOrientationRotation(stored), c.rotation);
        const NSSize full = SVDrawing::fullSizeForOrientation(NSMakeSize(300, 200), stored);
        EXPECT_EQ(full, c.landscape ? NSMakeSize(200, 300) : NSMakeSize(300, 200));
        // And back: the store's value is read as the same case.
        EXPECT_EQ(SVAttachmentArchiveModel::orientationForStore(stored), c.archived);
    }
}
