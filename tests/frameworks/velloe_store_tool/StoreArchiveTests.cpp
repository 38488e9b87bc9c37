// `velloe-store show ID --archive-record` and `--round-trip` on the demo store.
#include "VelloeStoreArchive.h"
#include "VelloeStoreFixture.h"
#include "VelloeStoreLoader.h"
#include "foundation/NSRunLoop.h"
#include "support/FixturePath.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>

namespace {
std::string demoFixture() {
    return fixturePath("demo-store.json").string();
}

// SetUp gives each test a new folder with both stores loaded from the demo fixture. The tests then
// only read it: a round trip reports the differences as text, one line per field that changed.
class StoreArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The call is static and belongs to no store, so it is made before the load and again in
        // TearDown, to keep one test's unlocked notes from reaching the next.
        SVCryptor::deauthenticateAllNotes();
        auto opened = VelloeOpenStores(folder.path(), VelloeStoreOpening::CreateWithHTML);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        stores = *opened;
        auto demo = VelloeReadFixtureFile(demoFixture());
        ASSERT_TRUE(demo.has_value());
        // A fatal failure here or above skips the test body, so no test runs on a half-loaded
        // store; TearDown still runs.
        ASSERT_TRUE(VelloeLoadFixture(*demo, stores).has_value());
    }
    void TearDown() override {
        SVCryptor::deauthenticateAllNotes();
        // TearDown comes before the members are destroyed, so work still queued on the main run
        // loop finishes while the stores and their folder exist.
        NSRunLoop::main().standin_runUntilIdle();
    }
    // Declared before the stores because members are destroyed in reverse order: the stores are
    // let go first, the folder last.
    TemporaryDirectory folder;
    VelloeStores stores;
};
} // namespace

