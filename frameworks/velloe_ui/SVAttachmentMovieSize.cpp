/*
 * Checks the movie's size before touching the attachment, so unreadable data or a zero width or
 * height changes nothing.
 */
#include "velloe_ui/SVAttachmentMovieSize.h"
#include "imageio/CGMovieSource.h"
#include "velloe_shared/SVAttachment.h"

bool SVAttachmentRecordMovieSize(SVAttachment& attachment, const NSData& data) {
    auto movie = CGMovieReadData(data);
    if (!movie || !(movie->pixelSize.width > 0 && movie->pixelSize.height > 0))
        return false;
    attachment.setSize(movie->pixelSize);
    return true;
}
