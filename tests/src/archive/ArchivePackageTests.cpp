// Archive packages: names in a package, export and import of a store's folders, notes and
// attachments, progress, replacing and removing packages, and crafted packages that try to reach
// outside themselves or overwhelm the reader.
#include "archive/SVArchivable.h"
#include "archive/SVArchive.h"
#include "archive/SVArchiveExporter.h"
#include "archive/SVArchiveFileWriter.h"
#include "archive/SVArchiveImporter.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "support/AllocationPeak.h"
#include "support/InMemoryNoteStore.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVLog.h"
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Missing folders on the way are made, and a file already there is replaced, which the crafted
// cases use to put another record over a good one.
void writeText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected text fails without an exception.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted, because a directory is listed in no fixed order. Names beginning with a dot are
// included, so an .exporting mark left behind would show. The directory has to exist, or the
// iterator throws.
std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

NSData bytes(std::string_view text) {
    return NSData::fromString(text);
}

constexpr std::string_view kRoot = R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1})";

// A note record; with an attachment identifier the text ends in that attachment's character.
std::string noteRecord(std::string_view identifier, std::string_view text, std::string_view attachment = {}) {
    // The text goes into the JSON as it is, so a line break has to be given as a backslash and an
    // n. The attachment's place is counted in bytes, which fits the ASCII text used with one here:
    // "Good note" has 9, so the attribute starts at 9 with length 1, on the object replacement
    // character added below.
    std::string content = std::string(text), attributes;
    if (!attachment.empty()) {
        attributes = R"({"range":{"startsAt":)" + std::to_string(text.size()) +
                     R"(,"length":1},"attachmentIdentifier":")" + std::string(attachment) + R"("})";
        content += "\xEF\xBF\xBC";
    }
    return std::string(R"({"typeIdentifier":"com.corvane.velloe.note","identifier":")") +
           std::string(identifier) + R"(","isPinned":false,"content":{"text":")" + content +
           R"(","attributes":[)" + attributes + "]}}";
}

// The media filename is written as given, since the crafted cases need names here that an export
// would have replaced.
std::string attachmentRecord(std::string_view identifier, std::string_view mediaFilename) {
    return std::string(R"({"typeIdentifier":"com.corvane.velloe.attachment","identifier":")") +
           std::string(identifier) + R"(","attachmentTypeIdentifier":"public.png","mediaFilename":")" +
           std::string(mediaFilename) + R"("})";
}

// A file manager whose copies can be made to fail; it notes whether the package it copies is still
// marked as being written (so that a kill during the copy leaves it to the next export to remove).
class FailingCopyFileManager : public SVArchiveFileManager {
public:
    bool failCopies = false;
    bool copiedWhileMarked = false;
    // The mark is looked for before a failure is returned, so a failed copy records it as well;
    // each copy overwrites the answer of the one before.
    std::expected<void, NSError> copyItem(const NSURL& source, const NSURL& destination) override {
        std::string package = source.path();
        // A directory URL may end in a slash, and the parent of "x/" is "x" itself. Without this
        // step the mark would be looked for inside the package and not beside it.
        while (package.size() > 1 && package.back() == '/')
            package.pop_back();
        copiedWhileMarked = fs::exists(fs::path(package).parent_path() / ".exporting");
        if (failCopies)
            return std::unexpected(NSError(NSCocoaErrorDomain, NSFileWriteOutOfSpaceError));
        return SVArchiveFileManager::copyItem(source, destination);
    }
};

// A file manager whose n-th new file cannot be written (files are written by the exporter's
// writer threads, so the count is shared).
class FailingFileManager : public SVArchiveFileManager {
public:
    explicit FailingFileManager(int failing) : _failing(failing) {}
    std::expected<void, NSError> createFile(const NSURL& url, const NSData& contents) override {
        // Equal, not at least: one file fails and those after it can be written, so the exporter
        // has to remember the error for its result. The increment and the value compared are one
        // atomic step, so two threads cannot take the same number.
        if (++_written == _failing)
            return std::unexpected(NSError(NSCocoaErrorDomain, NSFileWriteOutOfSpaceError));
        return SVArchiveFileManager::createFile(url, contents);
    }

private:
    const int _failing;
    std::atomic<int> _written{0};
};

// A file manager that counts the directories it was asked to make.
class CountingFileManager : public SVArchiveFileManager {
public:
    std::atomic<int> directoriesAsked{0};
    // Counted before the attempt, so a name that turns out to be taken counts too; those attempts
    // are what the test of many equal titles measures.
    std::expected<void, NSError> createDirectory(const NSURL& url, bool intermediates) override {
        ++directoriesAsked;
        return SVArchiveFileManager::createDirectory(url, intermediates);
    }
};

class ArchivePackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
        // Copied into a string before setenv runs, because the pointer getenv returns may not hold
        // the old value afterwards. With the cache folder moved into the temporary directory,
        // packages go to cache/velloe/Archives there and not into the user's own cache.
        const char* previous = std::getenv("XDG_CACHE_HOME");
        previousCache = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_CACHE_HOME", (fs::path(temporary.path()) / "cache").c_str(), 1);
        account = store.folder->account();
    }
    // A variable that was not set is removed again, not set to an empty string, which a program
    // can tell apart. The run loop is emptied last, while the store still exists: the members are
    // destroyed after this method.
    void TearDown() override {
        if (previousCache)
            ::setenv("XDG_CACHE_HOME", previousCache->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        NSRunLoop::main().standin_runUntilIdle();
    }

    std::shared_ptr<SVFolder> newFolder(const std::string& title) {
        auto folder = SVFolder::newFolderInAccount(account);
        folder->setTitle(title);
        return folder;
    }
    // The first line of the text serves as the title, and with it as the name of the note's
    // directory in a package. Nothing is saved here; the tests save the context before they
    // export.
    std::shared_ptr<SVNote> newNote(const std::shared_ptr<SVFolder>& folder, const std::string& text) {
        auto note = SVNote::newEmptyNoteInFolder(folder);
        note->setAttributedString(NSAttributedString(text));
        return note;
    }
    // Adding the data makes the attachment belong to the note; appending it also puts its
    // character at the end of the text, which export and import have to keep.
    std::shared_ptr<SVAttachment> addMedia(const std::shared_ptr<SVNote>& note, std::string_view contents,
                                           const std::string& filename) {
        auto attachment = note->addAttachmentWithData(bytes(contents), filename);
        EXPECT_TRUE(attachment);
        if (attachment)
            note->appendAttachment(*attachment);
        return attachment;
    }
    // A store in a file, as a user's is (one in memory would count every row written as heap).
    static std::shared_ptr<SVNoteContext> fileStore(const std::string& folder) {
        // Null when the database cannot be opened, which callers have to check. The local account
        // is seen to before returning, since the tests ask for the default account of the context
        // they get from here.
        auto noteContext = SVNoteContext::make(0, SVNoteContextConfiguration{folder});
        if (!noteContext || noteContext->databaseOpenError())
            return nullptr;
        noteContext->addOrDeleteLocalAccountIfNecessary();
        return noteContext;
    }
    // The most heap an import of the package into a new folder takes; it must make `made` objects
    // and name no error.
    static uint64_t peakOfImport(const std::shared_ptr<NSManagedObjectContext>& context,
                                 const fs::path& package, size_t made) {
        // The target folder is made and saved outside the counted part, so its cost is not taken
        // for the import's. Its identifier is kept instead of the object, as that is what the
        // importer takes.
        std::shared_ptr<NSManagedObjectID> into;
        context->performBlockAndWait([&] {
            auto folder = SVFolder::newFolderInAccount(SVAccount::defaultAccountInContext(*context));
            EXPECT_TRUE(context->save());
            into = folder->objectID();
        });
        return AllocationPeak::during([&] {
            SVArchiveImporter importing(context, SVArchiveImporterConfiguration{},
                                        SVArchiveFileManager::defaultManager());
            // What was made is taken as each batch is saved, as the program lists it.
            size_t taken = 0;
            // With a handler set, the made objects are handed over one by one and the importer
            // keeps no list of them, as the empty madeObjectIDs at the end shows. This count takes
            // the place of that list.
            importing.setMadeObjectHandler([&](SVCloudSyncingObject&) { ++taken; });
            EXPECT_TRUE(importing.importArchive(NSURL::fileURLWithPath(package.string()), into));
            EXPECT_TRUE(importing.errors().empty());
            EXPECT_EQ(taken, made);
            EXPECT_TRUE(importing.madeObjectIDs().empty());
        });
    }
    SVArchiveExporter exporter(std::shared_ptr<SVFileManaging> fileManager = nullptr) {
        return SVArchiveExporter(std::make_shared<SVModernObjectProvider>(store.context),
                                 SVArchiveExporterConfiguration{},
                                 fileManager ? fileManager : SVArchiveFileManager::defaultManager());
    }
    SVStoreObjectReference reference(const std::shared_ptr<SVCloudSyncingObject>& object) {
        auto made = SVStoreObjectReferenceForObject(object, true);
        EXPECT_TRUE(made);
        return made.value_or(SVStoreObjectReference{});
    }
    SVArchiveImporter importer(SVArchiveImporterConfiguration configuration = {}) {
        return SVArchiveImporter(store.context, configuration, SVArchiveFileManager::defaultManager());
    }
    fs::path packageFolder() const { return fs::path(temporary.path()) / "crafted.velloearchive"; }

    // Declared before the store and so destroyed after it: the directory outlasts the objects that
    // may still use files in it.
    TemporaryDirectory temporary{"velloe-archive-package"};
    std::optional<std::string> previousCache;
    InMemoryNoteStore store;
    std::shared_ptr<SVAccount> account;
};

} // namespace

TEST(ArchiveNames, SanitizedNamesAreOnePlainComponentAndOrdinaryNamesStay) {
    // Each forbidden character becomes one hyphen: separators, control characters, a byte that is
    // not UTF-8, and the marks that embed, override or isolate text direction, which can make a
    // name seem to end in another extension. The plain left-to-right mark and the narrow space
    // stay. The length 5 is given because a string made from the literal alone would end at the
    // zero byte.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Groceries", "Groceries"},
        {"Trip 2024-05.final", "Trip 2024-05.final"},
        {"Ärzte und Café", "Ärzte und Café"},
        {"a/b:c", "a-b-c"},
        {std::string("nul\0x", 5), "nul-x"},
        {"tab\there", "tab-here"},
        {"bad \xff byte", "bad - byte"},
        {"Invoice \u202Efdp.exe", "Invoice -fdp.exe"},
        {"\u2066a\u2069 \u202Ab\u202C \u202Bc\u202D\u2067\u2068", "-a- -b- -c---"},
        {"left\u200Fmark \u202F", "left\u200Fmark \u202F"},
        {".", "_."},
        {"..", "_.."},
        {"", "_"},
        {".hidden", "_.hidden"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(sv_sanitizedFilenameString(input), expected) << input;
        EXPECT_TRUE(SVArchiveIsPlainFilename(sv_sanitizedFilenameString(input))) << input;
    }
    // 200 bytes leave room for a number and an extension under the 255 bytes that common file
    // systems allow a name.
    EXPECT_LE(sv_sanitizedFilenameString(std::string(400, 'x')).size(), 200u);
    // An attachment's directory already has an info.json for its record, so media of that name
    // moves aside to "info 2.json". The whole name has to match: "report.info.json" does not
    // collide and stays.
    EXPECT_EQ(SVArchive::archiveMediaFilename(std::string("info.json")), "info 2.json");
    EXPECT_EQ(SVArchive::archiveMediaFilename(std::string("Ziravaz.png")), "Ziravaz 2.png");
    EXPECT_EQ(SVArchive::archiveMediaFilename(std::string("report.info.json")), "report.info.json");
    EXPECT_FALSE(SVArchive::archiveMediaFilename(std::nullopt));
    for (std::string_view name : {"", ".", "..", "a/b", "/etc/passwd", "../x"})
        EXPECT_FALSE(SVArchiveIsPlainFilename(name)) << name;
}

