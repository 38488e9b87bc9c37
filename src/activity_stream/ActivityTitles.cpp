/*
 * Turns an activity into one localized sentence by assembling an English key, looking it up and
 * filling in its arguments. Most keys are the actor's prefix, a verb phrase and an object word,
 * and the arguments must follow the order of the placeholders: the actor's name if the prefix has
 * one, then the count or the mentioned name. Participant titles instead take whole sentences from
 * participantSentence, and activityParticipantList chooses among them by who is named.
 * ActivityTitleEnglishStrings spells out the same keys, so a phrase changed in a title must change
 * there too.
 */
#include "activity_stream/ActivityTitles.h"
#include "foundation/NSBundle.h"
#include "foundation/NSListFormatter.h"
#include <algorithm>
#include <unicode/unistr.h>

namespace {

using Kind = ActivityName::Kind;

// The value is the text to use when the table has no entry. Without one the key itself comes back,
// which ActivityLocalizedCountedFormat relies on to notice a missing entry.
std::string lookup(const std::string& key, const std::string& value = {}) {
    return NSBundle::mainBundle()->localizedStringForKey(key, value);
}

} // namespace

std::string ActivityLocalizedCountedFormat(const std::string& key, int64_t count) {
    std::string format = lookup(key);
    // A text that differs from its key came from the table and is left as it is. An entry equal to
    // its key is treated like a missing one. A count of 0 keeps the plural.
    if (format != key || count != 1)
        return format;
    for (auto [plural, singular] : {std::pair{"%lld notes", "%lld note"},
                                    {"%lld subfolders", "%lld subfolder"},
                                    {"%lld people", "%lld person"},
                                    {"%lld others", "%lld other"}}) {
        // The placeholder is part of the search, so only the counted noun changes: "**You**
        // removed %lld notes" becomes "**You** removed %lld note". The %lld has to stay, because
        // the caller still passes the count as an argument.
        if (auto at = format.find(plural); at != std::string::npos)
            format.replace(at, std::string_view(plural).size(), singular);
    }
    return format;
}

