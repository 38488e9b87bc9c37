// The digest: the sentence tables (edits, joins, shares, mentions) as tables of cases by the
// number and kind of people, names as typed, no sentence for a count of 0, the case the tables
// leave open; recent events and the unseen rules at their exact dates; selections from mentions;
// highlight animations passed on in the controller's forms.
#include "../activity/ActivityTestSupport.h"
#include "activity/SVCloudSyncingObject+Activity.h"
#include "activity_stream/ActivityStreamDigest.h"
#include "activity_stream/SVAuthorHighlightAnimation.h"
#include "appkit/NSFont.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSBundle.h"
#include "foundation/NSLocale.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_ui/TTTextStorage.h"

namespace {

using Activities = SVPersistedActivityEvent::Activities;
using Formats = ActivityStreamDigest::Formats;
using P = ActivityStreamDigest::Participants;

// Takes a record name, not a display name. The sentences get their names from the share's
// participants, so p("_bo") reads as Bo while p("_x"), which the share does not list, stays a
// person without a name.
SVActivityEventParticipant p(const std::string& name) {
    return {name, std::nullopt};
}
// Order and repeats are kept as written, because the tests depend on both: {"_bo", "_bo"} is two
// entries of one person and has to give Bo's sentence alone, not a count of 2.
P people(std::initializer_list<const char*> names) {
    P out;
    for (auto n : names)
        out.push_back(p(n));
    return out;
}
// Turns a missing sentence into a word, so that a table can expect none in the same column in
// which it expects text. The plain form drops the bold marks and the escapes; tests that care
// about those compare markedString instead.
std::string shown(const std::optional<Text>& text) {
    return text ? text->plainString() : "(none)";
}

class DigestTest : public ActivityStoreTest {
protected:
    // _me is the person the sentences call You. The last name has asterisks in it, the character
    // that also marks bold, to show that a typed name is not taken for formatting. _x, _y and _z
    // are left out of the share and so stand for people whose names are not known.
    void SetUp() override {
        ActivityStoreTest::SetUp();
        shared->setShareParticipants({{"_me", "Ana", "Ruiz", true, false},
                                      {"_bo", "Bo", "", false, false},
                                      {"_cy", "Cy", "", false, false},
                                      {"_di", "*Di*", "", false, false}});
    }
};

// The form is chosen by how many different people there are and how many of them have names: {_me,
// _bo} names both, {_me, _bo, _cy, _di} names You and counts the other 3. The long edit, short
// edit and join sentences choose alike and differ in their verbs, so one list serves all three
// columns.
TEST_F(DigestTest, EditJoinAndShareSentencesByTheirPeople) {
    ActivityStreamDigest digest(note);
    struct Case {
        P editors;
        std::string longText, shortText, joins;
    };
    // The pairs with one unknown person differ by who is known: Bo with _x gives "Bo and 1 other",
    // but the user with _x gives "2 people". With nobody known the count stands alone, 3 for {_x,
    // _y, _z}, and a single unknown person is Somebody, not a count of 1.
    std::vector<Case> cases = {
        {{}, "(none)", "(none)", "(none)"},
        {people({"_me"}), "You edited the note.", "You made edits.", "You joined the note."},
        {people({"_bo", "_bo"}), "Bo edited the note.", "Bo made edits.", "Bo joined the note."},
        {people({"_x"}), "Somebody edited the note.", "Somebody made edits.", "Somebody joined the note."},
        {people({"_me", "_bo"}), "You and Bo edited the note.", "You and Bo made edits.",
         "You and Bo joined the note."},
        {people({"_bo", "_cy"}), "Bo and Cy edited the note.", "Bo and Cy made edits.",
         "Bo and Cy joined the note."},
        {people({"_me", "_x"}), "2 people edited the note.", "2 people made edits.",
         "2 people joined the note."},
        {people({"_bo", "_x"}), "Bo and 1 other edited the note.", "Bo and 1 other made edits.",
         "Bo and 1 other joined the note."},
        {people({"_me", "_bo", "_cy", "_di"}), "You and 3 others edited the note.",
         "You and 3 others made edits.", "You and 3 others joined the note."},
        {people({"_x", "_y", "_z"}), "3 people edited the note.", "3 people made edits.",
         "3 people joined the note."},
        {people({"_bo", "_x", "_y"}), "Bo and 2 others edited the note.", "Bo and 2 others made edits.",
         "Bo and 2 others joined the note."},
        {people({"_di"}), "*Di* edited the note.", "*Di* made edits.", "*Di* joined the note."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(digest.editsSummaryText(c.editors, Formats::long_)), c.longText);
        EXPECT_EQ(shown(digest.editsSummaryText(c.editors, Formats::short_)), c.shortText);
        EXPECT_EQ(shown(digest.joinsSummaryText(c.editors)), c.joins);
    }
    // The loop above compares plain text, which could not tell an escaped asterisk from one that
    // marks bold. The marked form keeps them apart: the outer pairs are the bold, the inner ones
    // carry a backslash and belong to the name.
    EXPECT_EQ(digest.editsSummaryText(people({"_di"}), Formats::long_)->markedString(),
              "**\\*Di\\*** edited the note.");
    // Sharing has a sentence for the user alone. Bo alone, or Bo beside the user, gives none,
    // unlike edits and joins, where both lists have one.
    EXPECT_EQ(shown(digest.sharesSummaryText(people({"_me"}))), "You shared the note.");
    EXPECT_EQ(shown(digest.sharesSummaryText(people({"_bo"}))), "(none)");
    EXPECT_EQ(shown(digest.sharesSummaryText(people({"_me", "_bo"}))), "(none)");
}

TEST_F(DigestTest, MentionSentencesByBothSides) {
    ActivityStreamDigest digest(note);
    struct Case {
        P mentioning, mentioned;
        std::string longText, shortText;
    };
    // Some rows look alike and are not. Of {_me, _x, _y} the two unknown people are counted, but
    // of {_me, _cy, _x, _y} they are dropped and the two known ones named. An entry for everyone,
    // in small letters or capitals, outweighs a named person beside it. With nobody mentioning,
    // two people mentioned still have a sentence, since it does not say by whom, while one person
    // has none.
    std::vector<Case> cases = {
        {people({"_me"}), people({"_me"}), "(none)", "You mentioned yourself."},
        {people({"_bo", "_bo"}), people({"_me"}), "You were mentioned by Bo.", "Bo mentioned you."},
        {people({"_bo", "_x", "_y"}), people({"all"}), "Everyone was mentioned by Bo and 2 others.",
         "Everyone was mentioned."},
        {people({"_bo"}), people({"_x"}), "Somebody was mentioned.", "Bo mentioned somebody."},
        {people({"_x"}), people({"_y"}), "Somebody was mentioned by 1 other.", "Somebody mentioned 1 other."},
        {people({"_bo"}), people({"_me", "_cy"}), "You were mentioned by Bo. Cy was mentioned.",
         "You and Cy were mentioned."},
        {people({"_me", "_x", "_y"}), people({"_cy"}), "You and 2 others mentioned Cy.", "Cy was mentioned."},
        {people({"_bo", "_cy"}), people({"_me", "_x", "_y"}), "You and 2 others were mentioned.",
         "You and 2 others were mentioned."},
        {people({"_bo"}), people({"_me", "_cy", "_x", "_y"}), "You and Cy were mentioned.",
         "You and Cy were mentioned."},
        {people({"_bo"}), people({"_cy", "ALL"}), "Everyone was mentioned by Bo.", "Bo mentioned everyone."},
        {people({"_bo"}), people({"_cy", "_di"}), "Cy and *Di* were mentioned.",
         "Cy and *Di* were mentioned."},
        {people({}), people({"_bo", "_cy"}), "Bo and Cy were mentioned.", "Bo and Cy were mentioned."},
        // Nobody mentioned: never "0 people".
        {people({"_bo", "_cy"}), people({}), "(none)", "(none)"},
        {people({}), people({"_bo"}), "(none)", "(none)"},
        {people({"_bo"}), people({}), "(none)", "(none)"},
        // The case the tables leave open: people without names mentioning a named person.
        {people({"_x", "_y"}), people({"_cy"}), "Cy was mentioned by 2 people.", "2 people mentioned Cy."},
        {people({"_x", "_y", "_z"}), people({"_cy"}), "Cy was mentioned by 3 people.",
         "3 people mentioned Cy."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(digest.mentionsSummaryText(c.mentioning, c.mentioned, Formats::long_)), c.longText);
        EXPECT_EQ(shown(digest.mentionsSummaryText(c.mentioning, c.mentioned, Formats::short_)), c.shortText);
    }
}

// The table is searched with the English sentence still holding its placeholders and bold marks,
// and the names go into what is found. Were they filled in first, the key would contain Bo or Cy
// and no entry could match it.
TEST_F(DigestTest, SentencesAreReadFromTheStringTableByTheirKeysWithTheNamesFilledInAfter) {
    // A translation of a few sentences, the one the tables leave open among them.
    auto bundle =
        NSBundle::bundleWithInfoDictionary({{"CFBundleIdentifier", NSAny("com.corvane.velloe.digest-test")}});
    bundle->addStrings(
        "de", "",
        {{"**You** were mentioned by **%@**. **%@** was mentioned.",
          "**%1$@** hat **dich** erw\u00e4hnt. **%2$@** wurde erw\u00e4hnt."},
         {"**%@** was mentioned by **%lld people**.", "**%@** wurde von **%lld Personen** erw\u00e4hnt."},
         {"**%@** and **%@** edited the note.", "**%@** und **%@** haben die Notiz bearbeitet."}});
    NSBundle::setMainBundle(bundle);
    NSLocale::standin_setPreferredLanguages(std::vector<std::string>{"de"});
    ActivityStreamDigest digest(note);
    struct Case {
        std::optional<Text> text;
        std::string marked;
    };
    const Case cases[] = {
        {digest.mentionsSummaryText(people({"_bo"}), people({"_me", "_cy"}), Formats::long_),
         "**Bo** hat **dich** erw\u00e4hnt. **Cy** wurde erw\u00e4hnt."},
        {digest.mentionsSummaryText(people({"_x", "_y"}), people({"_di"}), Formats::long_),
         "**\\*Di\\*** wurde von **2 Personen** erw\u00e4hnt."},
        {digest.editsSummaryText(people({"_bo", "_cy"}), Formats::long_),
         "**Bo** und **Cy** haben die Notiz bearbeitet."},
        // Not translated: the English sentence.
        {digest.editsSummaryText(people({"_bo"}), Formats::long_), "**Bo** edited the note."},
    };
    // Put back before the checks, because the language and the main bundle are shared by the
    // process and a failing ASSERT_TRUE leaves the test at once. The sentences are finished by
    // now, so the checks do not need them.
    NSLocale::standin_setPreferredLanguages(std::nullopt);
    NSBundle::setMainBundle(nullptr);
    for (const auto& c : cases) {
        ASSERT_TRUE(c.text);
        EXPECT_EQ(c.text->markedString(), c.marked);
    }
}

class DigestEventsTest : public DigestTest {
protected:
    void SetUp() override {
        DigestTest::SetUp();
        generated = NSDate(kActivityTestNow - 1000);
        note->setRecentUpdatesGenerationDate(generated);
        // The ranges used later are places in this text of 18 characters: {6, 5} is "there" and
        // {13, 5} is "world".
        note->setAttributedString(NSAttributedString("Hello there, world"));
        note->mergeableString()->setEdits({}); // only the edits each test makes
    }
    // Stores a creation event of the note with the given date and author. When storing fails, the
    // assertion ends this helper, not the test that called it.
    void created(double at, const std::string& who) {
        SVPersistedActivityEvent event{
            NSDate(at),
            {SVActivityEventObject::Types::note, note->identifier()},
            p(who),
            Activities::Create{{SVActivityEventObject::Types::folder, shared->identifier()}}};
        ASSERT_TRUE(SVPersistActivityEvent(*note, event));
    }
    // An edit names a replica, not a person, so each one gets a replica of its own, tied to the
    // user by addUserID; through that link an editor can be named. setEdits is given the entire
    // list, so the earlier edits are handed over again together with the new one.
    void edited(double at, const std::string& who, NSRange range) {
        // The last group has 11 zeros and takes the number of the edit as its twelfth digit, which
        // keeps the identifier well formed for the first ten edits of a test.
        std::string replica = "AAAAAAAA-0000-0000-0000-00000000000" + std::to_string(edits.size());
        note->addUserID(who, replica);
        note->setVelloeVersion(kSVCurrentVelloeVersion, replica);
        edits.push_back({replica, NSDate(at), range});
        note->mergeableString()->setEdits(edits);
    }
    NSDate generated;
    std::vector<TTTextEdit> edits;
};

// One timeline grows from g to g + 50, and a new digest is made after each step, so that its
// answers are about what the note holds at that point.
TEST_F(DigestEventsTest, RecentMeansStrictlyAfterGenerationAndUnseenStrictlyAfterViewing) {
    double g = generated.timeIntervalSinceReferenceDate;
    created(g, "_bo");      // at the generation date: not recent
    created(g + 10, "_bo"); // recent
    created(g + 20, "_me");
    {
        ActivityStreamDigest digest(note);
        EXPECT_EQ(digest.recentActivityEvents().size(), 2u);
        EXPECT_FALSE(digest.hasUnseenSummary()); // never viewed: nothing counts as unseen
        auto selection = digest.recentUpdatesSelection();
        ASSERT_TRUE(selection);
        // The selection reaches from the generation date itself, not from the first recent event
        // at g + 10, up to the latest event at g + 20. It lists no records: the dates are what it
        // selects by.
        EXPECT_EQ(selection->filter()->fromDate(), generated);
        EXPECT_EQ(selection->filter()->toDate(), NSDate(g + 20));
        EXPECT_EQ(selection->displayDate(), NSDate(g + 20));
        EXPECT_FALSE(selection->itemIDs());
    }
    note->setLastActivitySummaryViewedDate(NSDate(g + 10));
    {
        ActivityStreamDigest digest(note); // Bo's at the viewed date, mine later: nothing unseen
        EXPECT_FALSE(digest.hasUnseenSummary());
        EXPECT_FALSE(digest.hasUnseenHighlights());
    }
    created(g + 30, "_bo");
    {
        ActivityStreamDigest digest(note);
        EXPECT_TRUE(digest.hasUnseenSummary());
        EXPECT_FALSE(digest.hasUnseenHighlights()); // not an edit
        ActivityStreamDigest written(note);
        written.setHasUnseenSummary(false); // a written answer stands
        EXPECT_FALSE(written.hasUnseenSummary());
    }
    edited(g + 40, "_bo", {6, 5});
    edited(g + 50, "_cy", {13, 5});
    ActivityStreamDigest digest(note);
    EXPECT_TRUE(digest.hasUnseenHighlights());
    // One range covers both edits and the text between them: it starts at 6 and ends at 13 + 5 =
    // 18, so its length is 12.
    EXPECT_EQ(digest.recentUpdatesRange(), std::optional<NSRange>(NSRange{6, 12}));
    auto summary = digest.recentUpdatesSummary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(NSUTF8(summary->string()), "Cy and Bo edited the note."); // the latest editor first
    // Names are bold and the words between them are not: index 0 lies in "Cy", index 3 is the
    // first letter of "and".
    auto font = summary->attribute(NSFontAttributeName, 0).object<NSFont>();
    ASSERT_TRUE(font);
    EXPECT_TRUE(font->isBold());
    EXPECT_FALSE(summary->attribute(NSFontAttributeName, 3).object<NSFont>()->isBold());
}

TEST_F(DigestEventsTest, FoldersHaveNoDigest) {
    SVLogCapture capture;
    ActivityStreamDigest digest(shared);
    EXPECT_TRUE(capture.contains(SVLogLevel::Info, "Object does not support activity digests"));
    EXPECT_FALSE(digest.recentUpdatesSelection());
    EXPECT_FALSE(digest.recentUpdatesRange());
    EXPECT_FALSE(digest.hasUnseenHighlights() || digest.hasUnseenSummary() ||
                 digest.isCurrentUserMentionedInRecentSummary());
}

TEST_F(DigestEventsTest, MentionsLeadToSelectionsAndTellWhetherTheUserWasMentioned) {
    auto token =
        SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIMention, note);
    token->setTokenContentIdentifier("all");
    NSMutableAttributedString text(NSAttributedString("Hi "));
    text.appendAttributedString(SVNote::attributedStringForAttachment(*token));
    note->setAttributedString(text);
    double g = generated.timeIntervalSinceReferenceDate;
    ASSERT_TRUE(persistMentionActivityEventForObject(*note, *note, {token}));
    // No mentions give no selection, rather than an empty one. The same mention passed twice
    // counts once, so its single stored record gives a single item.
    EXPECT_FALSE(SVActivityStreamSelectionWithMentions({}));
    auto selection = SVActivityStreamSelectionWithMentions({token, token});
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->itemIDs()->size(), 1u);
    EXPECT_EQ(selection->filter()->allowedAttachmentIDs(), std::set<std::string>{token->identifier()});
    created(g + 5, "_bo");
    ActivityStreamDigest digest(note);
    // A mention of everyone is a mention of the user.
    EXPECT_TRUE(digest.isCurrentUserMentioned(*selection));
    auto other =
        SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIMention, note);
    EXPECT_FALSE(SVActivityStreamSelectionWithMentions({other}));
    // Filters match events by user, attachment and the dates, both bounds included.
    TTTextEditFilter filter;
    // With both bounds on g + 5, the creation event of that very second is the one match; if
    // either bound were exclusive, the count would be 0.
    filter.setFromDate(NSDate(g + 5));
    filter.setToDate(NSDate(g + 5));
    auto recent = digest.recentActivityEvents();
    ASSERT_FALSE(recent.empty());
    size_t matching = 0;
    for (const auto& e : recent)
        matching += ActivityStreamDigest::activityEventMatches(e, filter) ? 1 : 0;
    EXPECT_EQ(matching, 1u);
    // An empty set allows no attachment at all, which differs from leaving the set unset as above:
    // the creation event that matched by its date no longer does.
    filter.setAllowedAttachmentIDs(std::set<std::string>{});
    for (const auto& e : recent)
        EXPECT_FALSE(ActivityStreamDigest::activityEventMatches(e, filter));
}

