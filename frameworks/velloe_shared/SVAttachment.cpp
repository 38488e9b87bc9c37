/*
 * Implements a note's stored attachment: making and marking it for deletion, its values, media
 * file, gallery pages and ziravaz images, and what is announced after a save. Texts and metadata
 * live in the clear or in a sealed record depending on whether the note is locked, and two sealing
 * methods carry existing values and image files over. Setting the type UTI also sets the
 * attachment type, which picks the model object. willSave notes which changes deserve a
 * notification and didSave posts them, with image changes passed along in a shared flag. The
 * loaders gather what they need first and do file work on a background queue.
 */
#include "velloe_shared/SVAttachment.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/Dispatch.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSON.h"
#include "velloe_shared/SVAttachmentModel.h"
#include "velloe_shared/SVAttachmentZiravazImage.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <algorithm>
#include <atomic>
#include <filesystem>

namespace K = SVNoteStoreKey;

// --- lookups and making ------------------------------------------------------------------------------------

std::shared_ptr<SVAttachment> SVAttachment::attachmentWithIdentifier(const std::string& identifier,
                                                                     NSManagedObjectContext& context) {
    // Null when nothing is found or when the object found is of another class.
    return std::dynamic_pointer_cast<SVAttachment>(
        SVCloudSyncingObject::cloudObjectWithIdentifier(kSVAttachmentEntityName, identifier, context));
}

// Null when there is no note, the note is in no context, or the insertion fails. The type and
// content are left for the caller to set.
std::shared_ptr<SVAttachment> SVAttachment::newAttachmentWithIdentifier(const std::string& identifier,
                                                                        const std::shared_ptr<SVNote>& note) {
    if (!note)
        return nullptr;
    auto context = note->managedObjectContext();
    if (!context)
        return nullptr;
    auto attachment = context->insertNewObject<SVAttachment>(kSVAttachmentEntityName);
    if (!attachment)
        return nullptr;
    // An empty identifier leaves in place whatever the object had after insertion.
    if (!identifier.empty())
        attachment->setIdentifier(identifier);
    attachment->setNote(note);
    return attachment;
}

// Marks rather than removes, so undeleteAttachment can bring the attachment back. The pages of a
// gallery are marked along with it. The notification goes out at once, not at the next save, and
// carries the attachment itself where didSave sends object IDs.
void SVAttachment::deleteAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return;
    attachment->markForDeletion();
    for (auto& page : attachment->subAttachments())
        page->markForDeletion();
    SVStoreSupport::post(SVAttachmentWasDeletedNotification, NSAny(attachment));
}

// Unmarks every page as well, including one that had been marked on its own beforehand, and posts
// nothing.
void SVAttachment::undeleteAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return;
    attachment->unmarkForDeletion();
    for (auto& page : attachment->subAttachments())
        page->unmarkForDeletion();
}

// Types are matched by exact text, not by conformance: public.heic is an image, but a type not
// listed here falls through to a plain file, even if it conforms to public.image. A new format
// therefore needs its own entry.
int16_t SVAttachment::attachmentTypeForUTI(const std::string& uti) {
    if (uti == kSVUTIURL)
        return SVAttachmentTypeURL;
    if (uti == kSVUTIMapItem)
        return SVAttachmentTypeMap;
    if (uti == kSVUTIGallery)
        return SVAttachmentTypeGallery;
    if (uti == kSVUTITable)
        return SVAttachmentTypeTable;
    if (uti == kSVUTIInlineDrawing)
        return SVAttachmentTypeInlineDrawingV1;
    if (uti == kSVUTIInlineDrawingV2)
        return SVAttachmentTypeInlineDrawingV2;
    if (uti == kSVUTIPDF)
        return SVAttachmentTypePDF;
    if (uti == kSVUTIVCard)
        return SVAttachmentTypeVCard;
    if (uti == kSVUTIImage || uti == kSVUTIJPEG || uti == kSVUTIPNG || uti == "public.heic" ||
        uti == "public.tiff" || uti == "com.compuserve.gif") {
        return SVAttachmentTypeImage;
    }
    if (uti == kSVUTIMovie || uti == kSVUTIMPEG4 || uti == kSVUTIMOVMovie || uti == "public.avi") {
        return SVAttachmentTypeMovie;
    }
    if (uti == kSVUTIAudio || uti == "public.mp3" || uti == "public.mpeg-4-audio")
        return SVAttachmentTypeAudio;
    return SVAttachmentTypeFile;
}

