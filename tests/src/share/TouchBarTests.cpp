/*
 * Checks that the share sheet's Touch Bar mirrors the sheet's buttons. The fixture tests show a
 * real sheet, change its buttons or its state, and read the titles back from the bar. The plain
 * tests work on a Touch Bar controller alone, for the order of its buttons, its observers and its
 * enabled bindings. Layout direction belongs to the shared application object, so the fixture puts
 * it back after each test.
 */
#include "ShareTestSupport.h"
#include "appkit/NSApplication.h"
#include "share/SVMAlertSheetTouchBarController.h"
#include "velloe_support/SVAssert.h"
#include <gtest/gtest.h>

namespace {

// The titles of the buttons on the bar, as shown (disabled ones marked).
std::vector<std::string> shown(const std::shared_ptr<NSTouchBar>& bar) {
    // Looks only inside group items; others, such as the proxy for other items, are passed over,
    // and so are views in a group that are not buttons.
    std::vector<std::string> titles;
    for (const auto& item : bar->items()) {
        auto group = std::dynamic_pointer_cast<NSGroupTouchBarItem>(item);
        if (!group)
            continue;
        for (const auto& inner : group->groupTouchBar()->items()) {
            auto button = std::dynamic_pointer_cast<NSButton>(inner->view());
            if (button)
                titles.push_back(button->title() + (button->isEnabled() ? "" : " (disabled)"));
        }
    }
    return titles;
}

class TouchBar : public ShareTest {
protected:
    void TearDown() override {
        // Runs before the base class's teardown and also after a failed assertion, so a
        // right-to-left setting does not leak into later tests.
        NSApplication::sharedApplication()->setUserInterfaceLayoutDirection(
            NSUserInterfaceLayoutDirection::LeftToRight);
        ShareTest::TearDown();
    }
};

TEST_F(TouchBar, TheSheetsButtonsFollowTheirSourcesAsOneCentredGroup) {
    auto shared = NSExtensionItem::make();
    shared->setAttributedContentText(std::make_shared<NSAttributedString>(std::string_view("shared words")));
    // Returns while the item is still being extracted, which is the only time Save can be seen
    // disabled for that reason.
    auto controller = showSheetWhileExtracting({shared});
    ASSERT_TRUE(controller);
    auto bar = controller->touchBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->itemIdentifiers(), (std::vector<std::string>{kSVMAlertTouchBarGroupItemIdentifier,
                                                                NSTouchBarItemIdentifierOtherItemsProxy}));
    // AppKit centres the principal item, so naming the group here is what puts the buttons in the
    // middle.
    EXPECT_EQ(bar->principalItemIdentifier(), kSVMAlertTouchBarGroupItemIdentifier);
    // Save waits for the items on the bar too.
    EXPECT_EQ(shown(bar), (std::vector<std::string>{"Cancel", "Save (disabled)"}));
    // The main queue has to be run for the extraction to finish; the same bar object is then read
    // again, so the change must reach a bar already handed out.
    ASSERT_TRUE(pumpMainUntil([&] { return controller->hasAttachmentsArrived(); }));
    EXPECT_EQ(shown(bar), (std::vector<std::string>{"Cancel", "Save"}));

    auto save = controller->saveButton();
    // From here on only the sheet's own button is changed. Hiding it takes its copy off the bar,
    // and showing it again brings the copy back with its new title.
    save->setHidden(true);
    EXPECT_EQ(shown(bar), (std::vector<std::string>{"Cancel"}));
    save->setHidden(false);
    save->setTitle("Keep");
    EXPECT_EQ(shown(bar), (std::vector<std::string>{"Cancel", "Keep"}));

    // Each copy is at least 150 points wide and 30 tall, and does what its source does.
    auto copy = controller->touchBarController()->touchBarButtonForIdentifier(save->identifier());
    ASSERT_TRUE(copy);
    bool wide = false, tall = false;
    // Each flag stays set once a matching constraint is found, so the order of the constraints and
    // any extra ones do not matter. Width is a lower bound, leaving room for longer titles, while
    // height is fixed.
    for (const auto& constraint : copy->constraints()) {
        wide = wide || (constraint->firstAttribute() == NSLayoutAttribute::Width &&
                        constraint->relation() == NSLayoutRelation::GreaterThanOrEqual &&
                        constraint->constant() == 150);
        tall = tall || (constraint->firstAttribute() == NSLayoutAttribute::Height &&
                        constraint->relation() == NSLayoutRelation::Equal && constraint->constant() == 30);
    }
    EXPECT_TRUE(wide && tall);
    // Clicking the copy, not the sheet's button, must complete the request.
    copy->performClick(nullptr);
    EXPECT_TRUE(completed());

