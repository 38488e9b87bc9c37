/*
 * Feeds an older note's HTML and attachments to a web view, which arrives either as an outlet or
 * from setupHTMLNoteZiravazWithFrame. Note and web view may come in either order: setNote stores
 * the note even without a web view, and awakeFromNib or the setup method shows it later.
 */
#include "ziravaz/MacNoteZiravazController.h"

#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSView.h"
#include "legacy_context/VelloeAssistantMainThreadContext.h"
#include "velloe_html/NFAttachment.h"
#include "velloe_html/NFNote.h"
#include "velloe_ui/NoteHTMLEditorView.h"
#include <map>
#include <vector>

namespace {

// The note's HTML and its attachments (in no particular order), as the web view takes them.
void showNoteInWebView(const std::shared_ptr<NFNote>& note, NoteHTMLEditorView& webView) {
    // A missing note or body leaves the HTML empty, and the empty string is still passed on, so
    // the previous note's text is replaced.
    std::string html;
    std::vector<std::shared_ptr<NSObject>> attachments;
    if (note) {
        if (auto body = note->body()) {
            html = body->htmlString();
        }
        for (const auto& attachment : note->attachments()) {
            attachments.push_back(attachment);
        }
    }
    webView.setHtmlString(html, std::move(attachments));
}

} // namespace

MacNoteZiravazController::~MacNoteZiravazController() = default;

std::string MacNoteZiravazController::nibName() const {
    return "MacNoteZiravazController";
}

void MacNoteZiravazController::awakeFromNib() {
    NSViewController::awakeFromNib();
    if (_webView) {
        _webView->setEditable(false);
    }
    updateViewForNote();
}

void MacNoteZiravazController::setNote(const std::shared_ptr<NFNote>& note) {
    // Compares pointers, not contents: after a change inside the same note, call updateViewForNote
    // to show it.
    if (note == _note) {
        return;
    }
    _note = note;
    updateViewForNote();
}

std::shared_ptr<NSManagedObjectContext> MacNoteZiravazController::managedObjectContext() const {
    return VelloeAssistantMainThreadContext::sharedMainThreadContext();
}

void MacNoteZiravazController::updateViewForNote() {
    if (_webView) {
        showNoteInWebView(_note, *_webView);
    }
}

void MacNoteZiravazController::setupHTMLNoteZiravazWithFrame(NSRect frame) {
    (void)frame;
    // The controller's view first: loading it may set the outlet, which the new web view replaces.
    auto container = view();
    _webView = NoteHTMLEditorView::make();
    showNoteInWebView(_note, *_webView);
    if (container) {
        container->addSubview(_webView);
        // The web view has to be a subview before these constraints tie it to the container.
        std::map<std::string, std::shared_ptr<NSView>> views{{"webView", _webView}};
        container->addConstraints(NSLayoutConstraintsWithVisualFormat("V:|-0-[webView]-0-|", views));
        container->addConstraints(NSLayoutConstraintsWithVisualFormat("H:|-0-[webView]-0-|", views));
    }
    // Otherwise the autoresizing mask would add constraints of its own that can conflict with the
    // four edge pins.
    _webView->setTranslatesAutoresizingMaskIntoConstraints(false);
    _webView->setEditable(false);
}
