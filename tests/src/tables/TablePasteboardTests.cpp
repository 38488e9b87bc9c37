// Copy, cut, delete and paste of table selections; the six representations of a copied
// selection read back; paste into an edited cell; copying, converting and reversing a whole
// table.
#include "TableEditingTestSupport.h"
#include "appkit/NSAttributedStringExport.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSClock.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSUndoManager.h"
#include "support/InMemoryNoteStore.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableColumnTextView.h"
#include "uniformtypes/UTType.h"
#include "velloe_html/NFHTMLText.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTFont.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

// The note of a table, styled by a text controller (which sets paragraph directions).
struct PastingNote : EditedNote {
    std::shared_ptr<SVTextController> styler = SVTextController::make();
    explicit PastingNote(const std::shared_ptr<SVAttachment>& attachment) : EditedNote(attachment) {
        storage->setStyler(styler);
    }
};

// The selection as "range 1-3 x 1-2", "columns 0", "rows 2", "cell 0,1" or "none".
std::string selected(SVTableAttachmentViewController& c) {
    auto t = c.table();
    auto s = c.tableSelection();
    // Shows the first and last index alone: 1, 2, 3 becomes "1-3", and a gap between them would
    // not show. An empty list becomes "-", so a range with no rows reads differently from one at
    // row 0.
    auto span = [](std::vector<NSUInteger> indexes) {
        if (indexes.empty())
            return std::string("-");
        return indexes.size() == 1 ? std::to_string(indexes.front())
                                   : std::to_string(indexes.front()) + "-" + std::to_string(indexes.back());
    };
    std::vector<NSUInteger> columns, rows;
    // Identifiers are turned into indexes at the time of the call, so after a paste has inserted
    // columns or rows the string tells where the selection lies in the grown table.
    for (const auto& id : s->columns())
        columns.push_back(t->columnIndexForIdentifier(id));
    for (const auto& id : s->rows())
        rows.push_back(t->rowIndexForIdentifier(id));
    switch (s->type()) {
    case SVTableAttachmentSelectionType::CellRange:
        return "range " + span(columns) + " x " + span(rows);
    case SVTableAttachmentSelectionType::Columns:
        return "columns " + span(columns);
    case SVTableAttachmentSelectionType::Rows:
        return "rows " + span(rows);
    case SVTableAttachmentSelectionType::Cell:
        return "cell " + span(columns) + "," + span(rows);
    default:
        return "none";
    }
}

// "C0,R0:C1,R1" selects a range; "col N" and "row N" whole columns and rows.
void select(SVTableAttachmentViewController& c, const std::string& what) {
    auto t = c.table();
    auto s = c.tableSelection();
    if (what.rfind("col ", 0) == 0) {
        s->selectColumns({t->identifierForColumnAtIndex(std::stoul(what.substr(4)))});
    } else if (what.rfind("row ", 0) == 0) {
        s->selectRows({t->identifierForRowAtIndex(std::stoul(what.substr(4)))});
    } else {
        NSUInteger c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        // A malformed string fails the test and leaves this function with the old selection in
        // place; the calling test goes on, because ASSERT returns from the enclosing function
        // alone.
        ASSERT_EQ(std::sscanf(what.c_str(), "%lu,%lu:%lu,%lu", &c0, &r0, &c1, &r1), 4) << what;
        std::vector<NSUUID> columns, rows;
        // Both ends are included: "1,1:1,1" is one cell, and "0,0:2,2" is three by three.
        for (NSUInteger i = c0; i <= c1; ++i)
            columns.push_back(t->identifierForColumnAtIndex(i));
        for (NSUInteger i = r0; i <= r1; ++i)
            rows.push_back(t->identifierForRowAtIndex(i));
        s->selectCellRangeAtColumns(columns, rows);
    }
    c.updateChrome();
}

// Writes the table type and nothing else, so a paste that works must have read the archived table:
// there is no plain text to fall back on. Tabs part the columns of the text and newlines its rows.
void putTable(const std::u16string& text) {
    auto pasteboard = NSPasteboard::generalPasteboard();
    (void)pasteboard->clearContents();
    (void)pasteboard->setData(SVTable::makeWithText(text)->document().archivedData(), SVTablePasteboardUTI);
}

void putStrings(const std::vector<std::string>& strings) {
    auto pasteboard = NSPasteboard::generalPasteboard();
    (void)pasteboard->clearContents();
    // Each string becomes an item of its own, which is how a test offers several strings at once
    // instead of a solo one.
    std::vector<std::shared_ptr<NSPasteboardWriting>> items;
    for (const auto& string : strings) {
        auto item = NSPasteboardItem::make();
        (void)item->setString(string, NSPasteboardTypeString);
        items.push_back(item);
    }
    ASSERT_TRUE(pasteboard->writeObjects(items));
}

