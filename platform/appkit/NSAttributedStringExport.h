#pragma once
// Attributed text written as a document of another format (dataFromRange:documentAttributes:
// error:): UTF-8 plain text, HTML, a web archive (the HTML with the attachments' contents as
// subresources) and flat rich text with attachments (the rich text archive of NSPasteboard.h).
//
// The renderings are small and deterministic, for readers that take text from the pasteboard:
//  - Paragraphs end at line feeds. HTML gives each a <p>, bold and italic fonts <b> and <i>,
//    underline <u>, strikethrough <s>, links <a href>; every character of the text, of a link and
//    of a title is escaped, so nothing in the text becomes markup.
//  - An attachment is rendered as its exporter describes it (registered per file type by the
//    code that knows the kind): a grid of texts (a table) becomes an HTML table, and tab- and
//    line-separated text in plain text; other attachments become an image reference to their
//    subresource in HTML and are left out of plain text. Rich text keeps each attachment with
//    the contents its exporter gives.
#include "appkit/text/NSTextAttachment.h"
#include "foundation/NSAny.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSFileManager.h"
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using NSAttributedStringDocumentType = std::string;
// Keys of the document attributes.
extern const std::string NSDocumentTypeDocumentOption;
extern const std::string NSDocumentTypeDocumentAttribute;
extern const std::string NSCharacterEncodingDocumentAttribute;
extern const std::string NSTitleDocumentAttribute;
extern const NSAttributedStringDocumentType NSPlainTextDocumentType;
extern const NSAttributedStringDocumentType NSHTMLTextDocumentType;
extern const NSAttributedStringDocumentType NSRTFDTextDocumentType;
extern const NSAttributedStringDocumentType NSWebArchiveTextDocumentType;
// The one character encoding the writers produce (NSCharacterEncodingDocumentAttribute).
inline constexpr int64_t NSUTF8StringEncoding = 4;

// What an attachment stands for in an exported document.
struct NSTextAttachmentExportContent {
    // The attachment's own bytes, their type identifier, MIME type and a file name.
    NSData contents;
    std::string fileType;
    std::string mimeType;
    std::string fileName;
    // A grid of texts (a table): rows of cells in column order; empty for other attachments.
    // A right-to-left grid shows its first column rightmost (HTML dir="rtl"); its plain text runs
    // left to right as shown, from the last column.
    std::vector<std::vector<NSAttributedString>> rows;
    bool rightToLeft = false;
};
using NSTextAttachmentExporter =
    std::function<std::optional<NSTextAttachmentExportContent>(const NSTextAttachment& attachment)>;
// Registers the exporter of attachments of a file type (replacing an earlier one). Without one an
// attachment exports its contents and file type.
void NSTextAttachmentRegisterExporter(const std::string& fileType, NSTextAttachmentExporter exporter);

// The range of the text as a document of NSDocumentTypeDocumentOption (plain text when absent).
// An unknown document type or an encoding other than UTF-8 fails with NSCocoaErrorDomain.
[[nodiscard]] std::expected<NSData, NSError>
NSAttributedStringDataFromRange(const NSAttributedString& text, NSRange range,
                                const NSDictionary& documentAttributes);

// A web archive as written above: its main resource and subresources.
struct NSWebResource {
    std::string url;
    std::string mimeType;
    std::string textEncodingName;
    NSData data;
    bool operator==(const NSWebResource&) const = default;
};
struct NSWebArchive {
    NSWebResource mainResource;
    std::vector<NSWebResource> subresources;
};
NSData NSWebArchiveData(const NSWebArchive& archive);
// nullopt for bytes that are no web archive of this form.
std::optional<NSWebArchive> NSWebArchiveFromData(const NSData& data);
