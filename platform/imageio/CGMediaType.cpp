#include "imageio/CGMediaType.h"
#include "imageio/CGImageSource.h"
#include "uniformtypes/UTType.h"
#include <cstring>
#include <string_view>

namespace {

bool has(const NSData& data, size_t offset, std::string_view bytes) {
    return data.length() >= offset + bytes.size() &&
           std::memcmp(data.data() + offset, bytes.data(), bytes.size()) == 0;
}

enum class Family { None, Image, PDF, Movie };

Family familyOf(const std::string& type) {
    if (type.empty())
        return Family::None;
    if (UTTypeConformsTo(type, UTTypePDF.identifier()))
        return Family::PDF;
    if (UTTypeConformsTo(type, UTTypeImage.identifier()))
        return Family::Image;
    if (UTTypeConformsTo(type, UTTypeMovie.identifier()))
        return Family::Movie;
    return Family::None;
}

// Whether bytes of the type are recognised by their signature here: for other types (a vector
// picture, an MPEG program stream) bytes of no kind known here say nothing against the name.
bool isRecognisable(const std::string& type, Family family) {
    switch (family) {
    case Family::PDF:
        return true;
    case Family::Image:
        for (auto* format : {&UTTypePNG, &UTTypeJPEG, &UTTypeGIF, &UTTypeTIFF, &UTTypeHEIC, &UTTypeHEIF})
            if (UTTypeConformsTo(type, format->identifier()))
                return true;
        return false;
    case Family::Movie:
        return UTTypeConformsTo(type, UTTypeMPEG4Movie.identifier()) ||
               UTTypeConformsTo(type, UTTypeMOVMovie.identifier());
    case Family::None:
        break;
    }
    return false;
}

} // namespace

std::string CGMediaTypeIdentifierOfData(const NSData& data) {
    if (auto image = CGImageFormatTypeIdentifier(CGImageFormatOfData(data)); !image.empty())
        return image;
    // A PDF may have a few bytes of junk before its header; readers look in the first kilobyte.
    const std::string_view head(reinterpret_cast<const char*>(data.data()),
                                std::min<size_t>(data.length(), 1024));
    if (head.find("%PDF-") != std::string_view::npos)
        return UTTypePDF.identifier();
    if (has(data, 4, "ftyp"))
        return has(data, 8, "qt  ") ? UTTypeMOVMovie.identifier() : UTTypeMPEG4Movie.identifier();
    if (has(data, 4, "moov") || has(data, 4, "mdat") || has(data, 4, "wide") || has(data, 4, "free"))
        return UTTypeMOVMovie.identifier();
    if (has(data, 0, "\x1A\x45\xDF\xA3") || (has(data, 0, "RIFF") && has(data, 8, "AVI ")))
        return UTTypeMovie.identifier();
    return {};
}

std::string CGMediaTypeIdentifierForContents(const std::string& namedType, const NSData& data) {
    const Family named = familyOf(namedType);
    if (named == Family::None)
        return namedType;
    const std::string sniffed = CGMediaTypeIdentifierOfData(data);
    const Family found = familyOf(sniffed);
    if (found == Family::None)
        return isRecognisable(namedType, named) ? UTTypeData.identifier() : namedType;
    // A movie's container is told apart only roughly: the name's more precise type stays.
    if (found == named && (named == Family::Movie || named == Family::PDF))
        return namedType;
    return sniffed;
}