std::optional<NSData> pasteboardData(const std::string& type) {
    return NSPasteboard::generalPasteboard()->dataForType(type);
}

// The cells of a serialized table ("" for bytes that are none).
std::string cellsOfTableData(const NSData& data) {
    auto document = SVTableVersionedDocument::fromData(data);
    return document ? cells(*SVTable::makeWithDocument(std::move(*document))) : std::string();
}

// The note text of the pasteboard's note data and the persister that came with it.
struct PastedNote {
    NSAttributedString text;
    // The attachment character in the text carries an identifier; the table's bytes are in the
    // record this persister keeps under it.
    std::shared_ptr<SVDataPersister> persister;
    std::shared_ptr<TTParagraphStyle> paragraphStyle() const {
        // Index 0 does not exist in an empty text, so the length is checked first.
        return text.length() ? text.attribute(TTAttributeNameParagraphStyle, 0).object<TTParagraphStyle>()
                             : nullptr;
    }
};
std::optional<PastedNote> pastedNote() {
    // Three things can be missing in turn: the data under the note type, a payload readable from
    // it, and text readable from the payload. Each ends in nullopt, so a test's ASSERT_TRUE covers
    // all of them.
    auto data = pasteboardData(SVNotePasteboardUTI);
    auto payload = data ? SVNotePasteboardData::pasteboardDataFromPersistenceData(*data) : nullptr;
    if (!payload)
        return std::nullopt;
    auto text =
        TT_attributedStringWithData(payload->attributedStringData(), payload->dataPersister(), nullptr);
    if (!text)
        return std::nullopt;
    return PastedNote{*text, payload->dataPersister()};
}

class TablePasteboardTest : public TableEditingTest {
protected:
    void SetUp() override {
        // The general pasteboard is shared by the whole process, so it is reset before each test
        // and again after it; otherwise a paste could read what the test before it copied.
        NSPasteboard::standin_resetAll();
        TableEditingTest::SetUp();
    }
    void TearDown() override {
        TableEditingTest::TearDown();
        NSPasteboard::standin_resetAll();
    }
    using TableEditingTest::tableAttachment;
    // A table attachment of a new note holding the table.
    std::shared_ptr<SVAttachment> tableAttachment(const std::shared_ptr<SVTable>& table) {
        std::shared_ptr<SVAttachment> attachment;
        store.context->performBlockAndWait([&] {
            auto note = SVNote::newEmptyNoteInFolder(store.folder);
            attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
            SVSetTableOfAttachment(*attachment, *table);
            (void)store.context->save();
        });
        return attachment;
    }
    // Editing starts with the caret after the cell's text, which is why text pasted into a cell
    // holding "a" lands behind it. The run loop then settles, so the cell's text view is there for
    // the test to ask for.
    void edit(SVTableAttachmentViewController& c, NSUInteger column, NSUInteger row) {
        auto t = c.table();
        c.beginEditingCellWithColumnID(t->identifierForColumnAtIndex(column), t->identifierForRowAtIndex(row),
                                       SVTableCellLocationEnd);
        NSRunLoop::main().standin_runUntilIdle();
    }
};

