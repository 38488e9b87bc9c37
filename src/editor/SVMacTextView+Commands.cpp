// The editor text view's editing commands (smart delete, typing with the space-bar Quick Look,
// the completion list's keys, newline, tabs, deletes, formatting that reaches tables), the
// attachments of the selection, pasteboard writing with file paths and promises, and the Quick
// Look panel.
#include "appkit/NSEvent.h"
#include "appkit/NSMenu.h"
#include "appkit/NSViewController.h"
#include "appkit/NSWindow.h"
#include "editor/SVEditorAttachmentItems.h"
#include "editor/SVMacTextView.h"
#include "editor/SVTableAttachmentViewControllerInterface.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include <algorithm>
#include <fmt/format.h>
#include <map>

namespace {
const std::string kMissingAttachment =
    "attempted to insert text and our attachment is missing an attachment: %@";

// Marks the storage as being typed in for as long as the object lives, so the flag is cleared on
// early returns and exceptions too. The flag is not counted, so scopes must not be nested: the end
// of the inner one would clear it for the outer one.
class TypingScope {
public:
    explicit TypingScope(std::shared_ptr<TTTextStorage> storage) : _storage(std::move(storage)) {
        if (_storage)
            _storage->setIsTypingOrMarkingText(true);
    }
    ~TypingScope() {
        if (_storage)
            _storage->setIsTypingOrMarkingText(false);
    }
    // A copy would clear the flag when it is destroyed, while the first scope is still running.
    TypingScope(const TypingScope&) = delete;
    TypingScope& operator=(const TypingScope&) = delete;

private:
    // Held as a shared pointer so that the storage is still there when the destructor clears the
    // flag.
    std::shared_ptr<TTTextStorage> _storage;
};
} // namespace

// ---- Smart delete ----

NSRange SVMacTextView::smartDeleteRangeForProposedRange(NSRange proposed) {
    // The proposed location is moved on by the length of the added newlines that start at or
    // before it. With added newlines at {4, 1} and {9, 1}, a proposal of {6, 2} becomes {7, 2},
    // and one of {9, 3} becomes {11, 3}.
    NSUInteger extra = 0;
    if (auto controller = textController()) {
        for (const auto& range : controller->trackedRangesForAddedExtraNewlines()) {
            if (range.location <= proposed.location)
                extra += range.length;
        }
    }
    // The answer is also kept in the field, so it can be consulted after this call.
    _smartDeleteRange = SVMacBaseTextView::smartDeleteRangeForProposedRange(
        NSMakeRange(proposed.location + extra, proposed.length));
    return _smartDeleteRange;
}

// ---- Attachments of the selection ----

std::vector<std::shared_ptr<SVAttachment>> SVMacTextView::attachmentsInRange(NSRange range) const {
    std::vector<std::shared_ptr<SVAttachment>> attachments;
    auto storage = textStorage();
    if (!storage)
        return attachments;
    // The range is clamped first, so a selection reaching past the end of the text does no harm.
    // The attachments come back in the order of the text.
    storage->enumerateAttribute(NSAttachmentAttributeName, NSClampRange(range, storage->length()),
                                NSAttributedStringEnumerationOptions{},
                                [&](const NSAny& value, NSRange, bool&) {
                                    if (auto textAttachment = value.object<SVBaseTextAttachment>()) {
                                        // A text attachment without a model behind it is left out,
                                        // so the result can be shorter than the number of
                                        // attachment characters in the range.
                                        if (auto attachment = textAttachment->attachment())
                                            attachments.push_back(attachment);
                                    }
                                });
    return attachments;
}

std::vector<std::shared_ptr<SVTextAttachment>> SVMacTextView::textAttachmentsInRange(NSRange range) const {
    std::vector<std::shared_ptr<SVTextAttachment>> attachments;
    auto storage = textStorage();
    if (!storage)
        return attachments;
    storage->enumerateAttribute(NSAttachmentAttributeName, NSClampRange(range, storage->length()),
                                NSAttributedStringEnumerationOptions{},
                                [&](const NSAny& value, NSRange, bool&) {
                                    // Matches a different class from attachmentsInRange and
                                    // returns the text attachments themselves, which the layout
                                    // manager needs to find their view controllers.
                                    if (auto textAttachment = value.object<SVTextAttachment>())
                                        attachments.push_back(textAttachment);
                                });
    return attachments;
}

