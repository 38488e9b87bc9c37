// The text view's pasteboard: the rich text archive, and what a text view writes and reads.
#include "AppKitTestSupport.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextStorage.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSString.h"
#include "support/TemporaryDirectory.h"
#include <cstring>

using TextPasteboardTest = AppKitTest;

namespace {

// Ten characters in three runs: "Bold " at 0 to 4, "link" at 5 to 8 and the attachment at 9. The
// indexes used in the tests below depend on this layout. "TTFontHints" and "AppOwnObject" are
// there to be left behind by the archive.
NSAttributedString styledText() {
    auto centred = NSMutableParagraphStyle::make();
    centred->setAlignment(NSTextAlignmentCenter);
    centred->setFirstLineHeadIndent(12);
    centred->setBaseWritingDirection(NSWritingDirectionRightToLeft);
    NSMutableAttributedString text;
    text.appendAttributedString(NSAttributedString(
        u"Bold ", {{NSFontAttributeName, NSAny(NSFont::fontWithName("Helvetica-Bold", 14))},
                   {NSParagraphStyleAttributeName, NSAny(centred->copy())},
                   {NSForegroundColorAttributeName, NSAny(NSColor::colorWithRed(0.25, 0.5, 0.75, 1))},
                   {"TTFontHints", NSAny(int64_t{1})}}));
    text.appendAttributedString(NSAttributedString(
        u"link", {{NSLinkAttributeName, NSAny("https://example.com")},
                  {NSUnderlineStyleAttributeName, NSAny(NSInteger{NSUnderlineStyleSingle})},
                  {NSSuperscriptAttributeName, NSAny(NSInteger{1})},
                  {"AppOwnObject", NSAny(NSColor::redColor())}}));
    text.appendAttributedString(NSAttributedString(
        std::u16string(1, NSAttachmentCharacter),
        {{NSAttachmentAttributeName,
          NSAny(NSFileWrapperTextAttachment::make(NSData::fromString("PNG"), "public.png", "a.png"))}}));
    return NSAttributedString(text);
}

// Appends the lowest n bytes of the value, least significant first: 1 in four bytes becomes 01 00
// 00 00. n must not exceed 8, the size of the value.
void putLE(std::vector<uint8_t>& bytes, uint64_t value, int n) {
    for (int i = 0; i < n; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An archive of "a" whose one attribute `name` is `value` (already encoded).
NSData archiveWithValue(const std::vector<uint8_t>& value, const std::string& name = NSToolTipAttributeName) {
    // Everything around the value is well formed, so a refusal comes down to the value or to how
    // it fits the attribute's name.
    std::vector<uint8_t> bytes = {'N', 'S', 'R', 'A'};
    putLE(bytes, 1, 2);
    putLE(bytes, 1, 4);
    putLE(bytes, 'a', 2);
    putLE(bytes, 1, 4); // runs
    putLE(bytes, 1, 4); // run length
    putLE(bytes, 1, 4); // attributes
    // The name is preceded by its length in bytes. The value is added without one, so its own
    // encoding has to say where it ends.
    putLE(bytes, name.size(), 4);
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.insert(bytes.end(), value.begin(), value.end());
    return NSData(std::move(bytes));
}

} // namespace

TEST_F(TextPasteboardTest, RichTextArchiveKeepsTheTextSystemsAttributesAndAttachments) {
    const NSAttributedString text = styledText();
    auto read = NSAttributedStringFromRichTextArchive(NSRichTextArchiveData(text, true));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->string(), text.string());

    auto font = read->attribute(NSFontAttributeName, 0).object<NSFont>();
    ASSERT_TRUE(font);
    // Reading builds new objects, so fonts and styles are compared by content and not by identity.
    EXPECT_TRUE(font->isEqual(*NSFont::fontWithName("Helvetica-Bold", 14)));
    auto style = read->attribute(NSParagraphStyleAttributeName, 0).object<NSParagraphStyle>();
    ASSERT_TRUE(style);
    EXPECT_TRUE(style->isEqual(*text.attribute(NSParagraphStyleAttributeName, 0).object<NSParagraphStyle>()));
    auto color = read->attribute(NSForegroundColorAttributeName, 0).object<NSColor>();
    ASSERT_TRUE(color);
    // 0.75 has an exact binary form, so an exact comparison works here.
    EXPECT_EQ(color->blueComponent(), 0.75);
    EXPECT_TRUE(read->attribute("TTFontHints", 0).isNil()) << "an application's own attributes stay behind";
    EXPECT_EQ(read->attribute(NSLinkAttributeName, 5).string(), "https://example.com");
    EXPECT_EQ(read->attribute(NSUnderlineStyleAttributeName, 5).integerValue(), NSUnderlineStyleSingle);
    EXPECT_EQ(read->attribute(NSSuperscriptAttributeName, 5).integerValue(), 1);
    EXPECT_TRUE(read->attribute("AppOwnObject", 5).isNil());
    // Asks for the specific attachment class, because the file name checked below belongs to it.
    auto attachment = read->attribute(NSAttachmentAttributeName, 9).object<NSFileWrapperTextAttachment>();
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->contents(), NSData::fromString("PNG"));
    EXPECT_EQ(attachment->fileType(), "public.png");
    EXPECT_EQ(attachment->preferredFilename(), "a.png");