namespace {

std::string countedFormat(const std::string& key, int64_t count) {
    return ActivityLocalizedCountedFormat(key, count);
}

// Only a named actor gets a placeholder, and actorArguments must agree with that. An actor of kind
// all has no wording of its own and reads as Somebody.
std::string prefix(const ActivityName& actor) {
    switch (actor.kind) {
    case Kind::you:
        return "**You**";
    case Kind::name:
        return "**%@**";
    case Kind::somebody:
    case Kind::all:
        break;
    }
    return "**Somebody**";
}

// The actor's display text as the first argument of a "**%@**" key, nothing otherwise.
std::vector<TextArgument> actorArguments(const ActivityName& actor) {
    if (actor.kind == Kind::name)
        return {TextArgument(actor.name)};
    return {};
}

// Titles built here say "subfolder", while participantSentence says "folder" for the same type. A
// type other than folder reads as a note.
std::string objectWord(ActivityObjectType type, bool plural) {
    if (type == ActivityObjectType::folder)
        return plural ? "subfolders" : "subfolder";
    return plural ? "notes" : "note";
}

Text objectSentence(const std::string& phrase, ActivityObjectType type, const ActivityName& actor) {
    // For Somebody, "moved a" and a folder, the key is "**Somebody** moved a subfolder".
    return Text::format(lookup(prefix(actor) + " " + phrase + " " + objectWord(type, false)),
                        actorArguments(actor));
}

Text countedSentence(const std::string& verb, ActivityObjectType type, int64_t count,
                     const ActivityName& actor) {
    auto arguments = actorArguments(actor);
    // The count goes after the name, as in the key. For You there is no name, so the count is the
    // first argument.
    arguments.emplace_back(count);
    // The key has the plural word even for one item; countedFormat mends the English. You,
    // "deleted", folder and 1 look up "**You** deleted %lld subfolders" and, with no entry, read
    // "You deleted 1 subfolder".
    return Text::format(countedFormat(prefix(actor) + " " + verb + " %lld " + objectWord(type, true), count),
                        arguments);
}

Text actorSentence(const std::string& rest, const ActivityName& actor, std::vector<TextArgument> more = {}) {
    auto arguments = actorArguments(actor);
    // The extra arguments fill placeholders in rest, which stand after the actor's.
    arguments.insert(arguments.end(), more.begin(), more.end());
    return Text::format(lookup(prefix(actor) + " " + rest), arguments);
}

// The six keys of one participant sentence for an object word ("note" or "folder").
struct ParticipantSentence {
    std::string you, somebody, single, verbPeople; // verbPeople: "joined the note"
};

// A base other than "joined", "left" or "added" falls through to the removed sentences, so a new
// base needs its own branch before the last return.
ParticipantSentence participantSentence(const std::string& base, ActivityObjectType type) {
    std::string object = type == ActivityObjectType::folder ? "folder" : "note";
    if (base == "joined")
        return {"**You** joined the " + object, "**Somebody** joined the " + object,
                "**%@** joined the " + object, "joined the " + object};
    if (base == "left")
        return {"**You** left the " + object, "**Somebody** left the " + object, "**%@** left the " + object,
                "left the " + object};
    // One person named takes "was", as "Somebody" does; "were" is for you and for several.
    if (base == "added")
        return {"**You** were added to the " + object, "**Somebody** was added to the " + object,
                "**%@** was added to the " + object, "were added to the " + object};
    return {"**You** were removed from the " + object, "**Somebody** was removed from the " + object,
            "**%@** was removed from the " + object, "were removed from the " + object};
}

Text participantTitle(const std::string& base, ActivityObjectType type,
                      const std::vector<ActivityName>& names) {
    auto keys = participantSentence(base, type);
    // The fields are filled by position and are all strings, so a swapped pair would still
    // compile. The "(people)" and "(people incl. you)" marks keep apart two keys with the same
    // English, letting a translation word the verb differently for each. The second argument gives
    // the English without the mark, which would otherwise show in the title when an entry is
    // missing.
    ActivityParticipantListFormats formats{
        lookup(keys.you), lookup(keys.somebody), lookup(keys.single),
        lookup("%@ (people) " + keys.verbPeople, "%@ " + keys.verbPeople),
        lookup("%@ (people incl. you) " + keys.verbPeople, "%@ " + keys.verbPeople)};
    return activityParticipantList(names, formats);
}

} // namespace

bool activityPlainLess(const std::string& a, const std::string& b) {
    // Plain UTF-16 order would put characters beyond U+FFFF too early: U+1F600 starts with the
    // unit 0xD83D, which is below U+FF5E, yet by code point it comes after it.
    return icu::UnicodeString::fromUTF8(a).compareCodePointOrder(icu::UnicodeString::fromUTF8(b)) < 0;
}

