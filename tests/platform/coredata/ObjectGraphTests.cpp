// The object graph of one context: classes per entity, relationships and their inverses,
// change state, fetch semantics, delete rules, rollback and refresh.
#include "CoreDataTestSupport.h"

namespace {

// Each test starts with an empty in-memory store and one context on it. Tests that need to see
// what was really saved make a second context on the same coordinator, which shares the store but
// none of the first context's objects or pending changes.
class ObjectGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = makeTestModel();
        coordinator = NSPersistentStoreCoordinator::make(model);
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // a store.
        ASSERT_TRUE(coordinator->addPersistentStore(NSInMemoryStoreType).has_value());
        context = makeContext(coordinator);
    }
    // The note is inserted but not saved; the caller decides when to save. Without a folder the
    // relationship is left unset, and notes made without a date share date 0, so tests that sort
    // by date pass distinct ones.
    std::shared_ptr<TestNote> note(const std::string& title,
                                   const std::shared_ptr<NSManagedObject>& folder = nullptr,
                                   double date = 0) {
        auto n = context->insertNewObject<TestNote>("Note");
        n->setValue(NSAny(title), "title");
        n->setValue(NSAny(NSDate(date)), "modificationDate");
        if (folder) {
            n->setRelatedObject("folder", folder);
        }
        return n;
    }
    std::shared_ptr<TestFolder> folder(const std::string& title) {
        auto f = context->insertNewObject<TestFolder>("Folder");
        f->setValue(NSAny(title), "title");
        return f;
    }

    std::shared_ptr<NSManagedObjectModel> model;
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    std::shared_ptr<NSManagedObjectContext> context;
};

