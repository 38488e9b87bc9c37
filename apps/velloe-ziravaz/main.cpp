// VelloeZiravaz: the ziravaz extension of notes and archive packages. The platform part, starting
// the extension for one request and showing what it gives, is played by the host (ZiravazHost).
#include "ZiravazHost.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "extensionkit/NSExtensionMain.h"
#include "velloe_shared/SVNoteContext.h"
#include "ziravaz/SVZiravazRegistration.h"

int main(int argc, char** argv) {
    velloe_sharedRegisterClasses();
    ziravazRegisterClasses();
    attachmentsRegisterClasses();
    return NSExtensionMain(argc, argv, VelloeZiravazHostMain);
}
