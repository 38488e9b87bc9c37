// The editor text view's incoming drags and drops: refused drags, the operation offered, link
// attachments made while a link drag is over the view, dropped files (limits, aliases), images,
// file promises, and the attachments inserted from URLs and data.
#include "appkit/NSApplication.h"
#include "appkit/NSBitmapImageRep.h"
#include "appkit/NSEvent.h"
#include "appkit/NSFileWrapper.h"
#include "appkit/NSImage.h"
#include "appkit/NSOpenPanel.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentZiravazGenerator.h"
#include "common/SVSingleFileOpenPanelDelegate.h"
#include "editor/SVEditorAttachmentText.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSString.h"
#include "imageio/CGImageSource.h"
#include "quartzcore/CALayer.h"
#include "uniformtypes/UTType.h"
#include "velloe_html/NFHTMLText.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreWrite.h"
#include "velloe_shared/SVUnstoredFiles.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVAttachmentMovieSize.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include <algorithm>
#include <filesystem>
#include <optional>

namespace {
// The error text fills the first placeholder and the path the second; the alias message below
// takes them the other way round, so the arguments cannot be swapped between the two.
const std::string kErrorRetrievingFileSize = "Error:(%@) retriving size of file at path(%@)";
const std::string kErrorResolvingAlias = "Error resolving alias file at %@ : %@";
const std::string kAttachPrompt = "Attach";
// Compared for equality with the masked modifiers, so Option together with Shift or Command does
// not count as Option.
constexpr NSEventModifierFlags kOptionOnly = NSEventModifierFlagOption;

// A value that is no array gives an empty list, and elements that are no strings are dropped, so
// the result can be shorter than the array it came from.
std::vector<std::string> stringsOf(const NSAny& value) {
    std::vector<std::string> strings;
    if (auto array = value.array()) {
        for (const auto& element : *array) {
            if (auto text = element.string())
                strings.push_back(*text);
        }
    }
    return strings;
}

// A resource value that cannot be read counts as "not an alias", so the file is then handled as
// itself.
bool isAlias(const NSURL& url) {
    auto value = url.resourceValueForKey(NSURLIsAliasFileKey);
    return value && value->boolValue();
}

// The alias's target, or the error that kept it from resolving.
std::expected<NSURL, NSError> resolveAlias(const NSURL& url) {
    auto bookmark = NSURLBookmarkDataWithContentsOfURL(url);
    if (!bookmark)
        return std::unexpected(bookmark.error());
    // Resolved without user interface, as this also runs from isUnsupportedDrag while a drag is
    // still moving over the view.
    return NSURLByResolvingBookmarkData(*bookmark, NSURLBookmarkResolutionWithoutUI);
}

// The type a file is attached as: a file whose name tells no known type is plain data, as
// every file is at least that.
std::string typeIdentifierOfURL(const NSURL& url) {
    // The directory test comes before the extension test, because a folder may carry an extension
    // too: a folder named "a.pdf" is public.folder here, not a PDF.
    auto directory = url.resourceValueForKey(NSURLIsDirectoryKey);
    if (directory && directory->boolValue())
        return std::string("public.folder");
    auto type = UTType::typeWithFilenameExtension(url.pathExtension());
    if (!type)
        return std::string("public.data");
    return type->identifier();
}

// std::filesystem::status follows symbolic links, so a link to a device or a pipe is judged by
// what it points to. Regular files and directories are the two kinds that pass.
bool isSpecialFile(const NSURL& url) {
    std::error_code ec;
    auto status = std::filesystem::status(url.path(), ec);
    if (ec || !std::filesystem::exists(status))
        return false; // missing: the reading reports it
    return !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status);
}

// The mask drops the bits that tell which physical key is down. Without it the equality tests
// against kOptionOnly would fail even with Option alone held.
NSEventModifierFlags deviceIndependentModifiers() {
    return NSEvent::currentModifierFlags() & NSEventModifierFlagDeviceIndependentFlagsMask;
}

// Gives null for a missing controller as well as for a controller without a note, so callers
// comparing two notes must test one of them for null first, or two missing notes would count as
// the same note.
std::shared_ptr<SVNote> noteOf(const std::shared_ptr<SVMNoteEditorController>& controller) {
    return controller ? controller->note() : nullptr;
}

// Sets a storage flag for the length of one operation (cleared on every exit).
class DraggingScope {
public:
    // Undo coalescing is broken here and again in the destructor, so that the edits of the drop do
    // not merge with typing before or after it. A null storage makes the whole scope do nothing.
    explicit DraggingScope(std::shared_ptr<TTTextStorage> storage) : _storage(std::move(storage)) {
        if (!_storage)
            return;
        _storage->breakUndoCoalescing();
        _storage->setIsDragging(true);
    }
    ~DraggingScope() {
        if (!_storage)
            return;
        _storage->breakUndoCoalescing();
        _storage->setIsDragging(false);
    }
    // A copy would clear the dragging flag when it was destroyed, while the first scope was still
    // open.
    DraggingScope(const DraggingScope&) = delete;
    DraggingScope& operator=(const DraggingScope&) = delete;

private:
    std::shared_ptr<TTTextStorage> _storage;
};
} // namespace

// Stands for one attachment in the text: a single attachment character whose attribute carries the
// view's attachment object. A null attachment gives an empty string and so takes no place in the
// text.
NSAttributedString SVEditorAttachmentString(const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return {};
    auto textAttachment = SVTextAttachment::textAttachmentWithAttachment(attachment);
    textAttachment->setTTAttachment(TTAttachment::make(attachment->identifier(), attachment->typeUTI()));
    // A type the text attachment already has is kept; the attachment's own type fills in when
    // there is none.
    if (textAttachment->fileType().empty())
        textAttachment->setFileType(attachment->typeUTI());
    return NSAttributedString(
        std::u16string(1, NSAttachmentCharacter),
        NSAttributes{{NSAttachmentAttributeName, NSAny(std::static_pointer_cast<NSObject>(textAttachment))}});
}

// The result has one character for each attachment that is not null, in the order given: three
// attachments give length 3. Callers use that length to place the caret.
NSAttributedString SVEditorAttachmentsString(const std::vector<std::shared_ptr<SVAttachment>>& attachments) {
    NSMutableAttributedString text;
    for (const auto& attachment : attachments)
        text.appendAttributedString(SVEditorAttachmentString(attachment));
    return NSAttributedString(text);
}

