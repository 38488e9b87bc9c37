/*
 * Supplies the default settings for archive export and import, and turns importer errors into text
 * and error objects. The demo-mode setting is read when a default configuration is made, so a
 * configuration already made does not follow a later change of it.
 */
#include "archive/SVArchiveSettings.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSBundle.h"
#include "velloe_support/SVInternalSettings.h"

SVArchiveExporterConfiguration SVArchiveExporterConfiguration::defaultConfiguration() {
    SVArchiveExporterConfiguration configuration;
    configuration.creator = SVArchiveCreator::defaultCreator();
    configuration.exportsActivities = SVInternalSettingsIsVestrelDemoModeEnabled();
    configuration.exportsAttributions = SVInternalSettingsIsVestrelDemoModeEnabled();
    configuration.exportsViewDates = SVInternalSettingsIsVestrelDemoModeEnabled();
    return configuration;
}

// The table setting is not touched here and keeps its initial false; a preview has to turn it on
// itself.
SVArchiveImporterConfiguration SVArchiveImporterConfiguration::defaultConfiguration() {
    SVArchiveImporterConfiguration configuration;
    configuration.retainsIdentifiers = SVInternalSettingsIsVestrelDemoModeEnabled();
    configuration.importsRelativeTimestamps = SVInternalSettingsIsVestrelDemoModeEnabled();
    configuration.timestampOffset = 0;
    return configuration;
}

// The bounds are those of the enum, 0 to 4, and must move with it: a new case 5 would be refused
// here until the upper limit is raised.
std::optional<SVArchiveImporterError> SVArchiveImporterErrorFromRawValue(int64_t value) {
    if (value < 0 || value > 4)
        return std::nullopt;
    return static_cast<SVArchiveImporterError>(value);
}

const char* SVArchiveImporterErrorText(SVArchiveImporterError error) {
    switch (error) {
    case SVArchiveImporterError::unknownArchiveFileType:
        return "Unknown archive file type";
    case SVArchiveImporterError::incompatibleParentType:
        return "Cannot import an object into a parent of incompatible type";
    case SVArchiveImporterError::cannotReplaceUnmodifiableObject:
        return "Cannot replace an object that cannot be modified";
    case SVArchiveImporterError::unsupportedAttachmentType:
        return "Unsupported attachment type";
    case SVArchiveImporterError::objectNotFoundAtURL:
        return "Object not found at URL";
    }
    // Reached when the argument holds a number outside the named cases, which a cast can produce.
    return "";
}

// The English text is passed both as the lookup key and as the fallback value, and is used
// directly when there is no main bundle. Changing the wording therefore changes the translation
// key as well.
NSError SVArchiveImporterErrorMake(SVArchiveImporterError error) {
    std::string text = SVArchiveImporterErrorText(error);
    auto bundle = NSBundle::mainBundle();
    std::string description = bundle ? bundle->localizedStringForKey(text, text, "") : text;
    return NSError::withDescription(SVArchiveImporterErrorDomain, static_cast<int64_t>(error), description);
}

// The constants SVArchiveSettings.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSErrorDomain SVArchiveImporterErrorDomain =
    "com_corvane_Velloe_QuickLookExtension.SVArchiveImporter.Errors";
