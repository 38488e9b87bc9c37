/*
 * Holds a note's text as the text system edits it and copies changes made outside styling into the
 * note's mergeable string. A write goes through replaceCharactersInRange or setAttributes, which
 * can convert platform attributes to the model's; edited() then updates the running counts, and
 * processEditing() mirrors the gathered change and notes what fixupAfterEditing() has to style.
 * Storages made for notes are shared through a registry of weak references. The free functions
 * near the end work on attributed strings: they cut out substrings, flatten or remove attachments,
 * and list them.
 */
#include "velloe_ui/TTTextStorage.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextView.h"
#include "foundation/ConstantInitialization.h"
#include "velloe_ui/TTTextStorageScrollClamping.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextView.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSString.h"
#include "uniformtypes/UTType.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVUnstoredFiles.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTColor.h"
#include "velloe_shared/TTFont.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include "velloe_ui/SVAttachmentMovieSize.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextStyle.h"

namespace {

// The note model's part of a run's attributes: stored attributes only, attachments as the
// model value they stand for.
NSAttributes modelAttributes(const NSAttributes& attributes) {
    NSAttributes result;
    for (const auto& [name, value] : attributes) {
        if (!TTIsStoredAttributeName(name))
            continue;
        // A text attachment is swapped for its model value. Without one, or with a value of an
        // unknown kind, the attribute is left out while the character itself stays in the string,
        // so lengths do not change.
        if (name == TTNSAttachmentAttributeName) {
            if (auto textAttachment = value.object<SVAbstractTextAttachment>()) {
                if (auto model = textAttachment->ttAttachment())
                    result[name] = NSAny(model);
                continue;
            }
            if (!value.object<TTAttachment>())
                continue;
        }
        result[name] = value;
    }
    return result;
}

// Rebuilds the range run by run with model attributes. The characters are copied one for one,
// which is why processEditing can use ranges of the storage directly in the mergeable string.
NSAttributedString modelString(const NSAttributedString& text, NSRange range) {
    NSMutableAttributedString result;
    text.enumerateAttributesInRange(
        range, NSAttributedStringEnumerationOptions{},
        [&](const NSAttributes& attributes, NSRange run, bool&) {
            result.appendAttributedString(NSAttributedString(NSString::substringWithRange(text.string(), run),
                                                             modelAttributes(attributes)));
        });
    return result;
}

// Maps a note's address to its storage. Both pointers are weak, so an entry keeps neither alive;
// the note's own is there because a freed note's address can be used again by another note.
struct NoteStorageRegistry {
    std::mutex mutex;
    std::map<const SVNote*, std::pair<std::weak_ptr<SVNote>, std::weak_ptr<TTTextStorage>>> storages;
};
NoteStorageRegistry& noteStorageRegistry() {
    static NoteStorageRegistry registry;
    return registry;
}

} // namespace

namespace {
// The characters of `range` that carry the marked-text attribute (a read of the runs there).
NSUInteger markedCharactersIn(const NSAttributedString& text, NSRange range) {
    NSUInteger count = 0;
    if (range.length == 0)
        return 0;
    // A run counts when the attribute is there with a value that is not nil, and it counts with
    // its full length in characters.
    for (const auto& run : text.runsInRange(range))
        if (auto it = run.attributes->find(NSMarkedClauseSegmentAttributeName);
            it != run.attributes->end() && !it->second.isNil())
            count += run.range.length;
    return count;
}
} // namespace

// The whole text is counted once here; after that edited() adjusts the number by the changed range
// alone.
TTTextStorage::TTTextStorage(const NSAttributedString& string)
    : NSTextStorage(string), _markedCharacters(markedCharactersIn(*this, NSMakeRange(0, length()))) {
}

void TTTextStorage::edited(NSTextStorageEditActions editedMask, NSRange range, NSInteger delta) {
    // Called right after the base store changed, before anyone is told: the range as it is now
    // replaces what the write found there.
    if (auto before = std::exchange(_markedBeforeChange, std::nullopt)) {
        // The range comes in as it was before the change, and delta turns it into the present one:
        // 3 characters at 5 replaced by 7 arrive as {5, 3} with delta 4 and give {5, 7}.
        const NSRange now =
            NSClampRange(NSMakeRange(range.location,
                                     static_cast<NSUInteger>(static_cast<NSInteger>(range.length) + delta)),
                         length());
        // Takes off what the range held before and adds what it holds now: 4 marked, 3 of them in
        // the range before and 5 now, gives 6. The min keeps the unsigned count from wrapping
        // below zero.
        _markedCharacters =
            _markedCharacters - std::min(*before, _markedCharacters) + markedCharactersIn(*this, now);
    }
    // Carried over this change (text after it moves by its length change), then united with it,
    // as the base gathers its edited range.
    const NSUInteger changeEnd = static_cast<NSUInteger>(static_cast<NSInteger>(NSMaxRange(range)) + delta);
    if (_changedSinceMark.location == NSNotFound) {
        _changedSinceMark = NSMakeRange(range.location, changeEnd - range.location);
    } else {
        const NSUInteger gatheredEnd = NSMaxRange(_changedSinceMark);
        // Three cases for the old end: at or past the replaced text it moves by delta, inside it
        // goes to the end of the new text, before it stays. With {2, 8} gathered and {4, 3}
        // changed by +2, the end moves from 10 to 12 and the union is {2, 10}.
        const NSUInteger mappedEnd =
            gatheredEnd >= NSMaxRange(range)
                ? static_cast<NSUInteger>(static_cast<NSInteger>(gatheredEnd) + delta)
                : (gatheredEnd > range.location ? changeEnd : gatheredEnd);
        const NSUInteger start = std::min(_changedSinceMark.location, range.location);
        _changedSinceMark = NSMakeRange(start, std::max(mappedEnd, changeEnd) - start);
    }
    _changedSinceMark = NSClampRange(_changedSinceMark, length());
    _changeInLengthSinceMark += delta;
    NSTextStorage::edited(editedMask, range, delta);
}