// ---- Refused and offered drags ----

bool SVMacTextView::isUnsupportedDrag(const NSDraggingInfo& info) {
    // Refusing a drag without a pasteboard here is what lets draggingEntered use
    // draggingPasteboard without testing it again.
    auto pasteboard = info.draggingPasteboard;
    if (!pasteboard)
        return true;
    auto type = NSTextView::preferredPasteboardTypeFromArray(pasteboard->types(), acceptableDragTypes());
    // The path checks apply when file names are the preferred type; the promise count at the end
    // is tested whichever type is preferred.
    if (type && *type == NSFilenamesPboardType) {
        int aliases = 0;
        for (const auto& path : stringsOf(pasteboard->propertyListForType(NSFilenamesPboardType))) {
            NSURL url = NSURL::fileURLWithPath(path);
            NSURL target = url;
            if (isAlias(url)) {
                // One alias is the most a drag may hold, since handleDroppedFiles shows a single
                // panel for the first one. With a plain file and two aliases, the second alias
                // makes the count 2 and the drag is refused.
                if (++aliases > 1)
                    return true;
                // An alias that does not resolve is checked as the file it is; the failure alone
                // does not refuse the drag, and the drop logs it later.
                if (auto resolved = resolveAlias(url))
                    target = *resolved;
            }
            auto volume = target.resourceValueForKey(NSURLIsVolumeKey);
            if (volume && volume->boolValue())
                return true;
            // Devices, pipes and sockets are no documents: reading one may never end.
            if (isSpecialFile(target))
                return true;
        }
    }
    // As many promises as the note's maximum still pass; one more refuses the drag. What the note
    // already holds is not counted until filePromiseHelper has the files.
    return NSFilePromiseReceiver::receiversOnPasteboard(*pasteboard).size() > SVNote::maxNoteAttachments();
}

// A drag with a source object began inside this application and is not treated as a promise, even
// when promise types are on its pasteboard.
bool SVMacTextView::isFilePromiseDrag(const NSDraggingInfo& info) {
    if (info.draggingSource || !info.draggingPasteboard)
        return false;
    auto& pasteboard = *info.draggingPasteboard;
    if (NSFilePromiseReceiver::receiversOnPasteboard(pasteboard).empty())
        return false;
    const auto promiseTypes = NSFilePromiseReceiver::readableDraggedTypes();
    auto isPromiseType = [&](const std::string& type) {
        return std::find(promiseTypes.begin(), promiseTypes.end(), type) != promiseTypes.end();
    };
    // Passing no allowed types makes the chooser fall back to readablePasteboardTypes.
    auto preferred = preferredPasteboardTypeFromArray(pasteboard.types(), std::nullopt, pasteboard);
    if (preferred && isPromiseType(*preferred))
        return true;
    // The second chance looks at the sender's first type, so a drag that leads with a promise
    // counts even when the view would prefer another type it offers.
    auto types = pasteboard.types();
    return !types.empty() && isPromiseType(types.front());
}

// Starts from the inherited choice and corrects it twice: a type without data gives way to the
// next best, and file names give way to a promise type offered beside them. With file names and a
// promise both on the pasteboard the promise is returned, which sends performDragOperation to the
// promise branch instead of handleDroppedFiles.
std::optional<NSPasteboardType>
SVMacTextView::preferredPasteboardTypeFromArray(const std::vector<NSPasteboardType>& types,
                                                const std::optional<std::vector<NSPasteboardType>>& allowed,
                                                NSPasteboard& pasteboard) const {
    std::vector<NSPasteboardType> restriction = allowed ? *allowed : readablePasteboardTypes();
    auto type = NSTextView::preferredPasteboardTypeFromArray(types, restriction);
    if (type) {
        auto data = pasteboard.dataForType(*type);
        if (!data || data->empty()) {
            // The empty type is taken out of the local copy and the choice is made once more; the
            // second choice is returned without looking at its data.
            std::erase(restriction, *type);
            type = NSTextView::preferredPasteboardTypeFromArray(types, restriction);
        }
    }
    if (type && *type == NSFilenamesPboardType) {
        // The promise is picked in the order of readableDraggedTypes, not in the order the sender
        // listed its types.
        for (const auto& promise : NSFilePromiseReceiver::readableDraggedTypes()) {
            if (std::find(types.begin(), types.end(), promise) != types.end())
                return promise;
        }
    }
    return type;
}

namespace {

// Saves what the view changed, while the note it edits is live: nothing goes into the row of a
// note another program deleted, trashed or moved to another account meanwhile (the changes stay
// unsaved, and the editor's save tells the user and keeps the text).
void saveIntoLiveNote(const std::shared_ptr<SVNote>& note) {
    auto context = SVNoteContext::sharedContext();
    if (!context)
        return;
    // Declared outside the block that fills it, so that the lock is still held while
    // saveImmediately runs. A null note saves without a lock.
    std::optional<SVStoreWriteLock> held;
    if (note) {
        auto lock = SVLockForWritingIntoNote(*note);
        if (!lock) {
            SVLog::ui().error("Not saving the note: %@", lock.error().localizedDescription());
            return;
        }
        held = std::move(*lock);
    }
    (void)context->saveImmediately();
}

} // namespace