    // Right to left, the order turns round.
    NSApplication::sharedApplication()->setUserInterfaceLayoutDirection(
        NSUserInterfaceLayoutDirection::RightToLeft);
    // The bar is told to rebuild its identifiers after the direction is switched. Keep shows as
    // disabled now because the click above has already started the save.
    controller->touchBarController()->invalidateCurrentIdentifiers();
    EXPECT_EQ(shown(bar), (std::vector<std::string>{"Keep (disabled)", "Cancel"}));
}

TEST_F(TouchBar, WithoutAnAccountTheBarOffersCancelAndOpeningTheApplication) {
    // The order matters: the old shared context goes first, then the store location moves, and
    // only then is a new context started on it. A directory is made at the store's own path, so
    // there is no usable store there and the sheet falls back to its view without an account.
    SVNoteContext::standin_resetSharedContextForTesting();
    TemporaryDirectory broken{"velloe-share-broken"};
    SVStoreLocation::setStoreDirectory(broken.path());
    std::filesystem::create_directories(SVStoreLocation::modernStorePath());
    SVNoteContext::startSharedContextWithOptions(0x10232, SVNoteContextConfiguration{broken.path()});
    auto controller = showSheet();
    ASSERT_TRUE(controller && controller->showingNoAccountView());
    EXPECT_EQ(shown(controller->touchBar()), (std::vector<std::string>{"Cancel", "Open Velloe"}));
}

TEST(AlertSheetTouchBar, AButtonWithoutAnIdentifierIsReportedAndNotMirrored) {
    // Collects assertion failures, so the one provoked below can be examined here.
    SVAssertCapture assertions;
    auto controller = SVMAlertSheetTouchBarController::make();
    auto button = NSButton::buttonWithTitle("Nameless", nullptr, NSSelector());
    controller->addButton(button);
    // Stops the test unless exactly one failure was caught, since the lines below read the first
    // element.
    ASSERT_EQ(assertions.failures().size(), 1u);
    EXPECT_EQ(assertions.failures()[0].condition, "((identifier) != nil)");
    EXPECT_EQ(assertions.failures()[0].functionName, "-[SVMAlertSheetTouchBarController addButton:]");
    EXPECT_TRUE(controller->currentIdentifiers().empty());
    // Added twice, a button keeps its first place; removed, it leaves the bar and is no longer followed.
    auto first = NSButton::buttonWithTitle("One", nullptr, NSSelector());
    first->setIdentifier("one");
    auto second = NSButton::buttonWithTitle("Two", nullptr, NSSelector());
    second->setIdentifier("two");
    controller->addButton(first);
    controller->addButton(second);
    controller->addButton(first);
    EXPECT_EQ(controller->currentIdentifiers(), (std::vector<std::string>{"one", "two"}));
    controller->removeButton(first);
    EXPECT_EQ(controller->currentIdentifiers(), (std::vector<std::string>{"two"}));
    // One was added twice, so a registration left over from the second add would show as a count
    // of 1 here. Two is still on the bar and keeps its single observer.
    EXPECT_EQ(first->keyValueObservers().observerCountForKey("title"), 0u);
    EXPECT_EQ(second->keyValueObservers().observerCountForKey("title"), 1u);
}

TEST(AlertSheetTouchBar, EnabledBindingsFollowTheirSourceAndEndWithTheController) {
    auto source = NSButton::buttonWithTitle("Save", nullptr, NSSelector());
    auto copy = NSButton::buttonWithTitle("Save", nullptr, NSSelector());
    auto controller = SVMAlertSheetTouchBarController::make();
    // Ties the copy's enabled state to the source's, so the source changes first and the copy is
    // checked after.
    controller->addEnabledBindingWithObject(copy, source, "enabled");
    source->setEnabled(false);
    EXPECT_FALSE(copy->isEnabled());
    ASSERT_TRUE(copy->infoForBinding(NSEnabledBinding));
    // An object without the binding is left alone.
    auto plain = std::make_shared<NSView>(NSMakeRect(0, 0, 1, 1));
    controller->addEnabledBindingWithObject(plain, source, "enabled");
    EXPECT_FALSE(plain->infoForBinding(NSEnabledBinding));
    // Drops the test's reference to the controller, and with it the binding goes from the copy.
    controller.reset();
    EXPECT_FALSE(copy->infoForBinding(NSEnabledBinding));
    source->setEnabled(true);
    // The copy keeps its last value, disabled, because enabling the source no longer reaches it.
    EXPECT_FALSE(copy->isEnabled());
}

} // namespace
