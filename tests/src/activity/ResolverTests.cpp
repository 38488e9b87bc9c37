// The resolver: cached lookups that keep absent answers, the visibility test on every call, the
// share-dependent caches emptied by share updates, avatars only with contacts access (logged on
// every call), and the snippet under mention rows.
#include "ActivityTestSupport.h"
#include "activity/SVActivityEventResolver.h"
#include "activity/SVShareActivityEvent.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSNotificationCenter.h"
#include "velloe_shared/SVCloudSyncingObject+Share.h"
#include "velloe_shared/SVInlineAttachment.h"

namespace {

// The fixture's helpers are used in order: mention() creates a token belonging to the note,
// setText() places it in the note's text, and participantFor() turns it into the participant a
// lookup takes. A token that was never placed has no paragraph for a snippet to quote.
class ResolverTest : public ActivityStoreTest {
protected:
    std::shared_ptr<SVInlineAttachment> mention(const std::string& user, const std::string& alt) {
        auto token =
            SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIMention, note);
        token->setTokenContentIdentifier(user);
        token->setAltText(alt);
        return token;
    }
    // Replaces the note's whole text with the parts in order. Strings go in verbatim, newlines
    // included, so a test decides where paragraphs end; attachments go in as their attributed form
    // and must not be null.
    void setText(std::vector<std::variant<std::string, std::shared_ptr<SVInlineAttachment>>> parts) {
        NSMutableAttributedString text;
        for (const auto& part : parts) {
            if (auto s = std::get_if<std::string>(&part))
                text.appendAttributedString(NSAttributedString(*s));
            else
                text.appendAttributedString(SVNote::attributedStringForAttachment(*std::get<1>(part)));
        }
        note->setAttributedString(text);
    }
    // The result is dereferenced unchecked, so the token must be one that fromMentionAttachment
    // accepts; here mention() has already given it a user.
    SVActivityEventParticipant participantFor(const std::shared_ptr<SVInlineAttachment>& token) {
        return *SVActivityEventParticipant::fromMentionAttachment(*token);
    }
};

TEST_F(ResolverTest, ObjectLookupsAreCachedButVisibilityIsTestedEachTime) {
    SVActivityEventResolver resolver(shared);
    SVActivityEventObject reference{SVActivityEventObject::Types::folder,
                                    note->identifier()}; // type plays no part
    EXPECT_EQ(resolver.resolve(reference), note);
    EXPECT_EQ(resolver.cachedObjectCount(), 1u);
    note->markForDeletion();
    // The cached entry stays while the note is marked for deletion; only the visibility test hides
    // it. Once unmarked, the same entry answers again and the count is still 1.
    EXPECT_FALSE(resolver.resolve(reference));
    note->unmarkForDeletion();
    EXPECT_EQ(resolver.resolve(reference), note);
    EXPECT_EQ(resolver.cachedObjectCount(), 1u);
    EXPECT_FALSE(resolver.resolve(SVActivityEventObject{SVActivityEventObject::Types::note, "NO-SUCH"}));
    EXPECT_EQ(resolver.cachedObjectCount(), 2u); // the absent answer is kept too

    SVActivityEventResolver nobody(nullptr);
    EXPECT_FALSE(nobody.resolve(SVActivityEventParticipant{"_bo", std::nullopt}));
    // Without an object of its own, this resolver denies that the note resolves, yet resolve()
    // below still finds that identifier. The two calls are therefore not interchangeable.
    EXPECT_FALSE(
        nobody.resolves(SVActivityEventObject{SVActivityEventObject::Types::note, note->identifier()}));
    EXPECT_TRUE(nobody.resolve(reference)); // looked up in the shared context
}