std::vector<std::shared_ptr<SVAttachment>> SVMacTextView::selectedAttachments() const {
    std::vector<std::shared_ptr<SVAttachment>> attachments;
    // Selections can be made of several ranges; their attachments are joined in the order of those
    // ranges.
    for (const auto& range : selectedRanges()) {
        auto found = attachmentsInRange(range);
        attachments.insert(attachments.end(), found.begin(), found.end());
    }
    return attachments;
}

std::vector<std::shared_ptr<QLZiravazItem>> SVMacTextView::quickLookableAttachmentsFromAttachments(
    const std::vector<std::shared_ptr<SVAttachment>>& attachments) const {
    std::vector<std::shared_ptr<QLZiravazItem>> items;
    for (const auto& attachment : attachments) {
        if (!attachment || attachment->isUnsupported())
            continue;
        // One attachment can give several items or none, so positions in this list do not
        // correspond to positions in the list of attachments.
        auto found = SVQuickLookItemsForAttachment(attachment);
        items.insert(items.end(), found.begin(), found.end());
    }
    return items;
}

std::vector<std::string> SVMacTextView::filePathsForSelectedAttachments() const {
    std::vector<std::string> paths;
    for (const auto& attachment : selectedAttachments()) {
        // Attachments without a file are skipped; needToWriteFilePathsToPasteboard relies on this
        // when it compares the number of paths with the length of the selection.
        if (auto path = SVFilePathForAttachment(attachment))
            paths.push_back(*path);
    }
    return paths;
}

NSUInteger SVMacTextView::totalSelectionLength() const {
    NSUInteger total = 0;
    for (const auto& range : selectedRanges())
        total += range.length;
    return total;
}

// ---- Typing and commands ----

void SVMacTextView::insertText(const NSAttributedString& text, NSRange replacementRange) {
    // Declared first so that it covers each way out of the method, including the calls to the base
    // class.
    TypingScope typing(ttTextStorage());
    auto controller = editorController();
    auto note = controller ? controller->note() : nullptr;
    // In a deleted or trashed note the space bar gets no special treatment; the text goes straight
    // to the base class.
    if (note && note->isDeletedOrInTrash()) {
        SVMacBaseTextView::insertText(text, replacementRange);
        return;
    }
    NSRange range = replacementRange;
    // NSNotFound means that the caller leaves the place open. Marked text, from an input method
    // still composing, comes before the selection.
    if (range.location == NSNotFound)
        range = hasMarkedText() ? markedRange() : selectedRange();
    auto storage = textStorage();
    // A single space typed over a selection that holds an attachment opens Quick Look and does not
    // replace the selection. With a bare caret the range is empty and the space is typed as usual.
    if (storage && range.length > 0 && text.string() == u" ") {
        bool met = false;
        std::vector<std::shared_ptr<SVAttachment>> attachments;
        storage->enumerateAttribute(
            NSAttachmentAttributeName, NSClampRange(range, storage->length()),
            NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange, bool&) {
                auto textAttachment = value.object<SVTextAttachment>();
                if (!textAttachment)
                    return;
                // Set before the model is looked up, so a text attachment whose model is missing
                // also keeps the space from replacing it.
                met = true;
                if (auto attachment = textAttachment->attachment())
                    attachments.push_back(attachment);
                else
                    SVLog::ui().error(kMissingAttachment, textAttachment->description());
            });
        if (met) {
            _quickLookAttachments = quickLookableAttachmentsFromAttachments(attachments);
            if (!_quickLookAttachments.empty())
                QLZiravazPanel::sharedZiravazPanel()->makeKeyAndOrderFront(nullptr);
            // Returns even when nothing could be previewed, so the selected attachments are not
            // overwritten by a space.
            return;
        }
    }
    // The base class gets the range as it was passed in, NSNotFound included; the resolved range
    // served only the test above.
    SVMacBaseTextView::insertText(text, replacementRange);
}

