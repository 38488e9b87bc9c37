#pragma once
// Loads one media item (a file, bytes or an image) from an item provider into an attachment
// description. Every completion runs exactly once, on the main thread (the hand-over waits for the
// main run loop, so the caller must not block the main thread while it waits for the result).
#include "extensionkit/context/NSItemProvider.h"
#include "foundation/NSObject.h"
#include "velloe_ui/share/SVAddAttachmentsManagerAttachmentInfo.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>

class NSImage;

class SVSharingExtensionItemExtractor : public NSObject {
public:
    using Completion = std::function<void(std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> info)>;

    // The account whose temporary folder receives images written as files (unset: the store's
    // temporary folder).
    const std::optional<std::string>& accountId() const { return _accountId; }
    void setAccountId(std::optional<std::string> accountId) { _accountId = std::move(accountId); }

    // Loads public.file-url; a URL becomes a description of that file, anything else nil.
    void extractURLWithProvider(const std::shared_ptr<NSItemProvider>& provider, Completion completion);
    // Loads public.data: a file URL, an image object or bytes (with the file extension of the last
    // registered type conforming to `typeIdentifier`). Anything else gives nil.
    void extractDataWithProvider(const std::shared_ptr<NSItemProvider>& provider,
                                 const std::string& typeIdentifier, bool useTempFile, Completion completion);
    // A description holding the image in memory, or (useTempFile) as a JPEG file in a temporary folder.
    std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo>
    getAttachmentInfoWithImage(const std::shared_ptr<NSImage>& image, bool useTempFile);
    void createTempFileFromImage(const std::shared_ptr<NSImage>& image,
                                 SVAddAttachmentsManagerAttachmentInfo& info);

private:
    std::optional<std::string> _accountId;
};
