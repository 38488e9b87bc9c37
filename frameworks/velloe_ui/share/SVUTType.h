#pragma once
// The note store's view of uniform types: the platform's type table (which declares the
// identifiers below) and the names the store and the share extension use for them.
#include "uniformtypes/UTType.h"
#include <string>

using SVUTType = UTType;

// A map item as shared by a maps application (its archived data).
inline const std::string UTTypeMapKitMapItem = "com.corvane.velloe.map-item";
// Metadata of a shared link (a keyed archive of a dictionary).
inline const std::string kSVShareMetadataTypeIdentifier = "com.corvane.velloe.share-metadata";
// Metadata of an article shared by the news reader (a keyed archive of a dictionary).
inline const std::string kSVArticleMetadataTypeIdentifier = "com.corvane.tidings.velloe-metadata";
