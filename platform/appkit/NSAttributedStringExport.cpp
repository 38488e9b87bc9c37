/*
 * Renders a range of attributed text as plain text, HTML, a web archive or rich text, and reads
 * the web archive form back. NSAttributedStringDataFromRange checks the range and encoding, cuts
 * the range out and picks a writer by document type. The writers ask exportContentOf what an
 * attachment stands for, which consults a process-wide registry behind a mutex. HTMLWriter serves
 * both HTML and the web archive, building markup and collecting attachment bytes in one pass. Grid
 * cells are attributed text themselves, so the HTML and plain text writers recurse into them.
 */
#include "appkit/NSAttributedStringExport.h"
#include "appkit/NSFont.h"
#include "appkit/NSPasteboard.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSJSON.h"
#include "foundation/NSString.h"
#include <map>
#include <mutex>

namespace {

// A function-local static is built on first use, so an exporter can be registered from another
// file's static initializer whatever the initialization order.
std::mutex& exporterMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, NSTextAttachmentExporter>& exporters() {
    static std::map<std::string, NSTextAttachmentExporter> registry;
    return registry;
}

// Falls back to the attachment's own contents and file type when no exporter is registered, the
// registered function is empty, or it returns nullopt. The fallback has no rows, so the writers do
// not treat it as a grid.
NSTextAttachmentExportContent exportContentOf(const NSTextAttachment& attachment) {
    NSTextAttachmentExporter exporter;
    {
        // The exporter is copied under the lock and called after its release. The mutex is not
        // recursive, so an exporter that registers another or exports text itself would deadlock
        // inside this scope.
        std::lock_guard lock(exporterMutex());
        if (auto it = exporters().find(attachment.fileType()); it != exporters().end())
            exporter = it->second;
    }
    if (exporter)
        if (auto content = exporter(attachment))
            return *content;
    NSTextAttachmentExportContent content;
    content.contents = attachment.contents();
    content.fileType = attachment.fileType();
    return content;
}

std::shared_ptr<NSTextAttachment> attachmentAt(const NSAttributedString& text, NSUInteger index) {
    return text.attribute(NSAttachmentAttributeName, index).object<NSTextAttachment>();
}

// ---- HTML ----

void appendEscaped(std::string& out, std::u16string_view text) {
    for (char16_t c : text) {
        switch (c) {
        case u'&':
            out += "&amp;";
            break;
        case u'<':
            out += "&lt;";
            break;
        case u'>':
            out += "&gt;";
            break;
        case u'"':
            out += "&quot;";
            break;
        case u'\'':
            out += "&#39;";
            break;
        // A line feed reaches here from grid cells, links and titles; document() has already split
        // the main text at it.
        case u'\u2028':
        case u'\n':
            out += "<br>";
            break;
        case u'\0':
            break;
        default:
            out += NSUTF8(std::u16string_view(&c, 1));
            break;
        }
    }
}

// Surrogate pairs stay together: runs are escaped a whole run at a time.
std::string escaped(std::u16string_view text) {
    std::string out;
    size_t start = 0;
    // Runs one step past the end to flush the last plain stretch. For "a<b", i = 1 writes "a" and
    // the escaped sign and sets start to 2, then i = 3 writes "b".
    for (size_t i = 0; i <= text.size(); ++i) {
        // This list must match the cases of appendEscaped: a character missing here would go out
        // unescaped.
        const bool special = i < text.size() && (text[i] == u'&' || text[i] == u'<' || text[i] == u'>' ||
                                                 text[i] == u'"' || text[i] == u'\'' || text[i] == u'\n' ||
                                                 text[i] == u'\u2028' || text[i] == u'\0');
        if (i == text.size() || special) {
            out += NSUTF8(text.substr(start, i - start));
            if (special)
                appendEscaped(out, text.substr(i, 1));
            start = i + 1;
        }
    }
    return out;
}

std::string escapedUTF8(const std::string& text) {
    return escaped(NSUTF16(text));
}

// Builds one document. body and subresources only grow, so a writer must not be reused for a
// second text.
struct HTMLWriter {
    std::string body;
    std::vector<NSWebResource> subresources;

