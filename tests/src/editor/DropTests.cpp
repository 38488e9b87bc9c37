// Drops on the editor: files, folders, aliases (symbolic links), link lists, image data, with
// the note's limits, and the storage flags bracketed on every exit.
#include "EditorTestSupport.h"
#include "velloe_support/SVLog.h"

namespace {
namespace fs = std::filesystem;

// One row of the table: what is dragged, into which kind of note, and what must come of it. The
// paths are made by a function because the temporary folder exists only once the test runs.
struct DropCase {
    // Becomes the last part of the GoogleTest name, so it must be unique and use only letters,
    // digits and underscores.
    std::string name;
    // Makes the dragged paths in `folder` (sizes in bytes).
    std::function<std::vector<std::string>(const std::string& folder)> paths;
    bool lockedNote = false;
    NSDragOperation entered; // what entering offers
    bool dropped;            // what the drop answers
    // Compared whole and in order. The number after "size:" matches the dragged items, not the
    // oversized ones: two files of which one is too big give "size:2".
    std::vector<std::string> warnings;
    size_t attachmentsInText; // after the drop (and the alias panel, answered Attach)
    size_t panelsShown;
};

// Writes at most 16 bytes and lets resize_file set the real length, so a large file costs little:
// for 3 << 20 it writes 16 and extends the file to 3,145,728 bytes. The stream is closed before
// the resize so that its buffer is already on disk. Missing parent folders are made, which lets
// names such as "docs/report.pdf" work.
std::string makeFile(const std::string& folder, const std::string& name, uint64_t size) {
    std::string path = folder + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    { std::ofstream(path, std::ios::binary) << std::string(std::min<uint64_t>(size, 16), 'x'); }
    fs::resize_file(path, size);
    return path;
}
// The target is stored as given and need not exist. A relative one is resolved from the folder
// that holds the link, not from the working directory.
std::string makeLink(const std::string& folder, const std::string& name, const std::string& target) {
    std::string path = folder + "/" + name;
    fs::create_symlink(target, path);
    return path;
}

class DropTest : public EditorTest, public ::testing::WithParamInterface<DropCase> {};

// Takes each row through a whole drag: entering, dropping if something was offered, ending, then
// one turn of the run loop. What is left behind is checked on refused drops too, so each way out
// must clear the storage flags and the insertion indicator.
TEST_P(DropTest, AppliesTheLimitsAndInsertsWhatFits) {
    const auto& drop = GetParam();
    // The limit is 1 MB, so the rows can cross it with small sizes, either by one file or by a
    // folder's total.
    SVCloudConfiguration::sharedConfiguration().setMaximumAttachmentSizeMB(1);
    auto shown = noteWithText(NSAttributedString(u"Trip"));
    if (drop.lockedNote)
        shown->setIsPasswordProtected(true);
    openEditor(shown);
    view->setSelectedRange(NSMakeRange(4, 0));
    // Scripted for each row before the drag begins, so a panel has its answer ready. Whether one
    // was really shown is checked through panelsShown.
    NSOpenPanel::standin_scriptAnswer({NSModalResponseOK, {}});

    auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
    (void)pasteboard->clearContents();
    NSArray list;
    for (const auto& path : drop.paths(_folder.path()))
        list.push_back(NSAny(path));
    (void)pasteboard->setPropertyList(NSAny(list), NSFilenamesPboardType);
    NSDraggingInfo info{pasteboard, NSMakePoint(200, 40), nullptr};

    EXPECT_EQ(view->draggingEntered(info), drop.entered);
    // As in AppKit, a drag that was offered nothing is not dropped, so performDragOperation is
    // skipped after NSDragOperationNone and the answer counts as false.
    bool dropped = drop.entered != NSDragOperationNone && view->performDragOperation(info);
    // Called whether the drop was taken, refused or not tried, since the cleanup must happen in
    // each case.
    view->draggingEnded(info);
    // The alias panel and what follows from its answer may come after the drop has returned, so
    // the attachments are counted only once the run loop is idle.
    NSRunLoop::main().standin_runUntilIdle();

    EXPECT_EQ(dropped, drop.dropped);
    EXPECT_EQ(editor->warnings, drop.warnings);
    EXPECT_EQ(attachmentsInText().size(), drop.attachmentsInText);
    EXPECT_EQ(NSOpenPanel::standin_shownPanels().size(), drop.panelsShown);
    EXPECT_TRUE(flagsSet(*storage()).empty()) << testing::PrintToString(flagsSet(*storage()));
    EXPECT_FALSE(storage()->isDragging());
    EXPECT_EQ(view->dragInsertionIndicatorRect().size.width, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropTest,
    ::testing::Values(
        DropCase{
            "file",
            [](const std::string& f) { return std::vector<std::string>{makeFile(f, "photo.png", 2000)}; },
            false,
            NSDragOperationCopy,
            true,
            {},
            1,
            0},
        DropCase{"two_files",
                 [](const std::string& f) {
                     return std::vector<std::string>{makeFile(f, "a.txt", 10), makeFile(f, "b.txt", 20)};
                 },
                 false,
                 NSDragOperationCopy,
                 true,
                 {},
                 2,
                 0},
        DropCase{"file_over_the_limit",
                 [](const std::string& f) {
                     // One oversized file turns down the whole drop: small.txt would fit by
                     // itself, yet no attachment is inserted.
                     return std::vector<std::string>{makeFile(f, "small.txt", 10),
                                                     makeFile(f, "movie.mov", 3 << 20)};
                 },
                 false,
                 NSDragOperationCopy,
                 false,
                 {"size:2"},
                 0,
                 0},
        DropCase{"folder_over_the_limit_through_an_alias",
                 [](const std::string& f) {
                     // Each file is 716,800 bytes and fits alone, but together they make
                     // 1,433,600, over the limit. The refusal shows that the link is followed and
                     // the folder's contents are added up.
                     makeFile(f, "big/one.bin", 700 << 10);
                     makeFile(f, "big/two.bin", 700 << 10);
                     return std::vector<std::string>{makeLink(f, "big alias", f + "/big")};
                 },
                 false,
                 NSDragOperationCopy,
                 false,
                 {"size:1"},
                 0,
                 0},
        DropCase{"alias_to_a_file",
                 [](const std::string& f) {
                     // The link's target is relative, so it must be resolved from the link's own
                     // folder. The drop answers true and the single attachment comes by way of the
                     // one panel.
                     makeFile(f, "docs/report.pdf", 100);
                     return std::vector<std::string>{makeLink(f, "report alias", "docs/report.pdf")};
                 },
                 false,
                 NSDragOperationCopy,
                 true,
                 {},
                 1,
                 1},
        DropCase{"alias_to_a_type_a_locked_note_refuses",
                 [](const std::string& f) {
                     // Entering still offers a copy; the type is refused only at the drop, and
                     // before a panel is shown.
                     makeFile(f, "docs/archive.zip", 100);
                     return std::vector<std::string>{makeLink(f, "archive alias", f + "/docs/archive.zip")};
                 },
                 true,
                 NSDragOperationCopy,
                 false,
                 {"locked:1"},
                 0,
                 0},
        DropCase{"two_aliases",
                 [](const std::string& f) {
                     // A single alias is accepted, but two at once are turned away on entering, so
                     // there is no drop, no panel and no warning.
                     makeFile(f, "x.txt", 1);
                     return std::vector<std::string>{makeLink(f, "x1", f + "/x.txt"),
                                                     makeLink(f, "x2", f + "/x.txt")};
                 },
                 false,
                 NSDragOperationNone,
                 false,
                 {},
                 0,
                 0},
        // It cannot be read: it is named, not dropped without a word.
        DropCase{"dangling_alias_is_a_plain_file",
                 [](const std::string& f) {
                     // With no target to resolve, the link takes the path of an ordinary file: no
                     // panel is shown, and the warning carries the link's own name.
                     return std::vector<std::string>{makeLink(f, "gone", f + "/nothing-here")};
                 },
                 false,
                 NSDragOperationCopy,
                 false,
                 {"unreadable: gone"},
                 0,
                 0}),
    [](const auto& info) { return info.param.name; });

// Both files are only 3 bytes, so the size limit plays no part. The drop is made without entering
// first, which shows that performDragOperation checks the count itself, and not even the first
// file is inserted.
TEST_F(EditorTest, TooManyFilesForTheNoteAreRefusedWithTheLimitWarning) {
    SVCloudConfiguration::sharedConfiguration().setMaxAttachmentsPerNote(1);
    openEditor(noteWithText(NSAttributedString(u"x")));
    auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
    (void)pasteboard->clearContents();
    (void)pasteboard->setPropertyList(
        NSAny(NSArray{NSAny(fileOfSize("a.txt", 3)), NSAny(fileOfSize("b.txt", 3))}), NSFilenamesPboardType);
    EXPECT_FALSE(view->performDragOperation(NSDraggingInfo{pasteboard, NSMakePoint(1, 1), nullptr}));
    EXPECT_EQ(editor->warnings, std::vector<std::string>{"limit"});
    EXPECT_TRUE(attachmentsInText().empty());
}

// The missing file brings no size warning because an unknown size counts as fitting; it fails only
// when it is read, which gives the one warning with its name.
TEST_F(EditorTest, AnUnreadableFileSizeIsLoggedCountsAsFittingAndTheFileIsNamed) {
    SVLogCapture capture;
    openEditor(noteWithText(NSAttributedString(u"x")));
    auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
    (void)pasteboard->clearContents();
    (void)pasteboard->setPropertyList(NSAny(NSArray{NSAny(_folder.file("missing.png"))}),
                                      NSFilenamesPboardType);
    (void)view->performDragOperation(NSDraggingInfo{pasteboard, NSMakePoint(1, 1), nullptr});
    // The message is matched letter by letter, "retriving" included, so a change to the log text
    // must be made here as well.
    EXPECT_TRUE(capture.contains("retriving size of file at path(" + _folder.file("missing.png") + ")"));
    EXPECT_EQ(editor->warnings, std::vector<std::string>{"unreadable: missing.png"});
}

TEST_F(EditorTest, ALinkDragMakesLinkAttachmentsOnEntryPurgesThemWhenItLeavesAndInsertsThemOnDrop) {
    openEditor(noteWithText(NSAttributedString(u"See ")));
    view->setSelectedRange(NSMakeRange(4, 0));
    auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
    // The pasteboard type holds two parallel arrays, URLs first and titles second, paired by
    // index.
    auto offer = [&](NSArray urls, NSArray titles) {
        (void)pasteboard->clearContents();
        (void)pasteboard->setPropertyList(NSAny(NSArray{NSAny(urls), NSAny(titles)}),
                                          kWebURLsWithTitlesPboardType);
        (void)pasteboard->setString("https://example.org",
                                    NSPasteboardTypeString); // what a link drag also carries
        return NSDraggingInfo{pasteboard, NSMakePoint(390, 40), nullptr};
    };
    // The shorter list decides; a link drag that leaves purges what it made.
    auto leaving = offer({NSAny("https://example.org/a"), NSAny("https://example.org/b")}, {NSAny("A")});
    EXPECT_EQ(view->draggingEntered(leaving), NSDragOperationCopy);
    // Two URLs but one title make a single attachment, "A"; the URL without a title is left out.
    ASSERT_EQ(view->dragAttachments().size(), 1u);
    EXPECT_EQ(view->dragAttachments()[0]->title(), "A");
    // The attachment belongs to the note as soon as the drag enters, before a drop, so a drag that
    // leaves has to remove it again.
    EXPECT_EQ(note->visibleAttachments().size(), 1u);
    view->draggingEnded(leaving);
    EXPECT_TRUE(view->dragAttachments().empty());
    EXPECT_TRUE(note->attachments().empty());

    auto dropping = offer({NSAny("https://example.org/c")}, {NSAny("C")});
    ASSERT_NE(view->draggingEntered(dropping), NSDragOperationNone);
    ASSERT_TRUE(view->performDragOperation(dropping));
    // After a drop the same call must not purge: the drag list is emptied, but the attachment
    // stays in the text.
    view->draggingEnded(dropping);
    ASSERT_EQ(attachmentsInText().size(), 1u);
    EXPECT_TRUE(attachmentsInText()[0]->isURL());
    EXPECT_EQ(attachmentsInText()[0]->URL()->absoluteString(), "https://example.org/c");
    // U+FFFC is the object replacement character, which holds an attachment's place in the text.
    EXPECT_EQ(text(), u"See \uFFFC");
    EXPECT_TRUE(view->dragAttachments().empty());
    // The note's own text holds the link after the save the drop made.
    EXPECT_EQ(note->attributedString().string(), u"See \uFFFC");

    // The list that offer writes is replaced before entering by one with the URL array alone.
    // Without a titles array no attachments are made.
    auto single = offer({NSAny("https://example.org/d")}, {});
    (void)pasteboard->setPropertyList(NSAny(NSArray{NSAny(NSArray{NSAny("https://example.org/d")})}),
                                      kWebURLsWithTitlesPboardType);
    (void)view->draggingEntered(single);
    EXPECT_TRUE(view->dragAttachments().empty());
    view->draggingEnded(single);
}

// The pasteboard holds only image data, with no file and so no name. Title and type follow the
// pasteboard type, giving "Image.tiff" and "public.tiff".
TEST_F(EditorTest, DroppedImageDataBecomesOneAttachmentNamedAfterTheImageKind) {
    openEditor(noteWithText(NSAttributedString(u"")));
    auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
    (void)pasteboard->clearContents();
    (void)pasteboard->setData(NSData::fromString("II*\0not really a tiff"), NSPasteboardTypeTIFF);
    NSDraggingInfo info{pasteboard, NSMakePoint(10, 40), nullptr};
    ASSERT_EQ(view->draggingEntered(info), NSDragOperationCopy);
    ASSERT_TRUE(view->performDragOperation(info));
    ASSERT_EQ(attachmentsInText().size(), 1u);
    EXPECT_EQ(attachmentsInText()[0]->title(), "Image.tiff");
    EXPECT_EQ(attachmentsInText()[0]->typeUTI(), "public.tiff");
    // draggingEnded has not been called here, so the drop itself must have cleared the dragging
    // state.
    EXPECT_FALSE(storage()->isDragging());
}

TEST_F(EditorTest, ADragBetweenTwoViewsOfOneNoteMovesTheTextUnlessOptionAloneIsHeld) {
    auto shown = noteWithText(NSAttributedString(u"abc def"));
    openEditor(shown);
    auto other = SVMacTextView::make(NSMakeRect(0, 0, 400, 600));
    other->setupTextViewLayout();
    auto otherController = SVTextController::make();
    otherController->setNote(noteWithText(NSAttributedString(u"")), false, other->layoutManager());
    other->setEditorController(editor); // the same note's editor
    struct Case {
        NSEventModifierFlags flags;
        bool sourceDeletes;
    };
    // Option alone copies and leaves the source as it was. No modifier moves, and so does Option
    // with Shift, because the flags must equal Option exactly.
    for (const auto& [flags, deletes] : {Case{0, true}, Case{NSEventModifierFlagOption, false},
                                         Case{NSEventModifierFlagOption | NSEventModifierFlagShift, true}}) {
        // A move takes "abc" out of the source, so the text is put back before each pass;
        // otherwise the selection of the first three characters would cover something else.
        storage()->replaceCharactersInRange(NSMakeRange(0, storage()->length()),
                                            std::u16string_view(u"abc def"));
        other->setSelectedRange(NSMakeRange(0, 0));
        view->setSelectedRange(NSMakeRange(0, 3));
        auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
        (void)view->writeSelectionToPasteboard(pasteboard,
                                               std::vector<NSPasteboardType>{NSPasteboardTypeString});
        // The flags are read from the current event state, not from the dragging info, so they
        // must be set before the operation is asked for.
        NSEvent::standin_setCurrentModifierFlags(flags);
        // The source is the first view; that is how the second can tell that the drag comes from
        // the same note's editor.
        NSDraggingInfo info{pasteboard, NSMakePoint(1, 1), view};
        EXPECT_EQ(other->dragOperationForDraggingInfo(info, NSPasteboardTypeString),
                  flags == NSEventModifierFlagOption ? NSDragOperationCopy : NSDragOperationGeneric);
        ASSERT_TRUE(other->performDragOperation(info));
        // After a move the source keeps " def". For the copy the comparison must be false, which
        // matches `deletes` in that row.
        EXPECT_EQ(view->textStorage()->string() == u" def", deletes) << flags;
    }
    // Detaches the second view from its text storage before the test's objects go away.
    other->removeFromTextStorage();
}
} // namespace