TEST(ArchiveNames, TakenNamesAreNumberedFromTheUnsanitizedTitleAndLongTitlesStillEnd) {
    TemporaryDirectory directory("velloe-archive-names");
    const NSURL parent = NSURL::fileURLWithPath(directory.path(), true);
    auto& manager = *SVArchiveFileManager::defaultManager();
    std::vector<std::string> made;
    // A note without a title falls back to Note and is numbered like any other. "a/b" and "a:b"
    // both become a-b, so the second has to be seen as taken although the titles differ.
    for (const auto& title :
         {std::optional<std::string>("Shopping"), std::optional<std::string>("Shopping"),
          std::optional<std::string>("Shopping"), std::optional<std::string>(), std::optional<std::string>(),
          std::optional<std::string>("a/b"), std::optional<std::string>("a:b")}) {
        auto url = SVArchiveMakeObjectDirectory(manager, title, SVObjectReferenceKind::note, parent);
        ASSERT_TRUE(url) << url.error().localizedDescription();
        made.push_back(url->lastPathComponent());
    }
    EXPECT_EQ(made, (std::vector<std::string>{"Shopping.note", "Shopping 2.note", "Shopping 3.note",
                                              "Note.note", "Note 2.note", "a-b.note", "a-b 2.note"}));
    // Numbers remembered for a package give the names trying every number gives, titles that
    // look numbered and titles that sanitize alike included.
    const std::vector<std::string> titles{"Plan 2", "Plan", "Plan", "Plan",  "Plan 3", "Plan 2",
                                          "x/y",    "x:y",  "x:y",  "x/y 2", "Plan",   "Plan 2 2"};
    // The same titles run twice, each time in a directory of its own so that the runs do not take
    // each other's names: first without a numbering object, then with one.
    std::vector<std::vector<std::string>> names(2);
    for (int remembered = 0; remembered < 2; ++remembered) {
        const NSURL inside = parent.URLByAppendingPathComponent(remembered ? "with" : "without", true);
        ASSERT_TRUE(manager.createDirectory(inside, false));
        SVArchiveNumbering numbering;
        for (const auto& title : titles) {
            auto url = SVArchiveMakeObjectDirectory(manager, title, SVObjectReferenceKind::note, inside,
                                                    remembered ? &numbering : nullptr);
            ASSERT_TRUE(url) << url.error().localizedDescription();
            names[remembered].push_back(url->lastPathComponent());
        }
    }
    // Remembered numbers save attempts but must not change a name. The second Plan finds "Plan 2"
    // held by the first title and gets 3, the next gets 4; the title "Plan 3" then finds its own
    // name taken and becomes "Plan 3 2". The last Plan goes on with 5.
    EXPECT_EQ(names[1], names[0]);
    EXPECT_EQ(names[0],
              (std::vector<std::string>{"Plan 2.note", "Plan.note", "Plan 3.note", "Plan 4.note",
                                        "Plan 3 2.note", "Plan 2 2.note", "x-y.note", "x-y 2.note",
                                        "x-y 3.note", "x-y 2 2.note", "Plan 5.note", "Plan 2 2 2.note"}));
    // The extension is part of the name, so a folder called Shopping does not collide with the
    // notes of that title and gets no number.
    auto folder =
        SVArchiveMakeObjectDirectory(manager, std::string("Shopping"), SVObjectReferenceKind::folder, parent);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->lastPathComponent(), "Shopping.folder");

    // Three equal titles too long to be used whole: the name is cut, and a number still has to fit
    // and tell them apart, or the search for a free name would not end.
    const std::string longTitle(300, 'L');
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(SVArchiveMakeObjectDirectory(manager, longTitle, SVObjectReferenceKind::note, parent));
    EXPECT_EQ(SVArchive::archiveTitle(std::vector<SVArchiveObjectReference>{}), "Archive");
}

TEST_F(ArchivePackageTest, ManyNotesOfOneTitleAreNumberedAtTheCostOfOneNameEach) {
    auto folder = newFolder("Many");
    const int count = 300;
    for (int i = 0; i < count; ++i)
        newNote(folder, "Plan\nbody " + std::to_string(i));
    ASSERT_TRUE(store.context->save());
    auto counting = std::make_shared<CountingFileManager>();
    auto made = exporter(counting).createArchive({reference(folder)}, NSProgress::make());
    ASSERT_TRUE(made) << made.error().localizedDescription();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(made->path()) / "Many.folder"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names.size(), count + 1u); // the record and every note
    for (const char* name : {"Plan.note", "Plan 2.note", "Plan 3.note", "Plan 300.note"})
        EXPECT_TRUE(names.contains(name)) << name;
    EXPECT_FALSE(names.contains("Plan 301.note"));
    // Each note's directory is asked for at most twice (its title, then the next free number),
    // where trying every number from 2 again asked for count² / 2.
    EXPECT_LE(counting->directoriesAsked.load(), 2 * count + 4);
    ASSERT_TRUE(exporter().removeArchive(*made));
}

