/*
 * Reads drawings from the attachment's mergeable data, either through a cached, shared object or
 * as a separate read on each call.
 */
#include "velloe_shared/SVAttachmentInlineDrawingModel.h"

#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVDrawing.h"

std::shared_ptr<SVDrawing> SVAttachmentInlineDrawingModel::drawing() const {
    auto attachment = this->attachment();
    auto data = attachment ? attachment->mergeableData() : std::nullopt;
    // Data that gives no drawing is remembered too, so it is not parsed again until it changes.
    if (data != _readData) {
        _readData = data;
        _drawing = data ? SVDrawing::drawingWithData(*data) : nullptr;
    }
    return _drawing;
}

std::shared_ptr<SVDrawing> SVAttachmentInlineDrawingModel::newDrawingFromMergeableData() const {
    auto attachment = this->attachment();
    auto data = attachment ? attachment->mergeableData() : std::nullopt;
    return data ? SVDrawing::drawingWithData(*data) : nullptr;
}
