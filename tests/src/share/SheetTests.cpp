/*
 * Builds share sheets from hand-made attachment infos and checks what their views, constraints and
 * request end up as. Tests run on the ShareTest fixture, whose store, window, clock, request and
 * temporary folder they share. A typical test writes files or notes, opens a sheet with sheetWith
 * or showSheet, acts as the user would with clicks, keys and selections, and then reads the
 * controller's state. Work that the sheet puts off shows up only after the test clock or the run
 * loop has been moved on, so those steps come before the checks. Tests that replace process-wide
 * things, such as a nib builder or the application opener, put them back themselves.
 */
#include "ShareTestSupport.h"
#include "appkit/NSColor.h"
#include "appkit/NSImage.h"
#include "appkit/NSNib.h"
#include "appkit/NSViewTreeDump.h"
#include "appkit/NSWorkspace.h"
#include "appkit/text/NSTextStorage.h"
#include "foundation/NSFileManager.h"
#include "imageio/CGImageDestination.h"
#include "imageio/ImageIO.h"
#include "platform/movie/TestMovie.h"
#include "share/SVSEAttachmentBrickView.h"
#include "share/SVSEAttachmentBrickViewLP.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/share/SVUTType.h"
#include <fstream>

namespace {

using Info = SVAddAttachmentsManagerAttachmentInfo;

// A PNG of the pixel size, written into the folder.
std::string writePNG(const TemporaryDirectory& folder, const std::string& name, size_t width, size_t height) {
    // Four bytes a pixel, all of them 200; the tests look at sizes and at whether a picture
    // exists, not at these colours.
    auto image = CGImage::make(width, height, std::vector<uint8_t>(width * height * 4, 200));
    auto png = CGImageEncodePNG(*image);
    EXPECT_TRUE(png);
    std::string path = folder.file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->bytes.data()), static_cast<std::streamsize>(png->length()));
    return path;
}

std::shared_ptr<Info> fileInfo(const std::string& path, const std::string& type) {
    auto info = Info::makeWithFileURL(NSURL::fileURLWithPath(path));
    info->setMediaUTI(type);
    return info;
}

class Sheet : public ShareTest {};