void SVMacTextView::doCommandBySelector(const std::string& selector) {
    if (selector == "insertNewline:") {
        const auto flags = NSEvent::currentModifierFlags() & NSEventModifierFlagDeviceIndependentFlagsMask;
        // The equality asks for Shift and no other modifier in the mask. Shift with Option, for
        // example, goes on as an ordinary newline command.
        if (flags == NSEventModifierFlagShift) {
            insertLineBreak(std::static_pointer_cast<NSObject>(self()));
            return;
        }
    }
    auto delegate = editorDelegateRole();
    // While the completion list is showing, Return, Escape and the up and down arrows go to it and
    // not to the text. Other commands fall through to the base class, and the list stays as it is
    // here.
    if (delegate && delegate->isAutoCompletionViewVisible()) {
        if (selector == "insertNewline:")
            return delegate->selectItemFromAutoCompletionMenu();
        if (selector == "cancelOperation:")
            return delegate->performEscapeKey();
        if (selector == "moveUp:")
            return delegate->performArrowUp();
        if (selector == "moveDown:")
            return delegate->performArrowDown();
    }
    SVMacBaseTextView::doCommandBySelector(selector);
}

void SVMacTextView::insertNewline(const id& sender) {
    // The text controller has the first say. The base class inserts its newline only when the
    // controller reports that it did not deal with the key, so there are not two.
    auto controller = textController();
    if (!controller || !controller->insertNewlineForSpecialCasesInTextView(self()))
        SVMacBaseTextView::insertNewline(sender);
    // Spoken after the newline is in, since it describes the paragraph the caret has moved to.
    speakAccessibilityAutoListItemIfNecessary();
}

void SVMacTextView::speakAccessibilityAutoListItemIfNecessary() {
    if (!SVAccessibilityNeedsAccessibilityElements())
        return;
    auto storage = textStorage();
    const NSRange selection = selectedRange();
    // The style is read from the character at the caret. With the caret at the very end of the
    // text there is none, so nothing is announced.
    if (!storage || selection.length != 0 || selection.location >= storage->length())
        return;
    auto style =
        storage->attribute(TTAttributeNameParagraphStyle, selection.location).object<TTParagraphStyle>();
    if (!style || !style->isList())
        return;
    // Stays empty for a list style the switch does not name; the general wording for a new list
    // item is then still announced.
    std::optional<std::string> kind;
    switch (style->style()) {
    case TTParagraphStyleBulletList:
        kind = NSLocalizedString("bullet");
        break;
    case TTParagraphStyleDashedList:
        kind = NSLocalizedString("dash");
        break;
    case TTParagraphStyleNumberedList:
        kind = fmt::format("{}", SVTextController::listItemNumberAtIndex(*storage, selection.location));
        break;
    case TTParagraphStyleChecklist:
        kind = NSLocalizedString("checklist");
        break;
    default:
        break;
    }
    SVAccessibilityPostHighPriorityAnnouncementNotification(
        window(), SVAccessibilityStringForVariables({kind, NSLocalizedString("New list item")}));
}

void SVMacTextView::insertTab(const id& sender) {
    // In a list or fixed-width selection Tab changes the indent; elsewhere the base class handles
    // it. insertBacktab makes the same choice with outdent.
    auto editing = editingController();
    if (editing && editing->hasListOrFixedWidthSelection())
        return editing->indent(std::static_pointer_cast<NSObject>(self()));
    SVMacBaseTextView::insertTab(sender);
}

void SVMacTextView::insertBacktab(const id& sender) {
    auto editing = editingController();
    if (editing && editing->hasListOrFixedWidthSelection())
        return editing->outdent(sender);
    SVMacBaseTextView::insertBacktab(sender);
}

void SVMacTextView::insertTabIgnoringFieldEditor(const id& sender) {
    // The location is read before the deletion, which can move the selection, and the caret is put
    // back there afterwards. NSNotFound becomes 0.
    const NSUInteger location = selectedRange().location;
    delete_(sender);
    setSelectedRange(NSMakeRange(location == NSNotFound ? 0 : location, 0));
    auto storage = textStorage();
    NSRange range = selectedRange();
    // The edit is offered for approval first, and a refusal leaves the text without the tab.
    // didChangeText is sent only after the edit has been made, as the text system expects the two
    // calls in pairs.
    if (!storage || !shouldChangeTextInRange(range, std::u16string(u"\t")))
        return;
    storage->beginEditing();
    storage->replaceCharactersInRange(range, std::u16string_view(u"\t"));
    storage->endEditing();
    setSelectedRange(NSMakeRange(range.location + 1, 0));
    didChangeText();
}

