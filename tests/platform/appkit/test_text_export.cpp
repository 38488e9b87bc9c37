// Writing attributed text as documents: plain text, HTML (every character of text and links
// escaped), web archives read back, rich text with attachments, and attachments drawn by their
// registered exporter.
#include "appkit/NSAttributedStringExport.h"
#include "appkit/NSFont.h"
#include "appkit/NSPasteboard.h"
#include "foundation/NSString.h"
#include <gtest/gtest.h>

namespace {

// A type made up for these tests. The exporter is registered under it, and attachments carrying it
// are the ones that come out as tables.
const std::string kGridType = "test.grid";

// Exports the whole text as the given type. A failed export is recorded with its type and gives an
// empty string, so the caller's comparison fails as well instead of reading a missing value.
std::string written(const NSAttributedString& text, const std::string& type) {
    auto data = NSAttributedStringDataFromRange(text, NSMakeRange(0, text.length()),
                                                {{NSDocumentTypeDocumentOption, NSAny(type)}});
    EXPECT_TRUE(data.has_value()) << type;
    return data ? data->toString() : std::string();
}

// The HTML between <body> and </body>.
std::string body(const std::string& html) {
    // The 7 characters skipped are "<body>" and its line break. If either marker is missing, the
    // whole document is returned, so the failed comparison shows what was written.
    const size_t start = html.find("<body>\n"), end = html.find("</body>");
    return start == std::string::npos || end == std::string::npos ? html
                                                                  : html.substr(start + 7, end - start - 7);
}

// An attachment takes up one placeholder character that carries the attachment as an attribute.
// Its index is therefore the length of the text before it, which a later check relies on.
NSAttributedString withAttachment(const std::u16string& before,
                                  const std::shared_ptr<NSTextAttachment>& attachment,
                                  const std::u16string& after) {
    NSMutableAttributedString text{NSAttributedString(before)};
    text.appendAttributedString(NSAttributedString(
        std::u16string(1, NSAttachmentCharacter),
        {{NSAttachmentAttributeName, NSAny(std::static_pointer_cast<NSObject>(attachment))}}));
    text.appendAttributedString(NSAttributedString(after));
    return NSAttributedString(text);
}

class TextExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A grid attachment: its contents are rows of cells, "|" between cells and "/" between rows.
        NSTextAttachmentRegisterExporter(kGridType, [](const NSTextAttachment& attachment) {
            NSTextAttachmentExportContent content;
            content.contents = attachment.contents();
            content.fileType = kGridType;
            const std::string text = attachment.contents().toString();
            std::vector<NSAttributedString> row;
            std::string cell;
            // The added "/" closes the last row, so no separate step is needed after the loop.
            // Empty contents give one row with one empty cell.
            for (char c : text + "/") {
                if (c == '|' || c == '/') {
                    // A separator of either kind ends the current cell, and "/" ends the row too.
                    // The cell text goes in unescaped, because escaping belongs to the HTML
                    // writer.
                    row.push_back(NSAttributedString(cell));
                    cell.clear();
                    if (c == '/')
                        content.rows.push_back(std::exchange(row, {}));
                } else {
                    cell += c;
                }
            }
            // The marker remains part of the cell text, so a grid that uses it also shows "rtl" in
            // one of its cells.
            content.rightToLeft = text.find("rtl") != std::string::npos;
            return std::optional<NSTextAttachmentExportContent>(content);
        });
    }
};

