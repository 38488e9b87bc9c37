#include "velloe_shared/SVCloudConfiguration.h"

SVCloudConfiguration& SVCloudConfiguration::sharedConfiguration() {
    static SVCloudConfiguration configuration;
    return configuration;
}

void SVCloudConfiguration::resetToDefaults() {
    *this = SVCloudConfiguration();
}
