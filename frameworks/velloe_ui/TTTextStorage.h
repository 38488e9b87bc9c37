#pragma once
// The text storage of a note: an NSTextStorage whose text is styled by its `styler` (the note's
// text controller) and that carries the operation flags text views set around their edits.
//
// A storage made for a note (textStorageForNote) mirrors every change of characters and of the
// note model's stored attributes into the note's TTMergeableAttributedString, so the note's text
// and its edit records follow what is typed. Presentation attributes (fonts, colours, the
// rendering paragraph style) stay in the storage only.
//
// After the outermost endEditing, TTTextStorageDidProcessEndEditingNotification is posted with
// the storage as object.
#include "appkit/text/NSTextStorage.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSUndoManager.h"
#include "velloe_shared/TTTextEdit.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSManagedObjectContext;
class NSTextAttachment;
class SVAttachment;
class SVNote;
class TTMergeableAttributedString;
class TTTextStorage;

extern const NSNotificationName TTTextStorageDidProcessEndEditingNotification;

// What styles a text storage (the text controller).
class TTTextStorageStyler {
public:
    virtual ~TTTextStorageStyler() = default;
    // Gives the characters of `range` their presentation attributes.
    virtual void styleText(TTTextStorage& textStorage, NSRange range) = 0;
};

class TTTextStorage : public NSTextStorage {
public:
    TTTextStorage() = default;
    explicit TTTextStorage(const NSAttributedString& string);
    // initWithAttributedString:replicaID: a storage of its own text whose edits are recorded for
    // the replica (a fresh UUID when empty).
    [[nodiscard]] static std::shared_ptr<TTTextStorage> make(const NSAttributedString& string = {},
                                                             std::string replicaID = {});
    // The storage showing a note's text: one per note while it is in use (a second call answers
    // the same object). Empty for a note whose text cannot be read (a locked note).
    static std::shared_ptr<TTTextStorage> textStorageForNote(const std::shared_ptr<SVNote>& note);
    ~TTTextStorage() override;

    // The styler is held weakly (its owner, the note's text controller, holds the storage).
    std::shared_ptr<TTTextStorageStyler> styler() const { return _styler.lock(); }
    void setStyler(const std::shared_ptr<TTTextStorageStyler>& styler) { _styler = styler; }
    std::shared_ptr<SVNote> note() const { return _note.lock(); }
    // The model text edits are mirrored into (nullptr for a storage that only renders).
    std::shared_ptr<TTMergeableAttributedString> mergeableString() const { return _mergeable; }
    const std::string& replicaID() const;
    // The edit records of the text (empty without a model text).
    std::vector<TTTextEdit> edits() const;

    // Whether an editing group is open (beginEditing without its endEditing).
    bool isEditing() const { return editingNestingLevel() > 0; }
    // Styles what changed since the last fix-up, through the styler.
    void fixupAfterEditing();
    // The range changed since the last fix-up ({NSNotFound, 0} when none).
    NSRange rangeNeedingFixup() const { return _fixupRange; }
    // Changes made while styling are presentation only: they are not mirrored or undone.
    bool isStyling() const { return _styling > 0; }
    void beginStyling() { ++_styling; }
    void endStyling() {
        if (_styling > 0)
            --_styling;
    }

    // Undo: character changes register their inverse while wantsUndoCommands is on.
    std::shared_ptr<NSUndoManager> undoManager() const { return _undoManager; }
    void setUndoManager(std::shared_ptr<NSUndoManager> undoManager) { _undoManager = std::move(undoManager); }
    bool wantsUndoCommands() const { return _wantsUndoCommands; }
    void setWantsUndoCommands(bool wants) { _wantsUndoCommands = wants; }
    // Starts a new undo group at the next change.
    void breakUndoCoalescing();