std::shared_ptr<TTTextStorage> TTTextStorage::make(const NSAttributedString& string, std::string replicaID) {
    auto storage = std::make_shared<TTTextStorage>(string);
    storage->_mergeable = TTMergeableAttributedString::make(std::move(replicaID));
    // The mergeable string gets the model's attributes alone, while the storage keeps the string
    // as it was given, platform attributes included.
    storage->_mergeable->setAttributedString(modelString(string, NSMakeRange(0, string.length())));
    return storage;
}

// Hands out the storage already in use for the note, or builds one and registers it, so views that
// ask for the same live note edit the same text. A null note gives null.
std::shared_ptr<TTTextStorage> TTTextStorage::textStorageForNote(const std::shared_ptr<SVNote>& note) {
    if (!note)
        return nullptr;
    auto& registry = noteStorageRegistry();
    {
        std::lock_guard lock(registry.mutex);
        auto it = registry.storages.find(note.get());
        if (it != registry.storages.end()) {
            auto owner = it->second.first.lock();
            auto storage = it->second.second.lock();
            // The address alone is not enough: the entry counts only if its note is still alive
            // and is this one, and its storage is alive too. A stale entry is removed and replaced
            // below.
            if (owner == note && storage)
                return storage;
            registry.storages.erase(it);
        }
    }
    std::shared_ptr<TTTextStorage> storage;
    if (auto text = note->mergeableString()) {
        storage = std::make_shared<TTTextStorage>(text->attributedString());
        // The storage shares the note's own mergeable string, so what processEditing mirrors lands
        // in the note without a separate save step here. A note without such a string gets an
        // empty storage that mirrors nothing.
        storage->_mergeable = text;
    } else {
        storage = std::make_shared<TTTextStorage>();
    }
    storage->_note = note;
    // The lock was given up while the storage was built and is taken again for the entry. The
    // mutex is not recursive and the destructor of a storage takes it as well, so it should not be
    // held over more work than this.
    std::lock_guard lock(registry.mutex);
    registry.storages[note.get()] = {note, storage};
    return storage;
}

TTTextStorage::~TTTextStorage() {
    auto& registry = noteStorageRegistry();
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.storages.begin(); it != registry.storages.end();) {
        // By the time the destructor runs, the last shared reference is gone and this storage's
        // weak pointer has expired. The sweep therefore finds its own entry without knowing the
        // note, and clears other expired ones on the way.
        if (it->second.second.expired()) {
            it = registry.storages.erase(it);
        } else {
            ++it;
        }
    }
}

const std::string& TTTextStorage::replicaID() const {
    // The result is a reference, so the empty answer needs a string that outlives the call.
    static const std::string none;
    return _mergeable ? _mergeable->replicaID() : none;
}

std::vector<TTTextEdit> TTTextStorage::edits() const {
    return _mergeable ? _mergeable->edits() : std::vector<TTTextEdit>{};
}

// Styles the paragraphs touched by the edits that processEditing gathered. The range is taken and
// cleared first, so it is used once, and it is dropped even when there is no styler to use it.
void TTTextStorage::fixupAfterEditing() {
    NSRange range = _fixupRange;
    _fixupRange = NSNotFoundRange;
    auto styler = _styler.lock();
    if (range.location == NSNotFound || !styler)
        return;
    // The clamp covers text that became shorter after the range was noted. Widening to whole
    // paragraphs gives the styler complete paragraphs even when a single character changed.
    range = NSString::paragraphRangeForRange(string(), NSClampRange(range, length()));
    // The views showing the storage that keep their scroll position through the fix-up.
    std::vector<std::shared_ptr<NSTextView>> clamping;
    // The views are collected before styling and held by shared pointers, so each one that is told
    // of the beginning is also told of the end, even if styling changes the layout managers. A
    // container without a view fails the cast and is skipped.
    for (const auto& layoutManager : layoutManagers()) {
        for (const auto& container : layoutManager->textContainers()) {
            auto view = container->textView();
            if (dynamic_cast<TTTextStorageScrollClampingDelegate*>(view.get()))
                clamping.push_back(view);
        }
    }
    for (const auto& view : clamping)
        dynamic_cast<TTTextStorageScrollClampingDelegate&>(*view).willBeginPostLayoutFixupAfterEditing();
    styler->styleText(*this, range);
    for (const auto& view : clamping)
        dynamic_cast<TTTextStorageScrollClampingDelegate&>(*view).didEndPostLayoutFixupAfterEditing();
}

