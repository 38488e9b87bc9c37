// What copying and pasting must keep and must not leave behind: every stored attribute of the
// text through a save and a copy, nothing hidden in a note after a refused paste, the locked-note
// rule on every path, real files in rich text, the editor's ranges for pasted indents and sizes,
// and the formatting commands' own promises (rich paste, unzoomed copies, pasted fonts).
#include "TextViewTestSupport.h"
#include "appkit/NSColor.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/TTColor.h"
#include "velloe_ui/SVMZoomController.h"
#include "velloe_ui/SVTextStyle.h"

namespace {

// As a delegate this turns down each proposed edit and counts the questions, so a test can tell an
// edit that was refused from one that was never proposed.
class Refuser : public NSObject, public NSTextViewDelegateShouldChangeTextInRange {
public:
    bool textView(const std::shared_ptr<NSTextView>&, NSRange,
                  const std::optional<std::u16string>&) override {
        ++asked;
        return false;
    }
    int asked = 0;
};

// A view that takes pasted text without its attachments (as a table cell drops what it cannot hold).
class TextOnlyView : public AttachmentsTextView {
public:
    using AttachmentsTextView::AttachmentsTextView;
    // Creation takes two steps after construction, and both have to run before the view is used.
    // The object made is a TextOnlyView, so its override is the one that filters pasted text.
    static std::shared_ptr<TextOnlyView> make(NSRect frame = {}) {
        auto view = std::make_shared<TextOnlyView>(frame);
        view->initWithTextContainer(nullptr);
        view->commonInit();
        return view;
    }
    // The filter strips attachments of every kind, so the paste keeps its words and loses the
    // attachment characters along with what they carried.
    NSAttributedString
    attributedStringByRemovingUnsupportedAttachments(const NSAttributedString& text) override {
        return sv_stringWithoutAttachments(text);
    }
};

// Stands in for the colour panel: changeColor takes a sender and gets the colour from it through
// NSColorSource.
class ColorSender : public NSObject, public NSColorSource {
public:
    explicit ColorSender(std::shared_ptr<NSColor> color) : _color(std::move(color)) {}
    std::shared_ptr<NSColor> color() const override { return _color; }

private:
    std::shared_ptr<NSColor> _color;
};

// Rich text of the platform's archive: `text`, then one file attachment per (name, bytes).
NSData richTextWithFiles(const NSAttributedString& text,
                         const std::vector<std::pair<std::string, std::string>>& files) {
    // Works on a mutable copy, so the caller's text is unchanged. Each file adds one attachment
    // character: "Files " with two files is 6 + 2 = 8 characters long. An empty list gives an
    // archive of the text alone.
    NSMutableAttributedString rich(text);
    for (const auto& [name, bytes] : files) {
        auto file = NSFileWrapperTextAttachment::make(NSData::fromString(bytes), "", name);
        rich.appendAttributedString(
            NSAttributedString(kAttachmentCharacter, {{NSAttachmentAttributeName, NSAny(file)}}));
    }
    return NSRichTextArchiveData(NSAttributedString(rich), true);
}

} // namespace

class PasteIntegrityTest : public TextViewTest {
public:
    // A note of `text` shown in an editing view with an editor.
    std::shared_ptr<AttachmentsTextView> show(const std::shared_ptr<SVNote>& note,
                                              std::shared_ptr<SVTextController> controller = nullptr) {
        // Controller and editor go into the fixture's vectors, which keep them alive for the rest
        // of the test even when the caller drops the returned view. A controller passed in, such
        // as a zoomed one, is used in place of a new one.
        controllers.push_back(controller ? controller : SVTextController::make());
        auto view = showNote<AttachmentsTextView>(note, controllers.back());
        editors.push_back(std::make_shared<EditorDouble>(note));
        view->setEditorController(editors.back());
        // The caret goes to the end of the text, so a paste that follows appends to the note and
        // replaces nothing.
        view->setSelectedRange(NSMakeRange(note->attributedString().length(), 0));
        return view;
    }
    // Works just for a view whose editor controller is an EditorDouble, as show() sets it up. With
    // another view or editor a cast gives null and the dereference fails.
    EditorDouble& editorOf(const std::shared_ptr<NSTextView>& view) {
        return *std::dynamic_pointer_cast<EditorDouble>(
            std::dynamic_pointer_cast<SVMacBaseTextView>(view)->editorController());
    }
    // The note's text as the store gives it to another context (a fresh read of what was saved).
    NSAttributedString reloaded(const std::shared_ptr<SVNote>& note) {
        // Saving comes first because the worker context reads what is stored, not the unsaved
        // changes of this one. The block has finished when performBlockAndWait returns, so filling
        // a local by reference works. A note that is not found gives an empty text, which the
        // callers' comparisons then catch.
        EXPECT_TRUE(noteContext->save());
        auto worker = noteContext->workerManagedObjectContext();
        NSAttributedString text;
        worker->performBlockAndWait([&] {
            auto copy = SVNote::noteWithIdentifier(note->identifier(), *worker);
            if (copy)
                text = copy->attributedString();
        });
        return text;
    }
    // This replaces the view's selection and the contents of the general pasteboard, so whatever a
    // test put in either before is gone.
    void copyAll(const std::shared_ptr<SVMacBaseTextView>& view) {
        view->selectAll();
        view->copy(nullptr);
    }
    std::vector<std::shared_ptr<SVAttachment>> attachmentsOf(const std::shared_ptr<SVNote>& note) {
        return note->visibleAttachments();
    }