// --- values
// ---------------------------------------------------------------------------------------------------

int16_t SVAttachment::attachmentType() const {
    return static_cast<int16_t>(integerValueForKey(K::attachmentType));
}
void SVAttachment::setAttachmentType(int16_t type) {
    setValue(static_cast<int64_t>(type), K::attachmentType);
}

// Keeps the two stored values in step. Calling setAttachmentType by itself changes the kind and
// leaves the UTI as it was.
void SVAttachment::setTypeUTI(const std::string& typeUTI) {
    SVBaseAttachment::setTypeUTI(typeUTI);
    setAttachmentType(attachmentTypeForUTI(typeUTI));
}

// Read through sealableString because these texts belong to the sealed record once the note is
// locked; reading the plain value by key would bypass that.
std::optional<std::string> SVAttachment::title() const {
    return sealableString(K::title);
}
void SVAttachment::setTitle(const std::optional<std::string>& title) {
    setSealableString(K::title, title);
}
std::optional<std::string> SVAttachment::userTitle() const {
    return sealableString(K::userTitle);
}
void SVAttachment::setUserTitle(const std::optional<std::string>& title) {
    setSealableString(K::userTitle, title);
}
std::optional<std::string> SVAttachment::summary() const {
    return sealableString(K::summary);
}
void SVAttachment::setSummary(const std::optional<std::string>& summary) {
    setSealableString(K::summary, summary);
}

bool SVAttachment::isInNoteTitleOrSnippet() const {
    // The note knows where its title and snippet end, so it answers; an attachment without a note
    // is in neither.
    auto owner = note();
    return owner && owner->isAttachmentInTitleOrSnippet(*this);
}

std::optional<std::string> SVAttachment::urlString() const {
    return sealableString(K::urlString);
}
void SVAttachment::setUrlString(const std::optional<std::string>& url) {
    setSealableString(K::urlString, url);
}

// --- sealed values of a locked note's attachment

namespace {

// The values a locked note's attachment keeps sealed, and the key each has in the sealed record.
const std::vector<std::string>& sealableKeys() {
    // Built at first use, so it does not depend on the key strings of another source file being
    // initialized first. A text with sealable accessors has to be listed here, or its clear value
    // stays in the store after locking.
    static const std::vector<std::string> keys{K::title,
                                               K::userTitle,
                                               K::summary,
                                               K::urlString,
                                               K::metadataData,
                                               K::handwritingSummary,
                                               K::imageClassificationSummary,
                                               K::ocrSummary,
                                               K::additionalIndexableText};
    return keys;
}

} // namespace

// Call this once the note counts as locked; before that it does nothing and reports success.
std::expected<void, NSError> SVAttachment::sealValuesForLockedNote() {
    if (!isPasswordProtected())
        return {};
    // The metadata is data in the clear and text in the sealed record.
    NSDictionary extra;
    // Because the metadata is stored as bytes, it is converted here and handed over separately,
    // and the loop below leaves its key out of the string values.
    if (auto data = dataValueForKey(K::metadataData); data && !data->empty())
        extra[K::metadataData] = NSAny(data->toString());
    std::vector<std::string> keys;
    for (auto& key : sealableKeys()) {
        if (key != K::metadataData)
            keys.push_back(key);
    }
    if (auto sealed = sealStringValues(keys, std::move(extra)); !sealed)
        return sealed;
    // The clear copy goes only after sealing has succeeded. Clearing it earlier would lose the
    // metadata if sealing failed.
    setValue(NSAny(), K::metadataData);
    return {};
}

