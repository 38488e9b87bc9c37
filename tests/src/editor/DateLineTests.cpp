// The note's date line: which date shows under each sort type and toggle, the prefixes, shared
// notes' suffixes and share descriptions (taken literally), the hint, and the lock icon.
#include "EditorTestSupport.h"
#include "editor/SVNoteDateFormatterController.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNoteListSortUtilities.h"

namespace {

class RecordingDateDelegate : public SVNoteDateFormatterControllerDelegate {
public:
    void formatterTextDidChange(SVNoteDateFormatterController&, const std::string& text) override {
        texts.push_back(text);
    }
    void formatterIconHiddenDidChange(SVNoteDateFormatterController&, bool hidden) override {
        iconHidden.push_back(hidden);
    }
    std::vector<std::string> texts;
    std::vector<bool> iconHidden;
};

class DateLineTest : public EditorTest {
public:
    std::shared_ptr<SVNote> datedNote(const std::u16string& text = u"Body") {
        auto note = noteWithText(NSAttributedString(text));
        note->setCreationDate(created);
        note->setModificationDate(modified);
        return note;
    }
    std::string longForm(const NSDate& date) { return controller.dateFormatter().stringFromDate(date); }

    const NSDate created{700000000};
    const NSDate modified{800000000};
    SVNoteDateFormatterController controller;
    RecordingDateDelegate delegate;
};

TEST_F(DateLineTest, TheSortTypePicksTheDateAndEachToggleShowsTheOtherWithItsPrefix) {
    controller.setDelegate(&delegate);
    controller.setNote(datedNote());
    struct Step {
        int64_t sortType;
        int toggles;
        std::string expected;
    };
    for (const auto& [sortType, toggles, expected] :
         {Step{1, 0, longForm(created)}, Step{1, 1, "Edited: " + longForm(modified)},
          Step{1, 2, "Created: " + longForm(created)}, Step{0, 0, longForm(modified)},
          Step{0, 1, "Created: " + longForm(created)}, Step{2, 2, "Edited: " + longForm(modified)}}) {
        // A change of sort type clears the toggle.
        controller.setCurrentSortType(sortType == 0 ? 2 : 0);
        controller.setCurrentSortType(sortType);
        EXPECT_FALSE(controller.didManuallyChangeDateType());
        for (int i = 0; i < toggles; ++i)
            controller.toggleVisibleDateType();
        EXPECT_EQ(delegate.texts.back(), expected) << sortType << " " << toggles;
    }
    controller.setDelegate(nullptr);
}

TEST_F(DateLineTest, TheHintChangesOnlyAfterAToggle) {
    controller.setCurrentSortType(0);
    controller.setNote(datedNote());
    EXPECT_EQ(controller.accessibilityHint(), "Perform press to show creation date.");
    controller.toggleVisibleDateType();
    EXPECT_EQ(controller.accessibilityHint(), "Perform press to show last edited date.");
    controller.toggleVisibleDateType();
    EXPECT_EQ(controller.accessibilityHint(), "Perform press to show creation date.");
    // Setting the same note again changes nothing; another note clears the toggle.
    controller.toggleVisibleDateType();
    controller.setNote(controller.note());
    EXPECT_TRUE(controller.didManuallyChangeDateType());
    controller.setNote(datedNote());
    EXPECT_FALSE(controller.didManuallyChangeDateType());
}

TEST_F(DateLineTest, SharedNotesCarryTheirSuffixAndTheShareDescriptionIsNeverAFormat) {
    controller.setCurrentSortType(0);
    auto shared = datedNote();
    shared->folder()->setSharedRootObject(true);
    controller.setNote(shared);
    EXPECT_EQ(controller.text(), longForm(modified) + " \u2014 Shared");
    controller.setNote(nullptr);
    shared->folder()->setSharedReadOnly(true);
    shared->folder()->setOwnerUserRecordName("someone-else");
    controller.setNote(shared);
    controller.toggleVisibleDateType(); // a read-only note keeps its modification date
    EXPECT_EQ(controller.text(), longForm(modified) + " \u2014 View Only");

    // A shared empty note: the folder's share description, with the date only in place of "%@".
    struct Case {
        std::string ownerName;
        std::string expected;
    };
    for (const auto& [ownerName, expected] :
         {Case{"Ana %d %s %n %@@", "Shared by Ana %d %s %n " + longForm(modified) + "@"},
          Case{"%1$s%%", "Shared by %1$s%%"}}) {
        auto empty = datedNote(u"");
        auto folder = empty->folder();
        folder->setSharedRootObject(true);
        folder->setSharedReadOnly(false);
        folder->setOwnerUserRecordName("owner");
        folder->setShareParticipants({SVShareParticipant{"owner", ownerName, "", true, false}});
        controller.setNote(nullptr);
        controller.setNote(empty);
        ASSERT_TRUE(controller.shouldShowSharedNoteTitle());
        EXPECT_EQ(controller.text(), expected) << ownerName;
    }
    EXPECT_EQ(SVNoteDateFormatterController::substituteObjectPlaceholder("%@ and %@ %s", "x"), "x and %@ %s");
}

TEST_F(DateLineTest, TheLockIconShowsForAPasswordProtectedNoteOnly) {
    controller.setDelegate(&delegate);
    auto plain = datedNote();
    controller.setNote(plain);
    EXPECT_TRUE(controller.iconHidden());
    auto locked = datedNote();
    locked->setIsPasswordProtected(true);
    controller.setNote(locked);
    EXPECT_FALSE(controller.iconHidden());
    ASSERT_FALSE(delegate.iconHidden.empty());
    EXPECT_FALSE(delegate.iconHidden.back());
    controller.setNote(nullptr);
    EXPECT_EQ(controller.text(), "");
    EXPECT_TRUE(delegate.iconHidden.back());
    controller.setDelegate(nullptr);
}

} // namespace
