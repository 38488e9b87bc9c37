#pragma once
// A note store as the preview and the editor use it: the shared note context over an in-memory
// store, a folder, notes with attachments whose media files hold real bytes, a manual clock and
// the main queue driven by hand. An editor text view double stands for the note editor's text
// view (the only host in which attachment views edit the note).
#include "appkit/NSAlert.h"
#include "appkit/NSApplication.h"
#include "appkit/NSEvent.h"
#include "appkit/NSMenu.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSSharingServicePicker.h"
#include "appkit/NSWorkspace.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextView.h"
#include "attachments/SVAttachmentEditorTextView.h"
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSClock.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "foundation/NSUserDefaults.h"
#include "support/InMemoryNoteStore.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The note editor's text view, as far as attachment views are concerned.
class EditorTextViewDouble : public NSTextView, public SVAttachmentEditorTextView {
public:
    using NSTextView::NSTextView;
    static std::shared_ptr<EditorTextViewDouble> make(NSRect frame,
                                                      const std::shared_ptr<NSTextContainer>& container) {
        auto view = std::make_shared<EditorTextViewDouble>(frame);
        view->initWithTextContainer(container);
        return view;
    }
    id editorController() const override { return _editorController; }
    bool isHitTestingForDragging() const override { return hitTestingForDragging; }
    // The text view's own context menu: cut, copy, paste and a share item.
    std::shared_ptr<NSMenu> menuForEvent(const std::shared_ptr<NSEvent>&) override {
        auto menu = NSMenu::make();
        menu->addItem(NSMenuItem::make("Cut", NSSelector("cut:")));
        menu->addItem(NSMenuItem::make("Copy", NSSelector("copy:")));
        menu->addItem(NSMenuItem::make("Paste", NSSelector("paste:")));
        auto share = NSMenuItem::make("Share");
        auto services = NSMenu::make();
        services->addItem(NSMenuItem::make("Some Service", NSSelector("_shareServiceSelected:")));
        share->setSubmenu(services);
        menu->addItem(share);
        return menu;
    }
    bool hitTestingForDragging = false;
    id _editorController = std::make_shared<NSObject>();
};

// Counts the posts of one notification (any object, any thread).
class NotificationCounter {
public:
    explicit NotificationCounter(const std::string& name) {
        _token = NSNotificationCenter::defaultCenter()->addObserverForName(
            name, NSAny(), nullptr, [this](const NSNotification&) { ++_count; });
    }
    ~NotificationCounter() { NSNotificationCenter::defaultCenter()->removeObserver(_token); }
    int count() const { return _count.load(); }

private:
    std::shared_ptr<NSObject> _token;
    std::atomic<int> _count{0};
};

// The view and controller classes registered under some names, put back as they were when it
// goes: a test that registers classes of its own, or takes the system's away, leaves the
// registries as the next test of the program expects them (the system's kinds install once).
class RegisteredAttachmentClassesKept {
public:
    RegisteredAttachmentClassesKept(const std::vector<std::string>& viewClassNames,
                                    const std::vector<std::string>& controllerClassNames = {}) {
        for (const auto& name : viewClassNames)
            _views.push_back(
                {name, SVRegisteredAttachmentViewClass(name), SVRegisteredAttachmentViewClassTraits(name)});
        for (const auto& name : controllerClassNames)
            _controllers.emplace_back(name, SVRegisteredAttachmentViewControllerClass(name));
    }
    ~RegisteredAttachmentClassesKept() {
        for (const auto& view : _views) {
            SVUnregisterAttachmentViewClass(view.name);
            if (view.viewClass)
                SVRegisterAttachmentViewClass(view.viewClass, view.traits);
        }
        for (const auto& [name, controllerClass] : _controllers) {
            SVUnregisterAttachmentViewControllerClass(name);
            if (controllerClass)
                SVRegisterAttachmentViewControllerClass(controllerClass);
        }
    }
    RegisteredAttachmentClassesKept(const RegisteredAttachmentClassesKept&) = delete;
    RegisteredAttachmentClassesKept& operator=(const RegisteredAttachmentClassesKept&) = delete;

private:
    struct View {
        std::string name;
        SVAttachmentViewClass viewClass;
        SVAttachmentViewClassTraits traits;
    };
    std::vector<View> _views;
    std::vector<std::pair<std::string, SVAttachmentViewControllerClass>> _controllers;
};

