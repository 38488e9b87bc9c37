// Stored records on objects: building and reading them back, the fallback, the ordered set,
// persisting by kind and the rules of who holds what, undo, and moves.
#include "ActivityTestSupport.h"
#include "activity/SVActivityCollections.h"
#include "activity/SVCloudSyncingObject+Activity.h"
#include "cloudkit/CKShare.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSUndoManager.h"
#include "velloe_shared/SVCloudSyncingObject+Share.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVManagedObjectAdditions.h"

namespace {

using A = SVPersistedActivityEvent::Activities;

SVPersistedActivityEvent sample(double when, A activity = A::Rename{}) {
    return {NSDate(when),
            {SVActivityEventObject::Types::folder, "F"},
            {"_me", std::nullopt},
            std::move(activity)};
}

std::vector<SVPersistedActivityEvent> persisted(const SVCloudSyncingObject& object) {
    std::vector<SVPersistedActivityEvent> events;
    for (const auto& record : object.cloudSyncingObjectActivityEvents()) {
        if (auto event = SVPersistedActivityEventFor(record))
            events.push_back(*event);
    }
    return events;
}

std::shared_ptr<CKShareParticipant> shareParticipant(const std::string& name) {
    CKRecordID id{name};
    return std::make_shared<CKShareParticipant>(std::make_shared<CKUserIdentity>(id, nullptr, std::nullopt));
}

TEST_F(ActivityStoreTest, RecordsReadBackAsEventOrFallbackAndBadOnesAreSkipped) {
    SVLogCapture capture;
    auto event = sample(100);
    auto record = SVCloudSyncingObjectActivityEventFor(event, SVFallbackActivityEvent(event));
    ASSERT_TRUE(record && record->fallbackData);
    auto noFallback = SVCloudSyncingObjectActivityEventFor(sample(300), std::nullopt);
    ASSERT_TRUE(noFallback);
    EXPECT_FALSE(noFallback->fallbackData);

    // A newer client's activity: the event fails as a whole, its fallback is shown.
    auto newer = SVCloudSyncingObjectActivityEvent(
        NSData::fromString(R"({"timestamp":200,"object":{"type":"folder","recordName":"F"},)"
                           R"("participant":{"recordName":"_bo"},"activity":{"type":"pin"}})"),
        NSData::fromString(R"({"timestamp":200,"object":{"type":"folder","recordName":"F"},"participant":)"
                           R"({"recordName":"_bo"},"minimumSupportedVelloeVersion":13,"typeName":"pin",)"
                           R"("localizedFallbackTitle":"Somebody pinned a %@ folder"})"));
    // Neither part readable; a fallback stored as the JSON literal null is none.
    auto broken = SVCloudSyncingObjectActivityEvent(NSData::fromString("{"), NSData::fromString(" null "));
    auto emptyFallback = SVCloudSyncingObjectActivityEvent(NSData(), NSData());

    shared->setCloudSyncingObjectActivityEvents({*record, newer, broken, *noFallback, emptyFallback});
    auto events = SVDecodedActivityEvents(*shared);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(SVActivityEventTimestamp(events[0]), NSDate(300));
    ASSERT_TRUE(std::holds_alternative<SVFallbackActivityEvent>(events[1]));
    EXPECT_EQ(std::get<SVFallbackActivityEvent>(events[1]).localizedFallbackTitle,
              "Somebody pinned a %@ folder");
    EXPECT_EQ(std::get<SVPersistedActivityEvent>(events[2]), event);
    EXPECT_TRUE(capture.contains("Cloud syncing activity event doesn't have fallback data — returning nil"));
    EXPECT_TRUE(capture.contains("Error decoding cloud syncing activity event fallback — returning nil"));

    // The records survive a round trip through the store's bytes, absent fallback kept absent.
    auto records = shared->cloudSyncingObjectActivityEvents();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_FALSE(records[3].fallbackData);
    ASSERT_TRUE(records[4].fallbackData);
    EXPECT_TRUE(records[4].fallbackData->empty());

    // The stored text is the one a tree of the list writes, byte for byte; a repeated record once.
    shared->setCloudSyncingObjectActivityEvents({*noFallback, *record, *noFallback, emptyFallback, broken});
    NSJSONValue list = NSJSONValue::array();
    for (const auto& kept : {*noFallback, *record, emptyFallback, broken}) {
        NSJSONValue item = NSJSONValue::object();
        item["data"] = kept.data.base64EncodedString();
        if (kept.fallbackData)
            item["fallbackData"] = kept.fallbackData->base64EncodedString();
        list.push_back(std::move(item));
    }
    EXPECT_EQ(shared->activityEventsData().value_or(NSData()).toString(),
              list.dump(NSJSONWriteOptions{.sortedKeys = true}));
}

TEST_F(ActivityStoreTest, RecordsAreAnOrderedSetAndUnreadableStorageIsNeverWiped) {
    auto a = *SVCloudSyncingObjectActivityEventFor(sample(1), std::nullopt);
    auto b = *SVCloudSyncingObjectActivityEventFor(sample(2), std::nullopt);
    shared->addCloudSyncingObjectActivityEvent(a);
    shared->addCloudSyncingObjectActivityEvent(b);
    shared->addCloudSyncingObjectActivityEvent(a);
    EXPECT_EQ(shared->cloudSyncingObjectActivityEvents(), (std::vector{a, b}));
    shared->setCloudSyncingObjectActivityEvents({b, a, b});
    EXPECT_EQ(shared->cloudSyncingObjectActivityEvents(), (std::vector{b, a}));

    // Removing a record that is not there still rewrites and counts a change.
    auto changes = shared->changeCount();
    EXPECT_FALSE(shared->removeWithCloudSyncingObjectActivityEvent(
        *SVCloudSyncingObjectActivityEventFor(sample(3), std::nullopt)));
    EXPECT_GT(shared->changeCount(), changes);

    // Stored bytes another client wrote that cannot be read stay as they are through add and remove.
    auto garbage = NSData::fromString("{not a list");
    shared->setActivityEventsData(garbage);
    shared->addCloudSyncingObjectActivityEvent(a);
    EXPECT_FALSE(shared->removeWithCloudSyncingObjectActivityEvent(a));
    EXPECT_EQ(shared->activityEventsData(), garbage);

    // An entry of the list that cannot be read survives changes to the others.
    shared->setActivityEventsData(
        NSData::fromString(R"([{"data":7},{"data":")" + a.data.base64EncodedString() + R"("}])"));
    shared->addCloudSyncingObjectActivityEvent(b);
    EXPECT_TRUE(shared->removeWithCloudSyncingObjectActivityEvent(a));
    EXPECT_NE(shared->activityEventsData()->toString().find(R"({"data":7})"), std::string::npos);
    EXPECT_EQ(shared->cloudSyncingObjectActivityEvents(), (std::vector{b}));

    // Emptying: an object without stored records is left untouched; only an explicit empty writes.
    changes = plain->changeCount();
    plain->removeAllCloudSyncingObjectActivityEvents();
    EXPECT_FALSE(plain->activityEventsData());
    EXPECT_EQ(plain->changeCount(), changes);
    plain->setCloudSyncingObjectActivityEvents({a});
    shared->setCloudSyncingObjectActivityEvents({a});
    SVCloudSyncingObject::removeAllCloudSyncingObjectActivityEventsForUnsharedObjects(*store.context);
    EXPECT_TRUE(plain->cloudSyncingObjectActivityEvents().empty());
    EXPECT_EQ(shared->cloudSyncingObjectActivityEvents(), (std::vector{a}));
}

// A stored list reads as the same records whether it is in the shape this program writes (read in
// one pass) or in any other a peer may write (spaces, keys in another order or unknown, escapes,
// a null fallback), and a list with an entry that cannot be read keeps its other records.
TEST_F(ActivityStoreTest, StoredListsOfEveryShapeReadAsTheSameRecords) {
    auto event = sample(100);
    const auto a = *SVCloudSyncingObjectActivityEventFor(event, SVFallbackActivityEvent(event));
    const auto b = *SVCloudSyncingObjectActivityEventFor(sample(200), std::nullopt);
    const std::string aData = a.data.base64EncodedString(), aFallback = a.fallbackData->base64EncodedString(),
                      bData = b.data.base64EncodedString();
    auto escaped = [](std::string text) { // "/" written as "\/", as some writers do
        for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 2))
            text.replace(at, 1, "\\/");
        return text;
    };
    struct Case {
        std::string stored;
        std::vector<SVCloudSyncingObjectActivityEvent> records;
    };
    const std::vector<Case> cases = {
        {R"([{"data":")" + aData + R"(","fallbackData":")" + aFallback + R"("},{"data":")" + bData + R"("}])",
         {a, b}},
        {"\n [ {\t\"data\" : \"" + aData + "\" ,\r\n \"fallbackData\":\"" + aFallback +
             "\" } , { \"data\":\"" + bData + "\" , \"fallbackData\" : null } ] \n",
         {a, b}},
        {R"([{"fallbackData":")" + aFallback + R"(","data":")" + aData + R"("},{"data":")" + bData +
             R"(","note":"from a peer"}])",
         {a, b}},
        {R"([{"data":")" + escaped(aData) + R"(","fallbackData":")" + escaped(aFallback) + R"("},{"data":")" +
             escaped(bData) + R"("}])",
         {a, b}},
        {R"([{"data":7},{"data":")" + bData + R"("},{"data":"not base64!"}])", {b}},
        {" [ ] ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.substr(0, 60));
        shared->setActivityEventsData(NSData::fromString(c.stored));
        EXPECT_EQ(shared->cloudSyncingObjectActivityEvents(), c.records);
        EXPECT_EQ(SVDecodedActivityEvents(*shared).size(), c.records.size());
    }

    // A list longer than those remembered by their bytes is decoded record by record as it is
    // read, an entry of another shape in its middle included; its first record is read alone.
    std::string longList = "[";
    for (int i = 0; i < 5000; ++i)
        longList += std::string(i ? "," : "") +
                    (i == 4500 ? R"({"note":"from a peer","data":")" : R"({"data":")") +
                    (i == 0 ? aData + R"(","fallbackData":")" + aFallback : bData) + R"("})";
    shared->setActivityEventsData(NSData::fromString(longList + "]"));
    auto decoded = SVDecodedActivityEvents(*shared);
    ASSERT_EQ(decoded.size(), 5000u);
    EXPECT_EQ(SVActivityEventTimestamp(decoded.back()), NSDate(100));
    auto first = SVFirstStoredActivityEvent(*shared);
    ASSERT_TRUE(first);
    EXPECT_EQ(SVActivityEventTimestamp(*first), NSDate(100));
}

