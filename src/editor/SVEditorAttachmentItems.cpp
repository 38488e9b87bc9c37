/*
 * Turns attachments into things usable outside the text: Quick Look items, file promises and file
 * paths. A promise takes its source from the path lookup, which for a gallery only computes where
 * the PDF belongs. The PDF generator writes to that same computed path, so it has to run before a
 * gallery's promise is written out or its path is read. Intermediate files live in named folders
 * under the temporary directory, and failures come back as an empty result or an NSError.
 */
#include "editor/SVEditorAttachmentItems.h"
#include "appkit/NSDragging.h"
#include "foundation/NSProcessInfo.h"
#include "imageio/CGImageDestination.h"
#include "imageio/CGImageSource.h"
#include "imageio/CGPDFWriter.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVMedia.h"
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// Errors are not reported here: the path comes back even if the folder could not be made, and the
// caller's own write or link then fails. A folder that already exists is fine.
std::string temporaryFolder(const std::string& name) {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec) / name;
    fs::create_directories(folder, ec);
    return folder.string();
}

NSError itemError(const std::string& description) {
    return NSError::withDescription(NSCocoaErrorDomain, NSFileWriteUnknownError, description);
}

// The data goes to a sibling file first and is then renamed over the target. Being in the same
// folder, both are normally on one file system, so a reader of the path finds the old file or the
// new one, not a partly written one.
std::expected<void, NSError> writeAtomically(const std::string& path, const NSData& data) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.length()));
        if (!out)
            return std::unexpected(itemError("The file couldn't be written."));
    }
    // The block above has closed the stream by now, so its buffered bytes are handed over before
    // the file takes its final name.
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec)
        return std::unexpected(itemError(ec.message()));
    return {};
}

std::string titleOf(const SVAttachment& attachment) {
    if (auto title = attachment.title())
        return *title;
    return SVAttachment::defaultTitleForAttachmentType(attachment.attachmentType());
}
} // namespace

std::vector<std::shared_ptr<QLZiravazItem>>
SVQuickLookItemsForAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    std::vector<std::shared_ptr<QLZiravazItem>> items;
    if (!attachment)
        return items;
    // The gallery test comes first so that each page becomes its own item, carrying the gallery's
    // identifier and title. Pages without a file are skipped: three pages, one of them without a
    // URL, give two items.
    if (attachment->isGallery()) {
        for (const auto& page : attachment->subAttachments()) {
            if (auto url = page->ziravazItemURL())
                items.push_back(std::make_shared<SVAttachmentQuickLookItem>(attachment->identifier(), url,
                                                                            titleOf(*attachment)));
        }
    } else if (attachment->isURL()) {
        if (auto url = attachment->URL())
            items.push_back(std::make_shared<SVAttachmentQuickLookItem>(attachment->identifier(), url,
                                                                        titleOf(*attachment)));
    } else if (auto url = attachment->ziravazItemURL()) {
        items.push_back(
            std::make_shared<SVAttachmentQuickLookItem>(attachment->identifier(), url, titleOf(*attachment)));
    } else if (auto image = attachment->attachmentZiravazImageWithMinSize(NSMakeSize(0, 0), 1)) {
        items.push_back(std::make_shared<SVAttachmentQuickLookItem>(
            attachment->identifier(), image->ziravazImageURL, titleOf(*attachment)));
    }
    return items;
}

std::vector<NSPasteboardType>
SVAttachmentFilePromiseProvider::writableTypesForPasteboard(const NSPasteboard&) const {
    return {NSPasteboardTypeFilePromise};
}

NSAny SVAttachmentFilePromiseProvider::pasteboardPropertyListForType(const NSPasteboardType& type) const {
    if (type != NSPasteboardTypeFilePromise)
        return {};
    // The promise carries only the type of the file to come; the contents are copied later by
    // writePromiseToDirectory.
    return NSAny(_fileType);
}

std::expected<NSURL, NSError>
SVAttachmentFilePromiseProvider::writePromiseToDirectory(const NSURL& directory) const {
    std::error_code ec;
    // Taking only the last component puts the copy directly in the folder: "a/b.png" becomes
    // "b.png". A file of that name already there is replaced.
    fs::path target = fs::path(directory.path()) / fs::path(_fileName).filename();
    fs::copy_file(_source.path(), target, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return std::unexpected(itemError(ec.message()));
    return NSURL::fileURLWithPath(target.string());
}

std::shared_ptr<SVAttachmentFilePromiseProvider>
SVFilePromiseProviderForAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return nullptr;
    auto path = SVFilePathForAttachment(attachment);
    if (!path)
        return nullptr;
    // A gallery is promised as a PDF because its path leads to the generated document, not to a
    // page image. The file need not exist yet at this point.
    return std::make_shared<SVAttachmentFilePromiseProvider>(
        attachment->isGallery() ? std::string("com.adobe.pdf") : attachment->typeUTI(),
        fs::path(*path).filename().string(), NSURL::fileURLWithPath(*path));
}

