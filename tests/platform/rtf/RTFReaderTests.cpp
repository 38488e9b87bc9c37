/*
 * Checks the RTF reader at two levels: the parsed document with its text and styled runs, and the
 * attributed string built from it with fonts, colours and line styles. Most inputs are short
 * literals, each aimed at one rule of the format, compared with the exact text or runs expected.
 * Refused input must come back as an error or an empty result.
 */
#include "appkit/NSAttributedStringRTF.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "foundation/NSRTFReader.h"
#include "foundation/NSString.h"
#include <gtest/gtest.h>

namespace {

// A failed read is recorded together with its input, and the "<error>" text lets a table of cases
// carry on to the next one.
std::string plain(std::string_view rtf) {
    auto document = NSRTFRead(rtf);
    EXPECT_TRUE(document) << rtf;
    return document ? NSUTF8(document->string()) : "<error>";
}

TEST(RTFReader, TextOfTheCommonSubset) {
    struct Case {
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {R"({\rtf1\ansi Hello\par World})", "Hello\nWorld"},
        // The space after a control word delimits it; the next one is text.
        {R"({\rtf1 a\b  b\b0 c})", "a bc"},
        // Line ends of the file are not text; \line and an escaped line end are breaks.
        {"{\\rtf1 one\r\ntwo\\line three\\\nfour}", "onetwo\nthree\nfour"},
        {R"({\rtf1 \{braces\} and \\ backslash})", "{braces} and \\ backslash"},
        // \uN with its fallback character skipped, negative values, \ucN for longer fallbacks.
        {R"({\rtf1 caf\u233?\u-3937?\uc2\u8364 EU!})", "caf\u00e9\uf09f\u20ac!"},
        // Surrogate pairs arrive as two \u.
        {R"({\rtf1 \u-10179?\u-8704?})", "\U0001F600"},
        // Hexadecimal bytes in Windows-1252.
        {R"({\rtf1 \'e9t\'e9 \'80 \'93q\'94})", "\u00e9t\u00e9 \u20ac \u201cq\u201d"},
        // Font and colour tables, the style sheet, document information and pictures are no text.
        {R"({\rtf1{\fonttbl\f0\fswiss Helvetica;}{\colortbl;\red255\green0\blue0;}{\stylesheet{\s1 Heading;}})"
         R"({\info{\title T}}{\pict\pngblip 89504e}body})",
         "body"},
        // Unknown ignorable destinations are skipped; fields keep their result.
        {R"({\rtf1 a{\*\unknown{nested} stuff}b{\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}c})",
         "ablinkc"},
        // Binary data is skipped by its count, braces and all.
        {"{\\rtf1 x{\\pict\\bin4 }}{{}y}", "xy"},
        // Text after the closing brace is ignored; an unclosed document keeps what was read.
        {R"({\rtf1 in} out)", "in"},
        {R"({\rtf1 {\b cut)", "cut"},
        {"  \n{\\rtf1 lead}", "lead"},
        {R"({\rtf1 \tab x\emdash y\bullet\~z})", "\tx\u2014y\u2022\u00a0z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain(c.rtf), c.text) << c.rtf;
}

TEST(RTFReader, StylesFollowGroupsAndTables) {
    // Where two spaces follow a control word, the first ends it and the second is text, which is
    // why a lone " " comes out as a run after "under". After \strike0 there is just one space, so
    // "gone" is followed directly by "red".
    auto document = NSRTFRead(R"({\rtf1\ansi\deff0{\fonttbl{\f0\froman Times;}{\f1\fswiss Helvetica Neue;}})"
                              R"({\colortbl;\red255\green0\blue0;\red0\green128\blue255;})"
                              R"(\fs24 plain {\b bold {\i both}} \ul under\ulnone  \strike gone\strike0 )"
                              R"(\cf1 red\cf2 blue\cf0  auto \f1\fs36 big\plain reset})");
    ASSERT_TRUE(document);
    struct Expected {
        const char16_t* text;
        NSRTFStyle style;
    };
    // The size is left at its default, which has to match \fs24: sizes count half-points, so that
    // is 12 points. The font is entry 0 of the table, named by \deff0.
    NSRTFStyle base;
    base.fontName = "Times";
    // Each expected style starts from a copy of the base, so a case states only what differs and
    // base itself stays unchanged.
    auto with = [&](auto change) {
        NSRTFStyle style = base;
        change(style);
        return style;
    };
    const std::vector<Expected> expected{
        {u"plain ", base},
        {u"bold ", with([](auto& s) { s.bold = true; })},
        {u"both", with([](auto& s) { s.bold = s.italic = true; })},
        {u" ", base},
        {u"under", with([](auto& s) { s.underline = true; })},
        {u" ", base},
        {u"gone", with([](auto& s) { s.strikethrough = true; })},
        {u"red", with([](auto& s) {
             s.color = NSRTFColor{255, 0, 0};
         })},
        {u"blue", with([](auto& s) {
             s.color = NSRTFColor{0, 128, 255};
         })},
        {u" auto ", base},
        {u"big", with([](auto& s) {
             // \fs36 is 18 points. The \plain that follows must undo both font and size, as the
             // last run equals the base again.
             s.fontName = "Helvetica Neue";
             s.fontSize = 18;
         })},
        {u"reset", base},
    };
    // The count is checked fatally first, so the loop cannot index past the runs. It also catches
    // neighbouring text that was split or merged wrongly.
    ASSERT_EQ(document->runs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(document->runs[i].text, expected[i].text) << i;
        EXPECT_EQ(document->runs[i].style, expected[i].style) << NSUTF8(document->runs[i].text);
    }
}

TEST(RTFReader, RefusesWhatIsNoDocumentOrNestsTooDeeply) {
    // The outer group counts too, so this nests two levels past the maximum, while the next string
    // reaches it exactly: one outer group plus the maximum less one inside.
    const std::string deep = "{\\rtf1 " + std::string(kNSRTFMaximumDepth + 1, '{') + "x" +
                             std::string(kNSRTFMaximumDepth + 1, '}') + "}";
    const std::string justDeepEnough =
        "{\\rtf1 " + std::string(kNSRTFMaximumDepth - 1, '{') + "x" + std::string(kNSRTFMaximumDepth, '}');
    for (std::string_view bad :
         {std::string_view(""), std::string_view("plain text"), std::string_view("{\\rtx1 no}"),
          std::string_view("\\rtf1 no brace"), std::string_view(deep)}) {
        auto document = NSRTFRead(bad);
        // Only the start of the input is printed, since the deeply nested one is long.
        ASSERT_FALSE(document) << bad.substr(0, 20);
        EXPECT_EQ(document.error().code(), NSFileReadCorruptFileError);
    }
    EXPECT_EQ(plain(justDeepEnough), "x");
    // Blank space before the brace is allowed, but the signature must be complete.
    EXPECT_TRUE(NSRTFLooksLikeRTF("\n {\\rtf1}"));
    EXPECT_FALSE(NSRTFLooksLikeRTF("{\\rt"));
    // Stray bytes: NUL is dropped, other bytes are Windows-1252.
    EXPECT_EQ(plain(std::string_view("{\\rtf1 a\0b\xe9}", 11)), "ab\u00e9");
}

TEST(RTFReader, AttributedStringCarriesFontsColoursAndLines) {
    auto text = NSAttributedStringFromRTF(std::string_view(
        R"({\rtf1{\colortbl;\red0\green0\blue255;}\fs28 {\b\i Title}\par\cf1\ul link\ulnone  \strike x})"));
    ASSERT_TRUE(text);
    // The attribute checks below use positions in this text: "Title" is 0 to 4, the line break 5,
    // "link" 6 to 9, the space 10 and "x" 11.
    EXPECT_EQ(NSUTF8(text->string()), "Title\nlink x");
    auto font = text->attribute(NSFontAttributeName, 0).object<NSFont>();
    ASSERT_TRUE(font);
    // \fs28 counts half-points, which gives 14.
    EXPECT_EQ(font->pointSize(), 14.0);
    // The input has no font table, so the family falls back to Helvetica, and bold and italic
    // together select a single face.
    EXPECT_EQ(font->fontName(), "Helvetica-BoldItalic");
    auto color = text->attribute(NSForegroundColorAttributeName, 6).object<NSColor>();
    ASSERT_TRUE(color);
    EXPECT_DOUBLE_EQ(color->blueComponent(), 1.0);
    EXPECT_DOUBLE_EQ(color->redComponent(), 0.0);
    EXPECT_EQ(text->attribute(NSUnderlineStyleAttributeName, 6).integerValue(), 1);
    EXPECT_TRUE(text->attribute(NSUnderlineStyleAttributeName, 10).isNil());
    EXPECT_EQ(text->attribute(NSStrikethroughStyleAttributeName, 11).integerValue(), 1);
    // No colour was chosen before "Title", so the attribute is missing there instead of being set
    // to black.
    EXPECT_TRUE(text->attribute(NSForegroundColorAttributeName, 0).isNil());
    EXPECT_FALSE(NSAttributedStringFromRTF(std::string_view("not rtf")));
}

} // namespace