// A link drag gets its attachments as it enters the view. They wait in _dragAttachments until
// performDragOperation puts them in the text or draggingEnded purges them.
NSDragOperation SVMacTextView::draggingEntered(const NSDraggingInfo& info) {
    if (isUnsupportedDrag(info))
        return NSDragOperationNone;
    auto note = noteOf(editorController());
    // A list that is not empty means this drag already made its attachments, so leaving the view
    // and coming back does not make a second set.
    if (_dragAttachments.empty() && note) {
        auto type = NSTextView::preferredPasteboardTypeFromArray(info.draggingPasteboard->types(),
                                                                 acceptableDragTypes());
        if (type && *type == kWebURLsWithTitlesPboardType) {
            NSAny list = info.draggingPasteboard->propertyListForType(kWebURLsWithTitlesPboardType);
            const NSArray* elements = list.array();
            // The property list holds two parallel arrays: URLs at index 0 and titles at index 1.
            if (elements && elements->size() >= 2) {
                auto urls = stringsOf((*elements)[0]);
                auto titles = stringsOf((*elements)[1]);
                // Pairs are made by position and stop at the shorter list: three URLs with two
                // titles give two attachments.
                const size_t n = std::min(urls.size(), titles.size());
                std::vector<std::shared_ptr<SVAttachment>> made;
                for (size_t i = 0; i < n; ++i) {
                    auto url = NSURL::URLWithString(urls[i]);
                    if (!url)
                        continue; // not a URL: nothing can stand for it
                    auto attachment = note->addURLAttachmentWithURL(*url);
                    if (!attachment)
                        continue;
                    attachment->setTitle(titles[i]);
                    attachment->updateChangeCount();
                    made.push_back(attachment);
                }
                // Assigned before the save, so draggingEnded can purge the attachments even if the
                // save is refused.
                _dragAttachments = made;
                saveIntoLiveNote(note);
                for (const auto& attachment : made)
                    SVAttachmentZiravazGenerator::sharedGenerator()->generateZiravazIfNeededForAttachment(
                        attachment);
            }
        }
    }
    return SVMacBaseTextView::draggingEntered(info);
}

NSDragOperation SVMacTextView::draggingUpdated(const NSDraggingInfo& info) {
    // Tested again on each update, as the inherited answer would otherwise offer an operation for
    // a drag that was refused on entry.
    if (isUnsupportedDrag(info))
        return NSDragOperationNone;
    return SVMacBaseTextView::draggingUpdated(info);
}

void SVMacTextView::draggingEnded(const NSDraggingInfo& info) {
    // A link drop has already emptied the list in performDragOperation, so whatever is left here
    // was made for a drag that was not dropped as links, and would otherwise stay in the note with
    // no place in its text.
    if (!isUnsupportedDrag(info) && !_dragAttachments.empty()) {
        for (const auto& attachment : _dragAttachments)
            SVAttachment::purgeAttachment(attachment);
        _dragAttachments.clear();
        saveIntoLiveNote(noteOf(editorController()));
    }
    // The checklist state is cleared however the drag ended, refused or not, so the next drag does
    // not start as a checklist drag.
    _isDraggingChecklistItem = false;
    if (_checklistDragInsertionLayer)
        _checklistDragInsertionLayer->removeFromSuperlayer();
    _checklistDragInsertionLayer.reset();
    SVMacBaseTextView::draggingEnded(info);
}

// Adjusts the inherited answer in a fixed order: links become copies, then a drag within one note
// becomes a move or a copy by the Option key, and a file promise overrides both with a copy.
NSDragOperation SVMacTextView::dragOperationForDraggingInfo(const NSDraggingInfo& info,
                                                            const NSPasteboardType& type) {
    NSDragOperation operation = SVMacBaseTextView::dragOperationForDraggingInfo(info, type);
    if (operation == NSDragOperationLink)
        operation = NSDragOperationCopy;
    auto source = std::dynamic_pointer_cast<SVMacTextView>(info.draggingSource);
    // A checklist drag may come without a text view as its source; this view then stands in as the
    // source, and the note comparison below succeeds as soon as there is a note.
    if (source || _isDraggingChecklistItem) {
        auto sourceNote = source ? noteOf(source->editorController()) : noteOf(editorController());
        auto note = noteOf(editorController());
        // The null test matters, because two views without notes would otherwise compare equal.
        if (sourceNote && sourceNote == note)
            operation =
                deviceIndependentModifiers() == kOptionOnly ? NSDragOperationCopy : NSDragOperationGeneric;
    }
    if (isFilePromiseDrag(info))
        operation = NSDragOperationCopy;
    return operation;
}

// ---- The drop ----

