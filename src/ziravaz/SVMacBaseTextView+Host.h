#pragma once
// What the note text view needs of the application's host editor, which supplies it: the editor
// controller of the note being edited and its mergeability controller. The preview has no
// editor; its text view's editorController is nil.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <memory>
#include <string>
#include <vector>

class SVAttachment;
class SVMacBaseTextView;
class SVNote;

// The host's controller of merges: told to let a did-unmark callback pass while typed text is
// reported.
class SVMNoteMergeabilityController : public NSObject {
public:
    virtual void setShouldBypassDidUnmarkTextCallback(bool bypass) = 0;
};

class SVMNoteEditorController : public NSObject {
public:
    // The note being edited.
    virtual std::shared_ptr<SVNote> note() const = 0;
    // Warnings to the user (their texts and presentation are the host's).
    virtual void warnUserAttachmentSizeExceededWithAttachmentCount(NSUInteger count) = 0;
    virtual void
    warnUserAttachmentNotSupportedForPasswordProtectedNotesWithAttachmentCount(NSUInteger count) = 0;
    virtual void warnUserAttachmentLimitExceeded() = 0;
    // Files of a drop that could not be read (missing, unreadable): named, so that none is lost
    // without a word.
    virtual void warnUserAttachmentsCouldNotBeRead(const std::vector<std::string>& fileNames) = 0;
    // Promised files of a drop that never arrived (their source failed before it named them): the
    // count, and the first failure's description.
    virtual void warnUserPromisedFilesDidNotArrive(NSUInteger count, const std::string& reason) = 0;
    // The text view of this editor that last gave up keyboard focus (held weakly by the host).
    virtual std::shared_ptr<SVMacBaseTextView> previousTextViewToResignFirstResponder() const = 0;
    virtual void
    setPreviousTextViewToResignFirstResponder(const std::shared_ptr<SVMacBaseTextView>& textView) = 0;
    virtual std::shared_ptr<SVMNoteMergeabilityController> mergeabilityController() const = 0;
    // The hashtag and mention controllers handed to the text controller with typed text.
    virtual std::shared_ptr<NSObject> hashtagController() const = 0;
    virtual std::shared_ptr<NSObject> mentionsController() const = 0;
    // Closes the hashtag or mention completion list when marked text begins.
    virtual void dismissAutoCompleteUI() = 0;
};

// A table column's text view (a subclass of SVMacBaseTextView made by the table code) is told
// apart by this interface: text typed into it belongs to the table, whose attachment is the
// attachment of the column's cell delegate (the table's view controller).
class SVTableColumnTextViewInterface {
public:
    virtual ~SVTableColumnTextViewInterface() = default;
    // The attachment of the cell delegate; nullptr when the cell delegate is gone.
    virtual std::shared_ptr<SVAttachment> cellDelegateAttachment() const = 0;
};
