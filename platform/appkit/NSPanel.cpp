/*
 * Holds one process-wide pointer location, starting at (0, 0), read and replaced whole under a
 * mutex.
 */
#include "appkit/NSPanel.h"
#include <mutex>

namespace {
std::mutex gMouseMutex;
NSPoint gMouseLocation{0, 0};
} // namespace

NSPoint NSEventMouseLocation() {
    std::lock_guard lock(gMouseMutex);
    return gMouseLocation;
}

void NSEventSetMouseLocation(NSPoint location) {
    std::lock_guard lock(gMouseMutex);
    gMouseLocation = location;
}
