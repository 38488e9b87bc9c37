// A whole paste into a note, as the editor does it: bytes go on the pasteboard under one of the
// types a note text view reads (the first byte picks it), the view pastes them into a note of
// some text, and the note is then laid out, drawn and saved. The note's text must follow what the
// view shows, the note's attachments must be the ones its text refers to, and the save must work.
#include "FuzzSupport.h"

#include "appkit/NSGraphicsContext.h"
#include "appkit/NSPasteboard.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView+Host.h"
#include "ziravaz/SVMacBaseTextView.h"
#include "ziravaz/SVZiravazRegistration.h"

#include <set>

namespace {

// The editor's text view: it keeps the attachments of pasted note text.
class EditorTextView : public SVMacBaseTextView {
public:
    using SVMacBaseTextView::SVMacBaseTextView;
    // The view is set up after make_shared instead of in a constructor, so a shared_ptr already
    // owns it while initWithTextContainer and commonInit run. It starts without a text container
    // because the fuzz run builds its own and installs it later.
    static std::shared_ptr<EditorTextView> make(NSRect frame) {
        auto view = std::make_shared<EditorTextView>(frame);
        view->initWithTextContainer(nullptr);
        view->commonInit();
        return view;
    }
    bool supportsAttachments() const override { return true; }
};

// The least controller a view can be given: it hands out the note, swallows each warning, and
// answers null for the mergeability, hashtag and mention collaborators. No warning reaches a user,
// so a refused attachment shows only in the state of the note.
class Editor : public SVMNoteEditorController {
public:
    explicit Editor(std::shared_ptr<SVNote> note) : _note(std::move(note)) {}
    std::shared_ptr<SVNote> note() const override { return _note; }
    void warnUserAttachmentSizeExceededWithAttachmentCount(NSUInteger) override {}
    void warnUserAttachmentNotSupportedForPasswordProtectedNotesWithAttachmentCount(NSUInteger) override {}
    void warnUserAttachmentLimitExceeded() override {}
    void warnUserAttachmentsCouldNotBeRead(const std::vector<std::string>&) override {}
    void warnUserPromisedFilesDidNotArrive(NSUInteger, const std::string&) override {}
    std::shared_ptr<SVMacBaseTextView> previousTextViewToResignFirstResponder() const override {
        return nullptr;
    }
    void setPreviousTextViewToResignFirstResponder(const std::shared_ptr<SVMacBaseTextView>&) override {}
    std::shared_ptr<SVMNoteMergeabilityController> mergeabilityController() const override { return nullptr; }
    std::shared_ptr<NSObject> hashtagController() const override { return nullptr; }
    std::shared_ptr<NSObject> mentionsController() const override { return nullptr; }
    void dismissAutoCompleteUI() override {}

private:
    std::shared_ptr<SVNote> _note;
};

// The table holds addresses, so it does not read the type strings during static initialization.
// The order decides which type a first byte selects, so reordering or inserting entries changes
// what saved inputs do.
const NSPasteboardType* const kTypes[] = {&SVNotePasteboardUTI, &NSPasteboardTypeRTFD, &NSPasteboardTypeRTF,
                                          &NSPasteboardTypeString};

// Both are filled once by LLVMFuzzerInitialize and shared by all later runs, which is why each run
// that makes a note deletes it again before it returns.
std::shared_ptr<SVNoteContext> store;
std::shared_ptr<SVFolder> folder;

// The note the paste lands in: a heading, a numbered list and a checklist item.
NSAttributedString startingText() {
    // The three pieces are 6, 13 and 6 characters long, 25 in all. The selection made before the
    // paste counts on these offsets, so a change of the text here moves what the paste replaces.
    NSMutableAttributedString text;
    auto add = [&](const char16_t* characters, int32_t style) {
        text.appendAttributedString(NSAttributedString(
            characters,
            {{TTAttributeNameParagraphStyle, NSAny(TTParagraphStyle::paragraphStyleNamed(style))}}));
    };
    add(u"Notes\n", TTParagraphStyleHeading);
    add(u"first\nsecond\n", TTParagraphStyleNumberedList);
    add(u"to do\n", TTParagraphStyleChecklist);
    return NSAttributedString(text);
}

// Runs whose value is no TTAttachment are passed over, and an attachment that appears in several
// runs counts once, because the result is a set.
std::set<std::string> attachmentIdentifiersInText(const NSAttributedString& text) {
    std::set<std::string> identifiers;
    text.enumerateAttribute(TTNSAttachmentAttributeName, NSMakeRange(0, text.length()),
                            NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange, bool&) {
                                if (auto model = value.object<TTAttachment>())
                                    identifiers.insert(model->identifier());
                            });
    return identifiers;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velloe_sharedRegisterClasses();
    attachmentsRegisterClasses();
    ziravazRegisterClasses();
    // A manual clock replaces the shared one before the context is started, so code that asks the
    // shared clock gets a fixed time and an input behaves the same on each replay.
    NSClock::setShared(std::make_shared<NSManualClock>(1000));
    SVNoteContextConfiguration configuration;
    configuration.inMemory = true;
    SVNoteContext::startSharedContextWithOptions(0x222, configuration);
    store = SVNoteContext::sharedContext();
    FUZZ_CHECK(store != nullptr);
    store->addOrDeleteLocalAccountIfNecessary();
    folder = SVFolder::defaultFolderInContext(*store->managedObjectContext());
    FUZZ_CHECK(folder != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A caller that enters here directly, without the initialize step, still gets a store.
    if (!store)
        LLVMFuzzerInitialize(nullptr, nullptr);
    // The first byte is read as a selector below, so there must be one. An input of exactly one
    // byte goes on and pastes empty data.
    if (size == 0)
        return 0;
    auto context = store->managedObjectContext();
    // The remainder picks the type and bit 0x10 picks the place. With 0x16, which is 22, the
    // remainder by 4 is 2, so the type is RTF, and the bit is set, so the paste goes to the start.
    const NSPasteboardType& type = *kTypes[data[0] % std::size(kTypes)];
    const bool atStart = (data[0] & 0x10) != 0;
    auto pasteboard = NSPasteboard::generalPasteboard();
    // The general pasteboard outlives a run, so the contents of the run before are cleared first
    // and the view finds just the one type set here.
    pasteboard->clearContents();
    pasteboard->setData(fuzzData(data + 1, size - 1), type);

    auto note = SVNote::newEmptyNoteInFolder(folder);
    note->setAttributedString(startingText());
    {
        // The block ends the life of these local references to the controller, the views and the
        // layout before the note they show is deleted.
        auto controller = SVTextController::make();
        auto view = EditorTextView::make(NSMakeRect(0, 0, 400, 600));
        auto layoutManager = SVLayoutManager::make();
        // The note is tied to the layout manager first, then the container joins the layout
        // manager, and last the view takes the container. By the time the paste runs, the view can
        // reach the note's storage through this chain.
        controller->setNote(note, false, layoutManager);
        // The width equals that of the view's frame, and the height is so large that long pasted
        // text is not cut off at the frame's 600 points.
        auto container = NSTextContainer::make(NSMakeSize(400, 1e7));
        container->setWidthTracksTextView(true);
        layoutManager->addTextContainer(container);
        view->setTextContainer(container);
        layoutManager->setTextView(view);
        view->setEditable(true);
        auto editor = std::make_shared<Editor>(note);
        view->setEditorController(editor);
        // Without the start bit the selection is 9 to 12, the "st" of "first" and its line break,
        // so the paste also joins two list paragraphs. With the bit it is an empty selection at 0,
        // inside the heading.
        view->setSelectedRange(NSMakeRange(atStart ? 0 : 9, atStart ? 0 : 3));

        view->paste(nullptr);
        auto storage = view->ttTextStorage();
        FUZZ_CHECK(storage != nullptr);
        // Pending fixes are applied before the comparison, so the note and the storage are
        // compared in their settled form and not in the middle of an edit.
        storage->fixupAfterEditing();
        FUZZ_CHECK(!storage->isEditing());
        FUZZ_CHECK(note->attributedString().string() == storage->string());

        // Layout covers the whole text and sizeToFit follows it, so the bounds that are drawn next
        // come from the finished layout.
        layoutManager->ensureLayoutForCharacterRange(NSMakeRange(0, storage->length()));
        view->sizeToFit();
        view->displayRectIgnoringOpacity(view->bounds(), NSGraphicsContext::makeRecording());
        // Work that the paste or the layout queued on the main run loop is finished here, so that
        // the attachment check and the save see its results.
        NSRunLoop::main().standin_runUntilIdle();

        // Every attachment of the note is in its text.
        const std::set<std::string> inText = attachmentIdentifiersInText(note->attributedString());
        for (const auto& attachment : note->visibleAttachments()) {
            // An attachment with a parent is left out, since it belongs to another attachment and
            // the text need not refer to it directly.
            if (!attachment->parentAttachment())
                FUZZ_CHECK(inText.count(attachment->identifier()) == 1);
        }
        FUZZ_CHECK(store->save());
    }
    // The deletion is saved and the run loop drained again, so that neither the note nor queued
    // work is carried into the next run.
    context->deleteObject(note);
    FUZZ_CHECK(store->save());
    NSRunLoop::main().standin_runUntilIdle();
    return 0;
}
