#pragma once
// A movie attachment keeps its picture's size, as a picture does, so that it is laid out at its
// size as soon as it is saved, whichever way it came in (shared, dropped or pasted).
#include "foundation/NSData.h"

class SVAttachment;

// Stores the pixel size of the movie in `data` as the attachment's size; false (and nothing
// stored) when the bytes hold no picture that can be read.
bool SVAttachmentRecordMovieSize(SVAttachment& attachment, const NSData& data);