// Many records of one mention must not each build their own list of 201 records, so the test looks
// at the identity of the selection objects as well as at their contents.
TEST_F(DigestEventsTest, EveryRecordNamingOneMentionSharesOneSelectionOfThemAll) {
    auto mentionOf = [&](const std::string& user) {
        auto token =
            SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIMention, note);
        token->setTokenContentIdentifier(user);
        return token;
    };
    auto me = mentionOf("_me"), cy = mentionOf("_cy");
    NSMutableAttributedString text(NSAttributedString("Hi "));
    text.appendAttributedString(SVNote::attributedStringForAttachment(*me));
    text.appendAttributedString(SVNote::attributedStringForAttachment(*cy));
    note->setAttributedString(text);
    const double g = generated.timeIntervalSinceReferenceDate;
    auto record = [&](double at, std::vector<std::shared_ptr<SVInlineAttachment>> tokens) {
        std::vector<SVActivityEventParticipant> named;
        for (const auto& token : tokens)
            named.push_back(*SVActivityEventParticipant::fromMentionAttachment(*token));
        SVPersistedActivityEvent event{NSDate(at),
                                       {SVActivityEventObject::Types::note, note->identifier()},
                                       p("_bo"),
                                       Activities::Mention{named}};
        ASSERT_TRUE(SVPersistActivityEvent(*note, event));
    };
    // The first of these lies exactly on the generation date. It still gets a row, so the rows are
    // not limited to recent events: 200 from here and the one at g + 500 make 201.
    for (int i = 0; i < 200; ++i)
        record(g + i, {me});
    record(g + 500, {cy, me});
    ActivityStreamDigest digest(note);
    auto rows = SVMentionRecordRows(digest);
    ASSERT_EQ(rows.size(), 201u);
    size_t mine = 0;
    std::shared_ptr<SVActivityStreamSelection> first;
    for (const auto& row : rows) {
        ASSERT_TRUE(row.selection);
        // Every record that names a mention is in its selection, up to the newest of them.
        EXPECT_EQ(row.selection->itemIDs()->size(), 201u);
        EXPECT_EQ(row.selection->displayDate(), NSDate(g + 500));
        // The newest record names both people, so its selection allows both attachments. Its
        // sentence puts the user first although _cy was recorded first.
        if (row.event.timestamp == NSDate(g + 500)) {
            EXPECT_EQ(row.selection->filter()->allowedAttachmentIDs(),
                      (std::set<std::string>{me->identifier(), cy->identifier()}));
            EXPECT_EQ(shown(row.longText), "You were mentioned by Bo. Cy was mentioned.");
            continue;
        }
        ++mine;
        if (!first)
            first = row.selection;
        // Pointers are compared, not contents: an equal selection built again for another row
        // would fail here.
        EXPECT_EQ(row.selection, first); // made once for all of them
        EXPECT_EQ(shown(row.longText), "You were mentioned by Bo.");
        EXPECT_EQ(shown(row.shortText), "Bo mentioned you.");
    }
    EXPECT_EQ(mine, 200u);
}

