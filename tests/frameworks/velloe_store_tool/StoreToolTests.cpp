// The velloe-store tool: the demo fixture loads with everything it promises, bad fixtures are
// refused with the place named and nothing loaded, and the command line answers with the
// documented exit status.
#include "VelloeStoreFixture.h"
#include "VelloeStoreListing.h"
#include "VelloeStoreLoader.h"
#include "VelloeStoreStores.h"
#include "coredata/CoreData.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "support/FixturePath.h"
#include "support/TemporaryDirectory.h"
#include "velloe_html/NFAttachment.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTFont.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// The fixture's media files are named relative to its own folder, so the demo is read where it
// lies in the source tree and is not copied into the temporary folder.
std::string demoFixturePath() {
    return testSourceDirectory() + "/fixtures/demo-store.json";
}

// Joins the raw bytes of the regular files below the folder into one string, so a test can ask
// whether a text reached the disk at all. Directory iteration has no fixed order, so callers may
// only look for a text being present or absent, not for where it stands.
std::string contentsOfFilesBelow(const std::string& folder) {
    std::string all;
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        // Binary mode keeps the bytes as they are on disk. Database and media files are not text,
        // and a translated line end could hide or make a match.
        std::ifstream stream(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << stream.rdbuf();
        all += buffer.str();
    }
    return all;
}

// Counts the regular files below a folder at any depth, leaving out the directories themselves.
// The tests compare the count before and after a failed load, which shows files left behind that
// an object listing would not mention.
size_t filesBelow(const std::string& folder) {
    // Constructing the iterator on a missing path throws, so a folder that was never created
    // counts as 0, the same as an empty one.
    if (!std::filesystem::exists(folder))
        return 0;
    size_t count = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// Lets the search indexer look into one store: it answers the coordinator of the context it was
// given. The indexer test adds one of these for each of the two stores.
class DataSource : public SVSearchIndexerDataSource {
public:
    explicit DataSource(std::shared_ptr<NSManagedObjectContext> context) : context(std::move(context)) {}
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const override {
        return context->persistentStoreCoordinator();
    }
    // Public because the indexer test's contextOf lambda reads it back from the source. Shared
    // ownership keeps the context alive for as long as the indexer holds this source.
    std::shared_ptr<NSManagedObjectContext> context;
};

class StoreToolTest : public ::testing::Test {
protected:
    // The main run loop and the set of authenticated notes are reached through static calls and so
    // outlive a single test. Both are cleared first, so that work queued or a note opened by an
    // earlier test cannot change this one.
    void SetUp() override {
        NSRunLoop::main().standin_runUntilIdle();
        SVCryptor::deauthenticateAllNotes();
    }
    // The reverse order of SetUp: notes are locked first and the loop is drained afterwards, so
    // anything the locking may queue is run here too and not in the next test.
    void TearDown() override {
        SVCryptor::deauthenticateAllNotes();
        NSRunLoop::main().standin_runUntilIdle();
    }

    // Opens the stores in the test's own folder. The default creates them with the older HTML
    // store beside the modern one; tests pass Existing to look again at what an earlier opening
    // left on disk. The text after << is evaluated only when the expectation fails, so error() is
    // not asked of a successful result.
    VelloeStores openStores(VelloeStoreOpening opening = VelloeStoreOpening::CreateWithHTML) {
        auto stores = VelloeOpenStores(folder.path(), opening);
        EXPECT_TRUE(stores.has_value()) << stores.error();
        return *stores;
    }

    // The demo fixture, loaded into the stores.
    void loadDemo(VelloeStores& stores) {
        auto demo = VelloeReadFixtureFile(demoFixturePath());
        // A failing ASSERT returns from this helper only, not from the test that called it.
        // Callers therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with
        // stores that were never filled.
        ASSERT_TRUE(demo.has_value());
        ASSERT_TRUE(VelloeLoadFixture(*demo, stores).has_value());
    }

    // GoogleTest builds a new fixture object for each test, so each one begins with its own folder
    // and nothing carries over between their stores.
    TemporaryDirectory folder;
};

// Checks the same load at three depths: the counts the loader reports, the listing resolved back
// to stored objects through the indexer, and then single notes whose text, attachments and sizes
// are read. Exact counts mean that a change to the demo fixture has to be followed here.
TEST_F(StoreToolTest, TheDemoFixtureLoadsEveryKindOfObjectItPromises) {
    auto fixture = VelloeReadFixtureFile(demoFixturePath());
    ASSERT_TRUE(fixture.has_value()) << fixture.error().message;
    auto stores = openStores();
    auto summary = VelloeLoadFixture(*fixture, stores);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    // A fresh store: the local account is made with its default folder, then Recipes, its
    // subfolder Baking, Travel, and the shared Team trip.
    EXPECT_EQ(summary->accounts, 1u);
    EXPECT_EQ(summary->folders, 5u);
    EXPECT_EQ(summary->notes, 12u);
    EXPECT_EQ(summary->lockedNotes, 1u);
    EXPECT_EQ(summary->attachments, 17u); // tables, a movie, a gallery (with its pages) and a drawing; no tag
    EXPECT_EQ(summary->htmlNotes, 1u);
    EXPECT_EQ(summary->htmlAttachments, 1u);

    // Every object is listed with a search identifier that leads back to it through the
    // indexer, in either store; everything but attachments has an application URL.
    auto objects = VelloeListObjects(stores);
    auto indexer = SVSearchIndexer::make();
    // Each store has a coordinator of its own, so both must be registered. With one source
    // missing, the identifiers of that store's objects could not be resolved in the loop below.
    indexer->addDataSource(std::make_shared<DataSource>(stores.modern->managedObjectContext()));
    indexer->addDataSource(std::make_shared<DataSource>(stores.htmlContext));
    // The indexer hands back the source as its base type. The static_cast holds because nothing
    // but DataSource objects was added to this indexer; a source of another type would make it
    // undefined behaviour.
    auto contextOf = [](SVSearchIndexerDataSource& source) {
        return static_cast<DataSource&>(source).context;
    };
    size_t pinned = 0, html = 0;
    for (auto& object : objects) {
        // The expectations in this loop look alike for every object, so the trace adds the kind
        // and title of the one at hand to a failure.
        SCOPED_TRACE(object.kind + " " + object.title);
        // Comparing the two truth values checks both directions: an attachment that has a URL
        // fails just as a note without one does.
        EXPECT_EQ(object.appURL.empty(), object.kind == "attachment");
        auto found = indexer->objectForSearchableItemIdentifier(object.searchIdentifier, contextOf);
        // Fatal, since the next lines dereference the object that was found.
        ASSERT_TRUE(found);
        // The search identifier is the URI form of the object ID. Comparing it with the found
        // object's own URI shows that the lookup led to the same object, and the identifier on the
        // next line confirms it from the stored attributes.
        EXPECT_EQ(found->objectID()->URIRepresentation(), object.searchIdentifier);
        EXPECT_EQ(found->stringValueForKey("identifier").value_or(""), object.identifier);
        pinned += object.pinned ? 1 : 0;
        html += object.store == "html" ? 1 : 0;
    }
    EXPECT_EQ(pinned, 2u);
    EXPECT_EQ(html, 4u); // account, folder, note, attachment

    auto context = stores.modern->managedObjectContext();
    auto groceries = SVNote::noteWithIdentifier("D0A1C0DE-0001-4000-8000-000000000001", *context);
    ASSERT_TRUE(groceries);
    auto text = groceries->attributedString();
    // Checklist items are counted by paragraph, not by character, so the loop below looks only at
    // the first character of each paragraph.
    size_t done = 0, open = 0;
    // The index runs over UTF-16 units. A paragraph starts at 0 or right after a newline: in
    // "a\nb" the starts are 0 and 2. A newline at the very end opens no further paragraph here,
    // because the loop stops at length().
    for (NSUInteger index = 0; index < text.length(); ++index) {
        if (index > 0 && text.string()[index - 1] != u'\n')
            continue;
        auto style = text.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, index);
        // The style is tested first because a paragraph may carry none. The conditional in
        // parentheses yields one of the two counters itself, so the += raises done or open
        // directly.
        if (style && style->isChecklist())
            (style->todo()->isDone() ? done : open) += 1;
    }
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(open, 3u);
    auto walk = SVNote::noteWithIdentifier("D0A1C0DE-0001-4000-8000-000000000006", *context);
    ASSERT_TRUE(walk);
    // Four attachments in all, of which the loop below finds two to be pictures; the others are
    // passed over by their type.
    EXPECT_EQ(walk->visibleAttachments().size(), 4u);
    // Pictures carry their pixel size, as the application stores it; views are sized from it.
    size_t pictures = 0;
    for (auto& attachment : walk->visibleAttachments()) {
        if (attachment->typeUTI() != "public.png" && attachment->typeUTI() != "public.jpeg")
            continue;
        // The size checks sit inside a filter, so a note without a single picture would pass them
        // all. Counting what came through the filter and comparing it after the loop rules that
        // out.
        ++pictures;
        EXPECT_EQ(attachment->size().width, 32);
        EXPECT_EQ(attachment->size().height, 24);
    }
    EXPECT_EQ(pictures, 2u);
    // The attachment views note: its movie is stored as a movie, its tag is a token in the text.
    auto views = SVNote::noteWithIdentifier("D0A1C0DE-0001-4000-8000-000000000009", *context);
    ASSERT_TRUE(views);
    size_t movies = 0;
    for (auto& attachment : views->visibleAttachments()) {
        if (!attachment->isMovie())
            continue;
        // Counted for the same reason as the pictures above: without a movie in the note, none of
        // the checks below would run.
        ++movies;
        EXPECT_EQ(attachment->typeUTI(), "public.mpeg-4");
        EXPECT_EQ(attachment->size(), NSMakeSize(64, 36))
            << "read from the movie, as a picture's from the picture";
        // Fatal, because the path is taken from this URL in the next statement.
        ASSERT_TRUE(attachment->mediaURL());
        // The stored movie must be as long as the fixture's file, which would show a copy that was
        // cut short. Only the lengths are compared, not the contents.
        EXPECT_EQ(std::filesystem::file_size(attachment->mediaURL()->path()),
                  std::filesystem::file_size(testSourceDirectory() + "/fixtures/media/blue-clip.mp4"));
    }
    EXPECT_EQ(movies, 1u);
    // A tag is reached through inlineAttachments(), which is why the count of 17 attachments above
    // leaves it out.
    auto tags = views->inlineAttachments();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_TRUE(tags[0]->isHashtag());
    EXPECT_EQ(tags[0]->displayText(), "#harbour");
    // U+FFFC is the object replacement character, which holds an attachment's place in attributed
    // text. The words of the tag come from displayText(), not from this character.
    EXPECT_NE(views->attributedString().string().find(u'\uFFFC'), std::u16string::npos);
    auto htmlNote = NFNote::noteWithIdentifier("D0A1C0DE-0005-4000-8000-000000000001", *stores.htmlContext);
    ASSERT_TRUE(htmlNote);
    // The markup names its picture by content identifier after "cid:", and the attachment checked
    // below carries that same identifier. If the two differed, the picture could not be matched to
    // its place in the note.
    EXPECT_NE(htmlNote->htmlString().find("cid:tide-chart.png"), std::string::npos);
    ASSERT_EQ(htmlNote->attachments().size(), 1u);
    EXPECT_EQ(htmlNote->attachments().front()->contentIdentifier(), "tide-chart.png");
}