TEST_F(ActivityStoreTest, SupportsByActivityAndRootStatus) {
    using T = SVActivityEventObject::Types;
    SVActivityEventObject F1{T::folder, "F1"}, F2{T::folder, "F2"};
    struct Case {
        A activity;
        T objectType;
        bool onRoot, onInner;
    };
    std::vector<Case> cases = {
        {A::Create{F1}, T::note, false, true},
        {A::Move{std::nullopt, std::nullopt}, T::note, false, false},
        {A::Move{F1, F1}, T::note, false, false},
        {A::Move{std::nullopt, F1}, T::note, false, true},
        {A::Move{F1, std::nullopt}, T::note, true, false},
        {A::Move{F1, F2}, T::note, false, true},
        {A::Copy{{T::note, "N"}, std::nullopt, std::nullopt}, T::note, false, false},
        {A::Copy{{T::note, "N"}, F1, F1}, T::note, false, true},
        {A::Rename{}, T::folder, true, true},
        {A::Rename{}, T::note, false, false},
        {A::Delete{F1}, T::note, true, false},
        {A::AddParticipant{{"x", {}}}, T::folder, true, false},
        {A::RemoveParticipant{{"x", {}}}, T::folder, true, false},
        {A::ToggleChecklistItem{NSUUID(), true}, T::note, true, true},
        {A::Mention{}, T::folder, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(A::rawValue(c.activity.type()));
        SVPersistedActivityEvent event{NSDate(0), {c.objectType, "O"}, {"_me", {}}, c.activity};
        EXPECT_EQ(SVSupportsActivityEvent(*shared, event), c.onRoot);
        EXPECT_EQ(SVSupportsActivityEvent(*note, event), c.onInner);
        EXPECT_FALSE(SVSupportsActivityEvent(*plainNote, event));
    }
}

TEST_F(ActivityStoreTest, PersistingEachKind) {
    SVLogCapture capture;
    // Create carries a timestamp a second early; rename only for folders.
    auto created = persistCreateActivityEventForObject(*note, *note, shared.get());
    ASSERT_TRUE(created);
    auto createdEvent = SVPersistedActivityEventFor(*created);
    EXPECT_EQ(createdEvent->timestamp, NSDate(kActivityTestNow - 1));
    EXPECT_EQ(createdEvent->participant.recordName, "_me");
    EXPECT_EQ(createdEvent->object,
              (SVActivityEventObject{SVActivityEventObject::Types::note, note->identifier()}));
    EXPECT_FALSE(persistCreateActivityEventForObject(*note, *note, nullptr));
    EXPECT_FALSE(persistRenameActivityEventForObject(*note, *note));
    EXPECT_TRUE(capture.contains("Activity is not supported — skipping"));
    EXPECT_TRUE(persistRenameActivityEventForObject(*shared, *shared));
    EXPECT_TRUE(persistDeleteActivityEventForObject(*shared, *subNote, sub.get()));
    EXPECT_FALSE(persistDeleteActivityEventForObject(*shared, *subNote, nullptr));
    EXPECT_FALSE(persistMoveActivityEventForObject(*note, *note, shared.get(), shared.get()));
    EXPECT_TRUE(persistToggleChecklistItemActivityEventForObject(*shared, *note, NSUUID(), true));

    // Mentions: invalid attachments skipped, order kept; none valid records nothing.
    auto m1 =
        SVInlineAttachment::newInlineAttachmentWithIdentifier("M1", kSVInlineAttachmentUTIMention, note);
    m1->setTokenContentIdentifier("_bo");
    auto tag =
        SVInlineAttachment::newInlineAttachmentWithIdentifier("H1", kSVInlineAttachmentUTIHashtag, note);
    tag->setTokenContentIdentifier("work");
    auto m2 =
        SVInlineAttachment::newInlineAttachmentWithIdentifier("M2", kSVInlineAttachmentUTIMention, note);
    m2->setTokenContentIdentifier("all");
    auto mention = persistMentionActivityEventForObject(*note, *note, {m1, tag, m2});
    ASSERT_TRUE(mention);
    auto mentionEvent = SVPersistedActivityEventFor(*mention);
    ASSERT_TRUE(mentionEvent);
    EXPECT_EQ(mentionEvent->activity.as<A::Mention>()->participants,
              (std::vector<SVActivityEventParticipant>{{"_bo", "M1"}, {"all", "M2"}}));
    EXPECT_EQ(mentionEvent->associatedAttachmentIds(), (std::set<std::string>{"M1", "M2"}));
    EXPECT_FALSE(persistMentionActivityEventForObject(*note, *note, {tag}));

    // Join: the current user acts and is the participant; only on the root.
    persistJoinActivityEvent(*shared);
    persistJoinActivityEvent(*sub);
    auto rootEvents = persisted(*shared);
    ASSERT_FALSE(rootEvents.empty());
    auto join = rootEvents.back().activity.as<A::AddParticipant>();
    ASSERT_TRUE(join);
    EXPECT_EQ(join->participant.recordName, "_me");
    EXPECT_TRUE(persisted(*sub).empty());
    // Nothing on unshared objects.
    EXPECT_FALSE(persistRenameActivityEventForObject(*plain, *plain));
    EXPECT_EQ(SVFallbackActivityEventFor(*created)->localizedFallbackTitle, "Somebody created a note");
}

TEST_F(ActivityStoreTest, ParticipantChangesFollowTheOrderedDifference) {
    auto me = shareParticipant("_me");
    auto a = shareParticipant("A"), b = shareParticipant("B"), c = shareParticipant("C"),
         d = shareParticipant("D");
    CKShare first(CKRecordID{"S"}, {me, a, b, c}, me);
    CKShare second(CKRecordID{"S"}, {me, shareParticipant("A"), c, d}, me);
    persistParticipantActivityEvents(*shared, nullptr, &first);
    persistParticipantActivityEvents(*shared, &first, &second);
    CKShare swapped(CKRecordID{"S"}, {me, c, a, d}, me);
    persistParticipantActivityEvents(*shared, &second, &swapped);
    std::vector<std::string> steps;
    for (const auto& event : persisted(*shared)) {
        if (auto add = event.activity.as<A::AddParticipant>())
            steps.push_back("+" + add->participant.recordName);
        if (auto remove = event.activity.as<A::RemoveParticipant>())
            steps.push_back("-" + remove->participant.recordName);
    }
    // A moved participant is a removal and an addition; the addition of A at the same moment is
    // the same record as the first one and the ordered set keeps it once.
    EXPECT_EQ(steps, (std::vector<std::string>{"+A", "+B", "+C", "-B", "+D", "-A"}));
}

TEST_F(ActivityStoreTest, MovesRecordByTypeAndUndoRemovesInReverse) {
    auto move = [&](const std::shared_ptr<SVNote>& n, const std::shared_ptr<SVFolder>& to) {
        return SVCloudSyncingObjectMoveAction::initWithNote(n, to, false);
    };
    using T = SVCloudSyncingObjectMoveAction::Type;
    EXPECT_EQ(move(plainNote, shared)->type(), T::intoShare);
    EXPECT_EQ(move(note, sub)->type(), T::withinShare);
    EXPECT_EQ(move(note, other)->type(), T::betweenShares);
    EXPECT_EQ(move(note, plain)->type(), T::outOfShare);
    auto trash = SVFolder::newFolderInAccount(account);
    trash->setFolderType(SVFolderTypeTrash);
    trash->setSharedRootObject(true);
    EXPECT_FALSE(move(note, trash));
    EXPECT_FALSE(move(note, nullptr));

    NSUndoManager undo;
    undo.beginUndoGrouping();
    auto action = *move(note, other);
    note->setFolder(other);
    auto written = undoablyPersistActivityEventsForMoveAction(action, note, note, &undo);
    undo.endUndoGrouping();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].holder, std::static_pointer_cast<SVCloudSyncingObject>(shared));
    auto leaveEvent = SVPersistedActivityEventFor(written[0].record);
    ASSERT_TRUE(leaveEvent);
    auto leave = leaveEvent->activity.as<A::Move>();
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->fromParent->recordName, shared->identifier());
    EXPECT_FALSE(leave->toParent);
    // The note arrives in the other share: it holds a move with no old parent (other is its root,
    // so the note itself may hold it).
    EXPECT_EQ(written[1].holder, std::static_pointer_cast<SVCloudSyncingObject>(note));
    EXPECT_EQ(persisted(*shared).size(), 1u);
    EXPECT_EQ(persisted(*note).size(), 1u);

    undo.undo();
    EXPECT_TRUE(persisted(*shared).empty());
    EXPECT_TRUE(persisted(*note).empty());

    // While undoing nothing is recorded.
    NSUndoManager undoing;
    undoing.beginUndoGrouping();
    undoing.registerUndo(note, [&] {
        EXPECT_TRUE(
            undoablyPersistActivityEventsForMoveAction(*move(note, sub), note, note, &undoing).empty());
    });
    undoing.endUndoGrouping();
    undoing.undo();

    // A copy names the original.
    auto copy = SVNote::newEmptyNoteInFolder(sub);
    auto copyAction = *SVCloudSyncingObjectMoveAction::make(note, other, sub, true);
    auto copied = undoablyPersistActivityEventsForMoveAction(copyAction, nullptr, copy, nullptr);
    ASSERT_EQ(copied.size(), 1u);
    auto copiedEvent = SVPersistedActivityEventFor(copied[0].record);
    ASSERT_TRUE(copiedEvent);
    auto copyEvent = copiedEvent->activity.as<A::Copy>();
    ASSERT_TRUE(copyEvent);
    EXPECT_EQ(copyEvent->original.recordName, note->identifier());
    EXPECT_FALSE(copyEvent->fromParent);
}

} // namespace

