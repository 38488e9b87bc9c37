#pragma once
// What changed in a shared note since its recent updates were generated, as the note's banner and
// highlights ask it: the recent events, whether the user has unseen highlights or an unseen
// summary, the selection and text range of the recent edits, whether the user was mentioned, and
// a one-line summary ("**Ann** and **Ben** edited the note."). A snapshot: the events are gathered
// once, each answer is computed at most once (or taken as written).
#include "activity/SVActivityCollections.h"
#include "activity/SVActivityEventResolver.h"
#include "activity_stream/SVActivityStreamSelection.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSObject.h"
#include "swiftui/Text.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// A cached answer: not yet computed, or computed (an absent answer included).
template <class T> class SVComputedValue {
public:
    bool isComputed() const { return _computed; }
    template <class F> const T& value(F&& compute) {
        if (!_computed) {
            _value = compute();
            _computed = true;
        }
        return _value;
    }
    void set(T value) {
        _value = std::move(value);
        _computed = true;
    }

private:
    bool _computed = false;
    T _value{};
};

class ActivityStreamDigest : public NSObject {
public:
    struct Summary {
        enum class Formats { short_, long_ };
        struct Participants {
            std::vector<std::string> userIds;
            bool containsCurrentUser = false;
            bool containsEveryone = false;
            int64_t unknownUserCount = 0;
            std::vector<std::string> names;
            size_t count() const { return userIds.size(); }
        };
        Formats format = Formats::long_;
        NSAttributedString text;
        Participants participants;
        bool isNavigable = false;
    };
    using Formats = Summary::Formats;
    using Participants = std::vector<SVActivityEventParticipant>;

    explicit ActivityStreamDigest(std::shared_ptr<SVCloudSyncingObject> object);

    SVActivityEventResolver& resolver() { return _resolver; }
    const std::optional<NSDate>& lastActivitySummaryViewedDate() const { return _lastViewed; }
    const std::optional<NSDate>& recentUpdatesGenerationDate() const { return _generated; }
    const std::vector<SVAnyActivityEvent>& recentActivityEvents() const { return _recent; }

    std::shared_ptr<SVActivityStreamSelection> recentUpdatesSelection();
    void setRecentUpdatesSelection(std::shared_ptr<SVActivityStreamSelection> selection);
    bool hasUnseenHighlights();
    void setHasUnseenHighlights(bool value) { _hasUnseenHighlights.set(value); }
    bool hasUnseenSummary();
    void setHasUnseenSummary(bool value) { _hasUnseenSummary.set(value); }
    std::optional<NSAttributedString> recentUpdatesSummary();
    void setRecentUpdatesSummary(std::optional<NSAttributedString> summary) {
        _summary.set(std::move(summary));
    }
    std::optional<NSRange> recentUpdatesRange();
    // The range as a value object; absent with the range.
    std::optional<NSRange> recentUpdatesRangeValue();
    void setRecentUpdatesRangeValue(std::optional<NSRange> value) { _rangeValue.set(value); }
    bool isCurrentUserMentionedInRecentSummary();
    void setIsCurrentUserMentionedInRecentSummary(bool value) { _mentionedInRecent.set(value); }
    // Computed on every call.
    bool isCurrentUserMentioned(const SVActivityStreamSelection& selection);

    // ---- for the summary ----
    std::pair<Participants, Participants>
    mentionParticipants(const std::vector<SVAnyActivityEvent>& events) const;
    Participants editorParticipants(const std::vector<SVAnyActivityEvent>& events, Formats format) const;
    Participants addedParticipants(const std::vector<SVAnyActivityEvent>& events) const;
    Participants sharerParticipants(const std::vector<SVAnyActivityEvent>& events) const;
    Summary::Participants summaryParticipants(const Participants& participants);

    std::optional<Summary> summary(const std::vector<SVAnyActivityEvent>& events, Formats format);
    std::optional<Text> editsSummaryText(const Participants& participants, Formats format);
    std::optional<Text> joinsSummaryText(const Participants& participants);
    std::optional<Text> sharesSummaryText(const Participants& participants);
    std::optional<Text> mentionsSummaryText(const Participants& mentioning, const Participants& mentioned,
                                            Formats format);

    static NSAttributes summaryTextAttributes();
    static NSAttributes summaryBoldTextAttributes();

    // Whether the event passes the filter's users, attachments and dates (bounds included).
    static bool activityEventMatches(const SVAnyActivityEvent& event, const TTTextEditFilter& filter);

private:
    bool isByCurrentUser(const SVAnyActivityEvent& event) const;
    std::optional<std::string> currentUserRecordName() const;
    bool isUnseen(bool editsOnly);

    SVActivityEventResolver _resolver;
    std::optional<NSDate> _lastViewed;
    std::optional<NSDate> _generated;
    std::vector<SVAnyActivityEvent> _recent;
    SVComputedValue<std::shared_ptr<SVActivityStreamSelection>> _selection;
    SVComputedValue<bool> _hasUnseenHighlights;
    SVComputedValue<bool> _hasUnseenSummary;
    SVComputedValue<std::optional<NSAttributedString>> _summary;
    SVComputedValue<std::optional<NSRange>> _range;
    SVComputedValue<std::optional<NSRange>> _rangeValue;
    SVComputedValue<bool> _mentionedInRecent;
};

// The selection behind mentions the user follows: the stored events of the mentions' notes that
// refer to them, their edits, and the newest event's time; nothing when no event refers to them.
std::shared_ptr<SVActivityStreamSelection>
SVActivityStreamSelectionWithMentions(const std::vector<std::shared_ptr<SVInlineAttachment>>& mentions);

// The same selections for many mentions: each note's stored events are read and indexed by the
// attachments they refer to once, and the selection of a set of mentions is made once and answered
// again for every record that names the same mentions. The selections of all of a note's mention
// records cost what its records are, however many of them name one mention. A snapshot: what the
// store holds when a note or a set of mentions is first asked about.
class SVMentionSelections {
public:
    // The same (immutable) selection object for the same mentions, in any order or repeated.
    std::shared_ptr<SVActivityStreamSelection>
    selectionWithMentions(const std::vector<std::shared_ptr<SVInlineAttachment>>& mentions);

private:
    std::shared_ptr<SVActivityStreamSelection>
    makeSelection(const std::vector<std::shared_ptr<SVInlineAttachment>>& mentions);

    struct Referring {
        std::string itemID;
        NSDate timestamp;
    };
    using Index = std::unordered_map<std::string, std::vector<Referring>>;
    const Index& indexOf(const std::shared_ptr<SVNote>& note);
    std::map<std::shared_ptr<SVNote>, Index> _indexes;
    std::map<std::vector<std::shared_ptr<SVInlineAttachment>>, std::shared_ptr<SVActivityStreamSelection>>
        _selections;
};

// A stored mention record of a note as the note's mention list shows it: its sentences in both
// formats (about this record alone) and the selection following it leads to.
struct SVMentionRecordRow {
    SVPersistedActivityEvent event;
    std::optional<Text> longText;
    std::optional<Text> shortText;
    std::shared_ptr<SVActivityStreamSelection> selection;
};
// The rows of the mention records of the digest's note, in the order they are stored. The note's
// records are read and indexed once, and each set of mentions gets its selection once.
std::vector<SVMentionRecordRow> SVMentionRecordRows(ActivityStreamDigest& digest);
// The same rows handed on one at a time, for a list that is shown as it is made: no row is kept.
void SVForEachMentionRecordRow(ActivityStreamDigest& digest,
                               const std::function<void(SVMentionRecordRow&&)>& visit);