// The note is examined from outside and from inside: first the raw bytes on disk, then the note in
// newly opened stores, locked, tried with a wrong passphrase and at last opened with the right
// one.
TEST_F(StoreToolTest, TheLockedNoteIsSealedOnDiskAndOpensOnlyWithItsPassphrase) {
    auto fixture = VelloeReadFixtureFile(demoFixturePath());
    ASSERT_TRUE(fixture.has_value());
    {
        // These stores go out of scope at the closing brace, so the folder is read and opened
        // again only after this opening has been given up.
        auto stores = openStores();
        ASSERT_TRUE(VelloeLoadFixture(*fixture, stores).has_value());
    }
    auto files = contentsOfFilesBelow(folder.path());
    EXPECT_EQ(files.find("Shed: 4417"), std::string::npos);
    EXPECT_EQ(files.find("Bike room"), std::string::npos);
    EXPECT_EQ(files.find("harbour-lights-1907"), std::string::npos);  // the passphrase is not stored either
    // This is also the control for the three searches above. If nothing had been written, or if
    // texts were stored in a form that a byte search cannot see, those would pass without proving
    // anything.
    EXPECT_NE(files.find("Leek and potato soup"), std::string::npos); // while plain notes are readable

    auto stores = openStores(VelloeStoreOpening::Existing);
    auto context = stores.modern->managedObjectContext();
    auto note = SVNote::noteWithIdentifier("D0A1C0DE-0001-4000-8000-000000000003", *context);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isPasswordProtected());
    EXPECT_EQ(note->passwordHint(), std::optional<std::string>("the old lighthouse, and its year"));
    EXPECT_FALSE(SVCryptor::isAuthenticatedForNote(*note));
    // A locked note answers with an empty text and not with an error, so a caller has to ask
    // isAuthenticatedForNote to tell a locked note from an empty one.
    EXPECT_EQ(note->plainText(), "");
    // The wrong passphrase is the right one without its last five characters, so a check that
    // compared only a beginning would be caught. The next line makes sure that the failed attempt
    // did not open the note all the same.
    EXPECT_FALSE(SVCryptor::authenticateNote(*note, "harbour-lights"));
    EXPECT_FALSE(SVCryptor::isAuthenticatedForNote(*note));
    EXPECT_TRUE(SVCryptor::authenticateNote(*note, "harbour-lights-1907"));
    EXPECT_TRUE(SVCryptor::isAuthenticatedForNote(*note));
    EXPECT_EQ(note->plainText(), "Door codes\nShed: 4417\nBike room: 9021");
    // Asked on purpose while the note is authenticated in this process. The text could be read at
    // this moment, as the line above shows, so its absence from the output comes from show itself
    // and not from the lock.
    auto shown = VelloeShowObject(stores, note->identifier(), false);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->find("Shed: 4417"), std::string::npos) << "show never prints a locked note's text";
}

