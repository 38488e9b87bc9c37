#include "ShareTestSupport.h"
#include "foundation/NSString.h"
#include "share/SVSEMacViewController.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/share/SVFileLock.h"
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Info = SVAddAttachmentsManagerAttachmentInfo;
using Manager = SVSharingExtensionAttachmentsManager;

std::shared_ptr<Info> textInfo(const std::string& text) {
    auto info = Info::make();
    info->setAttributedContentText(std::make_shared<NSAttributedString>(std::string_view(text)));
    return info;
}
SVAddAttachmentsManagerAttachmentInfos dataInfos(size_t count, size_t bytes = 10) {
    SVAddAttachmentsManagerAttachmentInfos infos;
    for (size_t i = 0; i < count; ++i) {
        auto info = Info::make();
        info->setMediaData(NSData(std::vector<uint8_t>(bytes, 7)));
        info->setMediaUTI(std::string("public.data"));
        info->setMediaFilenameExtension(std::string("bin"));
        infos.push_back(info);
    }
    return infos;
}

class Save : public ShareTest {
protected:
    // A sheet whose shared items have arrived, as after extraction.
    std::shared_ptr<SVSEMacViewController> sheet(SVAddAttachmentsManagerAttachmentInfos infos) {
        request = NSExtensionContext::make();
        auto controller = SVSEMacViewController::make(request);
        controller->loadView();
        controller->setAttachments(std::move(infos));
        controller->attachmentsAvailable();
        return controller;
    }
    bool completed() { return pumpMainUntil([&] { return request->isFinished() && request->completionHandlerHasReturned(); }); }
    std::string storedText(const std::string& identifier) {
        auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
        auto note = SVNote::noteWithIdentifier(identifier, *other->managedObjectContext());
        return note ? note->plainText() : "<missing>";
    }
    std::shared_ptr<NSExtensionContext> request;
};

