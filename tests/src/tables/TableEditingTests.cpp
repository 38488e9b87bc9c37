// Editing tables in a note: editing sessions as scripts of keys with the resulting table, the
// selection and the undo history; undo and redo of structure and typing; saving into the store;
// merges from another replica while a cell is edited; a second controller of the same table;
// and the chrome around selections.
#include "TableEditingTestSupport.h"

namespace {

TEST_F(TableEditingTest, AnEditingSessionTypesMovesAppendsAndLeavesTheTable) {
    auto attachment = tableAttachment(u"a\tb\nc\td");
    EditedNote note(attachment);
    auto c = note.controller();
    ASSERT_TRUE(c);
    auto t = c->table();
    tap(*c, 0, 0);
    EXPECT_EQ(edited(*c), "0,0");
    // The keys reach the view that shows the edited cell: it is the first responder.
    auto editing = c->currentlyEditingTextView();
    ASSERT_TRUE(editing);
    EXPECT_EQ(note.window->firstResponder(), editing);
    note.type(u"x");
    EXPECT_EQ(cells(*t), "ax,b/c,d");
    struct Step {
        char16_t key;
        NSEventModifierFlags flags;
        std::string cell;  // edited afterwards
        std::string cells; // the table afterwards
        NSRange selection; // in the edited cell (Tab and Return select all of it)
    };
    for (const auto& step : std::vector<Step>{
             {u'\t', 0, "1,0", "ax,b/c,d", {0, 1}},
             {u'\r', 0, "1,1", "ax,b/c,d", {0, 1}},
             {u'\t', NSEventModifierFlagShift, "0,1", "ax,b/c,d", {0, 1}},
             {u'\r', NSEventModifierFlagShift, "0,0", "ax,b/c,d", {0, 2}},
             {u'\r', 0, "0,1", "ax,b/c,d", {0, 1}},
             // Return on the last row appends a row and edits its first cell.
             {u'\r', 0, "0,2", "ax,b/c,d/,", {0, 0}},
         }) {
        note.press(step.key, step.flags);
        EXPECT_EQ(edited(*c), step.cell);
        EXPECT_EQ(cells(*t), step.cells);
        if (auto view = c->currentlyEditingTextView()) {
            const NSRange cellRange = view->currentCellRange();
            const NSRange selected = view->selectedRange();
            EXPECT_EQ(selected.location - cellRange.location, step.selection.location) << step.cell;
            EXPECT_EQ(selected.length, step.selection.length) << step.cell;
        }
    }
    EXPECT_EQ(note.undo->undoActionNames(), (std::vector<std::string>{"Add Row", "Typing"}));
    // A second Return on the still empty row removes it and leaves the table, two characters on.
    note.press(u'\r');
    EXPECT_EQ(cells(*t), "ax,b/c,d");
    EXPECT_EQ(edited(*c), "none");
    EXPECT_EQ(note.textView->selectedRange(), NSMakeRange(3, 0));
    EXPECT_EQ(note.window->firstResponder(), note.textView);
    // Typing in an appended row keeps it: the next Return appends again.
    tap(*c, 1, 1);
    note.press(u'\r');
    note.type(u"e");
    note.press(u'\r');
    EXPECT_EQ(cells(*t), "ax,b/c,d/e,/,");
    // Saved: the store holds the table and the note's text of it.
    clock->standin_advance(kSVSaveDelay);
    NSRunLoop::main().standin_runUntilIdle();
    std::string summary;
    EXPECT_EQ(storedCells(attachment, &summary), "ax,b/c,d/e,/,");
    EXPECT_EQ(summary, "ax\tb\nc\td\ne\t\n\t");
}

TEST_F(TableEditingTest, SelectAllSelectsTheCellThenTheTableAndTypingReplacesOneCell) {
    auto attachment = tableAttachment(u"one\ntwo\nthree");
    EditedNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    tap(*c, 0, 1);
    auto view = c->currentlyEditingTextView();
    ASSERT_TRUE(view);
    view->doCommandBySelector("selectAll:");
    EXPECT_EQ(view->selectedRange(), view->currentCellRange());
    note.type(u"2");
    EXPECT_EQ(cells(*t), "one/2/three");
    // Select All on a whole cell selects the table in the note.
    view->doCommandBySelector("selectAll:");
    view->doCommandBySelector("selectAll:");
    EXPECT_EQ(edited(*c), "none");
    EXPECT_EQ(note.textView->selectedRange(), NSMakeRange(1, 1));
    // The moves to the document's ends stay in the cell.
    tap(*c, 0, 2);
    view->doCommandBySelector("moveToBeginningOfDocument:");
    EXPECT_EQ(view->selectedRange(), NSMakeRange(view->currentCellRange().location, 0));
}

TEST_F(TableEditingTest, KeysAtTheEdgesOfACellMoveBetweenCells) {
    auto attachment = tableAttachment(u"a\t\nc\td");
    EditedNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    // Delete in an empty cell moves left and deletes nothing.
    tap(*c, 1, 0);
    note.press(NSDeleteCharacter);
    EXPECT_EQ(edited(*c), "0,0");
    EXPECT_EQ(cells(*t), "a,/c,d");
    // Delete at the start of a cell with nothing selected does nothing.
    c->currentlyEditingTextView()->setSelectedRange(NSMakeRange(0, 0));
    note.press(NSDeleteCharacter);
    EXPECT_EQ(cells(*t), "a,/c,d");
    EXPECT_EQ(edited(*c), "0,0");
    // Right arrow at the end of the cell goes to the next cell; down at the end of the column
    // text leaves the table; up at the very start of the column text leaves it before the table.
    c->currentlyEditingTextView()->setSelectedRange(NSMakeRange(1, 0));
    note.press(NSRightArrowFunctionKey);
    EXPECT_EQ(edited(*c), "1,0");
    tap(*c, 0, 1);
    note.press(NSDownArrowFunctionKey);
    EXPECT_EQ(edited(*c), "none");
    EXPECT_EQ(note.textView->selectedRange(), NSMakeRange(3, 0));
    tap(*c, 0, 0);
    c->currentlyEditingTextView()->setSelectedRange(NSMakeRange(0, 0));
    note.press(NSUpArrowFunctionKey);
    EXPECT_EQ(edited(*c), "none");
    EXPECT_EQ(note.textView->selectedRange(), NSMakeRange(0, 0));
    // Option-Return is a line break inside the cell; Option-Command-Down adds a row below.
    tap(*c, 1, 1);
    note.press(u'\r', NSEventModifierFlagOption);
    EXPECT_EQ(cells(*t), "a,/c,d\n");
    note.press(NSDownArrowFunctionKey, NSEventModifierFlagOption | NSEventModifierFlagCommand);
    EXPECT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(edited(*c), "0,2");
    EXPECT_EQ(note.undo->undoActionName(), "Add Row");
}

TEST_F(TableEditingTest, UndoAndRedoReplayStructureAndTypingInReverse) {
    auto attachment = tableAttachment(u"a\tb\nc\td\ne\tf\ng\th");
    EditedNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    tap(*c, 0, 0);
    // Adding a column and typing in it are two steps.
    c->addColumnAfter(nullptr);
    EXPECT_EQ(edited(*c), "1,0");
    note.type(u"new");
    EXPECT_EQ(cells(*t), "a,new,b/c,,d/e,,f/g,,h");
    EXPECT_EQ(note.undo->undoActionNames(), (std::vector<std::string>{"Typing", "Add Column"}));
    note.undo->undo();
    EXPECT_EQ(cells(*t), "a,,b/c,,d/e,,f/g,,h");
    note.undo->undo();
    EXPECT_EQ(cells(*t), "a,b/c,d/e,f/g,h");
    EXPECT_EQ(note.undo->redoActionNames(), (std::vector<std::string>{"Add Column", "Typing"}));
    note.undo->redo();
    note.undo->redo();
    EXPECT_EQ(cells(*t), "a,new,b/c,,d/e,,f/g,,h");
    // Deleting three rows is one action; undo puts all three back in their places.
    c->deleteRows(
        {t->identifierForRowAtIndex(1), t->identifierForRowAtIndex(2), t->identifierForRowAtIndex(3)});
    EXPECT_EQ(cells(*t), "a,new,b");
    EXPECT_EQ(note.undo->undoActionName(), "Delete 3 Row");
    note.undo->undo();
    EXPECT_EQ(cells(*t), "a,new,b/c,,d/e,,f/g,,h");
    EXPECT_EQ(c->rowHeightCache()->count(), 4u);
    note.undo->redo();
    EXPECT_EQ(cells(*t), "a,new,b");
    // Deleting every column deletes the table from the note (an edit of the note's text).
    c->deleteColumns(t->columnIdentifiers());
    EXPECT_EQ(NSUTF8(note.storage->string()), "<>");
}

TEST_F(TableEditingTest, UndoReachesTheControllerThatShowsTheTableNow) {
    auto attachment = tableAttachment(u"a\tb");
    auto undo = NSUndoManager::make();
    std::shared_ptr<SVTable> table;
    {
        EditedNote first(attachment);
        first.storage->setUndoManager(undo);
        auto c = first.controller();
        table = c->table();
        tap(*c, 0, 0);
        c->addRowBelow(nullptr);
        EXPECT_EQ(table->rowCount(), 2u);
    }
    // The note was laid out again: a new controller shows the table.
    EditedNote second(attachment);
    second.storage->setUndoManager(undo);
    auto c = second.controller();
    ASSERT_EQ(c->table(), table);
    undo->undo();
    EXPECT_EQ(table->rowCount(), 1u);
    EXPECT_EQ(c->rowHeightCache()->count(), 1u);
}

TEST_F(TableEditingTest, ASecondControllerFollowsStructureChangesButNotItsOwn) {
    auto attachment = tableAttachment(u"a\tb\nc\td");
    EditedNote note(attachment);
    auto c = note.controller();
    auto second = note.secondController();
    auto t = c->table();
    std::vector<std::pair<NSUInteger, size_t>> posted; // kind, number of UUIDs (-1: no list)
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        SVTableAttachmentViewControllerDidChangeNotification, NSAny(std::static_pointer_cast<NSObject>(t)),
        nullptr, [&](const NSNotification& n) {
            const auto* list =
                NSDictionaryValue(n.userInfo, SVTableAttachmentViewControllerColumnOrRowUUIDsKey).array();
            posted.emplace_back(
                NSDictionaryValue(n.userInfo, SVTableAttachmentViewControllerChangeKindKey).integerValue(),
                list ? list->size() : SIZE_MAX);
        });
    tap(*c, 1, 1);
    note.press(u'\r'); // appends a row
    note.press(u'\r'); // removes it again
    tap(*c, 1, 1);
    c->addColumnAfter(nullptr);
    EXPECT_EQ(second->columnWidthCache()->count(), 3u);
    tap(*c, 0, 0);
    c->deleteColumns({t->identifierForColumnAtIndex(2)});
    EXPECT_EQ(second->columnWidthCache()->count(), 2u);
    EXPECT_EQ(second->rowHeightCache()->count(), 2u);
    // Row added (no list), row removed by Return (its UUID), column added, column removed.
    EXPECT_EQ(posted, (std::vector<std::pair<NSUInteger, size_t>>{{1, SIZE_MAX}, {4, 1}, {0, 1}, {3, 1}}));
    EXPECT_EQ(edited(*second), "none");
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

TEST_F(TableEditingTest, TappingAnEmptyTableGivesItACellAndTellsTheOtherControllers) {
    // The empty table is what the store holds, not only the note's context: the new cell's write
    // merges with the stored table, and a stored cell the editor never showed would come back.
    auto attachment = tableAttachment(*SVTable::make());
    EditedNote note(attachment);
    auto c = note.controller();
    auto second = note.secondController();
    auto t = c->table();
    ASSERT_EQ(t->columnCount(), 0u);
    c->tappedTableAtLocation(NSMakePoint(5, 5));
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(t->columnCount(), 1u);
    EXPECT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(edited(*c), "0,0");
    EXPECT_EQ(second->columnWidthCache()->count(), 1u);
    EXPECT_EQ(second->rowHeightCache()->count(), 1u);
    // The writes the tap made have landed and been taken in: the table is still one cell, as stored.
    note.type(u"x");
    ASSERT_TRUE(c->tableAttachmentProvider()->flush());
    EXPECT_EQ(cells(*t), "x");
    EXPECT_EQ(storedCells(attachment), "x");
}

// A table made for the user starts with a cell edited once its view is laid out: the first cell
// when it is empty, else the first row's second cell, at the end of its text.
TEST_F(TableEditingTest, ATableMadeForTheUserBeginsEditingAtItsNextLayout) {
    const std::vector<std::pair<std::u16string, std::string>> cases = {{u"\tb\nc\td", "0,0"},
                                                                       {u"a\tb\nc\td", "1,0"}};
    for (const auto& [text, expected] : cases) {
        auto attachment = tableAttachment(text);
        EditedNote note(attachment);
        auto c = note.controller();
        ASSERT_TRUE(c);
        ASSERT_EQ(edited(*c), "none");
        c->setShouldBeginInitialEditing(true);
        c->view()->setNeedsLayout(true);
        c->view()->layoutSubtreeIfNeeded();
        NSRunLoop::main().standin_runUntilIdle();
        EXPECT_EQ(edited(*c), expected);
        EXPECT_FALSE(c->shouldBeginInitialEditing());
        // The caret waits at the end of the cell: typing goes on from there.
        auto view = c->currentlyEditingTextView();
        ASSERT_TRUE(view);
        note.type(u"!");
        EXPECT_EQ(c->table()->stringForColumnID(c->tableSelection()->columns().front(),
                                                c->tableSelection()->rows().front()),
                  expected == "0,0" ? u"!" : u"b!");
    }
}

TEST_F(TableEditingTest, AMergeFromAnotherReplicaWhileACellIsEdited) {
    auto attachment = tableAttachment(u"a\tb\nc\td");
    EditedNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    tap(*c, 0, 0);
    note.type(u"1");
    auto view = c->currentlyEditingTextView();
    const NSRange caret = view->selectedRange();
    // The other replica changes another cell and adds a row.
    auto other = SVTable::makeWithDocument(
        SVTableVersionedDocument::fromData(t->document().archivedData(), "other").value());
    other->setAttributedString(NSAttributedString(u"D"), 1, 1);
    (void)other->insertRowAtIndex(2);
    other->setAttributedString(NSAttributedString(u"new"), 0, 2);
    ASSERT_TRUE(
        c->tableAttachmentProvider()->mergeTableData(other->document().archivedData()).value_or(false));
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(cells(*t), "a1,b/c,D/new,");
    EXPECT_EQ(edited(*c), "0,0");
    EXPECT_EQ(view->selectedRange(), caret);
    EXPECT_EQ(c->rowHeightCache()->count(), 3u);
    // A merge that removes the edited column ends the editing; the caret goes after the table.
    auto remover = SVTable::makeWithDocument(
        SVTableVersionedDocument::fromData(t->document().archivedData(), "third").value());
    remover->removeColumnAtIndex(0);
    ASSERT_TRUE(
        c->tableAttachmentProvider()->mergeTableData(remover->document().archivedData()).value_or(false));
    EXPECT_EQ(cells(*t), "b/D/");
    EXPECT_EQ(edited(*c), "none");
    EXPECT_EQ(note.textView->selectedRange(), NSMakeRange(2, 0));
    EXPECT_EQ(c->columnWidthCache()->count(), 1u);
}

TEST_F(TableEditingTest, LeavingATableThatIsNoLongerInTheNoteLeavesTheNoteSelectionAlone) {
    auto attachment = tableAttachment(u"a\tb");
    EditedNote note(attachment);
    auto c = note.controller();
    tap(*c, 0, 0);
    // The table's character goes from the note while its cell is edited.
    note.storage->beginEditing();
    note.storage->replaceCharactersInRange(NSMakeRange(1, 1), u"");
    note.storage->endEditing();
    note.textView->setSelectedRange(NSMakeRange(1, 1));
    c->moveUpCell();
    EXPECT_EQ(edited(*c), "none");
    EXPECT_EQ(note.textView->selectedRange(), NSMakeRange(1, 1));
}

TEST_F(TableEditingTest, SavingWaitsForTypingAndNeverWritesANoteThatCannotChange) {
    auto attachment = tableAttachment(u"a");
    EditedNote note(attachment);
    auto c = note.controller();
    tap(*c, 0, 0);
    note.type(u"b");
    EXPECT_TRUE(c->hasPendingSave());
    EXPECT_EQ(storedCells(attachment), "a");
    clock->standin_advance(kSVSaveDelay / 2);
    note.type(u"c");
    clock->standin_advance(kSVSaveDelay / 2);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(storedCells(attachment), "a"); // each change waits the whole delay again
    clock->standin_advance(kSVSaveDelay);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(storedCells(attachment), "abc");
    // A note in the trash cannot change: nothing is written.
    store.context->performBlockAndWait([&] { attachment->note()->markForDeletion(); });
    c->table()->setAttributedString(NSAttributedString(u"z"), 0, 0);
    c->save();
    EXPECT_EQ(storedCells(attachment), "abc");
}

TEST_F(TableEditingTest, TheChromeOutlinesSelectionsAndTheHandlesSelectWhatTheyStandFor) {
    auto attachment = tableAttachment(u"a\tb\tc\nd\te\tf");
    EditedNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    tap(*c, 1, 0);
    auto columnHandle = c->columnButton();
    auto rowHandle = c->rowButton();
    ASSERT_TRUE(columnHandle && rowHandle);
    EXPECT_FALSE(columnHandle->isHidden());
    EXPECT_EQ(columnHandle->columnOrRowIdentifiers(), std::vector<NSUUID>{t->identifierForColumnAtIndex(1)});
    // Pressing the column handle selects its column: the outline, the knobs on the middle of its
    // left and right edges, the handle on.
    c->columnButtonPressed(nullptr);
    EXPECT_EQ(c->tableSelection()->type(), SVTableAttachmentSelectionType::Columns);
    EXPECT_EQ(columnHandle->state(), NSControlStateValueOn);
    EXPECT_FALSE(rowHandle->isHidden());
    auto outline = c->selectionHighlightView();
    ASSERT_TRUE(outline->superview());
    EXPECT_EQ(note.window->firstResponder(), outline);
    const NSRect column = c->textViewManager()->frameOfColumn(t->identifierForColumnAtIndex(1));
    auto centre = [&](const std::shared_ptr<SVTableSelectionKnob>& knob) {
        const NSRect f = c->tableContentView()->convertRectFromView(knob->frame(), knob->superview().get());
        return NSMakePoint(NSMidX(f), NSMidY(f));
    };
    EXPECT_NEAR(centre(c->startKnob()).x, NSMinX(column), 0.01);
    EXPECT_NEAR(centre(c->endKnob()).x, NSMaxX(column), 0.01);
    EXPECT_NEAR(centre(c->startKnob()).y, NSMidY(c->selectionFrameFromContentFrame(column)), 0.01);
    // Delete on the outline clears the column first; a second Delete deletes it, as one undo
    // action.
    note.press(NSDeleteCharacter);
    EXPECT_EQ(cells(*t), "a,,c/d,,f");
    note.press(NSDeleteCharacter);
    EXPECT_EQ(cells(*t), "a,c/d,f");
    EXPECT_EQ(note.undo->undoActionName(), "Delete 1 Column");
    // A cell range hides the handles and offers "Delete Cell Contents".
    tap(*c, 0, 0);
    c->currentlyEditingTextView()->setSelectedRange(NSMakeRange(1, 0));
    note.press(NSRightArrowFunctionKey, NSEventModifierFlagShift);
    EXPECT_EQ(c->tableSelection()->type(), SVTableAttachmentSelectionType::CellRange);
    EXPECT_TRUE(columnHandle->isHidden());
    ASSERT_TRUE(c->selectionMenu());
    EXPECT_EQ(c->selectionMenu()->itemAtIndex(0)->title(), "Delete Cell Contents");
    // While a move runs the chrome stays where it is.
    const NSRect before = outline->frame();
    c->tableSelection()->setMoving(true);
    c->tableSelection()->selectRows({t->identifierForRowAtIndex(1)});
    c->updateChrome();
    EXPECT_EQ(outline->frame(), before);
    EXPECT_FALSE(c->acceptsKeystrokes());
    c->tableSelection()->setMoving(false);
}

TEST_F(TableEditingTest, ACellTakesATableAsItsTextAndRefusesFilesAndTheNotesSwitches) {
    auto attachment = tableAttachment(u"a");
    auto pasted = tableAttachment(u"x\ty\nz\tw");
    EditedNote note(attachment);
    auto c = note.controller();
    tap(*c, 0, 0);
    auto view = c->currentlyEditingTextView();
    ASSERT_TRUE(view);
    // Pasted note text: a table becomes its cells' text, another attachment goes.
    auto file = SVAttachment::newAttachmentWithIdentifier({}, pasted->note());
    NSMutableAttributedString text(NSAttributedString(u"<"));
    for (const auto& attachmentOf : {pasted, file}) {
        NSAttributedString character(std::u16string(1, NSAttachmentCharacter),
                                     {{NSAttachmentAttributeName,
                                       NSAny(std::static_pointer_cast<NSObject>(
                                           SVTextAttachment::textAttachmentWithAttachment(attachmentOf)))}});
        text.appendAttributedString(character);
    }
    text.appendAttributedString(NSAttributedString(u">"));
    EXPECT_EQ(view->attributedStringByRemovingUnsupportedAttachments(NSAttributedString(text)).string(),
              u"<x\ty\nz\tw>");
    // Files are never dropped into a cell.
    auto drag = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
    (void)drag->clearContents();
    (void)drag->setPropertyList(NSAny(NSArray{NSAny("/tmp/a.png")}), NSFilenamesPboardType);
    EXPECT_EQ(view->draggingEntered(NSDraggingInfo{drag, NSPoint{}, nullptr}), NSDragOperationNone);
    // The spelling switches are the note's: the cell leaves them to the note text view.
    EXPECT_FALSE(view->respondsToAction("toggleContinuousSpellChecking:"));
    EXPECT_TRUE(view->respondsToAction("selectAll:"));
}

TEST_F(TableEditingTest, AHandleTakesClicksNearItsCentreUntilSelected) {
    auto button = SVTableColumnRowButton::make(true, true);
    button->setFrame(NSMakeRect(0, 0, 100, 16));
    EXPECT_EQ(button->hitTest(NSMakePoint(50, 8)), button);
    EXPECT_EQ(button->hitTest(NSMakePoint(39, 8)), nullptr);
    button->setHandleState(NSControlStateValueOn);
    EXPECT_EQ(button->hitTest(NSMakePoint(5, 8)), button);
    EXPECT_FALSE(button->disclosureButton()->isHidden());
    button->layout();
    EXPECT_EQ(button->hitTest(NSMakePoint(90, 8)), button->disclosureButton());
}

} // namespace
