/*
 * Casts a layout manager to the attachment-hosting interface at run time; null input gives null.
 */
#include "attachments/SVAttachmentLayoutManager.h"

#include "appkit/text/NSLayoutManager.h"

std::shared_ptr<SVAttachmentLayoutManager>
SVAttachmentLayoutManagerOf(const std::shared_ptr<NSLayoutManager>& layoutManager) {
    return std::dynamic_pointer_cast<SVAttachmentLayoutManager>(layoutManager);
}