// One row per kind of share: the first item picks the layout, and the layout decides which views
// show and how tall the upper text must at least be. A new sheet is made for each row, so no state
// carries over.
TEST_F(Sheet, TheLayoutFollowsTheFirstSharedItem) {
    auto pngPath = writePNG(filesFolder, "photo.png", 40, 20);
    auto pdfPath = filesFolder.file("paper.pdf");
    // Just a header and an end marker. The row expects only the brick layout from it, so no page
    // is needed.
    std::ofstream(pdfPath) << "%PDF-1.4\n%%EOF\n";
    auto link = SVNote::newEmptyNoteInFolder(folder)->addURLAttachmentWithURL(
        *NSURL::URLWithString("https://example.com/page"));
    // The link comes as an attachment already in the store, with no file URL and no type set on
    // the info.
    auto linkInfo = Info::make();
    linkInfo->setAttachment(link);
    // No such file is written: the declared movie type alone has to lead to the images layout,
    // even though no poster can be read.
    auto movie = fileInfo(filesFolder.file("clip.mov"), UTTypeMovie.identifier());
    auto memoryImage = Info::make();
    memoryImage->setImage(NSImage::imageWithSize(NSMakeSize(10, 10)));

    struct Case {
        const char* name;
        SVAddAttachmentsManagerAttachmentInfos infos;
        uint64_t layout;
        bool brickShown, imagesShown, bottomShown;
        // The constant of the upper text's minimum height constraint: 64 for text alone, 24 above
        // a brick and 136 beside images.
        CGFloat topMinimum;
    };
    // A single text fits in the upper view and needs no brick, while a second one turns the same
    // share into the brick layout. An empty list also gets the brick layout rather than failing.
    const std::vector<Case> cases{
        {"text only", {textInfo("words")}, SVSEMacViewController::LayoutTextOnly, false, false, false, 64},
        {"two texts",
         {textInfo("one"), textInfo("two")},
         SVSEMacViewController::LayoutBrick,
         true,
         false,
         true,
         24},
        {"a link", {linkInfo}, SVSEMacViewController::LayoutBrick, true, false, true, 24},
        {"an image file",
         {fileInfo(pngPath, UTTypePNG.identifier())},
         SVSEMacViewController::LayoutImages,
         false,
         true,
         false,
         136},
        {"a movie", {movie}, SVSEMacViewController::LayoutImages, false, true, false, 136},
        {"an image in memory", {memoryImage}, SVSEMacViewController::LayoutImages, false, true, false, 136},
        {"a PDF",
         {fileInfo(pdfPath, UTTypePDF.identifier())},
         SVSEMacViewController::LayoutBrick,
         true,
         false,
         true,
         24},
        {"nothing usable", {}, SVSEMacViewController::LayoutBrick, true, false, true, 24},
    };
    for (const auto& c : cases) {
        auto controller = sheetWith(c.infos);
        // An ASSERT leaves the whole test, so a sheet that fails to open also ends the rows after
        // it; the name tells which row it was.
        ASSERT_TRUE(controller) << c.name;
        EXPECT_EQ(controller->layoutType(), c.layout) << c.name;
        EXPECT_EQ(!controller->brickContainer()->isHidden(), c.brickShown) << c.name;
        EXPECT_EQ(!controller->imagesView()->isHidden(), c.imagesShown) << c.name;
        EXPECT_EQ(!controller->bottomTextView()->enclosingScrollView()->isHidden(), c.bottomShown) << c.name;
        EXPECT_EQ(controller->outlets().topTextViewMinHeightConstraint->constant(), c.topMinimum) << c.name;
        // The constraint that collapses the brick is kept in place and only changes priority. At
        // 999, just under required, it beats weaker constraints and closes the gap; at 1 it gives
        // way to the brick's own height.
        EXPECT_EQ(controller->outlets().brickCollapsibleZeroHeightConstraint->priority(),
                  c.brickShown ? 1 : 999)
            << c.name;
        // Saving is possible in every row, the empty share included, and the spinner has stopped
        // by the time sheetWith returns.
        EXPECT_TRUE(controller->saveButton()->isEnabled()) << c.name;
        EXPECT_FALSE(controller->progressIndicator()->isAnimating()) << c.name;
        if (c.brickShown) {
            // Link presentation is on unless it is turned off: the link-presentation brick.
            ASSERT_TRUE(controller->brickViewModern()) << c.name;
            // Just one of the two brick views may exist; the other accessor stays null.
            EXPECT_FALSE(controller->brickViewLegacy()) << c.name;
            EXPECT_EQ(controller->brickViewModern()->superview(), controller->brickContainer()) << c.name;
            EXPECT_EQ(controller->outlets().brickContainerHeightConstraint->constant(),
                      SVSEAttachmentBrickView::brickSizeWithSize(1).height);
        }
    }
}

// The second text must not be appended to the upper view, so the string is compared whole.
TEST_F(Sheet, OnlyTheFirstSharedTextGoesAboveAndTakesTheLabelColour) {
    auto controller = sheetWith({textInfo("first"), textInfo("second")});
    auto top = controller->topTextView();
    EXPECT_EQ(NSUTF8(top->string()), "first");
    EXPECT_TRUE(top->textStorage()->attribute(NSForegroundColorAttributeName, 0).object<NSColor>());
    EXPECT_FALSE(controller->showingPlaceholderText());
    // The placeholder goes away with the text.
    controller->view()->display();
    EXPECT_FALSE(top->isShowingPlaceholder());
}