// The heap an export and an import take grows with the largest note and the batch, not with the
// number of notes: a folder of 2,200 notes costs what one of 1,100 costs, give or take the
// import's listing of the package (some 110 bytes a note under the sanitizer). The export reads a
// folder's notes a page at a time as it writes the folder (some 200 bytes a note while it made
// the folder's tree of every note, identifier and title, ahead); the import hands each object it
// made to its reader as the batch is saved (some 210 bytes a note while it kept the identifier of
// each). Both counts pass what the store's page cache holds and how many objects its context
// takes between two sweeps of the objects it let go, both bounded whatever the number of notes:
// below them their growth would be counted as if it were the notes'. The store is a file, as a
// user's is: one in memory would count every row written as heap.
TEST_F(ArchivePackageTest, ExportAndImportHoldOneNoteOrOneBatchAtATimeWhateverTheNumberOfNotes) {
    if (!AllocationPeak::available())
        GTEST_SKIP() << "the heap is counted only under the sanitizer";
    TemporaryDirectory folderOfStore{"velloe-archive-package-store"};
    auto noteContext = fileStore(folderOfStore.path());
    ASSERT_TRUE(noteContext);
    auto context = noteContext->managedObjectContext();
    const std::string text(2 * 1024, 'w');
    const int few = 1100, many = 2200;
    // Identifiers, not objects: they are used after the context that made the folders has been let
    // go.
    std::map<int, std::shared_ptr<NSManagedObjectID>> folders;
    context->performBlockAndWait([&] {
        auto local = SVAccount::defaultAccountInContext(*context);
        for (int count : {few, many}) {
            auto folder = SVFolder::newFolderInAccount(local);
            folder->setTitle("Notes " + std::to_string(count));
            for (int i = 0; i < count; ++i)
                SVNote::newEmptyNoteInFolder(folder)->setAttributedString(
                    NSAttributedString("Note " + std::to_string(i) + "\n" + text));
            ASSERT_TRUE(context->save());
            folders[count] = folder->objectID();
        }
    });
    // Both are let go here, so that the runs below do not start with the notes of this context
    // still held in memory.
    context.reset();
    noteContext.reset();

    // Each export and each import is counted in a store opened for it alone, as each run of the
    // program opens its own, and counted the second time it runs there: the first fills the
    // store's page cache, which is bounded whatever the number of notes.
    std::map<int, uint64_t> exportPeak, importPeak;
    for (int count : {few, many}) {
        const fs::path package = fs::path(temporary.path()) / (std::to_string(count) + ".velloearchive");
        {
            auto opened = fileStore(folderOfStore.path());
            ASSERT_TRUE(opened);
            auto exportContext = opened->managedObjectContext();
            // Runs once uncounted and once counted, both times to the same destination, so the
            // counted run also replaces a package. A failing assertion leaves this lambda, not the
            // test.
            auto exportOnce = [&] {
                SVArchiveExporter exporting(std::make_shared<SVModernObjectProvider>(exportContext),
                                            SVArchiveExporterConfiguration{},
                                            SVArchiveFileManager::defaultManager());
                auto references = exportContext->performAndWait([&] {
                    return SVStoreObjectReferenceForExport(std::dynamic_pointer_cast<SVCloudSyncingObject>(
                        exportContext->objectWithID(folders[count])));
                });
                ASSERT_TRUE(references);
                ASSERT_TRUE(exporting.createArchive({*references}, NSURL::fileURLWithPath(package.string()),
                                                    NSProgress::make()));
            };
            exportOnce();
            exportPeak[count] = AllocationPeak::during(exportOnce);
        }
        auto opened = fileStore(folderOfStore.path());
        ASSERT_TRUE(opened);
        importPeak[count] = peakOfImport(opened->managedObjectContext(), package,
                                         count + 1u); // its folder and every note
    }
    const double added = many - few;
    // Comparing two sizes cancels what a run costs however many notes there are: peaks of
    // 5,000,000 and 5,033,000 bytes would give 33,000 / 1100 = 30 bytes a note. The peaks are
    // converted before subtracting, because unsigned numbers would wrap if the larger folder had
    // the lower peak.
    const double exportPerNote = (double(exportPeak[many]) - double(exportPeak[few])) / added;
    const double importPerNote = (double(importPeak[many]) - double(importPeak[few])) / added;
    EXPECT_LT(exportPerNote, 40) << "export: " << exportPeak[few] << " then " << exportPeak[many] << " bytes";
    EXPECT_LT(importPerNote, 150) << "import: " << importPeak[few] << " then " << importPeak[many]
                                  << " bytes";
}

// A batch is saved once it holds half a megabyte of the package, not only every 128 notes: a
// package of 48 notes of 200 KB each takes about what one of 48 notes of 2 KB takes, where the
// batch held every note of it (some 10 MB of text, several times that in the store's values).
TEST_F(ArchivePackageTest, ABatchOfLargeNotesIsSavedByItsBytesSoAnImportHoldsAFewOfThem) {
    if (!AllocationPeak::available())
        GTEST_SKIP() << "the heap is counted only under the sanitizer";
    TemporaryDirectory folderOfStore{"velloe-archive-batch-store"};
    auto noteContext = fileStore(folderOfStore.path());
    ASSERT_TRUE(noteContext);
    auto context = noteContext->managedObjectContext();
    const int count = 48;
    auto package = [&](size_t noteBytes) {
        const fs::path root = fs::path(temporary.path()) / (std::to_string(noteBytes) + ".velloearchive");
        writeText(root / "info.json", kRoot);
        for (int i = 0; i < count; ++i) {
            const std::string title = "Note " + std::to_string(i);
            // The line break is written as a backslash and an n, as JSON wants it inside a string;
            // the importer turns it into the real break that the comparison below expects.
            writeText(root / (title + ".note") / "info.json",
                      noteRecord("N" + std::to_string(i), title + "\\n" + std::string(noteBytes, 'w')));
        }
        return root;
    };
    std::map<size_t, uint64_t> peak;
    for (size_t noteBytes : {size_t(2) * 1024, size_t(200) * 1024}) {
        peak[noteBytes] = peakOfImport(context, package(noteBytes), count);
        // Lets go of what the context has loaded of the first package, so that it does not weigh
        // on the second measurement in the same context.
        context->performBlockAndWait([&] { context->refreshAllObjects(); });
    }
    // Every large note is whole in the store.
    size_t whole = 0;
    context->performBlockAndWait([&] {
        // Both packages went into this account, 96 notes in all. The text compared has 200 KB
        // after the title, so the small notes are passed over and 48 remain.
        for (const auto& note : SVAccount::defaultAccountInContext(*context)->notes())
            if (note->plainText() == note->title() + "\n" + std::string(200 * 1024, 'w'))
                ++whole;
    });
    EXPECT_EQ(whole, size_t(count));
    const double textOfPackage = count * 200.0 * 1024;
    // The limit is the text of the package once, 48 times 200 KB or 9,830,400 bytes. Subtracting
    // the small package's peak takes out what 48 notes cost whatever their size.
    EXPECT_LT(double(peak[200 * 1024]) - double(peak[2 * 1024]), textOfPackage)
        << peak[2 * 1024] << " then " << peak[200 * 1024] << " bytes";
}

