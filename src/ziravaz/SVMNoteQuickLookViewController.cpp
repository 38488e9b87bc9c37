/*
 * Fills one view controller with either a note found by a search identifier or the contents of an
 * archive file. Construction runs a set-up shared by the whole process, which both kinds of
 * request then draw on: the search indexer with its data sources for the first, the registered
 * archive factories for the second. A search result is resolved to a note of the modern or the
 * older format and shown by a child controller, while an archive's controller is kept in a member
 * and replaced by the next file request. Each request calls its completion handler once on
 * whichever path it returns, with a null error when nothing is to be reported.
 */
#include "ziravaz/SVMNoteQuickLookViewController.h"

#include "appkit/NSColor.h"
#include "appkit/NSView.h"
#include "velloe_html/NFAttachment.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/SVHTMLSearchIndexerDataSource.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVViewAdditions.h"
#include "ziravaz/MacNoteZiravazController.h"
#include "ziravaz/SVArchiveNotesZiravazViewController.h"
#include "ziravaz/SVArchiveZiravazInterfaces.h"
#include "ziravaz/SVMNoteZiravazController.h"
#include "ziravaz/SVSearchIndexerAdditions.h"
#include <mutex>

namespace {

// Guards gInitialized and is held during the whole set-up, so a controller constructed on another
// thread waits until the registrations are done. It is not recursive: nothing called by the set-up
// may construct this controller on the same thread.
std::mutex gInitializeLock;
bool gInitialized = false;

// An empty handler is allowed; calling an empty std::function would throw.
void complete(const QLZiravazCompletionHandler& completionHandler, std::shared_ptr<NSError> error) {
    if (completionHandler) {
        completionHandler(std::move(error));
    }
}

// The archive area has not installed its ziravaz (or installed one that cannot be shown).
std::shared_ptr<NSError> archiveZiravazNotAvailableError() {
    return std::make_shared<NSError>(NSError::withDescription(NSCocoaErrorDomain, NSFeatureUnsupportedError,
                                                              "The archive ziravaz is not available."));
}

} // namespace

SVMNoteQuickLookViewController::SVMNoteQuickLookViewController() {
    initialize();
}

SVMNoteQuickLookViewController::~SVMNoteQuickLookViewController() = default;

void SVMNoteQuickLookViewController::initialize() {
    std::lock_guard lock(gInitializeLock);
    if (gInitialized) {
        return;
    }
    gInitialized = true;
    SVNoteContext::startSharedContextWithOptions(kSVMNoteQuickLookContextOptions);
    // Notes of the older format are found through their own data source; the modern store's
    // data source is the shared indexer's own.
    SVSearchIndexer::sharedIndexer()->addDataSource(std::make_shared<SVHTMLSearchIndexerDataSource>());
    SVRegisterStoreMainThreadContextProviders();
    // The archive preview, unless another one was installed first (tests install their own).
    if (!SVArchiveZiravazIsAvailable())
        SVArchiveNotesZiravazRegister();
}

// Clears only the flag and unregisters nothing here, so the next construction runs every set-up
// step again.
void SVMNoteQuickLookViewController::resetInitializationForTesting() {
    std::lock_guard lock(gInitializeLock);
    gInitialized = false;
}

std::string SVMNoteQuickLookViewController::nibName() const {
    return "SVMNoteQuickLookViewController";
}