// The controller's special cases come first, and if one applies the plain deletion is skipped. The
// typing flag covers only the block, so the special cases run without it being set here.
void SVMacTextView::customDeleteBackwardWithBlock(const std::function<void()>& block) {
    auto controller = textController();
    if (controller && controller->deleteBackwardForSpecialCasesInTextView(self()))
        return;
    if (!block)
        return;
    TypingScope typing(ttTextStorage());
    block();
}

// Works like customDeleteBackwardWithBlock, but asks the controller about its special cases for
// whole words.
void SVMacTextView::customDeleteWordBackwardWithBlock(const std::function<void()>& block) {
    auto controller = textController();
    if (controller && controller->deleteWordBackwardForSpecialCasesInTextView(self()))
        return;
    if (!block)
        return;
    TypingScope typing(ttTextStorage());
    block();
}

void SVMacTextView::delete_(const id& sender) {
    // The block calls the base class's own method, so the deletion does not come back through this
    // override. Capturing by reference is enough because the block is run before the call returns.
    customDeleteBackwardWithBlock([&] { SVMacBaseTextView::delete_(sender); });
}
void SVMacTextView::deleteBackward(const id& sender) {
    customDeleteBackwardWithBlock([&] { SVMacBaseTextView::deleteBackward(sender); });
}
void SVMacTextView::deleteWordBackward(const id& sender) {
    customDeleteWordBackwardWithBlock([&] { SVMacBaseTextView::deleteWordBackward(sender); });
}

// ---- Formatting that reaches tables ----

std::vector<std::shared_ptr<SVTableAttachmentViewControllerInterface>>
SVMacTextView::tableAttachmentViewControllersInRanges(const std::vector<NSRange>& ranges) const {
    std::vector<std::shared_ptr<SVTableAttachmentViewControllerInterface>> tables;
    // Tables are reached through their view controllers, which the layout manager holds; without
    // one the list is empty and only the surrounding text is formatted.
    auto layout = svLayoutManager();
    if (!layout)
        return tables;
    for (const auto& range : ranges) {
        for (const auto& textAttachment : textAttachmentsInRange(range)) {
            auto attachment = textAttachment->attachment();
            // The type is checked before the layout manager is asked, so attachments of other
            // kinds do not cause a lookup.
            if (!attachment || attachment->attachmentType() != SVAttachmentTypeTable)
                continue;
            auto controller = layout->viewControllerForTextAttachment(textAttachment);
            if (auto table = std::dynamic_pointer_cast<SVTableAttachmentViewControllerInterface>(controller))
                tables.push_back(table);
        }
    }
    return tables;
}

void SVMacTextView::makeBaseWritingDirectionLeftToRight(const id& sender) {
    // The base class changes the text itself, then the same command goes to the tables in the
    // selection. The other direction commands and changeFont follow the same pattern.
    SVMacBaseTextView::makeBaseWritingDirectionLeftToRight(sender);
    for (const auto& table : tableAttachmentViewControllersInRanges(selectedRanges())) {
        // Handling the writing direction is a separate interface; a table whose controller does
        // not implement it is passed over.
        if (auto handler = dynamic_cast<SVTableAttachmentWritingDirectionHandling*>(table.get()))
            handler->makeBaseWritingDirectionLeftToRight(sender);
    }
}
void SVMacTextView::makeBaseWritingDirectionRightToLeft(const id& sender) {
    SVMacBaseTextView::makeBaseWritingDirectionRightToLeft(sender);
    for (const auto& table : tableAttachmentViewControllersInRanges(selectedRanges())) {
        if (auto handler = dynamic_cast<SVTableAttachmentWritingDirectionHandling*>(table.get()))
            handler->makeBaseWritingDirectionRightToLeft(sender);
    }
}
void SVMacTextView::makeBaseWritingDirectionNatural(const id& sender) {
    SVMacBaseTextView::makeBaseWritingDirectionNatural(sender);
    for (const auto& table : tableAttachmentViewControllersInRanges(selectedRanges())) {
        if (auto handler = dynamic_cast<SVTableAttachmentWritingDirectionHandling*>(table.get()))
            handler->makeBaseWritingDirectionNatural(sender);
    }
}
void SVMacTextView::changeFont(const id& sender) {
    SVMacBaseTextView::changeFont(sender);
    // The sender is passed on so that each table can take the new font from the same object as the
    // text did.
    for (const auto& table : tableAttachmentViewControllersInRanges(selectedRanges())) {
        if (auto handler = dynamic_cast<SVTableAttachmentFontHandling*>(table.get()))
            handler->changeFont(sender);
    }
}
void SVMacTextView::underline(const id& sender) {
    SVMacBaseTextView::underline(sender);
    // Underline and strikethrough belong to the table interface itself, so no cast is needed here,
    // unlike for fonts and direction.
    for (const auto& table : tableAttachmentViewControllersInRanges(selectedRanges()))
        table->toggleUnderline(sender);
}
void SVMacTextView::strikethrough(const id& sender) {
    SVMacBaseTextView::strikethrough(sender);
    for (const auto& table : tableAttachmentViewControllersInRanges(selectedRanges()))
        table->toggleStrikethrough(sender);
}