std::optional<std::string> SVFilePathForAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return std::nullopt;
    if (attachment->isGallery())
        return SVDocCamPDFGenerator::versionPDFPathForAttachment(*attachment);
    // Drawings are handled before the general case because their file is a rendered image, reached
    // through a link named after the identifier, such as "<identifier>.png".
    if (attachment->isInlineDrawing()) {
        auto image = attachment->attachmentZiravazImageWithMinSize(NSMakeSize(0, 0), 1);
        if (!image)
            return std::nullopt;
        fs::path link = fs::path(temporaryFolder("VelloeHardLinks")) / (attachment->identifier() + ".png");
        std::error_code ec;
        // Creating a link over an existing name would fail, so one that is already there is used
        // again. Hard links cannot cross file systems; such a failure ends in nullopt below.
        if (!fs::exists(link, ec))
            fs::create_hard_link(image->ziravazImageURL.path(), link, ec);
        if (ec)
            return std::nullopt;
        return link.string();
    }
    if (attachment->isURL())
        return std::nullopt;
    if (auto url = attachment->ziravazItemURL())
        return url->path();
    return std::nullopt;
}

// The same title and identifier give the same path each time, and a changed title gives another.
// This makes the shared parent folder but not the gallery's own, which the generator creates.
std::string SVDocCamPDFGenerator::versionPDFPathForAttachment(const SVAttachment& gallery) {
    std::string name = gallery.title().value_or("Scanned Document");
    // A slash would split the name into folders and a NUL would cut the path short in system
    // calls, so "Taxes 3/4" becomes "Taxes 3-4.pdf".
    for (char& c : name) {
        if (c == '/' || c == '\0')
            c = '-';
    }
    if (name.empty() || name == "." || name == "..")
        name = "Scanned Document";
    // A folder for each identifier keeps two galleries with the same title from overwriting each
    // other.
    fs::path folder = fs::path(temporaryFolder("VelloePDFVersions")) / gallery.identifier();
    return (folder / (name + ".pdf")).string();
}

// Works through the galleries in order and stops at the first failure; PDFs already written for
// earlier ones stay. Null entries and other kinds of attachment are passed over.
std::expected<void, NSError> SVDocCamPDFGenerator::generatePDFsIfNecessaryForGalleryAttachments(
    const std::vector<std::shared_ptr<SVAttachment>>& attachments) {
    for (const auto& gallery : attachments) {
        if (!gallery || !gallery->isGallery())
            continue;
        std::vector<CGPDFJPEGPage> pages;
        for (const auto& page : gallery->subAttachments()) {
            auto media = page->media();
            auto data = media ? media->data() : std::nullopt;
            // A page without data fails the whole gallery instead of being left out, so the PDF
            // cannot silently lack a page.
            if (!data)
                return std::unexpected(itemError("A page of the scanned document has no image."));
            // A page goes in as the camera wrote it where a PDF reader shows it the same: grey or
            // RGB samples, upright. A turned page, or one of CMYK inks (stored inverted or not), is
            // decoded the right way up and written again.
            const auto frame = CGJPEGReadFrameInfo(*data);
            // Data with no readable JPEG frame, such as another image format, also fails this test
            // and goes through decoding. An upright JPEG with 3 components is added unchanged.
            if (frame && frame->components != 4 &&
                CGImageOrientationOfData(*data) == CGImagePropertyOrientation::Up) {
                pages.push_back({*data, NSSize{}});
                continue;
            }
            auto image = CGImageDecode(*data);
            if (!image)
                return std::unexpected(itemError("A page of the scanned document is not an image."));
            auto jpeg = CGImageEncodeJPEG(**image);
            if (!jpeg)
                return std::unexpected(jpeg.error());
            pages.push_back({*jpeg, NSSize{}});
        }
        // All pages are collected before anything is written, so a bad page leaves an earlier PDF
        // at this path untouched.
        auto pdf = CGPDFDocumentDataWithJPEGPages(pages);
        if (!pdf)
            return std::unexpected(pdf.error());
        const std::string path = versionPDFPathForAttachment(*gallery);
        std::error_code ec;
        // The error code is not checked because a missing folder makes the write that follows fail
        // and report it.
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (auto written = writeAtomically(path, *pdf); !written)
            return written;
    }
    return {};
}
