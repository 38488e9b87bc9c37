// Copying from and pasting into a note's text view: the types a copy writes, pasting note text
// back with its styles and attachments, the note's limits, and the storage's flags afterwards.
#include "TextViewTestSupport.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_support/SVLog.h"
#include "ziravaz/SVMNoteZiravazController.h"
#include "ziravaz/SVZiravazRegistration.h"

namespace {

// "Milk" as a ticked checklist item, then "Buy bread" with "bread" bold.
NSAttributedString groceries() {
    // The style covers "Milk" and its line break, so it applies to that whole paragraph. The
    // attribute takes a copy because this object is still mutable.
    auto checklist = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
    checklist->setTodo(TTTodo::make({}, true));
    NSMutableAttributedString text;
    // Offsets the tests rely on: "Milk" is 0 to 3 and its break 4, "Buy" is 5 to 7, the space 8,
    // "bread" 9 to 13 and the last break 14. An attachment appended after that sits at 15.
    text.appendAttributedString(
        NSAttributedString(u"Milk\n", {{TTAttributeNameParagraphStyle, NSAny(checklist->copy())}}));
    text.appendAttributedString(NSAttributedString(u"Buy "));
    text.appendAttributedString(
        NSAttributedString(u"bread", {{TTAttributeNameFontHints, NSAny(int64_t{TTFontHintBold})}}));
    text.appendAttributedString(NSAttributedString(u"\n"));
    return NSAttributedString(text);
}

// Runs the action and returns how many change notices were posted meanwhile. The observer names no
// sender, so a notice from another text view would count too; keep the action to the one view
// under test.
int countTextChanges(const std::function<void()>& action) {
    int count = 0;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSTextDidChangeNotification, NSAny(), nullptr, [&](const NSNotification&) { ++count; });
    action();
    // The observer block holds a reference to the local count, so it has to be gone before this
    // function returns.
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    return count;
}

} // namespace

// Pairs a source note, whose view is copied from, with a target note, whose view is pasted into.
// The members are public because the lambdas in the case tables reach them through a
// PasteboardTest reference, which protected access would not allow from a derived test class.
class PasteboardTest : public TextViewTest {
public:
    void SetUp() override {
        TextViewTest::SetUp();
        source = noteWithText(groceries());
        // The photo goes in after the text, so it takes offset 15, and its bytes are known so that
        // a pasted copy can be compared with them.
        photo = appendAttachment(source, "public.png", "photo.png", "PNG-BYTES");
        // A fatal failure here leaves the source view unmade; GoogleTest then skips the test body,
        // so no test runs with a null view.
        ASSERT_TRUE(noteContext->save());
        sourceView = showNote<AttachmentsTextView>(source, sourceController);
        sourceEditor = std::make_shared<EditorDouble>(source);
        sourceView->setEditorController(sourceEditor);
    }

    // The source's whole text, copied to `pasteboard` as a copy command writes it.
    void copySource(const std::shared_ptr<NSPasteboard>& pasteboard) {
        // The assertion below returns from this helper only. A caller carries on after a failed
        // write, with the failure recorded.
        sourceView->selectAll();
        ASSERT_TRUE(
            sourceView->writeSelectionToPasteboard(pasteboard, sourceView->writablePasteboardTypes()));
    }

    // A note (of `text`) shown in a view of class V with an editor, styled by a spying controller.
    template <class V> std::shared_ptr<V> targetView(const NSAttributedString& text = {}) {
        // Replaces the target note and its editor on each call, so a loop over cases starts with a
        // new note, a new view and no warnings. The spying controller is shared between calls, and
        // its reports add up until a test clears them.
        target = noteWithText(text);
        auto view = showNote<V>(target, targetController);
        editor = std::make_shared<EditorDouble>(target);
        view->setEditorController(editor);
        // Puts the caret after the existing text, so a paste appends unless the test moves it.
        view->setSelectedRange(NSMakeRange(target->attributedString().length(), 0));
        return view;
    }

