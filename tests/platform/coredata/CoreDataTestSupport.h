/*
 * Gives the Core Data tests a common schema, short ways to open stores and fetch, and tools to
 * look at a store from outside. A test usually builds the model, opens a coordinator over it,
 * makes one or more contexts on that coordinator, and then inserts, saves and fetches. Opening a
 * second coordinator on the same path acts like another process. The direct SQLite helpers go
 * around Core Data, to check what the file really holds or to give it an older layout. The
 * recorder at the end collects notifications that may arrive on other threads.
 */
#pragma once
// A small note model and store helpers shared by the Core Data tests.
#include "StoreFileSupport.h"
#include "coredata/CoreData.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "support/TemporaryDirectory.h"
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <vector>

class TestAccount : public NSManagedObject {
public:
    std::string name() const { return stringValueForKey("name").value_or(""); }
};
class TestFolder : public NSManagedObject {
public:
    std::string title() const { return stringValueForKey("title").value_or(""); }
};
class TestNote : public NSManagedObject {
public:
    // A missing title reads as "", so this cannot tell nil from an empty string; titlesOf can.
    std::string title() const { return stringValueForKey("title").value_or(""); }
    std::shared_ptr<TestFolder> folder() const { return relatedObject<TestFolder>("folder"); }
    // Counted per instance by the overrides below, so a test can check how often the context
    // called each hook on this object.
    int awakeFromFetchCount = 0;
    int willSaveCount = 0;

protected:
    void awakeFromFetch() override { ++awakeFromFetchCount; }
    void willSave() override { ++willSaveCount; }
};
// Adds no members. The two attachment classes below derive from it, as their entities do from
// BaseAttachment, so a relationship typed with the base can hold either.
class TestBaseAttachment : public NSManagedObject {};
// Records the keys the context said changed (by a merge, a refetch or a read of what was not loaded).
class ChangeRecordingObject : public NSManagedObject {
public:
    // Keys are kept in the order they were reported, repeats included.
    std::vector<std::string> changedKeys;

protected:
    void didChangeValueForKey(const std::string& key) override { changedKeys.push_back(key); }
};
class TestAttachment : public TestBaseAttachment {};
class TestInlineAttachment : public TestBaseAttachment {};

