#include "velloe_ui/share/SVPaths.h"
#include "foundation/NSFileManager.h"
#include "velloe_shared/SVStoreLocation.h"

NSURL SVPaths::applicationDocumentsURL() {
    auto path = SVStoreLocation::documentsDirectory();
    // The folder always exists for the application; a failure shows later when a file in it is
    // opened, where the caller reports it.
    (void)NSFileManager::defaultManager()->createDirectoryAtPath(path, true);
    return NSURL::fileURLWithPath(path, true);
}
