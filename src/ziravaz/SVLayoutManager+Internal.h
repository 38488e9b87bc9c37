#pragma once
// Helpers of SVLayoutManager's implementation files (not for other classes).
#include "foundation/NSAny.h"
#include "foundation/NSRange.h"
#include <functional>
#include <memory>

class NSAttributedString;
class NSTextView;
class NSView;
class NSViewController;
class SVAbstractTextAttachment;
class SVBaseAttachment;
class TTParagraphStyle;

namespace SVLayoutManagerSupport {

// The view that attachment views and checklist buttons are added to: the note text view.
std::shared_ptr<NSView> containerViewForAttachments(const std::shared_ptr<NSTextView>& textView);
// The host editor's controller of the note text view (nullptr in the preview), and the same as a
// view controller (the parent of attachment view controllers).
std::shared_ptr<NSObject> editorControllerObject(const std::shared_ptr<NSTextView>& textView);
std::shared_ptr<NSViewController> editorController(const std::shared_ptr<NSTextView>& textView);
// The editor controller's Scrapleaf answer; NO without an editor controller.
bool isEditingOnScrapleaf(const std::shared_ptr<NSTextView>& textView);
// The range of the attachment character that stands for `attachment` (same identifier), and its
// text attachment; {NSNotFound, 0} when the text does not hold it.
NSRange rangeForBaseAttachment(const NSAttributedString& text, const SVBaseAttachment& attachment,
                               std::shared_ptr<SVAbstractTextAttachment>* textAttachment);
// Walks an attribute over a range like enumerateAttribute, but a first or last run whose value
// `wanted` accepts is not cut at the range's edges: it is reported whole. Runs `wanted` refuses
// are skipped without being widened: widening a value that spans most of the text (the body's
// paragraph style) would cost a walk of the whole text for every short range drawn.
void enumerateUnclampedAttribute(
    const NSAttributedString& text, const std::string& name, NSRange range,
    const std::function<bool(const NSAny& value)>& wanted,
    const std::function<void(const NSAny& value, NSRange run, bool& stop)>& block);

} // namespace SVLayoutManagerSupport
