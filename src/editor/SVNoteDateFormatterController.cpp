/*
 * Turns a note's date into the line of text shown to the user. A new note, a new sort type, a
 * toggle or a notification leads to updateDate, which picks the modification or creation date and
 * hands it to setDate. That formats the date, falls back to the short style if the line is too
 * narrow, and tells the delegate. The two toggle flags are shared by the choice of date and by its
 * wording, so they must be settled before updateDate runs. The lock icon takes a separate path to
 * the delegate.
 */
#include "editor/SVNoteDateFormatterController.h"
#include "editor/SVMPasswordUtilities.h"
#include "foundation/NSBundle.h"
#include "foundation/NSLocale.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSTimeZone.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/SVStoreObjectObservers.h"
#include "velloe_shared/crypto/SVCryptor+Passphrase.h"

SVNoteDateFormatterController::SVNoteDateFormatterController() {
    _dateFormatter.setDateStyle(NSDateFormatterStyle::LongStyle);
    _dateFormatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
    _shortDateFormatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    _shortDateFormatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
    setIconHidden(true);
    setCurrentSortType(static_cast<int64_t>(SVNoteListSortUtilities::currentSortType()));
    auto center = NSNotificationCenter::defaultCenter();
    center->addObserver(this, SVNoteListSortTypeDidChangeNotification, NSAny(),
                        [this](const NSNotification&) { sortTypeDidChange(); });
    // Locale and clock changes can alter how an unchanged date reads, so the text is built again.
    center->addObserver(this, NSCurrentLocaleDidChangeNotification, NSAny(),
                        [this](const NSNotification&) { timeFormatChanged(); });
    center->addObserver(this, NSSystemClockDidChangeNotification, NSAny(),
                        [this](const NSNotification&) { timeFormatChanged(); });
    center->addObserver(this, SVPasswordUtilitiesAuthenticationChangedNotification, NSAny(),
                        [this](const NSNotification&) { noteDecryptedStatusDidChange(); });
}