Text activityTitleShared(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("shared the", type, actor);
}
Text activityTitleMadeEdits(const ActivityName& actor) {
    return actorSentence("made edits", actor);
}
Text activityTitleCreatedThe(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("created the", type, actor);
}
// The "the" and "a" forms are separate keys, article included, so each can be translated as a
// whole sentence.
Text activityTitleCreatedA(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("created a", type, actor);
}
Text activityTitleAddedThe(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("added the", type, actor);
}
Text activityTitleAddedA(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("added a", type, actor);
}
Text activityTitleRemovedThe(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("removed the", type, actor);
}
Text activityTitleRemovedCount(ActivityObjectType type, int64_t count, const ActivityName& actor) {
    return countedSentence("removed", type, count, actor);
}
Text activityTitleMovedThe(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("moved the", type, actor);
}
Text activityTitleMovedA(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("moved a", type, actor);
}
Text activityTitleDuplicatedThe(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("duplicated the", type, actor);
}
Text activityTitleDuplicatedA(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("duplicated a", type, actor);
}
Text activityTitleCopiedThe(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("copied the", type, actor);
}
Text activityTitleCopiedA(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("copied a", type, actor);
}
Text activityTitleRenamedThe(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("renamed the", type, actor);
}
Text activityTitleRenamedA(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("renamed a", type, actor);
}
Text activityTitleDeletedThe(ActivityObjectType type, const ActivityName& actor) {
    return objectSentence("deleted the", type, actor);
}
Text activityTitleDeletedCount(ActivityObjectType type, int64_t count, const ActivityName& actor) {
    return countedSentence("deleted", type, count, actor);
}
Text activityTitleJoined(ActivityObjectType type, const std::vector<ActivityName>& names) {
    return participantTitle("joined", type, names);
}
Text activityTitleAddedTo(ActivityObjectType type, const std::vector<ActivityName>& names) {
    return participantTitle("added", type, names);
}
Text activityTitleLeft(ActivityObjectType type, const std::vector<ActivityName>& names) {
    return participantTitle("left", type, names);
}
// Reaches the last return of participantSentence, which does not compare the base with "removed".
Text activityTitleRemovedFrom(ActivityObjectType type, const std::vector<ActivityName>& names) {
    return participantTitle("removed", type, names);
}
Text activityTitleToggledChecklistItem(const ActivityName& actor) {
    return actorSentence("toggled a checklist item", actor);
}
Text activityTitleMentionedPeople(const ActivityName& actor, int64_t count) {
    auto arguments = actorArguments(actor);
    arguments.emplace_back(count);
    return Text::format(countedFormat(prefix(actor) + " mentioned **%lld people**", count), arguments);
}
Text activityTitleMentionedYou(const ActivityName& actor) {
    // "Yourself" occurs only with You as the actor, so the string list has that key for this one
    // prefix.
    return actorSentence(actor.kind == Kind::you ? "mentioned **yourself**" : "mentioned **you**", actor);
}
Text activityTitleMentionedName(const ActivityName& actor, const std::string& mentioned) {
    // With a named actor the key holds two "%@", the actor's first and the mentioned name second;
    // with You or Somebody it holds only the second.
    return actorSentence("mentioned **%@**", actor, {TextArgument(mentioned)});
}
Text activityTitleMentionedEveryone(const ActivityName& actor) {
    return actorSentence("mentioned **everyone**", actor);
}

Text activityTitleMention(const ActivityName& actor, const std::vector<ActivityName>& mentioned) {
    // Checked before the size, so a list of one name and everyone reads "everyone", not "2
    // people".
    bool all =
        std::any_of(mentioned.begin(), mentioned.end(), [](const auto& n) { return n.kind == Kind::all; });
    if (all)
        return activityTitleMentionedEveryone(actor);
    // You are counted like the others here: a list of you and one name gives "2 people".
    if (mentioned.size() >= 2)
        return activityTitleMentionedPeople(actor, static_cast<int64_t>(mentioned.size()));
    if (!mentioned.empty() && mentioned.front().kind == Kind::you)
        return activityTitleMentionedYou(actor);
    if (!mentioned.empty() && mentioned.front().kind == Kind::name)
        return activityTitleMentionedName(actor, mentioned.front().name);
    // Left for a single unnamed person, and for an empty list, which also reads as one person.
    return activityTitleMentionedPeople(actor, 1);
}

