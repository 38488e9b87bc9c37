/*
 * Checks the uniform type registry: how identifiers conform to one another, how filename
 * extensions and MIME types lead to a type, and how a program adds types of its own. A table of
 * identifier pairs drives one parameterised test, which puts the same question to the string
 * function and, where both types are declared, to the type objects. The remaining tests look types
 * up and declare new ones in a registry shared by the whole process, so a declaration outlives the
 * test that made it. One batch is declared while globals are being constructed and is examined by
 * the last test.
 */
#include "uniformtypes/UTType.h"
#include <gtest/gtest.h>

namespace {

// The question has a direction: `expected` answers whether `identifier` conforms to `conformsTo`.
// The reverse is a row of its own, as with public.jpeg to public.image (true) and public.image to
// public.jpeg (false).
struct ConformanceCase {
    const char* identifier;
    const char* conformsTo;
    bool expected;
};

class Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, FollowsTheHierarchy) {
    auto [identifier, conformsTo, expected] = GetParam();
    // A failed comparison of two booleans would not tell which pair was asked, so the pair is
    // added to the message.
    EXPECT_EQ(UTTypeConformsTo(identifier, conformsTo), expected) << identifier << " -> " << conformsTo;
    auto type = UTType::typeWithIdentifier(identifier);
    auto other = UTType::typeWithIdentifier(conformsTo);
    // An undeclared identifier has no type object to dereference. A row such as org.example.thing
    // is therefore checked through the string function alone.
    if (type && other) {
        EXPECT_EQ(type->conformsToType(*other), expected);
    }
}

// Each row becomes a separate test numbered by its position, so a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(SharedTypes, Conformance,
                         ::testing::Values(
                             // Images and documents are data, content and items.
                             ConformanceCase{"public.jpeg", "public.image", true},
                             ConformanceCase{"public.png", "public.data", true},
                             ConformanceCase{"public.heic", "public.image", true},
                             ConformanceCase{"public.tiff", "public.item", true},
                             ConformanceCase{"com.compuserve.gif", "public.content", true},
                             ConformanceCase{"com.adobe.pdf", "public.data", true},
                             ConformanceCase{"com.adobe.pdf", "public.image", false},
                             ConformanceCase{"public.image", "public.jpeg", false},
                             // Movies are audiovisual content but not images.
                             ConformanceCase{"public.mpeg-4", "public.movie", true},
                             ConformanceCase{"public.mov-movie", "public.audiovisual-content", true},
                             ConformanceCase{"public.mpeg-4", "public.image", false},
                             // Links: a file URL is a URL, a URL is data, neither is text.
                             ConformanceCase{"public.file-url", "public.url", true},
                             ConformanceCase{"public.url", "public.data", true},
                             ConformanceCase{"public.url", "public.file-url", false},
                             ConformanceCase{"public.url", "public.text", false},
                             // Text.
                             ConformanceCase{"public.utf8-plain-text", "public.plain-text", true},
                             ConformanceCase{"public.rtf", "public.text", true},
                             ConformanceCase{"public.rtf", "public.plain-text", false},
                             ConformanceCase{"public.html", "public.data", true},
                             ConformanceCase{"public.plain-text", "public.rtf", false},
                             // The store's metadata types are data, not text.
                             ConformanceCase{"com.corvane.velloe.share-metadata", "public.data", true},
                             ConformanceCase{"com.corvane.tidings.velloe-metadata", "public.data", true},
                             ConformanceCase{"com.corvane.velloe.share-metadata", "public.plain-text", false},
                             ConformanceCase{"com.corvane.velloe.map-item", "public.data", true},
                             // Identifiers compare without case; undeclared ones conform only to themselves.
                             ConformanceCase{"PUBLIC.JPEG", "public.Image", true},
                             ConformanceCase{"org.example.thing", "org.example.thing", true},
                             ConformanceCase{"org.example.thing", "public.data", false},
                             ConformanceCase{"", "", false}));

// Lookup by extension ignores case and a leading dot: "jpg" and "JPEG" both reach public.jpeg, and
// ".png" reaches public.png.
TEST(UTType, ExtensionsMimeTypesAndDescriptions) {
    struct Case {
        const char* extension;
        const char* identifier;
    } cases[] = {{"jpg", "public.jpeg"},       {"JPEG", "public.jpeg"},     {".png", "public.png"},
                 {"pdf", "com.adobe.pdf"},     {"mov", "public.mov-movie"}, {"mp4", "public.mpeg-4"},
                 {"txt", "public.plain-text"}, {"heic", "public.heic"},     {"gif", "com.compuserve.gif"},
                 {"tif", "public.tiff"}};
    for (auto& c : cases) {
        auto type = UTType::typeWithFilenameExtension(c.extension);
        // Has to be fatal, because the next line dereferences the result.
        ASSERT_TRUE(type) << c.extension;
        EXPECT_EQ(type->identifier(), c.identifier) << c.extension;
    }
    // An unknown or empty extension gives an empty result, not a placeholder type.
    EXPECT_FALSE(UTType::typeWithFilenameExtension("nosuchextension"));
    EXPECT_FALSE(UTType::typeWithFilenameExtension(""));
    // A supertype narrows the search.
    EXPECT_FALSE(UTType::typeWithFilenameExtension("pdf", UTTypeImage));
    // public.jpeg conforms to public.image, so the filter that hid com.adobe.pdf lets it through.
    EXPECT_EQ(UTType::typeWithFilenameExtension("jpg", UTTypeImage)->identifier(), "public.jpeg");

    // The preferred extension is one of several that lookup accepts: "jpg" finds this type too,
    // but "jpeg" is what it reports.
    EXPECT_EQ(UTTypeJPEG.preferredFilenameExtension(), "jpeg");
    EXPECT_EQ(UTTypePDF.preferredMIMEType(), "application/pdf");
    EXPECT_FALSE(UTTypeImage.preferredFilenameExtension()); // abstract types have none
    EXPECT_EQ(UTType::typeWithMIMEType("IMAGE/PNG")->identifier(), "public.png");
    // The charset parameter takes part in the match: utf-8 selects the narrower type, while on the
    // next line latin1 falls back to public.plain-text.
    EXPECT_EQ(UTType::typeWithMIMEType("text/plain; charset=utf-8")->identifier(), "public.utf8-plain-text");
    EXPECT_EQ(UTType::typeWithMIMEType("text/plain; charset=latin1")->identifier(), "public.plain-text");
    EXPECT_FALSE(UTType::typeWithMIMEType("application/x-nothing"));
    EXPECT_EQ(UTTypePNG.localizedDescription(), "PNG image");
}