// Five pictures are shared but the strip has only three places: the thumbnail at index 0 and
// slivers at 1 and 2.
TEST_F(Sheet, TheImagesStripShowsThreeAndAMoviesDuration) {
    SVAddAttachmentsManagerAttachmentInfos infos;
    for (int i = 0; i < 5; ++i)
        infos.push_back(fileInfo(writePNG(filesFolder, "p" + std::to_string(i) + ".png", 30, 30),
                                 UTTypePNG.identifier()));
    auto controller = sheetWith(infos);
    auto images = controller->imagesView();
    EXPECT_TRUE(images->thumbnailView()->image());
    EXPECT_TRUE(images->sliverViewAtIndex(1)->image());
    EXPECT_TRUE(images->sliverViewAtIndex(2)->image());
    // Front to back: the thumbnail over the two slivers, which are 8 and 16 points narrower.
    ASSERT_EQ(images->subviews().size(), 3u);
    // Later subviews are drawn over earlier ones, so the last in the list is the one in front.
    EXPECT_EQ(images->subviews().back(), images->thumbnailView());
    EXPECT_EQ(images->sliverViewAtIndex(1)->frame().size.width,
              images->thumbnailView()->frame().size.width - 8);
    EXPECT_EQ(images->sliverViewAtIndex(2)->frame().size.width,
              images->thumbnailView()->frame().size.width - 16);

    // 65 seconds is one minute and five seconds, and the seconds are padded to two digits: "1:05".
    images->setImage(NSImage::imageWithSize(NSMakeSize(10, 10)), 65.0, 0);
    images->setImage(NSImage::imageWithSize(NSMakeSize(10, 10)), 30.0, 1);
    std::vector<std::string> facts;
    images->thumbnailView()->standin_viewTreeDumpAttributes(facts);
    EXPECT_EQ(facts, (std::vector<std::string>{"movie", "duration=1:05"}));
    EXPECT_TRUE(images->sliverViewAtIndex(1)->image());
    // A null image empties the place again, so a picture set earlier does not linger.
    images->setImage(nullptr, 1);
    EXPECT_FALSE(images->sliverViewAtIndex(1)->image());
}

// Uses a real movie file, so reading the poster and the duration is exercised from the file to the
// strip, next to a second file that cannot be decoded.
TEST_F(Sheet, ASharedMovieShowsItsFirstPictureAndDuration) {
    const std::string path = filesFolder.file("clip.mp4");
    ASSERT_TRUE(writeTestMovie(path, 64, 48, 25, 10, 30, 30, 220)); // 2.5 seconds of blue
    auto movie = Info::makeWithFileURL(NSURL::fileURLWithPath(path));
    // No type was set here, so this one was worked out from the file URL; the images layout below
    // depends on it.
    ASSERT_EQ(movie->mediaUTI(), "public.mpeg-4");
    auto unreadable = fileInfo(filesFolder.file("broken.mp4"), "public.mpeg-4");
    // The info above only holds the path. The bytes have to be on disk before sheetWith, which is
    // when the sheet reads them.
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("not a movie"), filesFolder.file("broken.mp4"), true));
    auto controller = sheetWith({movie, unreadable});
    ASSERT_EQ(controller->layoutType(), SVSEMacViewController::LayoutImages);
    auto thumbnail = controller->imagesView()->thumbnailView();
    ASSERT_TRUE(thumbnail->image());
    auto poster = thumbnail->image()->cgImage();
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width(), 64u);
    // The middle pixel, with index 2 as the blue channel. The limit of 180 lies below the 220 that
    // was written, since video encoding changes colours slightly.
    EXPECT_GT(poster->pixelAt(32, 24)[2], 180); // blue
    std::vector<std::string> facts;
    thumbnail->standin_viewTreeDumpAttributes(facts);
    // The movie lasts 2.5 seconds and reads 0:02: the half second is not rounded up.
    EXPECT_EQ(facts, (std::vector<std::string>{"movie", "duration=0:02"}));
    // A movie that cannot be read leaves its sliver empty.
    EXPECT_FALSE(controller->imagesView()->sliverViewAtIndex(1)->image());
}

