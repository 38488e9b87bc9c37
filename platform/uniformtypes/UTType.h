#pragma once
// Uniform type identifiers: reverse-DNS names for kinds of data ("public.jpeg"), arranged in a
// conformance hierarchy (public.jpeg conforms to public.image, which conforms to public.data and
// public.content, which conform to public.item), each with its preferred filename extension and
// MIME type.
//
// The table holds the system's declared types; an application declares its own types with
// UTTypeDeclare() before using them (as a bundle's exported types would). Identifiers compare
// case-insensitively, as on the platform; a type always conforms to itself.
//
//   auto type = UTType::typeWithFilenameExtension("JPG");     // public.jpeg
//   type->conformsToType(UTTypeImage);                        // true
//   UTTypeConformsTo("public.png", UTTypeData.identifier());  // true
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class UTType {
public:
    // The declared type of the identifier; nullopt for an identifier nobody declared.
    static std::optional<UTType> typeWithIdentifier(std::string_view identifier);
    // The declared type whose extensions hold `extension` (without the dot, any case), preferring
    // one that conforms to `supertype` when given; nullopt when no declared type claims it.
    static std::optional<UTType> typeWithFilenameExtension(std::string_view extension);
    static std::optional<UTType> typeWithFilenameExtension(std::string_view extension,
                                                           const UTType& supertype);
    // The declared type of a MIME type ("image/png", any case, parameters ignored).
    static std::optional<UTType> typeWithMIMEType(std::string_view mimeType);

    // The identifier as declared ("public.jpeg").
    const std::string& identifier() const { return _identifier; }
    // "jpeg" for public.jpeg; nullopt for abstract types (public.image, public.data).
    std::optional<std::string> preferredFilenameExtension() const;
    std::vector<std::string> filenameExtensions() const;
    std::optional<std::string> preferredMIMEType() const;
    // A readable English name ("JPEG image").
    std::string localizedDescription() const;
    // Every type this one conforms to, itself excluded, nearest first (no duplicates).
    std::vector<UTType> supertypes() const;

    bool conformsToType(const UTType& type) const;
    bool isSupertypeOfType(const UTType& type) const {
        return type.conformsToType(*this) && !(type == *this);
    }
    bool isSubtypeOfType(const UTType& type) const { return conformsToType(type) && !(type == *this); }
    // Whether the identifier is in the "public." domain.
    bool isPublicType() const;

    bool operator==(const UTType& other) const;

    // For the constants below and the table; prefer typeWithIdentifier elsewhere.
    static UTType declaredConstant(const char* identifier) { return UTType(identifier); }

private:
    explicit UTType(std::string identifier) : _identifier(std::move(identifier)) {}
    std::string _identifier;
};

// Whether `identifier` conforms to `conformsToIdentifier`: equal identifiers (any case) always do,
// undeclared ones only to themselves.
bool UTTypeConformsTo(std::string_view identifier, std::string_view conformsToIdentifier);

// Declares an application type: its identifier, the identifiers it conforms to (which should be
// declared already), its filename extensions (first preferred) and MIME types. Declaring an
// identifier again replaces its entry. Any thread.
void UTTypeDeclare(const std::string& identifier, const std::vector<std::string>& conformsTo,
                   const std::vector<std::string>& filenameExtensions = {},
                   const std::vector<std::string>& mimeTypes = {}, const std::string& description = {});

// --- Declared types -------------------------------------------------------------------------------
// Base types.
extern const UTType UTTypeItem;
extern const UTType UTTypeContent;
extern const UTType UTTypeCompositeContent;
extern const UTType UTTypeData;
extern const UTType UTTypeArchive;
extern const UTType UTTypeDirectory;
extern const UTType UTTypeFolder;
// Links.
extern const UTType UTTypeURL;
extern const UTType UTTypeFileURL;
// Text.
extern const UTType UTTypeText;
extern const UTType UTTypePlainText;
extern const UTType UTTypeUTF8PlainText;
extern const UTType UTTypeUTF16PlainText;
extern const UTType UTTypeUTF8TabSeparatedText;
extern const UTType UTTypeCommaSeparatedText;
extern const UTType UTTypeRTF;
extern const UTType UTTypeHTML;
// A web page with its resources, and rich text with its attachments in one flat file.
extern const UTType UTTypeWebArchive;
extern const UTType UTTypeFlatRTFD;
extern const UTType UTTypeXML;
extern const UTType UTTypeJSON;
extern const UTType UTTypeVCard;
// Images.
extern const UTType UTTypeImage;
extern const UTType UTTypeJPEG;
extern const UTType UTTypePNG;
extern const UTType UTTypeGIF;
extern const UTType UTTypeTIFF;
extern const UTType UTTypeHEIF;
extern const UTType UTTypeHEIC;
extern const UTType UTTypeSVG;
// Documents.
extern const UTType UTTypePDF;
extern const UTType UTTypeZIP;
// Audio and video.
extern const UTType UTTypeAudiovisualContent;
extern const UTType UTTypeMovie;
extern const UTType UTTypeVideo;
extern const UTType UTTypeMPEG4Movie;
extern const UTType UTTypeMOVMovie;
extern const UTType UTTypeAudio;
extern const UTType UTTypeMP3;
extern const UTType UTTypeMPEG4Audio;
