// velloe-editor run as a program on the demo store: what a cell being edited tells assistive
// technologies goes to the table's text proxy (the element they follow through the table's
// cells), never to the column view that holds the cell's text; the window's key-view loop
// leaves the keys with the edited cell.
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <string>
#include <vector>

namespace {

constexpr const char* kWiresNote = "D0A1C0DE-0001-4000-8000-000000000010"; // "Tides and ferries"

class TableColumnWires : public ToolProcessTest {};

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
    std::u16string noteText;
    withStoredNote(kWiresNote, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
        noteText = note->attributedString().string();
    });
    auto result = runDoing(VELLOE_EDITOR_TOOL_PATH, kWiresNote,
                           {"click-table 0 --cell 1,1", "menu selectNextKeyView:", "type \"Z\""});
    ASSERT_EQ(result.status, 0) << result.output;
    withStoredNote(kWiresNote, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
        EXPECT_EQ(note->attributedString().string(), noteText) << "typed into the note's text";
        for (const auto& attachment : note->attachments()) {
            if (!attachment->isTable())
                continue;
            auto table = SVAttachmentTableModel::make(attachment)->table();
            if (!table || !*table || (*table)->columnCount() != 13)
                continue;
            EXPECT_EQ((*table)->stringForColumnID((*table)->identifierForColumnAtIndex(1),
                                                  (*table)->identifierForRowAtIndex(1)),
                      u"06:10Z")
                << result.output;
            return;
        }
        ADD_FAILURE() << "no table of 13 columns in the note";
    });
}

} // namespace