// ---- Pasteboard writing ----

bool SVMacTextView::needToWriteFilePathsToPasteboard() const {
    // An attachment takes up one character, so equal numbers mean that the selection is nothing
    // but attachments with files. Two such attachments and one letter give 2 paths against a
    // length of 3, and the answer is false.
    const auto paths = filePathsForSelectedAttachments();
    return !paths.empty() && paths.size() == totalSelectionLength();
}

bool SVMacTextView::needToWriteFilePromisesToPasteboard() const {
    // Promises are for exactly one selected character that is a drawing or a gallery. The count of
    // attachments is checked as well, because that one character may be a letter.
    if (totalSelectionLength() != 1)
        return false;
    auto attachments = selectedAttachments();
    if (attachments.size() != 1)
        return false;
    const auto type = attachments.front()->attachmentType();
    return type == SVAttachmentTypeInlineDrawingV1 || type == SVAttachmentTypeGallery ||
           type == SVAttachmentTypeInlineDrawingV2;
}

std::vector<NSPasteboardType> SVMacTextView::writablePasteboardTypes() const {
    std::vector<NSPasteboardType> types;
    // Placed ahead of the inherited types, since the order of the list expresses preference.
    if (needToWriteFilePathsToPasteboard())
        types.push_back(NSFilenamesPboardType);
    // For a promised file the inherited types are left out altogether: the list ends with the
    // note's own type and the promise, after the file names if those apply.
    if (needToWriteFilePromisesToPasteboard()) {
        types.push_back(SVNotePasteboardUTI);
        types.push_back(NSFilesPromisePboardType);
        return types;
    }
    auto inherited = SVMacBaseTextView::writablePasteboardTypes();
    types.insert(types.end(), inherited.begin(), inherited.end());
    return types;
}

std::vector<NSPasteboardType> SVMacTextView::acceptableDragTypes() const {
    // A list of links is preferred to the plain text a link drag also carries.
    std::vector<NSPasteboardType> types{NSPasteboardTypeTIFF, kWebURLsWithTitlesPboardType};
    // TIFF already stands at the head of the list, so it is skipped here to avoid naming it twice.
    // handleChecklistDragForDraggingInfo passes this list on when it picks the type to read, so a
    // change of order can change what a drop inserts.
    for (const auto& type : SVMacBaseTextView::acceptableDragTypes()) {
        if (type != NSPasteboardTypeTIFF)
            types.push_back(type);
    }
    for (const auto& type : NSFilePromiseReceiver::readableDraggedTypes())
        types.push_back(type);
    return types;
}

std::vector<NSPasteboardType> SVMacTextView::readablePasteboardTypes() const {
    // When this field is set, the view offers that single type, which forces a read to use it
    // whatever else the pasteboard holds.
    if (_onlyPasteboardTypeToRead)
        return {*_onlyPasteboardTypeToRead};
    auto types = SVMacBaseTextView::readablePasteboardTypes();
    // Markup is read for the text it holds: preferred to the plain string that a page's copy
    // also carries, since its lines and list items are kept.
    auto plain = std::find(types.begin(), types.end(), NSPasteboardTypeString);
    // If the base class does not list the plain string, the search gives the end of the list and
    // HTML is simply appended.
    types.insert(plain, NSPasteboardTypeHTML);
    for (const auto& type : NSFilePromiseReceiver::readableDraggedTypes())
        types.push_back(type);
    return types;
}