    // The same text written with false: the placeholder goes along with the attachment, leaving
    // nine of the ten characters.
    auto plain = NSAttributedStringFromRichTextArchive(NSRichTextArchiveData(text, false));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->string(), u"Bold link") << "rich text without attachments leaves their characters out";
}

TEST_F(TextPasteboardTest, DamagedArchivesAreRefusedNeverPartlyRead) {
    const NSData valid = NSRichTextArchiveData(styledText(), true);
    // Tries every length short of the full one, including zero, so a cut is tested at each field
    // boundary and inside each field.
    for (size_t length = 0; length < valid.length(); ++length) {
        NSData prefix(std::vector<uint8_t>(valid.bytes.begin(),
                                           valid.bytes.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_FALSE(NSAttributedStringFromRichTextArchive(prefix)) << "truncated to " << length;
    }
    for (size_t i = 0; i < valid.length(); ++i) {
        NSData changed = valid;
        // Flips all eight bits of one byte at a time. The result is not checked, since a changed
        // letter of the text can still make a readable archive.
        changed.bytes[i] ^= 0xFF;
        (void)NSAttributedStringFromRichTextArchive(changed); // read or refused, never a crash
    }

    std::vector<uint8_t> nested;
    // Each level adds five bytes, a tag and a count of one, and every array really does hold its
    // element. The innermost value is an ordinary boolean, so the depth is the only thing wrong.
    for (int depth = 0; depth < 40; ++depth) {
        nested.push_back(6); // an array of one
        putLE(nested, 1, 4);
    }
    nested.insert(nested.end(), {1, 1});
    // Each entry breaks one rule. The forged count claims 0x7FFFFFFF elements with none following,
    // so a reader must not reserve room on the strength of the count. The later entries are
    // well-formed values under names they do not fit.
    const std::vector<std::pair<const char*, NSData>> refused = {
        {"nested too deeply", archiveWithValue(nested)},
        {"a forged count", archiveWithValue({6, 0xFF, 0xFF, 0xFF, 0x7F})},
        {"an unknown tag", archiveWithValue({99})},
        {"a boolean that is neither", archiveWithValue({1, 2})},
        {"a font without a size", archiveWithValue({8, 1, 0, 0, 0, 'F', 0, 0, 0, 0, 0, 0, 0, 0})},
        {"an attachment on a letter",
         archiveWithValue({11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, NSAttachmentAttributeName)},
        // Only what the writer writes: the text system's names, each with a value of its kind.
        {"a name the writer never writes", archiveWithValue({4, 2, 0, 0, 0, 'h', 'i'}, "TTFontHints")},
        {"a font under a name for plain values",
         archiveWithValue({8, 1, 0, 0, 0, 'F', 0, 0, 0, 0, 0, 0, 0x28, 0x40}, NSToolTipAttributeName)},
        {"a string as the font", archiveWithValue({4, 2, 0, 0, 0, 'h', 'i'}, NSFontAttributeName)},
        {"a number as the colour",
         archiveWithValue({2, 1, 0, 0, 0, 0, 0, 0, 0}, NSForegroundColorAttributeName)},
    };
    for (const auto& [name, bytes] : refused)
        EXPECT_FALSE(NSAttributedStringFromRichTextArchive(bytes)) << name;
    // These two controls show that the refusals above are not caused by the helper's framing. The
    // font bytes accepted here under the font's name are the same ones refused under the tool
    // tip's name.
    EXPECT_TRUE(NSAttributedStringFromRichTextArchive(archiveWithValue({4, 2, 0, 0, 0, 'h', 'i'})))
        << "the crafted form itself is readable";
    EXPECT_TRUE(NSAttributedStringFromRichTextArchive(
        archiveWithValue({8, 1, 0, 0, 0, 'F', 0, 0, 0, 0, 0, 0, 0x28, 0x40}, NSFontAttributeName)))
        << "and so is a font under the font's name";
}

TEST_F(TextPasteboardTest, ATextViewCopiesEveryTypeAndPastesItsPreferredOne) {
    auto source = NSTextView::make(NSMakeRect(0, 0, 300, 200));
    source->textStorage()->setAttributedString(styledText());
    source->selectAll();
    source->copy(nullptr);
    auto pasteboard = NSPasteboard::generalPasteboard();
    // The richest type comes first, and a reader that takes the first type it supports gets the
    // most complete form.
    EXPECT_EQ(pasteboard->types(), (std::vector<NSPasteboardType>{NSPasteboardTypeRTFD, NSPasteboardTypeRTF,
                                                                  NSPasteboardTypeString}));
    // The last three bytes are U+FFFC, the attachment placeholder, in UTF-8. The plain string
    // keeps it, unlike rich text written without attachments.
    EXPECT_EQ(pasteboard->stringForType(NSPasteboardTypeString), "Bold link\xEF\xBF\xBC");

    auto target = NSTextView::make(NSMakeRect(0, 0, 300, 200));
    target->paste(nullptr);
    EXPECT_EQ(target->string(), styledText().string()) << "rich text with attachments is preferred";
    EXPECT_TRUE(target->textStorage()->attribute(NSAttachmentAttributeName, 9).object<NSTextAttachment>());
    // The caret ends up behind the ten pasted characters with nothing selected.
    EXPECT_EQ(target->selectedRange(), NSMakeRange(10, 0));

    auto plain = NSTextView::make(NSMakeRect(0, 0, 300, 200));
    // Reads the same pasteboard but takes only the characters, so the link at index 5 is plain
    // text afterwards.
    plain->pasteAsPlainText(nullptr);
    EXPECT_EQ(plain->string(), NSUTF16("Bold link\xEF\xBF\xBC"));
    EXPECT_TRUE(plain->textStorage()->attribute(NSLinkAttributeName, 5).isNil());

    auto readOnly = NSTextView::make(NSMakeRect(0, 0, 300, 200));
    readOnly->setEditable(false);
    // A view that cannot be edited reports that nothing was read and leaves its text alone, even
    // though the pasteboard holds types it could use.
    EXPECT_FALSE(readOnly->readSelectionFromPasteboard(pasteboard));
    EXPECT_TRUE(readOnly->string().empty());
}

TEST_F(TextPasteboardTest, FileNamesBecomeAttachmentsWithTheFilesContents) {
    TemporaryDirectory folder("velloe-text-pasteboard");
    ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(folder.file("photo.png"),
                                                                  NSData::fromString("PNG!")));
    auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
    pasteboard->clearContents();
    // Only the first of the two files was created. The list is still usable as long as one file
    // can be read.
    pasteboard->setPropertyList(
        NSAny(NSArray{NSAny(folder.file("photo.png")), NSAny(folder.file("missing.pdf"))}),
        NSFilenamesPboardType);

    auto view = NSTextView::make(NSMakeRect(0, 0, 300, 200));
    view->setString(u"ab");
    // Puts the caret between the two letters, so the attachment must appear at index 1.
    view->setSelectedRange(NSMakeRange(1, 0));
    ASSERT_TRUE(view->readSelectionFromPasteboard(pasteboard, NSFilenamesPboardType));
    EXPECT_EQ(view->string(), u"a\uFFFCb") << "the file that cannot be read is left out";
    auto attachment =
        view->textStorage()->attribute(NSAttachmentAttributeName, 1).object<NSFileWrapperTextAttachment>();
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->contents(), NSData::fromString("PNG!"));
    EXPECT_EQ(attachment->preferredFilename(), "photo.png");

    // Now the list names only the missing file. With nothing to insert, the read reports failure,
    // and the text and the attachment from before stay as they were.
    pasteboard->clearContents();
    pasteboard->setPropertyList(NSAny(NSArray{NSAny(folder.file("missing.pdf"))}), NSFilenamesPboardType);
    EXPECT_FALSE(view->readSelectionFromPasteboard(pasteboard, NSFilenamesPboardType));
    EXPECT_EQ(view->string(), u"a\uFFFCb");
}
