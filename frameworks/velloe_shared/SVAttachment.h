#pragma once
// An attachment of a note: a file (image, movie, PDF, ...) kept as media, a link, a scanned
// gallery of pages, a table or a drawing whose data is stored with the attachment. It stands at
// its attachment character in the note's text.
#include "foundation/NSAny.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSURL.h"
#include "velloe_shared/SVBaseAttachment.h"
#include "velloe_shared/SVCroppingQuad.h"
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SVMedia;
class SVAttachmentModel;
class SVAttachmentGalleryModel;
class SVAttachmentInlineDrawingModel;
class SVAttachmentZiravazImage;
class NSManagedObjectContext;

extern const std::string kSVAttachmentEntityName;

// The 16-bit kind of an attachment (`attachmentType`).
enum : int16_t {
    SVAttachmentTypeFile = 0, // any other file
    SVAttachmentTypeImage = 1,
    SVAttachmentTypeMovie = 2,
    SVAttachmentTypeAudio = 3,
    SVAttachmentTypePDF = 4,
    SVAttachmentTypeURL = 5, // a link
    SVAttachmentTypeMap = 6, // a map item
    SVAttachmentTypeVCard = 7,
    SVAttachmentTypeInlineDrawingV1 = 10,
    SVAttachmentTypeGallery = 11, // scanned-document gallery
    SVAttachmentTypeTable = 12,
    SVAttachmentTypeInlineDrawingV2 = 13,
};

// Type identifiers the store gives meaning to.
extern const std::string kSVUTIURL;
extern const std::string kSVUTIImage;
extern const std::string kSVUTIJPEG;
extern const std::string kSVUTIPNG;
extern const std::string kSVUTIPDF;
extern const std::string kSVUTIMovie;
extern const std::string kSVUTIMPEG4;
extern const std::string kSVUTIMOVMovie;
extern const std::string kSVUTIAudio;
extern const std::string kSVUTIVCard;
extern const std::string kSVUTIMapItem;
extern const std::string kSVUTIGallery;
extern const std::string kSVUTITable;
extern const std::string kSVUTIInlineDrawing;
extern const std::string kSVUTIInlineDrawingV2;

// Metadata keys of shared links and map items.
extern const std::string SVAttachmentMetadataURLKey;
extern const std::string SVAttachmentMetadataTitleKey;
extern const std::string SVAttachmentMetadataDescriptionKey;
extern const std::string SVAttachmentMetadataMapItemDataKey;
extern const std::string SVAttachmentMetadataLatitudeKey;
extern const std::string SVAttachmentMetadataLongitudeKey;

// A rendered preview image of an attachment, kept as a PNG file in the store's media folder.
struct SVAttachmentZiravazImageInfo {
    std::string identifier;
    NSSize size;                // in points
    double scale = 1;           // pixels per point
    int16_t appearanceType = 0; // 0 light, 1 dark
    NSURL ziravazImageURL;      // the file
};

class SVAttachment final : public SVBaseAttachment {
public:
    // --- lookups and making (on the context's queue) ---------------------------------------------
    static std::shared_ptr<SVAttachment> attachmentWithIdentifier(const std::string& identifier,
                                                                  NSManagedObjectContext& context);
    static std::shared_ptr<SVAttachment> cloudObjectWithIdentifier(const std::string& identifier,
                                                                   NSManagedObjectContext& context) {
        return attachmentWithIdentifier(identifier, context);
    }
    // A new attachment of the note with the identifier (fresh when empty); not yet in the text.
    static std::shared_ptr<SVAttachment> newAttachmentWithIdentifier(const std::string& identifier,
                                                                     const std::shared_ptr<SVNote>& note);
    // Marks the attachment (and its gallery pages) for deletion and posts
    // SVAttachmentWasDeletedNotification with it.
    static void deleteAttachment(const std::shared_ptr<SVAttachment>& attachment);
    static void undeleteAttachment(const std::shared_ptr<SVAttachment>& attachment);
    // Removes an attachment that never reached the text (and its media) from its context at once,
    // without the deletion notification an undoable delete posts.
    static void purgeAttachment(const std::shared_ptr<SVAttachment>& attachment);
    // The title of an attachment of a kind that came without a name ("Image", "Attachment", ...).
    static std::string defaultTitleForAttachmentType(int16_t attachmentType);
    // The kind that belongs to a type identifier.
    static int16_t attachmentTypeForUTI(const std::string& typeUTI);
    // Whether a locked note can hold attachments of the type: images, movies, audio, PDF documents
    // and drawings; tables, galleries, links and other files not.
    static bool isTypeUTISupportedForPasswordProtectedNotes(const std::string& typeUTI);