// Each case is parsed alone and must be refused with a message that names where the trouble
// stands. No store is opened in this test: these refusals all come from parsing, before anything
// could be stored.
TEST_F(StoreToolTest, BadFixturesNameThePlace) {
    // Three bytes under a picture's name are enough, since the cases that use it are refused for
    // another reason, such as a field that does not belong or the wrong extension for a movie.
    std::ofstream(folder.file("present.png")) << "png";
    // A link inside the folder that leads out of it, and one that stays inside.
    TemporaryDirectory outside;
    std::ofstream(outside.file("secret.png")) << "secret";
    std::filesystem::create_symlink(outside.file("secret.png"), folder.file("escape.png"));
    std::filesystem::create_symlink(folder.file("present.png"), folder.file("alias.png"));
    // A device and a FIFO under a movie's name: refused, not read until they end (they do not).
    std::filesystem::create_symlink("/dev/zero", folder.file("zero.mp4"));
    // Opening a FIFO for reading normally waits for a writer, and there is none here. A parser
    // that opened it without first looking at what it is would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(folder.file("pipe.mp4").c_str(), 0600), 0);
    // Builds a fixture that is well formed but too deep. Each of the 600 folders adds an object
    // inside a list, two levels, so with the three levels around them and the innermost list it
    // reaches 1204, well past the limit of 512. The second loop closes what the first one opened,
    // so depth is the only thing to complain about.
    std::string deep = R"({"accounts": [{"name": "A", "type": "local", "folders": )";
    for (int i = 0; i < 600; ++i)
        deep += R"([{"title": "F", "folders": )";
    deep += "[]";
    for (int i = 0; i < 600; ++i)
        deep += "}]";
    deep += "}]}";
    // Both members are plain pointers. The one case that is not a literal points into deep, which
    // must therefore stay alive and unchanged until the loop below is done.
    struct Case {
        const char* json;
        const char* message;
    };
    // Errors in the JSON itself are placed by line and column, counted from 1; errors in its
    // meaning by the path of the field. In the case with the trailing comma, the comma is
    // character 45 and the brace that should not follow it is 46, hence 1:46. Input that simply
    // ends is placed one past its last character: 98 characters give 1:99.
    const Case cases[] = {
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "image", "file": "escape.png"}}]}]}]}]})",
         "attachment.file: \"escape.png\" leads outside the fixture's folder"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"locked": {"passphrase": "p"}, "paragraphs": [{"text": "x"}, {"attachment": {"type": "link", "url": "https://a.example/"}}]}]}]}]})",
         "notes[0].paragraphs[1].attachment: a locked note cannot hold a link or a file"},
        {deep.c_str(), "fixture.json: the JSON nests more than 512 levels deep"},
        {R"({"accounts": [ {"name": "A", "type": "local",}]})", "fixture.json:1:46: broken JSON"},
        {"{\n  \"accounts\": [\n    {\"name\": \"A\"\n  ]\n}", "fixture.json:4:3: broken JSON"},
        {R"({"accounts": [{"name": "A", "type": "local", "colour": "red"}]})",
         "fixture.json: accounts[0].colour: unknown field"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"text": "x", "styel": "title"}]}]}]}]})",
         "accounts[0].folders[0].notes[0].paragraphs[0].styel: unknown field"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "image", "file": "missing.png"}}]}]}]}]})",
         "accounts[0].folders[0].notes[0].paragraphs[0].attachment.file: media file \"missing.png\" does not "
         "exist"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "image", "file": "../present.png"}}]}]}]}]})",
         "attachment.file: \"../present.png\" leads outside the fixture's folder"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "image", "file": "/etc/hostname"}}]}]}]}]})",
         "attachment.file: a media file is named relative to the fixture's folder"},
        {R"({"accounts": [{"name": "A", "type": "shared"}]})",
         "accounts[0].type: \"shared\" is not one of local, cloud"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": 3}]}]})",
         "accounts[0].folders[0].title: expected a text, found a number"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"created": "yesterday", "paragraphs": [{"text": "x"}]}]}]}]})",
         "notes[0].created: \"yesterday\" is not an ISO 8601 date"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"text": "x", "done": true}]}]}]}]})",
         "paragraphs[0].done: only checklist paragraphs are done"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"id": "N"}, {"id": "N", "paragraphs": [{"text": "x"}]}]}]}]})",
         "notes[0].paragraphs: missing"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"id": "N", "paragraphs": [{"text": "x"}]}, {"id": "N", "paragraphs": [{"text": "x"}]}]}]}]})",
         "notes[1].id: \"N\" is used twice"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"text": "two\nlines"}]}]}]}]})",
         "paragraphs[0].text: a paragraph is one line"},
        {R"({"htmlAccounts": [{"name": "H", "type": "imap", "folders": [{"title": "F", "notes": [{"title": "no body"}]}]}]})",
         "htmlAccounts[0].folders[0].notes[0].html: missing"},
        {R"({"accounts": []})", "the fixture names no account"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "table"}}]}]}]}]})",
         "attachment.rows: missing"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "table", "rows": [["a"], "b"]}}]}]}]}]})",
         "attachment.rows[1]: expected a list of cell texts, found a text"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "table", "rows": [["a", 2]]}}]}]}]}]})",
         "attachment.rows[0][1]: expected a text, found a number"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "table", "rows": [["a"]], "headerRows": 2}}]}]}]}]})",
         "attachment.headerRows: expected a number of rows from 0 to 1"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "image", "file": "present.png", "rows": [["a"]]}}]}]}]}]})",
         "attachment.rows: only tables have rows"},
        {R"([1, 2])", "expected an object, found a list"},
        // Activity lists are read record by record: each record is checked where it stands.
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "activity": {"data": {}}}]}]})",
         "fixture.json: accounts[0].folders[0].activity: expected a list, found an object"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "activity": [{"data": {}}, "x"]}]}]})",
         "fixture.json: accounts[0].folders[0].activity[1]: expected an object, found a text"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"text": "x"}], "activity": [{"data": []}]}]}]}]})",
         "fixture.json: accounts[0].folders[0].notes[0].activity[0].data: expected an object"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "activity": [{"data": {}, "fallback": 1}]}]}]})",
         "fixture.json: accounts[0].folders[0].activity[0].fallback: expected an object"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "activity": [{"data": {}, "when": 1}]}]}]})",
         "fixture.json: accounts[0].folders[0].activity[0].when: unknown field"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "activity": [{"data": {}}], "activity": 2}]}]})",
         "fixture.json: accounts[0].folders[0].activity: expected a list, found a number"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "activity": [{"data": {}},)",
         "fixture.json:1:99: broken JSON: unexpected end of input"},
        {"{\"accounts\": [{\"name\": \"A\", \"type\": \"local\", \"folders\": [{\"title\": \"F\", "
         "\"activity\": "
         "[{\"data\": {\"t\": \"\xff\"}}]}]}]}",
         "fixture.json:1:102: broken JSON: invalid string: ill-formed UTF-8 byte"},
        // Movies and tags are checked like the rest.
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "movie", "file": "escape.png"}}]}]}]}]})",
         "attachment.file: \"escape.png\" leads outside the fixture's folder"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "movie", "file": "../clip.mp4"}}]}]}]}]})",
         "attachment.file: \"../clip.mp4\" leads outside the fixture's folder"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "movie", "file": "present.png"}}]}]}]}]})",
         "attachment.file: a movie is a .mp4, .m4v or .mov file"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "movie", "file": "zero.mp4"}}]}]}]}]})",
         "attachment.file: media file \"zero.mp4\" is not a file"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "movie", "file": "pipe.mp4"}}]}]}]}]})",
         "attachment.file: media file \"pipe.mp4\" is not a file"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "tag", "tag": "two words"}}]}]}]}]})",
         "attachment.tag: a tag is one word"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "tag", "tag": "#"}}]}]}]}]})",
         "attachment.tag: a tag is one word"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "tag", "tag": "a", "file": "present.png"}}]}]}]}]})",
         "attachment.file: a tag has only its tag"},
        {R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "image", "file": "present.png", "tag": "a"}}]}]}]}]})",
         "attachment.tag: only tags have a tag"},
    };
    // Where a fixture has two faults, the message tells which is met first: the first note without
    // paragraphs is reported, not the second one that repeats its id "N". A field given twice is
    // checked both times, so a good activity list does not cover for the number that follows it.
    for (auto& c : cases) {
        // The folder is what media names are resolved against; the last argument is only the name
        // that messages begin with, and no file of that name is needed.
        auto parsed = VelloeParseFixture(c.json, folder.path(), "fixture.json");
        // The input is cut to 300 characters for the failure message because the deeply nested
        // case runs to many thousands.
        ASSERT_FALSE(parsed.has_value()) << std::string(c.json).substr(0, 300);
        // Most expected texts leave out the start of the path, so they are searched for within the
        // message and not compared with the whole of it.
        EXPECT_NE(parsed.error().message.find(c.message), std::string::npos) << parsed.error().message;
    }
}