std::optional<NSURL> SVAttachment::URL() const {
    auto text = urlString();
    if (!text)
        return std::nullopt;
    return NSURL::URLWithString(*text);
}

void SVAttachment::setURL(const std::optional<NSURL>& url) {
    setUrlString(url ? std::optional<std::string>(url->absoluteString()) : std::nullopt);
}

// Missing, empty and unreadable metadata all give an empty dictionary, as does valid JSON that
// isn't an object, such as [1], so a caller can't tell these apart.
NSDictionary SVAttachment::metadata() const {
    std::optional<NSData> data;
    if (isPasswordProtected()) {
        // The sealed text is turned back into bytes so that both cases share the JSON reading
        // below.
        if (auto text = sealableString(K::metadataData))
            data = NSData::fromString(*text);
    } else {
        data = dataValueForKey(K::metadataData);
    }
    if (!data || data->empty())
        return {};
    auto value = NSJSONSerialization::JSONObjectWithData(*data);
    if (!value || !value->dictionary())
        return {};
    return *value->dictionary();
}

std::optional<SVAttachment::Location> SVAttachment::location() const {
    NSDictionary values = metadata();
    auto latitude = values.find(SVAttachmentMetadataLatitudeKey);
    auto longitude = values.find(SVAttachmentMetadataLongitudeKey);
    // Both coordinates must be there and be numbers; one alone is no place.
    if (latitude == values.end() || longitude == values.end() || !latitude->second.isNumber() ||
        !longitude->second.isNumber())
        return std::nullopt;
    Location place{latitude->second.doubleValue(), longitude->second.doubleValue()};
    // Written as a negated range test so that NaN, which fails every comparison, is refused along
    // with values such as latitude 91. The limits themselves, 90 and -180 for example, pass.
    if (!(place.latitude >= -90 && place.latitude <= 90 && place.longitude >= -180 && place.longitude <= 180))
        return std::nullopt;
    return place;
}

bool SVAttachment::addLocationWithLatitude(double latitude, double longitude) {
    // The same ranges as in location(), so that what is stored here is not refused when read back.
    if (!(latitude >= -90 && latitude <= 90 && longitude >= -180 && longitude <= 180))
        return false;
    // Starts from the existing dictionary because setMetadata replaces everything; the title, URL
    // and other entries survive.
    NSDictionary values = metadata();
    values[SVAttachmentMetadataLatitudeKey] = latitude;
    values[SVAttachmentMetadataLongitudeKey] = longitude;
    setMetadata(values);
    return true;
}

// Replaces the whole dictionary. An empty one removes the stored value, from the sealed record if
// the note is locked.
void SVAttachment::setMetadata(const NSDictionary& metadata) {
    if (metadata.empty()) {
        if (isPasswordProtected()) {
            setSealableString(K::metadataData, std::nullopt);
            return;
        }
        setValue(NSAny(), K::metadataData);
        return;
    }
    auto data = NSJSONSerialization::dataWithJSONObject(NSAny(metadata));
    // Values JSON can't express leave the previous metadata untouched; the caller learns of it
    // only through the log.
    if (!data) {
        SVStoreSupport::coreDataLog().error(
            "Attachment metadata holds values that cannot be stored {attachment: %@}",
            shortLoggingDescription());
        return;
    }
    if (isPasswordProtected()) {
        setSealableString(K::metadataData, data->toString());
        return;
    }
    setValue(*data, K::metadataData);
}

NSSize SVAttachment::size() const {
    return NSSize{doubleValueForKey(K::sizeWidth), doubleValueForKey(K::sizeHeight)};
}

// willSave watches these two keys: a change to either on an object saved before leads to a size
// notification.
void SVAttachment::setSize(NSSize size) {
    SVStoreSupport::setValueIfChanged(*this, K::sizeWidth, NSAny(size.width));
    SVStoreSupport::setValueIfChanged(*this, K::sizeHeight, NSAny(size.height));
}

