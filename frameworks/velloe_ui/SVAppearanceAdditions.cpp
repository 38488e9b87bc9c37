/*
 * Holds the light-content choice as one process-wide atomic flag.
 */
#include "velloe_ui/SVAppearanceAdditions.h"
#include "foundation/NSNotificationCenter.h"
#include <atomic>

namespace {
std::atomic<bool> alwaysShowLightContent{false};
}

bool sv_alwaysShowLightContent() {
    return alwaysShowLightContent.load();
}

void sv_setAlwaysShowLightContent(bool alwaysLight) {
    // Storing and comparing are one step, so setting the current value again posts nothing.
    if (alwaysShowLightContent.exchange(alwaysLight) == alwaysLight)
        return;
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVAlwaysShowLightContentDidChangeNotification);
}
