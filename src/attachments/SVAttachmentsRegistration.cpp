/*
 * Passes the host's start-up call on to the kind installer.
 */
#include "attachments/SVAttachmentsRegistration.h"

#include "attachments/SVAttachmentKind.h"

void attachmentsRegisterClasses() {
    SVInstallAttachmentKinds();
}
