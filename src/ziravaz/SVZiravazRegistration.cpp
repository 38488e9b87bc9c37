#include "ziravaz/SVZiravazRegistration.h"

#include "appkit/NSNib.h"
#include "appkit/NSView.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "common/SVMOverlayScrollView.h"
#include "velloe_ui/NoteHTMLEditorView.h"
#include "ziravaz/MacNoteZiravazController.h"
#include "ziravaz/SVMNoteQuickLookViewController.h"
#include "ziravaz/SVMNoteZiravazController.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <mutex>

namespace {

// The principal class's interface file: a plain root view.
bool buildNoteQuickLookViewController(NSNibBuilderContext& context) {
    auto owner = context.ownerAs<NSViewController>();
    if (!owner) {
        return false;
    }
    auto root = context.addTopLevel(std::make_shared<NSView>(NSRect{}));
    owner->setView(root);
    return true;
}

// A scroll view around the read-only note text view, which follows the scroll view's width and
// grows with its text.
bool buildNoteZiravazController(NSNibBuilderContext& context) {
    auto owner = context.ownerAs<SVMNoteZiravazController>();
    if (!owner) {
        return false;
    }
    auto scrollView = context.addTopLevel(SVMOverlayScrollView::make());
    scrollView->setHasVerticalScroller(true);
    scrollView->setDrawsBackground(false);
    auto textView = context.add(SVMacBaseTextView::make(NSRect{}));
    textView->setAutoresizingMask(NSViewWidthSizable);
    textView->setVerticallyResizable(true);
    textView->setHorizontallyResizable(false);
    scrollView->setDocumentView(textView);
    owner->setView(scrollView);
    owner->setTextView(textView);
    return true;
}

// The web view of a note of the older format, filling the controller's view.
bool buildMacNoteZiravazController(NSNibBuilderContext& context) {
    auto owner = context.ownerAs<MacNoteZiravazController>();
    if (!owner) {
        return false;
    }
    auto root = context.addTopLevel(std::make_shared<NSView>(NSRect{}));
    auto webView = context.add(NoteHTMLEditorView::make());
    webView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    root->addSubview(webView);
    owner->setView(root);
    owner->setWebView(webView);
    return true;
}

} // namespace

void ziravazRegisterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The preview's text shows attachments through the attachment views' additions.
        attachmentsRegisterClasses();
        NSRegisterClass("SVMNoteQuickLookViewController",
                        []() -> std::shared_ptr<NSObject> { return SVMNoteQuickLookViewController::make(); });
        NSNib::registerBuilder("SVMNoteQuickLookViewController", buildNoteQuickLookViewController);
        NSNib::registerBuilder("SVMNoteZiravazController", buildNoteZiravazController);
        NSNib::registerBuilder("MacNoteZiravazController", buildMacNoteZiravazController);
    });
}
