/*
 * Keeps one process-wide set of factory functions behind a mutex, and hands out copies of it, so a
 * caller runs a factory without holding the lock.
 */
#include "ziravaz/SVArchiveZiravazInterfaces.h"

#include <mutex>

namespace {

std::mutex gLock;
SVArchiveZiravazFactories gFactories;

} // namespace

void SVRegisterArchiveZiravazFactories(SVArchiveZiravazFactories factories) {
    std::lock_guard lock(gLock);
    gFactories = std::move(factories);
}

bool SVArchiveZiravazIsAvailable() {
    std::lock_guard lock(gLock);
    return gFactories.makeZiravazer && gFactories.makeViewController;
}

SVArchiveZiravazFactories SVArchiveZiravazRegisteredFactories() {
    std::lock_guard lock(gLock);
    return gFactories;
}