// Account <->> Folder <->> Note (ordered) <->> BaseAttachment {Attachment, InlineAttachment};
// Folder <<->> Tag (many-to-many), Folder <->> Folder (ordered children), Attachment <-> Media.
// `noteTitleIndex`: the options a substring index of the notes' titles folds under (none: no index).
inline std::shared_ptr<NSManagedObjectModel>
makeTestModel(std::optional<uint64_t> noteTitleIndex = std::nullopt) {
    auto model = NSManagedObjectModel::make();

    // Relationships name their destination and inverse as strings, so an entity can refer to one
    // that is added to the model later, as Account does here with Folder.
    auto account = NSEntityDescription::make("Account");
    account->setManagedObjectClass<TestAccount>();
    account->addAttribute({.name = "name", .type = NSAttributeType::String});
    account->addRelationship({.name = "folders",
                              .destinationEntityName = "Folder",
                              .inverseName = "account",
                              .toMany = true,
                              .deleteRule = NSDeleteRule::Cascade});
    model->addEntity(account);

    auto folder = NSEntityDescription::make("Folder");
    folder->setManagedObjectClass<TestFolder>();
    folder->addAttribute({.name = "title", .type = NSAttributeType::String});
    folder->addAttribute({.name = "identifier", .type = NSAttributeType::UUID, .indexed = true});
    folder->addRelationship(
        {.name = "account", .destinationEntityName = "Account", .inverseName = "folders"});
    // Deny makes deleting a folder fail while it still has notes, whereas the children below are
    // deleted along with their parent.
    folder->addRelationship({.name = "notes",
                             .destinationEntityName = "Note",
                             .inverseName = "folder",
                             .toMany = true,
                             .ordered = true,
                             .deleteRule = NSDeleteRule::Deny});
    // To-many on both sides, with no order, unlike the folder's notes and children.
    folder->addRelationship(
        {.name = "tags", .destinationEntityName = "Tag", .inverseName = "folders", .toMany = true});
    folder->addRelationship({.name = "parent", .destinationEntityName = "Folder", .inverseName = "children"});
    folder->addRelationship({.name = "children",
                             .destinationEntityName = "Folder",
                             .inverseName = "parent",
                             .toMany = true,
                             .ordered = true,
                             .deleteRule = NSDeleteRule::Cascade});
    model->addEntity(folder);

    auto tag = NSEntityDescription::make("Tag");
    tag->addAttribute({.name = "name", .type = NSAttributeType::String});
    tag->addRelationship(
        {.name = "folders", .destinationEntityName = "Folder", .inverseName = "tags", .toMany = true});
    model->addEntity(tag);

    auto note = NSEntityDescription::make("Note");
    note->setManagedObjectClass<TestNote>();
    // With the default nullopt no substring index is asked for; a test that wants one passes its
    // options to makeTestModel.
    note->addAttribute(
        {.name = "title", .type = NSAttributeType::String, .substringIndexOptions = noteTitleIndex});
    // The only attribute in the model marked unique, so two notes with the same identifier are a
    // conflict; a folder's identifier is just indexed.
    note->addAttribute(
        {.name = "identifier", .type = NSAttributeType::UUID, .indexed = true, .unique = true});
    // Indexed while `zoom` below is not, which lets tests compare the same kind of query with and
    // without an index.
    note->addAttribute({.name = "modificationDate", .type = NSAttributeType::Date, .indexed = true});
    note->addAttribute({.name = "pinned", .type = NSAttributeType::Boolean, .defaultValue = NSAny(false)});
    note->addAttribute({.name = "viewType", .type = NSAttributeType::Integer16, .defaultValue = NSAny(0)});
    note->addAttribute({.name = "zoom", .type = NSAttributeType::Double});
    note->addAttribute({.name = "document", .type = NSAttributeType::Binary, .storedLazily = true});
    note->addRelationship({.name = "folder", .destinationEntityName = "Folder", .inverseName = "notes"});
    note->addRelationship({.name = "attachments",
                           .destinationEntityName = "BaseAttachment",
                           .inverseName = "note",
                           .toMany = true,
                           .deleteRule = NSDeleteRule::Cascade});
    model->addEntity(note);

    auto base = NSEntityDescription::make("BaseAttachment");
    base->setManagedObjectClass<TestBaseAttachment>();
    // Abstract, so notes are attached through the two concrete entities that follow, which inherit
    // `identifier` and `note` from this one.
    base->setAbstract(true);
    base->addAttribute({.name = "identifier", .type = NSAttributeType::String});
    base->addRelationship({.name = "note", .destinationEntityName = "Note", .inverseName = "attachments"});
    model->addEntity(base);

    auto attachment = NSEntityDescription::make("Attachment");
    attachment->setSuperentityName("BaseAttachment");
    attachment->setManagedObjectClass<TestAttachment>();
    attachment->addAttribute({.name = "typeUTI", .type = NSAttributeType::String});
    attachment->addRelationship({.name = "media",
                                 .destinationEntityName = "Media",
                                 .inverseName = "attachment",
                                 .deleteRule = NSDeleteRule::Cascade});
    model->addEntity(attachment);

    auto inlineAttachment = NSEntityDescription::make("InlineAttachment");
    inlineAttachment->setSuperentityName("BaseAttachment");
    inlineAttachment->setManagedObjectClass<TestInlineAttachment>();
    inlineAttachment->addAttribute({.name = "displayText", .type = NSAttributeType::String});
    model->addEntity(inlineAttachment);
    // No class is set for Media, nor for Tag above, so tests use their objects through key-value
    // access.
    auto media = NSEntityDescription::make("Media");
    media->addAttribute({.name = "filename", .type = NSAttributeType::String});
    media->addRelationship(
        {.name = "attachment", .destinationEntityName = "Attachment", .inverseName = "media"});
    model->addEntity(media);
    return model;
}

// A coordinator over the shared test model with one SQLite store (as one process would open it).
inline std::shared_ptr<NSPersistentStoreCoordinator>
openSQLite(const std::shared_ptr<NSManagedObjectModel>& model, const std::string& path) {
    auto coordinator = NSPersistentStoreCoordinator::make(model);
    auto store = coordinator->addPersistentStore(NSSQLiteStoreType, path);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the caller still gets a coordinator, but one
    // without this store.
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().description());
    return coordinator;
}

// The same store opened as a reader opens it: read only, nothing written to the file.
inline std::shared_ptr<NSPersistentStoreCoordinator>
openSQLiteReadOnly(const std::shared_ptr<NSManagedObjectModel>& model, const std::string& path) {
    auto coordinator = NSPersistentStoreCoordinator::make(model);
    auto store = coordinator->addPersistentStore(
        NSSQLiteStoreType, path, NSDictionary{{NSReadOnlyPersistentStoreOption, NSAny(true)}});
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().description());
    return coordinator;
}

inline std::shared_ptr<NSManagedObjectContext>
makeContext(const std::shared_ptr<NSPersistentStoreCoordinator>& coordinator,
            NSManagedObjectContextConcurrencyType type = NSPrivateQueueConcurrencyType) {
    // A new context on every call, with no objects registered yet. That is why tests make a second
    // one to see what the store answers.
    auto context = NSManagedObjectContext::make(type);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

inline std::shared_ptr<NSFetchRequest> request(const std::string& entity,
                                               std::shared_ptr<NSPredicate> predicate = nullptr,
                                               std::vector<NSSortDescriptor> sorts = {},
                                               NSUInteger limit = 0) {
    // With the defaults this asks for all objects of the entity in no stated order; a limit of 0
    // means no limit.
    auto fetch = NSFetchRequest::fetchRequestWithEntityName(entity);
    fetch->setPredicate(std::move(predicate));
    fetch->setSortDescriptors(std::move(sorts));
    fetch->setFetchLimit(limit);
    return fetch;
}

// A failed fetch is recorded and gives an empty list, so the test runs on. Callers that index into
// the result assert its size first.
template <class T = NSManagedObject>
std::vector<std::shared_ptr<T>> fetchAll(NSManagedObjectContext& context, const NSFetchRequest& fetch) {
    auto result = context.fetch<T>(fetch);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().description());
    return result ? *result : std::vector<std::shared_ptr<T>>{};
}

