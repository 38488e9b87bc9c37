#pragma once
// The note store's view of uniform types: the platform's type table (which declares the
// identifiers below) and the names the store and the share extension use for them.
#include "uniformtypes/UTType.h"
#include <string>

using SVUTType = UTType;

// A map item as shared by a maps application (its archived data).
extern const std::string UTTypeMapKitMapItem;
// Metadata of a shared link (a keyed archive of a dictionary).
extern const std::string kSVShareMetadataTypeIdentifier;
// Metadata of an article shared by the news reader (a keyed archive of a dictionary).
extern const std::string kSVArticleMetadataTypeIdentifier;