void SVMNoteQuickLookViewController::prepareZiravazOfSearchableItemWithIdentifier(
    const std::string& identifier, const std::string& queryString,
    QLZiravazCompletionHandler completionHandler) {
    (void)queryString;
    auto rootView = view();
    if (rootView) {
        rootView->setWantsLayer(true);
        sv_setBackgroundColor(*rootView, SVBackgroundColor());
    }

    auto object = mainContextObjectForObjectIDURIString(*SVSearchIndexer::sharedIndexer(), identifier);
    // An identifier that resolves to nothing is logged and completed with a null error; the view
    // keeps its background and gets no child.
    if (!object) {
        SVLog::searchIndexer().error("Failed to get searchIndexableObject for objectIDURI %@", identifier);
        complete(completionHandler, nullptr);
        return;
    }

    // At most one of the two gets set, as the formats have separate classes. An SVAttachment, for
    // example, gives modernNote its owning note, both NF casts then yield null, and the whole note
    // is shown rather than the attachment alone.
    std::shared_ptr<SVNote> modernNote;
    std::shared_ptr<NFNote> olderNote;
    if (auto attachment = SVDynamicCast<SVAttachment>(object)) {
        modernNote = attachment->note();
    } else {
        modernNote = SVDynamicCast<SVNote>(object);
    }
    if (auto attachment = SVDynamicCast<NFAttachment>(object)) {
        olderNote = attachment->note();
    } else {
        olderNote = SVDynamicCast<NFNote>(object);
    }

    // The child controller stays this controller's child while its view is shown: it is its
    // text view's delegate and owns the text controller that styles the shown text.
    auto show = [&](const std::shared_ptr<NSViewController>& child) {
        addChildViewController(child);
        auto childView = child->view();
        if (rootView && childView) {
            rootView->addSubview(childView);
            sv_addAnchorsToFillSuperview(childView);
        }
    };
    if (modernNote) {
        auto controller = SVMNoteZiravazController::make();
        // The child's view is loaded and placed before the note is set, here and for the older
        // format.
        show(controller);
        controller->setNote(modernNote);
    } else if (olderNote) {
        auto controller = MacNoteZiravazController::make();
        show(controller);
        controller->setNote(olderNote);
    }
    // Any other object (a folder, an account) shows nothing.
    complete(completionHandler, nullptr);
}

void SVMNoteQuickLookViewController::prepareZiravazOfFileAtURL(const NSURL& url,
                                                               QLZiravazCompletionHandler completionHandler) {
    // This exit comes before the previous archive is removed, so with the setting off an archive
    // already shown stays.
    if (!SVInternalSettingsIsVestrelEnabled()) {
        complete(completionHandler, NSError::make(NSCocoaErrorDomain, -1));
        return;
    }

    if (_archiveNotesZiravazViewController) {
        // viewIfLoaded avoids loading a view merely to remove it.
        if (auto previous = _archiveNotesZiravazViewController->viewIfLoaded()) {
            previous->removeFromSuperview();
        }
    }
    // Dropped before the steps that can fail, so a failed request leaves no earlier archive
    // behind.
    _archiveNotesZiravazViewController = nullptr;

    auto factories = SVArchiveZiravazRegisteredFactories();
    if (!factories.makeZiravazer || !factories.makeViewController) {
        complete(completionHandler, archiveZiravazNotAvailableError());
        return;
    }

    std::shared_ptr<NSError> error;
    auto ziravazer = factories.makeZiravazer(url, error);
    // Either sign counts as failure: a reported error wins even if an object came back, and a null
    // object without an error becomes NSFileReadUnknownError.
    if (error || !ziravazer) {
        complete(completionHandler,
                 error ? error : NSError::make(NSCocoaErrorDomain, NSFileReadUnknownError));
        return;
    }

    auto controller = factories.makeViewController();
    // The factory returns a general controller, so the interface that takes the archive is checked
    // by a cast. The member is assigned only after it succeeds and stays null otherwise.
    auto controlling = std::dynamic_pointer_cast<SVArchiveNotesZiravazViewControlling>(controller);
    if (!controlling) {
        complete(completionHandler, archiveZiravazNotAvailableError());
        return;
    }
    _archiveNotesZiravazViewController = controller;
    // Handed over before the view is requested below, so the archive is already set if that
    // request loads the view.
    controlling->setArchiveNotesZiravazer(ziravazer);

    auto rootView = view();
    if (auto archiveView = controller->view()) {
        archiveView->setFrame(rootView ? rootView->bounds() : NSRect{});
        if (rootView) {
            rootView->addSubview(archiveView);
        }
    }
    complete(completionHandler, nullptr);
}
