/*
 * Gives tests a note to work on without a store on disk: construction opens a context, has it set
 * up its local account, and puts an empty note in the default folder. The helpers build single
 * paragraphs or attachment characters as strings carrying paragraph styles, and setText joins them
 * and hands the result to the note. Attachment characters are made against that same note, so the
 * fixture has to exist before its text parts.
 */
#pragma once
// A note in an in-memory store, with text in the note model built paragraph by paragraph.
#include <memory>
#include <string>

#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"

struct NoteTextFixture {
    NoteTextFixture() {
        SVNoteContextConfiguration configuration;
        configuration.inMemory = true;
        context = SVNoteContext::make(0, configuration);
        // The in-memory store starts empty, so this comes before the default folder is asked for.
        context->addOrDeleteLocalAccountIfNecessary();
        auto folder = SVFolder::defaultFolderInContext(*context->managedObjectContext());
        note = SVNote::newEmptyNoteInFolder(folder);
    }

    // A paragraph of the style; checklists get a to-do with the done state.
    static NSAttributedString paragraph(const std::u16string& text, int32_t style, bool done = false,
                                        std::string trackingUUID = {}) {
        auto paragraphStyle = TTMutableParagraphStyle::paragraphStyleNamed(style);
        if (!trackingUUID.empty())
            paragraphStyle->setTrackingUUID(trackingUUID);
        // Only a style that already has a to-do gets one, so the done argument has no effect on
        // the others.
        if (paragraphStyle->todo())
            paragraphStyle->setTodo(paragraphStyle->todo()->todoWithDone(done));
        return NSAttributedString(
            text, NSAttributes{{TTAttributeNameParagraphStyle, NSAny(paragraphStyle->copy())}});
    }

    // An attachment of the note and its attachment character (body style).
    NSAttributedString attachmentCharacter(const std::string& identifier, const std::string& typeUTI) {
        auto attachment = SVAttachment::newAttachmentWithIdentifier(identifier, note);
        attachment->setTypeUTI(typeUTI);
        return NSAttributedString(
            std::u16string(1, TTAttachmentCharacter),
            NSAttributes{{TTAttributeNameParagraphStyle,
                          NSAny(TTParagraphStyle::paragraphStyleNamed(TTParagraphStyleBody))},
                         {TTNSAttachmentAttributeName, NSAny(TTAttachment::make(identifier, typeUTI))}});
    }

    void setText(std::initializer_list<NSAttributedString> parts) {
        NSMutableAttributedString text;
        // Nothing is put between the parts: one without a closing line break runs into the next as
        // a single paragraph.
        for (const auto& part : parts)
            text.appendAttributedString(part);
        note->setAttributedString(text);
    }

    // Declared before the note, so on destruction the note's reference is released first.
    std::shared_ptr<SVNoteContext> context;
    std::shared_ptr<SVNote> note;
};
