/*
 * Keeps each layer's mask in one process-wide table keyed by the layer's address and guarded by a
 * mutex. Both calls first sweep out entries whose layer has died, so a new layer allocated at a
 * reused address cannot inherit an old mask. The table owns the mask but holds the layer weakly.
 */
#include "quartzcore/CALayerMask.h"
#include "quartzcore/CALayer.h"
#include <map>
#include <mutex>

namespace {
struct MaskEntry {
    std::weak_ptr<CALayer> layer;
    std::shared_ptr<CALayer> mask;
};
std::mutex& masksMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<const CALayer*, MaskEntry>& masks() {
    // Allocated once and never freed, so the table is still there for calls made during static
    // destruction.
    static auto* table = new std::map<const CALayer*, MaskEntry>();
    return *table;
}
// Entries of layers that are gone (their address may be reused).
void dropExpired() {
    std::erase_if(masks(), [](const auto& entry) { return entry.second.layer.expired(); });
}
} // namespace

std::shared_ptr<CALayer> CALayerGetMask(const CALayer& layer) {
    std::lock_guard lock(masksMutex());
    dropExpired();
    auto it = masks().find(&layer);
    return it == masks().end() ? nullptr : it->second.mask;
}

void CALayerSetMask(const std::shared_ptr<CALayer>& layer, std::shared_ptr<CALayer> mask) {
    if (!layer)
        return;
    std::lock_guard lock(masksMutex());
    dropExpired();
    if (mask)
        masks()[layer.get()] = MaskEntry{layer, std::move(mask)};
    else
        masks().erase(layer.get());
}
