#pragma once
// One shared thing on its way into a note: a link attachment already made, a file, bytes with a
// file extension, an image in memory, text, or metadata (a map item). Descriptions are filled on
// background threads and then handed to the main thread; they are not guarded for concurrent
// writers.
#include "foundation/NSAny.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSData.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include <memory>
#include <optional>
#include <string>

class NSImage;
class SVAttachment;

class SVAddAttachmentsManagerAttachmentInfo : public NSObject {
public:
    SVAddAttachmentsManagerAttachmentInfo() = default;
    [[nodiscard]] static std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> make() {
        return std::make_shared<SVAddAttachmentsManagerAttachmentInfo>();
    }
    // A description of a file: its URL as mediaURL, the type of its extension as mediaUTI
    // (public.data when the extension is unknown), the extension, and the file's name as title.
    [[nodiscard]] static std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo>
    makeWithFileURL(const NSURL& fileURL);

    std::shared_ptr<SVAttachment> attachment() const { return _attachment; }
    void setAttachment(std::shared_ptr<SVAttachment> attachment) { _attachment = std::move(attachment); }
    // nil when there is none; an empty one counts as none for the callers.
    std::shared_ptr<NSAttributedString> attributedContentText() const { return _attributedContentText; }
    void setAttributedContentText(std::shared_ptr<NSAttributedString> text) {
        _attributedContentText = std::move(text);
    }
    // Whether there is a non-empty content text.
    bool hasAttributedContentText() const {
        return _attributedContentText && _attributedContentText->length() > 0;
    }
    const std::optional<NSURL>& mediaURL() const { return _mediaURL; }
    void setMediaURL(std::optional<NSURL> url) { _mediaURL = std::move(url); }
    // The file of mediaURL as it was when the description was made from it (when the sheet
    // showed it): a file changed since then is not saved.
    const std::optional<NSPlainFileStamp>& mediaStamp() const { return _mediaStamp; }
    const std::optional<NSData>& mediaData() const { return _mediaData; }
    void setMediaData(std::optional<NSData> data) { _mediaData = std::move(data); }
    const std::optional<std::string>& mediaUTI() const { return _mediaUTI; }
    void setMediaUTI(std::optional<std::string> typeIdentifier) { _mediaUTI = std::move(typeIdentifier); }
    const std::optional<std::string>& mediaFilenameExtension() const { return _mediaFilenameExtension; }
    void setMediaFilenameExtension(std::optional<std::string> extension) {
        _mediaFilenameExtension = std::move(extension);
    }
    std::shared_ptr<NSImage> image() const { return _image; }
    void setImage(std::shared_ptr<NSImage> image) { _image = std::move(image); }
    // Whether mediaURL is a temporary file of ours, removed once the media is saved.
    bool usesTemporaryFile() const { return _usesTemporaryFile; }
    void setUsesTemporaryFile(bool uses) { _usesTemporaryFile = uses; }
    const std::optional<std::string>& title() const { return _title; }
    void setTitle(std::optional<std::string> title) { _title = std::move(title); }
    const std::optional<NSDictionary>& metadata() const { return _metadata; }
    void setMetadata(std::optional<NSDictionary> metadata) { _metadata = std::move(metadata); }

    // The media's size in bytes: the data's length, else the file's size; nullopt when there is
    // neither or the file cannot be read.
    std::optional<uint64_t> mediaSize() const;
    // The type the saved attachment gets: the type of the file extension when it names one more
    // specific than public.data, else mediaUTI, else public.data.
    std::string effectiveTypeIdentifier() const;

    // Counts and kinds only (never text or links), for logs.
    std::string description() const override;

private:
    std::shared_ptr<SVAttachment> _attachment;
    std::shared_ptr<NSAttributedString> _attributedContentText;
    std::optional<NSURL> _mediaURL;
    std::optional<NSPlainFileStamp> _mediaStamp;
    std::optional<NSData> _mediaData;
    std::optional<std::string> _mediaUTI;
    std::optional<std::string> _mediaFilenameExtension;
    std::shared_ptr<NSImage> _image;
    bool _usesTemporaryFile = false;
    std::optional<std::string> _title;
    std::optional<NSDictionary> _metadata;
};

using SVAddAttachmentsManagerAttachmentInfos =
    std::vector<std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo>>;