TEST_F(Sheet, ThumbnailsAre216PointsOnTheShorterSide) {
    // The result is the longer side in pixels. The shorter side gets 216 points, 432 pixels at
    // scale 2, and the longer one is twice that: 864. Swapping width and height changes nothing,
    // and a square at scale 1 gives plain 216.
    EXPECT_EQ(SVSEMacViewController::largestPixelSizeForImageSize(NSMakeSize(1000, 2000), 2.0), 864u);
    EXPECT_EQ(SVSEMacViewController::largestPixelSizeForImageSize(NSMakeSize(2000, 1000), 2.0), 864u);
    EXPECT_EQ(SVSEMacViewController::largestPixelSizeForImageSize(NSMakeSize(500, 500), 1.0), 216u);

    auto controller = showSheet();
    // At scale 1 a point is a pixel, so the 300 by 600 picture must come out as 216 by 432. The
    // scale is set before the picture is made because the size depends on it.
    window->setBackingScaleFactor(1.0);
    auto image = controller->imageFromAttachmentInfo(
        *fileInfo(writePNG(filesFolder, "tall.png", 300, 600), UTTypePNG.identifier()));
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->cgImage());
    EXPECT_EQ(image->cgImage()->width(), 216u);
    EXPECT_EQ(image->cgImage()->height(), 432u);
    // No readable image data: no picture.
    auto broken = Info::make();
    // Three bytes that are no image format: the call has to return null rather than an empty
    // picture.
    broken->setMediaData(NSData(std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(controller->imageFromAttachmentInfo(*broken));
}

// Opens the same file with link presentation on and then off, and expects the same name and size
// from both kinds of brick.
TEST_F(Sheet, AFileBrickShowsItsNameAndSize) {
    auto path = filesFolder.file("notes.txt");
    // 1500 bytes, which both bricks show as "1.5 KB".
    std::ofstream(path) << std::string(1500, 'x');
    {
        // The link-presentation brick shows a file as the sheet's own brick does.
        auto controller = sheetWith({fileInfo(path, UTTypePlainText.identifier())});
        auto brick = controller->brickViewModern();
        ASSERT_TRUE(brick);
        EXPECT_EQ(brick->title(), "notes.txt");
        EXPECT_EQ(brick->subtitle(), "1.5 KB");
        ASSERT_TRUE(brick->image());
        EXPECT_EQ(brick->image()->symbolName(), "doc.text");
        // The image is a document symbol standing for the file type, not a picture of what is
        // shared.
        EXPECT_FALSE(brick->showsSharedPicture());
    }
    // Has to be in place before the next sheet is made, because the sheet picks its kind of brick
    // from it. It stays in scope to the end of the test.
    SVInternalSettingOverride linkPresentationOff(SVInternalSettingsLinkPresentationEnabledKey, false);
    auto controller = sheetWith({fileInfo(path, UTTypePlainText.identifier())});
    auto brick = controller->brickViewLegacy();
    ASSERT_TRUE(brick);
    EXPECT_FALSE(controller->brickViewModern());
    EXPECT_EQ(brick->titleString(), "notes.txt");
    EXPECT_EQ(brick->detail1String(), "1.5 KB");
    EXPECT_EQ(brick->brickType(), 3);
    EXPECT_TRUE(brick->disablesTextUpdates());
    EXPECT_TRUE(brick->image());
    // Without a readable file the detail line stays empty.
    auto missing = fileInfo(filesFolder.file("gone.bin"), "public.data");
    // The same brick is given another item, so the "1.5 KB" of the previous file must be cleared
    // and not left standing.
    brick->setAttachmentInfo(missing);
    EXPECT_EQ(brick->detail1String(), "");
    // The user turning reduced transparency on and off in the display settings: the brick takes
    // its other background, and its usual one again.
    EXPECT_EQ(brick->backgroundColor()->isEqual(*NSColor::colorNamed(kSVSEBrickBackgroundColorName)), true);
    auto workspace = NSWorkspace::sharedWorkspace();
    // Nothing is called on the brick between the switch and the check: it has to follow the
    // setting by itself. The workspace object is shared, so the setting is turned off again below.
    workspace->setAccessibilityDisplayShouldReduceTransparency(true);
    EXPECT_TRUE(brick->backgroundColor()->isEqual(
        *NSColor::colorNamed(kSVSEBrickBackgroundColorReducedTransparencyName)));
    workspace->setAccessibilityDisplayShouldReduceTransparency(false);
    EXPECT_TRUE(brick->backgroundColor()->isEqual(*NSColor::colorNamed(kSVSEBrickBackgroundColorName)));
}

// Command has to be the only one of these modifiers held. With Shift, Option or Control added, or
// with no modifier at all, Return is typed as a line break.
TEST_F(Sheet, CommandReturnSavesButOtherReturnsAreTyped) {
    struct Case {
        NSEventModifierFlags flags;
        bool saves;
    };
    const std::vector<Case> cases{{NSEventModifierFlagCommand, true},
                                  {0, false},
                                  {NSEventModifierFlagCommand | NSEventModifierFlagShift, false},
                                  {NSEventModifierFlagCommand | NSEventModifierFlagOption, false},
                                  {NSEventModifierFlagCommand | NSEventModifierFlagControl, false}};
    for (const auto& c : cases) {
        // A new sheet for each row, since a save ends the request and a finished one could not
        // show the next result.
        auto controller = sheetWith({});
        auto bottom = controller->bottomTextView();
        // The letter makes the outcomes differ in the text too: "a" when the key was taken as a
        // save, "a\n" when it was typed.
        bottom->insertText(u"a");
        bottom->keyDown(NSEvent::keyEvent(NSEventType::KeyDown, u"\r", c.flags));
        EXPECT_EQ(request->isFinished(), c.saves) << c.flags;
        EXPECT_EQ(NSUTF8(bottom->string()), c.saves ? "a" : "a\n") << c.flags;
        if (c.saves) {
            EXPECT_TRUE(completed());
        }
    }
}

TEST_F(Sheet, TheTextViewsGrowWithTheirText) {
    auto controller = sheetWith({});
    auto bottom = controller->bottomTextView();
    // The height with no text typed yet, kept to compare with the height after four returns.
    const CGFloat oneLine = controller->outlets().bottomTextViewHeightConstraint->constant();
    for (int i = 0; i < 4; ++i)
        bottom->keyDown(NSEvent::keyEvent(NSEventType::KeyDown, u"\r"));
    EXPECT_GT(controller->outlets().bottomTextViewHeightConstraint->constant(), oneLine);
    // Wrapping depends on the width, so the expected height is measured at the width of the scroll
    // view around the text.
    EXPECT_EQ(controller->outlets().bottomTextViewHeightConstraint->constant(),
              SVSEMacTextView::heightOfText(*bottom->textStorage(),
                                            bottom->enclosingScrollView()->frame().size.width));
    // The view turns down the layout orientation command while ordinary editing commands stay
    // available.
    EXPECT_TRUE(bottom->validateUserInterfaceItemAction("selectAll:"));
    EXPECT_FALSE(bottom->validateUserInterfaceItemAction("changeLayoutOrientation:"));
}

// Takes the wheel events that reach it.
class WheelRecorder : public NSResponder {
public:
    // Counts the event and does not pass it on, so the chain ends here.
    void scrollWheel(const std::shared_ptr<NSEvent>&) override { ++events; }
    int events = 0;
};

TEST_F(Sheet, WheelScrollingOverATextViewScrollsTheSheet) {
    auto controller = sheetWith({});
    auto textScroll = controller->bottomTextView()->enclosingScrollView();
    auto recorder = std::make_shared<WheelRecorder>();
    // The recorder takes the place of whatever the text's scroll view would hand its events to,
    // which makes an event passed upwards countable.
    textScroll->setNextResponder(recorder);
    const NSRect before = textScroll->contentView()->bounds();
    textScroll->scrollWheel(NSEvent::scrollWheelEvent(0, -30));
    EXPECT_EQ(recorder->events, 1);
    // The text itself must not move as well, or one turn of the wheel would scroll two things.
    EXPECT_EQ(textScroll->contentView()->bounds().origin.y, before.origin.y);
}

// Both text views are empty at first, so only their roles can explain why the upper one alone
// shows a placeholder. The sheet is drawn before each look, also after the typing.
TEST_F(Sheet, ThePlaceholderShowsOnlyInTheEmptyUpperText) {
    auto controller = sheetWith({});
    controller->view()->display();
    EXPECT_TRUE(controller->topTextView()->isShowingPlaceholder());
    EXPECT_FALSE(controller->bottomTextView()->isShowingPlaceholder());
    EXPECT_EQ(controller->topTextView()->accessibilityHelp(), "Add text to your note\u2026");
    EXPECT_EQ(controller->bottomTextView()->accessibilityHelp(), "");
    controller->topTextView()->insertText(u"x");
    controller->view()->display();
    EXPECT_FALSE(controller->topTextView()->isShowingPlaceholder());
}

// Checks three wordings for the same destination: the short title in the button, the tool tip that
// goes outwards from note to parent folder, and the sentence for accessibility.
TEST_F(Sheet, TheTitleNamesAccountFolderAndNote) {
    auto nested = SVFolder::newFolderInParentFolder(SVFolder::newFolderInAccount(account));
    nested->parent()->setTitle("Home");
    nested->setTitle("Garden");
    auto inNested = savedNote("Seeds", nested);
    auto inDefault = savedNote("Errands");
    auto titleView = SVSEMacNoteTitleView::newNoteTitleView();
    ASSERT_TRUE(titleView);
    struct Case {
        // Either a note or a folder is given. Without a note the destination is a new note in the
        // folder; without a folder the place comes from the note.
        std::shared_ptr<SVNote> note;
        std::shared_ptr<SVFolder> folder;
        std::string title, toolTip, value;
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            titleView->setNote(c.note, c.folder, account);
            EXPECT_EQ(titleView->titlePopUpButton()->titleOfSelectedItem(), c.title);
            // One title view serves all rows, so a title left over from the row before would show
            // up here as a second item.
            EXPECT_EQ(titleView->titlePopUpButton()->numberOfItems(), 1);
            EXPECT_EQ(titleView->toolTip(), c.toolTip) << c.title;
            EXPECT_EQ(titleView->accessibilityValue().string(), c.value) << c.title;
        }
    };
    // The account's default folder is never named. In the button a nested folder is named only for
    // a new note, "Garden – New Note"; an existing note stands there by its title alone.
    check({{nullptr, folder, "New Note", "New Note", "New Note"},
           {nullptr, nested, "Garden \u2013 New Note", "New Note \u2013 Garden \u2013 Home",
            "New Note, in folder Garden"},
           {inNested, nullptr, "Seeds", "Seeds \u2013 Garden \u2013 Home", "Seeds, in folder Garden"},
           {inDefault, nullptr, "Errands", "Errands", "Errands"}});
    // With a second account the account's name comes first.
    ASSERT_TRUE(SVAccount::newAccountWithIdentifier("CLOUD", SVAccountTypeCloudKit, "Cloud", *context));
    // Only the button's title gains the account's name; tool tip and accessibility value stay as
    // they were with one account.
    check({{inDefault, nullptr, "[On My Mac] Errands", "Errands", "Errands"}});
    EXPECT_EQ(titleView->accessibilityRole(), NSAccessibilityButtonRole);
    EXPECT_EQ(titleView->accessibilityLabel(), "Selected note");
}