// Packs a range as an array of two numbers, location then length, so it can travel in a
// notification's dictionary: {5, 3} becomes [5, 3]. TTRangeFromValue reads it back.
NSAny TTRangeValue(NSRange range) {
    return NSAny(
        NSArray{NSAny(static_cast<int64_t>(range.location)), NSAny(static_cast<int64_t>(range.length))});
}

// Gives nothing for a value that is not an array of exactly two numbers, or when either number is
// negative; a negative one would turn into a huge unsigned position.
std::optional<NSRange> TTRangeFromValue(const NSAny& value) {
    const NSArray* parts = value.array();
    if (!parts || parts->size() != 2 || !(*parts)[0].isNumber() || !(*parts)[1].isNumber())
        return std::nullopt;
    const int64_t location = (*parts)[0].integerValue(-1);
    const int64_t length = (*parts)[1].integerValue(-1);
    if (location < 0 || length < 0)
        return std::nullopt;
    return NSMakeRange(static_cast<NSUInteger>(location), static_cast<NSUInteger>(length));
}

void TTTextStorage::breakUndoCoalescing() {
    _breakUndo = true;
}

// Finds where a dragged checklist item goes. The flag is true when the index was moved to the edge
// of a line, and false when the index is used as it came, cut to the text's length. In
// "Title\nMilk\n", index 8 lies in the line {6, 5}: above gives 6, below gives 11. Above the first
// line gives 6 as well, the end of that line.
TTTextStorage::ChecklistDrop TTTextStorage::checklistDropLocation(NSUInteger index, bool above) const {
    const std::u16string text = string();
    index = std::min<NSUInteger>(index, text.size());
    if (!_isDroppingChecklistItem || _isDroppingChecklistItemInsideChecklist)
        return {index, false};
    const NSRange line = NSString::lineRangeForRange(text, NSMakeRange(index, 0));
    // An empty line counts as blank too, since all_of holds for no characters.
    const bool blank = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(line.location),
                                   text.begin() + static_cast<std::ptrdiff_t>(NSMaxRange(line)),
                                   [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; });
    if (blank)
        return {index, false};
    // Never above the first paragraph: it names the note.
    return {above && line.location > 0 ? line.location : NSMaxRange(line), true};
}

bool TTTextStorage::isEditingOrConvertingMarkedText(bool convertingOnly) const {
    // A caller that asks about converting alone gets no for an answer, whatever the text holds.
    if (convertingOnly)
        return false;
    if (isEditing())
        return true;
#ifndef NDEBUG
    // The count kept change by change must be what the text holds (checked where the tests run).
    if ((_markedCharacters > 0) != (markedCharactersIn(*this, NSMakeRange(0, length())) > 0)) {
        // This check reads the whole text, and compares whether there are marks at all, not the
        // exact numbers. Without it the answer comes from the count alone, so a write that changes
        // marks must set _markedBeforeChange first.
        std::fprintf(stderr, "TTTextStorage: the count of marked characters went wrong\n");
        std::abort();
    }
#endif
    return _markedCharacters > 0;
}

// The one place where characters change. It must read the old text and count the old marks before
// the base writes, because afterwards both are gone. Styling registers no undo.
void TTTextStorage::replaceCharactersInRange(NSRange range, std::u16string_view text) {
    range = NSClampRange(range, length());
    const bool recordUndo =
        _undoManager && _wantsUndoCommands && !isStyling() && _undoManager->isUndoRegistrationEnabled();
    NSAttributedString old;
    if (recordUndo)
        old = attributedSubstringFromRange(range);
    // edited(), called during the base's write, takes this value and uses it up. The reset
    // afterwards clears it if no edit was reported, so that a later change cannot subtract a stale
    // count.
    _markedBeforeChange = markedCharactersIn(*this, range);
    NSTextStorage::replaceCharactersInRange(range, text);
    _markedBeforeChange.reset();
    // Characters put in while converting carry attributes from elsewhere; they convert whole.
    _convertedInsertion =
        _convertAttributes && !isStyling() ? NSMakeRange(range.location, text.size()) : NSNotFoundRange;
    if (recordUndo) {
        // The undo action holds the storage weakly, so the undo stack does not keep it alive. It
        // replaces the new text by the old with its attributes: "horse" put in for "cat" at 4
        // notes {4, 5}, and undoing puts "cat" back over those five characters.
        std::weak_ptr<TTTextStorage> weak = std::dynamic_pointer_cast<TTTextStorage>(weak_from_this().lock());
        NSRange inserted = NSMakeRange(range.location, text.size());
        _undoManager->registerUndo(this, [weak, inserted, old]() {
            if (auto storage = weak.lock())
                storage->NSMutableAttributedString::replaceCharactersInRange(inserted, old);
        });
        _breakUndo = false;
    }
}