TEST_F(ArchivePackageTest, AFolderTravelsWithItsNotesAttachmentsAndMediaAndComesBackWhole) {
    auto work = newFolder("Work");
    auto first = newNote(work, "Shopping\nMilk and bread");
    // Names picked to collide: info.json is also the name of the attachment's record, and a:b.png
    // has a character that is replaced. The second note repeats a title and the third has no text
    // to take one from.
    addMedia(first, "PNG-BYTES-ONE", "info.json");
    addMedia(first, "PNG-BYTES-TWO", "a:b.png");
    newNote(work, "Shopping\nSecond list");
    newNote(work, "");
    ASSERT_TRUE(store.context->save());

    // The folder's notes are read as the folder is written, as the programs export it.
    auto tree = SVStoreObjectReferenceForExport(work);
    ASSERT_TRUE(tree && tree->notesInStore && tree->children.empty());
    auto progress = NSProgress::make();
    auto made = exporter().createArchive({*tree}, progress);
    ASSERT_TRUE(made) << made.error().localizedDescription();
    // The three notes are the units; the folder and the two attachments inside a note add none.
    EXPECT_EQ(progress->totalUnitCount(), 3);
    EXPECT_EQ(progress->completedUnitCount(), 3);
    const fs::path package = made->path();
    EXPECT_EQ(package.filename(), "Work.velloearchive");
    EXPECT_EQ(package.parent_path().parent_path(),
              fs::path(temporary.path()) / "cache" / "velloe" / "Archives");
    // In byte order a space sorts before a dot and capitals before small letters, hence "Shopping
    // 2.note" ahead of "Shopping.note" and info.json last.
    EXPECT_EQ(entries(package / "Work.folder"),
              (std::vector<std::string>{"Note.note", "Shopping 2.note", "Shopping.note", "info.json"}));
    // Each media file is written under the name its record gives, so that a reader finds it.
    std::set<std::string> mediaNames;
    for (const auto& entry : fs::directory_iterator(package / "Work.folder" / "Shopping.note")) {
        if (entry.path().extension() != ".attachment")
            continue;
        auto record = SVArchiveDecode<SVAttachmentArchiveModel>(readText(entry.path() / "info.json"));
        ASSERT_TRUE(record && record->mediaFilename);
        EXPECT_TRUE(fs::is_regular_file(entry.path() / *record->mediaFilename)) << *record->mediaFilename;
        mediaNames.insert(*record->mediaFilename);
    }
    EXPECT_EQ(mediaNames, (std::set<std::string>{"info 2.json", "a-b.png"}));

    auto target = newFolder("Imported");
    auto importing = importer();
    auto importProgress = NSProgress::make();
    auto imported = importing.importArchive(*made, target->objectID(), importProgress);
    ASSERT_TRUE(imported) << imported.error().localizedDescription();
    EXPECT_TRUE(importing.errors().empty());
    EXPECT_EQ(importProgress->completedUnitCount(), 3);
    EXPECT_EQ(importProgress->totalUnitCount(), 3);
    auto folders = target->visibleSubFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders.front()->title(), "Work");
    auto notes = folders.front()->notes();
    ASSERT_EQ(notes.size(), 3u);
    std::shared_ptr<SVNote> copy;
    // Both attachments were appended, so the copied text ends in two object replacement
    // characters. The note is looked for by its text, which leaves the order of the imported notes
    // open.
    for (const auto& note : notes)
        if (note->plainText() == std::string("Shopping\nMilk and bread") + "\uFFFC\uFFFC")
            copy = note;
    ASSERT_TRUE(copy) << "the note with two attachments was not imported whole";
    // The original is still in the store, so the import has to make a new note under a new
    // identifier and not write over the old one.
    EXPECT_NE(copy->identifier(), first->identifier());
    std::set<std::string> contents;
    for (const auto& attachment : copy->visibleTopLevelAttachments()) {
        ASSERT_TRUE(attachment->media());
        contents.insert(attachment->media()->data().value_or(NSData()).toString());
        EXPECT_NE(copy->rangeForAttachment(*attachment).location, NSNotFound);
    }
    EXPECT_EQ(contents, (std::set<std::string>{"PNG-BYTES-ONE", "PNG-BYTES-TWO"}));
    // Removing takes away the UUID folder around the package as well, not just the package.
    ASSERT_TRUE(exporter().removeArchive(*made));
    EXPECT_FALSE(fs::exists(package.parent_path()));
}

TEST_F(ArchivePackageTest, ProgressCountsTopLevelAttachmentsAndNeverRunsPastItsTotal) {
    auto note = newNote(store.folder, "Two pictures");
    addMedia(note, "one", "one.png");
    // Exported along two ways: inside its note, and possibly by itself because the list names it
    // too. As an entry of the list it counts as a unit, while the note's own attachments do not,
    // so the total is 2.
    auto loose = addMedia(note, "two", "two.png");
    ASSERT_TRUE(store.context->save());
    auto progress = NSProgress::make();
    double highest = 0;
    // The end values alone would not show an overrun on the way, so the highest fraction seen is
    // kept.
    progress->addObserver([&](NSProgress& p) { highest = std::max(highest, p.fractionCompleted()); });
    auto made = exporter().createArchive({reference(note), reference(loose)}, progress);
    ASSERT_TRUE(made) << made.error().localizedDescription();
    EXPECT_EQ(progress->totalUnitCount(), 2);
    EXPECT_EQ(progress->completedUnitCount(), 2);
    EXPECT_LE(highest, 1.0);
    size_t topLevelAttachments = 0;
    for (const auto& name : entries(made->path()))
        topLevelAttachments += name.ends_with(".attachment") ? 1 : 0;
    EXPECT_EQ(topLevelAttachments, 1u);
}

TEST_F(ArchivePackageTest, ACancelledExportRemovesEverythingItWrote) {
    auto note = newNote(store.folder, "Cancelled");
    ASSERT_TRUE(store.context->save());
    auto progress = NSProgress::make();
    // Cancelled before the export begins, so the outcome does not depend on timing.
    progress->cancel();
    SVLogCapture log;
    auto made = exporter().createArchive({reference(note)}, progress);
    ASSERT_FALSE(made);
    EXPECT_TRUE(SVArchiveImporter::isCancellation(made.error()));
    EXPECT_TRUE(log.contains("Failed to create archive — removing temporary files"));
    const fs::path archives = fs::path(temporary.path()) / "cache" / "velloe" / "Archives";
    // Either is right: the export may stop before it makes the folder, or remove what it put
    // there.
    EXPECT_TRUE(!fs::exists(archives) || fs::is_empty(archives));
}