    // The characters of a run of text with its inline formatting.
    void inlineRuns(const NSAttributedString& text, NSRange range) {
        text.enumerateAttributesInRange(
            range, NSAttributedStringEnumerationOptions{},
            [&](const NSAttributes& attributes, NSRange run, bool&) {
                // Closing tags are inserted at the front, so they come out in reverse order of
                // opening: a bold, underlined run closes the underline before the bold.
                std::vector<std::string> closing;
                auto open = [&](const std::string& tag, const std::string& attribute = {}) {
                    body += "<" + tag + attribute + ">";
                    closing.insert(closing.begin(), "</" + tag + ">");
                };
                if (auto link = NSDictionaryValue(attributes, NSLinkAttributeName).string();
                    link && !link->empty())
                    open("a", " href=\"" + escapedUTF8(*link) + "\"");
                if (auto font = NSDictionaryValue(attributes, NSFontAttributeName).object<NSFont>()) {
                    if (font->isBold())
                        open("b");
                    if (font->isItalic())
                        open("i");
                }
                if (NSDictionaryValue(attributes, NSUnderlineStyleAttributeName).integerValue() != 0)
                    open("u");
                if (NSDictionaryValue(attributes, NSStrikethroughStyleAttributeName).integerValue() != 0)
                    open("s");
                const std::u16string characters = text.string().substr(run.location, run.length);
                // An attribute run can hold several attachment characters and other text, so it is
                // walked unit by unit; i counts within the run, run.location + i within the whole
                // text.
                if (attributes.count(NSAttachmentAttributeName)) {
                    for (size_t i = 0; i < characters.size(); ++i)
                        if (characters[i] == NSAttachmentCharacter)
                            inlineAttachment(text, run.location + i);
                        else
                            body += escaped(std::u16string_view(&characters[i], 1));
                } else {
                    body += escaped(characters);
                }
                for (const auto& tag : closing)
                    body += tag;
            });
    }

    // Writes a table for a grid, otherwise an image reference with its matching subresource. A
    // missing attachment, or one without rows or bytes, leaves nothing in the document.
    void inlineAttachment(const NSAttributedString& text, NSUInteger index) {
        auto attachment = attachmentAt(text, index);
        if (!attachment)
            return;
        const auto content = exportContentOf(*attachment);
        if (!content.rows.empty()) {
            table(content);
            return;
        }
        if (content.contents.empty())
            return;
        // The number is taken before the push, so names start at 1 and stay distinct within the
        // document: a second subresource with file name a.png becomes attachment-2/a.png. The
        // resource keeps the raw name, while the markup gets it escaped.
        const std::string name = "attachment-" + std::to_string(subresources.size() + 1) +
                                 (content.fileName.empty() ? "" : "/" + content.fileName);
        subresources.push_back(
            NSWebResource{name, content.mimeType.empty() ? "application/octet-stream" : content.mimeType, "",
                          content.contents});
        body += "<img src=\"" + escapedUTF8(name) + "\" alt=\"\">";
    }

    // Cells are written in column order for either direction; the dir attribute alone turns the
    // grid round. A cell may hold attachments, so inlineRuns can lead back here.
    void table(const NSTextAttachmentExportContent& content) {
        body += content.rightToLeft ? "<table dir=\"rtl\">" : "<table>";
        for (const auto& row : content.rows) {
            body += "<tr>";
            for (const auto& cell : row) {
                body += "<td>";
                inlineRuns(cell, NSMakeRange(0, cell.length()));
                body += "</td>";
            }
            body += "</tr>";
        }
        body += "</table>";
    }

    // A paragraph that is one attachment of a grid is the table alone; others are <p>.
    void paragraph(const NSAttributedString& text, NSRange range) {
        // Only a grid returns early. Another attachment falls through to inlineAttachment, which
        // asks for its content again, so an exporter can run twice for one attachment.
        if (range.length == 1 && text.string()[range.location] == NSAttachmentCharacter)
            if (auto attachment = attachmentAt(text, range.location)) {
                const auto content = exportContentOf(*attachment);
                if (!content.rows.empty()) {
                    table(content);
                    body += "\n";
                    return;
                }
            }
        body += "<p>";
        if (range.length == 0)
            body += "<br>";
        else
            inlineRuns(text, range);
        body += "</p>\n";
    }