// Four calls lead to three requests: two animations set, one flash, and an update without an
// animation, which adds none but still runs its block before it returns.
TEST_F(DigestTest, HighlightAnimationsReachTheControllerInItsForms) {
    auto storage = TTTextStorage::make(NSAttributedString(u"Hello world"), "R");
    SVAuthorHighlightsController controller;
    SVAuthorHighlightAnimation plainAnimation;
    setHighlightAnimation(controller, plainAnimation, {0, 5}, *storage);
    SVAuthorHighlightAnimation animation{0.1, 0.0, 1.0, true, false};
    setHighlightAnimation(controller, animation, {0, 5}, *storage);
    flashHighlights(controller, {6, 5}, std::nullopt, *storage);
    bool ran = false;
    performHighlightUpdates(controller, std::nullopt, *storage, [&] { ran = true; });
    ASSERT_EQ(controller.requests().size(), 3u);
    // An animation made without values is passed on with its duration unset, not with a default
    // filled in. The second one was given 0.1 and is compared as a float, the type the
    // controller's form uses for it.
    EXPECT_FALSE(controller.requests()[0].animation->duration);
    EXPECT_FALSE(controller.requests()[0].animation->aboveExistingHighlights);
    EXPECT_EQ(controller.requests()[1].animation->duration, std::optional<float>(0.1f));
    EXPECT_EQ(controller.highlightValueAtIndex(2, *storage), 1.0);
    EXPECT_TRUE(ran);
    SVAuthorHighlightAnimation removed;
    removed.isRemovedOnCompletion = true;
    EXPECT_FALSE(plainAnimation == removed);
    EXPECT_EQ(plainAnimation, SVAuthorHighlightAnimation{});
}

} // namespace