int16_t SVAttachment::orientation() const {
    return static_cast<int16_t>(integerValueForKey(K::orientation));
}
void SVAttachment::setOrientation(int16_t orientation) {
    setValue(static_cast<int64_t>(orientation), K::orientation);
}
std::optional<NSDate> SVAttachment::ziravazUpdateDate() const {
    return dateValueForKey(K::ziravazUpdateDate);
}
void SVAttachment::setZiravazUpdateDate(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::ziravazUpdateDate, date);
}
std::optional<NSData> SVAttachment::mergeableData() const {
    return dataValueForKey(K::mergeableData);
}
// A change here is announced as a load after the save and, for an inline drawing, as a drawing
// change too.
void SVAttachment::setMergeableData(const std::optional<NSData>& data) {
    SVStoreSupport::setOptionalData(*this, K::mergeableData, data);
}

bool SVAttachment::isUnsupported() const {
    return SVBaseAttachment::isUnsupported();
}

// --- media
// -------------------------------------------------------------------------------------------------------

std::shared_ptr<SVMedia> SVAttachment::media() const {
    return relatedObject<SVMedia>(K::media);
}
void SVAttachment::setMedia(const std::shared_ptr<SVMedia>& media) {
    setRelatedObject(K::media, media);
}

std::optional<NSURL> SVAttachment::mediaURL() const {
    auto media = this->media();
    return media ? media->mediaURL() : std::nullopt;
}

// Stricter than mediaURL(): the URL is given only when the media reports that it has its file.
std::optional<NSURL> SVAttachment::ziravazItemURL() const {
    auto media = this->media();
    if (!media || !media->hasFile())
        return std::nullopt;
    return media->mediaURL();
}

// --- gallery pages
// ---------------------------------------------------------------------------------------------------

std::shared_ptr<SVAttachment> SVAttachment::parentAttachment() const {
    return relatedObject<SVAttachment>(K::parentAttachment);
}
void SVAttachment::setParentAttachment(const std::shared_ptr<SVAttachment>& parent) {
    // An attachment can't be its own parent. Setting the parent it already has writes nothing, so
    // the object isn't marked as changed; null detaches it.
    if (parent.get() == this || parent == parentAttachment())
        return;
    setRelatedObject(K::parentAttachment, parent);
}
std::vector<std::shared_ptr<SVAttachment>> SVAttachment::subAttachments() const {
    return relatedObjects<SVAttachment>(K::subAttachments);
}
void SVAttachment::addSubAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment || attachment.get() == this)
        return;
    addRelatedObject(K::subAttachments, attachment);
    // A page takes over the gallery's note. If the gallery has none yet, the page keeps the note
    // it had.
    if (auto note = this->note(); note && attachment->note() != note)
        attachment->setNote(note);
}
// Past the end the answer is null. The pages are fetched anew at each call, so a loop over them
// does better with subAttachments().
std::shared_ptr<SVAttachment> SVAttachment::subAttachmentAtIndex(NSUInteger index) const {
    auto pages = subAttachments();
    return index < pages.size() ? pages[index] : nullptr;
}

// For a gallery page the parent is the gallery, and for other attachments it is the note.
std::shared_ptr<SVCloudSyncingObject> SVAttachment::parentCloudObject() const {
    if (auto parent = parentAttachment())
        return parent;
    return note();
}

// --- ziravaz images
// -------------------------------------------------------------------------------------------------------

std::vector<SVAttachmentZiravazImageInfo> SVAttachment::ziravazImages() const {
    std::vector<SVAttachmentZiravazImageInfo> result;
    for (auto& image : relatedObjects<SVAttachmentZiravazImage>(K::ziravazImages)) {
        result.push_back(SVAttachmentZiravazImageInfo{image->identifier(),
                                                      NSSize{image->width(), image->height()}, image->scale(),
                                                      image->appearanceType(), image->ziravazImageURL()});
    }
    // Smallest pixel area first, the order attachmentZiravazImageWithMinSize relies on. Equal
    // areas are ordered by identifier, so the result doesn't depend on how the store returns the
    // images.
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        // The scale counts twice because it stretches both sides: 100 x 100 at scale 2 is 40,000
        // pixels and comes after 150 x 150 at scale 1 with 22,500.
        double areaA = a.size.width * a.size.height * a.scale * a.scale;
        double areaB = b.size.width * b.size.height * b.scale * b.scale;
        return areaA != areaB ? areaA < areaB : a.identifier < b.identifier;
    });
    return result;
}

