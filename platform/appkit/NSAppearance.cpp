#include "appkit/NSAppearance.h"

#include <mutex>

namespace {

std::mutex mutex;
std::shared_ptr<NSAppearance>& applicationAppearance() {
    static std::shared_ptr<NSAppearance> appearance;
    return appearance;
}

} // namespace

std::shared_ptr<NSAppearance> NSAppearance::appearanceNamed(const std::string& name) {
    if (name != NSAppearanceNameAqua && name != NSAppearanceNameDarkAqua)
        return nullptr;
    return std::make_shared<NSAppearance>(name);
}

std::shared_ptr<NSAppearance> NSAppearance::effectiveAppearance() {
    std::lock_guard lock(mutex);
    if (auto appearance = applicationAppearance())
        return appearance;
    static const auto aqua = std::make_shared<NSAppearance>(NSAppearanceNameAqua);
    return aqua;
}

void NSAppearance::setApplicationAppearance(std::shared_ptr<NSAppearance> appearance) {
    std::lock_guard lock(mutex);
    applicationAppearance() = std::move(appearance);
}
