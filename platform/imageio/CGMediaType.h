#pragma once
// The type of a media file by its bytes, for files whose name may say otherwise: a picture named
// ".pdf", a text named ".jpg".
#include "foundation/NSData.h"
#include <string>

// The type of the bytes by their signature: an image format (as CGImageFormatOfData), a PDF
// ("com.adobe.pdf"), or a movie (MPEG-4, QuickTime, Matroska, AVI); "" for anything else.
std::string CGMediaTypeIdentifierOfData(const NSData& data);

// The type a file given as `namedType` (the type its name or its sender gives) is kept as. A
// name that says image, PDF or movie is believed only when the bytes agree: other bytes of a
// known kind are typed by themselves, and bytes of no such kind become "public.data" (a plain
// file). Every other named type is kept.
std::string CGMediaTypeIdentifierForContents(const std::string& namedType, const NSData& data);