bool SVMacTextView::writeSelectionToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                               const NSPasteboardType& type) {
    // A copy, because the selection is changed below and has to be put back afterwards.
    const auto kept = selectedRanges();
    // During a checklist drag the selection lacks the item's newline, so the full range of the
    // paragraph is selected while the base class writes.
    if (_isDraggingChecklistItem && _draggedChecklistTrackedParagraph)
        setSelectedRange(_draggedChecklistTrackedParagraph->characterRange());
    bool answer = false;
    if (type == NSFilenamesPboardType) {
        // The file paths are this view's own: the platform has nothing to write for them.
        answer = true;
    } else if (type == NSFilesPromisePboardType) {
        answer = true;
    } else {
        answer = SVMacBaseTextView::writeSelectionToPasteboard(pasteboard, type);
    }
    // Restored before the file writers below run, so they collect the attachments of the selection
    // as it was on entry.
    if (_isDraggingChecklistItem)
        setSelectedRanges(kept);
    if (type == NSFilenamesPboardType)
        writeAttachmentFilePathsToPasteboard(pasteboard);
    else if (type == NSFilesPromisePboardType)
        writeFilePromisesToPasteboard(pasteboard);
    return answer;
}

void SVMacTextView::writeAttachmentFilePathsToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard) {
    // Expects needToWriteFilePathsToPasteboard to have been true. An empty list is logged as a
    // fault and nothing is written.
    const auto paths = filePathsForSelectedAttachments();
    if (paths.empty()) {
        SVLog::assertions().fault("Assertion failure: attachmentPaths.count > 0: We should have at least one "
                                  "attachment path if we get here");
        return;
    }
    if (!pasteboard)
        return;
    (void)pasteboard->addTypes({NSFilenamesPboardType});
    // The paths go in as one property list under a single type, where promised files are written
    // as separate objects.
    NSArray list;
    for (const auto& path : paths)
        list.push_back(NSAny(path));
    (void)pasteboard->setPropertyList(NSAny(list), NSFilenamesPboardType);
}

void SVMacTextView::writeFilePromisesToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard) {
    if (!pasteboard)
        return;
    std::vector<std::shared_ptr<NSPasteboardWriting>> providers;
    // Attachments that yield no provider are skipped, and the pasteboard is left alone if none
    // remain.
    for (const auto& attachment : selectedAttachments()) {
        if (auto provider = SVFilePromiseProviderForAttachment(attachment))
            providers.push_back(provider);
    }
    // Each promise is an item of its own beside what is already written.
    if (!providers.empty())
        (void)pasteboard->writeObjects(providers);
}

void SVMacTextView::copy(const id& sender) {
    // The PDFs of scanned documents must exist before the base class copies, because the paths to
    // them are written during that call. If one cannot be made, the copy is given up before
    // anything is written.
    if (needToWriteFilePathsToPasteboard()) {
        auto made = SVDocCamPDFGenerator::generatePDFsIfNecessaryForGalleryAttachments(selectedAttachments());
        if (!made) {
            SVLog::ui().error("Could not make the PDF of a scanned document: %@", made.error().description());
            return;
        }
    }
    SVMacBaseTextView::copy(sender);
}

void SVMacTextView::cut(const id& sender) {
    // Prepared as for a copy. Here a failure also means that the selection stays in the text,
    // because the base class is never reached.
    if (needToWriteFilePathsToPasteboard()) {
        auto made = SVDocCamPDFGenerator::generatePDFsIfNecessaryForGalleryAttachments(selectedAttachments());
        if (!made) {
            SVLog::ui().error("Could not make the PDF of a scanned document: %@", made.error().description());
            return;
        }
    }
    SVMacBaseTextView::cut(sender);
}

// ---- Quick Look ----

