// VelloeShare: the share extension that saves what another application shares into a note. The
// platform part, the sharing application and the user at the sheet, is played by the host
// (ShareHost).
#include "ShareHost.h"
#include "extensionkit/NSExtensionMain.h"
#include "imageio/ImageIO.h"
#include "share/SVSEMacViewController.h"
#include "velloe_shared/SVNoteContext.h"

int main(int argc, char** argv) {
    velloe_sharedRegisterClasses();
    imageioRegisterClasses();
    shareRegisterClasses();
    return NSExtensionMain(argc, argv, VelloeShareHostMain);
}
