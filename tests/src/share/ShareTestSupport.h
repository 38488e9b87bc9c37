#pragma once
// A store in a temporary folder started as the process's shared note context, a local account,
// defaults of their own, a manual clock, and a fresh attachments manager per test; and the share
// sheet in a window, as the host shows it.
#include "appkit/NSAlert.h"
#include "appkit/NSMenu.h"
#include "appkit/NSWindow.h"
#include "extensionkit/context/NSExtensionContext.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUserDefaults.h"
#include "share/SVSEMacViewController.h"
#include "share/SVSharingExtensionAttachmentsManager.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

// Runs the main queue until `done` holds (providers answer on other threads; real time bound).
inline bool pumpMainUntil(const std::function<bool()>& done, double seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        NSRunLoop::main().standin_runUntilIdle();
        std::this_thread::yield();
    }
    return true;
}

// A shared item of plain text, as the sheet's attachments manager describes it.
inline std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> textInfo(const std::string& text) {
    auto info = SVAddAttachmentsManagerAttachmentInfo::make();
    info->setAttributedContentText(std::make_shared<NSAttributedString>(std::string_view(text)));
    return info;
}

class ShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        shareRegisterClasses();
        NSRunLoop::setMainThreadID(std::this_thread::get_id());
        clock = std::make_shared<NSManualClock>(800000000.0);
        NSClock::setShared(clock);
        NSUserDefaults::standin_setDefaultsDirectory(defaultsFolder.path());
        NSUserDefaults::resetStandardUserDefaults();
        SVStoreLocation::setStoreDirectory(storeFolder.path());
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        SVNoteContext::standin_resetSharedContextForTesting();
        SVNoteContext::startSharedContextWithOptions(0x10232, SVNoteContextConfiguration{storeFolder.path()});
        SVSharingExtensionAttachmentsManager::resetSharedManagerForTesting();
        NSAlert::standin_resetScript();
        NSMenu::standin_resetPopUps();
        noteContext = SVNoteContext::sharedContext();
        ASSERT_TRUE(noteContext);
        context = noteContext->managedObjectContext();
        account = SVAccount::newLocalAccountInContext(*context);
        ASSERT_TRUE(account);
        folder = account->defaultFolder();
        ASSERT_TRUE(folder);
        ASSERT_TRUE(context->save());
    }
    void TearDown() override {
        NSRunLoop::main().standin_runUntilIdle();
        window.reset();
        NSRunLoop::main().standin_runUntilIdle();
        NSAlert::standin_resetScript();
        NSMenu::standin_resetPopUps();
        SVSharingExtensionAttachmentsManager::resetSharedManagerForTesting();
        SVNoteContext::standin_resetSharedContextForTesting();
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        SVStoreLocation::setStoreDirectory(std::nullopt);
        NSUserDefaults::standin_setDefaultsDirectory("");
        NSUserDefaults::resetStandardUserDefaults();
        NSClock::setShared(nullptr);
    }
    std::shared_ptr<SVSharingExtensionAttachmentsManager> manager() {
        return SVSharingExtensionAttachmentsManager::sharedManager();
    }
    std::shared_ptr<SVNote> savedNote(const std::string& text, std::shared_ptr<SVFolder> in = nullptr) {
        auto note = SVNote::newEmptyNoteInFolder(in ? in : folder);
        note->setAttributedString(NSAttributedString(text));
        EXPECT_TRUE(context->save());
        return note;
    }
    // What another process finds in the store: notes and attachments, deleted ones left out.
    std::pair<size_t, size_t> storedNotesAndAttachments() {
        auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
        auto reader = other->managedObjectContext();
        auto count = [&](const std::string& entity) {
            NSFetchRequest request(entity);
            auto found = reader->executeFetchRequest(request);
            EXPECT_TRUE(found.has_value());
            return found ? found->size() : size_t(0);
        };
        return {count(kSVNoteEntityName), count(kSVAttachmentEntityName)};
    }
    // The note's text as another process reads it from the store.
    std::string storedText(const std::string& identifier) {
        auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
        auto note = SVNote::noteWithIdentifier(identifier, *other->managedObjectContext());
        return note ? note->plainText() : "<missing>";
    }
    // Extraction as the sheet starts it, from the main thread: the list arrives on another thread
    // while the main queue is pumped; links are held in the shared note context.
    SVAddAttachmentsManagerAttachmentInfos
    extract(const std::vector<std::shared_ptr<NSExtensionItem>>& items) {
        struct Arrival {
            std::atomic<bool> done{false};
            SVAddAttachmentsManagerAttachmentInfos infos;
        };
        auto arrival = std::make_shared<Arrival>();
        SVSharingExtensionAttachmentsManager::sharedManager()->extractAttachmentsFromExtensionContext(
            NSExtensionContext::make(items), context,
            [arrival](SVAddAttachmentsManagerAttachmentInfos infos) {
                arrival->infos = std::move(infos);
                arrival->done = true;
            });
        EXPECT_TRUE(pumpMainUntil([&] { return arrival->done.load(); }));
        return arrival->done ? arrival->infos : SVAddAttachmentsManagerAttachmentInfos{};
    }

    // The sheet, made by its registered class name as the host makes it, in a window: the
    // request's items are extracted and have arrived when this returns.
    std::shared_ptr<SVSEMacViewController>
    showSheet(std::vector<std::shared_ptr<NSExtensionItem>> items = {}) {
        auto controller = showSheetWhileExtracting(std::move(items));
        if (!controller)
            return nullptr;
        EXPECT_TRUE(pumpMainUntil(
            [&] { return controller->hasAttachmentsArrived() || controller->showingNoAccountView(); }));
        return controller;
    }
    // The same, returning at once: the items arrive when the main queue next runs.
    std::shared_ptr<SVSEMacViewController>
    showSheetWhileExtracting(std::vector<std::shared_ptr<NSExtensionItem>> items = {}) {
        request = NSExtensionContext::make(std::move(items));
        auto controller = std::dynamic_pointer_cast<SVSEMacViewController>(
            NSCreateInstanceOfClassNamed("SVSEMacViewController"));
        EXPECT_TRUE(controller);
        if (!controller)
            return nullptr;
        controller->beginRequestWithExtensionContext(request);
        window = NSWindow::make(NSMakeRect(0, 0, 480, 360));
        window->setContentViewController(controller);
        return controller;
    }
    // A sheet whose extraction gave these descriptions.
    std::shared_ptr<SVSEMacViewController> sheetWith(SVAddAttachmentsManagerAttachmentInfos infos) {
        auto controller = showSheet();
        if (!controller)
            return nullptr;
        controller->setAttachments(std::move(infos));
        controller->attachmentsAvailable();
        return controller;
    }
    bool completed() {
        return pumpMainUntil(
            [&] { return request->isFinished() && request->completionHandlerHasReturned(); });
    }

    TemporaryDirectory storeFolder{"velloe-share-store"};
    TemporaryDirectory defaultsFolder{"velloe-share-defaults"};
    TemporaryDirectory filesFolder{"velloe-share-files"};
    std::shared_ptr<NSManualClock> clock;
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<SVAccount> account;
    std::shared_ptr<SVFolder> folder;
    std::shared_ptr<NSExtensionContext> request;
    std::shared_ptr<NSWindow> window;
};