void TTTextStorage::setAttributes(const NSAttributes& attributes, NSRange range) {
    if (_convertAttributes && !isStyling() && range.length > 0) {
        // Converting comes before the write because it compares the new attributes with those
        // still in the text. It can also add a pasted file to the note, so it must run once per
        // write.
        const NSAttributes converted = convertedAttributes(attributes, NSClampRange(range, length()));
        _markedBeforeChange = markedCharactersIn(*this, NSClampRange(range, length()));
        NSTextStorage::setAttributes(converted, range);
        _markedBeforeChange.reset();
        return;
    }
    _markedBeforeChange = markedCharactersIn(*this, NSClampRange(range, length()));
    NSTextStorage::setAttributes(attributes, range);
    _markedBeforeChange.reset();
}

void TTTextStorage::setAttributeRuns(const AttributeRuns& runs) {
    // Converted attributes go through setAttributes one range at a time.
    if (_convertAttributes && !isStyling()) {
        // The base's splice would skip the conversion, which lives in setAttributes.
        NSMutableAttributedString::setAttributeRuns(runs);
        return;
    }
    // Spliced in one edit over the stretch from the first run (that is not empty in the text) to
    // the last; runs out of order go through setAttributes one at a time, which note their own.
    NSUInteger start = NSNotFound, end = 0;
    // Finds the stretch whose marks are counted beforehand: runs {2, 3} and {7, 2} give {2, 7},
    // including the gap between them. If all runs are empty in the text, nothing is counted.
    for (const auto& [range, attributes] : runs) {
        const NSRange clamped = NSClampRange(range, length());
        if (clamped.length == 0)
            continue;
        if (start == NSNotFound)
            start = clamped.location;
        end = std::max(end, NSMaxRange(clamped));
    }
    if (start != NSNotFound)
        _markedBeforeChange = markedCharactersIn(*this, NSMakeRange(start, end - start));
    NSTextStorage::setAttributeRuns(runs);
    _markedBeforeChange.reset();
}

namespace {

bool changed(const NSAttributes& before, const NSAttributes& after, const std::string& name) {
    return !(NSDictionaryValue(before, name) == NSDictionaryValue(after, name));
}

// An attribute that is off is absent from the model, not stored as false or zero, so equal
// formatting gives equal attributes.
void setOrRemove(NSAttributes& attributes, const std::string& name, bool set, NSAny value) {
    if (set)
        attributes[name] = std::move(value);
    else
        attributes.erase(name);
}

// The platform's values and the stored ones are separate sets, so they are matched by name and not
// cast. Anything without a counterpart is stored as natural.
int32_t storeAlignment(NSTextAlignment alignment) {
    switch (alignment) {
    case NSTextAlignmentLeft:
        return TTTextAlignmentLeft;
    case NSTextAlignmentRight:
        return TTTextAlignmentRight;
    case NSTextAlignmentCenter:
        return TTTextAlignmentCenter;
    case NSTextAlignmentJustified:
        return TTTextAlignmentJustified;
    default:
        return TTTextAlignmentNatural;
    }
}

// Any value other than the two plain directions is stored as natural.
int32_t storeDirection(NSWritingDirection direction) {
    switch (direction) {
    case NSWritingDirectionLeftToRight:
        return TTWritingDirectionLeftToRight;
    case NSWritingDirectionRightToLeft:
        return TTWritingDirectionRightToLeft;
    default:
        return TTWritingDirectionNatural;
    }
}

const SVLog& storageLog() {
    return SVLog::ui();
}

} // namespace