namespace {

TEST_F(ActivityStoreTest, ThePersistedRecordsPublisherSendsAValueAtSubscriptionAndOnEachChange) {
    int values = 0;
    auto subscription = SVPersistedActivityEventsPublisher(shared).sink([&](const bool&) { ++values; });
    EXPECT_EQ(values, 1); // what is stored now, without waiting for a change
    shared->setCloudSyncingObjectActivityEvents(
        {SVCloudSyncingObjectActivityEvent(NSData::fromString("{}"), std::nullopt)});
    EXPECT_EQ(values, 2);
    int rootValues = 0;
    auto rootSubscription =
        SVSharedRootActivityEventsPublisher(note).sink([&](const bool&) { ++rootValues; });
    EXPECT_EQ(rootValues, 1);
    shared->removeAllCloudSyncingObjectActivityEvents();
    EXPECT_EQ(values, 3);
    EXPECT_EQ(rootValues, 2);
}

} // namespace

namespace {

TEST_F(ActivityStoreTest, AddedRecordsReachTheStoreWithTheSaveAndGoWithARollback) {
    auto a = *SVCloudSyncingObjectActivityEventFor(sample(1), std::nullopt);
    auto b = *SVCloudSyncingObjectActivityEventFor(sample(2), std::nullopt);
    ASSERT_TRUE(store.noteContext->save());
    shared->addCloudSyncingObjectActivityEvent(a);
    shared->addCloudSyncingObjectActivityEvent(b);
    store.context->rollback();
    EXPECT_TRUE(shared->cloudSyncingObjectActivityEvents().empty());

    shared->addCloudSyncingObjectActivityEvent(a);
    shared->addCloudSyncingObjectActivityEvent(b);
    shared->addCloudSyncingObjectActivityEvent(a); // held already
    ASSERT_TRUE(store.noteContext->save());
    // Read back from the store, as another context (or the next process) reads it.
    store.context->refreshObject(shared, false);
    EXPECT_EQ(shared->cloudSyncingObjectActivityEvents(), (std::vector{a, b}));
    std::vector<SVCloudSyncingObjectActivityEvent> seen;
    auto worker = store.noteContext->workerManagedObjectContext();
    worker->performBlockAndWait([&] {
        if (auto other = sv_existingObjectWithID<SVFolder>(shared->objectID(), *worker))
            seen = other->cloudSyncingObjectActivityEvents();
    });
    EXPECT_EQ(seen, (std::vector{a, b}));
}

} // namespace
