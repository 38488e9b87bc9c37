// velloe-editor's actions for the editor's helpers, on notes of an in-memory store.
#include "VelloeEditorSession.h"
#include "appkit/NSApplication.h"
#include "appkit/NSPasteboard.h"
#include "coredata/CoreData.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "support/InMemoryNoteStore.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include <fstream>
#include <gtest/gtest.h>

namespace {

class HelperActionsTest : public ::testing::Test {
public:
    void SetUp() override {
        velloe_sharedRegisterClasses();
        SVStoreLocation::setStoreDirectory(folder.path());
        SVNoteContext::resetSharedContextForTesting();
        NSRunLoop::main().removeAllPendingWork();
        NSClock::setShared(std::make_shared<NSManualClock>(1000));
        NSPasteboard::resetAll();
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
    }
    void TearDown() override {
        session.reset();
        NSApplication::sharedApplication()->reset();
        NSPasteboard::resetAll();
        SVNoteContext::resetSharedContextForTesting();
        NSRunLoop::main().removeAllPendingWork();
        SVStoreLocation::setStoreDirectory(std::nullopt);
        NSClock::setShared(nullptr);
    }
    // Opens a note of the paragraphs (text, style, indent).
    void open(const std::vector<std::tuple<std::u16string, int32_t, NSUInteger>>& paragraphs) {
        NSMutableAttributedString text;
        for (const auto& [line, styleName, indent] : paragraphs) {
            auto style = TTMutableParagraphStyle::paragraphStyleNamed(styleName);
            style->setTrackingUUID(NSUUID::UUID().UUIDString());
            style->setIndent(indent);
            if (styleName == TTParagraphStyleChecklist)
                style->setTodo(TTTodo::todo());
            text.appendAttributedString(NSAttributedString(
                line, NSAttributes{{TTAttributeNameParagraphStyle, NSAny(style->copy())}}));
        }
        note = SVNote::newEmptyNoteInFolder(store.folder);
        note->setAttributedString(NSAttributedString(text));
        auto opened = VelloeEditorSession::open(note->identifier(), NSMakeSize(400, 600));
        ASSERT_TRUE(opened.has_value()) << opened.error();
        session = std::move(*opened);
    }
    std::string run(const std::string& action, bool ok = true) {
        auto result = session->run(action);
        EXPECT_EQ(result.ok, ok) << action;
        std::string joined;
        for (const auto& line : result.lines)
            joined += line + "\n";
        return joined;
    }

    TemporaryDirectory folder{"velloe-editor-helpers"};
    InMemoryNoteStore store;
    std::shared_ptr<SVNote> note;
    std::unique_ptr<VelloeEditorSession> session;
};

TEST_F(HelperActionsTest, DragChecklistPrintsTheOrderBeforeAndAfter) {
    open({{u"Apples\n", TTParagraphStyleChecklist, 0},
          {u"Leeks\n", TTParagraphStyleChecklist, 0},
          {u"Croissants", TTParagraphStyleChecklist, 1}});
    const std::string out = run("drag-checklist 3 --to 1");
    EXPECT_NE(
        out.find("before:\n  1. checklist indent 0 ltr \"Apples\"\n  2. checklist indent 0 ltr \"Leeks\"\n"
                 "  3. checklist indent 1 ltr \"Croissants\"\n"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find(
            "after:\n  1. checklist indent 0 ltr \"Croissants\"\n  2. checklist indent 0 ltr \"Apples\"\n"
            "  3. checklist indent 0 ltr \"Leeks\"\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("insertion line at y"), std::string::npos);
    run("undo");
    EXPECT_EQ(session->view()->textStorage()->string(), u"Apples\nLeeks\nCroissants");
    for (const char* bad : {"drag-checklist 9 --to 1", "drag-checklist 1 --onto 2", "drag-checklist x --to 1",
                            "drag-checklist 0 --to 1"})
        EXPECT_NE(run(bad, false), "") << bad;
    open({{u"Plain\n", TTParagraphStyleBody, 0}, {u"Item", TTParagraphStyleChecklist, 0}});
    EXPECT_NE(run("drag-checklist 1 --to 2", false).find("not a checklist item"), std::string::npos);
}

TEST_F(HelperActionsTest, FindListsMatchesInBothCoordinatesAndSelectsTheNext) {
    open({{u"Cats and cats\n", TTParagraphStyleBody, 0}, {u"no dogs", TTParagraphStyleBody, 0}});
    session->view()->setSelectedRange(NSMakeRange(1, 0));
    const std::string out = run("find cat");
    EXPECT_EQ(out, "2 matches of \"cat\" in the searchable string (21 characters; the text has 21)\n"
                   "  search {0, 3} -> text {0, 3}\n  search {9, 3} -> text {9, 3}\n"
                   "next match selected: search {9, 3}\ntext 21 characters, selection {9, 3}\n");
    EXPECT_NE(run("find bird").find("0 matches"), std::string::npos);
}

TEST_F(HelperActionsTest, DropPromiseReportsProgressTheAttachmentsAndTheFolderGone) {
    open({{u"Files: ", TTParagraphStyleBody, 0}});
    const std::string one = folder.path() + "/one.txt", two = folder.path() + "/two.txt";
    std::ofstream(one) << "first";
    std::ofstream(two) << "second";
    const std::string out = run("drop-promise " + one + " " + two);
    EXPECT_NE(out.find("Importing 1 of 2\u2026\nImporting 2 of 2\u2026\nthe progress window "
                       "closed\nattachments inserted: 2\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("the temporary folder is gone"), std::string::npos) << out;
    // A promise that cannot be kept still ends the batch with what arrived.
    const std::string failed = run("drop-promise " + one + " " + folder.path() + "/missing.txt");
    EXPECT_NE(failed.find("attachments inserted: 1"), std::string::npos) << failed;
    EXPECT_NE(failed.find("the progress window closed"), std::string::npos) << failed;
}

TEST_F(HelperActionsTest, DateLineShowsTheLineAndEachClick) {
    open({{u"Dated", TTParagraphStyleBody, 0}});
    note->setCreationDate(NSDate(700000000));
    note->setModificationDate(NSDate(800000000));
    const std::string out = run("date-line --sort 0 --toggle");
    EXPECT_NE(out.find("shown: \""), std::string::npos) << out;
    EXPECT_NE(out.find("after a click: \"Created: "), std::string::npos) << out;
    EXPECT_NE(out.find("show last edited date."), std::string::npos) << out;
    EXPECT_NE(run("date-line --sort 9", false).find("--sort takes"), std::string::npos);
    EXPECT_NE(run("date-line --later", false).find("date-line takes"), std::string::npos);
}

} // namespace
