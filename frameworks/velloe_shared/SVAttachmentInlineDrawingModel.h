#pragma once
// The model of an inline drawing: the drawing kept in the attachment's data.
#include "foundation/NSData.h"
#include "velloe_shared/SVAttachmentModel.h"
#include <memory>
#include <optional>

class SVDrawing;

class SVAttachmentInlineDrawingModel final : public SVAttachmentModel {
public:
    using SVAttachmentModel::SVAttachmentModel;

    // The drawing of the attachment's current data, read once per change of the data; nullptr
    // when there is no data or it is not a drawing.
    std::shared_ptr<SVDrawing> drawing() const;
    // A new drawing read from the data now (callers may keep and change it).
    std::shared_ptr<SVDrawing> newDrawingFromMergeableData() const;

private:
    mutable std::optional<NSData> _readData;
    mutable std::shared_ptr<SVDrawing> _drawing;
};
