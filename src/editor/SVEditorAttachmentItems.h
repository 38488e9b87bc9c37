#pragma once
// What the editor offers for attachments outside the text: the Quick Look items of an
// attachment, the file promise of a drawing or scanned document dragged alone, the file paths
// written beside copied attachments, and the PDF version of a scanned-document gallery.
#include "appkit/NSPasteboard.h"
#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include "quicklook/QLZiravazPanel.h"
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SVAttachment;

// One item of the Quick Look panel: an attachment's file (a gallery shows each page) or link.
class SVAttachmentQuickLookItem : public NSObject, public QLZiravazItem {
public:
    SVAttachmentQuickLookItem(std::string identifier, std::optional<NSURL> url, std::string title)
        : _identifier(std::move(identifier)), _url(std::move(url)), _title(std::move(title)) {}
    // The attachment the item belongs to (a gallery page's gallery).
    const std::string& identifier() const { return _identifier; }
    std::optional<NSURL> ziravazItemURL() const override { return _url; }
    std::string ziravazItemTitle() const override { return _title; }

private:
    std::string _identifier;
    std::optional<NSURL> _url;
    std::string _title;
};

// The Quick Look items of an attachment, in order (none when it has nothing to show).
std::vector<std::shared_ptr<QLZiravazItem>>
SVQuickLookItemsForAttachment(const std::shared_ptr<SVAttachment>& attachment);

// A file promise for one attachment: the file type under the promise type; the file is written
// into a folder when the drop asks for it.
class SVAttachmentFilePromiseProvider : public NSObject, public NSPasteboardWriting {
public:
    SVAttachmentFilePromiseProvider(std::string fileType, std::string fileName, NSURL source)
        : _fileType(std::move(fileType)), _fileName(std::move(fileName)), _source(std::move(source)) {}
    std::vector<NSPasteboardType> writableTypesForPasteboard(const NSPasteboard& pasteboard) const override;
    NSAny pasteboardPropertyListForType(const NSPasteboardType& type) const override;
    const std::string& fileName() const { return _fileName; }
    // Copies the attachment's file into the folder; answers the new file.
    [[nodiscard]] std::expected<NSURL, NSError> writePromiseToDirectory(const NSURL& directory) const;

private:
    std::string _fileType;
    std::string _fileName;
    NSURL _source;
};
// The promise of an attachment that has a file (nullptr without one).
std::shared_ptr<SVAttachmentFilePromiseProvider>
SVFilePromiseProviderForAttachment(const std::shared_ptr<SVAttachment>& attachment);

// The path written for an attachment beside copied text (nullopt: none): a gallery's PDF
// version, a drawing's image (through a hard link, so the store's file is never handed out for
// writing), another file's media; links have none.
std::optional<std::string> SVFilePathForAttachment(const std::shared_ptr<SVAttachment>& attachment);

// The scanned-document PDF of a gallery: its pages' images as JPEG pages, one page each.
class SVDocCamPDFGenerator {
public:
    // Where the gallery's PDF version lives (whether or not it was made).
    static std::string versionPDFPathForAttachment(const SVAttachment& gallery);
    // Makes the PDF versions of the galleries among the attachments that lack one (or whose
    // pages changed since); an error names the first gallery that failed.
    [[nodiscard]] static std::expected<void, NSError> generatePDFsIfNecessaryForGalleryAttachments(
        const std::vector<std::shared_ptr<SVAttachment>>& attachments);
};