bool SVAttachment::hasZiravazImages() const {
    return relatedObjectCount(K::ziravazImages) > 0;
}

// minSize is in points at the given scale, so stored sizes are converted to that scale before
// comparing. An image of 100 x 100 at scale 2 counts as 200 x 200 when scale 1 is asked for and
// meets a minimum of 150, but at scale 2 it counts as 100 x 100 and doesn't. If nothing is big
// enough, the largest image with a file is the answer. The lower bound of 1e-9 keeps a scale of
// zero from dividing by zero.
std::optional<SVAttachmentZiravazImageInfo>
SVAttachment::attachmentZiravazImageWithMinSize(NSSize minSize, double scale) const {
    std::optional<SVAttachmentZiravazImageInfo> largest;
    for (auto& image : ziravazImages()) {
        // A record whose picture isn't on disk is passed over, so it can't hide another that can
        // be shown.
        if (!NSFileManager::defaultManager()->fileExistsAtPath(image.ziravazImageURL.path()))
            continue;
        // Images are in order of pixel area: the first big enough is the smallest that fits.
        double pixelScale = image.scale / std::max(scale, 1e-9);
        if (image.size.width * pixelScale >= minSize.width &&
            image.size.height * pixelScale >= minSize.height)
            return image;
        // The images come in rising order, so the last one stored here is the largest in area.
        largest = image;
    }
    return largest;
}

// Inserts the record, seals the picture if the note is locked, then writes the file. When sealing
// or writing fails, the new record is deleted again, so none is left without a picture. The
// context is not saved here.
std::expected<SVAttachmentZiravazImageInfo, NSError>
SVAttachment::addZiravazImage(const NSData& pngData, NSSize size, double scale, int16_t appearanceType) {
    auto context = managedObjectContext();
    if (!context) {
        return std::unexpected(NSError::withDescription(SVErrorDomain, SVErrorCodeMediaFile,
                                                        "The attachment is not in a store."));
    }
    auto image = context->insertNewObject<SVAttachmentZiravazImage>(kSVAttachmentZiravazImageEntityName);
    if (!image) {
        return std::unexpected(NSError::withDescription(SVErrorDomain, SVErrorCodeMediaFile,
                                                        "No ziravaz images in this store."));
    }
    std::string identifier = SVStoreSupport::newIdentifier();
    image->setValue(identifier, K::identifier);
    image->setValue(size.width, K::width);
    image->setValue(size.height, K::height);
    image->setValue(scale, K::scale);
    image->setValue(static_cast<int64_t>(appearanceType), K::appearanceType);
    // shared_from_this needs the attachment to be owned by a shared_ptr already; otherwise it
    // throws.
    image->setRelatedObject(K::attachment, std::static_pointer_cast<NSManagedObject>(shared_from_this()));
    NSURL url = image->ziravazImageURL();
    // Stays empty for an unlocked note, and then the PNG itself is written below.
    std::optional<NSData> sealed;
    if (isPasswordProtected()) {
        // A picture of a locked note's attachment shows what the note holds.
        auto note = this->note();
        // Being protected without a note means there is no key record to seal with, so this is
        // treated as locked and the clear picture is not written.
        auto result = note ? SVCryptor::sealDetachedData(note->identifier(), note->cryptoRecord(), pngData)
                           : std::expected<NSData, NSError>(
                                 std::unexpected(NSError(SVErrorDomain, SVErrorCodeNoteLocked)));
        if (!result) {
            context->deleteObject(image);
            return std::unexpected(
                NSError::withDescription(SVErrorDomain, SVErrorCodeNoteLocked,
                                         "The ziravaz image of a locked note cannot be sealed."));
        }
        sealed = std::move(*result);
    }
    std::error_code ignored;
    // A failure here is ignored because the write right after it fails as well and reports the
    // error.
    std::filesystem::create_directories(std::filesystem::path(url.path()).parent_path(), ignored);
    auto written = NSDataWriteToFile(sealed ? *sealed : pngData, url.path(), true);
    if (!written) {
        context->deleteObject(image);
        return std::unexpected(
            NSError(SVErrorDomain, SVErrorCodeMediaFile,
                    NSDictionary{{NSLocalizedDescriptionKey,
                                  NSAny(std::string("The ziravaz image cannot be written."))},
                                 {NSUnderlyingErrorKey,
                                  NSAny(NSError::make(written.error().domain(), written.error().code()))}}));
    }
    // Tells the next willSave that images changed, while the new date gives the image cache key
    // another value.
    _ziravazImagesChanged = true;
    setZiravazUpdateDate(NSDate::now());
    return SVAttachmentZiravazImageInfo{identifier, size, scale, appearanceType, url};
}

