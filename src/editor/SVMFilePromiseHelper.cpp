#include "editor/SVMFilePromiseHelper.h"
#include "foundation/Dispatch.h"
#include "velloe_support/SVLog.h"

namespace {
SVMFilePromiseHelper::Maker& installedMaker() {
    static SVMFilePromiseHelper::Maker maker;
    return maker;
}
} // namespace

std::shared_ptr<SVMFilePromiseHelper> SVMFilePromiseHelper::make(const std::shared_ptr<NSObject>& delegate) {
    if (installedMaker()) {
        if (auto helper = installedMaker()(delegate)) return helper;
    }
    return std::make_shared<SVMFilePromiseHelper>(delegate);
}

void SVMFilePromiseHelper::setMaker(Maker maker) { installedMaker() = std::move(maker); }

void SVMFilePromiseHelper::receiveFilePromises(const std::vector<std::shared_ptr<NSFilePromiseReceiver>>& receivers,
                                               NSPoint, const std::shared_ptr<NSWindow>&) {
    static const SVLog log("DragAndDrop");
    log.error("No receiver of file promises is installed; %lu promised files are not received", receivers.size());
    std::weak_ptr<SVMFilePromiseHelper> weak = std::static_pointer_cast<SVMFilePromiseHelper>(shared_from_this());
    DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegateInterface()) delegate->filePromiseHelperDidCancel(self);
    });
}
