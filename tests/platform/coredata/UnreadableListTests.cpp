// When the store cannot read an object's to-many list (an I/O error, a table another process is
// changing), the list reads as empty for the moment. A change made on top of that empty list, or
// a deletion whose rules walked it, must not be saved as if the list were really empty: the save
// fails and the store keeps what it had; once the list can be read again, the same change saves.
#include "CoreDataTestSupport.h"
#include "StoreFileSupport.h"
#include <fmt/format.h>
#include <functional>
#include <set>

namespace {

std::set<std::string> namesOf(const std::vector<std::shared_ptr<NSManagedObject>>& objects) {
    std::set<std::string> names;
    for (auto& object : objects) {
        names.insert(
            object->stringValueForKey("name").value_or(object->stringValueForKey("identifier").value_or("")));
    }
    return names;
}

class UnreadableListTest : public ::testing::Test {
public: // the cases below reach the store through the fixture
    // A store of a folder with two of three tags, and a note in it with two attachments.
    void makeStore(const std::string& name) {
        model = makeTestModel();
        path = directory.file(name + ".sqlite");
        auto coordinator = openSQLite(model, path);
        auto context = makeContext(coordinator);
        context->performBlockAndWait([&] {
            auto folder = context->insertNewObject("Folder");
            folder->setValue(NSAny(std::string("Kept")), "title");
            std::vector<std::shared_ptr<NSManagedObject>> tags;
            for (const char* name : {"red", "green", "blue"}) {
                auto tag = context->insertNewObject("Tag");
                tag->setValue(NSAny(std::string(name)), "name");
                tags.push_back(tag);
            }
            folder->setRelatedObjects("tags", {tags[0], tags[1]});
            auto note = context->insertNewObject("Note");
            note->setValue(NSAny(std::string("Holder")), "title");
            note->setRelatedObject("folder", folder);
            for (const char* identifier : {"first", "second"}) {
                auto attachment = context->insertNewObject("Attachment");
                attachment->setValue(NSAny(std::string(identifier)), "identifier");
                attachment->setRelatedObject("note", note);
            }
            expectSaved(*context);
            folderID = folder->objectID();
            blueID = tags[2]->objectID();
            noteID = note->objectID();
        });
    }

    // What the file holds, read by a coordinator of its own.
    std::set<std::string> storedTags() {
        std::set<std::string> names;
        auto context = makeContext(openSQLite(model, path));
        context->performBlockAndWait(
            [&] { names = namesOf((*context->existingObjectWithID(folderID))->relatedObjects("tags")); });
        return names;
    }
    int64_t storedAttachments() {
        return queryFileInteger(path, "SELECT count(*) FROM e_BaseAttachment WHERE saved = 1");
    }
    int64_t storedNotes() { return queryFileInteger(path, "SELECT count(*) FROM e_Note WHERE saved = 1"); }

