// A table holds at most 1,000,000 cells, counted as its rows times its widest row, the same
// wherever a table is made or grown: velloe-editor and velloe-ziravaz run as processes on the
// demo store. A change that would pass the limit is refused whole before any of it is done (exit
// 1, a line naming the note and the limit) and the stored table stays as it was; a stored table
// past it is shown read-only and left as stored, and velloe-store neither reads nor archives it.
#include "foundation/NSJSONValue.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kNote = "D0A1C0DE-0001-4000-8000-000000000010"; // "Tides and ferries"
constexpr const char* kLimitLine = "more than the 1000000 a table may have";

class TableCellLimitProcess : public ToolProcessTest {
protected:
    Run editor(const std::vector<std::string>& actions) {
        return runDoing(VELLOE_EDITOR_TOOL_PATH, kNote, actions);
    }
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = scratch.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The note's first table attachment (the 13 x 4 one): its stored form, read afresh; or, with
    // `replacement`, that table stored in its place first.
    std::optional<std::string> firstTable(const SVTable* replacement = nullptr) {
        std::optional<std::string> bytes;
        withStoredNote(kNote, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext& context) {
            for (const auto& attachment : note->attachments()) {
                if (!attachment->isTable())
                    continue;
                if (tableID.empty()) {
                    auto table = SVAttachmentTableModel::make(attachment)->table();
                    if (!table || !*table || (*table)->columnCount() != 13)
                        continue;
                    tableID = attachment->identifier();
                }
                if (attachment->identifier() != tableID)
                    continue;
                if (replacement) {
                    SVSetTableOfAttachment(*attachment, *replacement);
                    EXPECT_TRUE(context.save());
                }
                const auto data = attachment->mergeableData();
                bytes = data ? std::string(data->bytes.begin(), data->bytes.end()) : std::string();
            }
        });
        return bytes;
    }
    std::string tableID;
    // One line of `fields` tab-separated cells, `lines` times.
    static std::string tsv(size_t fields, size_t lines) {
        std::string line(fields - 1, '\t');
        line += '\n';
        std::string text;
        text.reserve(line.size() * lines);
        for (size_t i = 0; i < lines; ++i)
            text += line;
        return text;
    }
    void expectRefused(const Run& result, const std::string& stored) {
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find(kLimitLine), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("\"Tides and ferries\""), std::string::npos) << result.output;
        auto now = firstTable();
        ASSERT_TRUE(now);
        EXPECT_TRUE(*now == stored) << result.output;
    }
};

TEST_F(TableCellLimitProcess, APasteThatWouldPassTheLimitIsRefusedWholeAndTheTableKept) {
    auto stored = firstTable();
    ASSERT_TRUE(stored);
    ASSERT_FALSE(stored->empty());
    struct Case {
        std::string name;
        std::string pasteboard; // the file's bytes
        std::string type;       // its pasteboard type ("" for plain text)
        std::string select;
    };
    const std::vector<Case> cases = {
        // Text made a table: 1,000 cells a line, 1,001 lines.
        {"text that makes a table too large", tsv(1000, 1001), "", "select-cells 1,1:1,1"},
        // A copied table of 1,000 by 1,001 (its empty cells count as much as full ones).
        {"a copied table too large",
         [] {
             const NSData data = SVTable::makeWithSize(1000, 1001)->document().archivedData();
             return std::string(data.bytes.begin(), data.bytes.end());
         }(),
         "com.corvane.velloe.table", "select-cells 1,1:1,1"},
        // Small enough itself, but the rows it adds to the 13 columns would pass the limit:
        // 13 x (4 + 76,921 - 1) = 1,000,012.
        {"a paste that grows the table too large", tsv(1, 76921), "", "select-cells 0,0:0,0"},
        // 1,000 x 1,000 is within the limit itself; pasted at 0,0 of the 13 x 4 table it widens
        // and lengthens it after the selection to 1,012 x 1,003.
        {"text of a table at the limit pasted into a cell", tsv(1000, 1000), "", "select-cells 0,0:0,0"},
        // The same shape as a copied table whose cells are cut off: its shape alone refuses it,
        // before any cell of it is read.
        {"a copied table whose growth alone refuses it",
         [] {
             NSData data = SVTable::makeWithSize(1000, 1000)->document().archivedData();
             data.bytes.resize(data.bytes.size() - 4);
             return std::string(data.bytes.begin(), data.bytes.end());
         }(),
         "com.corvane.velloe.table", "select-cells 0,0:0,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file("pasted", c.pasteboard);
        const std::string load = "load-pasteboard " + path + (c.type.empty() ? "" : " " + c.type);
        expectRefused(editor({load, c.select, "paste"}), *stored);
    }
}

TEST_F(TableCellLimitProcess, ARowAddedToATableAtTheLimitIsRefused) {
    // 1,000 x 1,000 empty cells: exactly at the limit. Return in the last row adds a row.
    auto stored = firstTable(SVTable::makeWithSize(1000, 1000).get());
    ASSERT_TRUE(stored);
    expectRefused(editor({"click-table 0 --cell 0,999", "key return"}), *stored);
}

TEST_F(TableCellLimitProcess, AStoredTablePastTheLimitIsShownReadOnlyAndKeptAsStored) {
    auto stored = firstTable(SVTable::makeWithSize(1000, 1001).get());
    ASSERT_TRUE(stored);
    std::string identifier;
    {
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--json", "list"});
        for (const auto& object : NSJSONValue::parse(listing.output).value_or(NSJSONValue()))
            if (object.value("kind", "") == "note" && object.value("title", "") == "Tides and ferries")
                identifier = object["searchIdentifier"].string();
    }
    ASSERT_FALSE(identifier.empty());
    auto shown = run(VELLOE_ZIRAVAZ_PATH, {"item", identifier});
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(
        shown.output.find("table cannot be read: The table in the note \"Tides and ferries\" has 1001000 "
                          "cells, more than the 1000000 a table may have"),
        std::string::npos)
        << shown.output;
    // The editor shows it the same way and changes nothing of it.
    auto edited = editor({"click-table 0 --cell 0,0", "type \"x\""});
    EXPECT_EQ(edited.status, 1) << edited.output;
    EXPECT_NE(edited.output.find(kLimitLine), std::string::npos) << edited.output;
    // velloe-store names it when it shows the attachment, and writes no archive record of it (one
    // without its cells would import as an empty table), nor copies it through one.
    auto listed = run(VELLOE_STORE_TOOL_PATH, {"show", tableID});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("unreadable: The table in the note \"Tides and ferries\" has 1001000 cells, "
                                 "more than the 1000000 a table may have"),
              std::string::npos)
        << listed.output;
    for (const char* how : {"--archive-record", "--round-trip"}) {
        SCOPED_TRACE(how);
        auto shownRecord = run(VELLOE_STORE_TOOL_PATH, {"show", tableID, how});
        EXPECT_EQ(shownRecord.status, 1) << shownRecord.output.substr(0, 2000);
        EXPECT_NE(shownRecord.output.find("The table in the note \"Tides and ferries\" has 1001000 cells, "
                                          "more than the 1000000 a table may have"),
                  std::string::npos)
            << shownRecord.output.substr(0, 2000);
        EXPECT_LT(shownRecord.output.size(), 1000u);
    }
    auto now = firstTable();
    ASSERT_TRUE(now);
    EXPECT_TRUE(*now == *stored);
}