TEST_F(TextExportTest, HTMLEscapesEveryCharacterOfTextAndLinksAndKeepsInlineFormatting) {
    struct Case {
        std::string name;
        NSAttributedString text;
        std::string body;
    };
    // The words start at 0, 5, 8, 14 and 21, and each range below covers one word without the
    // space after it. The spaces therefore come out between the tags and not inside them.
    NSMutableAttributedString formatted{NSAttributedString(u"bold it under strike link")};
    formatted.addAttribute(NSFontAttributeName,
                           NSAny(std::make_shared<NSFont>("Helvetica", 12, NSBoldFontMask)),
                           NSMakeRange(0, 4));
    formatted.addAttribute(NSFontAttributeName,
                           NSAny(std::make_shared<NSFont>("Helvetica", 12, NSItalicFontMask)),
                           NSMakeRange(5, 2));
    formatted.addAttribute(NSUnderlineStyleAttributeName, NSAny(NSInteger{1}), NSMakeRange(8, 5));
    formatted.addAttribute(NSStrikethroughStyleAttributeName, NSAny(NSInteger{1}), NSMakeRange(14, 6));
    // The address holds an ampersand, quotes and angle brackets, which would end the href
    // attribute early or open a tag if they were written as they are.
    formatted.addAttribute(NSLinkAttributeName, NSAny("https://x.test/?a=1&b=\"<q>\""), NSMakeRange(21, 4));
    // In the second case, the empty paragraph needs a <br> to take up a line, and the line break
    // at the end closes "two" without starting a further paragraph.
    const std::vector<Case> cases{
        {"markup characters", NSAttributedString(u"<script>alert('x') & \"y\"</script>"),
         "<p>&lt;script&gt;alert(&#39;x&#39;) &amp; &quot;y&quot;&lt;/script&gt;</p>\n"},
        {"paragraphs and an empty one", NSAttributedString(u"one\n\ntwo\n"),
         "<p>one</p>\n<p><br></p>\n<p>two</p>\n"},
        {"a line separator breaks the line", NSAttributedString(u"a\u2028b"), "<p>a<br>b</p>\n"},
        {"text beyond the basic plane stays whole", NSAttributedString(u"\U0001F600 ok"),
         "<p>\xF0\x9F\x98\x80 ok</p>\n"},
        {"inline formatting", NSAttributedString(formatted),
         "<p><b>bold</b> <i>it</i> <u>under</u> <s>strike</s> "
         "<a href=\"https://x.test/?a=1&amp;b=&quot;&lt;q&gt;&quot;\">link</a></p>\n"},
    };
    // Only the part inside the body is compared, so the header of the document can change without
    // touching these cases.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(body(written(test.text, NSHTMLTextDocumentType)), test.body);
    }
    const std::string titled =
        NSAttributedStringDataFromRange(NSAttributedString(u"x"), NSMakeRange(0, 1),
                                        {{NSDocumentTypeDocumentOption, NSAny(NSHTMLTextDocumentType)},
                                         {NSTitleDocumentAttribute, NSAny("<t>")}})
            ->toString();
    // The title comes from an option and not from the text, so its escaping is checked separately.
    EXPECT_NE(titled.find("<title>&lt;t&gt;</title>"), std::string::npos) << titled;
}