    // How many media files the store keeps (one folder each).
    size_t mediaFolders() {
        const std::filesystem::path folder = SVMedia::mediaDirectoryForContext(*context);
        // Iterating a folder that does not exist would throw, and before any media is written
        // there may be none, so that counts as zero. Otherwise the direct entries are counted,
        // without looking inside them.
        if (!std::filesystem::exists(folder))
            return 0;
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }

    // These vectors hold what show() made until the test ends, in order of creation, so back() is
    // the one belonging to the newest view.
    std::vector<std::shared_ptr<SVTextController>> controllers;
    std::vector<std::shared_ptr<EditorDouble>> editors;
    // Held by the fixture, so its count can still be read after the view that used it is gone.
    std::shared_ptr<Refuser> refuser = std::make_shared<Refuser>();
};

TEST_F(PasteIntegrityTest, EveryStoredAttributeSurvivesSaveAndReloadAndCopyAndPaste) {
    // Several properties are set on one style because they are stored together: a loss of the
    // start number 5 or the centring alone would not show if just the style name were compared.
    auto numbered = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleNumberedList);
    numbered->setIndent(2);
    numbered->setStartingItemNumber(5);
    numbered->setAlignment(TTTextAlignmentCenter);
    numbered->setWritingDirection(TTWritingDirectionRightToLeft);
    auto checklist = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
    // The item is ticked and has no identity given. The comparison looks at the tick and not at
    // the identity.
    checklist->setTodo(TTTodo::make({}, true));
    struct Case {
        const char* name;
        std::string attribute;
        NSAny value;
    };
    const std::vector<Case> cases = {
        {"numbered list paragraph", TTAttributeNameParagraphStyle, NSAny(numbered->copy())},
        {"ticked checklist paragraph", TTAttributeNameParagraphStyle, NSAny(checklist->copy())},
        {"font", TTAttributeNameFont, NSAny(TTFont::make("Georgia", 17, 0))},
        {"bold and italic", TTAttributeNameFontHints, NSAny(int64_t{TTFontHintBold | TTFontHintItalic})},
        {"underline", TTAttributeNameUnderline, NSAny(true)},
        {"strikethrough", TTAttributeNameStrikethrough, NSAny(true)},
        {"superscript", TTAttributeNameSuperscript, NSAny(int64_t{1})},
        {"subscript", TTAttributeNameSuperscript, NSAny(int64_t{-1})},
        {"colour", TTAttributeNameForegroundColor, NSAny(TTColor::make(0.8, 0.1, 0.2, 0.5))},
        {"link", TTNSLinkAttributeName, NSAny(std::string("https://example.com/a"))},
        {"writing direction", TTNSWritingDirectionAttributeName,
         NSAny(int64_t{TTWritingDirectionRightToLeft})},
    };
    // Paragraph styles are compared without the identities a paste gives list items anew.
    auto sameValue = [](const NSAny& expected, const NSAny& actual) {
        auto style = expected.object<TTParagraphStyle>();
        auto other = actual.object<TTParagraphStyle>();
        if (style && other) {
            return style->style() == other->style() && style->indent() == other->indent() &&
                   style->alignment() == other->alignment() &&
                   style->writingDirection() == other->writingDirection() &&
                   style->startingItemNumber() == other->startingItemNumber() &&
                   (style->todo() ? other->todo() && other->todo()->done() == style->todo()->done()
                                  : !other->todo());
        }
        return expected == actual;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The attribute covers both lines, newline included, and is read back at index 0. For a
        // paragraph style that is the first line's paragraph.
        auto source = noteWithText(NSAttributedString(u"Styled\nplain", {{c.attribute, c.value}}));
        // The save is checked before any copying, so a failure here points at the storing of the
        // attribute, and one that appears only later points at the pasteboard or the paste.
        NSAttributedString saved = reloaded(source);
        ASSERT_EQ(saved.string(), u"Styled\nplain");
        EXPECT_TRUE(sameValue(c.value, saved.attribute(c.attribute, 0))) << "after save and reload";

        copyAll(show(source));
        // The target starts empty, so index 0 of the result is pasted text, and the attribute
        // found there cannot come from the target.
        auto target = noteWithText({});
        show(target)->paste(nullptr);
        NSAttributedString pasted = reloaded(target);
        ASSERT_EQ(pasted.string(), u"Styled\nplain");
        EXPECT_TRUE(sameValue(c.value, pasted.attribute(c.attribute, 0)))
            << "after copy, paste, save and reload";
    }
}