class AttachmentsTest : public ::testing::Test {
public:
    void SetUp() override {
        velloe_sharedRegisterClasses();
        attachmentsRegisterClasses();
        NSUserDefaults::standin_setDefaultsDirectory(defaultsFolder.path());
        NSUserDefaults::resetStandardUserDefaults();
        SVNoteContext::standin_resetSharedContextForTesting();
        NSRunLoop::main().standin_removeAllPendingWork();
        NSApplication::sharedApplication()->standin_reset();
        NSWorkspace::sharedWorkspace()->standin_reset();
        NSAlert::standin_resetScript();
        NSMenu::standin_resetPopUps();
        NSPasteboard::standin_resetAll();
        NSSharingService::standin_unregisterAllSharingServices();
        NSEvent::standin_setCurrentModifierFlags(0);
        SVInternalSettingsRemoveAllOverrides();
        clock = std::make_shared<NSManualClock>(1000);
        NSClock::setShared(clock);

        InMemoryNoteStore store;
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
        noteContext = store.noteContext;
        context = store.context;
        folder = store.folder;
        note = SVNote::newEmptyNoteInFolder(folder);
    }

    void TearDown() override {
        NSRunLoop::main().standin_removeAllPendingWork();
        SVNoteContext::standin_resetSharedContextForTesting();
        SVInternalSettingsRemoveAllOverrides();
        NSSharingService::standin_unregisterAllSharingServices();
        NSEvent::standin_setCurrentModifierFlags(0);
        NSClock::setShared(nullptr);
        NSUserDefaults::standin_setDefaultsDirectory("");
        NSUserDefaults::resetStandardUserDefaults();
    }

    // The note can no longer be edited (it is in the trash).
    void makeNoteReadOnly() {
        auto account = note->account();
        ASSERT_TRUE(account);
        note->setFolder(account->trashFolderCreateIfNeeded());
        ASSERT_FALSE(note->isEditable());
    }

    // An attachment of the note (not yet in its text) with a media file holding `bytes`.
    std::shared_ptr<SVAttachment> attachmentWithMedia(const std::string& typeUTI, const std::string& filename,
                                                      const std::string& bytes, NSSize size = {}) {
        auto attachment = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), note);
        attachment->setTypeUTI(typeUTI);
        if (size.width > 0)
            attachment->setSize(size);
        auto media = SVMedia::newMediaWithData(NSData::fromString(bytes), filename, attachment);
        EXPECT_TRUE(media.has_value());
        return attachment;
    }
    std::shared_ptr<SVAttachment> attachmentWithoutMedia(const std::string& typeUTI) {
        auto attachment = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), note);
        attachment->setTypeUTI(typeUTI);
        return attachment;
    }

    // The note's text storage shown in a text view (an editor double or a plain read-only view)
    // through an SVLayoutManager.
    struct Stage {
        std::shared_ptr<SVTextController> textController;
        std::shared_ptr<TTTextStorage> textStorage;
        std::shared_ptr<SVLayoutManager> layoutManager;
        std::shared_ptr<NSTextContainer> container;
        std::shared_ptr<NSTextView> textView;
    };
    Stage stage(bool editor, CGFloat width = 620) {
        Stage result;
        result.layoutManager = SVLayoutManager::make();
        result.container = NSTextContainer::make(NSMakeSize(width, 1e7));
        result.layoutManager->addTextContainer(result.container);
        result.textController = SVTextController::make();
        result.textController->setNote(note, false, result.layoutManager);
        result.textStorage = result.textController->textStorage();
        if (editor) {
            result.textView = EditorTextViewDouble::make(NSMakeRect(0, 0, width, 600), result.container);
        } else {
            result.textView = NSTextView::make(NSMakeRect(0, 0, width, 600), result.container);
            result.textView->setEditable(false);
        }
        return result;
    }

    TemporaryDirectory defaultsFolder{"velloe-attachments-defaults"};
    std::shared_ptr<NSManualClock> clock;
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<SVFolder> folder;
    std::shared_ptr<SVNote> note;
};