TEST_F(TablePasteboardTest, PasteFitsTheSourceIntoTheSelectionGrowingTheTableWhereItDoesNotFit) {
    struct Case {
        std::string name;
        std::u16string target;
        std::string selection;
        std::function<void()> fill; // the pasteboard
        std::string cells;          // the table afterwards (unchanged when nothing is pasted)
        std::string selectedAfter;
        bool wholeTableChanged;
    };
    // Columns and rows that the source needs beyond the selection are inserted straight after it,
    // so neighbours move aside instead of being overwritten. Three columns by two rows pasted at
    // 1,1 of a 2 by 2 table need columns 1 to 3 and rows 1 to 2: two columns and one row are
    // added, "d" gives way to "x", and the new cells of the first row stay empty. Pasting "T" and
    // "U" over "a" puts a new column between it and "b", so the row reads "T,U,b".
    const std::vector<Case> cases{
        {"3x2 into one cell grows two columns and a row after it", u"a\tb\nc\td", "1,1:1,1",
         [] { putTable(u"x\ty\tz\nu\tv\tw"); }, "a,b,,/c,x,y,z/,u,v,w", "range 1-3 x 1-2", true},
        {"a smaller source fills the top-left part", u"a\tb\tc\nd\te\tf\ng\th\ti", "0,0:2,2",
         [] { putTable(u"1\t2\n3\t4"); }, "1,2,c/3,4,f/g,h,i", "range 0-1 x 0-1", false},
        {"a solo plain string goes into the top-left cell only", u"a\tb\nc\td", "0,0:1,1",
         [] { putStrings({"hello"}); }, "hello,b/c,d", "range 0 x 0", false},
        {"a one-cell table (a copied cell) goes into the top-left cell only", u"a\tb\nc\td", "1,0:1,1",
         [] { putTable(u"solo"); }, "a,solo/c,d", "range 1 x 0", false},
        {"two plain strings are no solo string: nothing happens", u"a\tb\nc\td", "0,0:0,0",
         [] {
             putStrings({"one", "two"});
         },
         "a,b/c,d", "range 0 x 0", false},
        {"a tab-separated solo string is a table", u"a\tb\nc\td", "0,1:0,1",
         [] { putStrings({"p\tq\nr\ts"}); }, "a,,b/p,q,d/r,s,", "range 0-1 x 1-2", true},
        {"a column selection takes a longer column and moves the rest down", u"a\tb\nc\td", "col 1",
         [] { putTable(u"1\n2\n3"); }, "a,1/c,2/,3", "range 1 x 0-2", true},
        {"a row selection takes a wider row", u"a\tb\nc\td", "row 0", [] { putTable(u"1\t2\t3"); },
         "1,2,3/c,d,", "range 0-2 x 0", true},
        {"the table type wins over note text and plain text", u"a\tb\nc\td", "0,0:0,0",
         [] {
             putTable(u"T\tU");
             (void)NSPasteboard::generalPasteboard()->setString("plain", NSPasteboardTypeString);
         },
         "T,U,b/c,,d", "range 0-1 x 0", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto attachment = tableAttachment(test.target);
        PastingNote note(attachment);
        auto c = note.controller();
        ASSERT_TRUE(c);
        select(*c, test.selection);
        test.fill();
        // When the case expects the table to stay as it is, the selection must stay too, so the
        // one from before the paste is taken; selectedAfter counts for the cases that change
        // something.
        const std::string expectedSelection =
            test.cells == cells(*c->table()) ? selected(*c) : test.selectedAfter;
        // Observation begins after the selection and pasteboard are ready, so it counts what the
        // paste itself posts.
        int changes = 0;
        auto observer = NSNotificationCenter::defaultCenter()->addObserverForName(
            SVTableAttachmentViewControllerDidChangeNotification, NSAny(), nullptr,
            [&](const NSNotification& n) {
                // The count is for whole-table changes, expected where the table grows. The 2 by 2
                // source fits into its 3 by 3 selection, so it must post none of this kind.
                if (NSDictionaryValue(n.userInfo, SVTableAttachmentViewControllerChangeKindKey)
                        .integerValue() == SVTableChangeKindTableChanged)
                    ++changes;
            });
        c->pasteIntoSelection(nullptr);
        NSNotificationCenter::defaultCenter()->removeObserver(observer);
        EXPECT_EQ(cells(*c->table()), test.cells);
        EXPECT_EQ(selected(*c), expectedSelection);
        EXPECT_EQ(changes > 0, test.wholeTableChanged);
    }
}

TEST_F(TablePasteboardTest, APasteIsOneUndoStepThatTakesBackTheGrownTableAndItsCells) {
    auto attachment = tableAttachment(u"a\tb\nc\td");
    PastingNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    select(*c, "1,1:1,1");
    putTable(u"x\ty\tz\nu\tv\tw");
    c->pasteIntoSelection(nullptr);
    ASSERT_EQ(cells(*t), "a,b,,/c,x,y,z/,u,v,w");
    // Two columns, one row and six cell writes have to land in one group; a step recorded for one
    // of them separately would add a second name.
    EXPECT_EQ(note.undo->undoActionNames(), std::vector<std::string>{"Paste"});
    note.undo->undo();
    EXPECT_EQ(cells(*t), "a,b/c,d");
    note.undo->redo();
    EXPECT_EQ(cells(*t), "a,b,,/c,x,y,z/,u,v,w");
    // A note the editor may not change takes no paste.
    note.undo->undo();
    note.textView->setEditable(false);
    c->pasteIntoSelection(nullptr);
    EXPECT_EQ(cells(*t), "a,b/c,d");
}

TEST_F(TablePasteboardTest, DeleteClearsContentsFirstAndRemovesEmptyWholeColumnsOrRowsSecond) {
    struct Case {
        std::string name;
        std::u16string table;
        std::string selection;
        std::vector<std::string> afterEachDelete;
    };
    // Whole means from the first to the last row or column. In the first case two of three columns
    // and one of two rows are covered, so a second delete has nothing to remove. In the second,
    // both rows of columns 0 and 1 are covered: the text goes first, then the two empty columns,
    // leaving "c/f". Columns already empty skip the clearing and go on the first delete.
    const std::vector<Case> cases{
        {"a range inside the table only ever clears",
         u"a\tb\tc\nd\te\tf",
         "0,0:1,0",
         {",,c/d,e,f", ",,c/d,e,f"}},
        {"a range over every row of two columns: cleared, then removed",
         u"a\tb\tc\nd\te\tf",
         "0,0:1,1",
         {",,c/,,f", "c/f"}},
        {"a range over every row of empty columns goes at once", u"\t\tc\n\t\tf", "0,0:1,1", {"c/f"}},
        {"a range over every column of a row: cleared, then removed",
         u"a\tb\nc\td\ne\tf",
         "0,1:1,1",
         {"a,b/,/e,f", "a,b/e,f"}},
        {"a column with text: cleared, then removed", u"a\tb\nc\td", "col 0", {",b/,d", "b/d"}},
        {"a row with text: cleared, then removed", u"a\tb\nc\td", "row 1", {"a,b/,", "a,b"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto attachment = tableAttachment(test.table);
        PastingNote note(attachment);
        auto c = note.controller();
        select(*c, test.selection);
        // The selection is made once, so the second delete works on what the first one left
        // selected.
        for (const auto& expected : test.afterEachDelete) {
            c->deleteSelection(nullptr);
            EXPECT_EQ(cells(*c->table()), expected);
        }
    }
}

TEST_F(TablePasteboardTest, AnActionOverWholeColumnsReachesEachColumnsLayoutOnce) {
    // Each column storage processes an action's edits once, whatever the rows: its layout then
    // works once per action, not once per cell written (which made whole-column actions cost the
    // square of their rows).
    constexpr NSUInteger kRows = 40;
    std::u16string text;
    for (NSUInteger r = 0; r < kRows; ++r)
        text += u"a" + NSUTF16(std::to_string(r)) + u"\tb\tc\n";
    const std::string everything = "0,0:2," + std::to_string(kRows - 1);
    struct Case {
        std::string name;
        std::string selection;
        std::function<void(SVTableAttachmentViewController&)> action;
        std::function<bool(SVTable&)> done;
    };
    auto boldAt = [](SVTable& t, NSUInteger c, NSUInteger r) {
        return t.attributedStringForColumnID(t.identifierForColumnAtIndex(c), t.identifierForRowAtIndex(r))
                   .attribute(TTAttributeNameFontHints, 0)
                   .integerValue() == TTFontHintBold;
    };
    // The "delete rows" case selects rows 0 to 20 over the full width, which is 21 of 40, so 19
    // must remain, or kRows / 2 - 1. Bold is looked for in two opposite corners, which shows that
    // the action reached the first and last column and row.
    const std::vector<Case> cases{
        {"bold", everything, [](auto& c) { c.toggleBoldface(nullptr); },
         [&](SVTable& t) { return boldAt(t, 0, 0) && boldAt(t, 2, kRows - 1); }},
        {"reverse", everything, [](auto& c) { c.reverseTableColumnDirection(nullptr); },
         [](SVTable& t) { return t.isRightToLeft(); }},
        {"clear", everything, [](auto& c) { c.deleteSelection(nullptr); },
         [](SVTable& t) { return t.joinedAttributedString().string().find(u'a') == std::u16string::npos; }},
        {"delete rows", "0,0:2," + std::to_string(kRows / 2),
         [](auto& c) {
             c.deleteSelection(nullptr); // clears
             c.deleteSelection(nullptr); // removes the rows, now empty
         },
         [](SVTable& t) { return t.rowCount() == kRows / 2 - 1; }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto attachment = tableAttachment(text);
        PastingNote note(attachment);
        auto c = note.controller();
        ASSERT_TRUE(c);
        auto t = c->table();
        // Storages are counted by the notifications they post, so a column without one would go
        // unnoticed; this makes sure all three are there before the action.
        for (const auto& column : t->columnIdentifiers())
            ASSERT_TRUE(t->textStorageForColumn(column));
        select(*c, test.selection);
        std::map<const void*, int> processed;
        auto observer = NSNotificationCenter::defaultCenter()->addObserverForName(
            NSTextStorageDidProcessEditingNotification, NSAny(), nullptr, [&](const NSNotification& n) {
                // Other text storages may post the same notification; the cast gives null for
                // them, so they are left out of the count.
                if (auto storage = n.object.object<SVTableColumnTextStorage>())
                    ++processed[storage.get()];
            });
        test.action(*c);
        NSNotificationCenter::defaultCenter()->removeObserver(observer);
        EXPECT_TRUE(test.done(*t));
        // An empty map would let the loop below pass without checking anything.
        ASSERT_FALSE(processed.empty());
        // Two is what the "delete rows" case needs, since it runs two deletes under one observer.
        // Work done cell by cell would show as a count near the number of rows, 40.
        for (const auto& [storage, times] : processed)
            EXPECT_LE(times, 2) << "a column storage processed edits " << times << " times";
    }
}

TEST_F(TablePasteboardTest, CutCopiesThenClearsAndUndoesAsOneStep) {
    auto attachment = tableAttachment(u"a\tb\nc\td");
    PastingNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    select(*c, "0,0:1,0");
    c->cutSelection(nullptr);
    EXPECT_EQ(cells(*t), ",/c,d");
    auto copied = pasteboardData(UTTypeUTF8PlainText.identifier());
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->toString(), "a\tb");
    // Cutting is a copy and a clear, but the copy does not touch the table, so a single step
    // remains to undo.
    ASSERT_EQ(note.undo->undoCount(), 1u);
    note.undo->undo();
    EXPECT_EQ(cells(*t), "a,b/c,d");
    // Copy changes nothing of the table and is no undo step; it works when the note cannot change.
    note.textView->setEditable(false);
    select(*c, "0,1:1,1");
    c->copySelection(nullptr);
    EXPECT_EQ(pasteboardData(UTTypeUTF8PlainText.identifier())->toString(), "c\td");
    // These two must be refused in a note that cannot change, while the copy above went through.
    // The undo count of 0 also shows that the copy left no step: the one from the first cut has
    // been undone.
    c->cutSelection(nullptr);
    c->deleteSelection(nullptr);
    EXPECT_EQ(cells(*t), "a,b/c,d");
    EXPECT_EQ(note.undo->undoCount(), 0u);
}

TEST_F(TablePasteboardTest, ACopiedSelectionIsWrittenInSixRepresentationsThatReadBack) {
    // The first cell holds the characters that HTML has to escape, so the same text can be
    // followed through the six forms.
    auto table = SVTable::makeWithText(u"<script>&\"'\tplain\nlast\trow");
    NSMutableAttributedString bold(NSAttributedString(u"plain"));
    bold.addAttribute(TTAttributeNameFontHints, NSAny(int64_t{TTFontHintBold}), NSMakeRange(0, 5));
    table->setAttributedString(NSAttributedString(bold), 1, 0);
    auto attachment = tableAttachment(table);
    PastingNote note(attachment);
    auto c = note.controller();
    select(*c, "0,0:1,0");
    c->copySelection(nullptr);
    auto pasteboard = NSPasteboard::generalPasteboard();
    ASSERT_EQ(pasteboard->pasteboardItems().size(), 1u);
    // The comparison covers order as well as content. A pasteboard's order tells readers which
    // form the writer prefers, so the web archive has to come first.
    EXPECT_EQ(pasteboard->types(),
              (std::vector<std::string>{UTTypeWebArchive.identifier(), UTTypeHTML.identifier(),
                                        UTTypeFlatRTFD.identifier(), UTTypeUTF8PlainText.identifier(),
                                        SVTablePasteboardUTI, SVNotePasteboardUTI}));
    // HTML: the cells in a table, their text escaped, bold kept.
    const std::string html = pasteboardData(UTTypeHTML.identifier())->toString();
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>&lt;script&gt;&amp;&quot;&#39;</td><td><b>plain</b></td>"), std::string::npos)
        << html;
    // Reading the HTML back gives the original characters and a tab between the cells, so escaping
    // lost nothing.
    EXPECT_EQ(NFTextFromHTML(html, NFHTMLTextStyle::Display), "<script>&\"'\tplain");
    // The web archive: the same HTML as its main resource.
    auto archive = NSWebArchiveFromData(*pasteboardData(UTTypeWebArchive.identifier()));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->mainResource.mimeType, "text/html");
    EXPECT_EQ(archive->mainResource.data.toString(), html);
    // Rich text: one attachment character whose contents are the selected cells' table.
    auto rich = NSAttributedStringFromRichTextArchive(*pasteboardData(UTTypeFlatRTFD.identifier()));
    ASSERT_TRUE(rich);
    ASSERT_EQ(rich->string(), std::u16string(1, NSAttachmentCharacter));
    auto contents = rich->attribute(NSAttachmentAttributeName, 0).object<NSTextAttachment>();
    ASSERT_TRUE(contents);
    EXPECT_EQ(cellsOfTableData(contents->contents()), "<script>&\"',plain");
    // Plain text and the table type.
    EXPECT_EQ(pasteboardData(UTTypeUTF8PlainText.identifier())->toString(), "<script>&\"'\tplain");
    EXPECT_EQ(cellsOfTableData(*pasteboardData(SVTablePasteboardUTI)), "<script>&\"',plain");
    // Note data: a table attachment whose record carries the table, in a body paragraph.
    auto pasted = pastedNote();
    ASSERT_TRUE(pasted);
    ASSERT_EQ(pasted->text.length(), 1u);
    auto model = pasted->text.attribute(NSAttachmentAttributeName, 0).object<TTAttachment>();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->attachmentUTI(), kSVUTITable);
    const auto* record = pasted->persister->recordForIdentifier(model->identifier());
    // A null record, or one without table data, would make the dereference below invalid, so both
    // are asserted first.
    ASSERT_TRUE(record && record->mergeableData);
    EXPECT_EQ(cellsOfTableData(*record->mergeableData), "<script>&\"',plain");
    auto style = pasted->paragraphStyle();
    ASSERT_TRUE(style);
    EXPECT_EQ(style->style(), TTParagraphStyleBody);
    EXPECT_EQ(style->writingDirection(), TTWritingDirectionLeftToRight);
    // The temporary attachment of the note text stays out of the store.
    store.noteContext->snapshotManagedObjectContext()->performBlockAndWait([&] {
        // The lookup runs on the snapshot context's own queue, as managed object contexts require.
        EXPECT_FALSE(SVAttachment::attachmentWithIdentifier(
            model->identifier(), *store.noteContext->snapshotManagedObjectContext()));
    });
}

TEST_F(TablePasteboardTest, ColumnsCopyEveryRowAndRightToLeftNoteTextRunsRightToLeft) {
    auto table = SVTable::makeWithText(u"a\tb\nc\td\ne\tf");
    // Reversing changes how the columns are shown and leaves their indexes alone: "col 1" is still
    // the column of "b", "d", "f", although it is now shown on the left.
    table->reverseColumnDirection();
    auto attachment = tableAttachment(table);
    PastingNote note(attachment);
    auto c = note.controller();
    select(*c, "col 1");
    c->copySelection(nullptr);
    EXPECT_EQ(cellsOfTableData(*pasteboardData(SVTablePasteboardUTI)), "b/d/f");
    auto pasted = pastedNote();
    ASSERT_TRUE(pasted);
    auto style = pasted->paragraphStyle();
    ASSERT_TRUE(style);
    EXPECT_EQ(style->writingDirection(), TTWritingDirectionRightToLeft);
    // The whole table, shown right to left: plain text runs as the table shows, HTML marks it.
    select(*c, "0,0:1,2");
    c->copySelection(nullptr);
    // HTML can carry the direction in its dir attribute; plain text cannot, so its columns are
    // written in the order shown: index 1 before index 0 on each line.
    EXPECT_EQ(pasteboardData(UTTypeUTF8PlainText.identifier())->toString(), "b\ta\nd\tc\nf\te");
    EXPECT_NE(pasteboardData(UTTypeHTML.identifier())->toString().find("<table dir=\"rtl\">"),
              std::string::npos);
}

TEST_F(TablePasteboardTest, ACopyPastesBackAsATableAndNoteDataWinsOverPlainText) {
    auto attachment = tableAttachment(u"a\tb\nc\td\ne\tf");
    PastingNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    select(*c, "0,0:1,1");
    c->copySelection(nullptr);
    // Only note data and plain text: the note data's table is pasted, not the plain text.
    auto pasteboard = NSPasteboard::generalPasteboard();
    // The bytes are held here because the clearing that follows would take them off the
    // pasteboard; they are then put back without the table type.
    auto noteData = *pasteboardData(SVNotePasteboardUTI);
    (void)pasteboard->clearContents();
    (void)pasteboard->setData(noteData, SVNotePasteboardUTI);
    (void)pasteboard->setString("plain", NSPasteboardTypeString);
    select(*c, "0,2:0,2");
    c->pasteIntoSelection(nullptr);
    // The 2 by 2 copy lands on row 2: "a" replaces "e", "b" goes into a column inserted after
    // column 0, which pushes "f" to column 2, and "c" and "d" fill a new last row.
    EXPECT_EQ(cells(*t), "a,,b/c,,d/a,b,f/c,d,");
    EXPECT_EQ(selected(*c), "range 0-1 x 2-3");
    // Unreadable table data on the pasteboard pastes nothing.
    (void)pasteboard->clearContents();
    (void)pasteboard->setData(NSData::fromString("SVTD garbage"), SVTablePasteboardUTI);
    // The type is there but its bytes do not parse. The table is as the paste above left it, so
    // the same string is expected twice.
    c->pasteIntoSelection(nullptr);
    EXPECT_EQ(cells(*t), "a,,b/c,,d/a,b,f/c,d,");
}

TEST_F(TablePasteboardTest, AnInlineAttachmentACellCannotShowArrivesAsText) {
    auto attachment = tableAttachment(u"a\tb");
    PastingNote note(attachment);
    auto c = note.controller();
    // A token of another store: it cannot be found here, so it leaves the pasted cell.
    auto source = SVTable::makeWithSize(2, 1);
    // The cell reads "#", an attachment character, "tag"; the attachment names an identifier that
    // this store has no record of.
    NSMutableAttributedString token(NSAttributedString(u"#"));
    token.appendAttributedString(NSAttributedString(
        std::u16string(1, NSAttachmentCharacter),
        {{NSAttachmentAttributeName,
          NSAny(TTAttachment::make("elsewhere", kSVInlineAttachmentUTIPrefix + "hashtag"))}}));
    token.appendAttributedString(NSAttributedString(u"tag"));
    source->setAttributedString(NSAttributedString(token), 0, 0);
    source->setAttributedString(NSAttributedString(u"plain"), 1, 0);
    auto pasteboard = NSPasteboard::generalPasteboard();
    (void)pasteboard->clearContents();
    (void)pasteboard->setData(source->document().archivedData(), SVTablePasteboardUTI);
    select(*c, "0,0:0,0");
    c->pasteIntoSelection(nullptr);
    auto t = c->table();
    const NSAttributedString pasted =
        t->attributedStringForColumnID(t->identifierForColumnAtIndex(0), t->identifierForRowAtIndex(0));
    // The attachment character is dropped, so five characters become the four of "#tag", and index
    // 1 is now the "t". The attribute check there catches an attachment left behind on ordinary
    // text.
    EXPECT_EQ(pasted.string(), u"#tag");
    EXPECT_TRUE(pasted.attribute(NSAttachmentAttributeName, 1).isNil());
    EXPECT_EQ(cells(*t), "#tag,plain,b");
}

TEST_F(TablePasteboardTest, PastingATableIntoAnEditedCellMakesRoomOrPastesItsText) {
    struct Case {
        std::string name;
        std::u16string table;
        NSUInteger column, row;
        std::u16string pasted;
        std::string cells;
        std::string edited; // the cell edited afterwards
    };
    // The pasted block starts at the edited cell, and room is made for what the empty cells cannot
    // take. With one empty row and text in the next, a 2 by 2 block needs one more row; at the
    // last cell of a 2 by 2 table it needs one more column and row. Editing then moves to the
    // block's bottom-right cell: from 0,1 that is 0 + 2 - 1 = 1 and 1 + 2 - 1 = 2, "cell 1,2". In
    // the last case nothing is free, so the text goes in after "a" and the edited cell stays.
    const std::vector<Case> cases{
        {"empty cells wait: nothing is inserted", u"a\tb\n\t\n\t\nz\tz", 0, 1, u"1\t2\n3\t4",
         "a,b/1,2/3,4/z,z", "cell 1,2"},
        {"the next row holds text: one row goes in above the edited one", u"a\tb\n\t\nc\td", 0, 1,
         u"1\t2\n3\t4", "a,b/1,2/3,4/c,d", "cell 1,2"},
        {"an empty column with text beside: columns go in there", u"a\t\tb\nc\t\td", 1, 0, u"1\t2\n3\t4",
         "a,1,2,b/c,3,4,d", "cell 2,1"},
        {"past the end the table grows at its end", u"a\tb\n\t", 1, 1, u"1\t2\n3\t4", "a,b,/,1,2/,3,4",
         "cell 2,2"},
        {"a cell whose row and column hold text takes the joined text at the caret", u"a\tb\nc\td", 0, 0,
         u"1\t2\n3\t4", "a1\t2\n3\t4,b/c,d", "cell 0,0"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto attachment = tableAttachment(test.table);
        PastingNote note(attachment);
        auto c = note.controller();
        edit(*c, test.column, test.row);
        ASSERT_EQ(selected(*c), "cell " + std::to_string(test.column) + "," + std::to_string(test.row));
        putTable(test.pasted);
        // Paste reaches the edited cell's view, which hands the table to the controller.
        auto view = c->currentlyEditingTextView();
        ASSERT_TRUE(view);
        view->paste(nullptr);
        NSRunLoop::main().standin_runUntilIdle();
        EXPECT_EQ(cells(*c->table()), test.cells);
        EXPECT_EQ(selected(*c), test.edited);
        EXPECT_EQ(note.undo->undoActionName(), "Paste");
        note.undo->undo();
        // One undo has to take back inserted columns and rows as well as text, so the result is
        // compared with a new table made from the same starting string.
        EXPECT_EQ(cells(*c->table()), cells(*SVTable::makeWithText(test.table)));
    }
    // Plain text is left to the cell's text view.
    auto attachment = tableAttachment(u"a\tb");
    PastingNote note(attachment);
    auto c = note.controller();
    edit(*c, 1, 0);
    putStrings({"x"});
    // False means that the pasteboard held no table to spread over cells, and that the controller
    // left the paste undone.
    EXPECT_FALSE(c->pasteCellRange());
}

TEST_F(TablePasteboardTest, CopyTableKeepsTheSelectionAndConvertingSelectsTheText) {
    auto attachment = tableAttachment(u"a\tb\nc\td");
    PastingNote note(attachment);
    auto c = note.controller();
    select(*c, "1,1:1,1");
    c->copyTable(nullptr);
    // The copy covers the whole table, though one cell is selected, and does so without selecting
    // the rest.
    EXPECT_EQ(selected(*c), "range 1 x 1");
    EXPECT_EQ(pasteboardData(UTTypeUTF8PlainText.identifier())->toString(), "a\tb\nc\td");
    c->convertTableToText(nullptr);
    EXPECT_EQ(note.storage->string(), u"<a\tb\nc\td>");
    // The text starts after "<" and has four letters, two tabs and one newline, which makes 7.
    EXPECT_EQ(note.textView->selectedRange(), NSMakeRange(1, 7));
    EXPECT_EQ(note.window->firstResponder(), note.textView);
}

TEST_F(TablePasteboardTest, ReversingTheColumnDirectionTurnsCellsAndTheNoteParagraph) {
    auto attachment = tableAttachment(u"a\tb\nc\td");
    PastingNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    auto cellDirection = [&](NSUInteger column, NSUInteger row) {
        auto text = t->attributedStringForColumnID(t->identifierForColumnAtIndex(column),
                                                   t->identifierForRowAtIndex(row));
        auto style = text.attribute(TTAttributeNameParagraphStyle, 0).object<TTParagraphStyle>();
        // -2 stands for a cell without a paragraph style, which keeps it apart from a style whose
        // direction is natural.
        return style ? style->writingDirection() : -2;
    };
    auto paragraphDirection = [&] {
        // Index 1 is the table's own character, between "<" and ">", so this reads the note
        // paragraph around the table.
        auto style = note.storage->attribute(TTAttributeNameParagraphStyle, 1).object<TTParagraphStyle>();
        return style ? style->writingDirection() : -2;
    };
    // Left to right already: natural and left to right change nothing.
    for (NSInteger direction : {TTWritingDirectionNatural, TTWritingDirectionLeftToRight}) {
        // A direction that the table already has must leave it alone; the -2 below shows that no
        // style was even written to the first cell.
        c->updateTableColumnDirectionForWritingDirection(direction);
        EXPECT_TRUE(t->isLeftToRight());
        EXPECT_EQ(cellDirection(0, 0), -2);
    }
    c->reverseTableColumnDirection(nullptr);
    EXPECT_TRUE(t->isRightToLeft());
    EXPECT_EQ(cellDirection(0, 0), TTWritingDirectionRightToLeft);
    EXPECT_EQ(cellDirection(1, 1), TTWritingDirectionRightToLeft);
    EXPECT_EQ(paragraphDirection(), TTWritingDirectionRightToLeft);
    // Unlike reversing, this sets a direction, so asking for the current one must not flip the
    // table back.
    c->updateTableColumnDirectionForWritingDirection(TTWritingDirectionRightToLeft);
    EXPECT_TRUE(t->isRightToLeft());
    // Back: natural, not left to right.
    c->reverseTableColumnDirection(nullptr);
    EXPECT_TRUE(t->isLeftToRight());
    // The cells keep a paragraph style, now natural, so the answer is not the -2 they started
    // with.
    EXPECT_EQ(cellDirection(1, 0), TTWritingDirectionNatural);
    EXPECT_EQ(paragraphDirection(), TTWritingDirectionNatural);
    EXPECT_EQ(cells(*t), "a,b/c,d");
    // Each reversal undoes as one step.
    note.undo->undo();
    // Two reversals were made, so undoing the second leaves the table right to left.
    EXPECT_TRUE(t->isRightToLeft());
    // The commands are action messages too (menus, accessibility).
    EXPECT_TRUE(c->tryToPerform("reverseTableColumnDirection:", nullptr));
    // The message ran the same reversal, starting from right to left after the undo.
    EXPECT_TRUE(t->isLeftToRight());
    EXPECT_TRUE(c->tryToPerform("convertTableToText:", nullptr));
    EXPECT_EQ(note.storage->string(), u"<a\tb\nc\td>");
}

} // namespace