TEST_F(PasteIntegrityTest, AColourFromTheColourPanelIsStoredAndShownAgainAfterAReload) {
    auto note = noteWithText(NSAttributedString(u"Red word"));
    auto view = show(note);
    // The range covers "Red" alone. Index 0 must get the colour, and index 4, the start of "word",
    // must stay without one.
    view->setSelectedRange(NSMakeRange(0, 3));
    view->changeColor(std::make_shared<ColorSender>(NSColor::colorWithSRGBRed(1, 0, 0, 1)));

    // Read back through another context, so a colour that reached just the view's storage would
    // not be found here.
    auto stored = reloaded(note).attribute(TTAttributeNameForegroundColor, 0).object<TTColor>();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->red(), 1);
    EXPECT_EQ(stored->green(), 0);
    EXPECT_TRUE(reloaded(note).attribute(TTAttributeNameForegroundColor, 4).isNil());

    // Styling the text read back shows it red.
    auto controller = SVTextController::make();
    // A new storage and controller, with no view, show that the stored colour is enough to produce
    // the visible one. Styling turns the note's colour attribute into the platform's foreground
    // colour, and leaves uncoloured text without one.
    auto storage = TTTextStorage::make(reloaded(note));
    storage->setStyler(controller);
    controller->styleText(*storage, NSMakeRange(0, storage->length()));
    auto shown = storage->attribute(NSForegroundColorAttributeName, 0).object<NSColor>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->redComponent(), 1);
    EXPECT_TRUE(storage->attribute(NSForegroundColorAttributeName, 4).isNil());
}