bool SVMacTextView::performDragOperation(const NSDraggingInfo& info) {
    if (_checklistDragInsertionLayer)
        _checklistDragInsertionLayer->removeFromSuperlayer();
    auto storage = ttTextStorage();
    bool result = false;
    // Cleared in the promise branch, where nothing has been inserted yet;
    // insertAttachmentsFromURLs saves the note once the files are there.
    bool saveNote = true;
    {
        // The scope closes before the save at the end, so the dragging flag is off and the undo
        // step is finished by the time the note is saved.
        DraggingScope dragging(storage);
        if (auto window = this->window())
            (void)window->makeFirstResponder(self());
        auto pasteboard = info.draggingPasteboard;
        std::optional<NSPasteboardType> type;
        if (pasteboard)
            type = preferredPasteboardTypeFromArray(pasteboard->types(), acceptableDragTypes(), *pasteboard);
        // A missing type gives NSDragOperationNone, which the first branch takes. The branches
        // after it may therefore dereference type, and pasteboard with it.
        const NSDragOperation operation =
            type ? dragOperationForDraggingInfo(info, *type) : NSDragOperationNone;
        // Two separate answers: result is what the caller is told, handled says whether the
        // inherited drop must still run. A refused drop can be handled with result false.
        bool handled = false;
        if (operation == NSDragOperationNone) {
            result = SVMacBaseTextView::performDragOperation(info);
            handled = true;
        } else if (*type == NSFilenamesPboardType) {
            handled = handleDroppedFiles(info, result);
        } else if (*type == kWebURLsWithTitlesPboardType && !_dragAttachments.empty()) {
            const NSUInteger index = characterIndexForInsertionAtPoint(info.draggingLocation);
            auto attachments = std::move(_dragAttachments);
            // Moved out and cleared before inserting, because draggingEnded purges whatever it
            // finds in the list and would otherwise delete the attachments just placed in the
            // text.
            _dragAttachments.clear();
            result = insertTextAttachmentsForAttachments(attachments, index);
            updateDragInsertionIndicatorWithRect(NSRect{});
            handled = true;
        } else if (*type == NSPasteboardTypeTIFF) {
            auto data = pasteboard->dataForType(NSPasteboardTypeTIFF);
            // Empty TIFF data leaves handled false, so the drop falls through to the inherited
            // code.
            if (data && !data->empty()) {
                // Named by what the bytes are: an application may put a PNG or a JPEG under the
                // TIFF type, and a name that says otherwise would mislead whatever opens it.
                const char* extension = ".tiff";
                switch (CGImageFormatOfData(*data)) {
                case CGImageFormat::PNG:
                    extension = ".png";
                    break;
                case CGImageFormat::JPEG:
                    extension = ".jpeg";
                    break;
                case CGImageFormat::GIF:
                    extension = ".gif";
                    break;
                case CGImageFormat::HEIC:
                    extension = ".heic";
                    break;
                default:
                    break;
                }
                result = insertAttachmentFromData(
                    *data, SVAttachment::defaultTitleForAttachmentType(SVAttachmentTypeImage) + extension,
                    info.draggingLocation);
                handled = true;
            }
        } else if (isFilePromiseDrag(info)) {
            auto receivers = NSFilePromiseReceiver::receiversOnPasteboard(*pasteboard);
            // Kept in a member, as the files arrive after this method has returned;
            // filePromiseHelper compares against it to know that the files belong to the latest
            // drop.
            _filePromiseHelper = SVMFilePromiseHelper::make(std::static_pointer_cast<NSObject>(self()));
            _filePromiseHelper->receiveFilePromises(receivers, info.draggingLocation, window());
            result = handled = true;
            saveNote = false; // the files arrive later
        }
        if (_isDraggingChecklistItem)
            handleChecklistDragForDraggingInfo(info, operation, result, handled);
        if (!handled) {
            // Runs before the inherited drop, so the view the checklist item came from can prepare
            // before this text changes.
            if (auto originating = originatingChecklistDragTextview())
                originating->prepareForCrossWindowChecklistDrop();
            result = SVMacBaseTextView::performDragOperation(info);
            NSRange selection = selectedRange();
            // Collapses the selection to a caret after the dropped text: a selection of 4
            // characters at 10 becomes an empty one at 14.
            setSelectedRange(NSMakeRange(NSMaxRange(selection), 0));
        }
        auto source = std::dynamic_pointer_cast<SVMacTextView>(info.draggingSource);
        // Two views on the same note, for instance in two windows: a move has to remove the text
        // from the view it came from, by deleting that view's selection. Option alone held makes
        // it a copy and leaves the source as it is, matching dragOperationForDraggingInfo.
        if (result && source && source.get() != this) {
            auto sourceNote = noteOf(source->editorController());
            if (sourceNote && sourceNote == noteOf(editorController()) &&
                deviceIndependentModifiers() != kOptionOnly)
                source->delete_(nullptr);
        }
    }
    if (saveNote && result) {
        if (auto note = noteOf(editorController()))
            (void)note->updateModificationDateAndChangeCountAndSaveImmediately();
    }
    return result;
}

// Returns true when the drop is settled here, and then result holds the answer. False hands the
// files to the inherited drop and leaves result untouched; that happens without a note, without
// paths, or when no alias was resolved.
bool SVMacTextView::handleDroppedFiles(const NSDraggingInfo& info, bool& result) {
    auto controller = editorController();
    auto note = noteOf(controller);
    std::vector<NSURL> urls;
    for (const auto& path : stringsOf(info.draggingPasteboard->propertyListForType(NSFilenamesPboardType)))
        urls.push_back(NSURL::fileURLWithPath(path));
    if (!note || urls.empty())
        return false;

    // Aliases are resolved first, so that the limits below apply to what is really attached.
    std::vector<NSURL> targets = urls;
    std::optional<size_t> firstAlias;
    // An alias that fails to resolve stays in targets as the alias file itself, so targets and
    // urls keep the same length and positions.
    for (size_t i = 0; i < urls.size(); ++i) {
        if (!isAlias(urls[i]))
            continue;
        auto resolved = resolveAlias(urls[i]);
        if (!resolved) {
            SVLog::ui().log(kErrorResolvingAlias, urls[i].path(), resolved.error().description());
            continue;
        }
        targets[i] = *resolved;
        if (!firstAlias)
            firstAlias = i;
    }

    for (const auto& target : targets) {
        auto size = NSURLTotalFileSize(target);
        if (!size) {
            // An unreadable size counts as fitting; the file is read (or refused) later.
            SVLog::ui().error(kErrorRetrievingFileSize, std::string("the size cannot be read"),
                              target.path());
            continue;
        }
        // One file over the limit refuses the whole drop. The warning is given the number of files
        // dropped, not the number that were too large.
        if (note->attachmentExceedsMaxSizeAllowed(*size)) {
            controller->warnUserAttachmentSizeExceededWithAttachmentCount(urls.size());
            result = false;
            return true;
        }
    }
    if (!note->canAddAttachments(urls.size())) {
        controller->warnUserAttachmentLimitExceeded();
        result = false;
        return true;
    }
    if (!firstAlias)
        return false; // plain files: the inherited drop reads them (with the same limits)

    if (note->isPasswordProtected()) {
        NSUInteger unsupported = 0;
        // Counted to the end rather than stopped at the first, because the warning takes the
        // number of unsupported files; one is enough to refuse the drop.
        for (const auto& target : targets) {
            if (!SVAttachment::isTypeUTISupportedForPasswordProtectedNotes(typeIdentifierOfURL(target)))
                ++unsupported;
        }
        if (unsupported > 0) {
            controller->warnUserAttachmentNotSupportedForPasswordProtectedNotesWithAttachmentCount(
                unsupported);
            result = false;
            return true;
        }
    }

    // The user confirms the alias's target in an open panel. What counts afterwards is whether the
    // panel was accepted: the files attached are the captured targets, including plain files
    // dropped together with the alias.
    const NSURL target = targets[*firstAlias];
    auto panel = NSOpenPanel::openPanel();
    panel->setDirectoryURL(target);
    panel->setCanChooseDirectories(true);
    panel->setCanChooseFiles(true);
    panel->setResolvesAliases(false);
    panel->setAllowsMultipleSelection(false);
    panel->setPrompt(kAttachPrompt);
    // AppKit panels do not own their delegate, so the member keeps it alive while the sheet is
    // open.
    _aliasPanelDelegate = SVSingleFileOpenPanelDelegate::make(target);
    panel->setDelegate(_aliasPanelDelegate);
    // The index is worked out now, while the drop location still matches the text on screen, and
    // is captured for the handler.
    const NSUInteger index = characterIndexForInsertionAtPoint(info.draggingLocation);
    setSelectedRange(NSMakeRange(index, 0));
    // The view may go away while the sheet is open, so the handler holds it weakly and does
    // nothing if it is gone.
    std::weak_ptr<SVMacTextView> weak = self();
    panel->beginSheetModalForWindow(window(), [weak, panel, targets, index](NSModalResponse response) {
        auto view = weak.lock();
        // Detached before the member below is released, so the panel is not left pointing at a
        // destroyed delegate.
        panel->setDelegate(nullptr);
        if (!view)
            return;
        view->_aliasPanelDelegate.reset();
        if (response != NSModalResponseOK)
            return;
        NSMutableAttributedString text;
        for (const auto& url : targets) {
            auto wrapper = NSFileWrapper::make(url);
            // A file that cannot be read is logged and skipped, and the others are still attached.
            if (!wrapper) {
                SVLog::ui().error("Could not read %@ to attach it: %@", url.path(),
                                  wrapper.error().description());
                continue;
            }
            auto type = typeIdentifierOfURL(url);
            auto attachment = NSFileWrapperTextAttachment::make(
                (*wrapper)->isRegularFile() ? (*wrapper)->regularFileContents() : NSData(), type,
                (*wrapper)->preferredFilename());
            text.appendAttributedString(
                NSAttributedString(std::u16string(1, NSAttachmentCharacter),
                                   NSAttributes{{NSAttachmentAttributeName,
                                                 NSAny(std::static_pointer_cast<NSObject>(attachment))}}));
        }
        auto storage = view->ttTextStorage();
        // The text may have changed while the sheet was open. An index past the end is dropped,
        // while one equal to the length still appends.
        if (!storage || text.length() == 0 || index > storage->length())
            return;
        auto note = noteOf(view->editorController());
        // A missing note counts as "takes files", so inside the failing branch the note is known
        // to exist and can be dereferenced. The test comes before the text changes, so a refusal
        // leaves the text alone.
        if (auto takes = note ? SVMediaFolderTakesFilesOfNote(*note) : std::expected<void, NSError>();
            !takes) {
            for (const auto& url : targets)
                SVRecordUnstoredFile(*note, url.lastPathComponent(), takes.error());
            (void)view->alertUnstoredFiles(note);
            return;
        }
        if (!view->shouldChangeTextInRange(NSMakeRange(index, 0), text.string()))
            return;
        // The storage turns the files into attachments of the note while it converts attributes.
        storage->setConvertAttributes(true);
        storage->beginEditing();
        storage->replaceCharactersInRange(NSMakeRange(index, 0), NSAttributedString(text));
        storage->endEditing();
        // Turned off after endEditing and not before, because a text storage processes its edits
        // when editing ends.
        storage->setConvertAttributes(false);
        view->didChangeText();
        view->setSelectedRange(NSMakeRange(index, text.length()));
        (void)view->alertUnstoredFiles(note);
        if (note)
            (void)note->updateModificationDateAndChangeCountAndSaveImmediately();
    });
    // The drop is reported as accepted while the sheet is still open. Cancelling it later leaves
    // the text unchanged.
    result = true;
    return true;
}