// Makes an attachment of the note from a file that came in with pasted or dropped text. Null means
// that the file was not added: the note is gone, is full, may not hold the type, or the data could
// not be stored.
std::shared_ptr<SVAttachment> TTTextStorage::attachmentForPastedFile(const NSTextAttachment& textAttachment) {
    auto note = _note.lock();
    if (!note || !note->canAddAttachments(1))
        return nullptr;
    std::string filename;
    if (auto file = dynamic_cast<const NSFileWrapperTextAttachment*>(&textAttachment))
        filename = file->preferredFilename();
    // The type is what the attachment states, else what the file name's extension gives, else
    // plain data. "list.txt" without a stated type is looked up by "txt" and becomes
    // public.plain-text.
    std::string typeUTI = textAttachment.fileType();
    if (typeUTI.empty() && !filename.empty()) {
        auto dot = filename.rfind('.');
        if (dot != std::string::npos) {
            if (auto type = UTType::typeWithFilenameExtension(filename.substr(dot + 1)))
                typeUTI = type->identifier();
        }
    }
    if (typeUTI.empty())
        typeUTI = "public.data";
    // A locked note holds only the kinds of files it can keep locked; the text view refuses such a
    // paste or drop with a warning before it gets here, and nothing else may add one.
    if (note->isPasswordProtected() && !SVAttachment::isTypeUTISupportedForPasswordProtectedNotes(typeUTI)) {
        return nullptr;
    }
    // The refusals above come before this step, so a refused file leaves no attachment behind in
    // the note.
    auto attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
    if (!attachment)
        return nullptr;
    attachment->setTypeUTI(typeUTI);
    if (!filename.empty())
        attachment->setTitle(filename);
    auto media = SVMedia::newMediaWithData(textAttachment.contents(), filename.empty() ? "file" : filename,
                                           attachment);
    if (!media) {
        // The attachment already exists at this point. It is deleted again so the note does not
        // keep one without its data, and the loss is recorded for the note under the file's name,
        // or "file" when it has none.
        storageLog().error("Could not add the media of a pasted file: %@", media.error().description());
        SVRecordUnstoredFile(*note, filename.empty() ? std::string("file") : filename, media.error());
        SVAttachment::deleteAttachment(attachment);
        return nullptr;
    }
    attachment->setMedia(*media);
    // Recording the size is an extra: its result is ignored and the attachment is returned either
    // way.
    if (attachment->isMovie())
        (void)SVAttachmentRecordMovieSize(*attachment, textAttachment.contents());
    return attachment;
}

// Adds the model's counterparts to attributes that arrive in platform form. The result starts as a
// copy, so without filtering the platform's own attributes stay next to them. It must run before
// the text takes the new attributes.
NSAttributes TTTextStorage::convertedAttributes(const NSAttributes& attributes, NSRange range) {
    NSAttributes result = attributes;
    // Characters just put in (pasted or dropped) convert whole; a change the platform made to
    // text of the note converts only what differs from the run it changes.
    const bool foreign = _convertedInsertion.location != NSNotFound &&
                         NSIntersectionRange(_convertedInsertion, range).length == range.length;
    // Compared with the first character of the range, which stands for all of it. Text just put in
    // has no earlier state in the note, and past the end there is nothing to read; both compare
    // with an empty set.
    const NSAttributes before =
        foreign || range.location >= length() ? NSAttributes{} : attributesAtIndex(range.location);
    const bool filter = foreign && _filterPastedAttributes;
    // The font's family and size are kept in these cases alone; otherwise just bold and italic are
    // carried over from the platform font.
    const bool keepFontFace = _retainOriginalFormatting || _isPastingStyle ||
                              _isChangingNoteContentFontByFontPanel ||
                              _isChangingTypingAttributeFontByFontPanel;

    if (foreign || changed(before, attributes, NSFontAttributeName)) {
        auto font = NSDictionaryValue(attributes, NSFontAttributeName).object<NSFont>();
        uint32_t hints = 0;
        if (font && font->isBold())
            hints |= TTFontHintBold;
        if (font && font->isItalic())
            hints |= TTFontHintItalic;
        // Bold and italic go into the hints attribute, which is why the model font below is made
        // with 0 as its hints. Without a font or with a plain one the attribute is removed.
        setOrRemove(result, TTAttributeNameFontHints, hints != 0, NSAny(static_cast<int64_t>(hints)));
        if (font && keepFontFace && !filter) {
            // A size from elsewhere (pasted, a copied font) is brought into the editor's sizes.
            result[TTAttributeNameFont] =
                NSAny(TTFont::make(font->familyName(), SVTextStyle::clampedFontSize(font->pointSize()), 0));
        } else if (foreign) {
            // A model font that came along with pasted text is dropped here. For a change to the
            // note's own text this branch is not taken, and its model font stays.
            result.erase(TTAttributeNameFont);
        }
    }
    if (foreign || changed(before, attributes, NSUnderlineStyleAttributeName)) {
        // The model knows underline as on or off, so a double or dotted line is stored the same as
        // a single one.
        bool on = NSDictionaryValue(attributes, NSUnderlineStyleAttributeName).integerValue() !=
                  NSUnderlineStyleNone;
        setOrRemove(result, TTAttributeNameUnderline, on, NSAny(true));
    }
    if (foreign || changed(before, attributes, NSStrikethroughStyleAttributeName)) {
        bool on = NSDictionaryValue(attributes, NSStrikethroughStyleAttributeName).integerValue() !=
                  NSUnderlineStyleNone;
        setOrRemove(result, TTAttributeNameStrikethrough, on, NSAny(true));
    }
    if (foreign || changed(before, attributes, NSSuperscriptAttributeName)) {
        NSInteger level = NSDictionaryValue(attributes, NSSuperscriptAttributeName).integerValue();
        // The level is reduced to its sign: 2 is stored as 1, -3 as -1, and 0 removes the
        // attribute.
        setOrRemove(result, TTAttributeNameSuperscript, level != 0, NSAny(level > 0 ? 1 : -1));
    }
    if (foreign || changed(before, attributes, NSForegroundColorAttributeName)) {
        auto color = NSDictionaryValue(attributes, NSForegroundColorAttributeName).object<NSColor>();
        auto stored = color ? TTColor::make(color->redComponent(), color->greenComponent(),
                                            color->blueComponent(), color->alphaComponent())
                            : nullptr;
        // Without a colour, or when pasted attributes are filtered, the stored colour is removed
        // and not left at its old value.
        setOrRemove(result, TTAttributeNameForegroundColor, stored && !filter, NSAny(stored));
    }
    if (foreign || changed(before, attributes, NSWritingDirectionAttributeName)) {
        const NSAny& value = NSDictionaryValue(attributes, NSWritingDirectionAttributeName);
        const NSArray* levels = value.array();
        // The attribute is a list of nested directions. The first one is stored, and an empty or
        // missing list removes the attribute.
        bool set = levels && !levels->empty();
        NSInteger direction = set ? levels->front().integerValue() : 0;
        setOrRemove(result, TTNSWritingDirectionAttributeName, set, NSAny(storeDirection(direction)));
    }
    if (!foreign && changed(before, attributes, NSParagraphStyleAttributeName)) {
        auto platform =
            NSDictionaryValue(attributes, NSParagraphStyleAttributeName).object<NSParagraphStyle>();
        auto current =
            NSDictionaryValue(attributes, TTAttributeNameParagraphStyle).object<TTParagraphStyle>();
        // Starts from the paragraph style the text already has, so that what the platform's style
        // cannot express survives. Alignment and base direction are then overwritten, and if the
        // platform style was removed they stay too. Text without a model style starts from the
        // body style.
        auto style = current ? current->mutableCopy()
                             : TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleBody);
        if (platform) {
            style->setAlignment(storeAlignment(platform->alignment()));
            style->setWritingDirection(storeDirection(platform->baseWritingDirection()));
        }
        result[TTAttributeNameParagraphStyle] = NSAny(style->copy());
    }
    const NSAny& attachmentValue = NSDictionaryValue(attributes, NSAttachmentAttributeName);
    // The app's own text attachments and plain model values pass through unchanged;
    // modelAttributes deals with them when the change is mirrored.
    if (auto textAttachment = attachmentValue.object<NSTextAttachment>();
        textAttachment && !std::dynamic_pointer_cast<SVAbstractTextAttachment>(textAttachment)) {
        // A file: it becomes an attachment of the note (nothing when the note cannot take it).
        result.erase(NSAttachmentAttributeName);
        if (auto attachment = attachmentForPastedFile(*textAttachment)) {
            result[NSAttachmentAttributeName] =
                NSAny(TTAttachment::make(attachment->identifier(), attachment->typeUTI()));
        }
    }
    if (filter) {
        // Only the note's own attributes, links and attachments stay; styling gives the rest.
        NSAttributes kept;
        // This has to come last, because it throws away the platform attributes that the
        // conversions above read.
        for (const auto& [name, value] : result) {
            if (TTIsStoredAttributeName(name) || name == NSAttachmentAttributeName)
                kept[name] = value;
        }
        kept.erase(TTAttributeNameForegroundColor);
        result = std::move(kept);
    }
    return result;
}