    std::shared_ptr<SVNote> source;
    std::shared_ptr<SVAttachment> photo;
    std::shared_ptr<SVTextController> sourceController = SVTextController::make();
    std::shared_ptr<AttachmentsTextView> sourceView;
    std::shared_ptr<EditorDouble> sourceEditor;
    std::shared_ptr<SVNote> target;
    std::shared_ptr<SpyTextController> targetController = SpyTextController::make();
    std::shared_ptr<EditorDouble> editor;
};

TEST_F(PasteboardTest, CopyWritesEveryTypeAndPastingItBackGivesTheSameTextStylesAndAttachments) {
    sourceView->selectAll();
    sourceView->copy(nullptr);
    auto pasteboard = NSPasteboard::generalPasteboard();
    // Comparing vectors checks the order as well as the set: the note's own type comes first and
    // plain text last.
    EXPECT_EQ(pasteboard->types(),
              (std::vector<NSPasteboardType>{SVNotePasteboardUTI, NSPasteboardTypeRTFD, NSPasteboardTypeRTF,
                                             NSPasteboardTypeString}));
    EXPECT_EQ(pasteboard->stringForType(NSPasteboardTypeString),
              NSUTF8(u"Milk\nBuy bread\n" + kAttachmentCharacter));
    // The archive keeps the note's characters one for one, so offset 9 is still the "b" of "bread"
    // and 15 the photo. Bold is expected as a font here, not as the note's font hint.
    auto rich = NSAttributedStringFromRichTextArchive(*pasteboard->dataForType(NSPasteboardTypeRTFD));
    ASSERT_TRUE(rich);
    EXPECT_EQ(rich->string(), source->attributedString().string());
    auto breadFont = rich->attribute(NSFontAttributeName, 9).object<NSFont>();
    ASSERT_TRUE(breadFont);
    EXPECT_TRUE(breadFont->isBold());
    EXPECT_TRUE(rich->attribute(NSAttachmentAttributeName, 15).object<NSTextAttachment>());
    EXPECT_TRUE(rich->attribute(TTAttributeNameFontHints, 9).isNil())
        << "the note's own attributes stay in the note type";
    auto payload = SVNotePasteboardData::pasteboardDataFromPersistenceData(
        *pasteboard->dataForType(SVNotePasteboardUTI));
    ASSERT_TRUE(payload);
    // The payload names the note it came from, which the source view can tell through its editor.
    // The preview test below has no editor and expects no identifier.
    EXPECT_EQ(payload->dataPersister()->objectIdentifier(), std::optional<std::string>(source->identifier()));
    const SVPersistedAttachment* record = payload->dataPersister()->recordForIdentifier(photo->identifier());
    ASSERT_NE(record, nullptr);
    // The media bytes travel inside the payload, which is what lets a paste build a full copy of
    // the photo.
    EXPECT_EQ(record->mediaData, NSData::fromString("PNG-BYTES"));

    // The target starts empty, so offsets in the pasted text equal those in the source and the
    // same indexes can be checked on both sides.
    auto view = targetView<AttachmentsTextView>();
    view->paste(nullptr);
    const NSAttributedString pasted = target->attributedString();
    ASSERT_EQ(pasted.string(), source->attributedString().string());
    auto style = pasted.attribute(TTAttributeNameParagraphStyle, 0).object<TTParagraphStyle>();
    auto sourceStyle =
        source->attributedString().attribute(TTAttributeNameParagraphStyle, 0).object<TTParagraphStyle>();
    ASSERT_TRUE(style && sourceStyle);
    EXPECT_TRUE(style->isChecklist());
    ASSERT_TRUE(style->todo());
    EXPECT_TRUE(style->todo()->done());
    EXPECT_NE(style->trackingUUID(), sourceStyle->trackingUUID())
        << "a pasted checklist item has an identity of its own";
    EXPECT_NE(style->todo()->uuid(), sourceStyle->todo()->uuid());
    EXPECT_EQ(pasted.attribute(TTAttributeNameFontHints, 9).integerValue(), TTFontHintBold);
    // Offset 5 is the "B" of "Buy". Checking it shows that the bold hint did not spread from
    // "bread" to the rest of the line.
    EXPECT_TRUE(pasted.attribute(TTAttributeNameFontHints, 5).isNil());

    auto model = pasted.attribute(TTNSAttachmentAttributeName, 15).object<TTAttachment>();
    ASSERT_TRUE(model);
    // The pasted photo is a new attachment owned by the target. Sharing the identifier would tie
    // two notes to one object, so both the new identifier and the owner are checked.
    EXPECT_NE(model->identifier(), photo->identifier());
    auto copy = SVAttachment::attachmentWithIdentifier(model->identifier(), *context);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->note(), target);
    EXPECT_EQ(copy->typeUTI(), "public.png");
    ASSERT_TRUE(copy->media());
    EXPECT_EQ(copy->media()->data(), NSData::fromString("PNG-BYTES"));
    EXPECT_EQ(source->attachments().size(), 1u) << "the copied note keeps its attachment";
    EXPECT_TRUE(editor->warnings.empty());
    // The caret ends after the pasted text: two lines of 15 characters and one attachment
    // character, so location 16 and length 0.
    EXPECT_EQ(view->selectedRange(), NSMakeRange(pasted.length(), 0));
    EXPECT_TRUE(flagsSet(*view->ttTextStorage()).empty());
    EXPECT_TRUE(flagsSet(*sourceView->ttTextStorage()).empty());
}

