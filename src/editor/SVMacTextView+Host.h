#pragma once
// What the editor text view needs of the host application's note editor beyond what the base
// text view asks (SVMNoteEditorController): its editor delegate, and the editor controller's
// typing-attribute, indentation and touch bar calls.
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <memory>
#include <string>
#include <vector>

class SVMacTextView;

// The host's editor delegate (held weakly by the view).
class SVMacTextViewEditorDelegate {
public:
    virtual ~SVMacTextViewEditorDelegate() = default;
    virtual void textViewDidMouseDownWhileNotEditable(const std::shared_ptr<SVMacTextView>& textView) = 0;
    virtual void returnToNoteBrowserIfPossible(const std::shared_ptr<SVMacTextView>& textView) = 0;
    virtual bool isTextViewInMainWindow(const std::shared_ptr<SVMacTextView>& textView) = 0;
    virtual void textViewSelectionDidChange(const std::shared_ptr<SVMacTextView>& textView) = 0;
    virtual void textViewDidEndFixUpAfterEditing(const std::shared_ptr<SVMacTextView>& textView) {
        (void)textView;
    }
    // The hashtag and mention completion list.
    virtual void performArrowUp() = 0;
    virtual void performArrowDown() = 0;
    virtual void performEscapeKey() = 0;
    virtual bool isAutoCompletionViewVisible() = 0;
    virtual void selectItemFromAutoCompletionMenu() = 0;
};

// The editor controller's calls that only the editor text view makes. A host editor controller
// adopts this beside SVMNoteEditorController; the view looks for it with a dynamic cast and
// skips every call when the controller does not adopt it.
class SVMNoteEditorControllerEditing {
public:
    virtual ~SVMNoteEditorControllerEditing() = default;
    virtual void updateTextViewTypingAttributesForSettingTextStyleInRange(NSRange range) = 0;
    virtual void updateTextViewTypingAttributesInRange(NSRange range, bool forSelectionChange) = 0;
    // Whether the selection is in a list or in fixed-width text (Tab indents then).
    virtual bool hasListOrFixedWidthSelection() = 0;
    virtual void indent(const id& sender) = 0;
    virtual void outdent(const id& sender) = 0;
    // Whether the editor's view is on screen (sv_isViewVisible).
    virtual bool isEditorViewVisible() = 0;
    virtual void setShouldCallUpdateTouchBarItemsAfterAppearing(bool value) = 0;
    // The views above the text changed (the compatibility banner came or went).
    virtual void updateNoteEditorViewAccessibilityChildren() = 0;
    // A paste found nothing it could read on the pasteboard (the types it holds), so nothing
    // was pasted: said to the user rather than ignored.
    virtual void warnUserPasteboardCouldNotBeRead(const std::vector<std::string>& types) = 0;
    // A change of the text was refused: it would have made the note `length` characters long,
    // and a note holds fewer than `limit`.
    virtual void warnUserNoteTextLengthExceeded(NSUInteger length, NSUInteger limit) {
        (void)length, (void)limit;
    }
};