// The counterpart to the refused links: what counts is where a link ends up, not that it is one.
TEST_F(StoreToolTest, AMediaLinkThatStaysInsideTheFolderIsRead) {
    std::ofstream(folder.file("present.png")) << "png";
    std::filesystem::create_directory(folder.file("media"));
    // A relative target is resolved from the link's own directory, so from media the ".." leads
    // back to the fixture's folder and stays within it. The same "../present.png" written directly
    // in a fixture would lead out, and is refused.
    std::filesystem::create_symlink("../present.png", folder.file("media/alias.png"));
    auto parsed = VelloeParseFixture(
        R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "image", "file": "media/alias.png"}}]}]}]}]})",
        folder.path(), "fixture.json");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    auto& attachment = *parsed->accounts[0].folders[0].notes[0].paragraphs[0].attachment;
    // Three is the length of "png", the file at the end of the link. The link's own text,
    // "../present.png", would be 14 characters long.
    EXPECT_EQ(attachment.size, 3u);
    // The reader refuses a path that is itself a link, as the next test shows. That it succeeds
    // here means sourcePath already holds the resolved file and not the link named in the fixture.
    auto bytes = VelloeReadFixtureMedia(attachment.sourcePath);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->toString(), "png");
}

// The media is read when the note is stored, after the fixture was checked: a file replaced in
// between by a device, a FIFO or a link is refused at once rather than read without end or
// followed.
TEST_F(StoreToolTest, MediaThatIsNoLongerAPlainFileIsRefusedWhenRead) {
    std::ofstream(folder.file("clip.mp4")) << "movie";
    // No process writes to this FIFO, so a plain blocking open for reading would not return.
    ASSERT_EQ(::mkfifo(folder.file("pipe.mp4").c_str(), 0600), 0);
    // The target is an ordinary file that can be read, so the refusal below is about the link
    // itself and not about what it leads to.
    std::filesystem::create_symlink(folder.file("clip.mp4"), folder.file("link.mp4"));
    // Two kinds of refusal are told apart. What can be looked at but is not a regular file, a
    // device, a FIFO or a directory, "is not a file"; a link and a missing name both "cannot be
    // read".
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        {"/dev/zero", "is not a file"},
        {folder.file("pipe.mp4"), "is not a file"},
        {folder.file("link.mp4"), "cannot be read"},
        {folder.file("missing.mp4"), "cannot be read"},
        {folder.path(), "is not a file"},
    };
    for (const auto& c : cases) {
        auto bytes = VelloeReadFixtureMedia(c.path);
        ASSERT_FALSE(bytes.has_value()) << c.path;
        EXPECT_NE(bytes.error().find(c.message), std::string::npos) << c.path << ": " << bytes.error();
    }
    // The same clip that was refused through the link is read under its own name, so the refusals
    // above do not come from a reader that turns everything down.
    auto plain = VelloeReadFixtureMedia(folder.file("clip.mp4"));
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->toString(), "movie");
}