TEST_F(PasteIntegrityTest, ARefusedOrPartlyTakenPasteLeavesNoAttachmentsInTheNote) {
    auto source = noteWithText(NSAttributedString(u"Photos "));
    for (int i = 0; i < 3; ++i)
        appendAttachment(source, "public.png", "photo" + std::to_string(i) + ".png",
                         "PNG-" + std::to_string(i));
    // The hashtag is an inline attachment, which the note counts apart from the three photos. That
    // is why the cases expect two separate numbers.
    auto token =
        SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIHashtag, source);
    token->setAltText("#trip");
    source->appendAttachment(*token);
    ASSERT_TRUE(noteContext->save());
    // One copy serves all three cases. Pasting leaves the pasteboard as it was, so each target
    // gets the same "Photos " with three images and the token.
    copyAll(show(source));

    struct Case {
        const char* name;
        // The lambdas capture nothing and get the fixture as a parameter, which lets them add to
        // its vectors so that controllers and editors outlive the call.
        std::function<std::shared_ptr<SVMacBaseTextView>(PasteIntegrityTest&, const std::shared_ptr<SVNote>&)>
            view;
        std::u16string expectedText;
        size_t expectedAttachments;
        size_t expectedTokens;
    };
    const std::vector<Case> cases = {
        {"the delegate refuses the edit",
         [](PasteIntegrityTest& test,
            const std::shared_ptr<SVNote>& note) -> std::shared_ptr<SVMacBaseTextView> {
             auto view = test.show(note);
             view->setDelegate(test.refuser);
             return view;
         },
         u"Keep", 0, 0},
        {"the view takes the text only",
         [](PasteIntegrityTest& test,
            const std::shared_ptr<SVNote>& note) -> std::shared_ptr<SVMacBaseTextView> {
             auto controller = SVTextController::make();
             test.controllers.push_back(controller);
             // The setup of show() is repeated by hand because show() makes a different view
             // class. The caret position 4 is the end of "Keep".
             auto view = test.showNote<TextOnlyView>(note, controller);
             test.editors.push_back(std::make_shared<EditorDouble>(note));
             view->setEditorController(test.editors.back());
             view->setSelectedRange(NSMakeRange(4, 0));
             return view;
         },
         u"KeepPhotos ", 0, 0},
        {"an editor takes it all",
         [](PasteIntegrityTest& test, const std::shared_ptr<SVNote>& note)
             -> std::shared_ptr<SVMacBaseTextView> { return test.show(note); },
         u"KeepPhotos " + kAttachmentCharacter + kAttachmentCharacter + kAttachmentCharacter +
             kAttachmentCharacter,
         3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = noteWithText(NSAttributedString(u"Keep"));
        auto view = c.view(*this, target);
        // The source's three images already have folders, so the absolute count says nothing. What
        // matters is the growth: 0 for the refused and the text-only paste, 3 for the full one.
        const size_t mediaBefore = mediaFolders();
        view->paste(nullptr);
        // Everything below is checked after the save, so it describes the note as stored and not a
        // state still being edited.
        ASSERT_TRUE(noteContext->save());
        EXPECT_EQ(mediaFolders(), mediaBefore + c.expectedAttachments)
            << "no media file is left without its attachment";
        EXPECT_EQ(target->attributedString().string(), c.expectedText);
        EXPECT_EQ(target->attachments().size(), c.expectedAttachments)
            << "nothing hidden counts against the limit";
        EXPECT_EQ(target->inlineAttachments().size(), c.expectedTokens);
        // Asks whether the rest of the allowance is still free. With a limit of N and 3 visible
        // images, N - 3 more must fit. If a refused paste had left 3 hidden ones that counted, a
        // request for N would be turned down.
        EXPECT_TRUE(target->canAddAttachments(
            SVCloudConfiguration::sharedConfiguration().maxAttachmentsPerNote() - c.expectedAttachments));
        for (const auto& attachment : target->attachments()) {
            ASSERT_TRUE(attachment->media());
            EXPECT_TRUE(attachment->media()->data().has_value());
        }
    }
    // The refuser is the delegate in the first case alone, so one question means the paste was
    // proposed as a single edit and not tried again in another form.
    EXPECT_EQ(refuser->asked, 1);
}

