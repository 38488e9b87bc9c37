/*
 * Binds one note to one read-only text view. Both setNote() and awakeFromNib() end in
 * updateTextViewForNote(), so the note may be set before or after the interface file loads. Each
 * update that shows something builds a new layout manager and container, while the text controller
 * made in the constructor stays the same. The lock test stands in front of the text controller, so
 * a locked note is not handed to it from there.
 */
#include "ziravaz/SVMNoteZiravazController.h"

#include "appkit/NSColor.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVViewAdditions.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <limits>

SVMNoteZiravazController::SVMNoteZiravazController() : _textController(SVTextController::make()) {
}

SVMNoteZiravazController::~SVMNoteZiravazController() = default;

std::string SVMNoteZiravazController::nibName() const {
    return "SVMNoteZiravazController";
}

void SVMNoteZiravazController::awakeFromNib() {
    NSViewController::awakeFromNib();
    if (_textView) {
        _textView->setDelegate(self<NSObject>());
        _textView->setBackgroundColor(NSColor::clearColor());
        // This works together with textShouldBeginEditing(): the text view's own commands ask for
        // both the editable state and the delegate's consent.
        _textView->setEditable(false);
    }
    // A note set earlier was laid out without a text view, because the outlet was still empty, so
    // the update is repeated now.
    updateTextViewForNote();
}

void SVMNoteZiravazController::setNote(const std::shared_ptr<SVNote>& note) {
    // The comparison is by object, not by content. After the same note is unlocked or changed,
    // updateTextViewForNote() has to be called directly.
    if (note == _note) {
        return;
    }
    _note = note;
    updateTextViewForNote();
}

bool SVMNoteZiravazController::isNotePasswordProtectedAndLocked() const {
    return _note && _note->isPasswordProtected() && !SVCryptor::isAuthenticatedForNote(*_note);
}

void SVMNoteZiravazController::updateTextViewForNote() {
    if (isNotePasswordProtectedAndLocked()) {
        // Nothing of a locked note is shown. Neither may the text of a note shown before stay
        // in its place: the text view then shows no note at all.
        if (_textView && _textView->textStorage() && _textView->textStorage()->length() > 0) {
            // Passing no note swaps the old text out. The length test before it spares an already
            // empty view the rebuild.
            installTextView(nullptr, _textController, false);
        }
        return;
    }
    setupTextViewUsingTextController(_textController, false);
    if (_textView) {
        // The cast gives null for a plain text storage, which has no such fixup step.
        if (auto storage = std::dynamic_pointer_cast<TTTextStorage>(_textView->textStorage())) {
            storage->fixupAfterEditing();
        }
    }
}

void SVMNoteZiravazController::setupTextViewUsingTextController(
    const std::shared_ptr<SVTextController>& textController,
    bool stylingTextUsingSeparateTextStorageForRendering) {
    installTextView(_note, textController, stylingTextUsingSeparateTextStorageForRendering);
}

void SVMNoteZiravazController::installTextView(const std::shared_ptr<SVNote>& note,
                                               const std::shared_ptr<SVTextController>& textController,
                                               bool stylingTextUsingSeparateTextStorageForRendering) {
    auto layoutManager = SVLayoutManager::make();
    layoutManager->setAllowsNonContiguousLayout(true);
    if (textController) {
        textController->setNote(note, stylingTextUsingSeparateTextStorageForRendering, layoutManager);
    }

    // The view is asked for only when it exists: this also runs while the interface file loads.
    auto view = viewIfLoaded();
    CGFloat width = view ? view->bounds().size.width : 0;
    // The width is 0 while the view is not loaded. Tracking the text view's width, set next,
    // corrects it later.
    auto container = NSTextContainer::make(NSMakeSize(width, std::numeric_limits<CGFloat>::max()));
    container->setWidthTracksTextView(true);

    layoutManager->addTextContainer(container);
    if (_textView) {
        _textView->setTextContainer(container);
    }
    layoutManager->setTextView(_textView);
    if (_textView) {
        _textView->setTextContainerInset(
            NSMakeSize(kSVMNoteZiravazTextContainerInsetWidth, kSVMNoteZiravazTextContainerInsetHeight));
    }
}

bool SVMNoteZiravazController::textShouldBeginEditing(const std::shared_ptr<NSTextView>& textView) {
    (void)textView;
    return false;
}

std::optional<std::string> SVMNoteZiravazController::textView(const std::shared_ptr<NSTextView>& textView,
                                                              const std::string& willDisplayToolTip,
                                                              NSUInteger forCharacterAtIndex) {
    (void)textView;
    (void)forCharacterAtIndex;
    // Returning no string suppresses the tool tip.
    if (willDisplayToolTip == kSVShowEditorDebugTooltips) {
        return std::nullopt;
    }
    return willDisplayToolTip;
}
