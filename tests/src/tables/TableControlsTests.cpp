// The table's controls reach its controller as the controls send their actions: a click on a
// handle selects its column or row, a secondary click selects first and opens the handle's menu,
// the menu items and the disclosure button act on the table, the outline's menu clears the
// range, the chrome follows the tiles, and a column or row that goes takes the attachments of
// its cells with it.
#include "TableEditingTestSupport.h"
#include "tables/SVTableScrollView.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/TTAttachment.h"

namespace {

// Each test puts a table into an edited note, works a control as the mouse or a key would, and
// reads the outcome from the controller's selection or from the table's cells. Cells print with
// commas between columns and slashes between rows, so an empty field is an empty cell. The choice
// in a pop-up menu is scripted before the click that opens it. Script and records are static state
// of NSMenu, hence the teardown that resets them before the note store goes.
class TableControlsTest : public TableEditingTest {
protected:
    void TearDown() override {
        NSMenu::standin_resetPopUps();
        TableEditingTest::TearDown();
    }
    // A secondary click at the middle of the handle, as the window hands it over.
    static void secondaryClick(EditedNote& note, const std::shared_ptr<SVTableColumnRowButton>& handle) {
        // Mouse events carry window coordinates, and converting to a null view yields those. The
        // event goes straight to the handle, so no hit test decides who receives it.
        const NSRect inWindow = handle->convertRectToView(handle->bounds(), nullptr);
        auto event = NSEvent::mouseEvent(NSEventType::RightMouseDown,
                                         NSMakePoint(NSMidX(inWindow), NSMidY(inWindow)), 0, 1, note.window);
        handle->rightMouseDown(event);
    }
};

TEST_F(TableControlsTest, AClickOnAHandleSelectsWhatItStandsFor) {
    EditedNote note(tableAttachment(u"a\tb\tc\nd\te\tf"));
    auto c = note.controller();
    auto t = c->table();
    // The arguments are column, then row: this is the cell "e", so the handles stand for column 1
    // and row 1.
    tap(*c, 1, 1);
    c->columnButton()->performClick(nullptr);
    EXPECT_EQ(c->tableSelection()->type(), SVTableAttachmentSelectionType::Columns);
    EXPECT_EQ(c->tableSelection()->columns(), std::vector<NSUUID>{t->identifierForColumnAtIndex(1)});
    EXPECT_EQ(c->columnButton()->state(), NSControlStateValueOn);
    // Pressing the row handle replaces the column selection instead of adding to it; the selection
    // has one type at a time.
    c->rowButton()->performClick(nullptr);
    EXPECT_EQ(c->tableSelection()->type(), SVTableAttachmentSelectionType::Rows);
    EXPECT_EQ(c->tableSelection()->rows(), std::vector<NSUUID>{t->identifierForRowAtIndex(1)});
}

TEST_F(TableControlsTest, TheHandleMenusAddAndDeleteAfterASecondaryClickSelects) {
    struct Case {
        bool column;
        std::string item;
        std::string cells;
    };
    // Each case starts from a fresh a,b,c/d,e,f table. Column items act on column 1 and row items
    // on row 0: "Before" puts the empty column at index 1 (a,,b,c), "After" at index 2 (a,b,,c).
    for (const auto& step : std::vector<Case>{
             {true, "Add Column Before", "a,,b,c/d,,e,f"},
             {true, "Add Column After", "a,b,,c/d,e,,f"},
             {true, "Delete 1 Column", "a,c/d,f"},
             {false, "Add Row Above", ",,/a,b,c/d,e,f"},
             {false, "Add Row Below", "a,b,c/,,/d,e,f"},
             {false, "Delete 1 Row", "d,e,f"},
         }) {
        SCOPED_TRACE(step.item);
        EditedNote note(tableAttachment(u"a\tb\tc\nd\te\tf"));
        auto c = note.controller();
        auto t = c->table();
        tap(*c, 1, 0); // a cell: the handles stand for its column and row, nothing is selected yet
        NSMenu::standin_scriptPopUpSelection(step.item);
        secondaryClick(note, step.column ? c->columnButton() : c->rowButton());
        const auto records = NSMenu::standin_popUpRecords();
        // Exactly one menu must have opened. The count holds on later passes only because the loop
        // resets the records at its end.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.back().chosenItem, step.item) << records.back().dump;
        EXPECT_EQ(cells(*t), step.cells);
        // The table in memory has changed already; the attachment's stored copy is compared only
        // after the main run loop has drained.
        NSRunLoop::main().standin_runUntilIdle();
        EXPECT_EQ(storedCells(note.text->attachment()), step.cells);
        // TearDown runs once for the whole loop, so the records have to be cleared here for the
        // next case.
        NSMenu::standin_resetPopUps();
    }
}

TEST_F(TableControlsTest, TheDisclosureButtonOpensTheMenuOfTheSelectedColumns) {
    EditedNote note(tableAttachment(u"a\tb\nc\td"));
    auto c = note.controller();
    auto t = c->table();
    tap(*c, 0, 0);
    // The press selects column 0, and the disclosure button's menu then acts on that selection.
    // The new empty column lands at index 1 in both rows.
    c->columnButton()->performClick(nullptr);
    auto disclosure = c->columnButton()->disclosureButton();
    ASSERT_TRUE(disclosure);
    NSMenu::standin_scriptPopUpSelection("Add Column After");
    disclosure->performClick(nullptr);
    ASSERT_EQ(NSMenu::standin_popUpRecords().size(), 1u);
    EXPECT_EQ(cells(*t), "a,,b/c,,d");
}

TEST_F(TableControlsTest, TheHandleMenusChangeNothingInANoteViewThatTakesNoEdits) {
    auto attachment = tableAttachment(u"a\tb");
    EditedNote note(attachment, 600, false);
    auto c = note.controller();
    auto t = c->table();
    // The handles are shown by a direct call, with no tap on a cell first, because there is no
    // editing here to bring them up.
    c->showButtonsAtColumns({t->identifierForColumnAtIndex(0)}, {t->identifierForRowAtIndex(0)});
    // The choice is scripted all the same, so a menu that did open and act would change the cells
    // and fail the test.
    NSMenu::standin_scriptPopUpSelection("Add Column After");
    secondaryClick(note, c->columnButton());
    EXPECT_EQ(cells(*t), "a,b");
}

// The window's key-view loop leaves the keys with the edited cell; what a press with modifiers
// selects depends on whether the cell holds a selection.
TEST_F(TableControlsTest, TheEditedCellKeepsTheKeysThroughTheKeyViewLoop) {
    EditedNote note(tableAttachment(u"a\tb\nc\td"));
    auto c = note.controller();
    auto t = c->table();
    tap(*c, 1, 1);
    auto view = c->currentlyEditingTextView();
    ASSERT_TRUE(view);
    ASSERT_EQ(note.window->firstResponder(), std::static_pointer_cast<NSResponder>(view));
    // Rebuilding the loop and asking for the next key view are the two steps that could take the
    // focus from the cell.
    note.window->recalculateKeyViewLoop();
    note.window->selectNextKeyView(nullptr);
    EXPECT_EQ(note.window->firstResponder(), std::static_pointer_cast<NSResponder>(view));
    // Being first responder is not enough: a typed letter must also arrive. It goes in at the
    // caret after "d", which leaves the caret behind the "x".
    note.type(u"x");
    EXPECT_EQ(cells(*t), "a,b/c,dx");

    const NSEventModifierFlags controlOption = NSEventModifierFlagControl | NSEventModifierFlagOption;
    // With a bare caret, Control and Option are the flags; once text is selected, Command joins
    // them.
    EXPECT_EQ(view->modifierFlagAffectingSelection(), controlOption);
    // Stepping back by one is in range because the "x" just typed lies before the caret; it
    // becomes the selection.
    view->setSelectedRange(NSMakeRange(view->selectedRange().location - 1, 1));
    EXPECT_EQ(view->modifierFlagAffectingSelection(), controlOption | NSEventModifierFlagCommand);
}

TEST_F(TableControlsTest, DeleteCellContentsFromTheOutlineMenuClearsTheRange) {
    EditedNote note(tableAttachment(u"a\tb\tc\nd\te\tf"));
    auto c = note.controller();
    auto t = c->table();
    tap(*c, 0, 0);
    // The caret goes behind the "a", the end of the cell's text. Shift and the right arrow then
    // have no character left to select there, so the selection grows into a range of cells, "a"
    // and "b".
    c->currentlyEditingTextView()->setSelectedRange(NSMakeRange(1, 0));
    note.press(NSRightArrowFunctionKey, NSEventModifierFlagShift);
    ASSERT_EQ(c->tableSelection()->type(), SVTableAttachmentSelectionType::CellRange);
    auto menu = c->selectionHighlightView()->menu();
    ASSERT_TRUE(menu);
    // The item is taken by position, so clearing must stay first in the outline's menu. Only the
    // two selected cells become empty; the table keeps its shape.
    EXPECT_TRUE(menu->performActionForItemAtIndex(0));
    EXPECT_EQ(cells(*t), ",,c/d,e,f");
}

TEST_F(TableControlsTest, TheOutlineFollowsTheColumnWhenTheTilesMove) {
    // Ten columns do not fit into 300 points, so the table can scroll sideways.
    EditedNote note(tableAttachment(u"a\tb\tc\td\te\tf\tg\th\ti\tj"), 300);
    auto c = note.controller();
    auto t = c->table();
    tap(*c, 2, 0);
    c->columnButton()->performClick(nullptr);
    auto outline = c->selectionHighlightView();
    auto scroll = c->tableScrollView();
    // Worked out anew at each call from the column's present tile, then converted from the grid to
    // the scroll view. A frame kept from before the scroll would miss the movement being tested.
    auto expected = [&] {
        const NSRect column = c->textViewManager()->frameOfColumn(t->identifierForColumnAtIndex(2));
        return scroll->convertRectFromView(c->selectionFrameFromContentFrame(column),
                                           c->tableContentView().get());
    };
    EXPECT_EQ(outline->frame(), expected());
    // Scrolled sideways, as the table's clip view does, and tiled again.
    auto clip = scroll->contentView();
    clip->setBoundsOrigin(NSMakePoint(40, clip->bounds().origin.y));
    c->updateTiles();
    EXPECT_EQ(outline->frame(), expected());
    clip->setBoundsOrigin(NSMakePoint(10, clip->bounds().origin.y));
    // The second scroll goes through redraw instead of updateTiles; both have to bring the outline
    // along.
    c->redraw();
    EXPECT_EQ(outline->frame(), expected());
}

TEST_F(TableControlsTest, AColumnOrRowThatGoesMarksTheAttachmentsOfItsCellsDeleted) {
    // The hashtag sits in the cell "d", at column 1 and row 1, so deleting either one removes it.
    for (const bool column : {true, false}) {
        SCOPED_TRACE(column ? "column" : "row");
        std::shared_ptr<SVInlineAttachment> hashtag;
        auto table = SVTable::makeWithText(u"a\tb\nc\td");
        std::shared_ptr<SVAttachment> attachment;
        // Waiting for the block guarantees that the hashtag and the attachment exist before the
        // note is built from them.
        store.context->performBlockAndWait([&] {
            auto owner = SVNote::newEmptyNoteInFolder(store.folder);
            hashtag = SVInlineAttachment::newInlineAttachmentWithIdentifier(
                NSUUID().UUIDString(), kSVInlineAttachmentUTIHashtag, owner);
            // The attribute covers only the second character, the attachment character; the "#"
            // before it is plain text.
            NSMutableAttributedString text(NSAttributedString(std::u16string(u"#") + NSAttachmentCharacter));
            text.addAttribute(NSAttachmentAttributeName,
                              NSAny(std::static_pointer_cast<NSObject>(
                                  TTAttachment::make(hashtag->identifier(), hashtag->typeUTI()))),
                              NSMakeRange(1, 1));
            table->setAttributedString(text, 1, 1); // the cell "d"
            attachment = SVAttachment::newAttachmentWithIdentifier({}, owner);
            // The table is written into the attachment after the cell has its hashtag and before
            // the save, so the stored table includes it.
            SVSetTableOfAttachment(*attachment, *table);
            (void)store.context->save();
        });
        EditedNote note(attachment);
        auto c = note.controller();
        tap(*c, 1, 1);
        NSMenu::standin_scriptPopUpSelection(column ? "Delete 1 Column" : "Delete 1 Row");
        secondaryClick(note, column ? c->columnButton() : c->rowButton());
        EXPECT_TRUE(hashtag->markedForDeletion());
        // Undo has to bring back the attachment along with the cell's text, and redo has to mark
        // it again.
        note.undo->undo();
        EXPECT_FALSE(hashtag->markedForDeletion());
        note.undo->redo();
        EXPECT_TRUE(hashtag->markedForDeletion());
        NSMenu::standin_resetPopUps();
    }
}

} // namespace
