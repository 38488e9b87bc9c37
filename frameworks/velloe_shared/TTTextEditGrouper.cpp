/*
 * Turns a note's edit records into ranges of text, testing each record and then either growing the
 * last group or opening a new one. A single pass is enough because the records come in text order,
 * so no earlier group can still be touched.
 */
#include "velloe_shared/TTTextEditGrouper.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include <unicode/uchar.h>

namespace {

bool passes(const TTTextEdit& edit, const SVNote& note, const TTTextEditFilter& filter, const NSAttributedString& text) {
    auto user = note.userIDForReplicaID(edit.replicaID);
    // The allowed users are not consulted for an unknown replica: a filter for one user that also
    // allows missing users passes that user's edits and the unattributed ones.
    if (!user) {
        if (!filter.allowsMissingUsers())
            return false;
    } else if (filter.allowedUserIDs() && !filter.allowedUserIDs()->count(*user)) {
        return false;
    }
    // An untrusted time counts as missing and is not compared with the dates, even if it lies
    // between them.
    if (!note.trustsTimestampsFromReplicaID(edit.replicaID)) {
        if (!filter.allowsMissingTimestamps())
            return false;
    } else {
        if (filter.fromDate() && edit.timestamp < *filter.fromDate())
            return false;
        if (filter.toDate() && edit.timestamp > *filter.toDate())
            return false;
    }
    if (const auto& allowed = filter.allowedAttachmentIDs()) {
        bool found = false;
        NSRange range = NSClampRange(edit.range, text.length());
        // Looks at the attributes in the current text and stops at the first listed attachment.
        text.enumerateAttribute(TTNSAttachmentAttributeName, range, NSAttributedStringEnumerationOptions{},
                                [&](const NSAny& value, NSRange, bool& stop) {
                                    auto reference = value.object<TTAttachment>();
                                    if (reference && allowed->count(reference->identifier()))
                                        found = stop = true;
                                });
        if (!found)
            return false;
    }
    return true;
}

// An empty gap counts as white space. Units are tested singly, so half of a surrogate pair counts
// as text.
bool onlyWhitespace(const std::u16string& text, NSUInteger from, NSUInteger to) {
    for (NSUInteger i = from; i < to && i < text.size(); ++i) {
        if (!u_isUWhiteSpace(text[i]))
            return false;
    }
    return true;
}

} // namespace

std::vector<TTTextEditGroup> TTTextEditGrouper::groupedEdits() const {
    std::vector<TTTextEditGroup> groups;
    auto mergeable = _note ? _note->mergeableString() : nullptr;
    if (!mergeable)
        return groups;
    // Stands in when no filter is set. Both flags must be turned on, because their defaults would
    // drop edits without a known user or a trusted time.
    TTTextEditFilter everything;
    everything.setAllowsMissingTimestamps(true);
    everything.setAllowsMissingUsers(true);
    const TTTextEditFilter& filter = _filter ? *_filter : everything;
    const auto& text = mergeable->attributedString();
    for (const auto& edit : mergeable->edits()) {
        if (edit.range.length == 0 || !passes(edit, *_note, filter, text))
            continue;
        NSRange range = NSClampRange(edit.range, text.length());
        if (range.length == 0)
            continue;
        if (!groups.empty()) {
            auto& last = groups.back().range;
            NSUInteger end = NSMaxRange(last);
            // Touching ranges always join: {0,3} and {3,2} give {0,5}. {0,3} and {5,2} give {0,7}
            // only when gaps are joined and units 3 and 4 are white space, whoever wrote them.
            if (range.location <= end || (_joinsGaps && onlyWhitespace(text.string(), end, range.location))) {
                last = NSUnionRange(last, range);
                continue;
            }
        }
        groups.push_back({range});
    }
    return groups;
}

std::optional<NSRange> NSRangeUnion(const std::vector<NSRange>& ranges) {
    if (ranges.empty())
        return std::nullopt;
    // Starting from the first range matters: an empty range at 0 could pull the result to the
    // start. {2,3} and {10,1} give {2,9}, gap included.
    NSRange result = ranges.front();
    for (const auto& range : ranges)
        result = NSUnionRange(result, range);
    return result;
}