TEST_F(Sheet, AMissingTitleViewInterfaceIsReported) {
    NSNib::unregisterBuilder(kSVSEMacNoteTitleViewNibName);
    NSNib::registerBuilder(kSVSEMacNoteTitleViewNibName, [](NSNibBuilderContext& context) {
        // Loading succeeds, but the only top-level object is a plain view, so the search for a
        // title view among them finds nothing.
        context.addTopLevel(std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10)));
        return true;
    });
    SVAssertCapture assertions;
    EXPECT_FALSE(SVSEMacNoteTitleView::newNoteTitleView());
    // The real builder goes back before the ASSERT below, which could leave the test early and
    // hand later tests the wrong interface.
    NSNib::unregisterBuilder(kSVSEMacNoteTitleViewNibName);
    NSNib::registerBuilder(kSVSEMacNoteTitleViewNibName, SVSEBuildNoteTitleViewInterface);
    ASSERT_EQ(assertions.failures().size(), 1u);
    EXPECT_EQ(assertions.failures()[0].condition, "result != ((void *)0)");
    EXPECT_EQ(assertions.failures()[0].message, "Unable to create note title view");
}

TEST_F(Sheet, WithoutAnAccountTheSheetOffersToOpenTheApplication) {
    // A store that cannot be opened has no account for the user.
    SVNoteContext::standin_resetSharedContextForTesting();
    TemporaryDirectory broken{"velloe-share-broken"};
    SVStoreLocation::setStoreDirectory(broken.path());
    // Makes a directory at the very path where the store's file belongs, so opening it as a
    // database fails.
    std::filesystem::create_directories(SVStoreLocation::modernStorePath());
    SVNoteContext::startSharedContextWithOptions(0x10232, SVNoteContextConfiguration{broken.path()});

    auto controller = showSheet();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->showingNoAccountView());
    EXPECT_EQ(controller->view(), controller->outlets().noAccountView);
    // With nowhere to save, the shared items are not read at all.
    EXPECT_FALSE(controller->extractionStarted());
    EXPECT_EQ(window->firstResponder(), controller->outlets().noAccountGotoVelloeButton.lock());

    SVLogCapture log;
    std::string opened;
    // Stands in for launching the application: it notes the bundle identifier and returns an
    // error, so the failing path runs and nothing is opened.
    SVSEMacViewController::setApplicationOpener([&](const std::string& bundle) -> std::shared_ptr<NSError> {
        opened = bundle;
        return std::make_shared<NSError>(NSCocoaErrorDomain, NSFileNoSuchFileError);
    });
    controller->outlets().noAccountGotoVelloeButton.lock()->performClick(nullptr);
    // The opener refers to the local string above and must not outlive this test.
    SVSEMacViewController::setApplicationOpener(nullptr);
    EXPECT_EQ(opened, "com.corvane.Velloe");
    EXPECT_TRUE(log.contains(SVLogLevel::Error, "Error launching Velloe"));
    // The request is cancelled even though the launch failed, with the code for a user's
    // cancellation, so the host is not left waiting.
    EXPECT_EQ(request->state(), NSExtensionContext::State::Cancelled);
    EXPECT_EQ(request->cancellationError()->code(), NSUserCancelledError);
}