// Keeps the order of the objects, so it can check sorted fetches and ordered relationships. A
// missing title shows as "<nil>", apart from an empty one.
template <class T> std::vector<std::string> titlesOf(const std::vector<std::shared_ptr<T>>& objects) {
    std::vector<std::string> titles;
    for (auto& object : objects) {
        titles.push_back(object->stringValueForKey("title").value_or("<nil>"));
    }
    return titles;
}

// Reads one number from the store's file directly, as an outside tool would (-1 when the query
// answers nothing).
inline int64_t queryFileInteger(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    int64_t value = -1;
    // The value stays -1 both when the statement cannot be prepared and when it has no row, so -1
    // as a real answer looks the same.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    }
    // Finalized before the close, because sqlite3_close refuses while a statement is open.
    // Finalizing the null pointer left by a failed prepare does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// The key of the file's table of objects: its columns, and " without rowid" when it is the table's
// only key ("entity, pk without rowid" now; "pk" in files of earlier builds).
inline const std::string kObjectsKeyedByEntity = "entity, pk without rowid";
inline std::string objectsKey(const std::string& path) {
    auto lines = queryFileLines(
        path,
        "SELECT (SELECT group_concat(name, ', ') FROM (SELECT name FROM pragma_table_info('objects')"
        " WHERE pk > 0 ORDER BY pk)) || CASE WHEN sql LIKE '%WITHOUT ROWID' THEN ' without rowid' ELSE ''"
        " END FROM sqlite_master WHERE name = 'objects'");
    return lines.empty() ? "" : lines.front();
}

// Gives the file the table of objects of earlier builds: one row per object by pk, the pks given
// by AUTOINCREMENT (its counter at `highestGiven`), and an index of the rows by entity.
inline void makeObjectsTableOlder(const std::string& path, int64_t highestGiven) {
    // One transaction, so the file never shows a half-changed layout. The rows are copied before
    // the old table is dropped, and the new one then takes its name. Writing the counter by hand
    // makes SQLite go on above it even if the rows end lower: with a highest pk of 5 and
    // `highestGiven` 9, the next one is 10.
    execFile(path,
             fmt::format("BEGIN;"
                         "CREATE TABLE older (pk INTEGER PRIMARY KEY AUTOINCREMENT, entity TEXT NOT NULL);"
                         "INSERT INTO older (pk, entity) SELECT pk, entity FROM objects;"
                         "DROP TABLE objects; ALTER TABLE older RENAME TO objects;"
                         "CREATE INDEX objects_by_entity ON objects (entity, pk);"
                         "DELETE FROM sqlite_sequence; INSERT INTO sqlite_sequence VALUES ('objects', {});"
                         "DELETE FROM store_metadata WHERE key LIKE 'pks:%';"
                         "COMMIT;",
                         highestGiven));
}

inline void expectSaved(NSManagedObjectContext& context) {
    auto saved = context.save();
    // A failed ASSERT leaves only this helper. The test is marked as failed, but the caller goes
    // on after the call.
    ASSERT_TRUE(saved.has_value()) << saved.error().description();
}

// Collects the notifications of one name from one object while alive.
class NotificationRecorder {
public:
    NotificationRecorder(const std::string& name, const NSAny& object) {
        // Registered in the constructor's body, when the mutex and the vector already exist, since
        // a notification may arrive at once. With no queue given, the block runs on the thread
        // that posts, which can be a context's own queue, hence the lock.
        _token = NSNotificationCenter::defaultCenter()->addObserverForName(
            name, object, nullptr, [this](const NSNotification& notification) {
                std::lock_guard lock(_mutex);
                _notifications.push_back(notification);
            });
    }
    // The observer block holds `this`, so it has to be removed before the members it writes to are
    // destroyed.
    ~NotificationRecorder() { NSNotificationCenter::defaultCenter()->removeObserver(_token); }
    // Returns a copy made under the lock, so a test can go through it while more notifications
    // arrive. Later ones need a new call.
    std::vector<NSNotification> notifications() const {
        std::lock_guard lock(_mutex);
        return _notifications;
    }

private:
    std::shared_ptr<NSObject> _token;
    // Mutable so that the const accessor can lock it.
    mutable std::mutex _mutex;
    std::vector<NSNotification> _notifications;
};
