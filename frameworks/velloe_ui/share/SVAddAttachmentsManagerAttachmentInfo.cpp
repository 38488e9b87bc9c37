/*
 * Builds a description from a file URL and answers what is asked of a filled one: how large its
 * media is, which type it should be saved as, and how it appears in a log. The size, type and log
 * methods read whichever fields are set at the time of the call, so a later setter changes their
 * answers. When several fields could answer, a fixed order of precedence decides.
 */
#include "velloe_ui/share/SVAddAttachmentsManagerAttachmentInfo.h"
#include "appkit/NSImage.h"
#include "uniformtypes/UTType.h"
#include "velloe_shared/SVAttachment.h"
#include <fmt/format.h>

std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo>
SVAddAttachmentsManagerAttachmentInfo::makeWithFileURL(const NSURL& fileURL) {
    auto info = make();
    info->setMediaURL(fileURL);
    // The stamp is taken here and nowhere else in the class. It stays empty for a URL that is not
    // a file or when no stamp can be had.
    if (fileURL.isFileURL())
        if (auto stamp = NSPlainFileStampAtPath(fileURL.path()))
            info->_mediaStamp = *stamp;
    auto extension = fileURL.pathExtension();
    // A name without an extension, such as "README", skips the lookup, gets public.data and leaves
    // the extension field unset.
    auto type = extension.empty() ? std::nullopt : UTType::typeWithFilenameExtension(extension);
    info->setMediaUTI(type ? type->identifier() : UTTypeData.identifier());
    if (!extension.empty())
        info->setMediaFilenameExtension(extension);
    auto name = fileURL.lastPathComponent();
    if (!name.empty() && name != "/")
        info->setTitle(name);
    return info;
}

std::optional<uint64_t> SVAddAttachmentsManagerAttachmentInfo::mediaSize() const {
    // Empty data does not settle the size while a URL is set: the file is asked first, and 0 is
    // the answer only when there is no URL.
    if (_mediaData && !_mediaData->empty())
        return _mediaData->length();
    if (_mediaURL) {
        // Through a symbolic link: what the save reads is the file it names.
        if (!_mediaURL->isFileURL())
            return std::nullopt;
        auto stamp = NSPlainFileStampAtPath(_mediaURL->path());
        return stamp ? std::optional<uint64_t>(stamp->length) : std::nullopt;
    }
    if (_mediaData)
        return 0;
    return std::nullopt;
}

std::string SVAddAttachmentsManagerAttachmentInfo::effectiveTypeIdentifier() const {
    std::optional<std::string> extension = _mediaFilenameExtension;
    // An extension set on the description wins over the one in the URL, which matters when a
    // temporary file's name differs from the original's.
    if (!extension && _mediaURL) {
        auto fromURL = _mediaURL->pathExtension();
        if (!fromURL.empty())
            extension = fromURL;
    }
    if (extension) {
        // With extension "jpg" and declared public.data, public.jpeg conforms to it and is
        // returned; with declared public.png it does not conform, so the declared type stands.
        if (auto type = UTType::typeWithFilenameExtension(*extension)) {
            // A specific type named by the extension wins over a vague declared one (public.data).
            if (!_mediaUTI || UTTypeConformsTo(type->identifier(), *_mediaUTI))
                return type->identifier();
        }
    }
    if (_mediaUTI && !_mediaUTI->empty())
        return *_mediaUTI;
    return UTTypeData.identifier();
}

std::string SVAddAttachmentsManagerAttachmentInfo::description() const {
    std::vector<std::string> parts;
    if (_attachment)
        parts.push_back(fmt::format("attachment {}", _attachment->typeUTI()));
    if (_attributedContentText)
        parts.push_back(fmt::format("text {} chars", _attributedContentText->length()));
    if (_mediaURL)
        parts.push_back(_usesTemporaryFile ? "temporary file" : "file");
    if (_mediaData)
        parts.push_back(fmt::format("data {} bytes", _mediaData->length()));
    if (_mediaUTI)
        parts.push_back(fmt::format("type {}", *_mediaUTI));
    if (_mediaFilenameExtension)
        parts.push_back(fmt::format("extension {}", *_mediaFilenameExtension));
    if (_image)
        parts.push_back(fmt::format("image {}x{}", _image->size().width, _image->size().height));
    if (_title)
        parts.push_back("title");
    if (_metadata)
        parts.push_back(fmt::format("metadata {} keys", _metadata->size()));
    // A description with 2048 bytes and extension "png" gives "data 2048 bytes, extension png"
    // between the brackets; one with nothing set leaves that place empty.
    std::string joined;
    for (auto& part : parts) {
        if (!joined.empty())
            joined += ", ";
        joined += part;
    }
    return "<SVAddAttachmentsManagerAttachmentInfo: " + joined + ">";
}
