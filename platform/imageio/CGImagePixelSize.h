#pragma once
// The pixel size of an image file, read from its header without decoding the pixels (PNG, JPEG
// and GIF give it cheaply), the size the picture is shown at. Pictures are stored with their pixel size so
// that views can size them before the file is decoded.
#include "foundation/NSData.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSURL.h"
#include <optional>

class CGImageSource;

// The size shown: a picture its file asks to be turned a quarter has its sides swapped. nullopt
// when the header gives no positive size.
std::optional<NSSize> CGImagePixelSizeOfSource(const CGImageSource& source);
// nullopt when the bytes are no recognised image or the header gives no positive size.
std::optional<NSSize> CGImagePixelSizeOfData(const NSData& data);
// The same for a file, read only as far as its header where that is enough; nullopt when it
// cannot be read (CGImageSourceReadFile says which files are not).
std::optional<NSSize> CGImagePixelSizeOfURL(const NSURL& fileURL);
