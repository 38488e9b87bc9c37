#pragma once
// The exporter's and importer's settings and the importer's errors.
#include "archive/SVArchiveRecords.h"
#include "foundation/NSError.h"
#include <optional>

struct SVArchiveExporterConfiguration {
    std::optional<SVArchiveCreator> creator;
    bool exportsActivities = false;
    bool exportsAttributions = false;
    bool exportsViewDates = false;
    // The default creator; every flag follows the internal demo-mode setting.
    static SVArchiveExporterConfiguration defaultConfiguration();
};

struct SVArchiveImporterConfiguration {
    bool retainsIdentifiers = false;
    bool importsRelativeTimestamps = false;
    double timestampOffset = 0; // seconds added to the dates a record imports
    // A preview's import: a table is made as its view shows it, with no stored form
    // (SVTableAttachmentProvider::keepShownTableOfAttachment), and is never edited or saved.
    bool makesTablesToShowOnly = false;
    static SVArchiveImporterConfiguration defaultConfiguration();
};

extern const NSErrorDomain SVArchiveImporterErrorDomain;

enum class SVArchiveImporterError : int64_t {
    unknownArchiveFileType = 0,
    incompatibleParentType = 1,
    cannotReplaceUnmodifiableObject = 2,
    unsupportedAttachmentType = 3,
    objectNotFoundAtURL = 4,
};
std::optional<SVArchiveImporterError> SVArchiveImporterErrorFromRawValue(int64_t value);
// The English text of an error (the key of its translation).
const char* SVArchiveImporterErrorText(SVArchiveImporterError error);
// The error object: the domain above, the raw value as code, the translated text.
NSError SVArchiveImporterErrorMake(SVArchiveImporterError error);
