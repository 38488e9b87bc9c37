// Media files take their place only once the save that records them has committed; what a failed
// save or a killed writer left is cleared by the next save under the store's write lock, and no
// file a saved media names is ever removed.
#include "StoreTestSupport.h"
#include "coredata/CoreDataErrors.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVMedia.h"
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The media files below the folder (the writers' marks are checked on their own).
std::set<std::string> filesBelow(const std::string& folder) {
    std::set<std::string> files;
    std::error_code error;
    if (!std::filesystem::exists(folder, error))
        return files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".writers")
            it.disable_recursion_pending();
        else if (it->is_regular_file())
            files.insert(std::filesystem::relative(it->path(), folder).string());
    }
    return files;
}

// The id of a process that has ended (a child that exited and was reaped).
pid_t endedProcess() {
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

class PendingMedia : public StoreTest {
protected:
    std::string media() const { return storeFolder.file("Media"); }
    // The mark a writer leaves in the media folder before its first pending file.
    std::string writerMark(pid_t pid) const {
        return storeFolder.file("Media/.writers/" + std::to_string(pid));
    }
    void leaveWriterMark(pid_t pid) const {
        std::filesystem::create_directories(storeFolder.file("Media/.writers"));
        std::ofstream(writerMark(pid)).flush();
    }
    void leaveFile(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories(
            std::filesystem::path(storeFolder.file("Media/" + relative)).parent_path());
        std::ofstream(storeFolder.file("Media/" + relative)) << bytes;
    }
    std::shared_ptr<SVMedia> newPicture(const std::shared_ptr<SVNote>& note, const std::string& bytes) {
        auto attachment = note->addAttachmentWithUTI(kSVUTIPNG);
        auto made = SVMedia::newMediaWithData(NSData::fromString(bytes), "p.png", attachment);
        EXPECT_TRUE(made.has_value());
        return made ? *made : nullptr;
    }
};

TEST_F(PendingMedia, AFileTakesItsPlaceOnlyWhenItsSaveCommits) {
    auto note = newNote("pictures");
    auto picture = newPicture(note, "first picture");
    const auto place = storeFolder.file("Media/" + picture->identifier() + "/p.png");
    EXPECT_FALSE(std::filesystem::exists(place)) << "not before the save";
    EXPECT_EQ(picture->data()->toString(), "first picture") << "readable meanwhile";

    // A save that fails leaves the place empty.
    context->standin_setSaveTestHook([] {
        return std::expected<void, NSError>(
            std::unexpected(NSError(NSCocoaErrorDomain, NSPersistentStoreSaveError, {})));
    });
    EXPECT_FALSE(context->save().has_value());
    EXPECT_FALSE(std::filesystem::exists(place));
    context->standin_setSaveTestHook(nullptr);

    save();
    EXPECT_TRUE(std::filesystem::exists(place));
    EXPECT_EQ(filesBelow(media()), std::set<std::string>{picture->identifier() + "/p.png"});
    EXPECT_EQ(picture->data()->toString(), "first picture");

    // New contents of saved media replace the file only with their save.
    ASSERT_TRUE(picture->writeData(NSData::fromString("second picture")).has_value());
    std::ifstream before(place);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "first picture");
    save();
    std::ifstream after(place);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), "second picture");
}