void TTTextStorage::endEditing() {
    // Read before the base call, which ends this level; 1 means that this is the outermost end.
    const bool outermost = editingNestingLevel() == 1;
    // Forgotten before the base processes the edit, so attributes set from then on are no longer
    // treated as belonging to pasted characters.
    if (outermost)
        _convertedInsertion = NSNotFoundRange;
    NSTextStorage::endEditing();
    if (outermost) {
        // Posted after the base has finished, and once for a group of nested edits, since inner
        // ends skip it.
        auto self = std::dynamic_pointer_cast<TTTextStorage>(weak_from_this().lock());
        NSNotificationCenter::defaultCenter()->postNotificationName(
            TTTextStorageDidProcessEndEditingNotification, NSAny(self));
    }
}

// Runs with the gathered edit in a fixed order: announce it, move the token range, note the range
// to style and mirror it into the model, then let the base go on. By the time the base acts, the
// note's string already matches the text.
void TTTextStorage::processEditing() {
    NSTextStorageEditActions mask = editedMask();
    NSRange range = editedRange();
    NSInteger delta = changeInLength();
    if (mask != 0 && range.location != NSNotFound) {
        NSNotificationCenter::defaultCenter()->postNotificationName(
            TTNSTextStorageWillProcessEditingNotification, NSAny(self<TTTextStorage>()),
            NSDictionary{{kSVTTEditedRangeNotificationKey, TTRangeValue(range)},
                         {kSVTTChangeInLengthNotificationKey, NSAny(static_cast<int64_t>(delta))},
                         {kSVTTEditedMaskNotificationKey, NSAny(static_cast<int64_t>(mask))}});
    }
    if ((mask & NSTextStorageEditedCharacters) && range.location != NSNotFound &&
        _unconfirmedTokenRange.location != NSNotFound) {
        // The edited range describes the text after the change, so delta is taken off to get the
        // old end. For {3, 5} with delta 2 that is 6: a token at 10 moves to 12. A change that
        // reaches into the token forgets it, and one at or after its end leaves it alone.
        const NSUInteger replacedEnd =
            static_cast<NSUInteger>(static_cast<NSInteger>(NSMaxRange(range)) - delta);
        if (replacedEnd <= _unconfirmedTokenRange.location)
            _unconfirmedTokenRange.location =
                static_cast<NSUInteger>(static_cast<NSInteger>(_unconfirmedTokenRange.location) + delta);
        else if (range.location < NSMaxRange(_unconfirmedTokenRange))
            _unconfirmedTokenRange = NSNotFoundRange;
    }
    // Changes made by styling stop here. Gathering them would ask for styling again, and mirroring
    // them would write mere presentation work into the note.
    if (mask != 0 && range.location != NSNotFound && !isStyling()) {
        // Several edits can come in before the fix-up, so the ranges are united. The older one is
        // clamped first, as the text may have become shorter since.
        _fixupRange = _fixupRange.location == NSNotFound
                          ? range
                          : NSUnionRange(NSClampRange(_fixupRange, length()), range);
        if (_mergeable && !_mirroring) {
            // Guards against mirroring again if writing to the mergeable string leads back into
            // this method.
            _mirroring = true;
            if (mask & NSTextStorageEditedCharacters) {
                // The mergeable string still has the old text, so the range is taken back by
                // delta: {4, 5} with delta 2 replaces {4, 3} there.
                NSRange oldRange = NSMakeRange(
                    range.location, static_cast<NSUInteger>(static_cast<NSInteger>(range.length) - delta));
                _mergeable->replaceCharactersInRange(oldRange, modelString(*this, range));
            } else {
                // A change of attributes alone leaves the characters in the mergeable string in
                // place instead of replacing them. The length is the same on both sides, so the
                // runs fit as they are.
                enumerateAttributesInRange(range, NSAttributedStringEnumerationOptions{},
                                           [&](const NSAttributes& attributes, NSRange run, bool&) {
                                               _mergeable->setAttributes(modelAttributes(attributes), run);
                                           });
            }
            _mirroring = false;
        }
    }
    NSTextStorage::processEditing();
}