    // --- locked notes -------------------------------------------------------------------------------
    // The attachment of a locked note keeps its title, user title, summary, link and metadata
    // sealed with the note's key (`encryptedValues`); they read as nil while the note is not
    // open in this process, and setting them needs it open. Its media file is sealed the same
    // way (SVMedia). Called by the note as it is locked, after its own text is sealed: moves the
    // values in the clear into the sealed form.
    [[nodiscard]] std::expected<void, NSError> sealValuesForLockedNote();

    // --- values ------------------------------------------------------------------------------------
    int16_t attachmentType() const;
    void setAttachmentType(int16_t type);
    // Also sets the attachment type that belongs to the identifier.
    void setTypeUTI(const std::string& typeUTI) override;
    std::optional<std::string> title() const;
    void setTitle(const std::optional<std::string>& title);
    std::optional<std::string> userTitle() const;
    void setUserTitle(const std::optional<std::string>& title);
    std::optional<std::string> summary() const;
    void setSummary(const std::optional<std::string>& summary);
    // A link attachment's target.
    std::optional<NSURL> URL() const;
    void setURL(const std::optional<NSURL>& url);
    std::optional<std::string> urlString() const;
    void setUrlString(const std::optional<std::string>& url);
    // Extra values of links and map items (plain values only).
    NSDictionary metadata() const;
    void setMetadata(const NSDictionary& metadata);
    // Where the attachment was made (a picture's place), kept with its metadata; nothing when it
    // has none or the stored values are not a place on Earth.
    struct Location {
        double latitude = 0;
        double longitude = 0;
    };
    std::optional<Location> location() const;
    // Sets the place (latitude -90 ... 90, longitude -180 ... 180); other values are refused.
    [[nodiscard]] bool addLocationWithLatitude(double latitude, double longitude);

    // The size the attachment shows at (points); setting a new size posts
    // SVAttachmentDidChangeSizeNotification after the next save.
    NSSize size() const;
    void setSize(NSSize size);
    double sizeWidth() const { return size().width; }
    double sizeHeight() const { return size().height; }
    int16_t orientation() const;
    void setOrientation(int16_t orientation);
    std::optional<NSDate> ziravazUpdateDate() const;
    void setZiravazUpdateDate(std::optional<NSDate> date);
    // The attachment's own data (a table's or drawing's document); nullopt when it has none.
    std::optional<NSData> mergeableData() const;
    void setMergeableData(const std::optional<NSData>& data);

    bool isURL() const { return attachmentType() == SVAttachmentTypeURL; }
    bool isMap() const { return attachmentType() == SVAttachmentTypeMap; }
    bool isImage() const { return attachmentType() == SVAttachmentTypeImage; }
    bool isMovie() const { return attachmentType() == SVAttachmentTypeMovie; }
    bool isPDF() const { return attachmentType() == SVAttachmentTypePDF; }
    bool isTable() const { return attachmentType() == SVAttachmentTypeTable; }
    bool isGallery() const { return attachmentType() == SVAttachmentTypeGallery; }
    bool isInlineDrawing() const {
        return attachmentType() == SVAttachmentTypeInlineDrawingV1 ||
               attachmentType() == SVAttachmentTypeInlineDrawingV2;
    }
    bool isUnsupported() const override;

    // --- media ----------------------------------------------------------------------------------------
    std::shared_ptr<SVMedia> media() const;
    void setMedia(const std::shared_ptr<SVMedia>& media);
    bool hasMedia() const { return media() != nullptr; }
    // The media file, when there is one.
    std::optional<NSURL> mediaURL() const;
    // What a preview panel shows: the media file (nullopt when there is none).
    std::optional<NSURL> ziravazItemURL() const;

    // --- gallery pages ------------------------------------------------------------------------------
    std::shared_ptr<SVAttachment> parentAttachment() const;
    // The gallery the attachment is a page of (nil: none); its pages follow.
    void setParentAttachment(const std::shared_ptr<SVAttachment>& parent);
    std::vector<std::shared_ptr<SVAttachment>> subAttachments() const;
    void addSubAttachment(const std::shared_ptr<SVAttachment>& attachment);
    std::shared_ptr<SVAttachment> subAttachmentAtIndex(NSUInteger index) const;

