/*
 * Finds configurations in a widget bundle and holds the process's one current bundle.
 * WidgetBundleMain replaces that bundle and WidgetBundleCurrent hands out a shared pointer to it,
 * both under one mutex, so a reader's bundle stays alive after a replacement.
 */
#include "widgetkit/Widget.h"

#include <algorithm>
#include <mutex>

WidgetConfiguration::WidgetConfiguration(std::string kind)
    : _kind(std::move(kind)), _families(WidgetFamilyAllCases()) {
}

bool WidgetConfiguration::supportsFamily(WidgetFamily family) const {
    return std::find(_families.begin(), _families.end(), family) != _families.end();
}

namespace {
std::mutex bundleMutex;
std::shared_ptr<WidgetBundle> currentBundle;
} // namespace

std::shared_ptr<WidgetBundle> WidgetBundleCurrent() {
    std::lock_guard lock(bundleMutex);
    return currentBundle;
}

int WidgetBundleMain(std::shared_ptr<WidgetBundle> bundle) {
    std::lock_guard lock(bundleMutex);
    currentBundle = std::move(bundle);
    return 0;
}

// Widgets are asked in bundle order and the first match wins; a null widget or null configuration
// is passed over.
std::shared_ptr<WidgetConfiguration> WidgetBundleConfigurationOfKind(const WidgetBundle& bundle,
                                                                     const std::string& kind) {
    for (const auto& widget : bundle.body()) {
        if (!widget) {
            continue;
        }
        if (auto configuration = widget->body(); configuration && configuration->kind() == kind) {
            return configuration;
        }
    }
    return nullptr;
}