// Run this after the note has become locked, since addZiravazImage seals by looking at the lock
// state. The files are read as clear pictures, so it belongs once to each locking. An error stops
// the loop: images before it are sealed, while the failing one and those after it keep their
// records.
std::expected<void, NSError> SVAttachment::sealZiravazImagesForLockedNote() {
    auto context = managedObjectContext();
    if (!context || !isPasswordProtected())
        return {};
    for (auto& image : relatedObjects<SVAttachmentZiravazImage>(K::ziravazImages)) {
        if (auto clear = NSDataWithContentsOfURL(image->ziravazImageURL())) {
            auto added = addZiravazImage(*clear, NSSize{image->width(), image->height()}, image->scale(),
                                         image->appearanceType());
            if (!added)
                return std::unexpected(added.error());
        }
        // Deleted after the sealed copy exists, so a failure above keeps the picture. An image
        // whose file can't be read is dropped without a replacement.
        context->deleteObject(image);
    }
    return {};
}

void SVAttachment::removeAllZiravazImages() {
    auto context = managedObjectContext();
    if (!context)
        return;
    auto images = relatedObjects<SVAttachmentZiravazImage>(K::ziravazImages);
    // With nothing to remove, the date stays as it is and cached pictures remain valid.
    if (images.empty())
        return;
    for (auto& image : images)
        context->deleteObject(image);
    _ziravazImagesChanged = true;
    setZiravazUpdateDate(NSDate::now());
}

namespace {

// Runs `work` on a background queue unless cancelled before it starts or while it runs.
SVAttachment::SVCancelBlock runCancellable(std::function<void(const std::atomic<bool>& cancelled)> work) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // The queued block shares ownership of the flag, so the reference given to the work stays
    // valid even if the caller drops the cancel block.
    DispatchQueue::globalQueue(DispatchQoS::Utility)->async([cancelled, work = std::move(work)] {
        if (!cancelled->load())
            work(*cancelled);
    });
    // Cancelling sets the flag and returns at once; it doesn't wait. Work that has begun must look
    // at the flag itself, as both loaders do before calling completion.
    return [cancelled] { cancelled->store(true); };
}

} // namespace

SVAttachment::SVCancelBlock
SVAttachment::loadMediaDataWithCompletion(std::function<void(std::optional<NSData>)> completion) const {
    // The URL is read before queueing, so the background work doesn't touch the managed object.
    std::optional<NSURL> url = mediaURL();
    return runCancellable([url, completion = std::move(completion)](const std::atomic<bool>& cancelled) {
        std::optional<NSData> data;
        if (url) {
            if (auto read = NSDataWithContentsOfURL(*url))
                data = std::move(*read);
        }
        // Completion runs on the background queue, with nullopt if there is no URL or reading
        // failed, and is not called once the cancellation is seen.
        if (!cancelled.load() && completion)
            completion(std::move(data));
    });
}

