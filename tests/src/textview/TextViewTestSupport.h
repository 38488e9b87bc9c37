/*
 * Sets up the ground on which note text views can be tested without the application around them.
 * TextViewTest puts process-wide state such as the clock, pasteboards and shared context into a
 * known condition, starts the store, and removes its traces afterwards. Its showNote joins a note,
 * a text controller, a layout manager and a view, in that order. Text typed into such a view
 * reaches SpyTextController, which notes the storage's flags before it passes the call on, so a
 * test can check afterwards what held during the insertion. The editor double collects its calls
 * as plain values that tests compare whole.
 */
#pragma once
// A store in memory with notes shown in note text views, and small stand-ins for what the host
// editor and the table code give the text view: the editor controller, a table column's text
// view and a text controller that records what it is told.
#include "appkit/NSApplication.h"
#include "appkit/NSFont.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "support/InMemoryNoteStore.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTFont.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The character that stands for an attachment in the text, as a string.
inline const std::u16string kAttachmentCharacter(1, TTAttachmentCharacter);

// Every operation flag of a note's text storage, by name (for messages) and value.
inline std::vector<std::pair<std::string, bool>> storageFlags(const TTTextStorage& storage) {
    // A flag added to the storage has to be added here too, or a test that expects no flags would
    // pass while the new one is still on. The order matters as well, because flagsSet keeps it and
    // tests compare whole vectors.
    return {{"convertAttributes", storage.convertAttributes()},
            {"isTypingOrMarkingText", storage.isTypingOrMarkingText()},
            {"isHandlingTextCheckingResults", storage.isHandlingTextCheckingResults()},
            {"isChangingNoteContentFontByFontPanel", storage.isChangingNoteContentFontByFontPanel()},
            {"isChangingTypingAttributeFontByFontPanel", storage.isChangingTypingAttributeFontByFontPanel()},
            {"isReadingSelectionFromPasteboard", storage.isReadingSelectionFromPasteboard()},
            {"filterPastedAttributes", storage.filterPastedAttributes()},
            {"retainOriginalFormatting", storage.retainOriginalFormatting()},
            {"isPastingStyle", storage.isPastingStyle()},
            {"filterSubstringAttributes", storage.filterSubstringAttributes()},
            {"filterSubstringAttributesForPlainText", storage.filterSubstringAttributesForPlainText()}};
}
// Gives the names of the flags that are on, in the order of storageFlags. Plain typing gives
// {"isTypingOrMarkingText"} while it runs, and an empty vector means that none of the listed
// operations is under way.
inline std::vector<std::string> flagsSet(const TTTextStorage& storage) {
    std::vector<std::string> set;
    for (const auto& [name, value] : storageFlags(storage)) {
        if (value)
            set.push_back(name);
    }
    return set;
}

// Keeps each value in call order, so a test sees that a bypass was switched on and then off again,
// as {true, false}, and not just how it ended.
class MergeabilityDouble : public SVMNoteMergeabilityController {
public:
    void setShouldBypassDidUnmarkTextCallback(bool bypass) override { calls.push_back(bypass); }
    std::vector<bool> calls;
};

// The host editor: records the warnings it is asked to show.
class EditorDouble : public SVMNoteEditorController {
public:
    explicit EditorDouble(std::shared_ptr<SVNote> note) : _note(std::move(note)) {}
    std::shared_ptr<SVNote> note() const override { return _note; }
    // Warnings of all kinds share one list, so their order is kept too. The prefix tells the kind
    // and the number follows it: two oversized attachments give "size:2".
    void warnUserAttachmentSizeExceededWithAttachmentCount(NSUInteger count) override {
        warnings.push_back("size:" + std::to_string(count));
    }
    void
    warnUserAttachmentNotSupportedForPasswordProtectedNotesWithAttachmentCount(NSUInteger count) override {
        warnings.push_back("locked:" + std::to_string(count));
    }
    void warnUserAttachmentLimitExceeded() override { warnings.push_back("limit"); }
    // Each name is preceded by a space, so files a and b give "unreadable: a b", and an empty list
    // leaves just "unreadable:".
    void warnUserAttachmentsCouldNotBeRead(const std::vector<std::string>& fileNames) override {
        std::string joined = "unreadable:";
        for (const auto& name : fileNames)
            joined += " " + name;
        warnings.push_back(joined);
    }
    // Only the count is recorded; the string argument is unnamed and dropped, so a test can't
    // check it through this double.
    void warnUserPromisedFilesDidNotArrive(NSUInteger count, const std::string&) override {
        warnings.push_back("not arrived:" + std::to_string(count));
    }
    // Gives null when no view was set or when the view has since been destroyed.
    std::shared_ptr<SVMacBaseTextView> previousTextViewToResignFirstResponder() const override {
        return _previous.lock();
    }
    void setPreviousTextViewToResignFirstResponder(const std::shared_ptr<SVMacBaseTextView>& view) override {
        _previous = view;
    }
    std::shared_ptr<SVMNoteMergeabilityController> mergeabilityController() const override {
        return mergeability;
    }
    std::shared_ptr<NSObject> hashtagController() const override { return hashtags; }
    std::shared_ptr<NSObject> mentionsController() const override { return mentions; }
    void dismissAutoCompleteUI() override { ++autoCompleteDismissals; }

