#pragma once
// A velloe-editor session on a note holding one table ("Before", the table, "After").
#include "EditorToolTestSupport.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "editor/SVEditorAttachmentText.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"

class TableActionsTest : public EditorToolTest {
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
    // A note "Before", a table of the text (tabs between cells, lines between rows), "After", in
    // an editor of the size given.
    void open(const std::u16string& tableText, NSSize size = NSMakeSize(500, 600)) {
        auto made = SVNote::newEmptyNoteInFolder(store.folder);
        attachment = SVAttachment::newAttachmentWithIdentifier({}, made);
        SVSetTableOfAttachment(*attachment, *SVTable::makeWithText(tableText));
        NSMutableAttributedString text(NSAttributedString(u"Before\n"));
        text.appendAttributedString(SVEditorAttachmentString(attachment));
        text.appendAttributedString(NSAttributedString(u"\nAfter"));
        made->setAttributedString(NSAttributedString(text));
        (void)store.context->save();
        openNote(made, size);
    }
    std::shared_ptr<SVAttachment> attachment;
};

inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