TEST_F(ResolverTest, AvatarsNeedContactsAndLogEveryCall) {
    SVActivityEventResolver resolver(shared);
    SVActivityEventParticipant bo{"_bo", std::nullopt};
    SVLogCapture capture;
    auto first = resolver.resolveAvatar(bo);
    auto second = resolver.resolveAvatar(bo);
    EXPECT_TRUE(first);
    EXPECT_EQ(first, second);
    // Both calls log although the second returns the same avatar, so the message must not move
    // into the path that runs only on a cache miss.
    EXPECT_EQ(capture.messages(SVLogLevel::Debug, "UI").size(), 2u);
    SVContactsUtilitiesSetAppCanQueryContacts(false);
    // Access is checked ahead of any avatar already fetched, so withdrawing it takes effect at
    // once. The refused call logs nothing, which keeps the count at 2 below.
    EXPECT_FALSE(resolver.resolveAvatar(bo));
    // The switch is set through a free function and outlives this resolver, so it is turned back
    // on for whatever runs next.
    SVContactsUtilitiesSetAppCanQueryContacts(true);
    EXPECT_EQ(capture.messages(SVLogLevel::Debug, "UI").size(), 2u);
    // A share update empties the avatars and participants, not objects or mentions.
    resolver.resolve(SVActivityEventObject{SVActivityEventObject::Types::note, note->identifier()});
    // The cast gives NSAny a pointer to the base class instead of the folder's own class.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVCloudSyncingObjectDidUpdateShareNotification,
        NSAny(std::static_pointer_cast<SVCloudSyncingObject>(shared)));
    EXPECT_EQ(resolver.cachedAvatarCount(), 0u);
    EXPECT_EQ(resolver.cachedParticipantCount(), 0u);
    EXPECT_EQ(resolver.cachedObjectCount(), 1u);
}

TEST_F(ResolverTest, AShareOfManyPeopleIsReadOncePerResolverAndAgainAfterItChanges) {
    // Index 0 is _me, so _p0 sits at index 1, the entry renamed further down.
    std::vector<SVShareParticipant> people{{"_me", "Ana", "Ruiz", true, false}};
    for (int i = 0; i < 500; ++i)
        people.push_back({"_p" + std::to_string(i), "P" + std::to_string(i), "X", false, false});
    people.push_back({"_p7", "Second", "Entry", false, false}); // a repeated user: the first counts
    shared->setShareParticipants(people);
    // Built on the note, although the participants and the later notification belong to the shared
    // folder: the resolver has to reach the share from an object inside it.
    SVActivityEventResolver resolver(note);
    auto nameOf = [&](const std::string& user) {
        auto found = resolver.resolve(SVActivityEventParticipant{user, std::nullopt});
        return found ? sv_activityStreamDisplayName(*found) : std::string("(nobody)");
    };
    // The counter is read as a difference from this starting value, so builds made earlier do not
    // matter.
    const auto builds = standin_serverShareBuildCount();
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(nameOf("_p" + std::to_string(i)), "P" + std::to_string(i) + " X");
    // The list holds _p7 twice. If the later entry won, this would read "Second Entry".
    EXPECT_EQ(nameOf("_p7"), "P7 X");
    EXPECT_EQ(nameOf("_me"), "Ana Ruiz");
    EXPECT_EQ(nameOf("_stranger"), "(nobody)");
    // 500 lookups in the loop and three after it cost one build. The stranger is included, so a
    // missing person does not cause the share to be read again.
    EXPECT_EQ(standin_serverShareBuildCount() - builds, 1u);

    // The share changes: the next lookup reads it again, once.
    people[1].givenName = "Renamed";
    shared->setShareParticipants(people);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVCloudSyncingObjectDidUpdateShareNotification,
        NSAny(std::static_pointer_cast<SVCloudSyncingObject>(shared)));
    EXPECT_EQ(nameOf("_p0"), "Renamed X");
    EXPECT_EQ(nameOf("_p499"), "P499 X");
    // One build from before the change plus one for the two lookups after it gives 2.
    EXPECT_EQ(standin_serverShareBuildCount() - builds, 2u);
}