// Finds the first type that can really be read and, when that is not the preferred one, narrows
// the inherited paste to it through _onlyPasteboardTypeToRead for this one call.
void SVMacTextView::paste(const id& sender) {
    auto pasteboard = NSPasteboard::generalPasteboard();
    const auto types = pasteboard ? pasteboard->types() : std::vector<NSPasteboardType>{};
    // A restriction already in place means the type has been chosen, so the paste goes straight
    // on. Text that cannot be edited and an empty pasteboard are left to the inherited code as
    // well.
    if (!isEditable() || types.empty() || _onlyPasteboardTypeToRead)
        return SVMacBaseTextView::paste(sender);
    // The types are tried as the paste prefers them, each read by the reader the paste uses: a
    // sender's own rich text this view cannot read gives way to the plain text it also offers,
    // and when nothing can be read the user is told instead of seeing nothing happen.
    auto readable = [&](const NSPasteboardType& type) {
        if (type == NSPasteboardTypeHTML)
            return markupTextFromPasteboard(*pasteboard).has_value();
        if (type == NSPasteboardTypeRTFD || type == NSPasteboardTypeRTF || type == NSPasteboardTypeString ||
            type == NSStringPboardType)
            return attributedStringFromPasteboard(pasteboard, type).has_value();
        // Types other than markup, rich text and plain text are taken as readable without being
        // tried.
        return true;
    };
    const auto preferred = NSTextView::preferredPasteboardTypeFromArray(types, {});
    std::optional<NSPasteboardType> chosen;
    // The order of readablePasteboardTypes decides, not the sender's. If it lists RTF before plain
    // text and the RTF cannot be read, the search goes on and chooses the plain text.
    for (const auto& type : readablePasteboardTypes()) {
        if (std::find(types.begin(), types.end(), type) != types.end() && readable(type)) {
            chosen = type;
            break;
        }
    }
    if (!chosen) {
        if (auto editing = editingController())
            editing->warnUserPasteboardCouldNotBeRead(types);
        return;
    }
    if (chosen != preferred)
        _onlyPasteboardTypeToRead = chosen;
    SVMacBaseTextView::paste(sender);
    // Has to be cleared here, or the next paste would take the early exit above and be held to
    // this paste's type.
    _onlyPasteboardTypeToRead.reset();
}

// Gives nothing both when there is no markup and when the markup holds no text. paste tests with
// the same function that readSelectionFromPasteboard reads with, so the two agree on what is
// readable.
std::optional<std::string> SVMacTextView::markupTextFromPasteboard(NSPasteboard& pasteboard) {
    auto data = pasteboard.dataForType(NSPasteboardTypeHTML);
    if (!data)
        return std::nullopt;
    // Read as an older note's markup is: its text in lines, nothing it links to fetched and
    // nothing in it run.
    std::string text =
        NFTextFromHTML(std::string_view(reinterpret_cast<const char*>(data->data()), data->length()),
                       NFHTMLTextStyle::Display);
    if (text.empty())
        return std::nullopt;
    return text;
}