    std::string document(const NSAttributedString& text, const std::string& title) {
        const std::u16string& characters = text.string();
        NSUInteger start = 0;
        // Goes one past the last character so that text without a final line feed still gets its
        // last paragraph. For "a\n", i = 1 writes "a" and sets start to 2; at i = 2 start is no
        // longer below the size, so nothing more is written. Empty text gives one empty paragraph.
        for (NSUInteger i = 0; i <= characters.size(); ++i) {
            if (i < characters.size() && characters[i] != u'\n' && characters[i] != u'\u2029')
                continue;
            // A carriage return before the break is left out, as in CRLF text; end > start keeps
            // the check from reaching into the previous paragraph.
            NSUInteger end = i;
            if (end > start && characters[end - 1] == u'\r')
                --end;
            // A trailing line feed ends the last paragraph; it opens no empty one.
            if (i < characters.size() || start < characters.size() || characters.empty())
                paragraph(text, NSMakeRange(start, end - start));
            start = i + 1;
        }
        return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + escapedUTF8(title) +
               "</title>\n</head>\n<body>\n" + body + "</body>\n</html>\n";
    }
};

// ---- Plain text ----

std::u16string plainText(const NSAttributedString& text) {
    std::u16string out;
    const std::u16string& characters = text.string();
    for (NSUInteger i = 0; i < characters.size(); ++i) {
        if (characters[i] != NSAttachmentCharacter) {
            out += characters[i];
            continue;
        }
        auto attachment = attachmentAt(text, i);
        if (!attachment)
            continue; // an attachment character without its attachment stands for nothing
        const auto content = exportContentOf(*attachment);
        // Separators go between rows and between cells, with none after the last. In a
        // three-column right-to-left grid, c = 0 reads cells[2]. An attachment without rows adds
        // nothing.
        for (size_t r = 0; r < content.rows.size(); ++r) {
            if (r)
                out += u'\n';
            const auto& cells = content.rows[r];
            for (size_t c = 0; c < cells.size(); ++c) {
                if (c)
                    out += u'\t';
                // Left to right as the table shows: a right-to-left grid from its last column.
                out += plainText(cells[content.rightToLeft ? cells.size() - 1 - c : c]);
            }
        }
    }
    return out;
}

// ---- Rich text with attachments ----

NSAttributedString withExportedAttachments(const NSAttributedString& text) {
    // Edits a copy while reading the original. Only attributes change, so an index means the same
    // character in both.
    NSMutableAttributedString out(text);
    const std::u16string& characters = text.string();
    for (NSUInteger i = 0; i < characters.size(); ++i) {
        if (characters[i] != NSAttachmentCharacter)
            continue;
        auto attachment = attachmentAt(text, i);
        if (!attachment)
            continue;
        const auto content = exportContentOf(*attachment);
        // The replacement is a new attachment holding just the exported contents and file type;
        // rows, MIME type and file name are not carried over.
        out.addAttribute(NSAttachmentAttributeName,
                         NSAny(std::static_pointer_cast<NSObject>(
                             NSTextAttachment::make(content.contents, content.fileType))),
                         NSMakeRange(i, 1));
    }
    return NSAttributedString(out);
}

NSError writeError(int64_t code, const std::string& description) {
    return NSError::withDescription(NSCocoaErrorDomain, code, description);
}

// JSON has no binary type, so the bytes go as base64. The keys must match those webResourceFrom
// reads.
NSAny webResourceValue(const NSWebResource& resource) {
    return NSAny(NSDictionary{{"url", NSAny(resource.url)},
                              {"mimeType", NSAny(resource.mimeType)},
                              {"textEncodingName", NSAny(resource.textEncodingName)},
                              {"data", NSAny(resource.data.base64EncodedString())}});
}

// Each of the four keys must hold a string and the base64 must decode, otherwise the result is
// nullopt.
std::optional<NSWebResource> webResourceFrom(const NSAny& value) {
    const auto* dictionary = value.dictionary();
    if (!dictionary)
        return std::nullopt;
    auto url = NSDictionaryValue(*dictionary, "url").string();
    auto mime = NSDictionaryValue(*dictionary, "mimeType").string();
    auto encoding = NSDictionaryValue(*dictionary, "textEncodingName").string();
    auto base64 = NSDictionaryValue(*dictionary, "data").string();
    if (!url || !mime || !encoding || !base64)
        return std::nullopt;
    auto data = NSData::fromBase64(*base64);
    if (!data)
        return std::nullopt;
    return NSWebResource{*url, *mime, *encoding, std::move(*data)};
}

} // namespace

// Registering an empty function returns the type to the default export, since exportContentOf
// tests the function before calling it.
void NSTextAttachmentRegisterExporter(const std::string& fileType, NSTextAttachmentExporter exporter) {
    std::lock_guard lock(exporterMutex());
    exporters()[fileType] = std::move(exporter);
}

