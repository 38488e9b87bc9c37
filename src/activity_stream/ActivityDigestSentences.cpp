// The sentence tables of the digest summary, as data: for edits, joins and shares by the people
// involved, and for mentions by the mentioning and the mentioned side (tables 1 to 4, G and V).
// A sentence is a key and the arguments that fill it; a count of 0 gives no sentence.
#include "activity_stream/ActivityStreamDigest.h"
#include "activity_stream/ActivityTitles.h"
#include <algorithm>

namespace {

using Formats = ActivityStreamDigest::Formats;
using People = ActivityStreamDigest::Summary::Participants;

// Where an argument's value comes from: a and a2 are the first two names of pm, b and c those of
// pd. m and n are the head count of pm, d that of pd; m1, n1 and d1 are one less, for the others
// beside a person already in the sentence. one and two are fixed numbers that still pass through
// the count handling in fill.
enum class Arg { a, a2, b, c, m, m1, d, d1, n, n1, one, two };

// A sentence written as {} leaves key null and so yields no text. The key is a bare pointer; the
// tables point it at string literals.
struct Sentence {
    const char* key = nullptr; // nullptr: no sentence
    std::vector<Arg> args;
};

struct Values {
    const People* pm = nullptr; // mentioning, or the people of an edit or join sentence
    const People* pd = nullptr; // mentioned
};

// Appends one argument per entry of args, in order, so args must follow the placeholders of the
// key. A name goes in as a string for %@, a count as a 64-bit integer for %lld.
std::optional<Text> fill(const Sentence& sentence, const Values& v) {
    if (!sentence.key)
        return std::nullopt;
    std::vector<TextArgument> arguments;
    bool singular = false;
    auto name = [](const People* p, size_t i) {
        return p && i < p->names.size() ? p->names[i] : std::string();
    };
    // The signed type matters for the minus one below: an empty side gives 0 - 1 = -1, which the
    // number <= 0 test stops, where an unsigned value would wrap to a huge count.
    auto count = [](const People* p) { return p ? static_cast<int64_t>(p->count()) : int64_t(0); };
    for (Arg arg : sentence.args) {
        int64_t number = -1;
        switch (arg) {
        case Arg::a:
            arguments.emplace_back(name(v.pm, 0));
            // Names skip the rest of the loop step, since the number test after the switch would
            // see -1 and drop the whole sentence.
            continue;
        case Arg::a2:
            arguments.emplace_back(name(v.pm, 1));
            continue;
        case Arg::b:
            arguments.emplace_back(name(v.pd, 0));
            continue;
        case Arg::c:
            arguments.emplace_back(name(v.pd, 1));
            continue;
        case Arg::m:
        case Arg::n:
            number = count(v.pm);
            break;
        case Arg::m1:
        case Arg::n1:
            number = count(v.pm) - 1;
            break;
        case Arg::d:
            number = count(v.pd);
            break;
        case Arg::d1:
            number = count(v.pd) - 1;
            break;
        case Arg::one:
            number = 1;
            break;
        case Arg::two:
            number = 2;
            break;
        }
        // "0 people" or "0 others" says nothing: no sentence.
        if (number <= 0)
            return std::nullopt;
        arguments.emplace_back(number);
        if (number == 1)
            singular = true;
    }
    // The keys are written in the plural, so a count of 1 needs another format: two editors, one
    // of them named, give "%@ and %lld others" with 1, and the format is asked for by that same
    // key. No sentence in the tables has more than one count, so a single flag is enough.
    if (singular)
        return Text::format(ActivityLocalizedCountedFormat(sentence.key, 1), std::move(arguments));
    return Text::localized(sentence.key, std::move(arguments));
}

// ---- edits and joins: the subject by the number and kind of people, then the verb ----

enum class Subject {
    // One person gives the first three cases, two people the next four, three or more the last
    // three. The code treats names as belonging to people other than the current user, so
    // youAndName needs one name and not two.
    you,
    name,
    somebody,
    youAndName,
    twoNames,
    twoPeople,
    nameAndOther,
    youAndOthers,
    people,
    nameAndOthers
};

Subject subjectOf(const People& p) {
    size_t n = p.count();
    size_t names = p.names.size();
    if (n == 1)
        return p.containsCurrentUser ? Subject::you : names ? Subject::name : Subject::somebody;
    // The current user with a named person must be caught first, or the single name would end in
    // nameAndOther and lose the "You". The current user with an unnamed person has no case of its
    // own and falls through to twoPeople.
    if (n == 2) {
        if (p.containsCurrentUser && names >= 1)
            return Subject::youAndName;
        if (names >= 2)
            return Subject::twoNames;
        if (names == 0)
            return Subject::twoPeople;
        return Subject::nameAndOther;
    }
    if (p.containsCurrentUser)
        return Subject::youAndOthers;
    return names == 0 ? Subject::people : Subject::nameAndOthers;
}

const std::vector<std::pair<Subject, Sentence>>& subjects() {
    // These keys hold only the start of a sentence; subjectSentence adds a space and the verb, and
    // the joined string is the localization key. Rewording a subject or a verb therefore changes
    // the key that is looked up.
    static const std::vector<std::pair<Subject, Sentence>> table = {
        {Subject::you, {"**You**", {}}},
        {Subject::name, {"**%@**", {Arg::a}}},
        {Subject::somebody, {"**Somebody**", {}}},
        {Subject::youAndName, {"**You** and **%@**", {Arg::a}}},
        {Subject::twoNames, {"**%@** and **%@**", {Arg::a, Arg::a2}}},
        {Subject::twoPeople, {"**%lld people**", {Arg::two}}},
        {Subject::nameAndOther, {"**%@** and **%lld others**", {Arg::a, Arg::one}}},
        {Subject::youAndOthers, {"**You** and **%lld others**", {Arg::n1}}},
        {Subject::people, {"**%lld people**", {Arg::n}}},
        {Subject::nameAndOthers, {"**%@** and **%lld others**", {Arg::a, Arg::n1}}},
    };
    return table;
}

std::optional<Text> subjectSentence(const People& people, const std::string& verb) {
    if (people.count() == 0)
        return std::nullopt;
    auto subject = subjectOf(people);
    for (const auto& [s, sentence] : subjects()) {
        if (s != subject)
            continue;
        // Sentence keeps just a pointer, so the joined key needs storage that lasts through fill.
        // Each thread has its own string, and the next call on that thread overwrites it.
        static thread_local std::string key;
        key = std::string(sentence.key) + " " + verb;
        return fill({key.c_str(), sentence.args}, {&people, nullptr});
    }
    return std::nullopt;
}

// ---- mentions ----

enum class M {
    // The first three cases stand for one person, youA to twoUnnamed for two, the rest for three
    // or more. A case also promises the names its rows use: aa2 means at least two are there,
    // aUnnamed exactly one.
    you,
    a,
    unnamed,
    youA,
    youUnnamed,
    aa2,
    aUnnamed,
    twoUnnamed,
    youOthers,
    aOthers,
    unnamedPeople
};
// you, b and somebody are one person, youB to twoUnnamed two; everyone stands apart from the
// count. Three or more have no case, because tableG and tableV answer for them before the rows are
// searched.
enum class D { everyone, you, b, somebody, youB, youUnnamed, bc, bUnnamed, twoUnnamed };

// Needs a count of at least 1, since 0 would be taken for three or more. Unlike subjectOf, it
// keeps a case for the current user with an unnamed person, so the wording can still address the
// user.
M mentioningCase(const People& p) {
    size_t m = p.count(), names = p.names.size();
    bool you = p.containsCurrentUser;
    if (m == 1)
        return you ? M::you : names ? M::a : M::unnamed;
    if (m == 2) {
        if (you)
            return names ? M::youA : M::youUnnamed;
        return names >= 2 ? M::aa2 : names == 1 ? M::aUnnamed : M::twoUnnamed;
    }
    return you ? M::youOthers : names ? M::aOthers : M::unnamedPeople;
}

D mentionedCase(const People& p) {
    size_t names = p.names.size();
    // Everyone wins over the count and over the current user, so a group that holds both reads as
    // everyone.
    if (p.containsEveryone)
        return D::everyone;
    if (p.count() == 1)
        return p.containsCurrentUser ? D::you : names ? D::b : D::somebody;
    // From here the count is 2, because the rows are searched only for one or two mentioned
    // people. A count of 3 would be worded as two.
    if (p.containsCurrentUser)
        return names ? D::youB : D::youUnnamed;
    return names >= 2 ? D::bc : names == 1 ? D::bUnnamed : D::twoUnnamed;
}

struct Row {
    M m;
    D d;
    Sentence longSentence;
    Sentence shortSentence;
};

// Rows are needed just for the pairs that mentionsSummaryText lets through: one mentioning with
// one or two mentioned, and two or more mentioning with one mentioned. A new case in M or D calls
// for a row for each such pair.
const std::vector<Row>& mentionRows() {
    using enum Arg;
    // Bare letters in the rows are Arg values, brought in by the using enum; M:: and D:: mark the
    // cases, which reuse some of the letters. For one named person mentioning another, the long
    // form takes {b, a} and the short form {a, b}, as the names change places.
    static const std::vector<Row> rows = {
        // Table 1: one mentioning, one mentioned (its everyone rows serve table 2 too).
        {M::you,
         D::everyone,
         {"**Everyone** was mentioned by **you**.", {}},
         {"**You** mentioned **everyone**.", {}}},
        {M::you, D::you, {}, {"**You** mentioned **yourself**.", {}}},
        {M::you, D::b, {"**%@** was mentioned by **you**.", {b}}, {"**You** mentioned **%@**.", {b}}},
        {M::you,
         D::somebody,
         {"**Somebody** was mentioned by **you**.", {}},
         {"**You** mentioned **somebody**.", {}}},
        {M::a,
         D::everyone,
         {"**Everyone** was mentioned by **%@**.", {a}},
         {"**%@** mentioned **everyone**.", {a}}},
        {M::a, D::you, {"**You** were mentioned by **%@**.", {a}}, {"**%@** mentioned **you**.", {a}}},
        {M::a, D::b, {"**%@** was mentioned by **%@**.", {b, a}}, {"**%@** mentioned **%@**.", {a, b}}},
        {M::a, D::somebody, {"**Somebody** was mentioned.", {}}, {"**%@** mentioned **somebody**.", {a}}},
        {M::unnamed,
         D::everyone,
         {"**Everyone** was mentioned.", {}},
         {"**Somebody** mentioned **everyone**.", {}}},
        {M::unnamed, D::you, {"**You** were mentioned.", {}}, {"**Somebody** mentioned **you**.", {}}},
        {M::unnamed, D::b, {"**%@** was mentioned.", {b}}, {"**Somebody** mentioned **%@**.", {b}}},
        {M::unnamed,
         D::somebody,
         {"**Somebody** was mentioned by **%lld others**.", {one}},
         {"**Somebody** mentioned **%lld others**.", {one}}},
        // Table 2: one mentioning, two mentioned.
        {M::you,
         D::youB,
         {"**%@** was mentioned by **you**.", {b}},
         {"**You** and **%@** were mentioned.", {b}}},
        {M::you,
         D::youUnnamed,
         {"**%lld people** were mentioned by **you**.", {two}},
         {"**You** mentioned **%lld people**.", {two}}},
        {M::you,
         D::bc,
         {"**%@** and **%@** were mentioned.", {b, c}},
         {"**%@** and **%@** were mentioned.", {b, c}}},
        {M::you,
         D::bUnnamed,
         {"**%@** and **%lld others** were mentioned by **you**.", {b, one}},
         {"**You** mentioned **%@** and **%lld others**.", {b, one}}},
        {M::you,
         D::twoUnnamed,
         {"**%lld people** were mentioned by **you**.", {two}},
         {"**You** mentioned **%lld people**.", {two}}},
        {M::a,
         D::youB,
         {"**You** were mentioned by **%@**. **%@** was mentioned.", {a, b}},
         {"**You** and **%@** were mentioned.", {b}}},
        {M::a,
         D::youUnnamed,
         {"**You** and **%lld others** were mentioned by **%@**.", {one, a}},
         {"**%@** mentioned **you** and **%lld others**.", {a, one}}},
        {M::a,
         D::bc,
         {"**%@** and **%@** were mentioned.", {b, c}},
         {"**%@** and **%@** were mentioned.", {b, c}}},
        {M::a,
         D::bUnnamed,
         {"**%@** and **%lld others** were mentioned by **%@**.", {b, one, a}},
         {"**%@** mentioned **%@** and **%lld others**.", {a, b, one}}},
        {M::a,
         D::twoUnnamed,
         {"**%lld people** were mentioned by **%@**.", {two, a}},
         {"**%@** mentioned **%lld people**.", {a, two}}},
        {M::unnamed,
         D::youB,
         {"**You** and **%@** were mentioned.", {b}},
         {"**Somebody** mentioned **you** and **%@**.", {b}}},
        {M::unnamed,
         D::youUnnamed,
         {"**You** and **%lld others** were mentioned.", {one}},
         {"**Somebody** mentioned **you** and **%lld others**.", {one}}},
        {M::unnamed,
         D::bc,
         {"**%@** and **%@** were mentioned.", {b, c}},
         {"**Somebody** mentioned **%@** and **%@**.", {b, c}}},
        {M::unnamed,
         D::bUnnamed,
         {"**%@** and **%lld others** were mentioned.", {b, one}},
         {"**Somebody** mentioned **%@** and **%lld others**.", {b, one}}},
        {M::unnamed,
         D::twoUnnamed,
         {"**%lld people** were mentioned.", {two}},
         {"**Somebody** mentioned **%lld people**.", {two}}},
        // Table 3: two mentioning, one mentioned.
        {M::youA,
         D::everyone,
         {"**Everyone** was mentioned by **you** and **%@**.", {a}},
         {"**%@** mentioned **everyone**.", {a}}},
        {M::youA, D::you, {"**You** were mentioned by **%@**.", {a}}, {"**%@** mentioned **you**.", {a}}},
        {M::youA, D::b, {"**You** and **%@** mentioned **%@**.", {a, b}}, {"**%@** was mentioned.", {b}}},
        {M::youA,
         D::somebody,
         {"**You** and **%@** mentioned **somebody**.", {a}},
         {"**%@** mentioned **somebody**.", {a}}},
        {M::youUnnamed,
         D::everyone,
         {"**Everyone** was mentioned by **you** and **%lld others**.", {one}},
         {"**You** and **%lld others** mentioned **everyone**.", {one}}},
        {M::youUnnamed,
         D::you,
         {"**You** were mentioned by **%lld people**.", {two}},
         {"**You** were mentioned by **%lld people**.", {two}}},
        {M::youUnnamed,
         D::b,
         {"**%@** was mentioned by **you** and **%lld others**.", {b, one}},
         {"**You** and **%lld others** mentioned **%@**.", {one, b}}},
        {M::youUnnamed,
         D::somebody,
         {"**Somebody** was mentioned by **you** and **%lld others**.", {one}},
         {"**You** and **%lld others** mentioned **somebody**.", {one}}},
        {M::aa2,
         D::everyone,
         {"**Everyone** was mentioned by **%@** and **%@**.", {a, a2}},
         {"**%@** and **%@** mentioned **everyone**.", {a, a2}}},
        {M::aa2,
         D::you,
         {"**You** were mentioned by **%@** and **%@**.", {a, a2}},
         {"**%@** and **%@** mentioned **you**.", {a, a2}}},
        {M::aa2, D::b, {"**%@** and **%@** mentioned **%@**.", {a, a2, b}}, {"**%@** was mentioned.", {b}}},
        {M::aa2,
         D::somebody,
         {"**Somebody** was mentioned by **%@** and **%@**.", {a, a2}},
         {"**%@** and **%@** mentioned **somebody**.", {a, a2}}},
        {M::aUnnamed,
         D::everyone,
         {"**Everyone** was mentioned by **%@** and **%lld others**.", {a, one}},
         {"**%@** and **%lld others** mentioned **everyone**.", {a, one}}},
        {M::aUnnamed,
         D::you,
         {"**You** were mentioned by **%@** and **%lld others**.", {a, one}},
         {"**%@** and **%lld others** mentioned **you**.", {a, one}}},
        {M::aUnnamed,
         D::b,
         {"**%@** was mentioned by **%@** and **%lld others**.", {b, a, one}},
         {"**%@** and **%lld others** mentioned **%@**.", {a, one, b}}},
        {M::aUnnamed,
         D::somebody,
         {"**Somebody** was mentioned by **%@** and **%lld others**.", {a, one}},
         {"**%@** and **%lld others** mentioned **somebody**.", {a, one}}},
        {M::twoUnnamed,
         D::everyone,
         {"**Everyone** was mentioned by **%lld people**.", {two}},
         {"**%lld people** mentioned **everyone**.", {two}}},
        {M::twoUnnamed,
         D::you,
         {"**You** were mentioned by **%lld people**.", {two}},
         {"**%lld people** mentioned **you**.", {two}}},
        // Left open by the tables: people without names mentioning a named person.
        {M::twoUnnamed,
         D::b,
         {"**%@** was mentioned by **%lld people**.", {b, two}},
         {"**%lld people** mentioned **%@**.", {two, b}}},
        {M::twoUnnamed,
         D::somebody,
         {"**Somebody** was mentioned by **%lld people**.", {two}},
         {"**%lld people** mentioned **somebody**.", {two}}},
        // Table 4: three or more mentioning, one mentioned.
        {M::youOthers,
         D::everyone,
         {"**Everyone** was mentioned by **%lld people**.", {m}},
         {"**Everyone** was mentioned.", {}}},
        {M::youOthers,
         D::you,
         {"**You** were mentioned by **%lld people**.", {m}},
         {"**You** were mentioned.", {}}},
        {M::youOthers,
         D::b,
         {"**You** and **%lld others** mentioned **%@**.", {m1, b}},
         {"**%@** was mentioned.", {b}}},
        {M::youOthers,
         D::somebody,
         {"**Somebody** was mentioned by **%lld people**.", {m}},
         {"**Somebody** was mentioned.", {}}},
        {M::aOthers,
         D::everyone,
         {"**Everyone** was mentioned by **%@** and **%lld others**.", {a, m1}},
         {"**Everyone** was mentioned.", {}}},
        {M::aOthers,
         D::you,
         {"**You** were mentioned by **%@** and **%lld others**.", {a, m1}},
         {"**%@** and **%lld others** mentioned **you**.", {a, m1}}},
        {M::aOthers,
         D::b,
         {"**%@** and **%lld others** mentioned **%@**.", {a, m1, b}},
         {"**%@** was mentioned.", {b}}},
        {M::aOthers,
         D::somebody,
         {"**Somebody** was mentioned by **%@** and **%lld others**.", {a, m1}},
         {"**Somebody** was mentioned.", {}}},
        {M::unnamedPeople,
         D::everyone,
         {"**Everyone** was mentioned by **%lld people**.", {m}},
         {"**%lld people** mentioned **everyone**.", {m}}},
        {M::unnamedPeople,
         D::you,
         {"**You** were mentioned by **%lld people**.", {m}},
         {"**%lld people** mentioned **you**.", {m}}},
        {M::unnamedPeople,
         D::b,
         {"**%@** was mentioned by **%lld people**.", {b, m}},
         {"**%lld people** mentioned **%@**.", {m, b}}},
        {M::unnamedPeople,
         D::somebody,
         {"**Somebody** was mentioned by **%lld people**.", {m}},
         {"**%lld people** mentioned **somebody**.", {m}}},
    };
    return rows;
}

// Table G: the mentioned people alone; table V: one mentioning person and three or more mentioned.
Sentence tableG(const People& pd) {
    using enum Arg;
    // The one sentence here that counts the mentioning side: m comes from pm in Values, not from
    // the pd passed in. When nobody is known to have mentioned, m is 0 and fill gives no text,
    // even if d is 2 or more.
    if (pd.containsEveryone)
        return {"**%lld people** mentioned **everyone**.", {m}};
    if (pd.containsCurrentUser)
        return {"**You** and **%lld others** were mentioned.", {d1}};
    // Both names are spelled out only when they are the whole group. Three named people without
    // the current user go to the last line as the first name and 3 - 1 = 2 others.
    if (pd.count() == 2 && pd.names.size() >= 2)
        return {"**%@** and **%@** were mentioned.", {b, c}};
    // mentionsSummaryText also comes here with d at 0; a count of d or d1 is then not positive,
    // and fill returns no sentence.
    if (pd.names.empty())
        return {"**%lld people** were mentioned.", {d}};
    return {"**%@** and **%lld others** were mentioned.", {b, d1}};
}

// Called with one mentioning person and at least three mentioned, so d1 is 2 or more and the
// singular form does not arise. The mentioning person stays out of these sentences.
Sentence tableV(const People& pd) {
    using enum Arg;
    if (pd.containsEveryone)
        return {"**Everyone** was mentioned.", {}};
    if (pd.containsCurrentUser)
        return pd.names.empty() ? Sentence{"**You** and **%lld others** were mentioned.", {d1}}
                                : Sentence{"**You** and **%@** were mentioned.", {b}};
    if (pd.names.empty())
        return {"**%lld people** were mentioned.", {d}};
    return {"**%@** and **%lld others** were mentioned.", {b, d1}};
}

} // namespace