// Markup is turned into plain text and sent through this method again as a string. The second call
// has another type, so it does not enter the markup branch and the recursion stops after one step.
bool SVMacTextView::readSelectionFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                const NSPasteboardType& type) {
    if (pasteboard && type == NSPasteboardTypeHTML) {
        auto text = markupTextFromPasteboard(*pasteboard);
        if (!text)
            return false;
        // The text goes in as a plain string would, through the same checks, undo and save (on
        // a pasteboard of this paste's own, which no other program sees).
        auto plain = std::make_shared<NSPasteboard>("SVMacTextView.markupText");
        (void)plain->clearContents();
        (void)plain->setString(*text, NSPasteboardTypeString);
        return readSelectionFromPasteboard(plain, NSPasteboardTypeString);
    }
    auto note = noteOf(editorController());
    if (note && pasteboard && note->textLength() == 0 &&
        (type == NSStringPboardType || type == NSPasteboardTypeString)) {
        // Text of more than one line (broken by any of \n, \r\n, \r, U+2028 or U+2029) comes
        // into the empty note as body text.
        const std::u16string string =
            NSUTF16(pasteboard->stringForType(NSPasteboardTypeString).value_or(std::string()));
        // The first line's range includes its line break. "a\nb" gives 2 of 3 characters and
        // counts as several lines; "abc" gives 3 of 3 and "abc\n" gives 4 of 4, so both count as
        // one line.
        const NSRange first = NSString::lineRangeForRange(string, NSMakeRange(0, 0));
        if (first.length < string.size()) {
            if (auto controller = textController(); controller && ttTextStorage())
                controller->setTextStyle(3, false, selectedRange(), *ttTextStorage(), self());
        }
    }
    // Runs after the style has been set, so the text arrives in a note that already has it.
    const bool result = SVMacBaseTextView::readSelectionFromPasteboard(pasteboard, type);
    if (result && note) {
        // A failed save is logged and does not change the result, as the text is already in the
        // view.
        if (auto saved = SVSaveIntoLiveNote(*note); !saved)
            SVLog::ui().error("Saving context after readSelectionFromPasteboard: %@",
                              saved.error().description());
    }
    return result;
}

// ---- Inserting attachments ----

namespace {

// A movie is laid out at its picture's size from its first save, whichever way it was dropped.
void recordMovieSize(SVAttachment& attachment) {
    if (!attachment.isMovie())
        return;
    // When the media or its bytes are missing, no size is recorded and the attachment is still
    // inserted.
    if (auto media = attachment.media()) {
        if (auto data = media->data())
            (void)SVAttachmentRecordMovieSize(attachment, *data);
    }
}

} // namespace

// Puts attachments that already exist into the text as one edit. False means the text is
// unchanged, and when the change itself was refused the attachments have been purged, so the
// caller must not use them afterwards.
bool SVMacTextView::insertTextAttachmentsForAttachments(
    const std::vector<std::shared_ptr<SVAttachment>>& attachments, NSUInteger index) {
    auto storage = ttTextStorage();
    if (!storage || attachments.empty())
        return false;
    // An index past the end appends: 50 in a text of 40 characters becomes 40.
    index = std::min<NSUInteger>(index, storage->length());
    NSMutableAttributedString text(SVEditorAttachmentsString(attachments));
    // The attachments join the paragraph they land in. Without its style, attachments that land
    // first in a paragraph made the whole paragraph body text: a checklist item lost its box.
    const std::u16string& string = storage->string();
    // At the start of a paragraph the style comes from the character at the index, elsewhere from
    // the one before it. In "ab\ncd", index 3 follows the line break and reads 'c' at 3, while
    // index 5 reads 'd' at 4.
    const NSUInteger styledBy = index == 0 || string[index - 1] == u'\n' ? index : index - 1;
    // In an empty text, or after a line break that ends the text, there is no character to take a
    // style from, and the attachments keep their own attributes.
    if (styledBy < string.size()) {
        if (NSAny style = storage->attribute(TTAttributeNameParagraphStyle, styledBy);
            style.object<NSObject>())
            text.addAttribute(TTAttributeNameParagraphStyle, style, NSMakeRange(0, text.length()));
    }
    // Held to the note's length like any change of the text; refused, the attachments made for it go.
    if (!shouldChangeTextInRange(NSMakeRange(index, 0), text.string())) {
        for (const auto& attachment : attachments)
            SVAttachment::purgeAttachment(attachment);
        return false;
    }
    storage->beginEditing();
    storage->replaceCharactersInRange(NSMakeRange(index, 0), text);
    storage->endEditing();
    // The caret goes behind the attachments: three inserted at 10 leave it at 13.
    setSelectedRange(NSMakeRange(index + text.length(), 0));
    didChangeText();
    return true;
}

void SVMacTextView::insertAttachmentsFromURLs(const std::vector<NSURL>& urls, NSPoint dropPoint) {
    insertAttachmentsFromURLs(urls, characterIndexForInsertionAtPoint(dropPoint));
}

// Adds each file to the note first and inserts the resulting attachments in one edit afterwards,
// so a file that cannot be added costs its own place and the others still go in.
void SVMacTextView::insertAttachmentsFromURLs(const std::vector<NSURL>& urls, NSUInteger insertionIndex) {
    auto note = noteOf(editorController());
    if (!note)
        return;
    // Refused whole, before the text changes, when the store's media folder cannot take files.
    if (auto takes = SVMediaFolderTakesFilesOfNote(*note); !takes) {
        for (const auto& url : urls)
            SVRecordUnstoredFile(*note, url.lastPathComponent(), takes.error());
        (void)alertUnstoredFiles(note);
        return;
    }
    std::vector<std::shared_ptr<SVAttachment>> made;
    bool refused = false;
    {
        // The scope covers adding and inserting. It ends before the alert and the save, so neither
        // runs with the dragging flag set.
        DraggingScope dragging(ttTextStorage());
        saveIntoLiveNote(note);
        setSelectedRange(NSMakeRange(insertionIndex, 0));
        for (const auto& url : urls) {
            auto attachment = note->addAttachmentWithUTI(typeIdentifierOfURL(url), url);
            if (!attachment)
                continue; // named with why (SVUnstoredFiles.h), told below
            // A webloc file keeps the title the note gave its attachment; other files are titled
            // with their file name.
            if (url.pathExtension() != "webloc")
                attachment->setTitle(url.lastPathComponent());
            recordMovieSize(*attachment);
            attachment->updateChangeCount();
            made.push_back(attachment);
        }
        // An empty list is not a refusal, and the insertion is not tried for it. When the
        // insertion is refused the attachments have been purged, which is why the method returns
        // before handing them to the generator.
        refused = !made.empty() && !insertTextAttachmentsForAttachments(made, insertionIndex);
    }
    (void)alertUnstoredFiles(note);
    if (refused)
        return; // said, and the note stays as it was
    (void)note->updateModificationDateAndChangeCountAndSaveImmediately();
    // Runs after the note has been saved, as in insertAttachmentFromData.
    for (const auto& attachment : made)
        SVAttachmentZiravazGenerator::sharedGenerator()->generateZiravazIfNeededForAttachment(attachment);
}