    std::vector<std::string> warnings;
    std::shared_ptr<MergeabilityDouble> mergeability = std::make_shared<MergeabilityDouble>();
    std::shared_ptr<NSObject> hashtags = std::make_shared<NSObject>();
    std::shared_ptr<NSObject> mentions = std::make_shared<NSObject>();
    int autoCompleteDismissals = 0;

private:
    std::shared_ptr<SVNote> _note;
    // Held weakly, so the double doesn't keep alive a view that the test has let go.
    std::weak_ptr<SVMacBaseTextView> _previous;
};

// A note text view that keeps the attachments of pasted note text, as the editor's does.
class AttachmentsTextView : public SVMacBaseTextView {
public:
    using SVMacBaseTextView::SVMacBaseTextView;
    // The view is already owned by a shared_ptr when the two init calls run, and they run in this
    // order. It starts with a null container; showNote hands it the real one later.
    static std::shared_ptr<AttachmentsTextView> make(NSRect frame = {}) {
        auto view = std::make_shared<AttachmentsTextView>(frame);
        view->initWithTextContainer(nullptr);
        view->commonInit();
        return view;
    }
    bool supportsAttachments() const override { return true; }
    std::shared_ptr<SVMacBaseTextView> makeTextViewOfSameClass() const override { return make(); }
    // Counts the request and does not call the base class, so no touch bar work happens in these
    // views.
    void updateTextTouchBarItems() override { ++touchBarUpdates; }
    int touchBarUpdates = 0;
};

// The text view of one table column: it belongs to the table attachment of its cell delegate.
class TableColumnTextView : public SVMacBaseTextView, public SVTableColumnTextViewInterface {
public:
    using SVMacBaseTextView::SVMacBaseTextView;
    static std::shared_ptr<TableColumnTextView> make(NSRect frame = {}) {
        auto view = std::make_shared<TableColumnTextView>(frame);
        view->initWithTextContainer(nullptr);
        view->commonInit();
        return view;
    }
    bool supportsAttachments() const override { return true; }
    std::shared_ptr<SVAttachment> cellDelegateAttachment() const override { return tableAttachment; }
    // Null until a test sets it, and cellDelegateAttachment then returns null as well. Set it
    // before typing if the report is to carry a parent.
    std::shared_ptr<SVAttachment> tableAttachment;
};

// A text controller that records what the text view reports, with the storage's flags and the
// note's media mode at that moment, and then does its own work.
class SpyTextController : public SVTextController {
public:
    // A copy of one insertedText call. tableForm tells which of the two overloads was used; after
    // the shorter one parentAttachment and hashtagController are null.
    struct Report {
        std::u16string text;
        NSRange range;
        bool tableForm = false;
        std::shared_ptr<SVAttachment> parentAttachment;
        std::shared_ptr<NSObject> hashtagController;
        bool languageHasSpaces = false;
        // Empty when no flag was on, but also when the view's storage is not a TTTextStorage,
        // since record then skips the lookup.
        std::vector<std::string> flags;
        bool addsMediaAsynchronously = false;
    };
    static std::shared_ptr<SpyTextController> make() { return std::make_shared<SpyTextController>(); }

    // Recording comes before the base class call, so the flags and the media mode are those the
    // view had set, untouched by the work SVTextController does next.
    void insertedText(const std::u16string& text, NSRange range, const std::shared_ptr<NSTextView>& textView,
                      bool languageHasSpaces) override {
        record(text, range, textView, false, nullptr, nullptr, languageHasSpaces);
        SVTextController::insertedText(text, range, textView, languageHasSpaces);
    }
    // The table form goes on to the base class's shorter overload. The hashtag controller and the
    // parent are therefore only recorded here, and the mentions controller is not even that.
    void insertedText(const std::u16string& text, NSRange range, const std::shared_ptr<NSTextView>& textView,
                      const std::shared_ptr<NSObject>& hashtags, const std::shared_ptr<NSObject>& mentions,
                      bool languageHasSpaces, const std::shared_ptr<SVAttachment>& parent) override {
        record(text, range, textView, true, parent, hashtags, languageHasSpaces);
        (void)mentions;
        SVTextController::insertedText(text, range, textView, languageHasSpaces);
    }
    std::vector<Report> reports;

private:
    void record(const std::u16string& text, NSRange range, const std::shared_ptr<NSTextView>& textView,
                bool tableForm, std::shared_ptr<SVAttachment> parent, std::shared_ptr<NSObject> hashtags,
                bool languageHasSpaces) {
        // The values follow the order of the fields in Report, so moving a field there means
        // moving it here. The last two, flags and media mode, start empty and false and are filled
        // in below if the storage allows it.
        Report report{text, range, tableForm, std::move(parent), std::move(hashtags), languageHasSpaces,
                      {},   false};
        if (auto storage = std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage())) {
            report.flags = flagsSet(*storage);
            if (auto owner = storage->note())
                report.addsMediaAsynchronously = owner->shouldAddMediaAsynchronously();
        }
        reports.push_back(std::move(report));
    }
};

