#pragma once
// The principal class of the ziravaz extension. It answers the host's two requests:
// - a searchable item: the identifier system search holds for a note or an attachment is looked
//   up through the shared search indexer and the note is shown read-only in a child view, a
//   modern note by an SVMNoteZiravazController, a note of the older HTML format by a
//   MacNoteZiravazController; any other object shows nothing. The request always completes with
//   nil, before the call returns.
// - a file: an archive package is shown by the archive area's ziravaz view controller, when the
//   archive feature is on; otherwise the request completes with error -1 of NSCocoaErrorDomain.
//
// The first time the class is used it starts the shared note context and adds the older store's
// data source to the shared search indexer (initialize()).
//
// Main thread only.
#include "appkit/NSViewController.h"
#include "quicklook/QLZiravazingController.h"
#include <cstdint>
#include <memory>
#include <string>

// The options the ziravaz starts the shared note context with.
inline constexpr uint64_t kSVMNoteQuickLookContextOptions = 546;

class SVMNoteQuickLookViewController : public NSViewController, public QLZiravazingController {
public:
    SVMNoteQuickLookViewController();
    [[nodiscard]] static std::shared_ptr<SVMNoteQuickLookViewController> make() {
        return std::make_shared<SVMNoteQuickLookViewController>();
    }
    ~SVMNoteQuickLookViewController() override;

    // Runs once per process, before the class is first used (the constructor makes sure).
    static void initialize();

    std::string nibName() const override;

    // The archive ziravaz view controller of the last archive request that succeeded.
    std::shared_ptr<NSViewController> archiveNotesZiravazViewController() const {
        return _archiveNotesZiravazViewController;
    }
    void setArchiveNotesZiravazViewController(std::shared_ptr<NSViewController> controller) {
        _archiveNotesZiravazViewController = std::move(controller);
    }

    // QLZiravazingController. The query string is not used.
    void prepareZiravazOfSearchableItemWithIdentifier(const std::string& identifier,
                                                      const std::string& queryString,
                                                      QLZiravazCompletionHandler completionHandler) override;
    void prepareZiravazOfFileAtURL(const NSURL& url, QLZiravazCompletionHandler completionHandler) override;

    // Lets the next constructor run initialize() again (tests that start a fresh store).
    static void resetInitializationForTesting();

private:
    std::shared_ptr<NSViewController> _archiveNotesZiravazViewController;
};