    // ---- Operation flags that text views set around their edits ----
    // While convertAttributes is set, attribute changes the platform makes (fonts, underline,
    // strikethrough, colour, alignment, writing direction, script level) become the note's own
    // attributes, and attachments of pasted or dropped files become attachments of the note.
    // Characters put in meanwhile (pasted, dropped) are converted whole: with
    // filterPastedAttributes only bold, italic, underline, strikethrough, links, directions and
    // attachments are kept. Font sizes are brought into the editor's range (SVTextStyle), and a
    // locked note takes only files of the kinds it can hold.
    // filterSubstringAttributes: sv_attributedSubstringFromRange leaves out presentation
    // attributes that only this view shows (author highlights).
    bool convertAttributes() const { return _convertAttributes; }
    void setConvertAttributes(bool value) {
        _convertAttributes = value;
        if (!value)
            _convertedInsertion = NSNotFoundRange;
    }
    bool isTypingOrMarkingText() const { return _isTypingOrMarkingText; }
    void setIsTypingOrMarkingText(bool value) { _isTypingOrMarkingText = value; }
    bool isHandlingTextCheckingResults() const { return _isHandlingTextCheckingResults; }
    void setIsHandlingTextCheckingResults(bool value) { _isHandlingTextCheckingResults = value; }
    bool isChangingNoteContentFontByFontPanel() const { return _isChangingNoteContentFontByFontPanel; }
    void setIsChangingNoteContentFontByFontPanel(bool value) {
        _isChangingNoteContentFontByFontPanel = value;
    }
    bool isChangingTypingAttributeFontByFontPanel() const {
        return _isChangingTypingAttributeFontByFontPanel;
    }
    void setIsChangingTypingAttributeFontByFontPanel(bool value) {
        _isChangingTypingAttributeFontByFontPanel = value;
    }
    bool isReadingSelectionFromPasteboard() const { return _isReadingSelectionFromPasteboard; }
    void setIsReadingSelectionFromPasteboard(bool value) { _isReadingSelectionFromPasteboard = value; }
    bool filterPastedAttributes() const { return _filterPastedAttributes; }
    void setFilterPastedAttributes(bool value) { _filterPastedAttributes = value; }
    bool retainOriginalFormatting() const { return _retainOriginalFormatting; }
    void setRetainOriginalFormatting(bool value) { _retainOriginalFormatting = value; }
    bool isPastingStyle() const { return _isPastingStyle; }
    void setIsPastingStyle(bool value) { _isPastingStyle = value; }
    bool filterSubstringAttributes() const { return _filterSubstringAttributes; }
    void setFilterSubstringAttributes(bool value) { _filterSubstringAttributes = value; }
    // Set while a drop edits the text.
    bool isDragging() const { return _isDragging; }
    void setIsDragging(bool value) { _isDragging = value; }
    // Set while a checklist item dragged within its own note is dropped: whether the drop lands
    // among checklist items, and whether the dragged item is the last of its list. The drop reads
    // them to keep the item a paragraph of its own without taking a neighbour's text or newline
    // (checklistDropLocation).
    bool isDroppingChecklistItem() const { return _isDroppingChecklistItem; }
    void setIsDroppingChecklistItem(bool value) { _isDroppingChecklistItem = value; }
    bool isDroppingChecklistItemInsideChecklist() const { return _isDroppingChecklistItemInsideChecklist; }
    void setIsDroppingChecklistItemInsideChecklist(bool value) {
        _isDroppingChecklistItemInsideChecklist = value;
    }
    // The word being typed that may become a hashtag or mention token ({NSNotFound, 0} when
    // none): it moves with the text around it and is given up when the text changes inside it.
    // Not an attribute: styling sets the attributes of what it restyles anew.
    NSRange unconfirmedTokenRange() const { return _unconfirmedTokenRange; }
    void setUnconfirmedTokenRange(NSRange range) { _unconfirmedTokenRange = range; }
    bool isDroppingLastChecklistItem() const { return _isDroppingLastChecklistItem; }
    void setIsDroppingLastChecklistItem(bool value) { _isDroppingLastChecklistItem = value; }
    // Where a dropped checklist item goes for a drop at `index` (above: the pointer is over the
    // upper half of the line there). Among items the index is already an item boundary. Outside a
    // checklist the item never joins the line it is dropped on: it goes before or after that line
    // (`separate` is then YES, and the item's newline stays), except on a blank line, which the
    // item takes over. It never goes above the first paragraph, which names the note.
    struct ChecklistDrop {
        NSUInteger location = 0;
        bool separate = false;
    };
    ChecklistDrop checklistDropLocation(NSUInteger index, bool above) const;
    bool filterSubstringAttributesForPlainText() const { return _filterSubstringAttributesForPlainText; }
    void setFilterSubstringAttributesForPlainText(bool value) {
        _filterSubstringAttributesForPlainText = value;
    }
    // Whether an editing transaction is open or the text holds marked (input method) text, that
    // is characters carrying NSMarkedClauseSegmentAttributeName; with convertingOnly, whether
    // marked text is being converted (never: there is no reconversion here).
    bool isEditingOrConvertingMarkedText(bool convertingOnly) const;