// The same steps as insertAttachmentsFromURLs for a single piece of data: add, title, insert,
// save, generate. True means that the attachment is in the text.
bool SVMacTextView::insertAttachmentFromData(const NSData& data, const std::string& fileName,
                                             NSPoint dropPoint) {
    auto note = noteOf(editorController());
    if (!note)
        return false;
    std::shared_ptr<SVAttachment> attachment;
    {
        DraggingScope dragging(ttTextStorage());
        saveIntoLiveNote(note);
        const NSUInteger index = characterIndexForInsertionAtPoint(dropPoint);
        setSelectedRange(NSMakeRange(index, 0));
        // The file name serves twice, as the name the data is stored under and as the title shown.
        attachment = note->addAttachmentWithData(data, fileName);
        if (attachment) {
            attachment->setTitle(fileName);
            recordMovieSize(*attachment);
            attachment->updateChangeCount();
            // Leaving here still closes the scope and clears the flag. The attachment has been
            // purged by the refused insertion, so the save and the generator below are skipped.
            if (!insertTextAttachmentsForAttachments({attachment}, index))
                return false;
        }
    }
    // Tested after the scope has closed, so the user is told when the dragging flag is off.
    if (!attachment) {
        (void)alertUnstoredFiles(note); // the bytes could not be stored: said, nothing changed
        return false;
    }
    (void)note->updateModificationDateAndChangeCountAndSaveImmediately();
    SVAttachmentZiravazGenerator::sharedGenerator()->generateZiravazIfNeededForAttachment(attachment);
    return true;
}

// Receives the files of the promise drop begun in performDragOperation. Here the files over the
// size limit are left out and the rest inserted, whereas handleDroppedFiles refuses the whole drop
// for one of them.
void SVMacTextView::filePromiseHelper(const std::shared_ptr<SVMFilePromiseHelper>& helper,
                                      const std::vector<NSURL>& files, NSPoint dropPoint) {
    // Files from a helper that was replaced by a later drop, or cancelled, are ignored.
    if (!helper || helper != _filePromiseHelper)
        return;
    auto controller = editorController();
    auto note = noteOf(controller);
    // The count is tested before sizes, with files that may turn out too large included. A note
    // implies a controller, so the warning needs no further test.
    if (note && !note->canAddAttachments(files.size())) {
        controller->warnUserAttachmentLimitExceeded();
    } else if (note) {
        std::vector<NSURL> fitting;
        for (const auto& file : files) {
            auto size = NSURLTotalFileSize(file);
            // A size that cannot be read counts as fitting, as it does for dropped files.
            if (size && note->attachmentExceedsMaxSizeAllowed(*size))
                continue;
            fitting.push_back(file);
        }
        if (fitting.size() != files.size())
            controller->warnUserAttachmentSizeExceededWithAttachmentCount(files.size());
        insertAttachmentsFromURLs(fitting, dropPoint);
    }
    // A promise that failed ends the batch: the files not handed over are named by their count.
    if (controller && files.size() < helper->promiseCount()) {
        const auto& error = helper->batchError();
        controller->warnUserPromisedFilesDidNotArrive(helper->promiseCount() - files.size(),
                                                      error ? error->localizedDescription() : std::string());
    }
    // Ends the batch; a second call with the same helper fails the identity test at the top.
    _filePromiseHelper.reset();
}

void SVMacTextView::filePromiseHelperDidCancel(const std::shared_ptr<SVMFilePromiseHelper>& helper) {
    // Cancelling an older helper leaves the current one in place.
    if (helper && helper == _filePromiseHelper)
        _filePromiseHelper.reset();
}

std::vector<std::string> SVMacTextView::visibleTopLevelAttachmentsInNote() const {
    std::vector<std::string> identifiers;
    if (auto note = noteOf(editorController())) {
        for (const auto& attachment : note->visibleTopLevelAttachments())
            identifiers.push_back(attachment->identifier());
    }
    return identifiers;
}

// ---- Outgoing drags ----

bool SVMacTextView::dragSelectionWithEvent(const std::shared_ptr<NSEvent>&, NSSize, bool) {
    const auto kept = selectedRanges();
    // The ranges and this flag are copied before the drag, because the drop may run inside
    // dragDestination below, and draggingEnded clears the flag.
    const bool checklist = _isDraggingChecklistItem;
    auto controller = textController();
    // Switched on for the writing and the drop together, and off again straight after them.
    if (controller)
        controller->setTrackAddedExtraNewlineRanges(true);
    if (_pressRecognizer)
        _pressRecognizer->setState(NSGestureRecognizerState::Cancelled);
    auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
    bool result = writeSelectionToPasteboard(pasteboard, writablePasteboardTypes());
    if (result && dragDestination) {
        // This view is named as the source, which is how performDragOperation and
        // dragOperationForDraggingInfo recognise a move within the same note.
        NSDraggingInfo info{pasteboard, NSPoint{}, std::static_pointer_cast<NSObject>(self())};
        result = dragDestination(info);
    }
    if (controller)
        controller->setTrackAddedExtraNewlineRanges(false);
    auto storage = ttTextStorage();
    // Tidies up after a single selection was dragged away: if an empty list paragraph is left
    // behind, it loses its list style. Several selected ranges are left as they are, and so is a
    // location past the end of the text.
    if (kept.size() < 2 && storage && _smartDeleteRange.location != NSNotFound &&
        _smartDeleteRange.location <= storage->length()) {
        const std::u16string text = storage->string();
        const NSUInteger location = _smartDeleteRange.location;
        NSUInteger end = location;
        while (end < text.size() && text[end] != u'\n')
            ++end;
        const bool startsParagraph = location == 0 || text[location - 1] == u'\n';
        // The paragraph is empty when a line break stands right at its start. In "ab\n\ncd" with
        // location 3, the character before is a line break and so is the one at 3, so end stays 3.
        // An empty last line has no character to restyle and is skipped.
        if (startsParagraph && end == location && location < text.size() && !checklist && controller) {
            auto style =
                NSDictionaryValue(storage->attributesAtIndex(location), TTAttributeNameParagraphStyle)
                    .object<TTParagraphStyle>();
            if (style && style->isList())
                controller->setTextStyle(
                    3, false, NSMakeRange(location, std::min<NSUInteger>(1, text.size() - location)),
                    *storage, self());
        }
        // Used up here, so a later drag does not tidy the same place again.
        _smartDeleteRange = NSNotFoundRange;
    }
    return result;
}