// Loads the demo, then a second fixture that passes parsing and fails while it is stored, and
// compares the listing and the file counts with those taken in between.
TEST_F(StoreToolTest, AFailedLoadLeavesBothStoresAsTheyWere) {
    auto stores = openStores();
    ASSERT_NO_FATAL_FAILURE(loadDemo(stores));
    // One listing covers the objects of both stores, so comparing this string later checks them
    // together.
    auto before = VelloeFormatObjectList(VelloeListObjects(stores), true);
    // The counts are needed beside the listing: a media file whose object was taken back would be
    // missing from the list but still lie on disk.
    auto mediaBefore = filesBelow(folder.file("Media"));
    auto htmlFilesBefore = filesBelow(folder.file(kNFAttachmentsDirectoryName));

    // Valid as a file: the older store's part saves, then the modern part meets a note that is
    // in the store already. Everything of this load must go again, files included.
    std::filesystem::copy(testSourceDirectory() + "/fixtures/media", folder.file("media"));
    // The first note brings a picture and stands before the one that clashes, so a load that works
    // in order has something to take back. The clashing id is that of the demo's groceries note.
    std::string clash = R"({
      "htmlAccounts": [{"name": "Mail", "type": "imap", "folders": [{"title": "Inbox", "notes": [
          {"html": "<p>new</p>", "attachments": [{"file": "media/tide-chart.png"}]}]}]}],
      "accounts": [{"name": "On My Mac", "type": "local", "folders": [{"title": "Fresh", "notes": [
          {"paragraphs": [{"attachment": {"type": "image", "file": "media/lighthouse.png"}}]},
          {"id": "D0A1C0DE-0001-4000-8000-000000000001", "paragraphs": [{"text": "clash"}]}]}]}]
    })";
    auto fixture = VelloeParseFixture(clash, folder.path(), "clash.json");
    // Parsing must succeed here, because the id occurs only once within this fixture. The
    // duplicate shows only against what the store already holds, so it is the load that has to
    // fail.
    ASSERT_TRUE(fixture.has_value()) << fixture.error().message;
    auto loaded = VelloeLoadFixture(*fixture, stores);
    ASSERT_FALSE(loaded.has_value());
    // The index is 1 because the second note is the one that clashes. The error of the load names
    // the fixture and the place in the same form as an error of the parser.
    EXPECT_NE(loaded.error().find("clash.json: accounts[0].folders[0].notes[1].id"), std::string::npos)
        << loaded.error();

    // Asked of the stores that the failed load used, so objects it left unsaved in their contexts
    // would show here. The reopened stores at the end show what was written to disk.
    EXPECT_EQ(VelloeFormatObjectList(VelloeListObjects(stores), true), before);
    EXPECT_EQ(filesBelow(folder.file("Media")), mediaBefore);
    EXPECT_EQ(filesBelow(folder.file(kNFAttachmentsDirectoryName)), htmlFilesBefore);
    // Also as another process sees the files.
    auto reopened = openStores(VelloeStoreOpening::Existing);
    // Newly opened stores have only the files to go by, so this would catch a rollback that took
    // place in memory alone.
    EXPECT_EQ(VelloeFormatObjectList(VelloeListObjects(reopened), true), before);
}

// Makes the older store's save fail on purpose and looks at the disk at that very moment, which
// proves the order of the two saves as well as the undoing of the first.
TEST_F(StoreToolTest, AFailedOlderStoreSaveUndoesTheModernPartAndTheOlderStoreIsWrittenLast) {
    auto stores = openStores();
    ASSERT_NO_FATAL_FAILURE(loadDemo(stores));
    auto before = VelloeFormatObjectList(VelloeListObjects(stores), true);
    auto mediaBefore = filesBelow(folder.file("Media"));

    std::filesystem::copy(testSourceDirectory() + "/fixtures/media", folder.file("media"));
    // Nothing in this fixture is wrong, so the only cause of failure is the hook set below. The
    // picture gives the modern part a file that must be removed again.
    auto fixture = VelloeParseFixture(R"({
      "htmlAccounts": [{"name": "Mail", "type": "imap", "folders": [{"title": "Inbox", "notes": [{"html": "<p>new</p>"}]}]}],
      "accounts": [{"name": "On My Mac", "type": "local", "folders": [{"title": "Fresh", "notes": [
          {"paragraphs": [{"attachment": {"type": "image", "file": "media/lighthouse.png"}}]}]}]}]
    })",
                                      folder.path(), "late.json");
    ASSERT_TRUE(fixture.has_value()) << fixture.error().message;
    // The older store refuses the save; by then the modern part is saved, and must go again.
    bool modernSavedFirst = false;
    // Called when the HTML context saves. It opens the folder a second time, so it sees only what
    // has been written and not what the loading context still holds; finding the folder "Fresh"
    // there means that the modern part is already saved. Then it answers with an error in place of
    // the save.
    stores.htmlContext->standin_setSaveTestHook([&]() -> std::expected<void, NSError> {
        auto other = openStores(VelloeStoreOpening::Existing);
        modernSavedFirst =
            VelloeFormatObjectList(VelloeListObjects(other), true).find("Fresh") != std::string::npos;
        return std::unexpected(NSError(NSCocoaErrorDomain, NSPersistentStoreSaveError, {}));
    });
    auto loaded = VelloeLoadFixture(*fixture, stores);
    // The hook refers to locals of this test, so it is taken away before an assertion can leave
    // the test early, and before anything else might save this context.
    stores.htmlContext->standin_setSaveTestHook(nullptr);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().find("the HTML note store could not be saved"), std::string::npos)
        << loaded.error();
    // The flag starts as false and only the hook sets it, so this also fails if the hook was never
    // called.
    EXPECT_TRUE(modernSavedFirst);
    // The modern part had reached the disk before it was undone, so the proof has to come from the
    // files and not from the stores that did the loading.
    auto reopened = openStores(VelloeStoreOpening::Existing);
    EXPECT_EQ(VelloeFormatObjectList(VelloeListObjects(reopened), true), before);
    EXPECT_EQ(filesBelow(folder.file("Media")), mediaBefore);
}

