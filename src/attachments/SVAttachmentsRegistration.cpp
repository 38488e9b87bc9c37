#include "attachments/SVAttachmentsRegistration.h"

#include "attachments/SVAttachmentKinds.h"

void attachmentsRegisterClasses() {
    SVInstallTextAttachmentAdditions();
}