class TextViewTest : public ::testing::Test {
public:
    // The store directory is pointed at the temporary folder before the shared context is reset
    // and the store started. Work left on the main run loop by an earlier test is dropped, so that
    // it can't run in this one.
    void SetUp() override {
        velloe_sharedRegisterClasses();
        SVStoreLocation::setStoreDirectory(_folder.path());
        SVNoteContext::standin_resetSharedContextForTesting();
        NSRunLoop::main().standin_removeAllPendingWork();
        _clock = std::make_shared<NSManualClock>(1000);
        NSClock::setShared(_clock);
        NSPasteboard::standin_resetAll();
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        NSTextInputContext::setCurrentInputContext(nullptr);
        NSApplication::sharedApplication()->setUserInterfaceLayoutDirection(
            NSUserInterfaceLayoutDirection::LeftToRight);

        InMemoryNoteStore store;
        // If the helper fails fatally, SetUp returns here and the three pointers below stay null;
        // googletest then skips the test body but still calls TearDown.
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
        noteContext = store.noteContext;
        context = store.context;
        folder = store.folder;
    }

    // Runs even after a failed SetUp, so it touches only process-wide state and none of the store
    // pointers. The table text reader and the authenticated notes are cleared only here, because
    // SetUp has no step for them.
    void TearDown() override {
        NSApplication::sharedApplication()->standin_reset();
        SVRegisterTableTextReader(nullptr);
        NSTextInputContext::setCurrentInputContext(nullptr);
        NSApplication::sharedApplication()->setUserInterfaceLayoutDirection(
            NSUserInterfaceLayoutDirection::LeftToRight);
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        SVCryptor::deauthenticateAllNotes();
        NSPasteboard::standin_resetAll();
        SVNoteContext::standin_resetSharedContextForTesting();
        NSRunLoop::main().standin_removeAllPendingWork();
        SVStoreLocation::setStoreDirectory(std::nullopt);
        NSClock::setShared(nullptr);
    }

    std::shared_ptr<SVNote> noteWithText(const NSAttributedString& text) {
        auto note = SVNote::newEmptyNoteInFolder(folder);
        note->setAttributedString(text);
        return note;
    }

    // An attachment of the note with a media file, placed at the end of its text.
    std::shared_ptr<SVAttachment> appendAttachment(const std::shared_ptr<SVNote>& note,
                                                   const std::string& typeUTI, const std::string& filename,
                                                   const std::string& bytes) {
        auto attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
        attachment->setTypeUTI(typeUTI);
        auto media = SVMedia::newMediaWithData(NSData::fromString(bytes), filename, attachment);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The check that
        // follows keeps an empty result from being dereferenced.
        EXPECT_TRUE(media.has_value());
        if (media)
            attachment->setMedia(*media);
        note->appendAttachment(*attachment);
        return attachment;
    }

    // The note shown (editable) in a new view of class V, styled by `controller`.
    template <class V>
    std::shared_ptr<V> showNote(const std::shared_ptr<SVNote>& note,
                                const std::shared_ptr<SVTextController>& controller, bool editable = true) {
        // V must offer a static make that takes a frame. The controller gets the note and the
        // layout manager first, then the container joins the manager, and the view receives the
        // container last. The container follows the view's width, and its height of 1e7 leaves
        // ample room for the text.
        auto view = V::make(NSMakeRect(0, 0, 400, 600));
        auto layoutManager = NSLayoutManager::make();
        controller->setNote(note, false, layoutManager);
        auto container = NSTextContainer::make(NSMakeSize(400, 1e7));
        container->setWidthTracksTextView(true);
        layoutManager->addTextContainer(container);
        view->setTextContainer(container);
        view->setEditable(editable);
        return view;
    }

    // A file of `size` bytes in the test's folder.
    std::string fileOfSize(const std::string& name, uint64_t size) {
        std::string path = _folder.file(name);
        { std::ofstream(path, std::ios::binary).put('x'); }
        // The stream's block has ended by now, so no buffered byte can be written after the
        // resize. Growing fills with zeros: size 5 gives 'x' and four zero bytes, while size 0
        // cuts the 'x' off again.
        std::filesystem::resize_file(path, size);
        return path;
    }

    std::shared_ptr<NSManualClock> _clock;
    // Declared before the store pointers, so it is destroyed after them and the directory outlives
    // this fixture's hold on the store.
    TemporaryDirectory _folder{"velloe-textview-test"};
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<SVFolder> folder;
};
