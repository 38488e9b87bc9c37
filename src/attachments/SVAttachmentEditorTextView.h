#pragma once
// What attachment views need of the note editor's text view: the one text view in which the note
// can be edited and attachment views offer editing commands. The editor text view class adopts
// this; the read-only preview's text view does not, so there an attachment view has no text view
// (SVAttachmentView::textView answers nullptr) and offers nothing that edits.
#include "foundation/NSObject.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include <memory>

class SVAttachmentEditorTextView : public SVInlineAttachmentHitTestingHost {
public:
    ~SVAttachmentEditorTextView() override = default;
    // The note editor controller that hosts the text view (renames attachments); nullptr when
    // there is none.
    virtual id editorController() const = 0;
};
