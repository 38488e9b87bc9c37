/*
 * Holds the criteria that TTTextEditGrouper tests edits against, and does no filtering itself. An
 * unset optional puts no limit on its criterion, while the two flags decide about edits whose user
 * is unknown or whose time is not trusted. A default filter therefore limits neither users,
 * attachments nor dates, yet drops edits lacking a known user or a trusted time. The grouper holds
 * the filter by shared pointer, so a later setter call affects its next grouping; pass a copy() to
 * prevent that.
 */
#pragma once
// Which edits of a note's text belong to what the user looks at: the edits of some users, around
// some attachments, within a span of time. A plain object of six settable properties, compared
// and hashed by them.
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include <memory>
#include <optional>
#include <set>
#include <string>

class TTTextEditFilter : public NSObject {
public:
    TTTextEditFilter() = default;

    const std::optional<std::set<std::string>>& allowedUserIDs() const { return _allowedUserIDs; }
    // Consulted only for edits with a known user. An empty set rejects all of those.
    void setAllowedUserIDs(std::optional<std::set<std::string>> ids) { _allowedUserIDs = std::move(ids); }
    const std::optional<std::set<std::string>>& allowedAttachmentIDs() const { return _allowedAttachmentIDs; }
    // With a set given, an edit must cover at least one listed attachment, so an empty set lets no
    // edit pass.
    void setAllowedAttachmentIDs(std::optional<std::set<std::string>> ids) {
        _allowedAttachmentIDs = std::move(ids);
    }
    bool allowsMissingTimestamps() const { return _allowsMissingTimestamps; }
    void setAllowsMissingTimestamps(bool allows) { _allowsMissingTimestamps = allows; }
    bool allowsMissingUsers() const { return _allowsMissingUsers; }
    void setAllowsMissingUsers(bool allows) { _allowsMissingUsers = allows; }
    const std::optional<NSDate>& fromDate() const { return _fromDate; }
    void setFromDate(std::optional<NSDate> date) { _fromDate = date; }
    const std::optional<NSDate>& toDate() const { return _toDate; }
    // Both date bounds are inclusive and apply only to trusted times.
    void setToDate(std::optional<NSDate> date) { _toDate = date; }

    std::shared_ptr<TTTextEditFilter> copy() const { return std::make_shared<TTTextEditFilter>(*this); }
    bool isEqual(const TTTextEditFilter& other) const {
        return _allowedUserIDs == other._allowedUserIDs && _allowedAttachmentIDs == other._allowedAttachmentIDs &&
               _allowsMissingTimestamps == other._allowsMissingTimestamps &&
               _allowsMissingUsers == other._allowsMissingUsers && _fromDate == other._fromDate &&
               _toDate == other._toDate;
    }
    size_t hash() const;
    std::string description() const override;

private:
    std::optional<std::set<std::string>> _allowedUserIDs;
    std::optional<std::set<std::string>> _allowedAttachmentIDs;
    bool _allowsMissingTimestamps = false;
    bool _allowsMissingUsers = false;
    std::optional<NSDate> _fromDate;
    std::optional<NSDate> _toDate;
};
