// Editing commands, pasteboard writing with file paths and promises, and Quick Look.
#include "EditorTestSupport.h"
#include "editor/SVEditorAttachmentItems.h"
#include "foundation/NSFileManager.h"
#include "imageio/CGImageDestination.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"

namespace {

// Drives the text view with key events and commands, then checks the note's text, the general
// pasteboard and the Quick Look panel. This helper builds text with paragraph styles for the list
// tests, while press() sends a single key with its modifiers. Attachments are inserted through the
// fixture and occupy one character each, so selections can name them by offset. In the list and
// Quick Look tests the steps build on the text the earlier steps left, so their offsets hold only
// in the written order.
NSAttributedString paragraphs(std::initializer_list<std::pair<std::u16string, int32_t>> lines) {
    NSMutableAttributedString text;
    for (const auto& [line, style] : lines) {
        auto paragraphStyle = TTMutableParagraphStyle::paragraphStyleNamed(style);
        paragraphStyle->setTrackingUUID(NSUUID::UUID().UUIDString());
        if (style == TTParagraphStyleChecklist)
            paragraphStyle->setTodo(TTTodo::todo());
        text.appendAttributedString(NSAttributedString(
            line, NSAttributes{{TTAttributeNameParagraphStyle, NSAny(paragraphStyle->copy())}}));
    }
    return NSAttributedString(text);
}

// The modifiers are given both in the event and as the global current state, so it does not matter
// which of the two a handler reads. The global state is cleared again, or the next key would
// inherit it.
void press(SVMacTextView& view, char16_t key, NSEventModifierFlags flags = 0) {
    NSEvent::standin_setCurrentModifierFlags(flags);
    view.keyDown(NSEvent::keyEvent(NSEventType::KeyDown, std::u16string(1, key), flags));
    NSEvent::standin_setCurrentModifierFlags(0);
}

TEST_F(EditorTest, ShiftReturnAloneBreaksTheLineAndOtherModifiersGiveANewParagraph) {
    openEditor(noteWithText(NSAttributedString(u"")));
    struct Case {
        NSEventModifierFlags flags;
        std::u16string typed;
    };
    // Only Shift by itself gives U+2028, which breaks the line inside the same paragraph. Shift
    // with Caps Lock already counts as another combination and starts a new paragraph.
    for (const auto& [flags, typed] :
         {Case{NSEventModifierFlagShift, u"\u2028"},
          Case{NSEventModifierFlagShift | NSEventModifierFlagCapsLock, u"\n"},
          Case{NSEventModifierFlagShift | NSEventModifierFlagOption, u"\n"}, Case{0, u"\n"}}) {
        // Each round starts again from "ab", so the caret at 1 does not depend on what the
        // previous round typed.
        storage()->replaceCharactersInRange(NSMakeRange(0, storage()->length()), std::u16string_view(u"ab"));
        view->setSelectedRange(NSMakeRange(1, 0));
        press(*view, u'\r', flags);
        EXPECT_EQ(text(), u"a" + typed + u"b") << flags;
    }
}

TEST_F(EditorTest, ReturnAndDeleteInListsGoThroughTheTextControllersSpecialCases) {
    openEditor(noteWithText(paragraphs({{u"Milk\n", TTParagraphStyleChecklist},
                                        {u"\n", TTParagraphStyleChecklist},
                                        {u"End", TTParagraphStyleBody}})));
    // Kept from before the Return, to show which of the two items retains the identity when the
    // paragraph is split.
    const std::string milkItem = styleAt(*storage(), 0)->todo()->uuid();
    // Return at the end of an item starts a new item with an identity of its own.
    view->setSelectedRange(NSMakeRange(4, 0));
    press(*view, u'\r');
    EXPECT_EQ(text(), u"Milk\n\n\nEnd");
    // "Milk" and its newline fill 0 to 4, so the new empty item is the newline at 5, and the empty
    // item that was there before has moved to 6.
    ASSERT_TRUE(styleAt(*storage(), 5)->isChecklist());
    EXPECT_NE(styleAt(*storage(), 5)->todo()->uuid(), milkItem);
    EXPECT_EQ(styleAt(*storage(), 0)->todo()->uuid(), milkItem);
    // Return in an empty item leaves the list; nothing is inserted.
    view->setSelectedRange(NSMakeRange(5, 0));
    press(*view, u'\r');
    // Only the paragraph style changes; the text is the same as before the key.
    EXPECT_EQ(text(), u"Milk\n\n\nEnd");
    EXPECT_EQ(styleAt(*storage(), 5)->style(), TTParagraphStyleBody);
    // Delete at the start of an item makes it body text and deletes nothing.
    view->setSelectedRange(NSMakeRange(6, 0));
    press(*view, 0x007F);
    // 0x7F is the character of the backward Delete key. Handled as ordinary typing it would have
    // removed the newline at 5 and joined the two paragraphs.
    EXPECT_EQ(text(), u"Milk\n\n\nEnd");
    EXPECT_EQ(styleAt(*storage(), 6)->style(), TTParagraphStyleBody);
    // Elsewhere Delete deletes, with the storage marked as typing only meanwhile.
    view->setSelectedRange(NSMakeRange(4, 0));
    press(*view, 0x007F);
    // The caret at 4 stands behind the "k", at the end of the item and not at its start, so the
    // ordinary deletion applies.
    EXPECT_EQ(text(), u"Mil\n\n\nEnd");
    EXPECT_FALSE(storage()->isTypingOrMarkingText());
    // The note's text follows.
    EXPECT_EQ(note->attributedString().string(), u"Mil\n\n\nEnd");
}

TEST_F(EditorTest, TabIndentsListsThroughTheEditorAndInsertsATabElsewhere) {
    openEditor(noteWithText(NSAttributedString(u"ab")));
    view->setSelectedRange(NSMakeRange(1, 0));
    press(*view, u'\t');
    EXPECT_EQ(text(), u"a\tb");
    // Makes the editor double claim that the selection is in a list. From here on Tab is passed to
    // the editor, which counts the calls, and the text stays as it is.
    editor->listSelection = true;
    press(*view, u'\t');
    press(*view, u'\t', NSEventModifierFlagShift);
    EXPECT_EQ(text(), u"a\tb");
    EXPECT_EQ(editor->indents, 1);
    EXPECT_EQ(editor->outdents, 1);
    view->setSelectedRange(NSMakeRange(0, 2));
    // This command inserts a tab even while the list selection is still claimed. It replaces the
    // selected "a" and tab, leaving "\tb".
    view->insertTabIgnoringFieldEditor(nullptr);
    EXPECT_EQ(text(), u"\tb");
}

TEST_F(EditorTest, WritableTypesCarryFilePathsOnlyWhenEveryCharacterIsAnAttachmentWithAPath) {
    openEditor(noteWithText(NSAttributedString(u"x")));
    auto photo = insertAttachment("public.png", "photo.png", "png-bytes", SVAttachmentTypeImage);
    auto pdf = insertAttachment("com.adobe.pdf", "doc.pdf", "pdf-bytes", SVAttachmentTypePDF);
    auto link = insertAttachment(kSVUTIURL, "link", "", SVAttachmentTypeURL);
    link->setURL(NSURL::URLWithString("https://example.org"));
    auto gallery =
        insertAttachment(kSVUTIGallery, "Receipts", "", SVAttachmentTypeGallery); // "x" + 4 attachments
    // The qualified call reaches the base class's list, so the expectations follow that list
    // instead of repeating it.
    const auto inherited = view->SVMacBaseTextView::writablePasteboardTypes();
    // The file names type is put in front; the lists are compared in order, so its position is
    // part of the check.
    auto withPaths = std::vector<NSPasteboardType>{NSFilenamesPboardType};
    withPaths.insert(withPaths.end(), inherited.begin(), inherited.end());
    struct Case {
        std::string name;
        std::vector<NSRange> ranges;
        std::vector<NSPasteboardType> types;
        bool promise;
    };
    // "x" is at 0, followed by the photo at 1, the PDF at 2, the link at 3 and the gallery at 4.
    // One ordinary character or one attachment without a file, such as the link, takes the file
    // names away for the whole selection. A gallery on its own replaces the inherited types and is
    // the one case that needs a file promise.
    for (const auto& c : std::vector<Case>{
             {"two attachments", {NSMakeRange(1, 2)}, withPaths, false},
             {"one attachment and a character", {NSMakeRange(0, 2)}, inherited, false},
             {"two ranges of one attachment each", {NSMakeRange(1, 1), NSMakeRange(2, 1)}, withPaths, false},
             {"a link", {NSMakeRange(3, 1)}, inherited, false},
             {"a gallery alone",
              {NSMakeRange(4, 1)},
              {NSFilenamesPboardType, SVNotePasteboardUTI, NSFilesPromisePboardType},
              true}}) {
        view->setSelectedRanges(c.ranges);
        EXPECT_EQ(view->writablePasteboardTypes(), c.types) << c.name;
        EXPECT_EQ(view->needToWriteFilePromisesToPasteboard(), c.promise) << c.name;
    }

    // Copying two attachments writes their media paths under the file names type.
    view->setSelectedRange(NSMakeRange(1, 2));
    view->copy(nullptr);
    auto pasteboard = NSPasteboard::generalPasteboard();
    NSAny names = pasteboard->propertyListForType(NSFilenamesPboardType);
    ASSERT_TRUE(names.array());
    ASSERT_EQ(names.array()->size(), 2u);
    // The paths follow the order of the attachments in the text.
    EXPECT_EQ(*(*names.array())[0].string(), photo->ziravazItemURL()->path());
    EXPECT_EQ(*(*names.array())[1].string(), pdf->ziravazItemURL()->path());
    EXPECT_TRUE(pasteboard->availableTypeFromArray({SVNotePasteboardUTI}).has_value());
    EXPECT_TRUE(flagsSet(*storage()).empty());
}

TEST_F(EditorTest, CopyingAGalleryMakesItsPDFFromThePageImagesFirst) {
    openEditor(noteWithText(NSAttributedString(u"")));
    auto gallery = insertAttachment(kSVUTIGallery, "Receipts", "", SVAttachmentTypeGallery);
    static const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x02,
                                         0x00, 0x03, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
    // Two pages are added so that the page count in the PDF can prove that both went in.
    for (int i = 0; i < 2; ++i) {
        // A page has no character in the text; it belongs to the gallery only through
        // addSubAttachment() below.
        auto page = SVAttachment::newAttachmentWithIdentifier({}, note);
        page->setTypeUTI(kSVUTIJPEG);
        auto media = SVMedia::newMediaWithData(NSData(std::vector<uint8_t>(std::begin(jpeg), std::end(jpeg))),
                                               "page.jpg", page);
        ASSERT_TRUE(media.has_value());
        page->setMedia(*media);
        gallery->addSubAttachment(page);
    }
    view->setSelectedRange(NSMakeRange(0, 1));
    view->copy(nullptr);
    auto names = NSPasteboard::generalPasteboard()->propertyListForType(NSFilenamesPboardType);
    ASSERT_TRUE(names.array());
    const std::string path = *(*names.array())[0].string();
    // The pasteboard names the generated PDF at the generator's own path, and the file must
    // already exist there when the copy returns.
    EXPECT_EQ(path, SVDocCamPDFGenerator::versionPDFPathForAttachment(*gallery));
    auto pdf = NSFileManager::defaultManager()->contentsAtPath(path);
    ASSERT_TRUE(pdf.has_value());
    // "/Count" is the number of pages in the PDF's page tree.
    EXPECT_NE(pdf->toString().find("/Count 2"), std::string::npos);
    // The promise of the drawing or gallery alone is one more pasteboard item.
    EXPECT_EQ(NSPasteboard::generalPasteboard()->pasteboardItems().size(), 2u);
}

TEST_F(EditorTest, AGalleryPageTurnedByItsOrientationIsUprightInTheCopiedPDF) {
    openEditor(noteWithText(NSAttributedString(u"")));
    auto gallery = insertAttachment(kSVUTIGallery, "Receipts", "", SVAttachmentTypeGallery);
    // A photo stored 64 x 32 whose Exif segment turns it a quarter clockwise.
    auto stored = CGImageEncodeJPEG(*CGImage::make(64, 32, std::vector<uint8_t>(64 * 32 * 4, 200)));
    ASSERT_TRUE(stored);
    // "Exif", then a little-endian directory of one entry: orientation (0x0112), one SHORT, 6.
    const std::vector<uint8_t> exif = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                       0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
    // A JPEG begins with a two-byte start marker. The Exif segment goes directly behind it, and
    // the rest of the encoded image follows unchanged.
    std::vector<uint8_t> turned(stored->bytes.begin(), stored->bytes.begin() + 2);
    // The segment length is big-endian, unlike the directory inside, and counts its own two bytes:
    // 32 bytes of data give 34, stored as 0 and 34.
    turned.insert(turned.end(), {0xFF, 0xE1, uint8_t((exif.size() + 2) >> 8), uint8_t(exif.size() + 2)});
    turned.insert(turned.end(), exif.begin(), exif.end());
    turned.insert(turned.end(), stored->bytes.begin() + 2, stored->bytes.end());
    auto page = SVAttachment::newAttachmentWithIdentifier({}, note);
    page->setTypeUTI(kSVUTIJPEG);
    auto media = SVMedia::newMediaWithData(NSData(std::move(turned)), "page.jpg", page);
    ASSERT_TRUE(media.has_value());
    page->setMedia(*media);
    gallery->addSubAttachment(page);
    view->setSelectedRange(NSMakeRange(0, 1));
    view->copy(nullptr);
    auto pdf = NSFileManager::defaultManager()->contentsAtPath(
        SVDocCamPDFGenerator::versionPDFPathForAttachment(*gallery));
    ASSERT_TRUE(pdf.has_value());
    // A quarter turn swaps the sides, so the stored 64 x 32 has to appear as a page 32 wide and 64
    // high.
    EXPECT_NE(pdf->toString().find("/MediaBox [0 0 32.00 64.00]"), std::string::npos)
        << pdf->toString().substr(0, 400);
    // The image in the PDF must be turned too. With only the page box swapped, the picture would
    // still lie on its side.
    EXPECT_NE(pdf->toString().find("/Width 32 /Height 64"), std::string::npos);
}

TEST_F(EditorTest, ASpaceOverAttachmentsOpensQuickLookInsteadOfTyping) {
    openEditor(noteWithText(NSAttributedString(u"ab")));
    auto photo = insertAttachment("public.png", "photo.png", "png", SVAttachmentTypeImage);
    // Over plain text the space replaces the selection.
    view->setSelectedRange(NSMakeRange(0, 1));
    view->insertText(std::u16string(u" "));
    // The attachment is the single character U+FFFC, so the text after the replacement has three
    // characters.
    EXPECT_EQ(text(), u" b\uFFFC");
    // Over an attachment nothing is typed and the panel shows the attachment.
    view->setSelectedRange(NSMakeRange(1, 2));
    // The selection holds the "b" as well as the attachment; one attachment within it is enough to
    // open the panel.
    view->insertText(std::u16string(u" "));
    EXPECT_EQ(text(), u" b\uFFFC");
    // Asked before the panel is fetched, so that the fetch on the next line cannot be what brings
    // it into being.
    ASSERT_TRUE(QLZiravazPanel::sharedZiravazPanelExists());
    auto panel = QLZiravazPanel::sharedZiravazPanel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->currentController().get(), static_cast<NSResponder*>(view.get()));
    ASSERT_EQ(panel->numberOfItems(), 1);
    EXPECT_EQ(panel->currentZiravazItem()->ziravazItemURL()->path(), photo->ziravazItemURL()->path());
    EXPECT_FALSE(storage()->isTypingOrMarkingText());
    // A caret just before the last character, an attachment, looks back, not forward.
    view->setSelectedRange(NSMakeRange(2, 0));
    // The caret at 2 has the "b" behind it and the attachment in front, which gives no item. At 3
    // the attachment is behind it and is shown.
    EXPECT_EQ(panel->numberOfItems(), 0);
    view->setSelectedRange(NSMakeRange(3, 0));
    EXPECT_EQ(panel->numberOfItems(), 1);
    // An attachment deleted while it shows makes the panel ask again.
    const auto reloads = panel->standin_reloadCount();
    SVAttachment::deleteAttachment(photo);
    // The panel may hear of the deletion only in a later turn of the run loop, so the loop is
    // drained first. Any higher reload count will do, as several reloads are acceptable.
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_GT(panel->standin_reloadCount(), reloads);
}

