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
inline const UTType UTTypeItem = UTType::declaredConstant("public.item");
inline const UTType UTTypeContent = UTType::declaredConstant("public.content");
inline const UTType UTTypeCompositeContent = UTType::declaredConstant("public.composite-content");
inline const UTType UTTypeData = UTType::declaredConstant("public.data");
inline const UTType UTTypeArchive = UTType::declaredConstant("public.archive");
inline const UTType UTTypeDirectory = UTType::declaredConstant("public.directory");
inline const UTType UTTypeFolder = UTType::declaredConstant("public.folder");
// Links.
inline const UTType UTTypeURL = UTType::declaredConstant("public.url");
inline const UTType UTTypeFileURL = UTType::declaredConstant("public.file-url");
// Text.
inline const UTType UTTypeText = UTType::declaredConstant("public.text");
inline const UTType UTTypePlainText = UTType::declaredConstant("public.plain-text");
inline const UTType UTTypeUTF8PlainText = UTType::declaredConstant("public.utf8-plain-text");
inline const UTType UTTypeUTF16PlainText = UTType::declaredConstant("public.utf16-plain-text");
inline const UTType UTTypeUTF8TabSeparatedText =
    UTType::declaredConstant("public.utf8-tab-separated-values-text");
inline const UTType UTTypeCommaSeparatedText = UTType::declaredConstant("public.comma-separated-values-text");
inline const UTType UTTypeRTF = UTType::declaredConstant("public.rtf");
inline const UTType UTTypeHTML = UTType::declaredConstant("public.html");
// A web page with its resources, and rich text with its attachments in one flat file.
inline const UTType UTTypeWebArchive = UTType::declaredConstant("public.web-archive");
inline const UTType UTTypeFlatRTFD = UTType::declaredConstant("public.flat-rtfd");
inline const UTType UTTypeXML = UTType::declaredConstant("public.xml");
inline const UTType UTTypeJSON = UTType::declaredConstant("public.json");
inline const UTType UTTypeVCard = UTType::declaredConstant("public.vcard");
// Images.
inline const UTType UTTypeImage = UTType::declaredConstant("public.image");
inline const UTType UTTypeJPEG = UTType::declaredConstant("public.jpeg");
inline const UTType UTTypePNG = UTType::declaredConstant("public.png");
inline const UTType UTTypeGIF = UTType::declaredConstant("com.compuserve.gif");
inline const UTType UTTypeTIFF = UTType::declaredConstant("public.tiff");
inline const UTType UTTypeHEIF = UTType::declaredConstant("public.heif");
inline const UTType UTTypeHEIC = UTType::declaredConstant("public.heic");
inline const UTType UTTypeSVG = UTType::declaredConstant("public.svg-image");
// Documents.
inline const UTType UTTypePDF = UTType::declaredConstant("com.adobe.pdf");
inline const UTType UTTypeZIP = UTType::declaredConstant("public.zip-archive");
// Audio and video.
inline const UTType UTTypeAudiovisualContent = UTType::declaredConstant("public.audiovisual-content");
inline const UTType UTTypeMovie = UTType::declaredConstant("public.movie");
inline const UTType UTTypeVideo = UTType::declaredConstant("public.video");
inline const UTType UTTypeMPEG4Movie = UTType::declaredConstant("public.mpeg-4");
inline const UTType UTTypeMOVMovie = UTType::declaredConstant("public.mov-movie");
inline const UTType UTTypeAudio = UTType::declaredConstant("public.audio");
inline const UTType UTTypeMP3 = UTType::declaredConstant("public.mp3");
inline const UTType UTTypeMPEG4Audio = UTType::declaredConstant("public.mpeg-4-audio");
