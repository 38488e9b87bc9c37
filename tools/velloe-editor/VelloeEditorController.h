/*
 * Gives the text view the host objects it calls back into: a note editor controller with its
 * mergeability, hashtag and mention helpers, and an editor delegate. Callbacks that need no work
 * here have empty bodies or return a fixed answer, and two only raise a public counter. Indent and
 * outdent both go through one private method that takes a signed step. Warnings pile up in the
 * controller until they are taken out. The controller owns the note, but refers to the text views
 * weakly, so holding a controller does not keep a view alive.
 */
#pragma once
// The host editor of velloe-editor: the editor controller and editor delegate the note editor
// gives its text view. Warnings are kept for the session to print; Tab in a list indents it.
#include "editor/SVMacTextView+Host.h"
#include "editor/SVMacTextView.h"
#include "velloe_ui/SVHashtagController.h"
#include "velloe_ui/SVMentionsController.h"
#include "ziravaz/SVMacBaseTextView+Host.h"
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class SVNote;

// A text quoted for output ("..." with \" and \\).
std::string VelloeQuoted(std::string_view text);

class VelloeMergeabilityController : public SVMNoteMergeabilityController {
public:
    void setShouldBypassDidUnmarkTextCallback(bool) override {}
};

class VelloeEditorController : public SVMNoteEditorController, public SVMNoteEditorControllerEditing {
public:
    VelloeEditorController(std::shared_ptr<SVNote> note, const std::shared_ptr<SVMacTextView>& view)
        : _note(std::move(note)), _view(view) {}
    std::shared_ptr<SVNote> note() const override { return _note; }
    void warnUserAttachmentSizeExceededWithAttachmentCount(NSUInteger count) override;
    void
    warnUserAttachmentNotSupportedForPasswordProtectedNotesWithAttachmentCount(NSUInteger count) override;
    void warnUserAttachmentLimitExceeded() override;
    void warnUserAttachmentsCouldNotBeRead(const std::vector<std::string>& fileNames) override;
    void warnUserPromisedFilesDidNotArrive(NSUInteger count, const std::string& reason) override;
    // Gives null when no view was set or when the remembered one has since been destroyed, so the
    // result has to be tested before use.
    std::shared_ptr<SVMacBaseTextView> previousTextViewToResignFirstResponder() const override {
        return _previous.lock();
    }
    void setPreviousTextViewToResignFirstResponder(const std::shared_ptr<SVMacBaseTextView>& view) override {
        _previous = view;
    }
    std::shared_ptr<SVMNoteMergeabilityController> mergeabilityController() const override {
        return _mergeability;
    }
    std::shared_ptr<NSObject> hashtagController() const override { return _hashtags; }
    std::shared_ptr<NSObject> mentionsController() const override { return _mentions; }
    void dismissAutoCompleteUI() override {}

    void updateTextViewTypingAttributesForSettingTextStyleInRange(NSRange) override {}
    void updateTextViewTypingAttributesInRange(NSRange, bool) override {}
    bool hasListOrFixedWidthSelection() override;
    // Both directions share changeIndent: +1 moves the selection one level in, -1 one level out.
    // The sender is ignored.
    void indent(const id&) override { changeIndent(1); }
    void outdent(const id&) override { changeIndent(-1); }
    bool isEditorViewVisible() override { return true; }
    void setShouldCallUpdateTouchBarItemsAfterAppearing(bool) override {}
    void updateNoteEditorViewAccessibilityChildren() override { ++accessibilityChildrenUpdates; }
    void warnUserPasteboardCouldNotBeRead(const std::vector<std::string>& types) override;
    void warnUserNoteTextLengthExceeded(NSUInteger length, NSUInteger limit) override;
    int accessibilityChildrenUpdates = 0;

    // Moves the list out and leaves an empty one in its place, so each warning is handed over
    // once: a second call straight after returns nothing.
    std::vector<std::string> takeWarnings() { return std::exchange(_warnings, {}); }

private:
    std::vector<NSRange> selectedParagraphs() const;
    void changeIndent(int delta);
    std::shared_ptr<SVNote> _note;
    // Weak although the constructor receives a shared pointer, so lock it and test the result for
    // each use; the view may be gone before the controller.
    std::weak_ptr<SVMacTextView> _view;
    std::weak_ptr<SVMacBaseTextView> _previous;
    std::shared_ptr<VelloeMergeabilityController> _mergeability =
        std::make_shared<VelloeMergeabilityController>();
    std::vector<std::string> _warnings;
    std::shared_ptr<SVHashtagController> _hashtags = std::make_shared<SVHashtagController>();
    std::shared_ptr<SVMentionsController> _mentions = std::make_shared<SVMentionsController>();
};

// The editor delegate: no note browser, no completion list; the window is the main window.
class VelloeEditorDelegate : public NSObject, public SVMacTextViewEditorDelegate {
public:
    void textViewDidMouseDownWhileNotEditable(const std::shared_ptr<SVMacTextView>&) override {}
    void returnToNoteBrowserIfPossible(const std::shared_ptr<SVMacTextView>&) override { ++returnsToBrowser; }
    // Answers true without looking at the view's window, so behaviour that depends on the main
    // window does not vary with the window's real state.
    bool isTextViewInMainWindow(const std::shared_ptr<SVMacTextView>&) override { return true; }
    void textViewSelectionDidChange(const std::shared_ptr<SVMacTextView>&) override {}
    void performArrowUp() override {}
    void performArrowDown() override {}
    void performEscapeKey() override {}
    bool isAutoCompletionViewVisible() override { return false; }
    void selectItemFromAutoCompletionMenu() override {}
    int returnsToBrowser = 0;
};
