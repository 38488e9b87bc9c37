/*
 * Drives the Quick Look entry from outside: it makes the principal controller by class name, sends
 * it a search identifier or a file URL, and inspects the completion, the child controllers, the
 * subviews and the log. Search requests end in the note controller that fits the format of the
 * note found. File requests depend on an internal setting and go through registered factories,
 * which the archive fixture replaces with fakes for each test and clears afterwards. Note requests
 * add up in the view, while a new archive request first removes the archive shown before.
 */
#include "ZiravazFixture.h"
#include "appkit/NSView.h"
#include "foundation/NSFileManager.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/NoteHTMLEditorView.h"
#include "ziravaz/MacNoteZiravazController.h"
#include "ziravaz/SVArchiveZiravazInterfaces.h"
#include "ziravaz/SVMNoteZiravazController.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <functional>

namespace {

// Runs a searchable-item request and answers how often its completion ran before the call
// returned, and with what.
struct Completion {
    int calls = 0;
    std::shared_ptr<NSError> error;
};

Completion requestItem(SVMNoteQuickLookViewController& controller, const std::string& identifier) {
    Completion completion;
    // The block writes to a local by reference, so this helper fits only requests that complete
    // before the call returns. The tests that expect a count of 1 check for both a missing and a
    // repeated completion.
    controller.prepareZiravazOfSearchableItemWithIdentifier(identifier, "query text",
                                                            [&](std::shared_ptr<NSError> error) {
                                                                ++completion.calls;
                                                                completion.error = std::move(error);
                                                            });
    return completion;
}

Completion requestFile(SVMNoteQuickLookViewController& controller, const std::string& path) {
    Completion completion;
    // The same rule holds here: the block must have run by the time the local is returned.
    controller.prepareZiravazOfFileAtURL(NSURL::fileURLWithPath(path), [&](std::shared_ptr<NSError> error) {
        ++completion.calls;
        completion.error = std::move(error);
    });
    return completion;
}

std::shared_ptr<SVMNoteQuickLookViewController> makePrincipal() {
    // The class is looked up by its name at run time, so a changed or unregistered class name
    // gives null here and fails the caller's check instead of the build.
    auto object = NSCreateInstanceOfClassNamed("SVMNoteQuickLookViewController");
    auto controller = std::dynamic_pointer_cast<SVMNoteQuickLookViewController>(object);
    // Asking for the view loads it. The size is not zero, so that later comparisons with the
    // bounds mean something.
    if (controller && controller->view())
        controller->view()->setFrame(NSMakeRect(0, 0, 640, 800));
    return controller;
}

} // namespace