TEST_F(ArchivePackageTest, TheNextExportRemovesOnlyWhatAnExportThatDiedLeft) {
    const fs::path archives = fs::path(temporary.path()) / "cache" / "velloe" / "Archives";
    auto folderWith = [&](const std::string& name, bool marked) {
        const fs::path folder = archives / name;
        fs::create_directories(folder / "Half written.velloearchive");
        if (marked)
            std::ofstream(folder / ".exporting") << "";
        return folder;
    };
    // A folder is removed when it is named by a UUID, marked as being written, and not locked. The
    // first one meets all three conditions; each of the others misses one: the lock is held, the
    // mark is absent, or the name is no UUID.
    const fs::path died = folderWith(NSUUID().UUIDString(), true);
    const fs::path stillWriting = folderWith(NSUUID().UUIDString(), true);
    const fs::path finished = folderWith(NSUUID().UUIDString(), false);
    const fs::path notOurs = folderWith("Keep me", true);
    // Another export at work holds the lock on its mark.
    const int writer = ::open((stillWriting / ".exporting").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    auto note = newNote(store.folder, "After a crash");
    ASSERT_TRUE(store.context->save());
    auto made = exporter().createArchive({reference(note)});
    ::close(writer);
    ASSERT_TRUE(made) << made.error().localizedDescription();
    EXPECT_FALSE(fs::exists(died));
    EXPECT_TRUE(fs::exists(stillWriting / "Half written.velloearchive"));
    EXPECT_TRUE(fs::exists(finished / "Half written.velloearchive"));
    EXPECT_TRUE(fs::exists(notOurs / ".exporting"));
    // A whole package carries no mark.
    const fs::path folder = fs::path(made->path()).parent_path();
    EXPECT_FALSE(fs::exists(folder / ".exporting"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(ArchivePackageTest, AFileThatCannotBeWrittenFailsTheExportWhereverItComes) {
    auto folder = newFolder("Many");
    for (int i = 0; i < 40; ++i)
        addMedia(newNote(folder, "Note " + std::to_string(i)), "bytes " + std::to_string(i), "p.png");
    ASSERT_TRUE(store.context->save());
    const fs::path archives = fs::path(temporary.path()) / "cache" / "velloe" / "Archives";
    // The root record, a record early on, one deep inside, the very last one.
    for (int failing : {1, 3, 50, 82}) {
        auto made =
            exporter(std::make_shared<FailingFileManager>(failing)).createArchive({reference(folder)});
        ASSERT_FALSE(made) << failing;
        EXPECT_EQ(made.error().code(), NSFileWriteOutOfSpaceError) << failing;
        EXPECT_TRUE(!fs::exists(archives) || fs::is_empty(archives)) << failing;
    }
    // Past the last file nothing fails; every note and media file is there.
    auto made = exporter(std::make_shared<FailingFileManager>(83)).createArchive({reference(folder)});
    ASSERT_TRUE(made) << made.error().localizedDescription();
    size_t records = 0, media = 0;
    for (const auto& entry : fs::recursive_directory_iterator(made->path())) {
        records += entry.path().filename() == "info.json";
        media += entry.path().filename() == "p.png";
    }
    EXPECT_EQ(records, 82u);
    EXPECT_EQ(media, 40u);
}

TEST(ArchiveFileWriter, WritesEveryFileOnAnyNumberOfThreadsAndKeepsTheFirstFailure) {
    // With 0 threads there is none to hand the work to, so the files have to be written without
    // one and with the same result.
    for (size_t threads : {0, 1, 3}) {
        TemporaryDirectory folder{"velloe-archive-writer"};
        const fs::path root = folder.path();
        auto url = [&](const std::string& name) { return NSURL::fileURLWithPath((root / name).string()); };
        auto manager = SVArchiveFileManager::defaultManager();
        {
            SVArchiveFileWriter writer(*manager, threads);
            for (int i = 0; i < 200; ++i)
                writer.createFile(url("f" + std::to_string(i)), NSData::fromString(std::to_string(i)));
            // The source is a file queued a moment ago, so the copy must not be tried before that
            // file is written.
            writer.copyMedia(url("f7"), url("copy"));
            writer.copyMedia(url("missing"), url("not-copied")); // logged, not a failure
            ASSERT_TRUE(writer.finish()) << threads;
        }
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(readText(root / ("f" + std::to_string(i))), std::to_string(i)) << threads;
        EXPECT_EQ(readText(root / "copy"), "7");
        EXPECT_FALSE(fs::exists(root / "not-copied"));

        SVArchiveFileWriter failing(*manager, threads);
        failing.createFile(url("f3"), NSData::fromString("again")); // taken: fails
        // Queued after the failing file: their success must not cover the failure that finish
        // reports.
        for (int i = 0; i < 100; ++i)
            failing.createFile(url("g" + std::to_string(i)), NSData::fromString("g"));
        auto finished = failing.finish();
        ASSERT_FALSE(finished) << threads;
        EXPECT_EQ(finished.error().code(), NSFileWriteFileExistsError);
        EXPECT_FALSE(failing.status());
        EXPECT_EQ(readText(root / "f3"), "3");
    }
}

TEST_F(ArchivePackageTest, APackageAtADestinationIsReplacedOnlyByAWholeCopy) {
    auto note = newNote(store.folder, "Replaced");
    ASSERT_TRUE(store.context->save());
    const fs::path destination = fs::path(temporary.path()) / "out" / "Mine.velloearchive";
    const fs::path archives = fs::path(temporary.path()) / "cache" / "velloe" / "Archives";
    fs::create_directories(destination.parent_path());
    ASSERT_TRUE(exporter().createArchive({reference(note)}, NSURL::fileURLWithPath(destination.string())));
    // A mark inside the package that was there: a note of its own (a stray file at any depth would
    // make it no package, which is never replaced).
    const fs::path mark = destination / "Kept.note" / "info.json";
    fs::create_directories(mark.parent_path());
    fs::copy_file(destination / "Replaced.note" / "info.json", mark);
    const std::string marked = readText(mark);

    // The copy to the destination is what fails, at a point where the old package is still in
    // place and the new one is already whole in the caches folder. The first has to stay and the
    // second has to go.
    auto failing = std::make_shared<FailingCopyFileManager>();
    failing->failCopies = true;
    auto failed =
        exporter(failing).createArchive({reference(note)}, NSURL::fileURLWithPath(destination.string()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(readText(mark), marked);
    EXPECT_EQ(entries(destination.parent_path()), std::vector<std::string>{"Mine.velloearchive"});
    // The package that could not be put in place does not stay behind in the caches folder.
    EXPECT_EQ(entries(archives), std::vector<std::string>{});

    failing->failCopies = false;
    auto done =
        exporter(failing).createArchive({reference(note)}, NSURL::fileURLWithPath(destination.string()));
    ASSERT_TRUE(done) << done.error().localizedDescription();
    // The added note is gone, so the package was replaced as a whole and not copied over what was
    // there.
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_TRUE(fs::is_directory(destination / "Replaced.note"));
    EXPECT_EQ(entries(destination.parent_path()), std::vector<std::string>{"Mine.velloearchive"});
    EXPECT_EQ(entries(archives), std::vector<std::string>{});
    EXPECT_TRUE(failing->copiedWhileMarked);
}

TEST_F(ArchivePackageTest, RemovingRefusesAnythingButAPackageInAUUIDFolderOfTheArchivesCache) {
    const fs::path other = fs::path(temporary.path()) / "documents";
    writeText(other / "letter.txt", "keep me");
    const std::string uuid = NSUUID().UUIDString();
    // Right names in wrong places: a package in a UUID folder outside the cache, a file that is no
    // package inside the cache, and a package in a folder not named by a UUID. A path containing
    // .. is refused too, although it leads back into the cache.
    writeText(fs::path(temporary.path()) / uuid / "X.velloearchive" / "info.json", "{}");
    const fs::path archives = fs::path(temporary.path()) / "cache" / "velloe" / "Archives";
    writeText(archives / uuid / "notes.txt", "not a package");
    writeText(archives / "not-a-uuid" / "X.velloearchive" / "info.json", "{}");
    for (const fs::path& refused :
         {other / "letter.txt", other / "X.velloearchive",
          fs::path(temporary.path()) / uuid / "X.velloearchive", archives / uuid / "notes.txt",
          archives / "not-a-uuid" / "X.velloearchive", archives / uuid / ".." / uuid / "X.velloearchive"}) {
        auto removed = exporter().removeArchive(NSURL::fileURLWithPath(refused.string()));
        EXPECT_FALSE(removed) << refused;
    }
    EXPECT_EQ(readText(other / "letter.txt"), "keep me");
    EXPECT_TRUE(fs::exists(fs::path(temporary.path()) / uuid));
    EXPECT_TRUE(fs::exists(archives / uuid / "notes.txt"));
    EXPECT_TRUE(fs::exists(archives / "not-a-uuid"));
}

TEST_F(ArchivePackageTest, CraftedPackagesNeverReachOutsideAndFailOnlyWhereTheyAreBad) {
    const fs::path outside = fs::path(temporary.path()) / "outside";
    writeText(outside / "secret.txt", "SECRET OUTSIDE THE PACKAGE");
    struct Case {
        std::string name;
        // Called after a good package has been written, with the package and the picture's
        // attachment directory. It spoils or adds one thing and leaves the rest, which still has
        // to be imported.
        std::function<void(const fs::path& package, const fs::path& attachment)> craft;
        // False where the picture's file must be refused; the attachment itself is still made,
        // without media.
        bool mediaKept;
        std::string errorIn; // relative path of the directory whose error is recorded ("" for none)
    };
    const std::vector<Case> cases{
        {"plain media", [](const fs::path&, const fs::path&) {}, true, ""},
        {"traversing name",
         [&](const fs::path&, const fs::path& a) {
             // Counted from Picture.attachment, three steps up pass Good.note and the package and
             // reach the temporary directory, so this names a file that exists. A reader that
             // followed it would import the text from outside and not merely fail to find it.
             writeText(a / "info.json", attachmentRecord("A1", "../../../outside/secret.txt"));
         },
         false, "Good.note/Picture.attachment"},
        {"absolute path",
         [&](const fs::path&, const fs::path& a) {
             // Joining an absolute path to a directory gives the absolute path alone, so putting
             // the attachment's directory in front does not keep a reader inside it.
             writeText(a / "info.json", attachmentRecord("A1", (outside / "secret.txt").string()));
         },
         false, "Good.note/Picture.attachment"},
        {"dot dot",
         [&](const fs::path&, const fs::path& a) {
             writeText(a / "info.json", attachmentRecord("A1", ".."));
         },
         false, "Good.note/Picture.attachment"},
        {"link out of the package",
         [&](const fs::path&, const fs::path& a) {
             fs::remove(a / "picture.png");
             fs::create_symlink(outside / "secret.txt", a / "picture.png");
         },
         false, "Good.note/Picture.attachment"},
        {"folder linked out of the package",
         [&](const fs::path& p, const fs::path&) {
             fs::create_directory_symlink(outside, p / "Linked.note");
         },
         true, "Linked.note"},
        {"link loop",
         [&](const fs::path& p, const fs::path&) {
             // The link leads back to the package that holds it, so a reader that followed it
             // would go round until something else stopped it.
             fs::create_directory_symlink(p, p / "Good.note" / "Loop.folder");
         },
         true, "Good.note/Loop.folder"},
        {"huge record",
         [&](const fs::path& p, const fs::path&) {
             fs::create_directories(p / "Huge.note");
             // The file has to exist before it can be resized. It is then grown to one byte over
             // the limit, without writing a text of that length.
             std::ofstream(p / "Huge.note" / "info.json").close();
             fs::resize_file(p / "Huge.note" / "info.json", kSVArchiveMaximumRecordBytes + 1);
         },
         true, "Huge.note"},
        {"bad base64",
         [&](const fs::path& p, const fs::path&) {
             writeText(p / "Locked.note" / "info.json",
                       R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"L","isPinned":false,)"
                       R"("encryptedData":{"iterationCount":1,"salt":"!!!","initializationVector":"AA==",)"
                       R"("tag":"AA==","wrappedKey":"AA==","passwordHint":"","data":"AA=="}})");
         },
         true, "Locked.note"},
        // Named by its bytes: read and imported like any other note, never left out in silence.
        {"name that is not UTF-8",
         [&](const fs::path& p, const fs::path&) {
             writeText(p / "bad\xff name.note" / "info.json", noteRecord("B", "read by its bytes"));
         },
         true, ""},
        {"missing keys",
         [&](const fs::path& p, const fs::path&) {
             writeText(p / "Keyless.note" / "info.json", R"({"typeIdentifier":"com.corvane.velloe.note"})");
         },
         true, "Keyless.note"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path package = packageFolder();
        // Removes the links of the last case and not what they point to, so the outside folder
        // survives from case to case.
        fs::remove_all(package);
        writeText(package / "info.json", kRoot);
        writeText(package / "Good.note" / "info.json", noteRecord("N1", "Good note", "A1"));
        const fs::path attachment = package / "Good.note" / "Picture.attachment";
        writeText(attachment / "info.json", attachmentRecord("A1", "picture.png"));
        writeText(attachment / "picture.png", "PICTURE");
        writeText(package / "Other.note" / "info.json", noteRecord("N2", "Other note"));
        test.craft(package, attachment);

        auto target = newFolder(test.name);
        auto importing = importer();
        auto imported = importing.importArchive(NSURL::fileURLWithPath(package.string()), target->objectID());
        // A bad part does not fail the import as a whole; it is listed in errors under the path of
        // its directory, which is compared below.
        ASSERT_TRUE(imported) << imported.error().localizedDescription();
        std::set<std::string> texts;
        std::shared_ptr<SVAttachment> picture;
        for (const auto& note : target->notes()) {
            texts.insert(note->plainText());
            for (const auto& a : note->visibleTopLevelAttachments())
                picture = a;
        }
        // The attachment's character stays in the text even where its media was refused.
        EXPECT_TRUE(texts.contains("Good note\xEF\xBF\xBC"));
        EXPECT_TRUE(texts.contains("Other note"));
        EXPECT_EQ(texts.contains("read by its bytes"), test.name == "name that is not UTF-8");
        ASSERT_TRUE(picture);
        if (test.mediaKept) {
            ASSERT_TRUE(picture->media());
            EXPECT_EQ(picture->media()->data().value_or(NSData()).toString(), "PICTURE");
        } else {
            EXPECT_FALSE(picture->media());
        }
        std::set<std::string> failed;
        // Error paths are compared as text, because resolving a linked folder would give a path
        // outside the package. The package's own path is resolved first, since the temporary
        // directory may itself be reached through a link.
        for (const auto& [path, entry] : importing.errors())
            failed.insert(
                fs::path(path).lexically_relative(fs::canonical(package)).string()); // links unresolved
        if (test.errorIn.empty())
            EXPECT_TRUE(failed.empty());
        else
            EXPECT_EQ(failed, std::set<std::string>{test.errorIn});
    }
    EXPECT_EQ(readText(outside / "secret.txt"), "SECRET OUTSIDE THE PACKAGE");
}

TEST_F(ArchivePackageTest, DeepNestingFailsTheListingInsteadOfRecursingWithoutEnd) {
    fs::path deep = packageFolder();
    writeText(deep / "info.json", kRoot);
    // Five levels past the limit. No records are needed in between: the depth alone has to stop
    // the listing, and with it the import.
    for (size_t i = 0; i < kSVArchiveMaximumNesting + 5; ++i)
        deep /= "d.folder";
    fs::create_directories(deep);
    auto importing = importer();
    auto listed = importing.objects(NSURL::fileURLWithPath(packageFolder().string()));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code(), NSFileReadCorruptFileError);
    auto imported =
        importing.importArchive(NSURL::fileURLWithPath(packageFolder().string()), store.folder->objectID());
    EXPECT_FALSE(imported);
}

TEST_F(ArchivePackageTest, AFailingNoteCountsOnlyItsOwnUnitOfTheImportProgress) {
    const fs::path package = packageFolder();
    writeText(package / "info.json", kRoot);
    writeText(package / "A broken.note" / "info.json", "{ not json");
    writeText(package / "B fine.note" / "info.json", noteRecord("B", "B"));
    writeText(package / "C fine.note" / "info.json", noteRecord("C", "C"));
    auto progress = NSProgress::make();
    std::vector<int64_t> seen;
    // An update that leaves the count unchanged is skipped, so the list holds the steps. A failing
    // note that took no unit would end it at 2, and one that used up the others' units would jump
    // ahead.
    progress->addObserver([&](NSProgress& p) {
        if (seen.empty() || seen.back() != p.completedUnitCount())
            seen.push_back(p.completedUnitCount());
    });
    auto importing = importer();
    ASSERT_TRUE(importing.importArchive(NSURL::fileURLWithPath(package.string()), store.folder->objectID(),
                                        progress));
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(importing.errors().size(), 1u);
}

TEST_F(ArchivePackageTest, TheTimestampOffsetOfOneImportDoesNotMoveTheDatesOfTheNext) {
    // The clock stands one day after the date in the first package's root record, so relative
    // timestamps move its note by 86400 seconds. The second package has no date to measure from,
    // so its note keeps the recorded one.
    const double now = NSDate::fromISO8601("2026-06-01T12:00:00Z")->timeIntervalSinceReferenceDate;
    // The clock is shared by the process, so the test takes this one away again at its end.
    NSClock::setShared(std::make_shared<NSManualClock>(now));
    const std::string dated =
        R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"T","isPinned":false,)"
        R"("createdAt":"2026-05-01T12:00:00Z","content":{"text":"T","attributes":[]}})";
    const fs::path old = fs::path(temporary.path()) / "old.velloearchive";
    writeText(
        old / "info.json",
        R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1,"createdAt":"2026-05-31T12:00:00Z"})");
    writeText(old / "T.note" / "info.json", dated);
    const fs::path undated = fs::path(temporary.path()) / "undated.velloearchive";
    writeText(undated / "info.json", kRoot);
    writeText(undated / "T.note" / "info.json", dated);

    SVArchiveImporterConfiguration configuration;
    configuration.importsRelativeTimestamps = true;
    // One importer serves both packages, since an offset kept from the first import is what would
    // show in the second.
    auto importing = importer(configuration);
    auto first = newFolder("first"), second = newFolder("second");
    ASSERT_TRUE(importing.importArchive(NSURL::fileURLWithPath(old.string()), first->objectID()));
    ASSERT_TRUE(importing.importArchive(NSURL::fileURLWithPath(undated.string()), second->objectID()));
    const double recorded = NSDate::fromISO8601("2026-05-01T12:00:00Z")->timeIntervalSinceReferenceDate;
    ASSERT_EQ(first->notes().size(), 1u);
    ASSERT_EQ(second->notes().size(), 1u);
    EXPECT_DOUBLE_EQ(first->notes().front()->creationDate()->timeIntervalSinceReferenceDate,
                     recorded + 86400);
    EXPECT_DOUBLE_EQ(second->notes().front()->creationDate()->timeIntervalSinceReferenceDate, recorded);
    NSClock::setShared(nullptr);
}

TEST_F(ArchivePackageTest, ARootRecordOfAnotherTypeImportsNothing) {
    const fs::path package = packageFolder();
    // The record can be read and has a revision; its type is what is wrong. The note beside it
    // would be valid by itself, so an empty target shows that the import stopped at the root.
    writeText(package / "info.json", R"({"typeIdentifier":"com.corvane.velloe.folder","revision":1})");
    writeText(package / "N.note" / "info.json", noteRecord("N", "never"));
    auto target = newFolder("typed");
    auto importing = importer();
    auto imported = importing.importArchive(NSURL::fileURLWithPath(package.string()), target->objectID());
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().domain(), SVArchiveImporterErrorDomain);
    EXPECT_EQ(imported.error().code(), 0);
    EXPECT_TRUE(target->notes().empty());
}
