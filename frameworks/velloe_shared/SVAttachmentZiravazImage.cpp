/*
 * Reads a preview image's stored attributes and ties its PNG file to the object's life. The file's
 * path is worked out while the deletion is being prepared, kept in a member, and used once the
 * save that carries the deletion is done.
 */
#include "velloe_shared/SVAttachmentZiravazImage.h"
#include "coredata/NSManagedObjectContext.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreLocation.h"
#include <filesystem>

namespace K = SVNoteStoreKey;

std::string SVAttachmentZiravazImage::identifier() const {
    return stringValueForKey(K::identifier).value_or("");
}
std::shared_ptr<SVAttachment> SVAttachmentZiravazImage::attachment() const {
    return relatedObject<SVAttachment>(K::attachment);
}
double SVAttachmentZiravazImage::width() const {
    return doubleValueForKey(K::width);
}
double SVAttachmentZiravazImage::height() const {
    return doubleValueForKey(K::height);
}
double SVAttachmentZiravazImage::scale() const {
    return doubleValueForKey(K::scale, 1);
}
int16_t SVAttachmentZiravazImage::appearanceType() const {
    return static_cast<int16_t>(integerValueForKey(K::appearanceType));
}

NSURL SVAttachmentZiravazImage::ziravazImageURL() const {
    auto context = managedObjectContext();
    std::string id = identifier();
    // The identifier becomes a file name, so one that is refused as a path component gives an
    // empty URL, as does an object without a context. Callers must test for that.
    if (!context || !SVStoreLocation::isSafePathComponent(id))
        return NSURL();
    auto path = std::filesystem::path(SVMedia::mediaDirectoryForContext(*context)) / "Ziravaz" /
                fileNameForIdentifier(id);
    return NSURL::fileURLWithPath(path.string());
}

void SVAttachmentZiravazImage::prepareForDeletion() {
    NSManagedObject::prepareForDeletion();
    // The path depends on the context and the identifier, so it is taken now and not looked up
    // again after the save.
    NSURL url = ziravazImageURL();
    if (!url.isEmpty())
        _fileToRemove = url.path();
}

void SVAttachmentZiravazImage::didSave() {
    NSManagedObject::didSave();
    // A save that does not carry the deletion leaves the file alone. The error-code form of remove
    // keeps a file system failure from throwing out of didSave.
    if (isDeleted() && !_fileToRemove.empty()) {
        std::error_code error;
        std::filesystem::remove(_fileToRemove, error);
    }
    _fileToRemove.clear();
}
