// The move decision: a table of sources and destinations with the decision each gives, the
// rule that only a greater finding replaces the current one, the account rules, the older
// store's objects, and the copy-then-delete rule.
#include "OrganizeTestSupport.h"
#include "frameworks/velloe_html/HTMLTestSupport.h"
#include "organize/SVMoveDecision.h"
#include "velloe_shared/SVAttachment.h"

namespace {

// Sets up two stores side by side, the modern one from the base fixture and an HTML one in its own
// temporary folder, and hands objects of either to SVMoveDecision. A decision is read through its
// type, its additional step and its guilty objects; expectDecision compares all three, while some
// tests query the decision directly. Types 0 and 1 stand for moves that may go on, 2 and 3 for
// refused ones, and 1 and 3 carry a step number. The tests change the fixture's objects freely,
// since gtest builds a new fixture for each test.
class MoveDecision : public OrganizeTest {
protected:
    // The base set-up has to come first: the share, Scrapleaf and smart folders below are made in
    // the account it creates.
    void SetUp() override {
        OrganizeTest::SetUp();
        auto created = htmlManager->createStoreIfNeeded();
        ASSERT_TRUE(created.has_value());
        htmlContext = makeHTMLContext(*created);
        htmlLocal = htmlContext->insertNewObject<NFLocalAccount>(NFEntityNameLocalAccount);
        htmlLocal->setName("On My Mac");
        htmlNotes = NFFolder::newFolderInAccount(htmlLocal, "Notes");
        htmlArchive = NFFolder::newFolderInParentFolder(htmlNotes, "Archive");
        htmlNote = NFNote::newNoteInFolder(htmlNotes);
        // This note sits one level below htmlNotes, so moving it there changes its place, while
        // the same move leaves htmlNote where it is.
        htmlOther = NFNote::newNoteInFolder(htmlArchive);

        theirs = makeFolder(account, "Theirs");
        theirs->setSharedRootObject(true);
        theirs->setOwnerUserRecordName("_bo");
        // Apart from its title, this flag is the one difference between theirs and writable. Both
        // are share roots owned by "_bo", not by the account's own user "_me", so differing
        // results for the two come from the read-only state.
        theirs->setSharedReadOnly(true);
        writable = makeFolder(account, "Writable");
        writable->setSharedRootObject(true);
        writable->setOwnerUserRecordName("_bo");
        scrapleafFolder = makeFolder(account, "Quick Notes");
        scrapleafFolder->setFolderType(SVFolderTypeScrapleaf);
        smart = makeFolder(account, "Tagged");
        smart->setFolderType(SVFolderTypeSmart);
    }

    // An aggregate filled by position, so a table row can stop early. The guilty objects have
    // three modes: nilGuilty requires no list at all, a non-empty guilty list must match exactly
    // and in order, and {} without nilGuilty leaves them unchecked.
    struct Expected {
        NSUInteger type;
        NSUInteger step;
        std::vector<std::shared_ptr<NSObject>> guilty; // empty with `nilGuilty`
        bool nilGuilty = false;
    };
    void expectDecision(const SVMoveDecision::Objects& sources, const std::shared_ptr<NSObject>& destination,
                        const Expected& expected) {
        auto decision = SVMoveDecision::make(sources, destination);
        // Types are compared by their strings, so that a failure prints those instead of bare
        // numbers.
        EXPECT_EQ(decision->typeString(), SVMoveDecision::typeStringForType(expected.type));
        EXPECT_EQ(decision->additionalStep(), expected.step);
        if (expected.nilGuilty) {
            EXPECT_FALSE(decision->guiltyObjects().has_value());
        } else if (!expected.guilty.empty()) {
            // Stops before the dereference below when there is no list. The assertion leaves only
            // this helper, so a table loop still goes on to its next row.
            ASSERT_TRUE(decision->guiltyObjects().has_value());
            EXPECT_EQ(*decision->guiltyObjects(), expected.guilty);
        }
    }