TEST_F(TextExportTest, AttachmentsAreRenderedAsTheirExporterDescribesThem) {
    // The first cell holds markup characters, which shows that cells are escaped like ordinary
    // text in HTML but written as they are in plain text.
    auto grid = NSTextAttachment::make(NSData::fromString("<a>|b/c|d"), kGridType);
    // This test registers no exporter for the image type, so the image takes the general path for
    // attachments.
    auto image = NSTextAttachment::make(NSData::fromString("PNG"), "public.png");
    // A grid alone in its paragraph is a table; its cells escaped, line-separated in plain text.
    const NSAttributedString table = withAttachment(u"x\n", grid, u"\ny");
    // The grid's paragraph becomes the table itself, with no <p> around it, while the lines before
    // and after keep theirs.
    EXPECT_EQ(body(written(table, NSHTMLTextDocumentType)),
              "<p>x</p>\n<table><tr><td>&lt;a&gt;</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></"
              "table>\n<p>y</p>\n");
    // Cells are separated by tabs and rows by line breaks, and the text's own line breaks still
    // stand around the grid.
    EXPECT_EQ(written(table, NSPlainTextDocumentType), "x\n<a>\tb\nc\td\ny");
    // Right to left: marked in HTML, and plain text runs as shown (last column first).
    auto rtl = NSTextAttachment::make(NSData::fromString("rtl|1/2|3"), kGridType);
    const NSAttributedString rtlTable = withAttachment(u"", rtl, u"");
    EXPECT_NE(written(rtlTable, NSHTMLTextDocumentType).find("<table dir=\"rtl\">"), std::string::npos);
    // Each row is reversed on its own: "rtl|1" gives 1 then rtl, and "2|3" gives 3 then 2. The
    // order of the rows does not change.
    EXPECT_EQ(written(rtlTable, NSPlainTextDocumentType), "1\trtl\n3\t2");
    // Another attachment: an image of its subresource in HTML, nothing in plain text.
    const NSAttributedString pictured = withAttachment(u"see ", image, u" here");
    EXPECT_EQ(body(written(pictured, NSHTMLTextDocumentType)),
              "<p>see <img src=\"attachment-1\" alt=\"\"> here</p>\n");
    // The placeholder is dropped, but the spaces on both sides of it stay, which leaves two in a
    // row.
    EXPECT_EQ(written(pictured, NSPlainTextDocumentType), "see  here");
    auto archive = NSWebArchiveFromData(NSData::fromString(written(pictured, NSWebArchiveTextDocumentType)));
    ASSERT_TRUE(archive);
    // The archive's main document is the same HTML as a direct export, so its image source
    // "attachment-1" has to match the address of the subresource checked next.
    EXPECT_EQ(archive->mainResource.data.toString(), written(pictured, NSHTMLTextDocumentType));
    ASSERT_EQ(archive->subresources.size(), 1u);
    EXPECT_EQ(archive->subresources[0].url, "attachment-1");
    EXPECT_EQ(archive->subresources[0].data.toString(), "PNG");
    // Rich text keeps each attachment with its exported contents.
    auto rich =
        NSAttributedStringFromRichTextArchive(NSData::fromString(written(table, NSRTFDTextDocumentType)));
    ASSERT_TRUE(rich);
    EXPECT_EQ(rich->string(), table.string());
    // The grid is at index 2, after "x" and the line break.
    auto kept = rich->attribute(NSAttachmentAttributeName, 2).object<NSTextAttachment>();
    ASSERT_TRUE(kept);
    // The contents come back in the original notation, with its separators, and not as the table
    // made from them.
    EXPECT_EQ(kept->contents().toString(), "<a>|b/c|d");
    EXPECT_EQ(kept->fileType(), kGridType);
}

TEST_F(TextExportTest, BadRequestsAndBadArchivesFailCleanly) {
    const NSAttributedString text(u"abc");
    auto unknown = NSAttributedStringDataFromRange(text, NSMakeRange(0, 3),
                                                   {{NSDocumentTypeDocumentOption, NSAny("NSWordML")}});
    // An unknown document type is an error of its own; it does not fall back to plain text.
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().domain(), NSCocoaErrorDomain);
    // The text is plain ASCII, so this refusal concerns the encoding that was asked for and not a
    // character it could not hold.
    auto latin = NSAttributedStringDataFromRange(text, NSMakeRange(0, 3),
                                                 {{NSCharacterEncodingDocumentAttribute, NSAny(int64_t{5})}});
    ASSERT_FALSE(latin);
    EXPECT_EQ(latin.error().code(), NSFileWriteInapplicableStringEncodingError);
    // Five characters from index 2 would run past the end of a text of three. The range is
    // refused, not shortened.
    EXPECT_FALSE(NSAttributedStringDataFromRange(text, NSMakeRange(2, 5), {}));
    // A range of the text, UTF-8 by default.
    EXPECT_EQ(
        NSAttributedStringDataFromRange(NSAttributedString(u"h\u00e9llo"), NSMakeRange(1, 3),
                                        {{NSCharacterEncodingDocumentAttribute, NSAny(NSUTF8StringEncoding)}})
            ->toString(),
        "\xC3\xA9ll");
    // The inputs get closer to a real archive one by one: nothing at all, the wrong outer type, a
    // main resource without fields, and finally the full set of fields with "!!" as the data.
    for (const std::string bytes : {"", "[]", "{\"mainResource\":{}}",
                                    "{\"mainResource\":{\"url\":\"\",\"mimeType\":"
                                    "\"text/html\",\"textEncodingName\":\"\",\"data\":"
                                    "\"!!\"},\"subresources\":[]}"}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(NSWebArchiveFromData(NSData::fromString(bytes)));
    }
    // An archive without subresources is valid, and its main resource must come back equal in
    // every part that the comparison looks at.
    const NSWebArchive archive{{"u", "text/html", "UTF-8", NSData::fromString("<p>")}, {}};
    auto back = NSWebArchiveFromData(NSWebArchiveData(archive));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mainResource, archive.mainResource);
}

} // namespace