Text activityParticipantList(const std::vector<ActivityName>& names,
                             const ActivityParticipantListFormats& formats) {
    // One entry of kind all turns the whole list into the Somebody sentence, even when others are
    // named.
    bool all = std::any_of(names.begin(), names.end(), [](const auto& n) { return n.kind == Kind::all; });
    if (names.empty() || all)
        return Text::format(formats.somebody);
    if (names.size() == 1) {
        const auto& only = names.front();
        if (only.kind == Kind::you)
            return Text::format(formats.you);
        if (only.kind == Kind::name)
            return Text::format(formats.single, {TextArgument(only.name)});
        return Text::format(formats.somebody);
    }
    std::vector<std::string> displayNames;
    int64_t others = 0;
    bool you = false;
    // Each unnamed person adds to the count, while repeated entries for you give one "You". Equal
    // names are not merged.
    for (const auto& name : names) {
        if (name.kind == Kind::name)
            displayNames.push_back(name.name);
        else if (name.kind == Kind::somebody)
            ++others;
        else if (name.kind == Kind::you)
            you = true;
    }
    // Makes the title independent of the order in which the names came.
    std::stable_sort(displayNames.begin(), displayNames.end(), activityPlainLess);
    std::vector<TextArgument> parts;
    if (you)
        parts.emplace_back(Text::localized("**You**"));
    // Each name is filled into its own bold format, so Markdown characters in a name are not read
    // as markup.
    for (const auto& display : displayNames)
        parts.emplace_back(Text::format(lookup("**%@**"), {TextArgument(display)}));
    // No "others" part for a count of 0: "0 others" reads as a fault.
    if (others > 0)
        parts.emplace_back(Text::format(countedFormat("**%lld others**", others), {TextArgument(others)}));
    // The list pattern is made from placeholders, so each part keeps its own bold runs.
    std::vector<std::string> placeholders;
    // Placeholders count from 1 and carry their position, "%1$@", "%2$@", so a list pattern may
    // reorder them and each part still lands in its own place.
    for (size_t i = 0; i < parts.size(); ++i)
        placeholders.push_back("%" + std::to_string(i + 1) + "$@");
    // Two unnamed people, a name B and you give the parts You, B and 2 others. In English they
    // join as "%1$@, %2$@, and %3$@", and the title for "joined" and a note reads "You, B, and 2
    // others joined the note".
    Text joined = Text::format(NSListFormatter::localizedStringByJoiningStrings(placeholders), parts);
    // The joined list goes in as one argument, so the sentence key is the same for two people or
    // ten.
    return Text::format(you ? formats.peopleIncludingYou : formats.people, {TextArgument(joined)});
}

std::vector<std::pair<std::string, std::string>> ActivityTitleEnglishStrings() {
    std::vector<std::pair<std::string, std::string>> strings;
    // For keys whose English text is the key itself; the "(people)" keys below differ and are
    // added directly.
    auto same = [&](const std::string& key) { strings.emplace_back(key, key); };
    const char* prefixes[] = {"**You**", "**Somebody**", "**%@**"};
    const char* phrases[] = {"shared the",  "created the", "created a",   "added the",      "added a",
                             "removed the", "moved the",   "moved a",     "duplicated the", "duplicated a",
                             "copied the",  "copied a",    "renamed the", "renamed a",      "deleted the"};
    // Each prefix gives 15 phrases with 2 object words, 2 counted verbs with 2 object words and 5
    // other endings: 39 keys, or 117 for the three prefixes.
    for (auto p : prefixes) {
        for (auto phrase : phrases) {
            same(std::string(p) + " " + phrase + " note");
            same(std::string(p) + " " + phrase + " subfolder");
        }
        for (auto verb : {"removed", "deleted"}) {
            same(std::string(p) + " " + verb + " %lld notes");
            same(std::string(p) + " " + verb + " %lld subfolders");
        }
        for (auto rest : {"made edits", "toggled a checklist item", "mentioned **%lld people**",
                          "mentioned **%@**", "mentioned **everyone**"})
            same(std::string(p) + " " + rest);
    }
    for (auto key : {"**You** mentioned **yourself**", "**Somebody** mentioned **you**",
                     "**%@** mentioned **you**", "**You**", "**%@**", "**%lld others**"})
        same(key);
    for (auto base : {"joined", "left", "added", "removed"}) {
        for (auto type : {ActivityObjectType::note, ActivityObjectType::folder}) {
            // Taken from participantSentence itself, so these entries follow a change of its
            // wording without an edit here.
            auto keys = participantSentence(base, type);
            same(keys.you);
            same(keys.somebody);
            same(keys.single);
            // Key and fallback must match those in participantTitle, or the lookup there misses
            // this entry.
            strings.emplace_back("%@ (people) " + keys.verbPeople, "%@ " + keys.verbPeople);
            strings.emplace_back("%@ (people incl. you) " + keys.verbPeople, "%@ " + keys.verbPeople);
        }
    }
    for (auto key :
         {"Other Activity", "Today", "Yesterday", "Latest Updates", "Mentioned in a table",
          "Mentioned in a drawing", "Mentioned in an attachment", "Mentioned in attachments",
          "Select a shared note to see activity here.",
          "This area will update as others join or edits are made.",
          "To share and view activity for this note, move it to Skyvault.",
          "Activity can\u2019t be shown for locked notes.", "Share this note to see activity here."})
        same(key);
    return strings;
}