TEST_F(ZiravazTest, SearchableItemsShowTheirNoteInTheControllerOfItsFormat) {
    struct Case {
        const char* name;
        std::string identifier;
        // Chooses which controller class the case expects, the text view one for true and the web
        // view one for false.
        bool modern;
    };
    // An attachment's identifier must lead to the note that holds it, so both modern cases expect
    // modernNote and both older ones the same recipe text.
    const std::vector<Case> cases = {
        {"modern note", identifierOf(*modernNote), true},
        {"attachment of a modern note", identifierOf(*modernAttachment), true},
        {"older note", htmlNoteIdentifier, false},
        {"attachment of an older note", htmlAttachmentIdentifier, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case needs its own principal, because a second request adds a child view and would
        // break the counts of one below.
        auto principal = makePrincipal();
        ASSERT_TRUE(principal);
        SVLogCapture log;
        auto completion = requestItem(*principal, testCase.identifier);
        EXPECT_EQ(completion.calls, 1);
        EXPECT_FALSE(completion.error);
        EXPECT_TRUE(log.messages(SVLogLevel::Error).empty());

        auto root = principal->view();
        ASSERT_EQ(root->subviews().size(), 1u);
        ASSERT_TRUE(root->layer());
        EXPECT_TRUE(root->layer()->backgroundColor().has_value());
        ASSERT_EQ(principal->childViewControllers().size(), 1u);
        auto child = principal->childViewControllers().front();
        // viewIfLoaded does not load a view, so this shows that the request itself loaded the
        // child's view and put it in the hierarchy.
        EXPECT_EQ(child->viewIfLoaded(), root->subviews().front());
        // The child is held by constraints, so its frame is right only after a layout pass.
        root->layoutSubtreeIfNeeded();
        EXPECT_EQ(child->viewIfLoaded()->frame(), root->bounds()) << "pinned to every edge";

        if (testCase.modern) {
            auto controller = std::dynamic_pointer_cast<SVMNoteZiravazController>(child);
            ASSERT_TRUE(controller);
            EXPECT_EQ(controller->note(), modernNote);
            ASSERT_TRUE(controller->textView());
            EXPECT_EQ(controller->textView()->string().substr(0, 12), u"Harbour walk");
        } else {
            auto controller = std::dynamic_pointer_cast<MacNoteZiravazController>(child);
            ASSERT_TRUE(controller);
            ASSERT_TRUE(controller->note());
            // Older notes must come from the shared main thread context and not from the modern
            // note context.
            EXPECT_EQ(controller->note()->managedObjectContext(),
                      VelloeAssistantMainThreadContext::sharedMainThreadContext());
            ASSERT_TRUE(controller->webView());
            EXPECT_EQ(controller->webView()->text(), "Old recipe\nBake for an hour.");
            // The attachment is counted apart from the text, which is compared in full without it.
            EXPECT_EQ(controller->webView()->attachments().size(), 1u);
            EXPECT_FALSE(controller->webView()->isEditable());
        }
    }
}

// A folder is found but is not something to show, so the request completes once without an error
// and leaves the view empty.
TEST_F(ZiravazTest, AFolderShowsNothingAndLogsNothing) {
    for (const auto& identifier : {identifierOf(*modernFolder), htmlFolderIdentifier}) {
        SCOPED_TRACE(identifier);
        auto principal = makePrincipal();
        SVLogCapture log;
        auto completion = requestItem(*principal, identifier);
        EXPECT_EQ(completion.calls, 1);
        EXPECT_FALSE(completion.error);
        EXPECT_TRUE(principal->view()->subviews().empty());
        EXPECT_TRUE(log.messages(SVLogLevel::Error).empty());
        // Only the modern folder must leave the log wholly empty. For the older one just the error
        // level is checked, since a lookup may write info messages on its way.
        if (identifier == identifierOf(*modernFolder)) {
            EXPECT_TRUE(log.messages().empty()) << "found at once by the first data source";
        }
    }
}

TEST_F(ZiravazTest, AnUnknownIdentifierLogsTheErrorAndCompletesWithNil) {
    auto principal = makePrincipal();
    SVLogCapture log;
    // The URI has the right form but matches no stored object, so the lookup runs its course and
    // finds nothing.
    const std::string identifier = "x-coredata://00000000-0000-0000-0000-000000000000/SVNote/p1";
    auto completion = requestItem(*principal, identifier);
    EXPECT_EQ(completion.calls, 1);
    // The failure is reported in the log alone; the caller gets a nil error, just as for a folder.
    EXPECT_FALSE(completion.error);
    EXPECT_TRUE(principal->view()->subviews().empty());
    // Filtering by category and asking for exactly one message shows that the failure is logged
    // once for the whole lookup, not once per data source.
    auto errors = log.messages(SVLogLevel::Error, std::string("SearchIndexer"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(), "Failed to get searchIndexableObject for objectIDURI " + identifier);
    EXPECT_TRUE(log.contains(SVLogLevel::Info, "No objectID corresponding to objectIDURI: " + identifier));
}

TEST_F(ZiravazTest, TheFirstLookupMakesTheOlderStoresContextWhichAddsADataSourceWhileTheWalkGoesOn) {
    // The test depends on a context that has not been made yet. If it existed already, the lookup
    // would add no data source and the count below would not grow.
    ASSERT_FALSE(VelloeAssistantMainThreadContext::sharedContextExists());
    auto principal = makePrincipal();
    // Counted after the principal is made, so the growth by one belongs to the request alone.
    size_t before = SVSearchIndexer::sharedIndexer()->dataSources().size();
    auto completion = requestItem(*principal, htmlNoteIdentifier);
    EXPECT_FALSE(completion.error);
    EXPECT_TRUE(VelloeAssistantMainThreadContext::sharedContextExists());
    EXPECT_EQ(SVSearchIndexer::sharedIndexer()->dataSources().size(), before + 1);
    // The note is shown by the very request that added its data source, so the walk must also
    // reach sources added after it began.
    EXPECT_EQ(principal->view()->subviews().size(), 1u);
}

// Note requests do not clear what an earlier one showed: after two requests there are two subviews
// and two child controllers. Archive requests behave differently and replace the archive shown
// before.
TEST_F(ZiravazTest, ASecondRequestAddsAnotherChildView) {
    auto principal = makePrincipal();
    requestItem(*principal, identifierOf(*modernNote));
    requestItem(*principal, htmlNoteIdentifier);
    EXPECT_EQ(principal->view()->subviews().size(), 2u);
    EXPECT_EQ(principal->childViewControllers().size(), 2u);
}

// --- file requests ---------------------------------------------------------------------------------

namespace {

// Stands in for the archive view controller and records the ziravazer it is handed, so that a test
// can compare it with the one the factory made.
class FakeArchiveViewController : public NSViewController, public SVArchiveNotesZiravazViewControlling {
public:
    void loadView() override { setView(std::make_shared<NSView>(NSRect{})); }
    void setArchiveNotesZiravazer(const std::shared_ptr<SVArchiveNotesZiravazer>& ziravazer) override {
        received = ziravazer;
    }
    std::shared_ptr<SVArchiveNotesZiravazer> received;
};

// A stand-in ziravazer object: the entry only passes it on.
std::shared_ptr<SVArchiveNotesZiravazer> fakeZiravazer() {
    auto holder = std::make_shared<NSObject>();
    // This shared pointer owns the plain NSObject but points to it as another type. It must never
    // be dereferenced, only passed on and compared by identity.
    return std::shared_ptr<SVArchiveNotesZiravazer>(holder,
                                                    reinterpret_cast<SVArchiveNotesZiravazer*>(holder.get()));
}

class ArchiveZiravazTest : public ZiravazTest {
protected:
    void SetUp() override {
        ZiravazTest::SetUp();
        // The first factory makes the ziravazer or reports an error, the second makes the view
        // controller that shows it. Both capture this fixture, so they must not stay registered
        // after it is gone.
        SVRegisterArchiveZiravazFactories({
            [this](const NSURL& url,
                   std::shared_ptr<NSError>& error) -> std::shared_ptr<SVArchiveNotesZiravazer> {
                // The hook runs before either outcome is chosen, so a test can look at the view at
                // that moment even when the request is about to fail.
                if (onMakeZiravazer)
                    onMakeZiravazer();
                // This one file name selects the failing path, with an error set and null
                // returned. Other names succeed, and the file need not exist.
                if (url.lastPathComponent() == "broken.velloearchive") {
                    error = NSError::make(NSCocoaErrorDomain, NSFileReadCorruptFileError);
                    return nullptr;
                }
                lastZiravazer = fakeZiravazer();
                return lastZiravazer;
            },
            [this]() -> std::shared_ptr<NSViewController> {
                auto controller = std::make_shared<FakeArchiveViewController>();
                made.push_back(controller);
                return controller;
            },
        });
    }
    void TearDown() override {
        // The factories are cleared before the base tears down, in the reverse order of SetUp,
        // while the members they capture still exist.
        SVRegisterArchiveZiravazFactories({});
        ZiravazTest::TearDown();
    }

    std::function<void()> onMakeZiravazer;
    std::shared_ptr<SVArchiveNotesZiravazer> lastZiravazer;
    // Controllers are kept in the order they were made, so the size also tells how often the
    // second factory ran.
    std::vector<std::shared_ptr<FakeArchiveViewController>> made;
};

} // namespace

TEST_F(ArchiveZiravazTest, WithTheArchiveFeatureOffAFileRequestAnswersMinusOneAndLeavesTheShownArchive) {
    auto principal = makePrincipal();
    std::shared_ptr<NSView> shown;
    {
        // The override lasts until the end of this block, long enough for the first archive to be
        // shown with the feature on.
        SVInternalSettingOverride on(SVInternalSettingsVestrelEnabledKey, true);
        ASSERT_FALSE(requestFile(*principal, "/tmp/first.velloearchive").error);
        shown = made.front()->viewIfLoaded();
    }
    SVInternalSettingOverride off(SVInternalSettingsVestrelEnabledKey, false);
    auto completion = requestFile(*principal, "/tmp/second.velloearchive");
    EXPECT_EQ(completion.calls, 1);
    ASSERT_TRUE(completion.error);
    EXPECT_EQ(completion.error->domain(), NSCocoaErrorDomain);
    EXPECT_EQ(completion.error->code(), -1);
    EXPECT_TRUE(completion.error->userInfo().empty());
    // Still one controller: the refused request did not reach the view controller factory.
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(principal->archiveNotesZiravazViewController(), made.front());
    // The first archive's view must still be in place, so the setting is checked before the old
    // archive would be removed.
    EXPECT_EQ(shown->superview(), principal->view());
}

TEST_F(ArchiveZiravazTest, AnArchiveIsShownOverTheWholeViewByFrame) {
    SVInternalSettingOverride on(SVInternalSettingsVestrelEnabledKey, true);
    auto principal = makePrincipal();
    auto completion = requestFile(*principal, "/tmp/notes.velloearchive");
    EXPECT_EQ(completion.calls, 1);
    EXPECT_FALSE(completion.error);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.front()->received, lastZiravazer);
    EXPECT_EQ(principal->archiveNotesZiravazViewController(), made.front());
    auto archiveView = made.front()->viewIfLoaded();
    ASSERT_TRUE(archiveView);
    EXPECT_EQ(archiveView->superview(), principal->view());
    // The frame is compared without a layout pass, unlike for notes, because the archive view is
    // placed by its frame and not by constraints. The next check fits this: the autoresizing mask
    // is still in use.
    EXPECT_EQ(archiveView->frame(), principal->view()->bounds());
    EXPECT_TRUE(archiveView->translatesAutoresizingMaskIntoConstraints());
}

TEST_F(ArchiveZiravazTest,
       ASecondArchiveRequestRemovesTheFirstArchiveBeforeItsZiravazerIsMadeAlsoWhenItFails) {
    SVInternalSettingOverride on(SVInternalSettingsVestrelEnabledKey, true);
    auto principal = makePrincipal();
    ASSERT_FALSE(requestFile(*principal, "/tmp/first.velloearchive").error);
    auto first = made.front()->viewIfLoaded();

    // Starts as true, so the check below also fails if the hook never runs.
    bool firstWasShownWhenMade = true;
    // The hook captures locals by reference and stays set for the third request as well, which is
    // still within their lifetime.
    onMakeZiravazer = [&] { firstWasShownWhenMade = first->superview() != nullptr; };
    auto completion = requestFile(*principal, "/tmp/broken.velloearchive");
    EXPECT_FALSE(firstWasShownWhenMade);
    ASSERT_TRUE(completion.error);
    EXPECT_EQ(completion.error->code(), NSFileReadCorruptFileError);
    // After a failure neither the old archive nor a new controller is left, so the view is empty
    // and does not show content from another file.
    EXPECT_FALSE(principal->archiveNotesZiravazViewController());
    EXPECT_TRUE(principal->view()->subviews().empty());

    // A failed request must not block the next one. The count of one shows that nothing of the
    // earlier requests comes back.
    ASSERT_FALSE(requestFile(*principal, "/tmp/third.velloearchive").error);
    EXPECT_EQ(principal->view()->subviews().size(), 1u);
}

// Uses the plain fixture, so none of the fake factories are registered and the error comes from
// the archive area itself. The path does not exist, and the file error must reach the completion
// with its code unchanged.
TEST_F(ZiravazTest, TheArchiveAreaAnswersAPackageThatCannotBeListedWithItsError) {
    SVInternalSettingOverride on(SVInternalSettingsVestrelEnabledKey, true);
    auto principal = makePrincipal();
    ASSERT_TRUE(SVArchiveZiravazIsAvailable());
    auto completion = requestFile(*principal, "/nonexistent/notes.velloearchive");
    EXPECT_EQ(completion.calls, 1);
    ASSERT_TRUE(completion.error);
    EXPECT_EQ(completion.error->code(), NSFileReadNoSuchFileError);
    EXPECT_TRUE(principal->view()->subviews().empty());
}