TEST_F(Sheet, AStoreChangeDropsADestinationThatBecameUnusable) {
    auto note = savedNote("target");
    auto controller = sheetWith({});
    controller->selectionChangedToNote(note, nullptr, nullptr);
    ASSERT_EQ(controller->selectedNote(), note);
    // A protected note cannot take the share, so it stops being a valid destination once the save
    // below announces the change.
    note->setIsPasswordProtected(true);
    ASSERT_TRUE(context->save());
    // Several changes in a burst refresh once, a tenth of a second after the last.
    clock->standin_advance(0.05);
    // The first 0.05 seconds fall short of the 0.1 second delay, so the note is still selected.
    // The next 0.1 brings the total to 0.15, and the refresh runs.
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(controller->selectedNote(), note);
    clock->standin_advance(0.1);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(controller->selectedNote());
    // Only the note is dropped. The account stays, and the destination falls back to a new note.
    EXPECT_EQ(controller->selectedAccount(), account);
    EXPECT_EQ(controller->titleView()->titlePopUpButton()->titleOfSelectedItem(), "New Note");
}

TEST_F(Sheet, ACompletedSheetNoLongerFollowsTheStore) {
    auto note = savedNote("target");
    auto controller = sheetWith({textInfo("words")});
    controller->selectionChangedToNote(note, nullptr, nullptr);
    ASSERT_EQ(controller->selectedNote(), note);
    controller->saveButton()->performClick(nullptr);
    ASSERT_TRUE(completed());
    // A change after the request ended, which would drop an open sheet's destination, leaves the
    // finished sheet as it was.
    note->setIsPasswordProtected(true);
    ASSERT_TRUE(context->save());
    // Twice the refresh delay, so a refresh still waiting would have run by now and cleared the
    // selection.
    clock->standin_advance(0.2);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(controller->selectedNote(), note);
    EXPECT_EQ(controller->titleView()->titlePopUpButton()->titleOfSelectedItem(), "target");
}

