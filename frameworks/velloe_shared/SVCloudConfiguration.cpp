/*
 * Holds the process-wide limits and derives the file reading limit from the attachment maximum.
 */
#include "velloe_shared/SVCloudConfiguration.h"

SVCloudConfiguration& SVCloudConfiguration::sharedConfiguration() {
    static SVCloudConfiguration configuration;
    return configuration;
}

void SVCloudConfiguration::resetToDefaults() {
    *this = SVCloudConfiguration();
}

NSPlainFileReadingOptions SVAttachmentFileReadingOptions() {
    NSPlainFileReadingOptions options;
    const uint64_t maximum = SVCloudConfiguration::sharedConfiguration().maximumAttachmentSizeBytes();
    // The default gives 100 << 20 = 104857600, so at most 104857599 bytes; a maximum of 0 stays 0
    // instead of wrapping around.
    options.maximumLength = maximum > 0 ? maximum - 1 : 0;
    return options;
}
