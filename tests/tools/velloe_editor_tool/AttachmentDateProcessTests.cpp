// The debug menu's date items of an attachment, as a user reaches them in velloe-editor run as a
// program: control-click, Debug, "Change Creation Date" or "Change Modification Date", a date in
// the picker and "Set". The store holds the date afterwards; undo and redo in the same session
// put it back and again; "Cancel" and a menu without its debug items change nothing.
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr const char* kHarbour = "D0A1C0DE-0001-4000-8000-000000000006"; // "Harbour walk", with pictures

class AttachmentDateProcess : public ToolProcessTest {
protected:
    void SetUp() override {
        ToolProcessTest::SetUp();
        ::setenv("VELLOE_SVDebugModeEnabled", "1", 1);
        // The note's first attachment and the character it stands at.
        withStoredNote(kHarbour, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            for (const auto& attachment : note->attachments()) {
                const NSRange range = note->rangeForAttachment(*attachment);
                if (range.location != NSNotFound && (index.empty() || range.location < std::stoul(index))) {
                    index = std::to_string(range.location);
                    identifier = attachment->identifier();
                }
            }
        });
        ASSERT_FALSE(identifier.empty());
    }
    void TearDown() override {
        ::unsetenv("VELLOE_SVDebugModeEnabled");
        ToolProcessTest::TearDown();
    }

    struct Dates {
        std::optional<NSDate> created, modified;
    };
    Dates stored() {
        Dates dates;
        withStoredNote(kHarbour, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            for (const auto& attachment : note->attachments())
                if (attachment->identifier() == identifier)
                    dates = {attachment->creationDate(), attachment->modificationDate()};
        });
        return dates;
    }

    std::string index, identifier;
};

const NSDate kLeapDay = *NSDate::fromISO8601("2020-02-29T12:00:00Z");
const NSDate kNewYear = *NSDate::fromISO8601("2031-01-01T00:00:00Z");

} // namespace

TEST_F(AttachmentDateProcess, TheDebugDateItemsSetTheStoredDateThroughThePicker) {
    const Dates before = stored();
    const Run set = runDoing(VELLOE_EDITOR_TOOL_PATH, kHarbour,
                             {"attachment-date " + index + " creation 2020-02-29T12:00:00Z",
                              "attachment-date " + index + " modification 2031-01-01T00:00:00Z"});
    ASSERT_EQ(set.status, 0) << set.output;
    EXPECT_NE(set.output.find("date picker \"Change Creation Date\" shows"), std::string::npos) << set.output;
    EXPECT_NE(set.output.find("creation date of attachment " + identifier + " set to 2020-02-29T12:00:00Z"),
              std::string::npos)
        << set.output;
    const Dates after = stored();
    EXPECT_EQ(after.created, kLeapDay);
    EXPECT_EQ(after.modified, kNewYear);

    // The picker starts at the present date; "Cancel" leaves it.
    const Run cancelled =
        runDoing(VELLOE_EDITOR_TOOL_PATH, kHarbour, {"attachment-date " + index + " creation --cancel"});
    EXPECT_EQ(cancelled.status, 0) << cancelled.output;
    EXPECT_NE(cancelled.output.find("shows 2020-02-29T12:00:00Z"), std::string::npos) << cancelled.output;
    EXPECT_EQ(stored().created, kLeapDay);
    EXPECT_NE(before.created, kLeapDay); // the fixture's date was another
}

TEST_F(AttachmentDateProcess, AChangedDateIsOneStepOfUndoAndRedo) {
    const Dates before = stored();
    const Run undone = runDoing(VELLOE_EDITOR_TOOL_PATH, kHarbour,
                                {"attachment-date " + index + " modification 2031-01-01T00:00:00Z", "undo"});
    ASSERT_EQ(undone.status, 0) << undone.output;
    EXPECT_NE(undone.output.find("undid \"Change Modification Date\""), std::string::npos) << undone.output;
    EXPECT_EQ(stored().modified, before.modified);

    const Run redone =
        runDoing(VELLOE_EDITOR_TOOL_PATH, kHarbour,
                 {"attachment-date " + index + " creation 2020-02-29T12:00:00Z", "undo", "redo"});
    ASSERT_EQ(redone.status, 0) << redone.output;
    EXPECT_EQ(stored().created, kLeapDay);
}

TEST_F(AttachmentDateProcess, WithoutDebugModeOrWithABadDateNothingChanges) {
    const Dates before = stored();
    const Run bad =
        runDoing(VELLOE_EDITOR_TOOL_PATH, kHarbour, {"attachment-date " + index + " creation 2020-02-30"});
    EXPECT_NE(bad.status, 0) << bad.output;
    EXPECT_NE(bad.output.find("is no date"), std::string::npos) << bad.output;
    const Run text =
        runDoing(VELLOE_EDITOR_TOOL_PATH, kHarbour, {"attachment-date 0 creation 2020-02-29T12:00:00Z"});
    EXPECT_NE(text.status, 0) << text.output;
    ::unsetenv("VELLOE_SVDebugModeEnabled");
    const Run hidden = runDoing(VELLOE_EDITOR_TOOL_PATH, kHarbour,
                                {"attachment-date " + index + " creation 2020-02-29T12:00:00Z"});
    EXPECT_NE(hidden.status, 0) << hidden.output;
    EXPECT_NE(hidden.output.find("offers no \"Change Creation Date\""), std::string::npos) << hidden.output;
    EXPECT_EQ(stored().created, before.created);
}