    TemporaryDirectory directory;
    std::string path;
    std::shared_ptr<NSManagedObjectModel> model;
    std::shared_ptr<NSManagedObjectID> folderID, blueID, noteID;
};

// Each change is made while another process has the table of the list's links renamed, so that
// reading the list fails; the table is back before the save.
struct UnreadCase {
    const char* name;
    const char* table; // what the list is read from
    std::function<void(NSManagedObjectContext&, UnreadableListTest&)> change;
    std::function<void(UnreadableListTest&)> expectStoredBefore;
    std::function<void(UnreadableListTest&)> expectStoredAfter;
    bool mergedBeforeSave = false; // the changed folder merged with what the store holds first
};

TEST_F(UnreadableListTest, AChangeOnAListThatCouldNotBeReadIsRefusedAndSavesOnceItCanBeRead) {
    auto replaceTags = [](NSManagedObjectContext& context, UnreadableListTest& test) {
        auto folder = *context.existingObjectWithID(test.folderID);
        folder->setRelatedObjects("tags", {*context.existingObjectWithID(test.blueID)});
    };
    auto tagsAsBefore = [](UnreadableListTest& test) {
        EXPECT_EQ(test.storedTags(), (std::set<std::string>{"red", "green"}));
    };
    auto tagsReplaced = [](UnreadableListTest& test) {
        EXPECT_EQ(test.storedTags(), (std::set<std::string>{"blue"}));
    };
    const std::vector<UnreadCase> cases = {
        {"the tags replaced", "links", replaceTags, tagsAsBefore, tagsReplaced},
        {"the tags replaced, then merged", "links", replaceTags, tagsAsBefore, tagsReplaced, true},
        {"the note deleted with its attachments", "e_BaseAttachment",
         [](NSManagedObjectContext& context, UnreadableListTest& test) {
             context.deleteObject(*context.existingObjectWithID(test.noteID));
         },
         [](UnreadableListTest& test) {
             EXPECT_EQ(test.storedNotes(), 1);
             EXPECT_EQ(test.storedAttachments(), 2);
         },
         [](UnreadableListTest& test) {
             EXPECT_EQ(test.storedNotes(), 0);
             EXPECT_EQ(test.storedAttachments(), 0) << "the delete rule reached every attachment";
         }},
    };
    int number = 0;
    for (auto& unread : cases) {
        SCOPED_TRACE(unread.name);
        makeStore(fmt::format("case{}", ++number));
        auto context = makeContext(openSQLite(model, path));
        context->performBlockAndWait([&] {
            // Loaded before the table goes: only the list's own read fails.
            ASSERT_TRUE(context->existingObjectWithID(folderID));
            ASSERT_TRUE(context->existingObjectWithID(noteID));
            ASSERT_TRUE(context->existingObjectWithID(blueID));
            execFile(path, fmt::format("ALTER TABLE {0} RENAME TO {0}_away", unread.table));
            unread.change(*context, *this);
            execFile(path, fmt::format("ALTER TABLE {0}_away RENAME TO {0}", unread.table));
            if (unread.mergedBeforeSave) {
                auto other = makeContext(openSQLite(model, path));
                other->performBlockAndWait([&] {
                    (*other->existingObjectWithID(folderID))
                        ->setValue(NSAny(std::string("Elsewhere")), "title");
                    expectSaved(*other);
                });
                auto folder = *context->existingObjectWithID(folderID);
                context->refreshObject(folder, true);
                EXPECT_EQ(folder->stringValueForKey("title"), "Elsewhere");
            }

            auto saved = context->save();
            ASSERT_FALSE(saved.has_value()) << "a change resting on an unread list was saved";
            EXPECT_EQ(saved.error().code(), NSPersistentStoreSaveError);
            EXPECT_TRUE(context->hasChanges()) << "the refused change is still the context's";
            unread.expectStoredBefore(*this);

            context->rollback();
            unread.change(*context, *this);
            expectSaved(*context);
            unread.expectStoredAfter(*this);
        });
    }
}

// A list that could not be read once is read again when next used; an object whose unchanged
// list failed to read still saves its other changes.
TEST_F(UnreadableListTest, AFailedReadIsNotKeptAndLeavesOtherChangesSaveable) {
    makeStore("other");
    auto context = makeContext(openSQLite(model, path));
    context->performBlockAndWait([&] {
        auto folder = *context->existingObjectWithID(folderID);
        execFile(path, "ALTER TABLE links RENAME TO links_away");
        EXPECT_TRUE(folder->relatedObjects("tags").empty());
        folder->setValue(NSAny(std::string("Renamed")), "title");
        execFile(path, "ALTER TABLE links_away RENAME TO links");
        expectSaved(*context);
        EXPECT_EQ(namesOf(folder->relatedObjects("tags")), (std::set<std::string>{"red", "green"}));
    });
    EXPECT_EQ(storedTags(), (std::set<std::string>{"red", "green"}));
    auto reader = makeContext(openSQLite(model, path));
    reader->performBlockAndWait(
        [&] { EXPECT_EQ((*reader->existingObjectWithID(folderID))->stringValueForKey("title"), "Renamed"); });
}

} // namespace