    // Must stay declared before htmlManager, whose initializer reads this path. Members are
    // destroyed in reverse order, so the manager and the HTML objects are released before the
    // folder.
    TemporaryDirectory htmlFolder{"velloe-organize-html"};
    std::shared_ptr<NFPersistenceManager> htmlManager = NFPersistenceManager::make(htmlFolder.path());
    std::shared_ptr<NSManagedObjectContext> htmlContext;
    std::shared_ptr<NFLocalAccount> htmlLocal;
    std::shared_ptr<NFFolder> htmlNotes, htmlArchive;
    std::shared_ptr<NFNote> htmlNote, htmlOther;
    std::shared_ptr<SVFolder> theirs, writable, scrapleafFolder, smart;
};

TEST_F(MoveDecision, ModernObjectsToModernDestinations) {
    auto plain = makeNote(work, "Plain");
    auto sub = makeFolder(work, "Sub");
    auto inTheirs = makeNote(theirs, "Read only");
    auto inWritable = makeNote(writable, "Writable");
    auto quick = makeNote(scrapleafFolder, "Quick");
    // Being in the Scrapleaf folder and carrying this mark are set separately; the two rows that
    // move this note use one that has both.
    quick->setIsScrapleaf(true);
    auto other = makeNote(home, "Other");
    auto locked = makeNote(home, "Locked");
    ASSERT_TRUE(locked->lockWithPassphrase("pw"));
    // A second share root, so a note can leave one share for another inside the same account.
    auto otherShare = makeFolder(account, "Other share");
    otherShare->setSharedRootObject(true);
    auto inOtherShare = makeNote(otherShare, "From the other share");
    const NSUInteger allow = 0, allowStep = 1, prevent = 2, preventStep = 3;

    struct Case {
        const char* name;
        SVMoveDecision::Objects sources;
        std::shared_ptr<NSObject> destination;
        Expected expected;
    };
    // Two pairs are easy to misread. A plain note moved to the folder it is already in is filtered
    // out and gives type 2 with no guilty list, but a Scrapleaf note already in its folder stays a
    // source and gives type 0. A locked note gives type 3 with step 3 for a share, but type 2 with
    // no step for the Scrapleaf folder.
    const Case cases[] = {
        {"note to another folder", {plain}, home, {allow, 0, {}}},
        {"note to the folder it is in", {plain}, work, {prevent, 0, {}, true}},
        {"folder into its own subfolder", {work}, sub, {prevent, 0, {work}}},
        {"smart folder into a folder", {smart}, home, {prevent, 0, {smart}}},
        {"smart folder to the top level", {smart}, account, {allow, 0, {}}},
        {"into a read-only share", {plain}, theirs, {prevent, 0, {}, true}},
        {"into a smart folder", {plain}, smart, {prevent, 0, {}, true}},
        {"out of a read-only share", {inTheirs}, home, {prevent, 0, {inTheirs}}},
        {"read-write shared note to an unshared folder", {inWritable}, home, {allowStep, 6, {inWritable}}},
        {"unshared note into a share", {plain}, shared, {allow, 0, {}}},
        {"note of another share into a share", {inOtherShare}, shared, {allowStep, 6, {inOtherShare}}},
        {"locked note into a share", {locked}, shared, {preventStep, 3, {locked}}},
        {"two notes into the Scrapleaf folder",
         {plain, other},
         scrapleafFolder,
         {allowStep, 7, {plain, other}}},
        {"locked note into the Scrapleaf folder", {locked}, scrapleafFolder, {prevent, 0, {locked}}},
        {"Scrapleaf note out of its folder", {quick}, home, {allowStep, 8, {quick}}},
        {"Scrapleaf note already there stays a source", {quick}, scrapleafFolder, {allow, 0, {}}},
        {"shared note to another account", {inWritable}, cloudNotes, {preventStep, 4, {inWritable}}},
        {"nothing valid to move", {htmlContext}, home, {prevent, 0, {}, true}},
        {"no valid destination", {plain}, htmlContext, {prevent, 0, {}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecision(c.sources, c.destination, c.expected);
    }
}

TEST_F(MoveDecision, TheFolderDepthLimitIsReachedByTheDestinationDepthPlusTheMovedLevels) {
    // Destination at depth 2 (Work/A/B); the limit is folderDepthLimit().
    auto a = makeFolder(work, "A"), b = makeFolder(a, "B");
    auto moved = makeFolder(home, "Moved");
    auto child = makeFolder(moved, "Child");
    (void)child;
    // 2 + 2 levels = 4: allowed below a limit of 5; one more level reaches it.
    expectDecision({moved}, b, {0, 0, {}});
    // Moved now spans three levels, so 2 + 3 = 5 meets the limit and the result becomes type 3
    // with step 1. The guilty object is the destination, not the folder being moved.
    makeFolder(child, "Grandchild");
    expectDecision({moved}, b, {3, 1, {b}});
}

TEST_F(MoveDecision, OnlyAStrictlyGreaterFindingReplacesTheDecision) {
    // The modern rules give (2, none) for a read-only share; the HTML notes' own (2, none)
    // finding does not replace it, and the guilty objects stay nil.
    auto plain = makeNote(work, "Plain");
    // One call takes sources from both stores, so the modern and the HTML rules each contribute a
    // finding to a single decision.
    auto decision = SVMoveDecision::make({plain, htmlNote}, theirs);
    EXPECT_EQ(decision->type(), 2u);
    EXPECT_FALSE(decision->guiltyObjects().has_value());
    EXPECT_FALSE(decision->shouldProceed());
    // Moving two notes into the Scrapleaf folder: proceed, but not a plain move.
    auto other = makeNote(home, "Other");
    // The table gives type 1 with step 7 for the same move, so a type with a step answers true to
    // shouldProceed and false to shouldMove.
    auto quick = SVMoveDecision::make({plain, other}, scrapleafFolder);
    EXPECT_TRUE(quick->shouldProceed());
    EXPECT_FALSE(quick->shouldMove());
}

TEST_F(MoveDecision, AnUnsharedFolderIsJudgedByItsContentsAndAnEmptyOneByItself) {
    auto empty = makeFolder(home, "Empty");
    auto full = makeFolder(home, "Full");
    auto locked = makeNote(full, "Locked");
    ASSERT_TRUE(locked->lockWithPassphrase("pw"));
    // The enclosing folder is neither locked nor shared, so the results below can come only from
    // what it holds: the locked note and this share root.
    auto nestedShare = makeFolder(full, "Nested share");
    nestedShare->setSharedRootObject(true);
    auto decision = SVMoveDecision::make({full}, shared);
    EXPECT_EQ(decision->type(), 3u);
    EXPECT_EQ(decision->additionalStep(), 3u);
    // Both lists name the objects found inside the folder, not the folder that was passed as the
    // source.
    EXPECT_EQ(decision->lockedObjectInSource(), SVMoveDecision::Objects{locked});
    EXPECT_EQ(decision->sharedObjectsInSource(), SVMoveDecision::Objects{nestedShare});
    auto judged = SVMoveDecision::make({empty}, shared)->sanitizedFilteredModernSourceObjects();
    // With nothing inside to stand for it, the empty folder remains as the object to judge;
    // otherwise the list would be empty.
    EXPECT_EQ(judged, SVMoveDecision::Objects{empty});
}

TEST_F(MoveDecision, AccountRulesAndManagedAccounts) {
    account->setManaged(true);
    auto plain = makeNote(work, "Plain");
    // The two extra arguments cause the refusal: the same move with their defaults, further down,
    // is not type 2.
    auto decision = SVMoveDecision::make({plain}, cloudNotes, false, true);
    EXPECT_EQ(decision->type(), 2u);
    ASSERT_TRUE(decision->guiltyObjects());
    // The blame falls on the account the note would leave, not on the note.
    EXPECT_EQ(*decision->guiltyObjects(), SVMoveDecision::Objects{account});
    // Allowed when the permission is given.
    EXPECT_NE(SVMoveDecision::make({plain}, cloudNotes)->type(), 2u);

    // An older account that keeps its notes: not to a modern account, but within itself.
    htmlLocal->setPreventMovingNotesToOtherAccounts(true);
    // Here too the guilty object is the source account, although the source passed in is a note.
    expectDecision({htmlNote}, home, {2, 0, {htmlLocal}});
    expectDecision({htmlNote}, htmlArchive, {0, 0, {}});
}

TEST_F(MoveDecision, OlderStoreObjects) {
    auto withAttachment = makeNote(work, "Photo");
    ASSERT_TRUE(withAttachment->addAttachmentWithData(NSData::fromString("x"), "a.txt"));
    auto locked = makeNote(work, "Locked");
    ASSERT_TRUE(locked->lockWithPassphrase("pw"));
    // Modern to HTML.
    expectDecision({withAttachment}, htmlNotes, {1, 5, {withAttachment}});
    // The attachment alone gives type 1 with step 5, as above. The locked note's type 3 is
    // greater, so it replaces that finding, and the guilty list holds the locked note only.
    expectDecision({withAttachment, locked}, htmlNotes, {3, 2, {locked}});
    expectDecision({work}, htmlNotes, {2, 0, {work}});
    // HTML to HTML: only when something would really move.
    expectDecision({htmlNote}, htmlNotes, {2, 0, {}, true});
    expectDecision({htmlArchive}, htmlNotes, {2, 0, {}, true});
    // Archive lies inside Notes, so this would put a folder into its own subfolder. Unlike the
    // modern case in the table, no guilty object is named.
    expectDecision({htmlNotes}, htmlArchive, {2, 0, {}, true});
    // htmlNote is already there but htmlOther is not, and one source that would really move is
    // enough to allow the whole set.
    expectDecision({htmlNote, htmlOther}, htmlNotes, {0, 0, {}});
    // HTML to modern smart folders is refused.
    expectDecision({htmlNote}, smart, {2, 0, {}, true});
    expectDecision({htmlNote}, account, {0, 0, {}});
}

TEST_F(MoveDecision, CopyThenDeleteRule) {
    auto unshared = makeNote(work, "Unshared");
    auto rootNote = makeNote(home, "Root");
    // The note is itself the share root and lies in an unshared folder, which differs from a note
    // that is shared through a folder above it.
    rootNote->setSharedRootObject(true);
    // Plans is a subfolder of the share root, so a move from here up to shared changes the folder
    // but stays within the same share.
    auto inShare = makeNote(plans, "In share");
    auto otherShare = makeFolder(account, "Other share");
    otherShare->setSharedRootObject(true);
    struct Case {
        const char* name;
        std::shared_ptr<SVCloudSyncingObject> object;
        std::shared_ptr<NSObject> destination;
        bool expected;
    };
    // The rows fit one rule: copy when the account or the enclosing share changes. A root note
    // moved between unshared folders changes neither, so the answer is false, while moving it into
    // a share gives it an enclosing one.
    const Case cases[] = {
        {"unshared between unshared folders", unshared, home, false},
        {"unshared into a share", unshared, shared, true},
        {"to another account", unshared, cloudNotes, true},
        {"to another account's top level", work, cloud, true},
        {"shared root to an unshared folder", rootNote, work, false},
        {"shared root into a share", rootNote, shared, true},
        {"within its share", inShare, shared, false},
        {"into another share", inShare, otherShare, true},
        {"out of its share", inShare, home, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SVMoveDecision::shouldCopyThenDeleteWhenMovingObject(c.object, c.destination), c.expected);
    }
    SVLogCapture log;
    // An HTML folder is not a destination this rule knows: it answers false and logs an error, so
    // the result alone does not tell this case from an ordinary move.
    EXPECT_FALSE(SVMoveDecision::shouldCopyThenDeleteWhenMovingObject(unshared, htmlNotes));
    EXPECT_TRUE(
        log.contains(SVLogLevel::Error, "shouldCopyThenDeleteWhenMovingObject received an unrecognized"));
}

TEST_F(MoveDecision, LockedSourcesLeftUnscreenedAreLoggedOnce) {
    std::vector<std::shared_ptr<SVNote>> locked;
    for (int i = 0; i < 3; ++i) {
        locked.push_back(makeNote(work, "Locked " + std::to_string(i)));
        ASSERT_TRUE(locked.back()->lockWithPassphrase("pw"));
    }
    // Into the folder they are already in: every source is filtered out and nothing screens
    // them again.
    SVLogCapture log;
    auto decision = SVMoveDecision::make({locked[0], locked[1], locked[2]}, work);
    EXPECT_EQ(decision->type(), 2u);
    // The filtering does not hide the notes from this query, which still reports all three.
    EXPECT_EQ(decision->lockedObjectInSource().size(), 3u);
    // Read only after the decision and the query above have both run, so a repeated message from
    // either would push the count past three.
    auto messages = log.messages(SVLogLevel::Error, "Move");
    // The count compares whole messages for equality and expects one for each of the three locked
    // notes, not one for the whole move.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "locked notes exist in sourceObject, but we failed to sanitize and screen."),
              3);
}

} // namespace
