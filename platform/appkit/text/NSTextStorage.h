#pragma once
// The text of the text system: an attributed string that tells its layout managers about every
// change. Changes made between beginEditing and endEditing (which nest) are gathered and
// processed once, when the outermost endEditing runs; a change made outside any editing group
// is processed at once.
//
// Processing (processEditing) runs, in order: the delegate's willProcessEditing and
// NSTextStorageWillProcessEditingNotification, the delegate's didProcessEditing and
// NSTextStorageDidProcessEditingNotification, then every layout manager's
// processEditingForTextStorage (which invalidates layout). editedMask, editedRange and
// changeInLength describe the gathered change while it is processed and are reset afterwards.
#include "foundation/NSAttributedString.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRange.h"
#include <memory>
#include <vector>

class NSLayoutManager;
class NSTextStorage;

using NSTextStorageEditActions = NSUInteger;
inline constexpr NSTextStorageEditActions NSTextStorageEditedAttributes = 1;
inline constexpr NSTextStorageEditActions NSTextStorageEditedCharacters = 2;

extern const NSNotificationName NSTextStorageWillProcessEditingNotification;
extern const NSNotificationName NSTextStorageDidProcessEditingNotification;

// Delegate of a text storage. Both methods are optional; the defaults do nothing.
class NSTextStorageDelegate {
public:
    virtual ~NSTextStorageDelegate() = default;
    virtual void textStorageWillProcessEditing(NSTextStorage& textStorage,
                                               NSTextStorageEditActions editedMask, NSRange editedRange,
                                               NSInteger delta) {
        (void)textStorage, (void)editedMask, (void)editedRange, (void)delta;
    }
    virtual void textStorageDidProcessEditing(NSTextStorage& textStorage, NSTextStorageEditActions editedMask,
                                              NSRange editedRange, NSInteger delta) {
        (void)textStorage, (void)editedMask, (void)editedRange, (void)delta;
    }
};

class NSTextStorage : public NSMutableAttributedString {
public:
    NSTextStorage() = default;
    explicit NSTextStorage(const NSAttributedString& string) : NSMutableAttributedString(string) {}
    explicit NSTextStorage(std::u16string string, const NSAttributes& attributes = {})
        : NSMutableAttributedString(std::move(string), attributes) {}
    explicit NSTextStorage(std::string_view utf8, const NSAttributes& attributes = {})
        : NSMutableAttributedString(utf8, attributes) {}
    ~NSTextStorage() override = default;
    NSTextStorage(const NSTextStorage&) = delete;
    NSTextStorage& operator=(const NSTextStorage&) = delete;

    [[nodiscard]] static std::shared_ptr<NSTextStorage> make() { return std::make_shared<NSTextStorage>(); }
    [[nodiscard]] static std::shared_ptr<NSTextStorage> make(const NSAttributedString& string) {
        return std::make_shared<NSTextStorage>(string);
    }

    // --- Primitive writes: the base change, then edited() ---
    using NSMutableAttributedString::replaceCharactersInRange;
    void replaceCharactersInRange(NSRange range, std::u16string_view text) override;
    void setAttributes(const NSAttributes& attributes, NSRange range) override;
    // The runs in one splice of the run tree and one edit (a subclass that changes setAttributes
    // overrides this too; NSMutableAttributedString's version goes through setAttributes).
    void setAttributeRuns(const AttributeRuns& runs) override;

    // --- Editing groups ---
    void beginEditing() override;
    void endEditing() override;
    // How deep the editing groups are nested (0 outside any).
    NSInteger editingNestingLevel() const { return _nesting; }

    // Records a change: the range is in the text as it was before the change, `delta` the
    // change in length. Processes at once outside an editing group.
    virtual void edited(NSTextStorageEditActions editedMask, NSRange range, NSInteger delta);
    // Sends the gathered change to the delegate, the notification centre and the layout managers.
    virtual void processEditing();
    // Extends a range to whole paragraphs (the range layout managers invalidate).
    virtual NSRange invalidatedRangeForEditedRange(NSRange editedRange) const;

    NSTextStorageEditActions editedMask() const { return _editedMask; }
    // {NSNotFound, 0} when nothing is gathered.
    NSRange editedRange() const { return _editedRange; }
    NSInteger changeInLength() const { return _changeInLength; }
    // Grows with every change of characters or attributes, so that what is derived from the
    // whole text can be kept until the text changes.
    uint64_t changeCount() const { return _changeCount; }

    // --- Layout managers (held strongly; each holds its text storage weakly) ---
    const std::vector<std::shared_ptr<NSLayoutManager>>& layoutManagers() const { return _layoutManagers; }
    void addLayoutManager(const std::shared_ptr<NSLayoutManager>& layoutManager);
    void removeLayoutManager(const std::shared_ptr<NSLayoutManager>& layoutManager);

    std::shared_ptr<NSTextStorageDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<NSTextStorageDelegate>& delegate) { _delegate = delegate; }

private:
    std::vector<std::shared_ptr<NSLayoutManager>> _layoutManagers;
    std::weak_ptr<NSTextStorageDelegate> _delegate;
    NSInteger _nesting = 0;
    NSTextStorageEditActions _editedMask = 0;
    NSRange _editedRange = NSNotFoundRange;
    NSInteger _changeInLength = 0;
    uint64_t _changeCount = 0;
    bool _processing = false;
};
