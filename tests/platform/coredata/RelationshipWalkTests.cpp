// A to-many relationship kept in its targets' rows is read by a walk of the index of that column.
// A writer, which lists the file's indexes at its open, names the index in the walk; a reader, a
// file without the index, or an index another process dropped after the open all read the same
// objects in the same order by the walk without the name.
#include "CoreDataTestSupport.h"
#include "coredata/detail/StoreBackend.h"
#include <mutex>

namespace {

// Every statement the store prepares while it is alive.
class PreparedStatements {
public:
    PreparedStatements() {
        coredata_detail::StoreBackend::preparedTestHook() = [this](sqlite3*, const std::string& sql) {
            std::lock_guard lock(_mutex);
            _statements.push_back(sql);
        };
    }
    ~PreparedStatements() { coredata_detail::StoreBackend::preparedTestHook() = nullptr; }
    PreparedStatements(const PreparedStatements&) = delete;
    PreparedStatements& operator=(const PreparedStatements&) = delete;

    size_t naming(const std::string& part) const {
        std::lock_guard lock(_mutex);
        return std::count_if(_statements.begin(), _statements.end(),
                             [&](const std::string& sql) { return sql.find(part) != std::string::npos; });
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _statements;
};

// Drops the store's own indexes from the file, as another process (or an earlier build) may.
void dropStoreIndexes(const std::string& path) {
    std::string sql;
    for (auto& name : queryFileLines(path, "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                           "name LIKE 'i\\_%' ESCAPE '\\'"))
        sql += "DROP INDEX \"" + name + "\";";
    ASSERT_FALSE(sql.empty());
    execFile(path, sql);
}

// A folder with notes in an order of their own and subfolders, a note with attachments (of two
// entities under an abstract one), an attachment with its media (one to one).
void fill(const std::string& path) {
    auto context = makeContext(openSQLite(makeTestModel(), path));
    context->performBlockAndWait([&] {
        auto trips = context->insertNewObject("Folder");
        trips->setValue(NSAny("Trips"), "title");
        auto other = context->insertNewObject("Folder");
        other->setValue(NSAny("Other"), "title");
        std::vector<std::shared_ptr<NSManagedObject>> notes;
        for (int i = 0; i < 6; ++i) {
            auto note = context->insertNewObject("Note");
            note->setValue(NSAny(fmt::format("note {}", i)), "title");
            notes.push_back(note);
        }
        other->setRelatedObjects("notes", {notes[1]});
        trips->setRelatedObjects("notes", {notes[5], notes[3], notes[0], notes[4], notes[2]});
        for (const char* title : {"Lisbon", "Aveiro", "Porto"}) {
            auto child = context->insertNewObject("Folder");
            child->setValue(NSAny(title), "title");
            child->setRelatedObject("parent", trips);
        }
        for (int i = 0; i < 4; ++i) {
            auto attachment = context->insertNewObject(i % 2 ? "InlineAttachment" : "Attachment");
            attachment->setValue(NSAny(fmt::format("attachment {}", i)), "identifier");
            attachment->setRelatedObject("note", notes[i == 3 ? 1 : 3]);
            if (i == 2) {
                auto media = context->insertNewObject("Media");
                media->setValue(NSAny("map.png"), "filename");
                attachment->setRelatedObject("media", media);
            }
        }
        expectSaved(*context);
    });
}

// What a fresh context reads of the relationships (a one to one from both sides: one of them reads
// it from the other's rows).
std::vector<std::string> answers(const std::shared_ptr<NSPersistentStoreCoordinator>& coordinator) {
    std::vector<std::string> lines;
    auto context = makeContext(coordinator);
    context->performBlockAndWait([&] {
        auto trips =
            fetchAll(*context, *request("Folder", NSPredicate::keyPathEquals("title", NSAny("Trips"))));
        if (trips.size() != 1) {
            lines.emplace_back("no folder");
            return;
        }
        auto line = [&](const std::string& what, const std::vector<std::shared_ptr<NSManagedObject>>& objects,
                        const char* key) {
            std::string text = what + ":";
            for (auto& object : objects)
                text += " " + object->stringValueForKey(key).value_or("<nil>");
            lines.push_back(text);
        };
        auto notes = trips.front()->relatedObjects("notes");
        line("notes", notes, "title");
        line("children", trips.front()->relatedObjects("children"), "title");
        if (notes.size() > 1) {
            auto attachments = notes[1]->relatedObjects("attachments");
            line("attachments", attachments, "identifier");
            for (auto& attachment : attachments)
                if (auto media = attachment->relatedObject("media"))
                    lines.push_back(media->stringValueForKey("filename").value_or("") + " of " +
                                    attachment->stringValueForKey("identifier").value_or(""));
        }
        auto media = fetchAll(*context, *request("Media"));
        if (media.size() == 1 && media.front()->relatedObject("attachment"))
            lines.push_back(
                "media of " +
                media.front()->relatedObject("attachment")->stringValueForKey("identifier").value_or(""));
    });
    return lines;
}

const std::vector<std::string> kExpected{"notes: note 5 note 3 note 0 note 4 note 2",
                                         "children: Lisbon Aveiro Porto",
                                         "attachments: attachment 0 attachment 1 attachment 2",
                                         "map.png of attachment 2", "media of attachment 2"};

TEST(RelationshipWalkTest, EveryOpenReadsTheSameObjectsInTheSameOrderWithTheWalksIndexOrWithout) {
    enum class Open { Writer, Reader };
    enum class Drop { Never, BeforeTheOpen, AfterTheOpen, AfterAFirstRead };
    struct Case {
        const char* name;
        Open open;
        Drop drop;
        bool walksNameTheirIndex;
    };
    const Case cases[] = {
        {"a writer of a file with the indexes", Open::Writer, Drop::Never, true},
        {"a reader of a file with the indexes (it does not list them)", Open::Reader, Drop::Never, false},
        {"a reader of a file without the indexes", Open::Reader, Drop::BeforeTheOpen, false},
        {"a writer whose indexes another process dropped after its open", Open::Writer, Drop::AfterTheOpen,
         false},
        {"a writer whose indexes another process dropped after its first walks", Open::Writer,
         Drop::AfterAFirstRead, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const std::string path = directory.file("notes.sqlite");
        fill(path);
        if (c.drop == Drop::BeforeTheOpen)
            dropStoreIndexes(path);
        PreparedStatements prepared;
        auto model = makeTestModel();
        auto coordinator = c.open == Open::Writer ? openSQLite(model, path) : openSQLiteReadOnly(model, path);
        if (c.drop == Drop::AfterAFirstRead) {
            EXPECT_EQ(answers(coordinator), kExpected) << "before the drop";
        }
        if (c.drop == Drop::AfterTheOpen || c.drop == Drop::AfterAFirstRead)
            dropStoreIndexes(path);
        EXPECT_EQ(answers(coordinator), kExpected);
        // And again, with the statements the first reads left prepared.
        EXPECT_EQ(answers(coordinator), kExpected);
        EXPECT_EQ(prepared.naming(" INDEXED BY \"i_") > 0, c.walksNameTheirIndex);
    }
}

} // namespace
