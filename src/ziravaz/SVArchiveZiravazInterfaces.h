#pragma once
// What the ziravaz entry uses of the archive area to show the notes of an archive package:
//
// - SVArchiveNotesZiravazer: the ziravazer of the notes inside one package, made with
//   initForArchiveAt:error: (the package's file URL; nil and an error when the package cannot be
//   read). Opaque here.
// - SVArchiveNotesZiravazViewController: made with `new`, a view controller that shows one note
//   of the package at a time (it answers SVArchiveNotesZiravazViewControlling);
//   setArchiveNotesZiravazer: stores the ziravazer, selects the first note and starts showing it.
//   Its view takes the frame the caller sets.
//
// The archive area registers how both are made (SVRegisterArchiveZiravazFactories) when its
// library starts. Until it has, the archive ziravaz is not available.
#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include <functional>
#include <memory>

class NSViewController;
class SVArchiveNotesZiravazer;

// The one member of the archive's view controller that the entry sends.
class SVArchiveNotesZiravazViewControlling {
public:
    virtual ~SVArchiveNotesZiravazViewControlling() = default;
    virtual void setArchiveNotesZiravazer(const std::shared_ptr<SVArchiveNotesZiravazer>& ziravazer) = 0;
};

struct SVArchiveZiravazFactories {
    // initForArchiveAt:error: — a ziravazer, or nil with `error` set.
    std::function<std::shared_ptr<SVArchiveNotesZiravazer>(const NSURL& archiveURL,
                                                           std::shared_ptr<NSError>& error)>
        makeZiravazer;
    // SVArchiveNotesZiravazViewController `new`: a view controller that is also an
    // SVArchiveNotesZiravazViewControlling.
    std::function<std::shared_ptr<NSViewController>()> makeViewController;
};

// Installs (or, with empty factories, removes) how the archive ziravaz is made.
void SVRegisterArchiveZiravazFactories(SVArchiveZiravazFactories factories);
// Whether both factories are installed.
bool SVArchiveZiravazIsAvailable();
// The installed factories (empty functions while the archive area has not registered them).
SVArchiveZiravazFactories SVArchiveZiravazRegisteredFactories();