TEST_F(TableCellLimitProcess, PasteAsPlainTextOfACopiedTablePastTheLimitIsRefusedAndNothingChanges) {
    auto stored = firstTable();
    ASSERT_TRUE(stored);
    // Note text copied with a table in it ("Copied " then the table then " here"), as the note
    // pasteboard carries it: the table's stored form rides in the payload's record.
    auto payload = [&](const SVTable& table) {
        auto persister = SVDataPersister::make(std::nullopt, true);
        SVPersistedAttachment record;
        record.identifier = "COPIED-TABLE";
        record.typeUTI = kSVUTITable;
        record.mergeableData = table.document().archivedData();
        persister->addRecord(std::move(record));
        NSMutableAttributedString text(NSAttributedString(u"Copied \uFFFC here"));
        text.addAttribute(TTNSAttachmentAttributeName, NSAny(TTAttachment::make("COPIED-TABLE", kSVUTITable)),
                          NSMakeRange(7, 1));
        const NSData data =
            SVNotePasteboardData::make(TT_serializeWithFlags(NSAttributedString(text), 0, persister, nullptr),
                                       persister)
                ->persistenceData();
        return file("copied", std::string(data.bytes.begin(), data.bytes.end()));
    };
    auto noteText = [&] {
        std::u16string text;
        withStoredNote(kNote, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            text = note->attributedString().string();
        });
        return text;
    };
    const std::u16string before = noteText();
    auto loading = [&](const std::string& path) {
        return "load-pasteboard " + path + " " + SVNotePasteboardUTI;
    };

    // Within the limit, the copied table pastes as the text of its cells.
    auto small = SVTable::makeWithSize(2, 2);
    small->setAttributedString(NSAttributedString("a"), 0, 0);
    small->setAttributedString(NSAttributedString("d"), 1, 1);
    auto pasted = editor({loading(payload(*small)), "select 0 0", "paste-plain"});
    EXPECT_EQ(pasted.status, 0) << pasted.output;
    EXPECT_EQ(noteText(), u"Copied a\t\n\td here" + before);

    // Past it (1,000 x 1,001), the paste is refused whole, into the note's text and into a cell
    // being edited, naming the limit; neither the note nor its table changes.
    const std::string huge = payload(*SVTable::makeWithSize(1000, 1001));
    const std::u16string now = noteText();
    const std::vector<std::vector<std::string>> places = {{"select 0 0"}, {"click-table 0 --cell 1,1"}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.front());
        std::vector<std::string> actions{loading(huge)};
        actions.insert(actions.end(), place.begin(), place.end());
        actions.push_back("paste-plain");
        auto refused = editor(actions);
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_NE(refused.output.find("The table has 1001000 cells, " + std::string(kLimitLine)),
                  std::string::npos)
            << refused.output;
        EXPECT_TRUE(noteText() == now) << "the note's text changed";
        auto table = firstTable();
        ASSERT_TRUE(table);
        EXPECT_TRUE(*table == *stored);
    }
}

} // namespace