void SVMacTextView::updateQuickLookAttachments() {
    std::vector<std::shared_ptr<SVAttachment>> attachments;
    const auto& ranges = selectedRanges();
    auto storage = textStorage();
    const NSUInteger length = storage ? storage->length() : 0;
    if (ranges.size() >= 2) {
        attachments = selectedAttachments();
    } else if (selectedRange().length > 0) {
        attachments = attachmentsInRange(selectedRange());
    } else {
        // With a bare caret the attachment beside it is meant: the character after the caret is
        // tried first, and the one before it only if that gave nothing. The checks on the location
        // keep the subtraction from wrapping at the start of the text.
        const NSUInteger location = selectedRange().location;
        if (location + 1 < length)
            attachments = attachmentsInRange(NSMakeRange(location, 1));
        if (attachments.empty() && location > 0 && location <= length)
            attachments = attachmentsInRange(NSMakeRange(location - 1, 1));
    }
    // The list is replaced even when nothing was found, so the panel does not go on showing items
    // of an earlier selection.
    _quickLookAttachments = quickLookableAttachmentsFromAttachments(attachments);
    if (QLZiravazPanel::sharedZiravazPanelExists())
        QLZiravazPanel::sharedZiravazPanel()->reloadData();
}

void SVMacTextView::updateQuickLookAttachmentsIfNecessary() {
    if (!QLZiravazPanel::sharedZiravazPanelExists())
        return;
    // The panel is shared, so its items are refreshed only while this view controls it; otherwise
    // another responder's preview would be disturbed.
    if (QLZiravazPanel::sharedZiravazPanel()->currentController().get() !=
        static_cast<const NSResponder*>(this))
        return;
    updateQuickLookAttachments();
}

NSInteger SVMacTextView::numberOfZiravazItemsInZiravazPanel(const std::shared_ptr<QLZiravazPanel>&) {
    return static_cast<NSInteger>(_quickLookAttachments.size());
}

std::shared_ptr<QLZiravazItem> SVMacTextView::ziravazPanel(const std::shared_ptr<QLZiravazPanel>&,
                                                           NSInteger index) {
    // Negative numbers are ruled out before the cast, which would turn them into very large ones.
    // An index past the end gives null.
    if (index < 0 || static_cast<size_t>(index) >= _quickLookAttachments.size())
        return nullptr;
    return _quickLookAttachments[static_cast<size_t>(index)];
}

bool SVMacTextView::acceptsZiravazPanelControl(const std::shared_ptr<QLZiravazPanel>&) {
    return true;
}

void SVMacTextView::beginZiravazPanelControl(const std::shared_ptr<QLZiravazPanel>& panel) {
    if (panel)
        panel->setDataSource(std::static_pointer_cast<NSObject>(self()));
    // The panel takes the view as its controller only after this returns.
    std::weak_ptr<SVMacTextView> weak = self();
    // Calls the unconditional update. updateQuickLookAttachmentsIfNecessary would do nothing here,
    // because the panel does not yet name this view as its controller.
    updateQuickLookAttachments();
}

void SVMacTextView::endZiravazPanelControl(const std::shared_ptr<QLZiravazPanel>& panel) {
    if (panel)
        panel->setDataSource(nullptr);
    // The items are let go when control ends; beginZiravazPanelControl builds the list again from
    // the selection.
    _quickLookAttachments.clear();
}

void SVMacTextView::toggleQuickLookZiravazPanel(const id&) {
    // The panel looks for its controller along the responder chain, so the view is made first
    // responder before the panel is shown.
    if (auto window = this->window())
        (void)window->makeFirstResponder(self());
    auto panel = QLZiravazPanel::sharedZiravazPanel();
    if (panel->isVisible())
        panel->orderOut(nullptr);
    else
        panel->makeKeyAndOrderFront(nullptr);
}

void SVMacTextView::beginQuickLook(const id& sender) {
    // A menu item that carries an attachment moves the selection to it first, because the update
    // below builds its list from the selection. With another sender, or an attachment the layout
    // manager cannot find, the selection stays as it is.
    if (auto item = std::dynamic_pointer_cast<NSMenuItem>(sender)) {
        if (auto attachment = item->representedObject().object<SVAttachment>()) {
            auto layout = svLayoutManager();
            NSRange range = layout ? layout->rangeForAttachment(attachment) : NSNotFoundRange;
            if (range.location != NSNotFound) {
                setSelectedRange(range);
                if (auto window = this->window()) {
                    window->makeKeyAndOrderFront(nullptr);
                    (void)window->makeFirstResponder(self());
                }
            }
        }
    }
    updateQuickLookAttachments();
    // The panel is not brought up when there is nothing to show in it.
    if (!_quickLookAttachments.empty())
        QLZiravazPanel::sharedZiravazPanel()->makeKeyAndOrderFront(nullptr);
}

