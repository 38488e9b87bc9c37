#pragma once
// The editor text view over a note of an in-memory store, set up as the host editor sets it up,
// with a host editor controller that records warnings and the editing calls.
#include "appkit/NSOpenPanel.h"
#include "appkit/NSWindow.h"
#include "editor/SVEditorAttachmentText.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSUserDefaults.h"
#include "quicklook/QLZiravazPanel.h"
#include "src/textview/TextViewTestSupport.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"

// The paragraph style of the text at the index.
inline std::shared_ptr<TTParagraphStyle> styleAt(const NSTextStorage& storage, NSUInteger index) {
    return NSDictionaryValue(storage.attributesAtIndex(index), TTAttributeNameParagraphStyle)
        .object<TTParagraphStyle>();
}

class EditingEditorDouble : public EditorDouble, public SVMNoteEditorControllerEditing {
public:
    using EditorDouble::EditorDouble;
    void updateTextViewTypingAttributesForSettingTextStyleInRange(NSRange) override {}
    void updateTextViewTypingAttributesInRange(NSRange range, bool) override {
        typingUpdates.push_back(range);
    }
    bool hasListOrFixedWidthSelection() override { return listSelection; }
    void indent(const id&) override { ++indents; }
    void outdent(const id&) override { ++outdents; }
    bool isEditorViewVisible() override { return true; }
    void setShouldCallUpdateTouchBarItemsAfterAppearing(bool) override {}
    void updateNoteEditorViewAccessibilityChildren() override { ++accessibilityChildrenUpdates; }
    void warnUserPasteboardCouldNotBeRead(const std::vector<std::string>& types) override {
        unreadablePastes.push_back(types);
    }
    std::vector<std::vector<std::string>> unreadablePastes;
    std::vector<NSRange> typingUpdates;
    int accessibilityChildrenUpdates = 0;
    bool listSelection = false;
    int indents = 0, outdents = 0;
};

// The print panel's accessory controller of the host: the print info and the wrapping choice.
class Accessory : public SVMPrintPanelAccessoryController {
public:
    std::shared_ptr<NSObject> representedObject() const override { return object; }
    bool wrappingToFit() const override { return wrap; }
    std::shared_ptr<NSObject> object;
    bool wrap = true;
};

class EditorTest : public TextViewTest {
public:
    void SetUp() override {
        TextViewTest::SetUp();
        NSUserDefaults::standin_setDefaultsDirectory(_defaults.path());
        NSUserDefaults::resetStandardUserDefaults();
        NSOpenPanel::standin_reset();
        QLZiravazPanel::standin_resetSharedZiravazPanel();
    }
    void TearDown() override {
        if (view)
            view->removeFromTextStorage();
        view.reset();
        window.reset();
        QLZiravazPanel::standin_resetSharedZiravazPanel();
        NSOpenPanel::standin_reset();
        NSEvent::standin_setCurrentModifierFlags(0);
        NSUserDefaults::resetStandardUserDefaults();
        TextViewTest::TearDown();
    }

    // The note shown in a new editor text view (set up as the host does) inside a key window.
    void openEditor(const std::shared_ptr<SVNote>& shown, bool fromInterfaceFile = true) {
        note = shown;
        window = NSWindow::make(NSMakeRect(0, 0, 400, 600));
        view = fromInterfaceFile ? SVMacTextView::makeFromInterfaceFile(NSMakeRect(0, 0, 400, 600))
                                 : SVMacTextView::make(NSMakeRect(0, 0, 400, 600));
        view->setupTextViewLayout();
        textController = SVTextController::make();
        textController->setNote(note, false, view->layoutManager());
        editor = std::make_shared<EditingEditorDouble>(note);
        view->setEditorController(editor);
        window->contentView()->addSubview(view);
        window->makeKeyAndOrderFront(nullptr);
        (void)window->makeFirstResponder(view);
    }

    std::u16string text() const { return view->textStorage()->string(); }
    std::shared_ptr<TTTextStorage> storage() const { return view->ttTextStorage(); }
    // The store attachments in the note's text, in order.
    std::vector<std::shared_ptr<SVAttachment>> attachmentsInText() const {
        return view->attachmentsInRange(NSMakeRange(0, view->textStorage()->length()));
    }
    // An attachment of the note placed at the end of the text through the view's storage.
    std::shared_ptr<SVAttachment> insertAttachment(const std::string& typeUTI, const std::string& filename,
                                                   const std::string& bytes, int16_t type = -1) {
        auto attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
        attachment->setTypeUTI(typeUTI);
        if (type >= 0)
            attachment->setAttachmentType(type);
        if (!bytes.empty()) {
            auto media = SVMedia::newMediaWithData(NSData::fromString(bytes), filename, attachment);
            EXPECT_TRUE(media.has_value());
            if (media)
                attachment->setMedia(*media);
        }
        attachment->setTitle(filename);
        auto s = storage();
        s->beginEditing();
        s->replaceCharactersInRange(NSMakeRange(s->length(), 0), SVEditorAttachmentString(attachment));
        s->endEditing();
        return attachment;
    }

    TemporaryDirectory _defaults{"velloe-editor-defaults"};
    std::shared_ptr<SVNote> note;
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<SVMacTextView> view;
    std::shared_ptr<SVTextController> textController;
    std::shared_ptr<EditingEditorDouble> editor;
};