TEST_F(PasteboardTest, TheBaseViewPastesNoteTextWithoutAttachmentsAndMakesNone) {
    copySource(NSPasteboard::generalPasteboard());
    auto view = targetView<SVMacBaseTextView>();
    view->paste(nullptr);
    // Only the attachment character is dropped: 15 of the 16 copied characters arrive, and both
    // line breaks stay.
    EXPECT_EQ(target->attributedString().string(), u"Milk\nBuy bread\n");
    EXPECT_TRUE(target->attachments().empty());
    EXPECT_EQ(source->attachments().size(), 1u);
}

TEST_F(PasteboardTest, SelectionsAndTypesAsACopyWritesThem) {
    auto pasteboard = NSPasteboard::pasteboardWithUniqueName();
    // The ranges take "Milk" at 0 to 3 and "Buy" at 5 to 7. The note's own break at 4 lies in
    // neither, so the break expected between them comes from joining the ranges.
    sourceView->setSelectedRanges({NSMakeRange(0, 4), NSMakeRange(5, 3)});
    pasteboard->clearContents();
    ASSERT_TRUE(sourceView->writeSelectionToPasteboard(pasteboard, NSStringPboardType));
    EXPECT_EQ(pasteboard->types(), std::vector<NSPasteboardType>{NSPasteboardTypeString})
        << "the older plain-text type is written under the modern one";
    EXPECT_EQ(pasteboard->stringForType(NSPasteboardTypeString), "Milk\nBuy")
        << "one break between, none after";

    // A copy that starts inside the checklist item does not paste as a checklist item.
    sourceView->setSelectedRange(NSMakeRange(2, 5));
    ASSERT_TRUE(sourceView->writeSelectionToPasteboard(pasteboard, sourceView->writablePasteboardTypes()));
    auto view = targetView<AttachmentsTextView>();
    ASSERT_TRUE(view->readSelectionFromPasteboard(pasteboard, SVNotePasteboardUTI));
    // Location 2 with length 5 takes offsets 2 to 6: "lk", the break and "Bu". The break of the
    // checklist paragraph is copied but its start is not, and that is enough to lose the list
    // style.
    EXPECT_EQ(target->attributedString().string(), u"lk\nBu");
    auto style =
        target->attributedString().attribute(TTAttributeNameParagraphStyle, 0).object<TTParagraphStyle>();
    EXPECT_TRUE(!style || !style->isList());
}