// ---- What the text framework adds to attributed strings ----

NSAttributedString TTModelAttributedString(const NSAttributedString& text) {
    return modelString(text, NSMakeRange(0, text.length()));
}

NSAttributedString sv_attributedSubstringFromRange(const NSAttributedString& text, NSRange range) {
    NSAttributedString substring = text.attributedSubstringFromRange(NSClampRange(range, text.length()));
    auto storage = dynamic_cast<const TTTextStorage*>(&text);
    // Other attributed strings, and storages that do not filter, give the plain substring. The
    // plain text flag below therefore has an effect only together with this one.
    if (!storage || !storage->filterSubstringAttributes() || substring.length() == 0)
        return substring;
    NSMutableAttributedString filtered(substring);
    for (const auto& name : {TTPresentationAttributeNameAuthorHighlightValue,
                             TTPresentationAttributeNameDerivedAuthorHighlightValue,
                             TTPresentationAttributeNameCheckmarkAuthorHighlightValue}) {
        filtered.removeAttribute(name, NSMakeRange(0, filtered.length()));
    }
    if (storage->filterSubstringAttributesForPlainText()) {
        // Plain text needs the characters and the attachments that flatten to text.
        filtered.enumerateAttributesInRange(
            NSMakeRange(0, filtered.length()), NSAttributedStringEnumerationOptions{},
            [&](const NSAttributes& attributes, NSRange run, bool&) {
                NSAttributes kept;
                if (auto it = attributes.find(NSAttachmentAttributeName); it != attributes.end())
                    kept.insert(*it);
                filtered.setAttributes(kept, run);
            });
    }
    return NSAttributedString(filtered);
}