TEST_F(PendingMedia, TheNextSaveClearsWhatKilledWritersLeft) {
    auto note = newNote("pictures");
    auto kept = newPicture(note, "kept");
    auto interrupted = newPicture(note, "moved into place");
    save();
    const std::string keptFile = kept->identifier() + "/p.png";
    const std::string interruptedFile = interrupted->identifier() + "/p.png";
    // A writer killed between its save and the move: its media is saved, its file still pending.
    const pid_t gone = endedProcess();
    leaveWriterMark(gone);
    std::filesystem::rename(
        storeFolder.file("Media/" + interruptedFile),
        storeFolder.file("Media/" + interruptedFile + ".velloe-pending-" + std::to_string(gone)));
    auto leave = [&](const std::string& relative, const std::string& bytes) { leaveFile(relative, bytes); };
    const std::string live = std::to_string(getppid());
    leave("D0A1C0DE-AAAA-4000-8000-000000000001/x.png.velloe-pending-" + std::to_string(gone), "killed load");
    leave("D0A1C0DE-AAAA-4000-8000-000000000001/.x.png.velloe-pending-" + std::to_string(gone) + ".3Zym9p",
          "half written");
    leave(keptFile + ".velloe-pending-" + std::to_string(gone), "unsaved rewrite");
    leave("D0A1C0DE-AAAA-4000-8000-000000000002/y.png.velloe-pending-" + live, "another writer at work");
    leave("D0A1C0DE-AAAA-4000-8000-000000000003/z.png.velloe-pending-" + std::to_string(getpid()),
          "this process, unclaimed");
    leave("D0A1C0DE-AAAA-4000-8000-000000000004/named.png", "not pending");

    // A save of this process's own pending media keeps it: it is claimed.
    auto claimed = newPicture(note, "claimed");
    // Another writer's save (its own coordinator, as another process would have).
    auto writer = openContext();
    auto writerContext = writer->managedObjectContext();
    auto other = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*writerContext));
    ASSERT_TRUE(other);
    ASSERT_TRUE(writer->save());

    EXPECT_EQ(
        filesBelow(media()),
        (std::set<std::string>{keptFile, interruptedFile,
                               "D0A1C0DE-AAAA-4000-8000-000000000002/y.png.velloe-pending-" + live,
                               "D0A1C0DE-AAAA-4000-8000-000000000004/named.png",
                               claimed->identifier() + "/p.png.velloe-pending-" + std::to_string(getpid())}));
    EXPECT_FALSE(std::filesystem::exists(storeFolder.file("Media/D0A1C0DE-AAAA-4000-8000-000000000001")))
        << "the folder the killed load made goes with its file";
    EXPECT_EQ(interrupted->data()->toString(), "moved into place");
    EXPECT_EQ(kept->data()->toString(), "kept");
    EXPECT_FALSE(std::filesystem::exists(writerMark(gone))) << "the gone writer's mark goes with its files";
    EXPECT_TRUE(std::filesystem::exists(writerMark(getpid()))) << "this process wrote media: it is marked";
    save();
    EXPECT_EQ(claimed->data()->toString(), "claimed");
}

// The folders are walked only when a writer may have left something: its mark is there and its
// process is gone. A store from before the marks is walked once.
TEST_F(PendingMedia, TheFoldersAreWalkedOnlyWhenAMarkedWriterIsGone) {
    auto note = newNote("pictures");
    const pid_t gone = endedProcess();
    const std::string unmarked =
        "D0A1C0DE-AAAA-4000-8000-000000000006/u.png.velloe-pending-" + std::to_string(gone);
    leaveFile(unmarked, "left before the marks");
    ASSERT_FALSE(std::filesystem::exists(media() + "/.writers"));
    note->setTitle("renamed once");
    ASSERT_TRUE(noteContext->save());
    EXPECT_EQ(filesBelow(media()), std::set<std::string>{}) << "a folder without marks is walked once";
    EXPECT_TRUE(std::filesystem::is_directory(media() + "/.writers"));

    // Now a pending file whose writer left no mark is not looked for; a gone writer's mark makes
    // the next writing save walk, and goes; a live writer's mark stays.
    leaveFile(unmarked, "no mark");
    leaveWriterMark(getppid());
    note->setTitle("renamed twice");
    ASSERT_TRUE(noteContext->save());
    EXPECT_EQ(filesBelow(media()), std::set<std::string>{unmarked});
    leaveWriterMark(gone);
    note->setTitle("renamed three times");
    ASSERT_TRUE(noteContext->save());
    EXPECT_EQ(filesBelow(media()), std::set<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(writerMark(gone)));
    EXPECT_TRUE(std::filesystem::exists(writerMark(getppid())));
}

TEST_F(PendingMedia, ASaveThatWritesNothingLeavesTheClearingToTheNextThatWrites) {
    auto note = newNote("pictures");
    save();
    const std::string left =
        "D0A1C0DE-AAAA-4000-8000-000000000005/x.png.velloe-pending-" + std::to_string(endedProcess());
    std::filesystem::create_directories(
        std::filesystem::path(storeFolder.file("Media/" + left)).parent_path());
    std::ofstream(storeFolder.file("Media/" + left)) << "killed load";
    ASSERT_FALSE(context->hasChanges());
    ASSERT_TRUE(noteContext->save());
    EXPECT_EQ(filesBelow(media()), std::set<std::string>{left});
    note->setTitle("renamed");
    ASSERT_TRUE(noteContext->save());
    EXPECT_EQ(filesBelow(media()), std::set<std::string>{});
}

} // namespace
