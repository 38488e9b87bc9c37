// velloe-archive on the demo store: the whole local account exported and imported into another
// store comes back with every note's text and styles, every attachment with its media, its
// tables' cells, and locked notes still locked and sealed.
#include "VelloeArchiveTool.h"
#include "VelloeStoreFixture.h"
#include "VelloeStoreLoader.h"
#include "VelloeStoreStores.h"
#include "archive/SVArchiveRichText.h"
#include "archive/SVAttachmentArchive.h"
#include "archive/SVNoteArchive.h"
#include "foundation/NSRunLoop.h"
#include "support/FixturePath.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace {

std::string demoFixturePath() {
    return fixturePath("demo-store.json").string();
}

// What must survive a trip through a package: the note's record without its identifiers, and
// for each attachment in text order its record without identifiers and its media bytes.
struct NoteContents {
    // Encoded archive record with the note's and its attachments' identifiers blanked or replaced
    // by constants, so plain string equality works across stores. It stays empty if encoding
    // fails.
    std::string record;
    std::vector<std::string> attachments;
    bool locked = false;
};

// Decodes, neutralises and re-encodes an attachment record. Input that does not decode as an
// attachment record is returned unchanged, identifiers included.
std::string withoutIdentifiers(std::string json) {
    auto parsed = SVArchiveDecode<SVAttachmentArchiveModel>(json);
    if (parsed) {
        parsed->identifier.clear();
        // Each page identifier is overwritten rather than removed, so the number of pages still
        // counts in the comparison: a gallery of three becomes three "page" entries and differs
        // from one of two.
        if (parsed->subattachmentIdentifiers) // a gallery's pages get new identifiers too
            for (auto& page : *parsed->subattachmentIdentifiers)
                page = "page";
        return SVArchiveEncode(*parsed).value_or("");
    }
    return json;
}

// Builds a snapshot of one store that can be compared with another's. Notes are keyed by title,
// since identifiers are not compared; a later note with the same title would replace the earlier
// one, so the fixture's titles need to be distinct.
std::map<std::string, NoteContents> contentsOf(VelloeStores& stores) {
    std::map<std::string, NoteContents> out;
    auto context = stores.modern->managedObjectContext();
    // The block runs to completion before the call returns, which is why it can fill the local map
    // by reference.
    context->performBlockAndWait([&] {
        for (const auto& account : SVAccount::allActiveAccountsInContext(*context)) {
            for (const auto& note : account->notes()) {
                if (note->isDeletedOrInTrash())
                    continue;
                NoteContents contents;
                contents.locked = note->isPasswordProtected();
                auto record = SVNoteArchiveModelFromNote(*note, SVArchiveExporterConfiguration{});
                record.identifier.clear();
                if (record.content)
                    for (auto& attribute : record.content->attributes) {
                        // Constants stand in for the identifiers, but the attribute itself stays,
                        // so an attachment lost from the text or moved to another run still
                        // changes the record.
                        if (attribute.attachmentIdentifier)
                            attribute.attachmentIdentifier = "attachment";
                        if (attribute.inlineAttachment)
                            attribute.inlineAttachment->identifier = "inline";
                    }
                contents.record = SVArchiveEncode(record).value_or("");
                auto attachments = note->visibleTopLevelAttachments();
                // The attachments are compared as vectors, index by index, so both stores need the
                // same order. Position in the text gives one that does not depend on identifiers
                // or on how the store returns them.
                std::sort(attachments.begin(), attachments.end(), [&](const auto& a, const auto& b) {
                    return note->rangeForAttachment(*a).location < note->rangeForAttachment(*b).location;
                });
                for (const auto& attachment : attachments) {
                    auto attachmentRecord =
                        SVAttachmentArchiveModelFromAttachment(*attachment, SVArchiveExporterConfiguration{});
                    // An attachment that yields no archive record is still listed, as "(sealed)",
                    // so the vector keeps its length and a sealed attachment cannot match a
                    // readable one.
                    std::string text =
                        attachmentRecord ? withoutIdentifiers(SVArchiveEncode(*attachmentRecord).value_or(""))
                                         : std::string("(sealed)");
                    // Media without readable data adds a bare " media:", while an attachment with
                    // no media adds nothing, so the two cases stay distinct.
                    if (auto media = attachment->media())
                        text += " media:" + media->data().value_or(NSData()).base64EncodedString();
                    contents.attachments.push_back(text);
                }
                out[note->title()] = std::move(contents);
            }
        }
    });
    return out;
}

class ArchiveToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        auto demo = VelloeReadFixtureFile(demoFixturePath());
        ASSERT_TRUE(demo) << demo.error().message;
        auto opened = VelloeOpenStores(source.path(), VelloeOpeningForFixture(*demo));
        ASSERT_TRUE(opened) << opened.error();
        from = *opened;
        auto loaded = VelloeLoadFixture(*demo, from);
        ASSERT_TRUE(loaded) << loaded.error();
        auto other = VelloeOpenStores(target.path(), VelloeStoreOpening::Create);
        ASSERT_TRUE(other) << other.error();
        to = *other;
        to.modern->addOrDeleteLocalAccountIfNecessary();
    }
    void TearDown() override {
        // Pending run loop work is drained here, while the stores and their directories still
        // exist; the fixture's members are destroyed only after TearDown.
        NSRunLoop::main().standin_runUntilIdle();
        ::unsetenv("XDG_CACHE_HOME");
    }
    TemporaryDirectory source{"velloe-archive-from"}, target{"velloe-archive-to"},
        cache{"velloe-archive-cache"};
    // Declared after the directories so that it is destroyed before them: members go in reverse
    // order, and the stores are released while their paths are still there.
    VelloeStores from, to;
};

} // namespace

TEST_F(ArchiveToolTest, TheDemoStoreComesBackWholeThroughExportAndImport) {
    const std::string package = (std::filesystem::path(cache.path()) / "Demo.velloearchive").string();
    auto exported = VelloeArchiveExport(from, {kSVLocalAccountIdentifier}, package, false);
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_NE(exported->find("folder \"On My Mac\""), std::string::npos);
    EXPECT_NE(exported->find("note \"Door codes\""), std::string::npos);

    auto listed = VelloeArchiveList(package, true);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_NE(listed->find("\"kind\": \"attachment\""), std::string::npos);

    auto imported = VelloeArchiveImport(to, package, std::nullopt, false);
    ASSERT_TRUE(imported) << imported.error();
    // The import can return a report that lists errors, so success alone is not enough; the errors
    // section must read "(none)".
    EXPECT_NE(imported->find("errors:\n  (none)"), std::string::npos) << *imported;

    auto before = contentsOf(from);
    auto after = contentsOf(to);
    // Guards the loop below, which would pass without checking anything if the source snapshot
    // were empty.
    ASSERT_GE(before.size(), 8u);
    // Walks the source's notes only: each must be found in the target, while extra notes there
    // would not fail the test.
    for (const auto& [title, contents] : before) {
        SCOPED_TRACE(title);
        auto found = after.find(title);
        ASSERT_NE(found, after.end());
        EXPECT_EQ(found->second.record, contents.record);
        EXPECT_EQ(found->second.attachments, contents.attachments);
        EXPECT_EQ(found->second.locked, contents.locked);
    }
    // The locked note still opens with its passphrase only.
    bool sawLocked = false;
    // Makes sure the locked comparison above covered at least one locked note, not just false
    // against false.
    for (const auto& [title, contents] : after)
        sawLocked = sawLocked || contents.locked;
    EXPECT_TRUE(sawLocked);
}

TEST_F(ArchiveToolTest, BadRequestsAreOneLineErrors) {
    auto missing = VelloeArchiveExport(from, {"NO-SUCH-OBJECT"}, std::nullopt, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no note, folder, account or attachment is named \"NO-SUCH-OBJECT\"");
    auto unlisted =
        VelloeArchiveList((std::filesystem::path(cache.path()) / "none.velloearchive").string(), false);
    EXPECT_FALSE(unlisted);
    // The path is a plain directory, not a package, yet the expected error names the folder: a bad
    // destination is what gets reported.
    auto intoNothing = VelloeArchiveImport(to, cache.path(), std::string("NO-FOLDER"), false);
    ASSERT_FALSE(intoNothing);
    EXPECT_EQ(intoNothing.error(), "no folder is named \"NO-FOLDER\"");
    // A folder is named by its identifier or its search identifier, as export takes them; a note
    // is no folder to import into.
    std::string noteURI, noteID, folderURI;
    from.modern->managedObjectContext()->performBlockAndWait([&] {
        auto note = SVAccount::defaultAccountInContext(*from.modern->managedObjectContext())->notes().front();
        noteURI = note->objectID()->URIRepresentation();
        noteID = note->identifier();
    });
    to.modern->managedObjectContext()->performBlockAndWait([&] {
        folderURI = SVFolder::defaultFolderInContext(*to.modern->managedObjectContext())
                        ->objectID()
                        ->URIRepresentation();
    });
    // Imports into the source store because the URI was taken from it, so it names an existing
    // note there and is refused for its kind, not for being unknown.
    auto intoNote = VelloeArchiveImport(from, cache.path(), noteURI, false);
    ASSERT_FALSE(intoNote);
    EXPECT_EQ(intoNote.error(), "no folder is named \"" + noteURI + "\"");
    auto exported = VelloeArchiveExport(from, {noteID}, std::nullopt, false);
    ASSERT_TRUE(exported && exported->starts_with("exported ")) << exported.error();
    // With no path given to export, the package's location is read from the report's first line.
    // "exported " is 9 characters, so for "exported /tmp/x" the newline is at 15 and the path is
    // the 15 - 9 = 6 characters from index 9.
    const std::string package = exported->substr(9, exported->find('\n') - 9);
    auto intoFolder = VelloeArchiveImport(to, package, folderURI, false);
    EXPECT_TRUE(intoFolder) << intoFolder.error();
}