// ---- The drag image ----

std::shared_ptr<NSImage> sv_renderImageFromViewBackingStore(NSView& view) {
    // The bitmap covers the view's whole bounds, and the image has their size.
    const NSRect bounds = view.bounds();
    auto rep = view.bitmapImageRepForCachingDisplayInRect(bounds);
    view.cacheDisplayInRect(bounds, rep);
    auto image = NSImage::imageWithSize(bounds.size);
    image->addRepresentation(rep);
    return image;
}

// Draws one image that encloses the selected ranges, so with several ranges the text lying between
// them is in the picture too. Without any selected characters it returns null and leaves origin as
// it was.
std::shared_ptr<NSImage> SVMacTextView::selectedTextDragImage(NSPoint* origin) {
    auto layout = layoutManager();
    auto container = textContainer();
    auto storage = textStorage();
    if (!layout || !container || !storage)
        return nullptr;
    NSRect bounds{};
    bool any = false;
    for (const auto& range : selectedRanges()) {
        // Ranges are cut to the text's length before the layout is asked, and a range with nothing
        // left is skipped.
        const NSRange characters = NSClampRange(range, storage->length());
        if (characters.length == 0)
            continue;
        const NSRect rect =
            layout->boundingRectForGlyphRange(layout->glyphRangeForCharacterRange(characters), container);
        bounds = any ? NSUnionRect(bounds, rect) : rect;
        any = true;
    }
    if (!any)
        return nullptr;
    const NSPoint inset = textContainerOrigin();
    // The layout answers in the text container's coordinates; adding the container's origin turns
    // them into the view's, which the drawing below expects.
    bounds.origin.x += inset.x;
    bounds.origin.y += inset.y;
    auto rep = bitmapImageRepForCachingDisplayInRect(bounds);
    cacheDisplayInRect(bounds, rep);
    auto image = NSImage::imageWithSize(bounds.size);
    image->addRepresentation(rep);
    // Text views are flipped, so the largest y is the bottom edge, where a drag image has its
    // origin. Bounds at y 20 with a height of 30 give 50.
    if (origin)
        *origin = NSMakePoint(NSMinX(bounds), NSMaxY(bounds));
    return image;
}

// Chooses between two pictures: the inline attachment view under the mouse, or else the selected
// text. The origin is written in the same bottom-left manner for both.
std::shared_ptr<NSImage> SVMacTextView::dragImageForSelectionWithEvent(const std::shared_ptr<NSEvent>& event,
                                                                       NSPoint* origin) {
    // Inline attachment views take hits only while hit testing for a drag. Hit testing takes the
    // point in the superview's coordinates.
    const NSPoint inView =
        event ? convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr))
              : NSPoint{};
    auto superview = this->superview();
    // Without a superview to convert to, the frame's origin is added by hand, which gives the
    // point in the coordinates hitTest expects.
    const NSPoint outside = superview ? convertPointToView(inView, superview.get())
                                      : NSMakePoint(inView.x + frame().origin.x, inView.y + frame().origin.y);
    setIsHitTestingForDragging(true);
    auto hit = hitTest(outside);
    setIsHitTestingForDragging(false);
    if (auto attachmentView = attachmentViewForViewIfExists(hit)) {
        // Drawn whole and opaque, however faded it is shown.
        const CGFloat alpha = attachmentView->alphaValue();
        attachmentView->setAlphaValue(1.0);
        auto image = sv_renderImageFromViewBackingStore(*attachmentView);
        // The view on screen gets its old alpha back as soon as the picture has been taken.
        attachmentView->setAlphaValue(alpha);
        const NSRect frame = attachmentView->frame();
        if (origin)
            *origin = NSMakePoint(frame.origin.x, frame.origin.y + frame.size.height);
        return image;
    }
    auto layout = svLayoutManager();
    // Stays on until the text has been drawn and is switched off before returning, so a new early
    // return between the two would leave it on.
    if (layout)
        layout->setShouldManuallyRenderSeparateSubviews(true);
    // Remembered and put back rather than cleared, as the layout manager may already have been in
    // that state.
    const bool wasDragging = layout && layout->isDraggingChecklistItem();
    if (layout)
        layout->setIsDraggingChecklistItem(_isDraggingChecklistItem);
    NSPoint at{};
    auto image = selectedTextDragImage(&at);
    if (layout)
        layout->setIsDraggingChecklistItem(wasDragging);
    if (_isDraggingChecklistItem) {
        const bool rightToLeft = NSApplication::sharedApplication()->userInterfaceLayoutDirection() ==
                                 NSUserInterfaceLayoutDirection::RightToLeft;
        // The checklist image is shifted 5 points sideways in the reading direction and, the view
        // being flipped, 5 points up: (40, 100) becomes (45, 95), or (35, 95) from right to left.
        at.x += rightToLeft ? -5.0 : 5.0;
        at.y -= 5.0;
    }
    if (origin)
        *origin = at;
    if (layout)
        layout->setShouldManuallyRenderSeparateSubviews(false);
    return image;
}
