#pragma once
// Edit filters made from activity values: from explicit values, from mention attachments (their
// identifiers), from one run of edits (its user and time span), and from a stored mention.
#include "activity/SVNoteEditActivityEvent.h"
#include "activity/SVPersistedActivityEvent.h"
#include "velloe_shared/TTTextEditFilter.h"
#include <memory>
#include <vector>

class SVActivityEventResolver;
class SVInlineAttachment;

std::shared_ptr<TTTextEditFilter>
TTTextEditFilterWithValues(std::optional<std::set<std::string>> allowedUserIDs,
                           std::optional<std::set<std::string>> allowedAttachmentIDs, bool allowsMissingTimestamps,
                           bool allowsMissingUsers, std::optional<NSDate> fromDate, std::optional<NSDate> toDate);
// The visible mention attachments' identifiers (an empty set when none is left).
std::shared_ptr<TTTextEditFilter>
TTTextEditFilterWithMentions(const std::vector<std::shared_ptr<SVInlineAttachment>>& mentions);
std::shared_ptr<TTTextEditFilter> TTTextEditFilterWithEditEvent(const SVNoteEditActivityEvent& event);
// Nothing for a stored event that is not a mention.
std::shared_ptr<TTTextEditFilter> TTTextEditFilterWithPersistedEvent(const SVPersistedActivityEvent& event,
                                                                     SVActivityEventResolver& resolver);