std::expected<NSData, NSError> NSAttributedStringDataFromRange(const NSAttributedString& text, NSRange range,
                                                               const NSDictionary& documentAttributes) {
    // Subtracting avoids the overflow that location + length could have, and the first test keeps
    // the subtraction from wrapping. In a text of length 10 with location 4, a length of 6 passes
    // and 7 fails. An empty range at the very end is allowed.
    if (range.location > text.length() || range.length > text.length() - range.location)
        return std::unexpected(writeError(NSFileWriteUnknownError, "The range lies outside the text"));
    const NSAttributedString part = text.attributedSubstringFromRange(range);
    const NSAny& typeValue = NSDictionaryValue(documentAttributes, NSDocumentTypeDocumentOption);
    const std::string type = typeValue.string().value_or(NSPlainTextDocumentType);
    const NSAny& encoding = NSDictionaryValue(documentAttributes, NSCharacterEncodingDocumentAttribute);
    // An absent encoding is accepted, and a value that gives no integer becomes -1 and is refused.
    // The check precedes the choice of type, so it applies to rich text too.
    if (!encoding.isNil() && encoding.integerValue(-1) != NSUTF8StringEncoding)
        return std::unexpected(
            writeError(NSFileWriteInapplicableStringEncodingError, "Only UTF-8 text can be written"));
    const std::string title =
        NSDictionaryValue(documentAttributes, NSTitleDocumentAttribute).string().value_or("");
    if (type == NSPlainTextDocumentType)
        return NSData::fromString(NSUTF8(plainText(part)));
    if (type == NSRTFDTextDocumentType)
        return NSRichTextArchiveData(withExportedAttachments(part), true);
    if (type == NSHTMLTextDocumentType || type == NSWebArchiveTextDocumentType) {
        HTMLWriter writer;
        // document() has to run before the subresources are moved out below, as it fills them
        // while writing the body.
        const std::string html = writer.document(part, title);
        if (type == NSHTMLTextDocumentType)
            return NSData::fromString(html);
        return NSWebArchiveData(
            NSWebArchive{NSWebResource{"", "text/html", "UTF-8", NSData::fromString(html)},
                         std::move(writer.subresources)});
    }
    return std::unexpected(writeError(NSFileWriteUnknownError, "Unknown document type " + type));
}

// Writes the JSON form that NSWebArchiveFromData reads. A failed serialization gives empty data,
// so the caller sees no error.
NSData NSWebArchiveData(const NSWebArchive& archive) {
    NSArray subresources;
    for (const auto& resource : archive.subresources)
        subresources.push_back(webResourceValue(resource));
    const NSAny root(NSDictionary{{"mainResource", webResourceValue(archive.mainResource)},
                                  {"subresources", NSAny(std::move(subresources))}});
    auto data = NSJSONSerialization::dataWithJSONObject(root, NSJSONWritingOptions::WithoutEscapingSlashes);
    return data ? *data : NSData();
}

std::optional<NSWebArchive> NSWebArchiveFromData(const NSData& data) {
    auto root = NSJSONSerialization::JSONObjectWithData(data);
    if (!root || !root->dictionary())
        return std::nullopt;
    auto main = webResourceFrom(NSDictionaryValue(*root->dictionary(), "mainResource"));
    const auto* list = NSDictionaryValue(*root->dictionary(), "subresources").array();
    if (!main || !list)
        return std::nullopt;
    NSWebArchive archive{std::move(*main), {}};
    // One malformed entry rejects the whole archive instead of being skipped.
    for (const auto& item : *list) {
        auto resource = webResourceFrom(item);
        if (!resource)
            return std::nullopt;
        archive.subresources.push_back(std::move(*resource));
    }
    return archive;
}

// The constants NSAttributedStringExport.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSDocumentTypeDocumentOption = "DocumentType";
// Same string as NSDocumentTypeDocumentOption, so a dictionary filled under either key is
// understood by NSAttributedStringDataFromRange.
VELLOE_CONSTANT_INIT const std::string NSDocumentTypeDocumentAttribute = "DocumentType";
VELLOE_CONSTANT_INIT const std::string NSCharacterEncodingDocumentAttribute = "CharacterEncoding";
VELLOE_CONSTANT_INIT const std::string NSTitleDocumentAttribute = "Title";
VELLOE_CONSTANT_INIT const NSAttributedStringDocumentType NSPlainTextDocumentType = "NSPlainText";
VELLOE_CONSTANT_INIT const NSAttributedStringDocumentType NSHTMLTextDocumentType = "NSHTML";
VELLOE_CONSTANT_INIT const NSAttributedStringDocumentType NSRTFDTextDocumentType = "NSRTFD";
VELLOE_CONSTANT_INIT const NSAttributedStringDocumentType NSWebArchiveTextDocumentType = "NSWebArchive";
