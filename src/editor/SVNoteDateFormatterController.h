#pragma once
// The text of the date line above a note: the note's last modification date, or its creation
// date when the note list is sorted by creation date; a toggle shows the other one (with
// "Edited: " or "Created: " before it). Shared notes carry " — Shared" or " — View Only"; a
// shared empty note shows its folder's share description with the date in place of its "%@".
// It follows the note's modification date, the sort type, locale and clock changes and the
// opening and closing of locked notes, and reports to its delegate (main thread).
#include "foundation/NSDate.h"
#include "foundation/NSDateFormatter.h"
#include "foundation/NSKeyValueObserving.h"
#include "foundation/NSObject.h"
#include <memory>
#include <optional>
#include <string>

class NSImage;
class SVNote;
class SVNoteDateFormatterController;

class SVNoteDateFormatterControllerDelegate {
public:
    virtual ~SVNoteDateFormatterControllerDelegate() = default;
    virtual void formatterTextDidChange(SVNoteDateFormatterController& formatter,
                                        const std::string& text) = 0;
    virtual void formatterIconHiddenDidChange(SVNoteDateFormatterController& formatter, bool hidden) = 0;
    virtual void formatterIconImageDidChange(SVNoteDateFormatterController& formatter,
                                             const std::shared_ptr<NSImage>& image) = 0;
    // Optional: the line's measure. A text at least this wide (0: no limit) uses the short date.
    virtual std::optional<double> dateViewMaximumWidth() { return std::nullopt; }
    // Optional: the width of the text as the line would show it.
    virtual std::optional<double> widthOfDateText(const std::string& text) {
        (void)text;
        return std::nullopt;
    }
    // The accessibility help of the line.
    virtual void setAccessibilityHelp(const std::string& hint) { (void)hint; }
};

class SVNoteDateFormatterController : public NSObject {
public:
    SVNoteDateFormatterController();
    ~SVNoteDateFormatterController() override;

    SVNoteDateFormatterControllerDelegate* delegate() const { return _delegate; }
    // Not owned: the delegate clears itself before it goes.
    void setDelegate(SVNoteDateFormatterControllerDelegate* delegate) { _delegate = delegate; }
    std::shared_ptr<SVNote> note() const { return _note.lock(); }
    void setNote(const std::shared_ptr<SVNote>& note);
    int64_t currentSortType() const { return _currentSortType; }
    void setCurrentSortType(int64_t sortType);
    bool iconHidden() const { return _iconHidden; }
    void setIconHidden(bool hidden);
    const std::optional<NSDate>& date() const { return _date; }
    bool didManuallyChangeDateType() const { return _didManuallyChangeDateType; }
    bool showAlternateDateView() const { return _showAlternateDateView; }
    bool shouldShowSharedNoteTitle() const { return _shouldShowSharedNoteTitle; }
    bool shouldShowDateModified() const;
    NSDateFormatter& dateFormatter() { return _dateFormatter; }
    NSDateFormatter& shortDateFormatter() { return _shortDateFormatter; }
    const std::string& text() const { return _text; }
    const std::string& accessibilityHint() const { return _hint; }

    void updateDate();
    void toggleVisibleDateType();
    void setDate(const std::optional<NSDate>& date);
    std::string dateStringForDate(const NSDate& date, const NSDateFormatter& formatter) const;
    void sortTypeDidChange();
    void timeFormatChanged() { updateDate(); }
    // The lock image for the note's open or closed state goes to the delegate.
    void updateLockIcon();
    void noteDecryptedStatusDidChange() { updateLockIcon(); }
    void updateDateLabelAccessibilityHint();

    // The format with `value` in place of its first "%@"; every other character, other
    // directives included, stays as it is.
    static std::string substituteObjectPlaceholder(const std::string& format, const std::string& value);

private:
    SVNoteDateFormatterControllerDelegate* _delegate = nullptr;
    std::weak_ptr<SVNote> _note;
    // The note's "modificationDate" while a note is set.
    std::shared_ptr<NSKeyValueObservation> _modificationDateObservation;
    NSDateFormatter _dateFormatter;
    NSDateFormatter _shortDateFormatter;
    std::optional<NSDate> _date;
    bool _dateSet = false;
    int64_t _currentSortType = 0;
    bool _iconHidden = true;
    bool _didManuallyChangeDateType = false;
    bool _showAlternateDateView = false;
    bool _shouldShowSharedNoteTitle = false;
    std::string _text;
    std::string _hint;
};