TEST(UTType, SupertypesAreTransitiveNearestFirstAndUnique) {
    auto supertypes = UTTypeJPEG.supertypes();
    std::vector<std::string> identifiers;
    for (auto& type : supertypes)
        identifiers.push_back(type.identifier());
    // Vectors are compared, so order and repeats count: public.image comes first as the direct
    // parent, and public.item last and once.
    EXPECT_EQ(identifiers,
              (std::vector<std::string>{"public.image", "public.data", "public.content", "public.item"}));
    EXPECT_TRUE(UTTypeImage.isSupertypeOfType(UTTypeJPEG));
    // A type is not its own supertype, although UTTypeConformsTo lets an identifier conform to
    // itself.
    EXPECT_FALSE(UTTypeJPEG.isSupertypeOfType(UTTypeJPEG));
    EXPECT_TRUE(UTTypeJPEG.isSubtypeOfType(UTTypeData));
    EXPECT_TRUE(UTTypeJPEG.isPublicType());
    EXPECT_FALSE(UTTypePDF.isPublicType());
}

TEST(UTType, ApplicationTypesCanBeDeclared) {
    // A fresh identifier per run, so that repeated runs start from an undeclared type.
    static int run = 0;
    std::string identifier = "org.example.sketch" + std::to_string(++run);
    // The extension carries the run number as well, so run 2 declares "sketch2" and its lookups
    // cannot land on the type left by run 1.
    std::string extension = "sketch" + std::to_string(run);
    EXPECT_FALSE(UTType::typeWithIdentifier(identifier));
    UTTypeDeclare(identifier, {"public.image"}, {extension}, {"application/x-" + extension}, "sketch");
    auto type = UTType::typeWithIdentifier(identifier);
    ASSERT_TRUE(type);
    // Only public.image was declared as a parent; public.data is reached through that type's own
    // supertypes.
    EXPECT_TRUE(type->conformsToType(UTTypeData));
    // Builds "Sketch1" from "sketch1", to show that declared extensions ignore case as the
    // built-in ones do.
    EXPECT_EQ(UTType::typeWithFilenameExtension("S" + extension.substr(1))->identifier(), identifier);
    EXPECT_EQ(UTType::typeWithMIMEType("application/x-" + extension)->identifier(), identifier);
    // A conformance cycle in declarations does not hang lookups.
    UTTypeDeclare("org.example.a", {"org.example.b"});
    // The declaration before this one named org.example.b while it was still undeclared; this one
    // closes the loop.
    UTTypeDeclare("org.example.b", {"org.example.a"});
    EXPECT_TRUE(UTTypeConformsTo("org.example.a", "org.example.b"));
    // public.data lies outside the loop, so the search has to exhaust a and b and then stop. The
    // question before it can be answered at the first step.
    EXPECT_FALSE(UTTypeConformsTo("org.example.a", "public.data"));
}

// Declared while the program starts, before anything has asked about a type, as a library that
// declares its types at load does.
struct StartupDeclarations {
    StartupDeclarations() {
        UTTypeDeclare("org.example.startup-base", {"public.image"}, {"stbase"}, {}, "base");
        // This declaration exists to be replaced by the next one; neither "stold" nor "first" may
        // survive.
        UTTypeDeclare("org.example.startup", {"org.example.startup-base"}, {"stold"}, {}, "first");
        UTTypeDeclare("org.example.startup", {"org.example.startup-base"}, {"stp"}, {"application/x-stp"},
                      "startup");
    }
};
// The constructor runs during static initialisation. The language does not fix its order against
// globals in other source files, so declaring a type must not depend on anything having been set
// up first.
const StartupDeclarations startupDeclarations;

TEST(UTType, TypesDeclaredAtStartAreKeptInTheirOrder) {
    auto type = UTType::typeWithIdentifier("org.example.startup");
    ASSERT_TRUE(type);
    // The second declaration replaced the first.
    EXPECT_EQ(type->localizedDescription(), "startup");
    // The later declaration replaces the earlier one whole; had the two been merged, "stold" would
    // be listed here and would still be found on the next line.
    EXPECT_EQ(type->filenameExtensions(), std::vector<std::string>{"stp"});
    EXPECT_FALSE(UTType::typeWithFilenameExtension("stold"));
    EXPECT_EQ(UTType::typeWithMIMEType("application/x-stp")->identifier(), "org.example.startup");
    // Conformance runs through a type declared in the same batch to a built-in one.
    EXPECT_TRUE(type->conformsToType(UTTypeImage));
    // Replacing org.example.startup leaves its parent, declared in the same batch, in place.
    EXPECT_EQ(UTType::typeWithFilenameExtension("stbase")->identifier(), "org.example.startup-base");
}

} // namespace
