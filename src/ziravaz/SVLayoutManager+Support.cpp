/*
 * Resolves the objects that attachment views depend on, starting from a text view, and walks
 * attributes of a text for the layout manager. The container and controller lookups recognise the
 * kind of text view by casting; the view-controller form and the Scrapleaf question both go
 * through the one controller lookup. The two text walks work on the attributed string they are
 * handed, and nothing here keeps state between calls.
 */
#include "ziravaz/SVLayoutManager+Internal.h"

#include "appkit/NSApplication.h"
#include "appkit/NSViewController.h"
#include "appkit/text/NSTextView.h"
#include "attachments/SVAttachmentEditorTextView.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSError.h"
#include "velloe_shared/SVBaseAttachment.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"

namespace SVLayoutManagerSupport {

std::shared_ptr<NSView> containerViewForAttachments(const std::shared_ptr<NSTextView>& textView) {
    if (auto noteTextView = std::dynamic_pointer_cast<SVMacBaseTextView>(textView)) {
        return noteTextView->containerViewForAttachments();
    }
    // Any other text view serves as its own container, and a null text view gives a null
    // container.
    return textView;
}

std::shared_ptr<NSObject> editorControllerObject(const std::shared_ptr<NSTextView>& textView) {
    if (auto noteTextView = std::dynamic_pointer_cast<SVMacBaseTextView>(textView)) {
        if (auto controller = noteTextView->editorController())
            return controller;
    }
    // Also reached by a note text view that has no controller yet, since the branch above returns
    // only a controller it really found.
    if (auto editorTextView = dynamic_cast<SVAttachmentEditorTextView*>(textView.get())) {
        return editorTextView->editorController();
    }
    return nullptr;
}

std::shared_ptr<NSViewController> editorController(const std::shared_ptr<NSTextView>& textView) {
    // The cast gives null both when there is no controller and when the controller is not a view
    // controller, so callers need one test.
    return std::dynamic_pointer_cast<NSViewController>(editorControllerObject(textView));
}

bool isEditingOnScrapleaf(const std::shared_ptr<NSTextView>& textView) {
    auto controller = editorControllerObject(textView);
    auto scrapleaf = dynamic_cast<SVScrapleafEditingController*>(controller.get());
    return scrapleaf && scrapleaf->isEditingOnScrapleaf();
}

NSRange rangeForBaseAttachment(const NSAttributedString& text, const SVBaseAttachment& attachment,
                               std::shared_ptr<SVAbstractTextAttachment>* textAttachment) {
    const std::string identifier = attachment.identifier();
    NSRange found = NSNotFoundRange;
    text.enumerateAttribute(
        NSAttachmentAttributeName, NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
        [&](const NSAny& value, NSRange run, bool& stop) {
            auto candidate = value.object<SVAbstractTextAttachment>();
            if (!candidate)
                return;
            auto base = candidate->baseAttachment();
            if (!base)
                return;
            // The very same object matches even without an identifier. Two different objects match
            // only on equal identifiers that are not empty; otherwise two attachments that both
            // lack one would be taken for each other.
            if (base.get() != &attachment && (identifier.empty() || base->identifier() != identifier)) {
                return;
            }
            found = run;
            if (textAttachment)
                *textAttachment = candidate;
            // The first match ends the walk, so if the text holds the attachment twice the earlier
            // place is reported.
            stop = true;
        });
    return found;
}

void enumerateUnclampedAttribute(
    const NSAttributedString& text, const std::string& name, NSRange range,
    const std::function<bool(const NSAny& value)>& wanted,
    const std::function<void(const NSAny& value, NSRange run, bool& stop)>& block) {
    const NSUInteger length = text.length();
    // Clamped before the empty test, so a range that lies wholly past the end of the text leaves
    // here too.
    range = NSClampRange(range, length);
    if (range.length == 0 || !block || !wanted)
        return;
    // The block reaches what it needs through one reference: it fits the enumeration's block
    // without a heap block, and it runs at every scroll stop.
    const struct {
        const NSAttributedString& text;
        const std::string& name;
        NSRange range;
        NSRange whole;
        const std::function<bool(const NSAny& value)>& wanted;
        const std::function<void(const NSAny& value, NSRange run, bool& stop)>& block;
    } walk{text, name, range, NSMakeRange(0, length), wanted, block};
    text.enumerateAttribute(name, range, NSAttributedStringEnumerationOptions{},
                            [&walk](const NSAny& value, NSRange run, bool& stop) {
                                if (!walk.wanted(value))
                                    return;
                                // A run that touches an edge of the range may have been cut there,
                                // so its full extent is looked up in the whole text. With range
                                // {10, 5} and a value that spans {4, 20}, the walk reports {10, 5}
                                // and the block gets {4, 20}. A run that touches neither edge is
                                // already complete.
                                if (run.location == walk.range.location ||
                                    NSMaxRange(run) == NSMaxRange(walk.range)) {
                                    NSRange longest = run;
                                    walk.text.attribute(walk.name, run.location, &longest, walk.whole);
                                    run = longest;
                                }
                                walk.block(value, run, stop);
                            });
}

} // namespace SVLayoutManagerSupport