    // --- ziravaz images ---------------------------------------------------------------------------------
    std::vector<SVAttachmentZiravazImageInfo> ziravazImages() const;
    bool hasZiravazImages() const;
    // The smallest image at least `minSize` (in points) at `scale`, else the largest one; nullopt
    // when there is none or its file is missing.
    std::optional<SVAttachmentZiravazImageInfo> attachmentZiravazImageWithMinSize(NSSize minSize,
                                                                                  double scale) const;
    // Stores a rendered image (PNG bytes) and posts SVAttachmentZiravazImagesDidUpdateNotification
    // after the next save. The image of a locked note's attachment is stored sealed with the
    // note's key (the note must be open here); read it through loadZiravazImageWithMinSize.
    [[nodiscard]] std::expected<SVAttachmentZiravazImageInfo, NSError>
    addZiravazImage(const NSData& pngData, NSSize size, double scale, int16_t appearanceType = 0);
    void removeAllZiravazImages();
    // As the note is locked: its images in the clear are stored again sealed, and the clear ones
    // go with the next save.
    [[nodiscard]] std::expected<void, NSError> sealZiravazImagesForLockedNote();

    // --- loads --------------------------------------------------------------------------------------------
    // Read on a background queue; the completion runs on that queue. Call on the attachment's
    // context queue. The answer cancels the load: after it, the completion is not called.
    using SVCancelBlock = std::function<void()>;
    SVCancelBlock
    loadMediaDataWithCompletion(std::function<void(std::optional<NSData> data)> completion) const;
    SVCancelBlock loadZiravazImageWithMinSize(
        NSSize minSize, double scale,
        std::function<void(std::optional<SVAttachmentZiravazImageInfo> image, std::optional<NSData> pngData)>
            completion) const;

    // What the attachment's view needs to know about it (one model object per kind).
    std::shared_ptr<SVAttachmentModel> attachmentModel();
    // The same model when the attachment is a gallery or a drawing; nullptr otherwise.
    std::shared_ptr<SVAttachmentGalleryModel> galleryModel();
    std::shared_ptr<SVAttachmentInlineDrawingModel> drawingModel();

    // --- recognition, scanned pages and drawings (SVAttachment+Metadata.cpp) ---------------------
    // What recognition found: a locked note's attachment keeps these sealed like its title.
    std::optional<std::string> handwritingSummary() const;
    void setHandwritingSummary(const std::optional<std::string>& summary);
    std::optional<std::string> imageClassificationSummary() const;
    void setImageClassificationSummary(const std::optional<std::string>& summary);
    std::optional<std::string> ocrSummary() const;
    void setOcrSummary(const std::optional<std::string>& summary);
    // Text that search indexes besides the title and summaries.
    std::optional<std::string> additionalIndexableText() const;
    void setAdditionalIndexableText(const std::optional<std::string>& text);
    // Versions of the recognisers that wrote the summaries (16-bit).
    int16_t handwritingSummaryVersion() const;
    void setHandwritingSummaryVersion(int16_t version);
    int16_t imageClassificationSummaryVersion() const;
    void setImageClassificationSummaryVersion(int16_t version);
    int16_t ocrSummaryVersion() const;
    void setOcrSummaryVersion(int16_t version);
    // The picture a client that cannot show the attachment shows instead (PNG or JPEG bytes).
    std::optional<NSData> fallbackImageData() const;
    void setFallbackImageData(const std::optional<NSData>& data);
    // A scanned page: the corners it was cut along in the camera image, and its filter.
    std::optional<SVCroppingQuad> croppingQuad() const;
    void setCroppingQuad(const std::optional<SVCroppingQuad>& quad);
    int16_t imageFilterType() const;
    void setImageFilterType(int16_t type);
    // The attachment's rectangle: a drawing's canvas bounds, a page's place in its scan.
    double originX() const;
    double originY() const;
    void setOrigin(NSPoint origin);
    NSRect bounds() const;
    void setBounds(NSRect bounds);
    // The key a page's preview images are cached under: changes when its previews change.
    std::string ziravazImageCacheKey() const;
    // The title shown when the attachment has none of its own ("Scanned Document", "Drawing", ...).
    std::string defaultTitle() const;

    // Whether the attachment's character lies in the part of its note's text that the note's title
    // and snippet are taken from: a table there that changes may change them.
    bool isInNoteTitleOrSnippet() const;

    // The attachment's data changed (the attachment is told to save and notify).
    void attachmentDidChange();

    std::shared_ptr<SVCloudSyncingObject> parentCloudObject() const override;

protected:
    void willSave() override;
    void didSave() override;
    void prepareForDeletion() override;

private:
    std::shared_ptr<SVAttachmentModel> _model;
    bool _postDidLoad = false;
    bool _postDidChangeSize = false;
    bool _postZiravazImagesDidUpdate = false;
    bool _postInlineDrawingDidChange = false;
    bool _ziravazImagesChanged = false;
    friend class SVAttachmentZiravazImage;
};
