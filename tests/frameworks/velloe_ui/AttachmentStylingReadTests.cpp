// What styling a stored note reads of its attachments: each text attachment gets the kind and
// size it is laid out with, while the attachment's other values stay in the store until a view
// asks for them (a long note's attachments are many, and only the shown ones need more).
#include <gtest/gtest.h>

#include "foundation/NSGeometry.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"

namespace {

struct StoredAttachment {
    std::string identifier;
    std::string typeUTI;
    NSSize size;
    std::string title;
};

const std::vector<StoredAttachment> kAttachments = {
    {"IMG", kSVUTIPNG, NSMakeSize(1200, 800), "A picture"},
    {"LINK", kSVUTIURL, NSMakeSize(0, 0), "A link"},
    {"FILE", "public.data", NSMakeSize(0, 0), "A file"},
};

// Saves a note holding the attachments, one a paragraph, through its own store coordinator (as
// another process would); answers the note's identifier.
std::string saveNoteWithAttachments(const std::string& storeDirectory) {
    auto writer = SVNoteContext::make(0, SVNoteContextConfiguration{storeDirectory});
    writer->addOrDeleteLocalAccountIfNecessary();
    auto context = writer->managedObjectContext();
    auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
    NSMutableAttributedString text;
    text.appendAttributedString(NSAttributedString("Attachments\n"));
    for (const auto& stored : kAttachments) {
        auto attachment = SVAttachment::newAttachmentWithIdentifier(stored.identifier, note);
        attachment->setTypeUTI(stored.typeUTI);
        attachment->setSize(stored.size);
        attachment->setTitle(stored.title);
        text.appendAttributedString(SVNote::attributedStringForAttachment(*attachment));
        text.appendAttributedString(NSAttributedString("\n"));
    }
    note->setAttributedString(text);
    EXPECT_TRUE(writer->save());
    return note->identifier();
}

// Retitles the attachments through a coordinator of its own.
void retitleAttachments(const std::string& storeDirectory) {
    auto writer = SVNoteContext::make(0, SVNoteContextConfiguration{storeDirectory});
    auto context = writer->managedObjectContext();
    for (const auto& stored : kAttachments) {
        auto attachment = SVAttachment::attachmentWithIdentifier(stored.identifier, *context);
        ASSERT_TRUE(attachment);
        attachment->setTitle("Renamed " + stored.title);
    }
    EXPECT_TRUE(writer->save());
}

TEST(AttachmentStyling, GivesKindAndSizeAndLeavesTheOtherValuesInTheStore) {
    TemporaryDirectory folder;
    const std::string noteIdentifier = saveNoteWithAttachments(folder.path());

    auto reader = SVNoteContext::make(0, SVNoteContextConfiguration{folder.path()});
    auto note = SVNote::noteWithIdentifier(noteIdentifier, *reader->managedObjectContext());
    ASSERT_TRUE(note);
    auto controller = SVTextController::make();
    controller->setNote(note, false, nullptr);
    auto storage = controller->textStorage();
    ASSERT_TRUE(storage);

    std::map<std::string, std::shared_ptr<SVTextAttachment>> styled;
    for (NSUInteger index = 0; index < storage->length(); ++index)
        if (auto textAttachment =
                storage->attribute(NSAttachmentAttributeName, index).object<SVTextAttachment>())
            styled[textAttachment->attachment() ? textAttachment->attachment()->identifier() : ""] =
                textAttachment;
    ASSERT_EQ(styled.size(), kAttachments.size());

    retitleAttachments(folder.path());
    for (const auto& stored : kAttachments) {
        SCOPED_TRACE(stored.identifier);
        auto textAttachment = styled[stored.identifier];
        ASSERT_TRUE(textAttachment);
        auto attachment = textAttachment->attachment();
        EXPECT_EQ(textAttachment->fileType(), stored.typeUTI);
        EXPECT_EQ(attachment->attachmentType(), SVAttachment::attachmentTypeForUTI(stored.typeUTI));
        EXPECT_EQ(attachment->size(), stored.size);
        // Not read while styling: read now, as the store has it now.
        EXPECT_EQ(attachment->title(), "Renamed " + stored.title);
    }
}

} // namespace