SVAttachment::SVCancelBlock SVAttachment::loadZiravazImageWithMinSize(
    NSSize minSize, double scale,
    std::function<void(std::optional<SVAttachmentZiravazImageInfo>, std::optional<NSData>)> completion)
    const {
    // The image is chosen, and the note's crypto record copied, on the calling thread; file
    // reading and opening are what the background work does.
    auto image = attachmentZiravazImageWithMinSize(minSize, scale);
    // A locked note's images are sealed: opened with its key, off this queue.
    std::optional<std::pair<std::string, SVCryptoRecord>> sealing;
    if (isPasswordProtected()) {
        auto note = this->note();
        // Without a note there is nothing to open the picture with. The image is dropped, so
        // completion receives nothing instead of sealed bytes.
        sealing = note ? std::optional(std::pair(note->identifier(), note->cryptoRecord())) : std::nullopt;
        if (!sealing)
            image.reset();
    }
    return runCancellable(
        [image, sealing, completion = std::move(completion)](const std::atomic<bool>& cancelled) {
            std::optional<NSData> data;
            if (image) {
                if (auto read = NSDataWithContentsOfURL(image->ziravazImageURL)) {
                    if (!sealing) {
                        data = std::move(*read);
                    } else if (auto opened =
                                   SVCryptor::openDetachedData(sealing->first, sealing->second, *read)) {
                        data = std::move(*opened);
                    }
                }
            }
            if (!cancelled.load() && completion)
                completion(data ? image : std::nullopt, std::move(data));
        });
}

std::shared_ptr<SVAttachmentModel> SVAttachment::attachmentModel() {
    // One model per kind: a gallery's or a drawing's model knows its pages or its drawing.
    if (!_model || _model->attachmentType() != attachmentType())
        _model =
            SVAttachmentModel::modelForAttachment(std::static_pointer_cast<SVAttachment>(shared_from_this()));
    return _model;
}

// The setters here do not call this themselves; whoever edits the attachment calls it once the
// edit is done, so that the change is counted and dated.
void SVAttachment::attachmentDidChange() {
    updateChangeCount();
    setModificationDate(NSDate::now());
}

// --- life cycle
// ---------------------------------------------------------------------------------------------------------

void SVAttachment::willSave() {
    SVBaseAttachment::willSave();
    if (isDeleted()) {
        _postDidLoad = _postDidChangeSize = _postZiravazImagesDidUpdate = false;
        return;
    }
    // Asked key by key: the changed values themselves (a table's stored form among them) are
    // not copied.
    auto has = [&](const std::string& key) { return hasChangedValueForKey(key); };
    // Evaluated before the save because Core Data clears the changed values once it is complete. A
    // new attachment counts as loaded whatever its values.
    _postDidLoad = isInserted() || has(K::media) || has(K::mergeableData) || has(K::urlString);
    // A new attachment has no earlier size, so its first one isn't reported as a change.
    _postDidChangeSize = !isInserted() && (has(K::sizeWidth) || has(K::sizeHeight));
    _postInlineDrawingDidChange = isInlineDrawing() && !isInserted() && has(K::mergeableData);
    // The flag covers images added or removed through this class; the key test also catches a
    // relationship changed in another way.
    _postZiravazImagesDidUpdate = _ziravazImagesChanged || has(K::ziravazImages);
    _ziravazImagesChanged = false;
}

void SVAttachment::didSave() {
    SVBaseAttachment::didSave();
    // After the save a new object has its permanent ID. Posting the ID instead of the object lets
    // observers on other contexts fetch their own copy.
    auto objectID = this->objectID();
    if (!objectID)
        return;
    if (_postDidLoad)
        SVStoreSupport::post(SVAttachmentDidLoadNotification, NSAny(objectID));
    if (_postDidChangeSize)
        SVStoreSupport::post(SVAttachmentDidChangeSizeNotification, NSAny(objectID));
    if (_postInlineDrawingDidChange) {
        SVStoreSupport::post(SVAttachmentInlineDrawingMergeableDataDidChangeNotification, NSAny(objectID));
    }
    if (_postZiravazImagesDidUpdate)
        SVStoreSupport::post(SVAttachmentZiravazImagesDidUpdateNotification, NSAny(objectID));
    // Cleared so that a later save doesn't announce the same changes again.
    _postDidLoad = _postDidChangeSize = _postInlineDrawingDidChange = _postZiravazImagesDidUpdate = false;
}

