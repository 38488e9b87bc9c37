/*
 * Creates a single screen on first use and hands it to every caller.
 */
#include "appkit/NSScreen.h"

std::shared_ptr<NSScreen> NSScreen::mainScreen() {
    static auto screen = std::make_shared<NSScreen>();
    return screen;
}
