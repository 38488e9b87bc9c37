#pragma once
// Folders of the application: its documents folder is "Documents" in the store folder.
#include "foundation/NSURL.h"

class SVPaths {
public:
    // The documents folder as a directory URL, made when missing (the lock file lives there).
    static NSURL applicationDocumentsURL();
};
