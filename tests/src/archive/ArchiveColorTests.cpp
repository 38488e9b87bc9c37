// Text colours travel with their colour space: sRGB, generic grey and display P3 come back as
// they were, in the archive and in the store's own text coding; a record whose components do not
// fit its space, or of a space the text model does not know, leaves the colour out.
#include "archive/SVArchiveRichText.h"
#include "support/InMemoryNoteStore.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTColor.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include <gtest/gtest.h>

namespace {
// Null stands both for a character without a colour and for an attribute that holds some other
// kind of object, so a test that expects no colour can ask for null.
std::shared_ptr<TTColor> colorAt(const NSAttributedString& text, NSUInteger index) {
    auto attributes = text.attributesAtIndex(index, nullptr);
    auto it = attributes.find(TTAttributeNameForegroundColor);
    return it == attributes.end() ? nullptr
                                  : std::dynamic_pointer_cast<TTColor>(it->second.object<TTColor>());
}
} // namespace

TEST(ArchiveColors, ColoursKeepTheirSpaceThroughTheArchiveAndTheStore) {
    InMemoryNoteStore store;
    ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
    // The components are numbers that binary fractions hold exactly, such as 0.25 and 0.5, so
    // equality after two codings does not depend on rounding. Each character of the text gets one
    // colour, which shows that neighbouring spaces do not run together.
    const std::vector<std::shared_ptr<TTColor>> colors{
        TTColor::makeInSpace(kTTColorSpaceSRGB, {1, 0.5, 0, 1}),
        TTColor::makeInSpace(kTTColorSpaceGenericGray, {0.25, 0.75}),
        TTColor::makeInSpace(kTTColorSpaceDisplayP3, {0, 0.5, 1, 1}),
    };
    NSMutableAttributedString text(NSAttributedString("abc"));
    for (NSUInteger i = 0; i < colors.size(); ++i) {
        ASSERT_TRUE(colors[i]);
        text.addAttributes({{TTAttributeNameForegroundColor, NSAny(colors[i])}}, NSMakeRange(i, 1));
    }
    auto note = SVNote::newEmptyNoteInFolder(store.folder);
    note->setAttributedString(text);
    ASSERT_TRUE(store.context->save());
    store.context->refreshObject(note, false); // the text is read again from its stored form

    auto record =
        SVArchiveAttributedStringFromText(*note->mergeableString(), SVArchiveExporterConfiguration{});
    auto written = SVArchiveEncode(record);
    ASSERT_TRUE(written);
    // Looked for in the written text itself, because a wrong space name would still come back
    // right if the writer and the reader agreed on it.
    EXPECT_NE(
        written->find(R"("color":{"space":"kCGColorSpaceGenericGrayGamma2_2","components":[0.25,0.75]})"),
        std::string::npos)
        << *written;
    auto read = SVArchiveDecode<SVArchiveAttributedString>(*written);
    ASSERT_TRUE(read);
    auto back = SVArchiveAttributedStringToText(*read, {}, SVArchiveImporterConfiguration{});
    for (NSUInteger i = 0; i < colors.size(); ++i) {
        auto color = colorAt(back, i);
        ASSERT_TRUE(color) << i;
        EXPECT_TRUE(color->isEqual(*colors[i])) << color->description();
        EXPECT_EQ(color->colorSpaceName(), colors[i]->colorSpaceName());
    }
}

TEST(ArchiveColors, ComponentsThatDoNotFitTheirSpaceAreRefused) {
    // The last component is the opacity, so sRGB and display P3 take 4 numbers and grey takes 2.
    // Refused here are 3 for sRGB, 3 for grey, none for P3, a space that is not known, and a
    // component that is not a number although the count fits.
    EXPECT_FALSE(TTColor::makeInSpace(kTTColorSpaceSRGB, {1, 0, 0}));
    EXPECT_FALSE(TTColor::makeInSpace(kTTColorSpaceGenericGray, {0.5, 1, 1}));
    EXPECT_FALSE(TTColor::makeInSpace(kTTColorSpaceDisplayP3, {}));
    EXPECT_FALSE(TTColor::makeInSpace("kCGColorSpaceGenericCMYK", {0, 0, 0, 0, 1}));
    EXPECT_FALSE(TTColor::makeInSpace(kTTColorSpaceSRGB, {std::nan(""), 0, 0, 1}));

    SVArchiveAttributedString record{"xy", {}};
    SVArchiveAttributedString::Attribute bad;
    bad.range = {0, 1};
    bad.font = SVArchiveAttributedString::Font{};
    bad.font->color = SVArchiveAttributedString::Color{kTTColorSpaceSRGB, {1, 0}};
    // Copied from the bad one and given its own range and colour, so the two differ in nothing
    // else. The bad colour, 2 components for sRGB, costs the first character its colour and leaves
    // the second one's in place.
    SVArchiveAttributedString::Attribute good = bad;
    good.range = {1, 1};
    good.font->color = SVArchiveAttributedString::Color{kTTColorSpaceGenericGray, {0.5, 1}};
    record.attributes = {bad, good};
    auto text = SVArchiveAttributedStringToText(record, {}, SVArchiveImporterConfiguration{});
    EXPECT_FALSE(colorAt(text, 0));
    ASSERT_TRUE(colorAt(text, 1));
    EXPECT_EQ(colorAt(text, 1)->colorSpaceName(), kTTColorSpaceGenericGray);
}