// Only the verb depends on the format, giving two localization keys per subject. The test is for
// short_, so any other format gets "edited the note."
std::optional<Text> ActivityStreamDigest::editsSummaryText(const Participants& participants, Formats format) {
    auto people = summaryParticipants(participants);
    return subjectSentence(people, format == Formats::short_ ? "made edits." : "edited the note.");
}

std::optional<Text> ActivityStreamDigest::joinsSummaryText(const Participants& participants) {
    auto people = summaryParticipants(participants);
    return subjectSentence(people, "joined the note.");
}

std::optional<Text> ActivityStreamDigest::sharesSummaryText(const Participants& participants) {
    auto people = summaryParticipants(participants);
    // A share by someone else, or by the user together with a second person, has no sentence, so
    // callers must cope with a missing summary.
    if (people.count() == 1 && people.containsCurrentUser)
        return Text::localized("**You** shared the note.");
    return std::nullopt;
}

// Picks the table from the two head counts, then fills the sentence. Two mentioning and one
// mentioned go to the rows, two and two to tableG, one and four to tableV. The format matters only
// for the rows, as the other tables have a single wording per case.
std::optional<Text> ActivityStreamDigest::mentionsSummaryText(const Participants& mentioning,
                                                              const Participants& mentioned, Formats format) {
    auto pm = summaryParticipants(mentioning);
    auto pd = summaryParticipants(mentioned);
    size_t m = pm.count(), d = pd.count();
    Values values{&pm, &pd};
    if (m == 0)
        return d >= 2 ? fill(tableG(pd), values) : std::nullopt;
    // Must come before the row search: mentionedCase would read a count of 0 without names as two
    // unnamed people.
    if ((m == 1 && d == 0))
        return std::nullopt;
    if (m == 1 && d >= 3)
        return fill(tableV(pd), values);
    if ((m == 2 || m >= 3) && d != 1)
        return fill(tableG(pd), values);
    auto mCase = mentioningCase(pm);
    auto dCase = mentionedCase(pd);
    for (const auto& row : mentionRows()) {
        // The user mentioning themself has an empty long sentence, so the long format finds the
        // row and still returns nothing, while the short one says "You mentioned yourself." Any
        // format but long_ takes the short wording, the reverse of the test in editsSummaryText.
        if (row.m == mCase && row.d == dCase)
            return fill(format == Formats::long_ ? row.longSentence : row.shortSentence, values);
    }
    // Each pair that gets this far has a row; a new case added without one would end here with no
    // text and no log entry.
    return std::nullopt;
}