void SVAttachment::prepareForDeletion() {
    SVBaseAttachment::prepareForDeletion();
    _model.reset();
}

// Decides by kind, so each UTI that maps to a listed kind is covered: public.heic counts as an
// image and is supported, while public.url is not. Kinds not listed, among them tables, galleries
// and plain files, are refused, and so is a kind added later until it is listed.
bool SVAttachment::isTypeUTISupportedForPasswordProtectedNotes(const std::string& typeUTI) {
    switch (SVAttachment::attachmentTypeForUTI(typeUTI)) {
    case SVAttachmentTypeImage:
    case SVAttachmentTypeMovie:
    case SVAttachmentTypeAudio:
    case SVAttachmentTypePDF:
    case SVAttachmentTypeInlineDrawingV1:
    case SVAttachmentTypeInlineDrawingV2:
        return true;
    default:
        return false;
    }
}

// The constants SVAttachment.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVAttachmentEntityName = "SVAttachment";
// attachmentTypeForUTI compares these by exact text, and attachments store them, so changing one
// would turn existing attachments of that type into plain files when their type is next worked
// out.
VELLOE_CONSTANT_INIT const std::string kSVUTIURL = "public.url";
VELLOE_CONSTANT_INIT const std::string kSVUTIImage = "public.image";
VELLOE_CONSTANT_INIT const std::string kSVUTIJPEG = "public.jpeg";
VELLOE_CONSTANT_INIT const std::string kSVUTIPNG = "public.png";
VELLOE_CONSTANT_INIT const std::string kSVUTIPDF = "com.adobe.pdf";
VELLOE_CONSTANT_INIT const std::string kSVUTIMovie = "public.movie";
VELLOE_CONSTANT_INIT const std::string kSVUTIMPEG4 = "public.mpeg-4";
VELLOE_CONSTANT_INIT const std::string kSVUTIMOVMovie = "public.mov-movie";
VELLOE_CONSTANT_INIT const std::string kSVUTIAudio = "public.audio";
VELLOE_CONSTANT_INIT const std::string kSVUTIVCard = "public.vcard";
VELLOE_CONSTANT_INIT const std::string kSVUTIMapItem = "com.corvane.velloe.map-item";
VELLOE_CONSTANT_INIT const std::string kSVUTIGallery = "com.corvane.velloe.gallery";
VELLOE_CONSTANT_INIT const std::string kSVUTITable = "com.corvane.velloe.table";
// Two drawing types exist side by side: this one maps to the V1 kind and the next to V2, so they
// must stay distinct.
VELLOE_CONSTANT_INIT const std::string kSVUTIInlineDrawing = "com.corvane.velloe.inlinedrawing";
VELLOE_CONSTANT_INIT const std::string kSVUTIInlineDrawingV2 = "com.corvane.velloe.drawing";
// These names are keys inside the stored metadata JSON; renaming one would make entries already
// saved under the old name unreachable.
VELLOE_CONSTANT_INIT const std::string SVAttachmentMetadataURLKey = "SVAttachmentMetadataURL";
VELLOE_CONSTANT_INIT const std::string SVAttachmentMetadataTitleKey = "SVAttachmentMetadataTitle";
VELLOE_CONSTANT_INIT const std::string SVAttachmentMetadataDescriptionKey = "SVAttachmentMetadataDescription";
VELLOE_CONSTANT_INIT const std::string SVAttachmentMetadataMapItemDataKey = "SVAttachmentMetadataMapItemData";
VELLOE_CONSTANT_INIT const std::string SVAttachmentMetadataLatitudeKey = "SVAttachmentMetadataLatitude";
VELLOE_CONSTANT_INIT const std::string SVAttachmentMetadataLongitudeKey = "SVAttachmentMetadataLongitude";