void SVMacTextView::attachmentWasDeleted(const NSNotification& notification) {
    auto attachment = notification.object.object<SVAttachment>();
    // The identifier is copied out now, so the delayed block needs neither the notification nor
    // the attachment.
    const std::string identifier = attachment ? attachment->identifier() : std::string();
    std::weak_ptr<SVMacTextView> weak = std::static_pointer_cast<SVMacTextView>(weak_from_this().lock());
    // Queued so that it runs after the current work on the main queue, when the deletion under way
    // has finished. The weak pointer lets the view go away in the meantime.
    DispatchQueue::main()->asyncAfter(0.0, [weak, identifier] {
        auto view = weak.lock();
        if (!view || identifier.empty() || !QLZiravazPanel::sharedZiravazPanelExists())
            return;
        auto panel = QLZiravazPanel::sharedZiravazPanel();
        if (panel->currentController().get() != static_cast<NSResponder*>(view.get()))
            return;
        // Only a deletion that concerns an item in the list leads to a refresh, so deleting other
        // attachments leaves the preview undisturbed.
        const bool shown = std::any_of(
            view->_quickLookAttachments.begin(), view->_quickLookAttachments.end(), [&](const auto& item) {
                auto attachmentItem = std::dynamic_pointer_cast<SVAttachmentQuickLookItem>(item);
                return attachmentItem && attachmentItem->identifier() == identifier;
            });
        if (!shown)
            return;
        // The list is rebuilt from the current selection, from which the deleted attachment is
        // expected to be gone, and the panel is then told to ask for its items again.
        view->updateQuickLookAttachmentsIfNecessary();
        panel->reloadData();
    });
}

// Applies to the items the current selection touches. Without a text controller or a storage it
// does nothing, and whether anything changed is not reported.
void SVMacTextView::setCurrentTodoItemCompleted(bool done) {
    auto controller = textController();
    auto storage = ttTextStorage();
    if (controller && storage)
        (void)controller->setDone(done, selectedRange(), *storage);
}

// ---- Actions by name ----

namespace {
using ViewAction = void (SVMacTextView::*)(const id&);
// Both respondsToAction and performAction read this table, so an entry added here is announced and
// carried out alike. It is built once, on first use.
const std::map<std::string, ViewAction>& viewActions() {
    static const std::map<std::string, ViewAction> actions = {
        {"insertNewline:", &SVMacTextView::insertNewline},
        {"insertTab:", &SVMacTextView::insertTab},
        {"insertBacktab:", &SVMacTextView::insertBacktab},
        {"strikethrough:", &SVMacTextView::strikethrough},
        {"beginQuickLook:", &SVMacTextView::beginQuickLook},
        {"toggleQuickLookZiravazPanel:", &SVMacTextView::toggleQuickLookZiravazPanel},
        {"toggleAutomaticListInsertion:", &SVMacTextView::toggleAutomaticListInsertion},
        {"toggleAutomaticTagDetection:", &SVMacTextView::toggleAutomaticTagDetection},
        {"performTextFinderAction:", &SVMacTextView::performTextFinderAction},
    };
    return actions;
}
} // namespace

bool SVMacTextView::respondsToAction(const std::string& selector) const {
    if (viewActions().count(selector))
        return true;
    // These two take a gesture recognizer and not a plain sender, so they do not fit the table. A
    // selector added here needs its own branch in performAction.
    if (selector == "didClickBetweenAttachments:" || selector == "didLongPressForChecklistDrag:")
        return true;
    return SVMacBaseTextView::respondsToAction(selector);
}

bool SVMacTextView::performAction(const std::string& selector, const id& sender) {
    // Returns true once the method has been called, whether or not it found anything to do.
    if (auto action = viewActions().find(selector); action != viewActions().end()) {
        (this->*(action->second))(sender);
        return true;
    }
    if (selector == "didClickBetweenAttachments:") {
        didClickBetweenAttachments(std::dynamic_pointer_cast<NSGestureRecognizer>(sender));
        return true;
    }
    if (selector == "didLongPressForChecklistDrag:") {
        // A sender that is not a gesture recognizer becomes null in the cast, and
        // didLongPressForChecklistDrag returns at once on null.
        didLongPressForChecklistDrag(std::dynamic_pointer_cast<NSGestureRecognizer>(sender));
        return true;
    }
    return SVMacBaseTextView::performAction(selector, sender);
}
