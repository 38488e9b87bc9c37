#include "appkit/NSAppearance.h"
#include "appkit/NSApplication.h"
#include "appkit/NSView.h"
#include "appkit/NSWindow.h"
#include "foundation/ConstantInitialization.h"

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
    auto before = effectiveAppearance();
    {
        std::lock_guard lock(mutex);
        applicationAppearance() = std::move(appearance);
    }
    // The views of every window follow, unless they have an appearance of their own.
    if (auto application = NSApplication::sharedApplication())
        for (const auto& window : application->windows())
            if (auto content = window ? window->contentView() : nullptr)
                if (!content->appearance())
                    content->effectiveAppearanceMayHaveChanged(before);
}

// The constants NSAppearance.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSAppearanceNameAqua = "NSAppearanceNameAqua";
VELLOE_CONSTANT_INIT const std::string NSAppearanceNameDarkAqua = "NSAppearanceNameDarkAqua";