TEST_F(Save, NewNoteIsSavedRememberedAndTheRequestCompletes) {
    auto controller = sheet({textInfo("shared words")});
    EXPECT_EQ(NSUTF8(controller->topText().string()), "shared words");
    controller->setBottomText(NSAttributedString("my comment"));
    controller->saveButtonPressed();
    ASSERT_TRUE(completed());
    EXPECT_EQ(request->state(), NSExtensionContext::State::Completed);
    auto identifier = NSUserDefaults::standardUserDefaults()->stringForKey(kSVSharingExtensionLastSavedNoteIdentifierKey);
    ASSERT_TRUE(identifier);
    auto text = storedText(*identifier);
    EXPECT_NE(text.find("shared words"), std::string::npos) << text;
    EXPECT_NE(text.find("my comment"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(storeFolder.file("Documents/SharingExtensionWriteLock")));
}

TEST_F(Save, ACommentWithoutSharedTextIsKept) {
    auto controller = sheet(dataInfos(1));
    EXPECT_FALSE(controller->showingPlaceholderText());
    controller->setTopText(NSAttributedString("typed first"));
    ASSERT_TRUE(controller->textBefore());
    EXPECT_EQ(NSUTF8(controller->textBefore()->string()), "typed first");
}

TEST_F(Save, LimitAlertsAndTheirTexts) {
    auto& configuration = SVCloudConfiguration::sharedConfiguration();
    configuration.setMaxAttachmentsPerNote(3);
    auto note = savedNote("abc");
    context->performBlockAndWait([&] {
        manager()->saveAttachments(dataInfos(2), note, nullptr, nullptr);
    });
    ASSERT_EQ(note->visibleTopLevelAttachments().size(), 2u);

    struct Case {
        const char* name;
        std::function<void(SVSEMacViewController&)> arrange;
        size_t items;
        std::string message;
        std::optional<std::string> informative;
    };
    std::vector<Case> cases{
        {"existing note, too many", [&](auto& c) { c.selectionChangedToNote(note, nullptr, nullptr); }, 2, "Too many attachments.",
         "At most 1 more attachments can be added."},
        {"new note, too many", [](auto&) {}, 4, "Too many attachments.", "At most 3 attachments can be added."},
    };
    for (auto& c : cases) {
        auto controller = sheet(dataInfos(c.items));
        c.arrange(*controller);
        controller->saveButtonPressed();
        ASSERT_TRUE(controller->presentedAlert()) << c.name;
        EXPECT_EQ(controller->presentedAlert()->messageText, c.message) << c.name;
        EXPECT_EQ(controller->presentedAlert()->informativeText, c.informative) << c.name;
        EXPECT_FALSE(request->isFinished()) << c.name;
        controller->endAlert();
        EXPECT_TRUE(completed()) << c.name;
    }
    // Nothing was saved by the refused shares.
    EXPECT_EQ(note->visibleTopLevelAttachments().size(), 2u);

    // A note at the maximum: no count of what is left.
    context->performBlockAndWait([&] { manager()->saveAttachments(dataInfos(1), note, nullptr, nullptr); });
    auto full = sheet(dataInfos(1));
    full->selectionChangedToNote(note, nullptr, nullptr);
    full->saveButtonPressed();
    ASSERT_TRUE(full->presentedAlert());
    EXPECT_EQ(full->presentedAlert()->messageText, "Maximum attachments reached.");
    EXPECT_FALSE(full->presentedAlert()->informativeText);
}

TEST_F(Save, LengthBoundIsStrictForANewNote) {
    SVCloudConfiguration::sharedConfiguration().setMaxNoteTextLength(10);
    for (auto [text, refused] : std::vector<std::pair<std::string, bool>>{{"0123456789", true}, {"012345678", false}}) {
        auto controller = sheet({});
        controller->setTopText(NSAttributedString(text));
        controller->saveButtonPressed();
        EXPECT_EQ(controller->presentedAlert().has_value(), refused) << text;
        if (refused) {
            EXPECT_EQ(controller->presentedAlert()->messageText, "Maximum note length reached.");
        }
        controller->endAlert();
        EXPECT_TRUE(completed());
    }
}

TEST_F(Save, LargeItemWarnsThenSavesIntoAnExistingNote) {
    SVCloudConfiguration::sharedConfiguration().setMaximumAttachmentSizeMB(1);
    auto note = savedNote("abc");
    auto infos = dataInfos(1, (1u << 20) + 1);
    auto extra = dataInfos(1);
    infos.push_back(extra[0]);
    auto controller = sheet(infos);
    controller->selectionChangedToNote(note, nullptr, nullptr);
    controller->saveButtonPressed();
    ASSERT_TRUE(controller->presentedAlert());
    EXPECT_EQ(controller->presentedAlert()->messageText, "Large Attachments");
    EXPECT_EQ(controller->presentedAlert()->informativeText,
              "Some of these attachments are too large. Each attachment must be smaller than 1 MB.");
    controller->endAlert();
    ASSERT_TRUE(completed());
    EXPECT_EQ(note->visibleTopLevelAttachments().size(), 1u); // the small one; the large one is left out
}

TEST_F(Save, NoFolderOrClosedDestinationAlertsAndLetsTheUserChooseAgain) {
    auto controller = SVSEMacViewController::make(request = NSExtensionContext::make());
    // No account, folder or temporary note: nothing to save into.
    controller->setAttachments({textInfo("x")});
    controller->attachmentsAvailable();
    controller->saveButtonPressed();
    ASSERT_TRUE(controller->presentedAlert());
    EXPECT_FALSE(controller->isSaveButtonEnabled());
    controller->endAlert();
    NSRunLoop::main().runUntilIdle();
    EXPECT_FALSE(request->isFinished());
    EXPECT_TRUE(controller->isSaveButtonEnabled());
    EXPECT_FALSE(controller->isProgressIndicatorAnimating());

    // A destination that became read-only after it was chosen.
    auto note = savedNote("locked later");
    auto sheetController = sheet({textInfo("y")});
    sheetController->selectionChangedToNote(note, nullptr, nullptr);
    note->setIsPasswordProtected(true);
    ASSERT_FALSE(note->isEditable());
    sheetController->saveButtonPressed();
    ASSERT_TRUE(sheetController->presentedAlert());
    sheetController->endAlert();
    EXPECT_FALSE(request->isFinished());
    EXPECT_TRUE(sheetController->isSaveButtonEnabled());
}

TEST_F(Save, CancelEndsTheRequestAsCancelledAndDeletesLinks) {
    auto temporary = SVNote::newEmptyNoteInFolder(folder);
    auto link = temporary->addURLAttachmentWithURL(*NSURL::URLWithString("https://example.com/"));
    auto info = Info::make();
    info->setAttachment(link);
    auto controller = sheet({info});
    controller->cancelButtonPressed();
    EXPECT_EQ(request->state(), NSExtensionContext::State::Cancelled);
    ASSERT_TRUE(request->cancellationError());
    EXPECT_EQ(request->cancellationError()->code(), NSUserCancelledError);
    EXPECT_TRUE(controller->attachments().empty());
}

TEST_F(Save, TheSavedNoteIsPreselectedFor480Seconds) {
    auto note = savedNote("target");
    context->performBlockAndWait([&] { manager()->saveAttachments({textInfo("one")}, note, nullptr, nullptr); });
    clock->advance(479.0);
    EXPECT_EQ(manager()->lastNoteSavedTo(), note);
    auto controller = SVSEMacViewController::make(NSExtensionContext::make());
    controller->loadView();
    controller->selectDefaultNoteIfNecessary();
    EXPECT_EQ(controller->selectedNote(), note);
    clock->advance(1.0);
    EXPECT_FALSE(manager()->lastNoteSavedTo());
    // A remembered note that went to the trash is not preselected.
    clock->advance(-480.0);
    context->deleteObject(note);
    ASSERT_TRUE(context->save());
    EXPECT_FALSE(manager()->lastNoteSavedTo());
}

TEST_F(Save, AnotherProcessWaitsForTheLockWhileASaveWrites) {
    auto note = savedNote("abc");
    std::string lockPath = manager()->lockFilePath();
    int blockedStatus = -1;
    context->setSaveTestHook([&]() -> std::expected<void, NSError> {
        if (blockedStatus != -1) return {};
        pid_t child = fork();
        if (child == 0) {
            int fd = ::open(lockPath.c_str(), O_RDONLY);
            int result = ::flock(fd, LOCK_EX | LOCK_NB);
            _exit(result == -1 && errno == EWOULDBLOCK ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        blockedStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
        return {};
    });
    context->performBlockAndWait([&] { manager()->saveAttachments({textInfo("x")}, note, nullptr, nullptr); });
    context->setSaveTestHook(nullptr);
    EXPECT_EQ(blockedStatus, 0);
    // Free again once the save is done.
    SVFileLock other(lockPath);
    EXPECT_TRUE(other.tryLock());
}

TEST_F(Save, TwoSharesIntoOneNoteKeepBothSetsOfItems) {
    auto note = savedNote("start");
    // A second process: its own store context and its own open lock file, with the note read
    // before this process saves.
    auto otherContext = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
    auto otherNote = SVNote::noteWithIdentifier(note->identifier(), *otherContext->managedObjectContext());
    ASSERT_TRUE(otherNote);
    (void)otherNote->plainText();
    auto otherManager = std::make_shared<Manager>();
    context->performBlockAndWait([&] { manager()->saveAttachments({textInfo("first share")}, note, nullptr, nullptr); });
    otherContext->managedObjectContext()->performBlockAndWait(
        [&] { otherManager->saveAttachments({textInfo("second share")}, otherNote, nullptr, nullptr); });
    auto text = storedText(note->identifier());
    EXPECT_NE(text.find("first share"), std::string::npos) << text;
    EXPECT_NE(text.find("second share"), std::string::npos) << text;
}

TEST_F(Save, AppendingTextRespectsTheLengthAndTheClosingLine) {
    auto note = savedNote("abc\n\n");
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(manager()->appendAttributedString(NSAttributedString("xyz"), note, &error));
    EXPECT_EQ(note->plainText(), "abc\nxyz\n");
    SVCloudConfiguration::sharedConfiguration().setMaxNoteTextLength(9);
    EXPECT_FALSE(manager()->appendAttributedString(NSAttributedString("more"), note, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 204);
    EXPECT_EQ(note->plainText(), "abc\nxyz\n");
}

TEST(ShareByteCount, SizesUse1024BytesToTheKilobyte) {
    EXPECT_EQ(SVSEMacViewController::byteCountString(50ull << 20), "50 MB");
    EXPECT_EQ(SVSEMacViewController::byteCountString(1536), "1.5 KB");
    EXPECT_EQ(SVSEMacViewController::byteCountString(12), "12 bytes");
}

} // namespace

namespace {
TEST_F(Save, SharedTextShownInTheUpperViewIsSavedOnce) {
    auto controller = sheet({textInfo("only once")});
    controller->saveButtonPressed();
    ASSERT_TRUE(completed());
    auto identifier = NSUserDefaults::standardUserDefaults()->stringForKey(kSVSharingExtensionLastSavedNoteIdentifierKey);
    ASSERT_TRUE(identifier);
    auto text = storedText(*identifier);
    auto first = text.find("only once");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("only once", first + 1), std::string::npos) << text;
}
} // namespace