    // What changed since the last markChangesRead(), gathered change by change (unlike
    // editedRange(), which is given up once each edit is processed): the range the changes cover
    // in the text as it is now ({NSNotFound, 0} when none), and how much they lengthened the text.
    // Text before the range is as it was at the mark; text after it moved by the length change. A
    // reader that last read the text at changesMarkedAt() reads again only that range.
    NSRange changedSinceMark() const { return _changedSinceMark; }
    NSInteger changeInLengthSinceMark() const { return _changeInLengthSinceMark; }
    uint64_t changesMarkedAt() const { return _changesMarkedAt; }
    void markChangesRead() {
        _changedSinceMark = NSNotFoundRange;
        _changeInLengthSinceMark = 0;
        _changesMarkedAt = changeCount();
    }

    using NSTextStorage::replaceCharactersInRange;
    void replaceCharactersInRange(NSRange range, std::u16string_view text) override;
    void setAttributes(const NSAttributes& attributes, NSRange range) override;
    void setAttributeRuns(const AttributeRuns& runs) override;
    void edited(NSTextStorageEditActions editedMask, NSRange range, NSInteger delta) override;
    void endEditing() override;
    void processEditing() override;

private:
    NSAttributes convertedAttributes(const NSAttributes& attributes, NSRange range);
    std::shared_ptr<SVAttachment> attachmentForPastedFile(const NSTextAttachment& attachment);
    NSRange _convertedInsertion = NSNotFoundRange;
    std::weak_ptr<TTTextStorageStyler> _styler;
    std::weak_ptr<SVNote> _note;
    std::shared_ptr<TTMergeableAttributedString> _mergeable;
    std::shared_ptr<NSUndoManager> _undoManager = NSUndoManager::make();
    NSRange _fixupRange = NSNotFoundRange;
    int _styling = 0;
    bool _wantsUndoCommands = true;
    bool _breakUndo = false;
    bool _mirroring = false;
    bool _convertAttributes = false;
    bool _isTypingOrMarkingText = false;
    bool _isHandlingTextCheckingResults = false;
    bool _isChangingNoteContentFontByFontPanel = false;
    bool _isChangingTypingAttributeFontByFontPanel = false;
    bool _isReadingSelectionFromPasteboard = false;
    bool _filterPastedAttributes = false;
    bool _retainOriginalFormatting = false;
    bool _isPastingStyle = false;
    bool _filterSubstringAttributes = false;
    bool _filterSubstringAttributesForPlainText = false;
    bool _isDragging = false;
    bool _isDroppingChecklistItem = false;
    bool _isDroppingChecklistItemInsideChecklist = false;
    bool _isDroppingLastChecklistItem = false;
    NSRange _unconfirmedTokenRange = NSNotFoundRange;
    // How many characters carry the marked-text attribute, kept as each change is made (each
    // write notes what its range held before, and edited() counts what it holds after), so that
    // whether the text holds marked text is known without reading every run after every key.
    NSUInteger _markedCharacters = 0;
    std::optional<NSUInteger> _markedBeforeChange;
    NSRange _changedSinceMark = NSNotFoundRange;
    NSInteger _changeInLengthSinceMark = 0;
    uint64_t _changesMarkedAt = 0;
};

// ---- What the text framework adds to attributed strings ----

// The text in the note text model's form: stored attributes only, attachments as the model
// values (TTAttachment) they stand for.
NSAttributedString TTModelAttributedString(const NSAttributedString& text);
// The substring, honouring the filter flags when `text` is a TTTextStorage.
NSAttributedString sv_attributedSubstringFromRange(const NSAttributedString& text, NSRange range);
// Inline attachments (tokens) replaced by the text they show, with the token's other
// attributes; the unsupported form flattens only tokens this client cannot show. Model values
// are looked up in `context` (tokens that cannot be found are removed).
NSAttributedString sv_attributedStringByFlatteningInlineAttachmentsWithContext(
    const NSAttributedString& text, const std::shared_ptr<NSManagedObjectContext>& context);
NSAttributedString sv_attributedStringByFlatteningUnsupportedInlineAttachmentsWithContext(
    const NSAttributedString& text, const std::shared_ptr<NSManagedObjectContext>& context);
// The text without attachment characters.
NSAttributedString sv_stringWithoutAttachments(const NSAttributedString& text);
// Calls `block` for each store attachment of the text (text attachments and model values,
// looked up in `context`) in `range`, from the end when `options` has
// NSAttributedStringEnumerationReverse; the block may stop.
void sv_enumerateAttachmentsInContext(
    const NSAttributedString& text, const std::shared_ptr<NSManagedObjectContext>& context, NSRange range,
    NSAttributedStringEnumerationOptions options,
    const std::function<void(const std::shared_ptr<SVAttachment>& attachment, NSRange range, bool& stop)>&
        block);