TEST_F(EditorTest, ASpaceInADeletedNoteIsTypedEvenOverAttachments) {
    openEditor(noteWithText(NSAttributedString(u"a")));
    insertAttachment("public.png", "photo.png", "png", SVAttachmentTypeImage);
    context->deleteObject(note);
    view->setSelectedRange(NSMakeRange(0, 2));
    view->insertText(std::u16string(u" "));
    // The space replaces both selected characters, the "a" and the attachment, so one character is
    // left.
    EXPECT_EQ(text(), u" ");
    // The shared panel may still exist from an earlier test, so its existence alone proves
    // nothing; it must not be visible.
    EXPECT_FALSE(QLZiravazPanel::sharedZiravazPanelExists() &&
                 QLZiravazPanel::sharedZiravazPanel()->isVisible());
}

TEST_F(EditorTest, SmartDeleteSkipsTheNewlinesTheControllerAdded) {
    openEditor(noteWithText(
        paragraphs({{u"Milk\n", TTParagraphStyleChecklist}, {u"one two three", TTParagraphStyleBody}})));
    // Switched on before the Return, because the added newline has to be recorded at the moment it
    // is typed.
    textController->setTrackAddedExtraNewlineRanges(true);
    view->setSelectedRange(NSMakeRange(4, 0));
    press(*view, u'\r'); // an added newline at 4
    ASSERT_EQ(textController->trackedRangesForAddedExtraNewlines().size(), 1u);
    // "two", at 9 before the added newline, lies at 10 now; the space before it goes with it.
    EXPECT_EQ(view->smartDeleteRangeForProposedRange(NSMakeRange(9, 3)), NSMakeRange(9, 4));
    // Without an argument the view answers with the range it worked out last: {9, 3} was moved on
    // to {10, 3}, then widened to {9, 4} by the space in front.
    EXPECT_EQ(view->smartDeleteRange(), NSMakeRange(9, 4));
    textController->setTrackAddedExtraNewlineRanges(false);
}

} // namespace