// Runs the tool; answers its exit status and what it printed (stdout and stderr).
std::pair<int, std::string> run(const std::string& arguments, const std::string& environment = {}) {
    // The store is always named (option or environment) so that no run touches the user's own.
    std::string command = environment + " " + std::string(VELLOE_STORE_TOOL_PATH) + " " + arguments + " 2>&1";
    // popen hands the line to the shell. That is why an assignment such as VELLOE_STORE_DIR='...'
    // may stand in front of the program, why callers put paths in quotes, and why 2>&1 can bring
    // both outputs into this one pipe.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, ""};
    std::string output;
    char buffer[4096];
    // fread answers 0 at the end of the output, which ends the loop. The pipe is read to its end
    // before it is closed, since a tool that still had something to write could otherwise block or
    // be stopped by a broken pipe.
    while (size_t read = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, read);
    // pclose waits for the command to finish and answers its wait status, from which the exit
    // status still has to be taken.
    int status = pclose(pipe);
    // A command that did not exit by itself, for example one ended by a signal, gives -1. No case
    // expects that value, so a crash cannot pass for a documented failure.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Drives the built tool as a user would. The statuses fall into three groups: 0 for done, 1 for a
// request that could not be carried out, 2 for a command line that could not be understood.
TEST_F(StoreToolTest, CommandLineExitStatus) {
    // Names a subfolder that does not exist yet, so the first cases run without any store.
    std::string store = "--store '" + folder.file("store") + "'";
    std::ofstream(folder.file("bad.json"))
        << R"({"accounts": [{"name": "A", "type": "local", "folders": [{"title": "F", "notes": [{"paragraphs": [{"attachment": {"type": "pdf", "file": "gone.pdf"}}]}]}]}]})";

    struct Case {
        std::string arguments;
        int status;
        std::string output;
    };
    // The cases share one store and must stay in this order. Both failed loads come before init,
    // and the list after them still finds no store, so a refused load does not make one. The demo
    // then loads once with status 0 and a second time with 1, its ids being taken, and the cases
    // that list and show objects need that first load.
    const std::vector<Case> cases = {
        {store, 2, "A subcommand is required"},
        {store + " frobnicate", 2, ""},
        {store + " load", 2, "FIXTURE is required"},
        {store + " load '" + folder.file("bad.json") + "'", 1,
         "bad.json: accounts[0].folders[0].notes[0].paragraphs[0].attachment.file: media file \"gone.pdf\" "
         "does not exist"},
        {store + " load '" + folder.file("none.json") + "'", 1, "none.json: no such fixture file"},
        {store + " list", 1, "there is no note store here"},
        {store + " init", 0, "The note store is ready"},
        {store + " load '" + demoFixturePath() + "'", 0, "12 notes (1 locked), 17 attachments"},
        {store + " load '" + demoFixturePath() + "'", 1, "is already in the store"},
        {store + " list", 0, "note \"Harbour walk\""},
        {store + " show D0A1C0DE-0001-4000-8000-000000000004", 0,
         "1. Sweat the leeks in butter for ten minutes."},
        {store + " show velloe://showNote?identifier=D0A1C0DE-0001-4000-8000-000000000001", 0, "[x] Apples"},
        {store + " show no-such-object", 1, "no object is named \"no-such-object\""},
        {store + " show D0A1C0DE-0001-4000-8000-000000000007", 0, "[table: Who brings what]"},
        {store + " --help", 0, "Usage"},
    };
    for (auto& c : cases) {
        auto [status, output] = run(c.arguments);
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << output;
        EXPECT_NE(output.find(c.output), std::string::npos) << c.arguments << "\n" << output;
    }
    // The environment variable names the store when --store does not.
    auto [envStatus, envOutput] = run("list", "VELLOE_STORE_DIR='" + folder.file("store") + "'");
    // The assignment applies to this one command, and no --store is given, so finding the demo's
    // note shows that the variable led to the same store.
    EXPECT_EQ(envStatus, 0);
    EXPECT_NE(envOutput.find("Harbour walk"), std::string::npos) << envOutput;
}

// A fixture's activity lists are stored as the store writes a list: each record's event and
// fallback as compact JSON with members by key, in Base64, a record given twice stored once, in
// the order given. Loaded by the program; a list it refuses leaves the store as it was.
TEST_F(StoreToolTest, ActivityRecordsAreStoredAsTheStoreWritesThem) {
    // One store serves the whole test: it must come through three refused loads unchanged and then
    // accept the good one.
    const std::string store = "--store '" + folder.file("store") + "'";
    ASSERT_EQ(run(store + " init").first, 0);
    const char* folderID = "E0000000-0001-4000-8000-0000000000A1";
    const char* noteID = "E0000000-0002-4000-8000-0000000000A1";
    const std::string rename =
        R"({"timestamp": 731000000, "object": {"type": "folder", "recordName": "F1"},
            "participant": {"recordName": "_bo"}, "activity": {"type": "rename"}})";
    const std::string renameFallback =
        R"({"typeName": "rename", "minimumSupportedVelloeVersion": 13, "localizedFallbackTitle": "Bo renamed it"})";
    // Puts a list of activity records, as raw text, into a fixture with one folder and one note.
    // Raw text lets the callers pass input that is broken on purpose; the note's own record stays
    // the same throughout.
    auto fixture = [&](const std::string& folderActivity) {
        return std::string(
                   R"({"accounts": [{"name": "Cloud", "type": "cloud", "userRecordName": "_ana", "folders": [)") +
               R"({"id": ")" + folderID + R"(", "title": "Shared", "activity": )" + folderActivity +
               R"(, "notes": [{"id": ")" + noteID +
               R"(", "paragraphs": [{"text": "x"}], "activity": [{"data": {"b": 2, "a": [1, 2.0]}}]}]}]}]})";
    };
    // The second record again with its members in another order; a key written with an escape.
    std::ofstream(folder.file("activity.json")) << fixture(
        "[\n  {\"data\": " + rename + ", \"fallback\": " + renameFallback + "},\n" +
        R"(  {"fallback": {"minimumSupportedVelloeVersion": 13, "typeName": "rename", "localizedFallbackTitle": "Bo renamed it"},)" +
        R"( "data": {"activity": {"type": "rename"}, "participant": {"recordName": "_bo"}, "timestamp": 731000000, "object": {"recordName": "F1", "type": "folder"}}},)" +
        "\n  {\"\\u0064ata\": {\"timestamp\": 731000060.5, \"object\": {\"recordName\": \"F1\", \"type\": "
        "\"folder\"},"
        " \"participant\": {\"recordName\": \"_cy\"}, \"activity\": {\"type\": \"pin\", \"note\": "
        "\"caf\\u00e9 \\/\"}}}\n]");
    // Refused whole, the place named: a record that is no object, one cut off, one not UTF-8.
    std::ofstream(folder.file("number.json")) << fixture("[{\"data\": " + rename + "}, 3]");
    // The same text as number.json, cut just after ", 3" so that the list is never closed. The
    // text of rename contains a line break, so the end falls on the second line, where 85
    // characters are left and the error stands at 2:86.
    const std::string whole = fixture("[{\"data\": " + rename + "}, 3]");
    std::ofstream(folder.file("cut.json")) << whole.substr(0, whole.find(", 3]") + 3);
    // The byte E9 is an accented e in Latin-1, but in UTF-8 it opens a longer sequence. The error
    // is therefore placed at the quote after it, column 187, which fails to continue that
    // sequence, while the byte FF in the earlier test cannot open one and is reported where it
    // stands.
    std::ofstream(folder.file("latin1.json")) << fixture("[{\"data\": {\"t\": \"caf\xe9\"}}]");
    struct Refusal {
        const char* file;
        std::string message;
    };
    const Refusal refusals[] = {
        {"number.json",
         "number.json: accounts[0].folders[0].activity[1]: expected an object, found a number"},
        {"cut.json",
         "cut.json:2:86: broken JSON: syntax error while parsing array - unexpected end of input"},
        {"latin1.json", "latin1.json:1:187: broken JSON: invalid string: ill-formed UTF-8 byte"},
    };
    // Taken once after init. It holds the exit status as well as the output, so the comparison
    // after each refusal covers both.
    const auto listed = run(store + " list");
    for (const auto& refusal : refusals) {
        auto [status, output] = run(store + " load '" + folder.file(refusal.file) + "'");
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(refusal.message), std::string::npos) << output;
        EXPECT_EQ(run(store + " list"), listed) << refusal.file;
    }

    auto [status, output] = run(store + " load '" + folder.file("activity.json") + "'");
    ASSERT_EQ(status, 0) << output;
    auto stores = VelloeOpenStores(folder.file("store"), VelloeStoreOpening::Existing);
    ASSERT_TRUE(stores.has_value()) << stores.error();
    auto context = stores->modern->managedObjectContext();
    // Builds one record in the form expected on disk: the JSON given, in Base64, under "data",
    // with "fallbackData" after it only when the record has a fallback.
    auto entry = [](const std::string& data, const std::string& fallback) {
        std::string text = R"({"data":")" + NSData::fromString(data).base64EncodedString() + '"';
        if (!fallback.empty())
            text += R"(,"fallbackData":")" + NSData::fromString(fallback).base64EncodedString() + '"';
        return text + "}";
    };
    const std::string folderList =
        "[" +
        entry(
            R"({"activity":{"type":"rename"},"object":{"recordName":"F1","type":"folder"},)"
            R"("participant":{"recordName":"_bo"},"timestamp":731000000})",
            R"({"localizedFallbackTitle":"Bo renamed it","minimumSupportedVelloeVersion":13,"typeName":"rename"})") +
        "," +
        entry("{\"activity\":{\"note\":\"caf\xc3\xa9 /\",\"type\":\"pin\"},\"object\":{\"recordName\":\"F1\","
              "\"type\":\"folder\"},\"participant\":{\"recordName\":\"_cy\"},\"timestamp\":731000060.5}",
              "") +
        "]";
    auto shared = SVFolder::folderWithIdentifier(folderID, *context);
    ASSERT_TRUE(shared);
    auto stored = shared->activityEventsData();
    ASSERT_TRUE(stored.has_value());
    // Compared byte for byte, so a change in spacing, member order or the way numbers are written
    // would fail here even if the records meant the same.
    EXPECT_EQ(stored->toString(), folderList);
    auto note = SVNote::noteWithIdentifier(noteID, *context);
    ASSERT_TRUE(note);
    stored = note->activityEventsData();
    ASSERT_TRUE(stored.has_value());
    // The number 2.0 keeps its fraction and is not shortened to 2, while "a" moves ahead of "b".
    EXPECT_EQ(stored->toString(), "[" + entry(R"({"a":[1,2.0],"b":2})", "") + "]");
    // Reads the stored list back as events, so the bytes are not only as expected but can also be
    // decoded again.
    EXPECT_EQ(shared->cloudSyncingObjectActivityEvents().size(), 2u);

    // A file that begins with a byte order mark is read the same.
    std::ifstream written(folder.file("activity.json"));
    std::stringstream text;
    text << written.rdbuf();
    // The three bytes EF BB BF are the byte order mark in UTF-8. They are put in front of the same
    // text that the tool loaded above.
    auto marked = VelloeParseFixture("\xEF\xBB\xBF" + text.str(), folder.path(), "marked.json");
    ASSERT_TRUE(marked.has_value()) << marked.error().message;
    ASSERT_EQ(marked->accounts.size(), 1u);
    // Two of the three records remain in the parsed fixture, so the repeated one is already
    // dropped by the parser and not first when the list is stored.
    EXPECT_EQ(marked->accounts[0].folders[0].activity.count(), 2u);
    EXPECT_EQ(marked->accounts[0].folders[0].notes[0].activity.count(), 1u);
}