TEST_F(PasteIntegrityTest, ALockedNoteTakesNoForbiddenKindOnAnyPathOrInAnyPage) {
    struct Case {
        const char* name;
        // Fills the pasteboard for its case. An ASSERT that fails inside such a lambda leaves the
        // lambda and not the test, so the paste below would still run.
        std::function<void(PasteIntegrityTest&, const std::shared_ptr<NSPasteboard>&)> prepare;
        // The number in a warning counts the forbidden items, not the whole paste: one zip beside
        // an image gives "locked:1", and two zip pages in one image give "locked:2". In both cases
        // no attachment is taken, the permitted image included.
        std::vector<std::string> expectedWarnings;
        size_t expectedAttachments;
    };
    const std::vector<Case> cases = {
        {"rich text holding a zip file",
         [](PasteIntegrityTest&, const std::shared_ptr<NSPasteboard>& pasteboard) {
             pasteboard->clearContents();
             pasteboard->setData(richTextWithFiles(NSAttributedString(u"Files "),
                                                   {{"scan.png", "PNG"}, {"archive.zip", "PK"}}),
                                 NSPasteboardTypeRTFD);
         },
         {"locked:1"},
         0},
        {"rich text holding an image only",
         [](PasteIntegrityTest&, const std::shared_ptr<NSPasteboard>& pasteboard) {
             pasteboard->clearContents();
             pasteboard->setData(richTextWithFiles(NSAttributedString(u"Files "), {{"scan.png", "PNG"}}),
                                 NSPasteboardTypeRTFD);
         },
         {},
         1},
        {"note text whose image carries zip pages",
         [](PasteIntegrityTest& test, const std::shared_ptr<NSPasteboard>& pasteboard) {
             auto source = test.noteWithText(NSAttributedString(u"Album "));
             // The image itself is of a permitted kind. The zips are its sub-attachments and have
             // no character in the text, so a check of the types found in the text alone would let
             // them in.
             auto album = test.appendAttachment(source, "public.png", "cover.png", "PNG");
             for (int i = 0; i < 2; ++i) {
                 auto page = SVAttachment::newAttachmentWithIdentifier({}, source);
                 page->setTypeUTI("public.zip-archive");
                 album->addSubAttachment(page);
             }
             ASSERT_TRUE(test.noteContext->save());
             auto view = test.show(source);
             view->selectAll();
             pasteboard->clearContents();
             // Writes the selection with all the types the view offers, the same content a copy
             // would provide, to the pasteboard that was passed in.
             ASSERT_TRUE(view->writeSelectionToPasteboard(pasteboard, view->writablePasteboardTypes()));
         },
         {"locked:2"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = noteWithText(NSAttributedString(u"Secret"));
        auto view = show(target);
        // The lock is set while the view is already showing the note, so the rule has to be looked
        // up at paste time. It comes before prepare, which fills the pasteboard that is pasted
        // next.
        ASSERT_TRUE(target->lockWithPassphrase("passphrase"));
        auto pasteboard = NSPasteboard::generalPasteboard();
        c.prepare(*this, pasteboard);
        view->paste(nullptr);
        EXPECT_EQ(editorOf(view).warnings, c.expectedWarnings);
        EXPECT_EQ(target->attachments().size(), c.expectedAttachments);
        // Checks what was let in, not just how many: each attachment in the locked note must be of
        // a kind such notes support.
        for (const auto& attachment : target->attachments())
            EXPECT_TRUE(SVAttachment::isTypeUTISupportedForPasswordProtectedNotes(attachment->typeUTI()));
    }
}

TEST_F(PasteIntegrityTest, RichTextCopiedFromANoteCarriesTheMediaAndLeavesOutWhatHasNone) {
    auto source = noteWithText(NSAttributedString(u"Report "));
    appendAttachment(source, "public.png", "chart.png", "PNG-CHART");
    auto table = SVAttachment::newAttachmentWithIdentifier({}, source);
    table->setTypeUTI(kSVUTITable);
    // The table has data but no media file, so there is nothing to put into a file wrapper. It
    // stands between two real files, which shows that leaving it out does not disturb their order
    // or names.
    table->setMergeableData(NSData::fromString("cells"));
    source->appendAttachment(*table);
    appendAttachment(source, "com.adobe.pdf", "report.pdf", "%PDF-1.4");
    ASSERT_TRUE(noteContext->save());
    copyAll(show(source));

    // The result of dataForType is dereferenced at once, so the copy must have put rich text on
    // the pasteboard.
    auto rich = NSAttributedStringFromRichTextArchive(
        *NSPasteboard::generalPasteboard()->dataForType(NSPasteboardTypeRTFD));
    ASSERT_TRUE(rich);
    std::vector<std::pair<std::string, std::string>> files;
    rich->enumerateAttribute(NSAttachmentAttributeName, NSMakeRange(0, rich->length()),
                             NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange, bool&) {
                                 if (auto file = value.object<NSFileWrapperTextAttachment>())
                                     files.emplace_back(file->preferredFilename(),
                                                        file->contents().toString());
                             });
    EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{"chart.png", "PNG-CHART"},
                                                                       {"report.pdf", "%PDF-1.4"}}));
    EXPECT_EQ(rich->string(), u"Report " + kAttachmentCharacter + kAttachmentCharacter)
        << "the table is left out";

    // Pasted back as rich text, every attachment made has its file.
    auto pasteboard = NSPasteboard::generalPasteboard();
    // The archive is taken out before the pasteboard is cleared and is then put back as the sole
    // type. Otherwise the paste could use another form left by the copy and never read the rich
    // text.
    NSData archive = *pasteboard->dataForType(NSPasteboardTypeRTFD);
    pasteboard->clearContents();
    pasteboard->setData(archive, NSPasteboardTypeRTFD);
    auto target = noteWithText({});
    show(target)->paste(nullptr);
    ASSERT_EQ(target->attachments().size(), 2u);
    for (const auto& attachment : target->attachments()) {
        ASSERT_TRUE(attachment->media());
        // A missing size counts as zero and fails, so an attachment that was created without its
        // file cannot pass.
        EXPECT_GT(attachment->media()->fileSize().value_or(0), 0u) << attachment->typeUTI();
    }
}

