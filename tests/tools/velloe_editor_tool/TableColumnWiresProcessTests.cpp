// velloe-editor run as a program on the demo store: what a cell being edited tells assistive
// technologies goes to the table's text proxy (the element they follow through the table's
// cells), never to the column view that holds the cell's text; the window's key-view loop
// leaves the keys with the edited cell, and Shift-click in it extends its selection.
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <string>
#include <vector>

namespace {

constexpr const char* kWiresNote = "D0A1C0DE-0001-4000-8000-000000000010"; // "Tides and ferries"

class TableColumnWires : public ToolProcessTest {
protected:
    // The text of cell `column`,`row` of the note's table of 13 columns, as stored; the note's text
    // goes to `noteText` when asked for.
    std::u16string storedCell(NSUInteger column, NSUInteger row, std::u16string* noteText = nullptr) {
        std::u16string text = u"<no table of 13 columns>";
        withStoredNote(kWiresNote, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            if (noteText)
                *noteText = note->attributedString().string();
            for (const auto& attachment : note->attachments()) {
                if (!attachment->isTable())
                    continue;
                auto table = SVAttachmentTableModel::make(attachment)->table();
                if (table && *table && (*table)->columnCount() == 13)
                    text = (*table)->stringForColumnID((*table)->identifierForColumnAtIndex(column),
                                                       (*table)->identifierForRowAtIndex(row));
            }
        });
        return text;
    }
};

// The "accessibility told:" line of the output's dump number `index` (from 0).
std::string accessibilityToldLine(const std::string& output, size_t index) {
    size_t at = output.find("accessibility told:");
    for (size_t i = 0; i < index && at != std::string::npos; ++i)
        at = output.find("accessibility told:", at + 1);
    return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
}

TEST_F(TableColumnWires, EditingACellTellsTheTextProxyAndNotTheColumnView) {
    auto result =
        runDoing(VELLOE_EDITOR_TOOL_PATH, kWiresNote,
                 {"click-table 0 --cell 1,1", "dump-table", "type \"xy\"", "key left", "dump-table"});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string edited = accessibilityToldLine(result.output, 1);
    // Two keys typed: two changes of the value; the caret moved with each and once more.
    EXPECT_NE(edited.find("AXValueChanged on the cell's text proxy x2"), std::string::npos) << result.output;
    EXPECT_NE(edited.find("AXSelectedTextChanged on the cell's text proxy"), std::string::npos)
        << result.output;
    EXPECT_EQ(edited.find("column text view"), std::string::npos) << result.output;
}

// The window moves the keys along its key-view loop (as full keyboard access does); the cell
// being edited is its own next key view, so what is typed next still goes into it.
TEST_F(TableColumnWires, TheKeyViewLoopLeavesTheKeysWithTheEditedCell) {
    std::u16string before, after;
    (void)storedCell(1, 1, &before);
    auto result = runDoing(VELLOE_EDITOR_TOOL_PATH, kWiresNote,
                           {"click-table 0 --cell 1,1", "menu selectNextKeyView:", "type \"Z\""});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(storedCell(1, 1, &after), u"06:10Z") << result.output;
    EXPECT_EQ(after, before) << "typed into the note's text";
}

// A click in the cell being edited puts the caret at the end of "High tide"; Shift-click in its
// middle selects from there to the end, and typing replaces what it selected.
TEST_F(TableColumnWires, AShiftClickInTheEditedCellExtendsItsSelection) {
    auto result =
        runDoing(VELLOE_EDITOR_TOOL_PATH, kWiresNote,
                 {"click-table 0 --cell 0,1", "mouse-drag 0,1 --shift", "dump-table", "type \"Z\""});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("selection: cell 0,1, text {5, 4} in the cell"), std::string::npos)
        << result.output;
    EXPECT_EQ(storedCell(0, 1), u"High Z") << result.output;
}

} // namespace
