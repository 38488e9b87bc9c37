/*
 * Tries the application's images before the system symbols, so an application image hides a symbol
 * of the same name.
 */
#include "widgets/INImage+SVWidgets.h"

#include "appkit/NSImage.h"
#include "widgets/NSImage+SVWidgets.h"

std::shared_ptr<INImage> sv_imageNamed(const std::string& name) {
    auto image = NSImage::imageNamed(name);
    if (!image) {
        image = NSImage::imageWithSystemSymbolName(name);
    }
    if (!image) {
        return nullptr;
    }
    return INImage::imageWithImageData(sv_TIFFRepresentation(*image));
}
