#pragma once
// The in-memory store of the benchmarks that show notes as the preview does: the classes of the
// note model, the attachments and the preview registered, a clock that stands still, and the
// shared context started with the preview's options. Started once per program.
#include "attachments/SVAttachmentsRegistration.h"
#include "foundation/NSClock.h"
#include "support/InMemoryBenchStore.h"
#include "velloe_shared/SVNoteContext.h"
#include "ziravaz/SVMNoteQuickLookViewController.h"
#include "ziravaz/SVZiravazRegistration.h"
#include <memory>

inline void startPreviewBenchStore() {
    static const bool started = [] {
        velloe_sharedRegisterClasses();
        attachmentsRegisterClasses();
        ziravazRegisterClasses();
        NSClock::setShared(std::make_shared<NSManualClock>(1000));
        (void)startInMemoryBenchStore(kSVMNoteQuickLookContextOptions);
        return true;
    }();
    (void)started;
}