TEST_F(StoreArchiveTest, RecordsPrintAndRoundTripToTheirIdentifierAlone) {
    // A plain note with checklists and a locked note (its text never printed).
    const std::string plain = "D0A1C0DE-0001-4000-8000-000000000001";
    const std::string locked = "D0A1C0DE-0001-4000-8000-000000000003";
    auto record = VelloeShowArchiveRecord(stores, plain, VelloeArchiveShow::Record);
    ASSERT_TRUE(record.has_value()) << record.error();
    // This also fixes the key order: the type comes first, then the identifier.
    EXPECT_TRUE(record->starts_with(R"({"typeIdentifier":"com.corvane.velloe.note","identifier":")" + plain));
    EXPECT_NE(record->find(R"("name":"CHECKLIST")"), std::string::npos);

    auto lockedRecord = VelloeShowArchiveRecord(stores, locked, VelloeArchiveShow::Record);
    ASSERT_TRUE(lockedRecord.has_value());
    EXPECT_NE(lockedRecord->find(R"("encryptedData":{)"), std::string::npos);
    // The quotes are part of the search, so only the whole word counts as a find, not a longer key
    // that contains it.
    EXPECT_EQ(lockedRecord->find(R"("content")"), std::string::npos);

    for (const auto& identifier : {plain, locked}) {
        auto differences = VelloeShowArchiveRecord(stores, identifier, VelloeArchiveShow::RoundTrip);
        ASSERT_TRUE(differences.has_value()) << differences.error();
        EXPECT_TRUE(differences->starts_with("identifier: \"" + identifier + "\" -> ")) << *differences;
        // Each line ends in a newline, so a count of 1 means that the identifier is the sole field
        // that differs. A second changed field would make it 2.
        EXPECT_EQ(std::count(differences->begin(), differences->end(), '\n'), 1) << *differences;
    }
    // An unknown identifier must give an error, not an empty record.
    EXPECT_FALSE(VelloeShowArchiveRecord(stores, "no-such-note", VelloeArchiveShow::Record).has_value());
}

TEST_F(StoreArchiveTest, FoldersAndAttachmentsRoundTripToTheirIdentifierAlone) {
    const std::string travel = "D0A1C0DE-0002-4000-8000-000000000003";
    std::vector<std::string> names{travel};
    std::set<std::string> galleries;
    auto context = stores.modern->managedObjectContext();
    // The block has finished when the call returns, so both lists are full below. They keep
    // identifier strings, not objects, which can be used outside the context's block.
    context->performBlockAndWait([&] {
        // Every attachment of the demo's open notes: pictures, PDFs, a movie, links, tables (their
        // cells keep who wrote them) and galleries (whose pages come back as new pages).
        for (const auto& note : SVAccount::defaultAccountInContext(*context)->notes()) {
            if (note->isPasswordProtected())
                continue;
            for (const auto& attachment : note->visibleTopLevelAttachments()) {
                names.push_back(attachment->identifier());
                if (attachment->isGallery())
                    galleries.insert(attachment->identifier());
            }
        }
    });
    // The folder itself is one of the names, so 10 means at least nine attachments.
    ASSERT_GE(names.size(), 10u);
    // Without a gallery the two-line branch below would never be tested.
    ASSERT_FALSE(galleries.empty());
    auto folderRecord = VelloeShowArchiveRecord(stores, travel, VelloeArchiveShow::Record);
    ASSERT_TRUE(folderRecord.has_value()) << folderRecord.error();
    EXPECT_TRUE(folderRecord->starts_with(R"({"typeIdentifier":"com.corvane.velloe.folder")"))
        << *folderRecord;
    for (const auto& name : names) {
        auto differences = VelloeShowArchiveRecord(stores, name, VelloeArchiveShow::RoundTrip);
        ASSERT_TRUE(differences.has_value()) << differences.error();
        EXPECT_TRUE(differences->starts_with("identifier: \"" + name + "\" -> ")) << *differences;
        if (galleries.contains(name)) {
            // The leading newline asks for this field at the start of a later line, after the
            // identifier's.
            EXPECT_NE(differences->find("\nsubattachmentIdentifiers: "), std::string::npos) << *differences;
            EXPECT_EQ(std::count(differences->begin(), differences->end(), '\n'), 2) << *differences;
        } else {
            EXPECT_EQ(std::count(differences->begin(), differences->end(), '\n'), 1) << *differences;
        }
    }
}

// `velloe-store show ID --round-trip`, run as the user runs it: every open note of the demo,
// those whose text holds attachments (pictures, a PDF, a movie, links, tables, a gallery, a
// drawing) among them, comes back with its text whole, attachment runs included: the only line
// is the new object's identifier.
TEST_F(StoreArchiveTest, EveryOpenNoteRoundTripsWithItsAttachmentRunsThroughTheProgram) {
    std::vector<std::string> notes;
    size_t withAttachments = 0;
    auto context = stores.modern->managedObjectContext();
    context->performBlockAndWait([&] {
        for (const auto& note : SVAccount::defaultAccountInContext(*context)->notes()) {
            if (note->isPasswordProtected())
                continue;
            notes.push_back(note->identifier());
            // Counts notes, not attachments: a note with three pictures adds 1.
            withAttachments += note->visibleTopLevelAttachments().empty() ? 0 : 1;
        }
    });
    ASSERT_GE(withAttachments, 5u);
    for (const auto& identifier : notes) {
        SCOPED_TRACE(identifier);
        // The program opens the same folder from its own process, so it sees only what the load
        // has saved. Error output joins the pipe, so a stray warning also breaks the line count
        // below.
        const std::string command = std::string(VELLOE_STORE_TOOL_PATH) + " --store '" + folder.path() +
                                    "' show " + identifier + " --round-trip 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string output;
        char buffer[4096];
        // Reads until the program closes its output, and before pclose, so that a long output
        // cannot block it on a full pipe. The buffer has no terminating null, hence the explicit
        // length.
        while (size_t read = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, read);
        const int status = pclose(pipe);
        // pclose gives a wait status, not an exit code, so a normal exit is checked before the
        // code is taken from it.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_TRUE(output.starts_with("identifier: \"" + identifier + "\" -> ")) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
}
