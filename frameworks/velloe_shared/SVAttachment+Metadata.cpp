// What recognition found in an attachment, the geometry of scanned pages and drawings, and the
// model object of each attachment kind.
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentGalleryModel.h"
#include "velloe_shared/SVAttachmentInlineDrawingModel.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <fmt/format.h>

namespace K = SVNoteStoreKey;

// Each call makes a new model. SVAttachment::attachmentModel() keeps the one it gets from here, so
// going through that method gives a shared instance. A null attachment gets the plain model.
std::shared_ptr<SVAttachmentModel>
SVAttachmentModel::modelForAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    if (attachment && attachment->isGallery())
        return std::make_shared<SVAttachmentGalleryModel>(attachment);
    if (attachment && attachment->isInlineDrawing())
        return std::make_shared<SVAttachmentInlineDrawingModel>(attachment);
    return std::make_shared<SVAttachmentModel>(attachment);
}

// The cast gives null for an attachment that is not a gallery. Because it starts from the kept
// model, repeated calls answer the same object until the attachment type changes.
std::shared_ptr<SVAttachmentGalleryModel> SVAttachment::galleryModel() {
    return std::dynamic_pointer_cast<SVAttachmentGalleryModel>(attachmentModel());
}

std::shared_ptr<SVAttachmentInlineDrawingModel> SVAttachment::drawingModel() {
    return std::dynamic_pointer_cast<SVAttachmentInlineDrawingModel>(attachmentModel());
}

// The four recognition texts use the sealable accessors because they reveal what the attachment
// shows. Their keys are also listed in sealableKeys() in SVAttachment.cpp, which moves them into
// the sealed record when the note is locked; a further text of this sort needs an entry there.
std::optional<std::string> SVAttachment::handwritingSummary() const {
    return sealableString(K::handwritingSummary);
}
void SVAttachment::setHandwritingSummary(const std::optional<std::string>& summary) {
    setSealableString(K::handwritingSummary, summary);
}
std::optional<std::string> SVAttachment::imageClassificationSummary() const {
    return sealableString(K::imageClassificationSummary);
}
void SVAttachment::setImageClassificationSummary(const std::optional<std::string>& summary) {
    setSealableString(K::imageClassificationSummary, summary);
}
std::optional<std::string> SVAttachment::ocrSummary() const {
    return sealableString(K::ocrSummary);
}
void SVAttachment::setOcrSummary(const std::optional<std::string>& summary) {
    setSealableString(K::ocrSummary, summary);
}
std::optional<std::string> SVAttachment::additionalIndexableText() const {
    return sealableString(K::additionalIndexableText);
}
void SVAttachment::setAdditionalIndexableText(const std::optional<std::string>& text) {
    setSealableString(K::additionalIndexableText, text);
}

// The version numbers are stored as 64-bit integers and narrowed on reading. They are plain
// values, not among the sealed keys, so they stay readable while the note is locked.
int16_t SVAttachment::handwritingSummaryVersion() const {
    return static_cast<int16_t>(integerValueForKey(K::handwritingSummaryVersion));
}
void SVAttachment::setHandwritingSummaryVersion(int16_t version) {
    SVStoreSupport::setValueIfChanged(*this, K::handwritingSummaryVersion, NSAny(int64_t(version)));
}
int16_t SVAttachment::imageClassificationSummaryVersion() const {
    return static_cast<int16_t>(integerValueForKey(K::imageClassificationSummaryVersion));
}
void SVAttachment::setImageClassificationSummaryVersion(int16_t version) {
    SVStoreSupport::setValueIfChanged(*this, K::imageClassificationSummaryVersion, NSAny(int64_t(version)));
}
int16_t SVAttachment::ocrSummaryVersion() const {
    return static_cast<int16_t>(integerValueForKey(K::ocrSummaryVersion));
}
void SVAttachment::setOcrSummaryVersion(int16_t version) {
    SVStoreSupport::setValueIfChanged(*this, K::ocrSummaryVersion, NSAny(int64_t(version)));
}

std::optional<NSData> SVAttachment::fallbackImageData() const {
    return dataValueForKey(K::fallbackImageData);
}
void SVAttachment::setFallbackImageData(const std::optional<NSData>& data) {
    SVStoreSupport::setOptionalData(*this, K::fallbackImageData, data);
}

std::optional<SVCroppingQuad> SVAttachment::croppingQuad() const {
    auto data = dataValueForKey(K::croppingQuadData);
    // No stored data means no quad; otherwise the answer is whatever quadWithData makes of the
    // bytes.
    return data ? SVCroppingQuad::quadWithData(*data) : std::nullopt;
}
void SVAttachment::setCroppingQuad(const std::optional<SVCroppingQuad>& quad) {
    // The explicit optional gives both arms of the conditional one type; an absent quad is passed
    // on as absent data.
    SVStoreSupport::setOptionalData(*this, K::croppingQuadData,
                                    quad ? std::optional<NSData>(quad->dataRepresentation()) : std::nullopt);
}

int16_t SVAttachment::imageFilterType() const {
    return static_cast<int16_t>(integerValueForKey(K::imageFilterType));
}
void SVAttachment::setImageFilterType(int16_t type) {
    SVStoreSupport::setValueIfChanged(*this, K::imageFilterType, NSAny(int64_t(type)));
}

double SVAttachment::originX() const {
    return doubleValueForKey(K::originX);
}
double SVAttachment::originY() const {
    return doubleValueForKey(K::originY);
}
void SVAttachment::setOrigin(NSPoint origin) {
    SVStoreSupport::setValueIfChanged(*this, K::originX, NSAny(origin.x));
    SVStoreSupport::setValueIfChanged(*this, K::originY, NSAny(origin.y));
}
// Nothing stores the rectangle itself: it is put together from the origin and size values at each
// call.
NSRect SVAttachment::bounds() const {
    const NSSize size = this->size();
    return NSMakeRect(originX(), originY(), size.width, size.height);
}
// Origin and size are written separately. willSave watches just the width and height, so moving
// the bounds without resizing them leads to no size notification.
void SVAttachment::setBounds(NSRect bounds) {
    setOrigin(bounds.origin);
    setSize(bounds.size);
}

// The key changes when images are added or removed, since both stamp the update date; a swap that
// leaves the count alone is caught by the date. An attachment A with no date and no images gives
// A-0.000000-0, and one with two images stamped at 700000000.5 gives A-700000000.500000-2.
std::string SVAttachment::ziravazImageCacheKey() const {
    auto date = ziravazUpdateDate();
    return fmt::format("{}-{:.6f}-{}", identifier(), date ? date->timeIntervalSinceReferenceDate : 0.0,
                       ziravazImages().size());
}

// Derived from the kind alone; title() and userTitle() are not consulted.
std::string SVAttachment::defaultTitle() const {
    return defaultTitleForAttachmentType(attachmentType());
}
