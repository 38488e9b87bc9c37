#pragma once
// The one-line titles of activity rows: one function per kind of sentence. Each picks its English
// key by the actor's kind of name (You, Somebody, a name), the object type and a count or list,
// looks it up in the main bundle's string table and fills it in. Names are filled in after the
// Markdown of the key is read, so a name shows exactly as typed.
#include "activity/SVActivityEvent.h"
#include "swiftui/Text.h"
#include <cstdint>
#include <vector>

using ActivityName = SVActivityEventParticipant::Names;
using ActivityObjectType = SVActivityEventObject::Types;

// Plain string order: code points, case-sensitive, not locale-aware.
bool activityPlainLess(const std::string& a, const std::string& b);

Text activityTitleShared(ActivityObjectType type, const ActivityName& actor);
Text activityTitleMadeEdits(const ActivityName& actor);
Text activityTitleCreatedThe(ActivityObjectType type, const ActivityName& actor);
Text activityTitleCreatedA(ActivityObjectType type, const ActivityName& actor);
Text activityTitleAddedThe(ActivityObjectType type, const ActivityName& actor);
Text activityTitleAddedA(ActivityObjectType type, const ActivityName& actor);
Text activityTitleRemovedThe(ActivityObjectType type, const ActivityName& actor);
Text activityTitleRemovedCount(ActivityObjectType type, int64_t count, const ActivityName& actor);
Text activityTitleMovedThe(ActivityObjectType type, const ActivityName& actor);
Text activityTitleMovedA(ActivityObjectType type, const ActivityName& actor);
Text activityTitleDuplicatedThe(ActivityObjectType type, const ActivityName& actor);
Text activityTitleDuplicatedA(ActivityObjectType type, const ActivityName& actor);
Text activityTitleCopiedThe(ActivityObjectType type, const ActivityName& actor);
Text activityTitleCopiedA(ActivityObjectType type, const ActivityName& actor);
Text activityTitleRenamedThe(ActivityObjectType type, const ActivityName& actor);
Text activityTitleRenamedA(ActivityObjectType type, const ActivityName& actor);
Text activityTitleDeletedThe(ActivityObjectType type, const ActivityName& actor);
Text activityTitleDeletedCount(ActivityObjectType type, int64_t count, const ActivityName& actor);
Text activityTitleJoined(ActivityObjectType type, const std::vector<ActivityName>& names);
Text activityTitleAddedTo(ActivityObjectType type, const std::vector<ActivityName>& names);
Text activityTitleLeft(ActivityObjectType type, const std::vector<ActivityName>& names);
Text activityTitleRemovedFrom(ActivityObjectType type, const std::vector<ActivityName>& names);
Text activityTitleToggledChecklistItem(const ActivityName& actor);
Text activityTitleMention(const ActivityName& actor, const std::vector<ActivityName>& mentioned);
Text activityTitleMentionedPeople(const ActivityName& actor, int64_t count);
Text activityTitleMentionedYou(const ActivityName& actor);
Text activityTitleMentionedName(const ActivityName& actor, const std::string& mentioned);
Text activityTitleMentionedEveryone(const ActivityName& actor);

// A key with a "%lld" count, looked up for that count. The string tables carry the plural forms;
// where a key has no entry the English key is the format, and for a count of one its nouns
// ("notes", "subfolders", "people", "others") read in the singular.
std::string ActivityLocalizedCountedFormat(const std::string& key, int64_t count);

// The five formats a participant sentence gives the list joiner.
struct ActivityParticipantListFormats {
    std::string you, somebody, single, people, peopleIncludingYou;
};
Text activityParticipantList(const std::vector<ActivityName>& names,
                             const ActivityParticipantListFormats& formats);

// Every key of the titles with its English text, for the string table (and its tests).
std::vector<std::pair<std::string, std::string>> ActivityTitleEnglishStrings();