SVNoteDateFormatterController::~SVNoteDateFormatterController() {
    // The observation and the notification handlers capture a raw this, so both must be gone
    // before the members are destroyed.
    _modificationDateObservation.reset();
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void SVNoteDateFormatterController::setNote(const std::shared_ptr<SVNote>& note) {
    // Setting the same note again keeps a toggled date. A null note is skipped only once setDate
    // has run, so that an empty line is reported at least once.
    if (note == _note.lock() && (note || _dateSet))
        return;
    // Decided once per note: text typed later does not change it until another note is set.
    _shouldShowSharedNoteTitle = note && note->isSharedViaSkyvault() && note->plainText().empty();
    _modificationDateObservation.reset();
    _note = note;
    if (note) {
        // Each change of the date re-renders the line (on the main queue, where the line lives).
        _modificationDateObservation = SVKeyValueObserversForObject(*note).observe(
            "modificationDate", [this](const NSKeyValueChange&) { updateDate(); },
            NSKeyValueObservingOptionMainQueue);
    }
    // A toggle belongs to one note. The flags are cleared before updateDate because it reads them.
    _didManuallyChangeDateType = false;
    _showAlternateDateView = false;
    setIconHidden(!(note && note->isPasswordProtected()));
    updateDate();
}

bool SVNoteDateFormatterController::shouldShowDateModified() const {
    auto note = _note.lock();
    // For a view-only shared note the toggle never changes which date is shown.
    if (note && note->isSharedViaSkyvault() && note->isSharedReadOnly())
        return true;
    // The alternate flag means "the other date", so its sense depends on the sort type: false
    // gives the creation date when sorting by creation date and the modification date otherwise.
    if (_currentSortType == static_cast<int64_t>(SVNoteListSortType::CreationDate))
        return _showAlternateDateView;
    return !_showAlternateDateView;
}

void SVNoteDateFormatterController::sortTypeDidChange() {
    setCurrentSortType(static_cast<int64_t>(SVNoteListSortUtilities::currentSortType()));
    // setCurrentSortType returns early for an unchanged type, so this call makes sure the line is
    // rendered in that case too.
    updateDate();
}

void SVNoteDateFormatterController::setCurrentSortType(int64_t sortType) {
    if (sortType == _currentSortType)
        return;
    _currentSortType = sortType;
    // A new sort type brings a new default date, so an earlier toggle and its prefix are dropped.
    _showAlternateDateView = false;
    _didManuallyChangeDateType = false;
    updateDate();
}

void SVNoteDateFormatterController::updateLockIcon() {
    auto image = SVMPasswordUtilities::imageForCurrentDecryptedStatusForNote(_note.lock(), 0);
    if (_delegate)
        _delegate->formatterIconImageDidChange(*this, image);
}

void SVNoteDateFormatterController::setIconHidden(bool hidden) {
    _iconHidden = hidden;
    // The image goes out before the visibility, so the icon does not appear with an outdated lock
    // state.
    if (!hidden)
        updateLockIcon();
    if (_delegate)
        _delegate->formatterIconHiddenDidChange(*this, hidden);
}

void SVNoteDateFormatterController::updateDate() {
    auto note = _note.lock();
    if (!note) {
        setDate(std::nullopt);
        return;
    }
    setDate(shouldShowDateModified() ? note->modificationDate() : note->creationDate());
}

void SVNoteDateFormatterController::toggleVisibleDateType() {
    // Stays set until the note or sort type changes, so toggling twice returns to the first date
    // but keeps its "Edited: " or "Created: " prefix.
    _didManuallyChangeDateType = true;
    _showAlternateDateView = !_showAlternateDateView;
    updateDate();
    // With no note, setDate may return before it refreshes the hint, so it is refreshed here as
    // well.
    updateDateLabelAccessibilityHint();
}

std::string SVNoteDateFormatterController::substituteObjectPlaceholder(const std::string& format,
                                                                       const std::string& value) {
    const auto at = format.find("%@");
    // A format without the placeholder comes back unchanged and the value is dropped.
    if (at == std::string::npos)
        return format;
    // The 2 skips the placeholder itself: "Edited: %@" with "May 4" gives "Edited: May 4". The
    // value is not searched, so a "%@" inside it stays.
    return format.substr(0, at) + value + format.substr(at + 2);
}

std::string SVNoteDateFormatterController::dateStringForDate(const NSDate& date,
                                                             const NSDateFormatter& formatter) const {
    const std::string s = formatter.stringFromDate(date);
    if (s.empty())
        return s;
    auto note = _note.lock();
    // Sharing takes precedence over the toggle: a shared note keeps its sharing text and gets no
    // "Edited: " or "Created: " prefix.
    if (note && note->isSharedViaSkyvault()) {
        if (!note->isSharedReadOnly()) {
            std::string format = NSLocalizedString("%@ \u2014 Shared");
            if (_shouldShowSharedNoteTitle) {
                auto folder = note->folder();
                if (auto description = folder ? folder->shareDescription() : std::nullopt)
                    format = *description;
            }
            // The share description is the sharer's text: only its "%@" is filled in.
            return substituteObjectPlaceholder(format, s);
        }
        return substituteObjectPlaceholder(NSLocalizedString("%@ \u2014 View Only"), s);
    }
    if (!_didManuallyChangeDateType)
        return s;
    return substituteObjectPlaceholder(
        shouldShowDateModified() ? NSLocalizedString("Edited: %@") : NSLocalizedString("Created: %@"), s);
}

void SVNoteDateFormatterController::setDate(const std::optional<NSDate>& date) {
    // Only a repeated empty date is skipped. An equal date still goes through, since the locale,
    // sharing state or prefix may have changed its text.
    if (!date && !_date && _dateSet)
        return;
    _dateSet = true;
    _date = date;
    std::string text = date ? dateStringForDate(*date, _dateFormatter) : std::string();
    if (!text.empty() && _delegate) {
        auto maximum = _delegate->dateViewMaximumWidth();
        auto width = _delegate->widthOfDateText(text);
        // The width is that of the whole text, with suffix or prefix. At a maximum of 200, a text
        // 200 wide already switches to the short style, which is not measured again.
        if (maximum && width && *maximum != 0 && *width >= *maximum)
            text = dateStringForDate(*date, _shortDateFormatter);
    }
    // Text and hint are kept even without a delegate. Attaching one sends nothing, so it hears of
    // them at the next update or must read them itself.
    _text = text;
    if (_delegate)
        _delegate->formatterTextDidChange(*this, text);
    updateDateLabelAccessibilityHint();
}

void SVNoteDateFormatterController::updateDateLabelAccessibilityHint() {
    const bool showingModified = !_didManuallyChangeDateType || shouldShowDateModified();
    _hint = NSLocalizedString(showingModified ? "Perform press to show creation date."
                                              : "Perform press to show last edited date.");
    if (_delegate)
        _delegate->setAccessibilityHelp(_hint);
}