TEST_F(ResolverTest, SnippetsQuoteTheMentionsParagraph) {
    auto bo = mention("_bo", "@Bo"), cy = mention("_cy", "@Cy");
    setText({"Intro\nPlease ", bo, "   check\tthis ", cy, "\nOther"});
    SVActivityEventResolver resolver(note);
    const SVActivityEventObject inNote{SVActivityEventObject::Types::note, note->identifier()};
    // Newlines bound the quoted paragraph, so "Intro" and "Other" drop out. Runs of blanks become
    // one space: three spaces, "check", a tab and "this" give " check this ". Two mentions in one
    // paragraph quote it once, inside curly quotes.
    EXPECT_EQ(resolver.fetchSnippet({participantFor(bo), participantFor(cy)}, inNote),
              std::optional<std::string>("\u201CPlease @Bo check this @Cy\u201D"));
    EXPECT_FALSE(resolver.fetchSnippet({}, inNote));
    // The user alone is not enough: _bo is mentioned in this note, but a participant without the
    // mention's identifier matches nothing.
    EXPECT_FALSE(resolver.fetchSnippet({SVActivityEventParticipant{"_bo", std::nullopt}}, inNote));
    EXPECT_TRUE(resolver.resolveMention(participantFor(bo), inNote));
    EXPECT_FALSE(resolver.resolveMention(SVActivityEventParticipant{"_bo", std::nullopt}, inNote));
    EXPECT_EQ(resolver.cachedMentionCount(), 3u); // Bo, Cy, and the absent key as a key of its own
}

TEST_F(ResolverTest, AMentionCountsOnlyInTheEventsOwnNote) {
    // A record of the shared note naming the mention of an unshared note (records come from other
    // participants' clients): neither the mention nor its text is shown.
    auto bo = mention("_bo", "@Bo");
    setText({"Shared ", bo});
    // Created directly because mention() ties its token to the shared note. User and alt text
    // equal those of the other token, so only the note it lies in can explain the different
    // answers.
    auto secret =
        SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIMention, plainNote);
    secret->setTokenContentIdentifier("_bo");
    secret->setAltText("@Bo");
    NSMutableAttributedString text(NSAttributedString("My PIN is 4711 "));
    text.appendAttributedString(SVNote::attributedStringForAttachment(*secret));
    plainNote->setAttributedString(text);
    SVActivityEventResolver resolver(shared);
    const SVActivityEventObject inNote{SVActivityEventObject::Types::note, note->identifier()};
    // The answer depends on mention and note together: the same resolver finds this participant
    // below when plainNote is named, so a refusal here must not be reused there.
    EXPECT_FALSE(resolver.resolveMention(participantFor(secret), inNote));
    EXPECT_FALSE(resolver.fetchSnippet({participantFor(secret)}, inNote));
    // A participant that does not resolve is passed over, even in first place, and the next one
    // supplies the paragraph.
    EXPECT_EQ(resolver.fetchSnippet({participantFor(secret), participantFor(bo)}, inNote),
              std::optional<std::string>("\u201CShared @Bo\u201D"));
    // Named with the note it does lie in, it is found.
    EXPECT_TRUE(resolver.resolveMention(
        participantFor(secret),
        SVActivityEventObject{SVActivityEventObject::Types::note, plainNote->identifier()}));
}

TEST_F(ResolverTest, ShareEventsComeOnlyFromSharedRootsWithADate) {
    SVLogCapture capture;
    EXPECT_FALSE(SVShareActivityEvent::make(*shared));
    EXPECT_TRUE(capture.contains(SVLogLevel::Error, "Object share must have a creation date"));
    shared->setShareCreationDate(NSDate(kActivityTestNow - 60));
    auto a = SVShareActivityEvent::make(*shared);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->object.type, SVActivityEventObject::Types::folder);
    // The event is a single moment, so its interval starts and ends at the timestamp.
    EXPECT_EQ(a->timeInterval(), (SVDateInterval{a->timestamp, a->timestamp}));
    // Owned by somebody else: the share's owner acts.
    other->setShareCreationDate(NSDate(kActivityTestNow - 30));
    other->setOwnerUserRecordName("_bo");
    other->setShareParticipants({{"_bo", "Bo", "", true, false}, {"_me", "Ana", "", false, false}});
    auto b = SVShareActivityEvent::make(*other);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->participant.recordName, "_bo");
    auto again = SVShareActivityEvent::make(*other);
    // Two events made from an unchanged share are equal by value, and equal events must also hash
    // alike to work as keys in hashed containers.
    EXPECT_EQ(*again, *b);
    EXPECT_EQ(again->hash(), b->hash());
    // Drops the missing-date error captured earlier, which would otherwise make the final check
    // fail.
    capture.clear();
    // An object that is not a shared root yields no event and no message; only a shared root
    // lacking its date is logged as an error.
    EXPECT_FALSE(SVShareActivityEvent::make(*subNote));
    EXPECT_TRUE(capture.messages().empty());
}

} // namespace