TEST_F(Sheet, SearchResultsShowAndTheConfirmedRowBecomesTheDestination) {
    auto note = savedNote("Garden plan");
    auto controller = sheetWith({});
    auto search = controller->searchController();
    auto field = controller->searchField();
    ASSERT_TRUE(window->makeFirstResponder(field)); // the user types in the field
    // Blanks count as no search, and other text is trimmed: " gard " is searched as "gard".
    field->setStringValue("  ");
    controller->searchStringChanged(field);
    EXPECT_TRUE(search->searchString().empty());
    field->setStringValue(" gard ");
    controller->searchStringChanged(field);
    EXPECT_EQ(search->searchString(), "gard");
    // Arrow keys are not taken while no results show.
    EXPECT_FALSE(controller->searchFieldDoCommandBySelector("moveDown:"));

    // Results are handed in directly, so the test does not wait for a real search. The first row
    // has neither note nor folder and is only a heading; moving down passes over it to the note.
    search->setSearchResults({SVSEMacSearchResultItem::make(nullptr, nullptr, "Notes"),
                              SVSEMacSearchResultItem::make(note, nullptr, "Garden plan")});
    EXPECT_TRUE(controller->isShowingSearchResults());
    EXPECT_TRUE(search->isShown());
    EXPECT_TRUE(controller->searchFieldDoCommandBySelector("moveDown:"));
    // Highlighting changes only the title.
    EXPECT_EQ(controller->titleView()->titlePopUpButton()->titleOfSelectedItem(), "Garden plan");
    EXPECT_FALSE(controller->selectedNote());
    // A click outside the field and the results closes them; Return confirms otherwise.
    window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseDown, NSMakePoint(320, 328)));
    EXPECT_TRUE(controller->isShowingSearchResults());
    EXPECT_TRUE(controller->searchFieldDoCommandBySelector("insertNewline:"));
    // The choice takes effect only when the blink is over, so the run loop's time is moved on
    // before looking.
    NSRunLoop::main().standin_advance(0.15); // the confirmation's blink
    EXPECT_EQ(controller->selectedNote(), note);
    EXPECT_FALSE(controller->isShowingSearchResults());
    EXPECT_EQ(field->stringValue(), "");

    // Results can arrive after the field was cleared; they must not open the list again.
    search->setSearchResults({SVSEMacSearchResultItem::make(note, nullptr, "Garden plan")});
    EXPECT_FALSE(controller->isShowingSearchResults()); // the field is empty
    field->setStringValue("g");
    search->setSearchResults({SVSEMacSearchResultItem::make(note, nullptr, "Garden plan")});
    ASSERT_TRUE(controller->isShowingSearchResults());
    window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseDown, NSMakePoint(100, 100)));
    EXPECT_FALSE(controller->isShowingSearchResults());
}