TEST_F(PasteboardTest, PastesPastTheNotesLimitsAreRefusedWithTheHostsWarning) {
    // One refused paste. The prepare step fills the pasteboard and may change limits or notes. The
    // expected answer is what the read returns, which differs between refusals: true for the
    // attachment limit and locked notes, false for content that is too large.
    struct Case {
        const char* name;
        std::function<void(PasteboardTest&, const std::shared_ptr<NSPasteboard>&)> prepare;
        NSPasteboardType type;
        bool lockTarget;
        bool expectedAnswer;
        std::vector<std::string> expectedWarnings;
    };
    const std::vector<Case> cases = {
        {"note text past the attachment limit",
         [](PasteboardTest& test, const std::shared_ptr<NSPasteboard>& pasteboard) {
             // With a limit of one, the attachment added to the target below already fills the
             // note, so the photo in the payload would be the second.
             SVCloudConfiguration::sharedConfiguration().setMaxAttachmentsPerNote(1);
             test.copySource(pasteboard);
             // The target is already this case's note, because the loop makes the view before it
             // calls the prepare step.
             SVAttachment::newAttachmentWithIdentifier({}, test.target)->setTypeUTI("public.png");
         },
         SVNotePasteboardUTI,
         false,
         true,
         {"limit"}},
        {"note text with an attachment a locked note cannot hold",
         [](PasteboardTest& test, const std::shared_ptr<NSPasteboard>& pasteboard) {
             // The type must change before the copy, since the payload carries it. The photo
             // belongs to the whole test and keeps this type afterwards, so a later case that
             // copies the source would get it too.
             test.photo->setTypeUTI("public.zip-archive");
             test.copySource(pasteboard);
         },
         SVNotePasteboardUTI,
         true,
         true,
         {"locked:1"}},
        {"files larger than an attachment may be",
         [](PasteboardTest& test, const std::shared_ptr<NSPasteboard>& pasteboard) {
             // Each file has 614,400 bytes and would fit under 1 MB; together they have 1,228,800.
             // The refusal therefore depends on the sum, not on one file.
             SVCloudConfiguration::sharedConfiguration().setMaximumAttachmentSizeMB(1);
             pasteboard->clearContents();
             pasteboard->setPropertyList(NSAny(NSArray{NSAny(test.fileOfSize("a.png", 600 * 1024)),
                                                       NSAny(test.fileOfSize("b.png", 600 * 1024))}),
                                         NSFilenamesPboardType);
         },
         NSFilenamesPboardType,
         false,
         false,
         {"size:1"}},
        {"files of types a locked note cannot hold",
         [](PasteboardTest& test, const std::shared_ptr<NSPasteboard>& pasteboard) {
             // The warning counts two of the three files. The unchanged text and attachment count
             // then show that the remaining file is not added on its own: the paste is refused as
             // a whole.
             pasteboard->clearContents();
             pasteboard->setPropertyList(
                 NSAny(NSArray{NSAny(test.fileOfSize("a.png", 10)), NSAny(test.fileOfSize("b.zip", 10)),
                               NSAny(test.fileOfSize("c.txt", 10))}),
                 NSFilenamesPboardType);
         },
         NSFilenamesPboardType,
         true,
         true,
         {"locked:2"}},
        {"text longer than an attachment may be",
         [](PasteboardTest&, const std::shared_ptr<NSPasteboard>& pasteboard) {
             SVCloudConfiguration::sharedConfiguration().setMaximumAttachmentSizeMB(1);
             pasteboard->clearContents();
             // The string is 1,048,577 bytes, one more than 1 << 20, so plain text is held to the
             // attachment size limit too.
             pasteboard->setString(std::string((1 << 20) + 1, 'x'), NSPasteboardTypeString);
         },
         NSPasteboardTypeString,
         false,
         false,
         {"size:1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is shared, so a limit set by one case would otherwise still hold in
        // the next.
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        auto view = targetView<AttachmentsTextView>(NSAttributedString("Keep"));
        view->setSelectedRange(NSMakeRange(4, 0));
        if (c.lockTarget) {
            // The text goes in before the lock, and the lock comes before the prepare step, so the
            // pasteboard is filled with the target already locked.
            ASSERT_TRUE(target->lockWithPassphrase("passphrase"));
        }
        auto pasteboard = NSPasteboard::pasteboardWithUniqueName();
        c.prepare(*this, pasteboard);
        // Counted after the prepare step because the first case adds an attachment to the target
        // itself; there the count is 1 before and after the paste.
        const size_t attachmentsBefore = target->attachments().size();

        int changes = countTextChanges(
            [&] { EXPECT_EQ(view->readSelectionFromPasteboard(pasteboard, c.type), c.expectedAnswer); });
        EXPECT_EQ(editor->warnings, c.expectedWarnings);
        EXPECT_EQ(target->attributedString().string(), u"Keep");
        EXPECT_EQ(target->attachments().size(), attachmentsBefore);
        EXPECT_EQ(changes, 1) << "a refused paste still ends with one change notice";
        auto storage = view->ttTextStorage();
        EXPECT_FALSE(storage->isEditing());
        EXPECT_EQ(flagsSet(*storage), std::vector<std::string>{});
        EXPECT_FALSE(target->shouldAddMediaAsynchronously());
    }
}

TEST_F(PasteboardTest, DroppedFilesAboveTheBackgroundThresholdAreAddedInTheBackground) {
    // The two sizes sit on either side of the limit: exactly the threshold is still added
    // directly, and one byte more goes to the background.
    for (uint64_t size :
         {kSVMaxBytesBeforeBackgroundMediaCreation, kSVMaxBytesBeforeBackgroundMediaCreation + 1}) {
        SCOPED_TRACE(size);
        // The controller outlives the pass. Without this the second pass would find two reports,
        // and the first of them would belong to the smaller file.
        targetController->reports.clear();
        auto view = targetView<AttachmentsTextView>(NSAttributedString("Trip"));
        auto drag = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
        drag->clearContents();
        // The second path names a file that is gone, so the total compared with the threshold is
        // the size of the first file alone.
        drag->setPropertyList(
            NSAny(NSArray{NSAny(fileOfSize("scan.pdf", size)), NSAny(_folder.file("gone.pdf"))}),
            NSFilenamesPboardType);

        // The capture has to exist before the drop, since the missing file is logged while the
        // drop runs.
        SVLogCapture log;
        ASSERT_TRUE(view->performDragOperation(NSDraggingInfo{drag, NSMakePoint(390, 2), nullptr}));
        EXPECT_TRUE(log.contains(SVLogLevel::Error, "Error getting file size for file dragged into note: "))
            << "a file that is gone counts nothing and is logged";
        ASSERT_EQ(targetController->reports.size(), 1u);
        // The report holds the state during the edit, when the background mode and the reading
        // flag are in force. The checks after the drop expect both to be cleared again.
        const auto& report = targetController->reports.front();
        EXPECT_EQ(report.addsMediaAsynchronously, size > kSVMaxBytesBeforeBackgroundMediaCreation);
        EXPECT_EQ(report.flags, std::vector<std::string>{"isReadingSelectionFromPasteboard"});
        // One attachment character for two dropped paths: the missing file leaves nothing in the
        // text.
        EXPECT_EQ(report.text, kAttachmentCharacter);
        EXPECT_FALSE(target->shouldAddMediaAsynchronously()) << "the note's own mode is back after the drop";
        EXPECT_EQ(flagsSet(*view->ttTextStorage()), std::vector<std::string>{});

        // The file became an attachment of the note, in the text.
        const NSAttributedString text = target->attributedString();
        // The drop point decides the offset: this one lands after "Trip", so the attachment is at
        // 4.
        ASSERT_EQ(text.string(), u"Trip" + kAttachmentCharacter);
        auto model = text.attribute(TTNSAttachmentAttributeName, 4).object<TTAttachment>();
        ASSERT_TRUE(model);
        auto attachment = SVAttachment::attachmentWithIdentifier(model->identifier(), *context);
        ASSERT_TRUE(attachment);
        EXPECT_EQ(attachment->typeUTI(), "com.adobe.pdf");
        ASSERT_TRUE(attachment->media());
        EXPECT_EQ(attachment->media()->fileSize(), std::optional<uint64_t>(size));
    }
}

TEST_F(PasteboardTest, TheStoragesFlagsAreNeverLeftSet) {
    // One action that may set flags on the storage while it runs. The loop checks afterwards that
    // none is left, whether the action succeeded or failed.
    struct Case {
        const char* name;
        std::function<void(PasteboardTest&, const std::shared_ptr<AttachmentsTextView>&)> run;
    };
    const std::vector<Case> cases = {
        {"paste of note text",
         [](PasteboardTest& test, const auto& view) {
             test.copySource(NSPasteboard::generalPasteboard());
             view->paste(nullptr);
         }},
        {"failed paste of note text",
         [](PasteboardTest& test, const auto& view) {
             // A limit of zero makes the single photo one too many, so the copy succeeds and the
             // paste is what fails.
             SVCloudConfiguration::sharedConfiguration().setMaxAttachmentsPerNote(0);
             test.copySource(NSPasteboard::generalPasteboard());
             view->paste(nullptr);
         }},
        {"paste of damaged note text",
         [](PasteboardTest&, const auto& view) {
             auto pasteboard = NSPasteboard::generalPasteboard();
             pasteboard->clearContents();
             // The payload wrapper is well formed and only the text data inside it is damaged. The
             // failure thus comes late, when the attributed string is parsed, which the expected
             // log message confirms.
             SVNotePasteboardData payload(NSData::fromString("{damaged"),
                                          SVDataPersister::make(std::nullopt, true));
             pasteboard->setData(payload.persistenceData(), SVNotePasteboardUTI);
             SVLogCapture log;
             view->paste(nullptr);
             EXPECT_TRUE(log.contains(SVLogLevel::Error, "Error parsing attributed string with data"));
         }},
        {"paste as rich text",
         [](PasteboardTest& test, const auto& view) {
             auto pasteboard = NSPasteboard::generalPasteboard();
             test.copySource(pasteboard);
             // Copied out before the pasteboard is cleared, then put back alone, so that rich text
             // is the only type the paste can choose.
             NSData rich = *pasteboard->dataForType(NSPasteboardTypeRTFD);
             pasteboard->clearContents();
             pasteboard->setData(rich, NSPasteboardTypeRTFD);
             view->pasteAsRichText(nullptr);
         }},
        {"paste as plain text",
         [](PasteboardTest& test, const auto& view) {
             test.copySource(NSPasteboard::generalPasteboard());
             view->pasteAsPlainText(nullptr);
         }},
        {"drop of a file",
         [](PasteboardTest& test, const auto& view) {
             auto drag = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
             drag->clearContents();
             drag->setPropertyList(NSAny(NSArray{NSAny(test.fileOfSize("a.png", 8))}), NSFilenamesPboardType);
             view->performDragOperation(NSDraggingInfo{drag, NSMakePoint(1, 1), nullptr});
         }},
        {"paste of the font and the ruler",
         [](PasteboardTest&, const auto& view) {
             view->selectAll();
             // The font and ruler are copied first so that the two pastes after them have
             // something to read.
             view->copyFont(nullptr);
             view->copyRuler(nullptr);
             view->pasteFont(nullptr);
             view->pasteRuler(nullptr);
         }},
        {"copy",
         [](PasteboardTest&, const auto& view) {
             view->selectAll();
             view->copy(nullptr);
         }},
        {"formatting",
         [](PasteboardTest&, const auto& view) {
             view->selectAll();
             view->underline(nullptr);
             view->superscript(nullptr);
             view->alignCenter(nullptr);
             view->makeTextWritingDirectionRightToLeft(nullptr);
             view->removeStyle(nullptr);
         }},
        {"typing and marking",
         [](PasteboardTest&, const auto& view) {
             view->insertText(std::u16string(u"typed"));
             // Starts marked text as an input method would: NSNotFound means no explicit
             // replacement range, and the caret goes after the two marked characters. Unmarking
             // then ends the composition.
             view->setMarkedText(NSAttributedString(u"ka"), NSMakeRange(2, 0), NSMakeRange(NSNotFound, 0));
             view->unmarkText();
             // Applies a checking result that replaces the first character with "X", an edit that
             // does not come from typing.
             view->handleTextCheckingResults({{NSMakeRange(0, 1), u"X"}}, NSMakeRange(0, 1), 0, {}, "en", 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        auto view = targetView<AttachmentsTextView>(NSAttributedString("Some text"));
        c.run(*this, view);
        auto storage = view->ttTextStorage();
        EXPECT_EQ(flagsSet(*storage), std::vector<std::string>{});
        EXPECT_FALSE(storage->isEditing());
        EXPECT_FALSE(view->isPasting());
        // This state belongs to the class and not to one view, so a paste that left it set would
        // affect later views as well.
        EXPECT_FALSE(NSTextView::isInsertionPointDisabled());
    }
}

TEST_F(PasteboardTest, APasteSendsOneChangeNoticeWhenItEnds) {
    auto view = targetView<AttachmentsTextView>(NSAttributedString("Start"));
    auto pasteboard = NSPasteboard::generalPasteboard();
    pasteboard->clearContents();
    pasteboard->setString(" and more", NSPasteboardTypeString);
    // A request for one paste only: the paste makes a single touch bar update and clears the
    // request, as checked below.
    view->setShouldCallUpdateTouchBarItemsAfterPaste(true);
    int changes = countTextChanges([&] { view->paste(nullptr); });
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(target->attributedString().string(), u"Start and more");
    EXPECT_EQ(view->touchBarUpdates, 1);
    EXPECT_FALSE(view->shouldCallUpdateTouchBarItemsAfterPaste());
    EXPECT_FALSE(view->needsDidChangeTextAfterPastingEnds());
    ASSERT_EQ(targetController->reports.size(), 1u);
    EXPECT_EQ(targetController->reports.front().text, u" and more");
    // The report gives the range that was replaced, not the one that was filled: location 5 after
    // "Start", with length 0 because nothing was selected.
    EXPECT_EQ(targetController->reports.front().range, NSMakeRange(5, 0));
}

TEST_F(PasteboardTest, PastingNoteTextAsPlainTextGivesTheTextOfTablesAndTokensAndMakesNoAttachments) {
    // Takes the place of the note made in SetUp, whose view still shows the old one. A new
    // controller and view are therefore made below, once the attachments are in.
    source = noteWithText(groceries());
    appendAttachment(source, "public.png", "photo.png", "PNG-BYTES");
    auto table = SVAttachment::newAttachmentWithIdentifier({}, source);
    table->setTypeUTI(kSVUTITable);
    table->setMergeableData(NSData::fromString("Day|Time"));
    // The table goes in at 4, between "Milk" and its break. It has to come before the token, which
    // is inserted at 0 and moves the rest along by one.
    source->insertAttachment(*table, 4);
    auto token =
        SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIHashtag, source);
    token->setAltText("#errands");
    source->insertAttachment(*token, 0);
    ASSERT_TRUE(noteContext->save());
    sourceController = SVTextController::make();
    // The table code reads a table's cells from its data.
    SVRegisterTableTextReader(
        [](const SVPersistedAttachment& record) -> std::expected<std::optional<NSAttributedString>, NSError> {
            if (!record.mergeableData)
                return std::nullopt;
            std::string cells = record.mergeableData->toString();
            std::replace(cells.begin(), cells.end(), '|', '\t');
            return NSAttributedString(cells);
        });
    sourceView = showNote<AttachmentsTextView>(source, sourceController);
    sourceView->setEditorController(sourceEditor);
    copySource(NSPasteboard::generalPasteboard());

    auto view = targetView<AttachmentsTextView>(NSAttributedString("List: "));
    view->pasteAsPlainText(nullptr);
    // The token gives its alternative text and the table its cells, each at its own place in the
    // line. The photo after the last break has no text to give and disappears.
    EXPECT_EQ(target->attributedString().string(), u"List: #errandsMilkDay\tTime\nBuy bread\n");
    EXPECT_TRUE(target->attachments().empty());
    EXPECT_TRUE(target->inlineAttachments().empty());
    EXPECT_EQ(view->selectedRange().location, target->attributedString().length());
}

TEST_F(PasteboardTest, ThePreviewRefusesEditsAndStillCopies) {
    // The classes are registered before the controller is made and its view is loaded.
    ziravazRegisterClasses();
    auto controller = SVMNoteZiravazController::make();
    ASSERT_TRUE(controller->view());
    controller->setNote(source);
    auto view = controller->textView();
    ASSERT_TRUE(view);
    ASSERT_FALSE(view->editorController());
    // Kept from before the copy and the edits, so that both the view and the note can be compared
    // with it at the end.
    const std::u16string before = view->string();

    view->selectAll();
    view->copy(nullptr);
    auto pasteboard = NSPasteboard::generalPasteboard();
    EXPECT_EQ(pasteboard->stringForType(NSPasteboardTypeString), NSUTF8(before));
    auto payload = SVNotePasteboardData::pasteboardDataFromPersistenceData(
        *pasteboard->dataForType(SVNotePasteboardUTI));
    ASSERT_TRUE(payload);
    EXPECT_FALSE(payload->dataPersister()->objectIdentifier()) << "the preview has no note being edited";
    // Copying still gathers the attachment records without an editor, so the photo can be pasted
    // elsewhere from a preview.
    EXPECT_NE(payload->dataPersister()->recordForIdentifier(photo->identifier()), nullptr);

    int changes = countTextChanges([&] {
        // The pasteboard holds valid note text from the copy above, so the refusal comes from the
        // view and not from an empty pasteboard.
        EXPECT_FALSE(view->readSelectionFromPasteboard(pasteboard, SVNotePasteboardUTI));
        view->paste(nullptr);
        view->pasteAsPlainText(nullptr);
        view->insertText(std::u16string(u"typed"));
        view->strikethrough(nullptr);
        view->superscript(nullptr);
        view->removeStyle(nullptr);
        view->setEditable(true); // the delegate still refuses
        view->pasteAsPlainText(nullptr);
        view->strikethrough(nullptr);
    });
    EXPECT_EQ(view->string(), before);
    EXPECT_EQ(source->attributedString().string(), before);
    // A style change would leave the string the same, so the attribute is checked separately.
    EXPECT_TRUE(source->attributedString().attribute(TTAttributeNameStrikethrough, 0).isNil());
    EXPECT_GE(changes, 1) << "a refused read still tells of its end";
    EXPECT_FALSE(view->ttTextStorage()->isEditing());
    // Still one attachment: the refused reads of note text made no copy of the photo in the note.
    EXPECT_EQ(source->attachments().size(), 1u);
}