TEST_F(ObjectGraphTest, ObjectsAreInstancesOfTheirEntityClassAndSubentitiesAreFetchedThroughTheBase) {
    auto n = note("A");
    auto a = context->insertNewObject("Attachment");
    auto i = context->insertNewObject("InlineAttachment");
    EXPECT_NE(std::dynamic_pointer_cast<TestNote>(context->insertNewObject("Note")), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<TestAttachment>(a), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<TestInlineAttachment>(i), nullptr);
    // Both an abstract entity and an unknown name give a null object, so a caller that builds the
    // entity name at run time has to check the result.
    EXPECT_EQ(context->insertNewObject("BaseAttachment"), nullptr) << "abstract entities have no objects";
    EXPECT_EQ(context->insertNewObject("Nope"), nullptr);
    a->setRelatedObject("note", n);
    i->setRelatedObject("note", n);
    expectSaved(*context);

    // A second context loads them from the store: still the right classes.
    auto other = makeContext(coordinator);
    // The request has no sort descriptors, so the checks by index below rely on the Attachment
    // coming back ahead of the InlineAttachment.
    auto bases = fetchAll<TestBaseAttachment>(*other, *request("BaseAttachment"));
    ASSERT_EQ(bases.size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<TestAttachment>(bases[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<TestInlineAttachment>(bases[1]), nullptr);
    auto onlyBase = request("BaseAttachment");
    // Without subentities just objects of BaseAttachment itself could match, and an abstract
    // entity has none, so the two stored attachments drop out.
    onlyBase->setIncludesSubentities(false);
    EXPECT_TRUE(fetchAll(*other, *onlyBase).empty());
    // Both attachments were linked from their own side. The count of 2 shows that the note's
    // inverse list takes in objects of different subentities.
    EXPECT_EQ(bases[0]->relatedObject<TestNote>("note")->relatedObjectCount("attachments"), 2u);
    EXPECT_EQ(bases[0]->entity()->managedObjectClassName(), "TestAttachment");
}

TEST_F(ObjectGraphTest, SettingOneSideOfARelationshipKeepsTheInverseInStep) {
    auto inbox = folder("Inbox");
    auto work = folder("Work");
    auto n1 = note("1", inbox);
    auto n2 = note("2", inbox);
    EXPECT_EQ(titlesOf(inbox->relatedObjects<TestNote>("notes")), (std::vector<std::string>{"1", "2"}));

    n1->setRelatedObject("folder", work); // moves out of the inbox
    EXPECT_EQ(titlesOf(inbox->relatedObjects<TestNote>("notes")), (std::vector<std::string>{"2"}));
    EXPECT_EQ(titlesOf(work->relatedObjects<TestNote>("notes")), (std::vector<std::string>{"1"}));

    // The list of the work folder goes from "1" to "2", "1". The insertion also has to set the
    // note's folder and take it out of the inbox, because a note has one folder at a time.
    work->insertRelatedObject("notes", n2, 0); // taken from the inbox, put first
    EXPECT_EQ(n2->folder(), work);
    EXPECT_TRUE(inbox->relatedObjects("notes").empty());
    EXPECT_EQ(titlesOf(work->relatedObjects<TestNote>("notes")), (std::vector<std::string>{"2", "1"}));

    // Many-to-many.
    auto tag = context->insertNewObject("Tag");
    // The links are added from the tag's side and one is removed from the folder's side, so the
    // inverse is checked in both directions.
    tag->addRelatedObject("folders", inbox);
    tag->addRelatedObject("folders", work);
    EXPECT_EQ(inbox->relatedObjects("tags"), std::vector<std::shared_ptr<NSManagedObject>>{tag});
    work->removeRelatedObject("tags", tag);
    EXPECT_EQ(tag->relatedObjects("folders"), std::vector<std::shared_ptr<NSManagedObject>>{inbox});
    expectSaved(*context);

    // The order and both sides survive the store.
    auto other = makeContext(coordinator);
    // The lists are read in a new context, so their order has to come from the store and not from
    // objects still in memory.
    auto fetchedWork =
        fetchAll<TestFolder>(*other, *request("Folder", NSPredicate::keyPathEquals("title", "Work")));
    ASSERT_EQ(fetchedWork.size(), 1u);
    EXPECT_EQ(titlesOf(fetchedWork[0]->relatedObjects<TestNote>("notes")),
              (std::vector<std::string>{"2", "1"}));
    auto fetchedTag = fetchAll(*other, *request("Tag"));
    ASSERT_EQ(fetchedTag.size(), 1u);
    ASSERT_EQ(fetchedTag[0]->relatedObjectCount("folders"), 1u);
    EXPECT_EQ(fetchedTag[0]->relatedObjects<TestFolder>("folders")[0]->title(), "Inbox");
}

TEST_F(ObjectGraphTest, OneToOneAndSelfReferencingOrderedRelationshipsSurviveTheStore) {
    auto first = context->insertNewObject("Attachment");
    auto second = context->insertNewObject("Attachment");
    auto media = context->insertNewObject("Media");
    media->setValue(NSAny("a.png"), "filename");
    media->setRelatedObject("attachment", first); // set from the side that does not store it
    EXPECT_EQ(first->relatedObject("media"), media);
    auto root = folder("root");
    auto a = folder("a");
    auto b = folder("b");
    auto c = folder("c");
    // The list starts as c, a, and setting the parent of b below appends it, giving c, a, b.
    root->setRelatedObjects("children", {c, a});
    b->setRelatedObject("parent", root); // appended
    expectSaved(*context);

    second->setRelatedObject("media", media); // taken from the first attachment
    EXPECT_EQ(first->relatedObject("media"), nullptr);
    // The folder b is already a member, so this moves it and does not add it twice: c, a, b
    // becomes b, c, a.
    root->insertRelatedObject("children", b, 0);
    expectSaved(*context);

    auto other = makeContext(coordinator);
    auto storedMedia = other->existingObjectWithID(media->objectID()).value();
    ASSERT_NE(storedMedia->relatedObject("attachment"), nullptr);
    // The two sides come from different contexts and are never the same instance, so they are
    // compared by ID. Within one context, as with the parent check below, comparing pointers is
    // enough.
    EXPECT_TRUE(storedMedia->relatedObject("attachment")->objectID()->isEqual(*second->objectID()));
    EXPECT_EQ(other->existingObjectWithID(first->objectID()).value()->relatedObject("media"), nullptr);
    auto storedRoot = other->existingObjectWithID(root->objectID()).value();
    EXPECT_EQ(titlesOf(storedRoot->relatedObjects<TestFolder>("children")),
              (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(storedRoot->relatedObjects("children")[1]->relatedObject("parent"), storedRoot);

    // Deleting the root cascades down its children.
    other->deleteObject(storedRoot);
    expectSaved(*other);
    // Four folders were stored, the root and three children. The first context still holds its
    // objects for them but has no pending changes, so its count follows the store down to 0.
    EXPECT_EQ(*context->countForFetchRequest(*request("Folder")), 0u);
}

TEST_F(ObjectGraphTest, ChangeStateFollowsInsertSaveUpdateAndDelete) {
    auto n = note("draft");
    EXPECT_TRUE(n->isInserted());
    EXPECT_TRUE(n->objectID()->isTemporaryID());
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(n->valueForKey("pinned"), NSAny(false)) << "default value";
    expectSaved(*context);
    EXPECT_FALSE(n->isInserted());
    EXPECT_FALSE(n->hasChanges());
    EXPECT_FALSE(n->objectID()->isTemporaryID());
    // The counter belongs to the object and has gone up once for the one save so far.
    EXPECT_EQ(n->willSaveCount, 1);

    n->setValue(NSAny("final"), "title");
    n->setValue(NSAny(1), "viewType");
    EXPECT_TRUE(n->isUpdated());
    EXPECT_EQ(n->changedValues(), (NSDictionary{{"title", NSAny("final")}, {"viewType", NSAny(1)}}));
    // The committed values still give the last saved title while the object itself already answers
    // "final".
    EXPECT_EQ(NSDictionaryValue(n->committedValuesForKeys({"title"}), "title"), NSAny("draft"));
    // Changes are judged against the stored values and not by whether a setter ran. The view type
    // was stored as its default 0, so putting both attributes back empties the set of changes.
    n->setValue(NSAny("draft"), "title");
    n->setValue(NSAny(0), "viewType");
    EXPECT_FALSE(n->hasChanges()) << "setting the stored values back is no change";
    EXPECT_FALSE(context->hasChanges());

    context->deleteObject(n);
    EXPECT_TRUE(n->isDeleted());
    EXPECT_EQ(context->deletedObjects(), std::vector<std::shared_ptr<NSManagedObject>>{n});
    // The ID is kept from before the save, for the lookup that follows once the object has left
    // its context.
    auto id = n->objectID();
    expectSaved(*context);
    EXPECT_EQ(n->managedObjectContext(), nullptr);
    auto again = context->existingObjectWithID(id);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code(), NSManagedObjectReferentialIntegrityError);

    // An inserted object that is deleted simply goes.
    auto gone = note("gone");
    // A stored object stays in its context until the deletion is saved. An insertion that never
    // reached the store leaves nothing to save, so the object is detached at once.
    context->deleteObject(gone);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(gone->managedObjectContext(), nullptr);
}

TEST_F(ObjectGraphTest, ValuesAreCoercedToTheAttributeTypeAndWrongTypesFailTheSave) {
    auto n = note("typed");
    // The attribute's declared type decides what is kept: true becomes the integer 1, the integer
    // 2 becomes a double and the integer 1 becomes true. An unknown key reads as nil and does not
    // fail.
    n->setValue(NSAny(true), "viewType");
    EXPECT_EQ(n->valueForKey("viewType"), NSAny(int64_t{1}));
    EXPECT_TRUE(n->valueForKey("viewType").is<int64_t>());
    n->setValue(NSAny(2), "zoom");
    EXPECT_TRUE(n->valueForKey("zoom").is<double>());
    n->setValue(NSAny(1), "pinned");
    EXPECT_EQ(n->valueForKey("pinned"), NSAny(true));
    EXPECT_TRUE(n->valueForKey("unknownKey").isNil());
    // Text has no conversion to a date here. The setter still takes it, and the error shows up
    // first at the save.
    n->setValue(NSAny("yesterday"), "modificationDate");
    auto saved = context->save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code(), NSManagedObjectValidationError);
    EXPECT_TRUE(n->isInserted()) << "a refused save keeps the changes";
}

TEST_F(ObjectGraphTest, FetchSeesTheContextsOwnUnsavedChanges) {
    auto inbox = folder("Inbox");
    note("stored-1", inbox, 10);
    auto changedNote = note("stored-2", inbox, 20);
    auto deletedNote = note("stored-3", inbox, 30);
    expectSaved(*context);

    note("new", inbox, 15);
    changedNote->setValue(NSAny(NSDate(5)), "modificationDate");
    context->deleteObject(deletedNote);
    auto byDate = std::vector<NSSortDescriptor>{{"modificationDate", true}};
    auto all =
        fetchAll<TestNote>(*context, *request("Note", NSPredicate::keyPathEquals("folder", inbox), byDate));
    // The moved date 5 comes first, then the stored 10 and the new 15. The deleted note is left
    // out, though the store still has it with date 30.
    EXPECT_EQ(titlesOf(all), (std::vector<std::string>{"stored-2", "stored-1", "new"}));
    EXPECT_EQ(*context->countForFetchRequest(*request("Note", NSPredicate::keyPathEquals("folder", inbox))),
              3u);

    auto storeOnly = request("Note", nullptr, byDate);
    // Turning pending changes off leaves out the unsaved insertion, but the result is not the
    // plain stored state. The deleted note is still missing, and "stored-2" sorts by its unsaved
    // date 5, ahead of 10; its stored date 20 would put it second.
    storeOnly->setIncludesPendingChanges(false);
    EXPECT_EQ(titlesOf(fetchAll<TestNote>(*context, *storeOnly)),
              (std::vector<std::string>{"stored-2", "stored-1"}));

    // Another context sees only what was saved, with the stored values.
    auto other = makeContext(coordinator);
    EXPECT_EQ(titlesOf(fetchAll<TestNote>(*other, *request("Note", nullptr, byDate))),
              (std::vector<std::string>{"stored-1", "stored-2", "stored-3"}));
}

TEST_F(ObjectGraphTest, SortDescriptorsLimitOffsetAndPredicates) {
    auto inbox = folder("Inbox");
    auto other = folder("Other");
    const char* titles[] = {"b", "C", "a", "d", "e"};
    for (int i = 0; i < 5; ++i) {
        // The dates fall from 100 for "b" through 99 for "C", 98 for "a" and 97 for "d" to 96 for
        // "e", which alone is in the other folder. The even positions "b", "a" and "e" are pinned.
        auto n = note(titles[i], i == 4 ? other : inbox, 100 - i);
        n->setValue(NSAny(i % 2 == 0), "pinned");
    }
    expectSaved(*context);
    // Left unsaved so that the cases have to combine a pending object with stored ones when they
    // filter, sort and cut. It is not pinned, as that is the default.
    note("f", inbox, 1); // unsaved, oldest

    // A limit of 0 means no limit. The name is printed when a case fails, since all of them share
    // the same two checks.
    struct Case {
        const char* name;
        std::shared_ptr<NSPredicate> predicate;
        std::vector<NSSortDescriptor> sorts;
        NSUInteger offset, limit;
        std::vector<std::string> expected;
    };
    // Works on lowered copies, so "C" sorts after "b" here but before "a" in the bytewise case. A
    // missing string counts as empty. The cast to unsigned char is needed because tolower is
    // undefined for negative character values.
    auto caseless = [](const NSAny& a, const NSAny& b) {
        auto x = a.string().value_or("");
        auto y = b.string().value_or("");
        for (auto* s : {&x, &y}) {
            for (auto& c : *s) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        return x < y ? NSComparisonResult::OrderedAscending
                     : (x > y ? NSComparisonResult::OrderedDescending : NSComparisonResult::OrderedSame);
    };
    auto inInbox = NSPredicate::keyPathEquals("folder", inbox);
    // A block cannot describe itself, so the text passed with it is what the description check at
    // the end reads back.
    auto pinned = NSPredicate::withBlock<TestNote>("pinned == YES",
                                                   [](TestNote& n) { return n.boolValueForKey("pinned"); });
    // With the oldest first, the inbox reads "f", "d", "a", "C", "b"; offset 1 skips "f" and limit
    // 2 leaves "d", "a", so the offset applies before the limit. Descending on a boolean puts true
    // first, which gives the pinned "a", "b" ahead of "C", "d", "f". The cases without sort
    // descriptors expect at most one note, so they do not depend on an unspecified order.
    std::vector<Case> cases = {
        {"newest first, limited", inInbox, {{"modificationDate", false}}, 0, 2, {"b", "C"}},
        {"oldest first, offset", inInbox, {{"modificationDate", true}}, 1, 2, {"d", "a"}},
        {"title bytewise", inInbox, {{"title", true}}, 0, 0, {"C", "a", "b", "d", "f"}},
        {"title caseless comparator", inInbox, {{"title", true, caseless}}, 0, 3, {"a", "b", "C"}},
        {"pinned first then title",
         inInbox,
         {{"pinned", false}, {"title", true}},
         0,
         0,
         {"a", "b", "C", "d", "f"}},
        {"and of hint and block",
         NSPredicate::andPredicate({inInbox, pinned}),
         {{"title", true}},
         0,
         0,
         {"a", "b"}},
        {"or",
         NSPredicate::orPredicate(
             {NSPredicate::keyPathEquals("title", "e"), NSPredicate::keyPathEquals("title", "f")}),
         {{"title", true}},
         0,
         0,
         {"e", "f"}},
        {"not", NSPredicate::notPredicate(inInbox), {}, 0, 0, {"e"}},
        {"key path through a relationship",
         NSPredicate::keyPathEquals("folder.title", "Other"),
         {},
         0,
         0,
         {"e"}},
        {"sort by key path",
         nullptr,
         {{"folder.title", true}, {"title", true}},
         0,
         0,
         {"C", "a", "b", "d", "f", "e"}},
        {"indexed attribute hint",
         NSPredicate::keyPathEquals("modificationDate", NSAny(NSDate(97))),
         {},
         0,
         0,
         {"d"}},
        {"offset past the end", inInbox, {}, 10, 0, {}},
    };
    for (auto& c : cases) {
        auto fetch = request("Note", c.predicate, c.sorts, c.limit);
        fetch->setFetchOffset(c.offset);
        EXPECT_EQ(titlesOf(fetchAll<TestNote>(*context, *fetch)), c.expected) << c.name;
        // The count has to respect offset and limit just as the fetch does: the first case counts
        // 2 although five notes match its predicate.
        EXPECT_EQ(*context->countForFetchRequest(*fetch), c.expected.size()) << c.name;
    }
    // A find result of 0 means that the text starts with this prefix; the rest of the ID is left
    // open.
    EXPECT_EQ(inInbox->predicateFormat().find("folder == <x-coredata://"), 0u) << inInbox->predicateFormat();
    EXPECT_EQ(pinned->description(), "pinned == YES");
}

// A predicate says what it tests when it is described, not when it was made: an object that was
// saved since is named by its stored ID, in the predicates made of it too.
TEST_F(ObjectGraphTest, APredicateOnAnObjectSavedSinceDescribesItByItsStoredID) {
    // The folder still has its temporary ID while the five predicates are built. Any of them that
    // fixed its text at that point would fail the comparisons after the save.
    auto inbox = folder("Inbox");
    auto inInbox = NSPredicate::keyPathEquals("folder", inbox);
    auto titled = NSPredicate::keyPathEquals("title", NSAny("A"));
    auto both = NSPredicate::andPredicate({inInbox, titled});
    auto either = NSPredicate::orPredicate({inInbox, titled});
    auto elsewhere = NSPredicate::notPredicate(inInbox);
    note("A", inbox);
    note("B");
    expectSaved(*context);

    const std::string stored = inbox->objectID()->description();
    ASSERT_EQ(stored.find("<x-coredata://"), 0u) << stored;
    // The prefix with three slashes marks a temporary ID. Ruling it out first matters because the
    // expected texts below are built from this same string and would match even if the ID had
    // never changed.
    ASSERT_NE(stored.find("<x-coredata:///"), 0u) << "a saved object has its stored ID: " << stored;
    EXPECT_EQ(inInbox->predicateFormat(), "folder == " + stored);
    EXPECT_EQ(both->description(), "(folder == " + stored + ") AND (title == \"A\")");
    EXPECT_EQ(either->description(), "(folder == " + stored + ") OR (title == \"A\")");
    EXPECT_EQ(elsewhere->description(), "NOT (folder == " + stored + ")");

    EXPECT_EQ(titlesOf(fetchAll<TestNote>(*context, *request("Note", both))), std::vector<std::string>{"A"});
    EXPECT_EQ(titlesOf(fetchAll<TestNote>(*context, *request("Note", either))),
              (std::vector<std::string>{"A"}));
    // The second note has no folder at all, and the negated predicate matches it: an unset
    // relationship counts as not equal.
    EXPECT_EQ(titlesOf(fetchAll<TestNote>(*context, *request("Note", elsewhere))),
              std::vector<std::string>{"B"});
}

TEST_F(ObjectGraphTest, DeleteRulesCascadeNullifyAndDeny) {
    auto account = context->insertNewObject("Account");
    auto inbox = folder("Inbox");
    inbox->setRelatedObject("account", account);
    auto n = note("with attachments", inbox);
    auto attachment = context->insertNewObject("Attachment");
    attachment->setRelatedObject("note", n);
    expectSaved(*context);

    // Deleting a note cascades to its attachments and nullifies the folder's list.
    context->deleteObject(n);
    // The cascade and the cleared list are visible as soon as the note is deleted, before any
    // save.
    EXPECT_TRUE(attachment->isDeleted());
    EXPECT_TRUE(inbox->relatedObjects("notes").empty());
    expectSaved(*context);
    EXPECT_EQ(*context->countForFetchRequest(*request("BaseAttachment")), 0u);

    // A folder that still has notes refuses deletion (deny), through the account's cascade too.
    note("keeps the folder", inbox);
    expectSaved(*context);
    // Deletion runs from the account down to its folder without complaint, even though the folder
    // still has a note. The deny rule is checked at the save, which then refuses the whole set of
    // changes.
    context->deleteObject(account);
    EXPECT_TRUE(inbox->isDeleted());
    auto refused = context->save();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), NSValidationRelationshipDeniedDeleteError);
    // The refused save leaves the deletions pending, so they have to be rolled back before the
    // account and the folder count as present again.
    context->rollback();
    EXPECT_FALSE(account->isDeleted());
    EXPECT_FALSE(inbox->isDeleted());
    EXPECT_EQ(*context->countForFetchRequest(*request("Folder")), 1u);
}

TEST_F(ObjectGraphTest, RollbackRestoresTheStoredStateAndDropsInsertions) {
    auto inbox = folder("Inbox");
    auto n = note("kept", inbox);
    expectSaved(*context);
    // A changed attribute, a cut link, an insertion and a deletion are pending together, and they
    // overlap: the deleted folder is the one the note has just left and the new note has just
    // joined.
    n->setValue(NSAny("changed"), "title");
    n->setRelatedObject("folder", nullptr);
    auto added = note("added", inbox);
    context->deleteObject(inbox);
    context->rollback();
    EXPECT_EQ(n->title(), "kept");
    EXPECT_EQ(n->folder(), inbox);
    EXPECT_FALSE(inbox->isDeleted());
    // The list holds exactly the one stored note, so the rollback has put the old link back and
    // taken the dropped insertion out.
    EXPECT_EQ(inbox->relatedObjects("notes"), std::vector<std::shared_ptr<NSManagedObject>>{n});
    EXPECT_EQ(added->managedObjectContext(), nullptr);
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(ObjectGraphTest, ObjectsAreUniquedPerContextAndLookedUpByID) {
    auto n = note("unique");
    auto temporaryID = n->objectID();
    EXPECT_EQ(context->objectWithID(temporaryID), n);
    expectSaved(*context);
    // The save gives the note a permanent ID, so this context answers to two IDs for one object
    // and must return the same instance for both.
    EXPECT_EQ(context->objectWithID(temporaryID), n) << "the temporary ID still names the object here";
    EXPECT_EQ(context->objectWithID(n->objectID()), n);
    EXPECT_EQ(fetchAll(*context, *request("Note"))[0], n);

    auto other = makeContext(coordinator);
    // Looking up by ID hands out a fault with no values loaded. Reading the title below loads
    // them, and the awake counter shows that this happened once.
    auto fault = other->objectWithID<TestNote>(n->objectID());
    ASSERT_NE(fault, nullptr);
    EXPECT_TRUE(fault->isFault());
    EXPECT_EQ(fault->title(), "unique");
    EXPECT_EQ(fault->awakeFromFetchCount, 1);
    EXPECT_EQ(other->existingObjectWithID(n->objectID()).value(), fault);
    EXPECT_EQ(other->objectWithID(temporaryID), nullptr) << "a temporary ID means nothing elsewhere";
    EXPECT_FALSE(other->existingObjectWithID(temporaryID).has_value());

    // obtainPermanentIDsForObjects gives the final ID before the save.
    auto early = note("early");
    ASSERT_TRUE(context->obtainPermanentIDsForObjects({early}).has_value());
    auto permanent = early->objectID();
    EXPECT_FALSE(permanent->isTemporaryID());
    EXPECT_FALSE(other->existingObjectWithID(permanent).has_value()) << "reserved, not saved";
    expectSaved(*context);
    // The save must use the ID reserved earlier; anything that kept that ID in the meantime would
    // otherwise point at nothing.
    EXPECT_TRUE(early->objectID()->isEqual(*permanent));
    EXPECT_EQ(other->existingObjectWithID(permanent).value()->stringValueForKey("title"), "early");
}

TEST_F(ObjectGraphTest, RefreshWithAndWithoutMergingChanges) {
    auto n = note("v1");
    n->setValue(NSAny(1.0), "zoom");
    expectSaved(*context);

    auto other = makeContext(coordinator);
    auto theirs = other->objectWithID(n->objectID());
    theirs->setValue(NSAny("v2"), "title");
    expectSaved(*other);

    n->setValue(NSAny(2.0), "zoom");
    // The two contexts changed different attributes. Merging takes "v2" from the store for the
    // title and lays the unsaved zoom 2.0 over the stored 1.0.
    context->refreshObject(n, true);
    EXPECT_EQ(n->title(), "v2") << "the stored change comes in";
    EXPECT_EQ(n->valueForKey("zoom"), NSAny(2.0)) << "the own change stays";
    EXPECT_TRUE(n->hasChanges());
    expectSaved(*context);

    n->setValue(NSAny("local"), "title");
    // Without merging, the unsaved title is dropped and the object becomes a fault. The next read
    // loads "v2" and the zoom 2.0 that was saved just above.
    context->refreshObject(n, false);
    EXPECT_FALSE(n->hasChanges());
    EXPECT_TRUE(n->isFault());
    EXPECT_EQ(n->title(), "v2");
    EXPECT_EQ(n->valueForKey("zoom"), NSAny(2.0));
}

TEST_F(ObjectGraphTest, RefreshingAllObjectsFaultsTheUnchangedAndMergesTheChanged) {
    auto kept = note("kept");
    auto edited = note("edited");
    expectSaved(*context);
    ASSERT_FALSE(kept->isFault());

    auto other = makeContext(coordinator);
    other->objectWithID(kept->objectID())->setValue(NSAny("kept, stored elsewhere"), "title");
    other->objectWithID(edited->objectID())->setValue(NSAny("edited, stored elsewhere"), "title");
    expectSaved(*other);

    edited->setValue(NSAny(3.0), "zoom");
    context->refreshAllObjects();
    // Checked before the title is read, because reading an attribute loads the object and ends its
    // state as a fault.
    EXPECT_TRUE(kept->isFault()) << "nothing read until it is used";
    EXPECT_FALSE(kept->hasChanges());
    EXPECT_EQ(kept->title(), "kept, stored elsewhere");
    EXPECT_FALSE(edited->isFault());
    EXPECT_EQ(edited->title(), "edited, stored elsewhere") << "the stored change comes in";
    EXPECT_EQ(edited->valueForKey("zoom"), NSAny(3.0)) << "the own change stays";
    EXPECT_TRUE(edited->hasChanges());
}

TEST_F(ObjectGraphTest, LazyAttributesLoadOnFirstRead) {
    auto n = note("doc");
    std::vector<uint8_t> bytes(100000, 7);
    n->setValue(NSAny(NSData(bytes)), "document");
    expectSaved(*context);
    auto other = makeContext(coordinator);
    auto fetched = fetchAll<TestNote>(*other, *request("Note"));
    ASSERT_EQ(fetched.size(), 1u);
    // Asking for the committed value does not load the bytes, so this has to come before the read
    // below, which does.
    EXPECT_TRUE(fetched[0]->committedValuesForKeys({"document"}).at("document").isNil())
        << "not loaded with the object";
    EXPECT_EQ(fetched[0]->dataValueForKey("document")->bytes, bytes);
    n->setValue(NSAny(NSData()), "document");
    expectSaved(*context);
    // The other context has the 100000 bytes loaded by now. Refreshing drops them, so the next
    // read has to fetch the empty value from the store.
    other->refreshObject(fetched[0], false);
    EXPECT_EQ(fetched[0]->dataValueForKey("document")->length(), 0u) << "empty data stays data, not nil";
}

} // namespace