// A note's document comes with the note when it is small and is read when used when it is large:
// show prints the whole text either way, as a reader of the file, before and after a second
// process saved more notes into it.
TEST_F(StoreToolTest, ANoteIsShownWholeWhetherItsTextIsSmallOrLarge) {
    // The loop makes 3000 numbered words, 25,890 bytes in all. Since each word is different, a
    // piece that is lost, repeated or out of place would break the match below.
    std::string large;
    for (int i = 0; i < 3000; ++i)
        large += "word" + std::to_string(i) + " ";
    // Writes a fixture with a small and a large note. The prefix is an identifier without its last
    // digit, which 1 or 2 completes; the two files use different prefixes, as an id that is
    // already in the store would be refused.
    auto fixture = [&](const std::string& file, const std::string& prefix) {
        std::ofstream(folder.file(file))
            << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{"default": true, "notes": [)"
            << R"({"id": ")" << prefix
            << R"(1", "paragraphs": [{"style": "title", "text": "Small"}, {"text": "short body"}]},)"
            << R"({"id": ")" << prefix
            << R"(2", "paragraphs": [{"style": "title", "text": "Large"}, {"text": ")" << large
            << R"(the end"}]}]}]}]})";
    };
    fixture("first.json", "D0A1C0DE-0001-4000-8000-0000000000A");
    fixture("second.json", "D0A1C0DE-0001-4000-8000-0000000000B");
    const std::string store = "--store '" + folder.file("store") + "'";
    ASSERT_EQ(run(store + " init").first, 0);
    ASSERT_EQ(run(store + " load '" + folder.file("first.json") + "'").first, 0);
    for (const char* second : {"", "B"}) {
        // The second file is loaded into a store that has already been read from, and the prefix
        // chosen below then asks for the notes it brought.
        if (*second) {
            ASSERT_EQ(run(store + " load '" + folder.file("second.json") + "'").first, 0);
        }
        const std::string prefix = std::string("D0A1C0DE-0001-4000-8000-0000000000") + (*second ? "B" : "A");
        auto [smallStatus, small] = run(store + " show " + prefix + "1");
        EXPECT_EQ(smallStatus, 0) << small;
        // The two spaces and the line end are part of the expectation: a paragraph is printed as
        // an indented line of its own.
        EXPECT_NE(small.find("  short body\n"), std::string::npos) << small;
        auto [largeStatus, shown] = run(store + " show " + prefix + "2");
        EXPECT_EQ(largeStatus, 0);
        // The whole paragraph is searched for as a single line, so shortening or wrapping would
        // fail. The message shows only the first 400 characters, which is enough to recognise the
        // output.
        EXPECT_NE(shown.find("  " + large + "the end\n"), std::string::npos) << shown.substr(0, 400);
    }
}

