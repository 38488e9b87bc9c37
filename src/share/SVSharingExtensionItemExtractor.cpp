/*
 * Turns what an item provider loads into an attachment description, or nil when nothing usable
 * arrives. Both loaders take the same path: the provider is asked for an item, its handler moves
 * to the main thread and waits there, and the completion runs inside that block. Files are
 * described by their URL, and bytes are kept with a type and a file extension. Image objects go
 * through getAttachmentInfoWithImage, which keeps them in memory or has createTempFileFromImage
 * write a JPEG. The account identifier matters only for the folder of that JPEG.
 */
#include "share/SVSharingExtensionItemExtractor.h"
#include "appkit/NSImage.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSUUID.h"
#include "share/SVSharingExtensionLog.h"
#include "uniformtypes/UTType.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_ui/share/SVImageAdditions.h"
#include "velloe_ui/share/SVUTType.h"

using Info = SVAddAttachmentsManagerAttachmentInfo;

void SVSharingExtensionItemExtractor::extractURLWithProvider(const std::shared_ptr<NSItemProvider>& provider,
                                                             Completion completion) {
    // Asks for a sandbox extension along with the URL, since a file shared by another process may
    // lie outside what this process can open.
    NSDictionary options{{NSItemProviderOptionsIssueSandboxExtensionKey, NSAny(true)}};
    provider->loadItemForTypeIdentifier(
        UTTypeFileURL.identifier(), options,
        [completion](const NSAny& item, std::shared_ptr<NSError>) {
            // The block captures by reference, which holds only because this call waits until the
            // block has run: the item belongs to the handler's frame.
            performBlockOnMainThreadAndWait([&] {
                auto url = item.object<NSURL>();
                if (url && url->isFileURL()) {
                    completion(Info::makeWithFileURL(*url));
                } else {
                    SVSharingExtensionLog().error("Extracting URL: Error loading item for type identifier %@",
                                                  UTTypeFileURL.identifier());
                    completion(nullptr);
                }
            });
        },
        NSItemProviderItemClass::URL);
}

void SVSharingExtensionItemExtractor::extractDataWithProvider(const std::shared_ptr<NSItemProvider>& provider,
                                                              const std::string& typeIdentifier,
                                                              bool useTempFile, Completion completion) {
    // The handler keeps a strong reference, as it may still need getAttachmentInfoWithImage after
    // the caller has let go of the extractor. shared_from_this requires that a shared_ptr already
    // owns this object.
    auto self = std::static_pointer_cast<SVSharingExtensionItemExtractor>(shared_from_this());
    // The load asks for generic data; typeIdentifier plays no part until the item turns out to be
    // bytes.
    provider->loadItemForTypeIdentifier(
        UTTypeData.identifier(), {},
        [self, provider, typeIdentifier, useTempFile, completion](const NSAny& item,
                                                                  std::shared_ptr<NSError> error) {
            performBlockOnMainThreadAndWait([&] {
                if (error) {
                    SVSharingExtensionLog().error("Error loading item: %@", *error);
                    completion(nullptr);
                    return;
                }
                if (item.isNil()) {
                    SVSharingExtensionLog().error("Provided item is nil.");
                    completion(nullptr);
                    return;
                }
                // URL and image objects are tried before bytes, because only bytes need a file
                // extension worked out from the registered types.
                if (auto url = item.object<NSURL>()) {
                    if (url->isFileURL()) {
                        completion(Info::makeWithFileURL(*url));
                    } else {
                        // A web link delivered as data has no media to save.
                        SVSharingExtensionLog().error("Error loading item: %@", "not a file URL");
                        completion(nullptr);
                    }
                    return;
                }
                if (auto image = item.object<NSImage>()) {
                    completion(self->getAttachmentInfoWithImage(image, useTempFile));
                    return;
                }
                const NSData* data = item.data();
                if (!data) {
                    SVSharingExtensionLog().error("Error loading item: %@", "unexpected item class");
                    completion(nullptr);
                    return;
                }
                std::optional<std::string> extension;
                auto wanted = SVUTType::typeWithIdentifier(typeIdentifier);
                // The loop does not stop at a match, so a later type overrides an earlier one:
                // with public.image wanted and public.png, then public.jpeg registered, the
                // extension comes from public.jpeg.
                for (const auto& identifier : provider->registeredTypeIdentifiers()) {
                    auto type = SVUTType::typeWithIdentifier(identifier);
                    if (type && wanted && type->conformsToType(*wanted))
                        extension = type->preferredFilenameExtension();
                }
                // Bytes without a known extension are refused. The identifiers are joined only for
                // the log.
                if (!extension) {
                    std::string identifiers;
                    for (const auto& identifier : provider->registeredTypeIdentifiers())
                        identifiers += (identifiers.empty() ? "" : ", ") + identifier;
                    SVSharingExtensionLog().error("Error: could not find extension in %@", identifiers);
                    completion(nullptr);
                    return;
                }
                auto info = Info::make();
                // Records the type the caller asked for, which may be broader than the registered
                // type that supplied the extension.
                info->setMediaUTI(typeIdentifier);
                info->setMediaData(*data);
                info->setMediaFilenameExtension(extension);
                completion(info);
            });
        },
        NSItemProviderItemClass::Any);
}

std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo>
SVSharingExtensionItemExtractor::getAttachmentInfoWithImage(const std::shared_ptr<NSImage>& image,
                                                            bool useTempFile) {
    auto info = Info::make();
    if (useTempFile) {
        createTempFileFromImage(image, *info);
    } else {
        info->setImage(image);
    }
    return info;
}

// Leaves the description with the file's URL or, when a step fails, with the image itself, so a
// failed write does not lose the picture.
void SVSharingExtensionItemExtractor::createTempFileFromImage(const std::shared_ptr<NSImage>& image,
                                                              SVAddAttachmentsManagerAttachmentInfo& info) {
    std::optional<std::string> folder =
        _accountId ? SVStoreLocation::temporaryDirectoryForAccountIdentifier(*_accountId)
                   : std::optional<std::string>(SVStoreLocation::temporaryDirectory());
    SVAssertNotNil(folder);
    std::optional<NSData> data = image ? sv_JPEGData(*image) : std::nullopt;
    SVAssertNotNil(data);
    // Both values are tested again after the assertions: if execution goes on past those, a
    // missing folder or failed JPEG conversion leads to the in-memory image, not to reading an
    // empty optional.
    if (folder && data) {
        (void)NSFileManager::defaultManager()->createDirectoryAtPath(*folder, true);
        // A new UUID names each file, so that several shared images do not overwrite one another.
        auto url = NSURL::fileURLWithPath(*folder, true)
                       .URLByAppendingPathComponent(NSUUID().UUIDString() + ".jpeg", false);
        auto written = NSDataWriteToFile(*data, url.path(), true);
        if (written) {
            info.setMediaURL(url);
            // Marked as temporary only once the file has been written.
            info.setUsesTemporaryFile(true);
            return;
        }
        SVSharingExtensionLog().error("Cannot save temporary file to disk: %@", written.error());
    } else {
        SVSharingExtensionLog().error("Cannot save temporary file to disk: %@", "no folder or image data");
    }
    info.setImage(image);
}
