#pragma once
// A velloe-editor session on a note of an in-memory store that holds one table between two lines
// of text.
#include "EditorToolTestSupport.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "editor/SVEditorAttachmentText.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <string>

class TableToolTest : public EditorToolTest {
public:
    void SetUp() override {
        attachmentsRegisterClasses();
        EditorToolTest::SetUp();
    }
    void TearDown() override {
        session.reset();
        if (auto worker = store.noteContext->workerManagedObjectContext())
            worker->performBlockAndWait([] {});
        EditorToolTest::TearDown();
    }
    // A note "Before", a table of the text (tabs between cells, lines between rows), "After".
    void open(const std::u16string& tableText) {
        auto made = SVNote::newEmptyNoteInFolder(store.folder);
        attachment = SVAttachment::newAttachmentWithIdentifier({}, made);
        SVSetTableOfAttachment(*attachment, *SVTable::makeWithText(tableText));
        NSMutableAttributedString text(NSAttributedString(u"Before\n"));
        text.appendAttributedString(SVEditorAttachmentString(attachment));
        text.appendAttributedString(NSAttributedString(u"\nAfter"));
        made->setAttributedString(NSAttributedString(text));
        (void)store.context->save();
        openNote(made, NSMakeSize(500, 600));
    }
    std::shared_ptr<SVAttachment> attachment;
};

inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