namespace {

// What an attachment value of a text stands for: an inline token (with its text and whether
// this client can show it), a store attachment, or nothing known.
struct AttachmentInfo {
    bool isInline = false;
    bool found = false;
    bool unsupported = false;
    std::string displayText;
    std::shared_ptr<SVAttachment> attachment;
};

// Looks up a value from the most direct source to the least: a live token, a text attachment that
// has its attachment, then the model value searched in the context. With a model value but no
// context the result stays empty, not even marked as inline.
AttachmentInfo attachmentInfo(const NSAny& value, const std::shared_ptr<NSManagedObjectContext>& context) {
    AttachmentInfo info;
    if (auto token = value.object<SVInlineTextAttachment>()) {
        info.isInline = info.found = true;
        info.unsupported = token->isUnsupported();
        info.displayText = token->displayText();
        return info;
    }
    if (auto textAttachment = value.object<SVBaseTextAttachment>()) {
        info.found = textAttachment->attachment() != nullptr;
        info.attachment = textAttachment->attachment();
        return info;
    }
    auto model = value.object<TTAttachment>();
    if (!model) {
        if (auto abstract = value.object<SVAbstractTextAttachment>())
            model = abstract->ttAttachment();
    }
    if (!model || !context)
        return info;
    // Set before the lookup, so a token that the context does not have is still known as inline,
    // with found left false.
    info.isInline = TTAttachment::isInlineAttachment(*model);
    // The call waits for the block to finish, so filling the local info by reference works, and
    // the objects are read on the context's own queue.
    context->performBlockAndWait([&] {
        if (info.isInline) {
            if (auto token = model->inlineAttachmentInContext(*context)) {
                info.found = true;
                info.unsupported = token->isUnsupported();
                info.displayText = token->displayText();
            }
        } else if (auto attachment = model->attachmentInContext(*context)) {
            info.found = true;
            info.attachment = attachment;
        }
    });
    return info;
}

// Replaces inline tokens by their text. With unsupportedOnly, tokens that are found and can be
// shown stay. A token that is not found is replaced by nothing in both modes.
NSAttributedString flattenInlineAttachments(const NSAttributedString& text,
                                            const std::shared_ptr<NSManagedObjectContext>& context,
                                            bool unsupportedOnly) {
    struct Replacement {
        NSRange range;
        std::u16string text;
        NSAttributes attributes;
    };
    std::vector<Replacement> replacements;
    text.enumerateAttribute(
        NSAttachmentAttributeName, NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
        [&](const NSAny& value, NSRange run, bool&) {
            if (value.isNil())
                return;
            AttachmentInfo info = attachmentInfo(value, context);
            if (!info.isInline || (unsupportedOnly && info.found && !info.unsupported))
                return;
            NSAttributes attributes = text.attributesAtIndex(run.location);
            attributes.erase(NSAttachmentAttributeName);
            // Neighbouring characters with equal values can form one run, so each character gets
            // its own replacement: two equal tokens "#trip" side by side give the text twice.
            for (NSUInteger i = 0; i < run.length; ++i) {
                replacements.push_back({NSMakeRange(run.location + i, 1),
                                        info.found ? NSUTF16(info.displayText) : u"", attributes});
            }
        });
    if (replacements.empty())
        return text;
    NSMutableAttributedString result(text);
    // From back to front, so that the ranges still to come stay right. Going forwards, 5
    // characters put in for the one at 3 would move a token from 8 to 12.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        result.replaceCharactersInRange(it->range, NSAttributedString(it->text, it->attributes));
    }
    return NSAttributedString(result);
}

} // namespace

NSAttributedString sv_attributedStringByFlatteningInlineAttachmentsWithContext(
    const NSAttributedString& text, const std::shared_ptr<NSManagedObjectContext>& context) {
    return flattenInlineAttachments(text, context, false);
}

NSAttributedString sv_attributedStringByFlatteningUnsupportedInlineAttachmentsWithContext(
    const NSAttributedString& text, const std::shared_ptr<NSManagedObjectContext>& context) {
    return flattenInlineAttachments(text, context, true);
}

NSAttributedString sv_stringWithoutAttachments(const NSAttributedString& text) {
    NSMutableAttributedString result(text);
    const std::u16string& characters = text.string();
    // Positions are read from the unchanged text while characters leave the copy. Going backwards
    // keeps both in step, since a deletion moves only what lies behind it. An empty text ends the
    // loop at once.
    for (NSUInteger i = characters.size(); i-- > 0;) {
        if (characters[i] == NSAttachmentCharacter || !text.attribute(NSAttachmentAttributeName, i).isNil()) {
            result.deleteCharactersInRange(NSMakeRange(i, 1));
        }
    }
    return NSAttributedString(result);
}

void sv_enumerateAttachmentsInContext(
    const NSAttributedString& text, const std::shared_ptr<NSManagedObjectContext>& context, NSRange range,
    NSAttributedStringEnumerationOptions options,
    const std::function<void(const std::shared_ptr<SVAttachment>& attachment, NSRange range, bool& stop)>&
        block) {
    range = NSClampRange(range, text.length());
    // Collected before the first call, so the block gets the ranges as they were then. A block
    // that changes the text's length at its run makes later ranges stale when going forwards; in
    // reverse, those still to come lie in front of the change.
    std::vector<std::pair<NSRange, NSAny>> runs;
    text.enumerateAttribute(NSAttachmentAttributeName, range, NSAttributedStringEnumerationOptions{},
                            [&](const NSAny& value, NSRange run, bool&) {
                                if (!value.isNil())
                                    runs.emplace_back(run, value);
                            });
    if (options & NSAttributedStringEnumerationReverse)
        std::reverse(runs.begin(), runs.end());
    for (const auto& [run, value] : runs) {
        AttachmentInfo info = attachmentInfo(value, context);
        // Inline tokens and attachments that cannot be found have no store attachment and are
        // passed over without a call.
        if (!info.attachment)
            continue;
        bool stop = false;
        block(info.attachment, run, stop);
        if (stop)
            return;
    }
}

// The constants TTTextStorage.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSNotificationName TTTextStorageDidProcessEndEditingNotification =
    "TTTextStorageDidProcessEndEditingNotification";