TEST_F(PasteIntegrityTest, PastedIndentsAndFontSizesStayInTheEditorsRanges) {
    auto deep = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleBulletList);
    // The indent and the two font sizes lie far outside what the editor offers, one size above and
    // one below, so both limits are exercised by one paste.
    deep->setIndent(10000);
    NSMutableAttributedString text;
    text.appendAttributedString(
        NSAttributedString(u"Deep item\n", {{TTAttributeNameParagraphStyle, NSAny(deep->copy())},
                                            {TTAttributeNameFont, NSAny(TTFont::make("Georgia", 5000, 0))}}));
    text.appendAttributedString(
        NSAttributedString(u"tiny", {{TTAttributeNameFont, NSAny(TTFont::make("Georgia", 0.01, 0))}}));
    auto pasteboard = NSPasteboard::generalPasteboard();
    pasteboard->clearContents();
    // The payload is built directly in the note's own pasteboard format and not by copying from a
    // view, so the extreme values reach the paste unchanged and the limits must be applied there.
    SVNotePasteboardData payload(TT_serializeWithFlags(NSAttributedString(text), 0, nullptr, nullptr),
                                 SVDataPersister::make(std::nullopt, true));
    pasteboard->setData(payload.persistenceData(), SVNotePasteboardUTI);

    auto target = noteWithText({});
    auto view = show(target);
    view->paste(nullptr);
    NSAttributedString pasted = target->attributedString();
    ASSERT_EQ(pasted.string(), u"Deep item\ntiny");
    auto style = pasted.attribute(TTAttributeNameParagraphStyle, 0).object<TTParagraphStyle>();
    ASSERT_TRUE(style);
    EXPECT_EQ(style->indent(), SVTextStyle::maximumListIndent);
    EXPECT_EQ(pasted.attribute(TTAttributeNameFont, 0).object<TTFont>()->pointSize(),
              SVTextStyle::maximumFontSize);
    // "Deep item\n" is 10 characters long, so index 11 lies inside "tiny", whose 0.01 must be
    // raised to the minimum. Index 0 has the 5000 that must come down to the maximum.
    EXPECT_EQ(pasted.attribute(TTAttributeNameFont, 11).object<TTFont>()->pointSize(),
              SVTextStyle::minimumFontSize);

    // The item's line keeps room for its text in the window.
    auto layoutManager = view->layoutManager();
    // Layout has to exist before a line rectangle can be measured. Glyph 0 belongs to the deeply
    // indented item, the line that an unlimited indent would push out of the window.
    layoutManager->ensureLayoutForCharacterRange(NSMakeRange(0, pasted.length()));
    NSRect line = layoutManager->lineFragmentRectForGlyphAtIndex(0);
    EXPECT_GT(line.size.width, 100);

    // A font pasted from a copied one is held to the same sizes.
    auto source = noteWithText(NSAttributedString(u"Huge"));
    auto sourceView = show(source);
    sourceView->setSelectedRange(NSMakeRange(0, 4));
    // The 900 goes straight into the view's storage as a platform font, past the limits that apply
    // to pasted text, so that copyFont has an oversized font to pick up.
    sourceView->textStorage()->addAttribute(NSFontAttributeName, NSAny(NSFont::fontWithName("Georgia", 900)),
                                            NSMakeRange(0, 4));
    sourceView->copyFont(nullptr);
    view->setSelectedRange(NSMakeRange(0, 4));
    view->pasteFont(nullptr);
    auto font = target->attributedString().attribute(TTAttributeNameFont, 0).object<TTFont>();
    ASSERT_TRUE(font);
    EXPECT_EQ(font->fontName(), std::optional<std::string>("Georgia"));
    EXPECT_EQ(font->pointSize(), SVTextStyle::maximumFontSize);
}