// A table of the fixture is stored as a table document; show prints its shape and every cell.
TEST_F(StoreToolTest, TablesAreLoadedAndShownCellByCell) {
    auto fixture = VelloeReadFixtureFile(demoFixturePath());
    ASSERT_TRUE(fixture.has_value()) << fixture.error().message;
    auto stores = openStores();
    ASSERT_TRUE(VelloeLoadFixture(*fixture, stores).has_value());
    auto context = stores.modern->managedObjectContext();
    std::string identifier;
    // The block runs on the context's own queue and is finished when the call returns, so it may
    // fill the local identifier by reference.
    context->performBlockAndWait([&] {
        auto note = SVNote::noteWithIdentifier("D0A1C0DE-0001-4000-8000-000000000007", *context);
        // A failing ASSERT leaves only this block and not the test. The check for an empty
        // identifier after the block stops the test in that case, and also when the note holds no
        // table.
        ASSERT_TRUE(note);
        for (auto& attachment : note->visibleAttachments()) {
            if (!attachment->isTable())
                continue;
            identifier = attachment->identifier();
            // The header row is bold, the others are not.
            auto table = SVAttachmentTableModel::make(attachment)->table();
            ASSERT_TRUE(table.has_value());
            // Takes the column first and the row second. Cells are addressed by identifiers and
            // not by positions, so both indexes are translated first; the font hint is then read
            // at the cell's first character.
            auto bold = [&](NSUInteger c, NSUInteger r) {
                return (*table)
                           ->attributedStringForColumnID((*table)->identifierForColumnAtIndex(c),
                                                         (*table)->identifierForRowAtIndex(r))
                           .attribute(TTAttributeNameFontHints, 0)
                           .integerValue() == TTFontHintBold;
            };
            // Column 2 of row 0 is "Packed" in the header; column 0 of row 1 is "Tent" in the
            // body.
            EXPECT_TRUE(bold(2, 0));
            EXPECT_FALSE(bold(0, 1));
        }
    });
    ASSERT_FALSE(identifier.empty());
    auto shown = VelloeShowObject(stores, identifier, false);
    ASSERT_TRUE(shown.has_value()) << shown.error();
    // The four rows include the header. In the line for the stove the last cell is empty, so it
    // ends in a separator and a space; an empty cell keeps its place and is not left out.
    for (const char* line : {"table       4 rows x 3 columns", "  Item | Who | Packed\n",
                             "  Stove and gas | Ben | \n", "  Maps | Ana | no\n"})
        EXPECT_NE(shown->find(line), std::string::npos) << line << "\n" << *shown;
    auto json = VelloeShowObject(stores, identifier, true);
    ASSERT_TRUE(json.has_value());
    std::string compact = *json;
    // Removing spaces and line ends makes the comparison independent of how the JSON is laid out.
    // It reaches into the cell texts as well, which is why "Stoveandgas" is expected below.
    std::erase_if(compact, [](char c) { return c == ' ' || c == '\n'; });
    // The expected text stops after the third row's comma, as the row for the maps still follows
    // it.
    EXPECT_NE(
        compact.find(R"("cells":[["Item","Who","Packed"],["Tent","Ana","yes"],["Stoveandgas","Ben",""],)"),
        std::string::npos)
        << *json;
}

} // namespace

// The replica maps a loaded note keeps: a replica named by several edits keeps its last user and
// version, and an edit without a version adds no version; the user map is stored as sorted JSON.
TEST_F(StoreToolTest, ALoadedNoteKeepsEachReplicasLastUserAndVersion) {
    // The names follow the order of the identifiers, while the first edit in the fixture belongs
    // to three. A map stored in the order of the edits would therefore not match the sorted one
    // expected below.
    const std::string one = "A0A0A0A0-0000-4000-8000-000000000001";
    const std::string two = "A0A0A0A0-0000-4000-8000-000000000002";
    const std::string three = "A0A0A0A0-0000-4000-8000-000000000003";
    // The version is passed as a ready piece of JSON, or as nothing, so an edit can leave the
    // field out altogether. Each edit covers one character starting at the given position.
    auto edit = [](const std::string& replica, const std::string& user, const std::string& version, int at) {
        return R"({"replica": ")" + replica + R"(", "user": ")" + user + R"(")" + version +
               R"(, "at": "2024-03-05T10:00:00Z", "range": [)" + std::to_string(at) + ", 1]}";
    };
    std::ofstream(folder.file("replicas.json"))
        << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{"default": true, "notes": [)"
        << R"({"id": "D0A1C0DE-0001-4000-8000-0000000000C1", "paragraphs": [{"text": "abcdef"}], "edits": [)"
        << edit(three, "_c", R"(, "version": 13)", 0) << ", " << edit(one, "_a", R"(, "version": 12)", 1)
        << ", " << edit(two, "_b", "", 2) << ", " << edit(one, "_d", R"(, "version": 14)", 3) << "]}]}]}]}";
    const std::string store = folder.file("store");
    ASSERT_EQ(run("--store '" + store + "' init").first, 0);
    auto [status, output] = run("--store '" + store + "' load '" + folder.file("replicas.json") + "'");
    ASSERT_EQ(status, 0) << output;
    auto stores = VelloeOpenStores(store, VelloeStoreOpening::Existing);
    ASSERT_TRUE(stores.has_value()) << stores.error();
    auto note = SVNote::noteWithIdentifier("D0A1C0DE-0001-4000-8000-0000000000C1",
                                           *stores->modern->managedObjectContext());
    ASSERT_TRUE(note);
    // The bytes carry no terminating zero, so the length is passed along. Missing data becomes a
    // readable word, so the comparison fails with a message and does not dereference nothing.
    auto text = [](const std::optional<NSData>& data) {
        return data ? std::string(reinterpret_cast<const char*>(data->data()), data->length()) : "(none)";
    };
    // Replica one is named twice, first by _a and later by _d, and the later user is kept. The
    // others are named once each and keep _b and _c.
    EXPECT_EQ(text(note->replicaIDToUserIDDictData()),
              R"({")" + one + R"(":"_d",")" + two + R"(":"_b",")" + three + R"(":"_c"})");
    // The loading process records its own replica's version beside them.
    EXPECT_EQ(note->velloeVersionForReplicaID(one), 14);
    // Replica two has a user but was given no version, so the answer is no value at all and not 0.
    // Replica one went from 12 to 14 and keeps the later number, as it does with its user.
    EXPECT_EQ(note->velloeVersionForReplicaID(two), std::nullopt);
    EXPECT_EQ(note->velloeVersionForReplicaID(three), 13);
}