TEST_F(Sheet, ComingBackToTheSearchFieldSearchesAgain) {
    auto controller = sheetWith({});
    auto field = controller->searchField();
    auto search = controller->searchController();
    field->setStringValue("old");
    controller->searchStringChanged(field);
    ASSERT_EQ(search->searchString(), "old");
    // Focus has to leave the field first, or giving it back would be no change and start nothing.
    window->makeFirstResponder(controller->topTextView());
    // The text changed without the field's action (as an undo in the field would), then focus returns.
    field->setStringValue(" new ");
    ASSERT_TRUE(window->makeFirstResponder(field));
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(search->searchString(), "new");
    // Back with an empty field: nothing runs.
    window->makeFirstResponder(controller->topTextView());
    field->setStringValue("  ");
    ASSERT_TRUE(window->makeFirstResponder(field));
    NSRunLoop::main().standin_runUntilIdle();
    // Returning to a blank field keeps the last search string, unlike the field's own action,
    // which clears it for blanks.
    EXPECT_EQ(search->searchString(), "new");
}

TEST_F(Sheet, TheShownSheetDumpsItsViews) {
    auto controller = sheetWith({textInfo("hello")});
    // The expected strings contain frames, which are right only after layout.
    controller->view()->layoutSubtreeIfNeeded();
    // Drawing is left out, so the dump is compared by views, frames and texts alone.
    std::string dump = standin_NSViewTreeDump(controller->view(), {.includeDrawing = false});
    for (const char* part :
         {"SVSEMacNoteTitleView", "NSPopUpButton (0,0,240,24) \"New Note\"", "SVSEMacTextView", "\"hello\"",
          "NSButton (378,12,86,28) \"Save\"", "NSProgressIndicator", "spinner stopped"})
        EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;
}

} // namespace