TEST_F(PasteIntegrityTest, RichPasteKeepsTheSourcesFormattingAndAPlainPasteDoesNot) {
    NSAttributedString styled(
        u"Styled", {{NSFontAttributeName, NSAny(NSFont::fontWithName("Georgia", 20))},
                    {NSForegroundColorAttributeName, NSAny(NSColor::colorWithSRGBRed(0, 0, 1, 1))}});
    struct Case {
        const char* name;
        // Both commands have the same signature, so a pointer to member lets one loop run them on
        // identical pasteboards, and the command is the one difference between the cases.
        void (SVMacBaseTextView::*command)(const id&);
        bool keepsFormatting;
    };
    const std::vector<Case> cases = {
        {"paste", &SVMacBaseTextView::paste, false},
        {"paste as rich text", &SVMacBaseTextView::pasteAsRichText, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pasteboard = NSPasteboard::generalPasteboard();
        pasteboard->clearContents();
        // Filled anew in each round with rich text alone, so the plain paste has to take its words
        // from the same styled archive and drop the formatting itself.
        pasteboard->setData(NSRichTextArchiveData(styled, true), NSPasteboardTypeRTFD);
        auto target = noteWithText({});
        auto view = show(target);
        ((*view).*c.command)(nullptr);
        NSAttributedString pasted = target->attributedString();
        ASSERT_EQ(pasted.string(), u"Styled");
        // The archive holds platform fonts and colours, while the note stores its own kinds. The
        // rich paste therefore has to convert them, and the plain one must leave both attributes
        // absent, not set to some default.
        auto font = pasted.attribute(TTAttributeNameFont, 0).object<TTFont>();
        auto color = pasted.attribute(TTAttributeNameForegroundColor, 0).object<TTColor>();
        if (c.keepsFormatting) {
            ASSERT_TRUE(font);
            EXPECT_EQ(font->fontName(), std::optional<std::string>("Georgia"));
            EXPECT_EQ(font->pointSize(), 20);
            ASSERT_TRUE(color);
            EXPECT_EQ(color->blue(), 1);
        } else {
            EXPECT_FALSE(font);
            EXPECT_FALSE(color);
        }
    }
}

TEST_F(PasteIntegrityTest, CopiesHaveUnzoomedSizesAndPastedFontsKeepTheirFace) {
    auto source = noteWithText(NSAttributedString(u"Zoomed text"));
    auto controller = SVTextController::make();
    auto zoom = SVMZoomController::make();
    // The zoom is in place before the view is shown, so the text is styled at double size from the
    // start: the 13 points of this note's text become 26 on screen.
    zoom->setZoomFactor(2);
    controller->setZoomController(zoom);
    auto view = show(source, controller);
    auto shown = view->textStorage()->attribute(NSFontAttributeName, 0).object<NSFont>();
    ASSERT_TRUE(shown);
    // Without this check a view that ignored the zoom would show 13, and the copy's 13 below would
    // prove nothing.
    ASSERT_EQ(shown->pointSize(), 26) << "the view shows the text at twice its size";
    copyAll(view);
    auto rich = NSAttributedStringFromRichTextArchive(
        *NSPasteboard::generalPasteboard()->dataForType(NSPasteboardTypeRTFD));
    ASSERT_TRUE(rich);
    // The platform font in the archive is checked because that is what other programs read.
    // Copying the displayed attributes as they are would give them 26.
    auto copied = rich->attribute(NSFontAttributeName, 0).object<NSFont>();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->pointSize(), 13) << "a copy has the note's own sizes";

    // pasteFont: gives the selection the copied face and size, as the note's own font.
    auto from = noteWithText(NSAttributedString(u"Face"));
    auto fromView = show(from);
    // The font is put on the displayed text alone, so copyFont has to take it from the view's
    // storage. This view has no zoom, so 15 is the real size as well as the shown one.
    fromView->textStorage()->addAttribute(NSFontAttributeName, NSAny(NSFont::fontWithName("Menlo", 15)),
                                          NSMakeRange(0, 4));
    fromView->setSelectedRange(NSMakeRange(0, 4));
    fromView->copyFont(nullptr);
    auto target = noteWithText(NSAttributedString(u"Plain"));
    auto targetView = show(target);
    targetView->setSelectedRange(NSMakeRange(0, 5));
    targetView->pasteFont(nullptr);
    // Read from the note and not from the view, so the font must have been stored as the note's
    // own kind, with face and size both taken over.
    auto font = target->attributedString().attribute(TTAttributeNameFont, 0).object<TTFont>();
    ASSERT_TRUE(font);
    EXPECT_EQ(font->fontName(), std::optional<std::string>("Menlo"));
    EXPECT_EQ(font->pointSize(), 15);
}
