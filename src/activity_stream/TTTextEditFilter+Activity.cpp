/*
 * Builds edit filters from activity values. The mention and edit-event builders end in
 * TTTextEditFilterWithValues, and a persisted event is first resolved to attachments and then
 * takes the mention path. Each call makes a new filter, so the caller may change its result
 * freely.
 */
#include "activity/SVActivityEventResolver.h"
#include "activity_stream/TTTextEditFilter+Activity.h"
#include "velloe_shared/SVInlineAttachment.h"

std::shared_ptr<TTTextEditFilter>
TTTextEditFilterWithValues(std::optional<std::set<std::string>> allowedUserIDs,
                           std::optional<std::set<std::string>> allowedAttachmentIDs,
                           bool allowsMissingTimestamps, bool allowsMissingUsers,
                           std::optional<NSDate> fromDate, std::optional<NSDate> toDate) {
    auto filter = std::make_shared<TTTextEditFilter>();
    filter->setAllowedUserIDs(std::move(allowedUserIDs));
    filter->setAllowedAttachmentIDs(std::move(allowedAttachmentIDs));
    filter->setAllowsMissingTimestamps(allowsMissingTimestamps);
    filter->setAllowsMissingUsers(allowsMissingUsers);
    filter->setFromDate(fromDate);
    filter->setToDate(toDate);
    return filter;
}

std::shared_ptr<TTTextEditFilter>
TTTextEditFilterWithMentions(const std::vector<std::shared_ptr<SVInlineAttachment>>& mentions) {
    // A set, so someone mentioned twice in the note's list counts once when the identifiers are
    // equal.
    std::set<std::string> identifiers;
    for (const auto& mention : mentions) {
        if (!mention || !mention->isMention() || !sv_isVisible(*mention) || mention->identifier().empty())
            continue;
        identifiers.insert(mention->identifier());
    }
    // The identifiers are the only restriction set: users and dates stay open, and edits lacking
    // either are let through. The set is passed even when empty, never as absent.
    return TTTextEditFilterWithValues(std::nullopt, identifiers, true, true, std::nullopt, std::nullopt);
}

std::shared_ptr<TTTextEditFilter> TTTextEditFilterWithEditEvent(const SVNoteEditActivityEvent& event) {
    auto span = event.timeInterval();
    // Limits the filter to one user and the event's span. Missing timestamps pass only for the
    // kind "other"; missing users never do.
    return TTTextEditFilterWithValues(std::set<std::string>{event.participant.recordName}, std::nullopt,
                                      event.kind == SVNoteEditActivityEvent::Kinds::other, false, span.start,
                                      span.end);
}

std::shared_ptr<TTTextEditFilter> TTTextEditFilterWithPersistedEvent(const SVPersistedActivityEvent& event,
                                                                     SVActivityEventResolver& resolver) {
    auto mention = event.activity.as<SVPersistedActivityEvent::Activities::Mention>();
    if (!mention)
        return nullptr;
    // Participants the resolver finds no attachment for are dropped. If none is found, the result
    // is still a filter, with an empty identifier set; null is kept for events that are not
    // mentions.
    std::vector<std::shared_ptr<SVInlineAttachment>> found;
    for (const auto& participant : mention->participants) {
        if (auto attachment = resolver.resolveMention(participant, event.object))
            found.push_back(std::move(attachment));
    }
    return TTTextEditFilterWithMentions(found);
}
