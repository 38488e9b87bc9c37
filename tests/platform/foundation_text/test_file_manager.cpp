/*
 * Runs the file manager, the whole-file read and write helpers and the plain-file reader against a
 * real file system, and checks both the results and the error codes. The fixture gives each test
 * its own manager and folder, and the steps inside a test build on the files that earlier steps
 * left there, so their order matters. Failures come back as results that carry an error, which the
 * tests inspect by code, by user info or by refusal. Device and process paths such as /dev/full
 * and /proc/self/status tie some of the cases to Linux.
 */
#include <gtest/gtest.h>

#include "foundation/NSFileManager.h"
#include "foundation/NSPlainFile.h"
#include "foundation/NSString.h"
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A fresh folder per test, removed afterwards.
class NSFileManagerTest : public ::testing::Test {
protected:
    // The folder is created by the call itself, through the last argument. A failed assertion here
    // is fatal, so the test body is skipped and root stays empty.
    void SetUp() override {
        auto folder = manager->URLForDirectory(NSItemReplacementDirectory, NSUserDomainMask, nullptr, true);
        ASSERT_TRUE(folder);
        root = folder->path();
    }
    void TearDown() override {
        // GoogleTest calls this even after a fatal failure in SetUp. An empty root then means
        // there is no folder to remove.
        if (!root.empty()) {
            (void)manager->removeItemAtPath(root);
        }
    }
    std::string at(std::string_view relative) const {
        return NSString::stringByAppendingPathComponent(root, relative);
    }

    std::shared_ptr<NSFileManager> manager = std::make_shared<NSFileManager>();
    std::string root;
};
} // namespace

TEST_F(NSFileManagerTest, CreatesListsMovesCopiesAndRemoves) {
    EXPECT_TRUE(manager->createDirectoryAtPath(at("a/b/c"), true));
    EXPECT_TRUE(manager->createDirectoryAtPath(at("a/b/c"), true)); // already there is fine
    // With the second argument false, a folder that already exists is an error instead of a
    // success.
    auto again = manager->createDirectoryAtPath(at("a/b/c"), false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), NSFileWriteFileExistsError);
    // The parent x does not exist and may not be created here. The error must name the path that
    // was asked for, x/y, and not the missing parent.
    auto noParent = manager->createDirectoryAtPath(at("x/y"), false);
    ASSERT_FALSE(noParent);
    EXPECT_EQ(noParent.error().code(), NSFileNoSuchFileError);
    EXPECT_EQ(NSDictionaryValue(noParent.error().userInfo(), NSFilePathErrorKey), NSAny(at("x/y")));

    ASSERT_TRUE(NSStringWriteToFile("hello", at("a/note.txt"), true));
    ASSERT_TRUE(manager->createFileAtPath(at("a/.hidden"), NSData::fromString("h")));
    // The flag that accepts an existing folder does not extend to a regular file at that path.
    auto file = manager->createDirectoryAtPath(at("a/note.txt"), true);
    ASSERT_FALSE(file); // a file stands there
    EXPECT_EQ(file.error().code(), NSFileWriteFileExistsError);

    // Starts as true so that the check below passes only if the call really writes false.
    bool isDirectory = true;
    EXPECT_TRUE(manager->fileExistsAtPath(at("a/note.txt"), &isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_TRUE(manager->fileExistsAtPath(at("a/b"), &isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_FALSE(manager->fileExistsAtPath(at("nothing")));

    // The comparison is ordered, so the listing has to come back sorted by name, hidden entries
    // included and without their folders' contents.
    EXPECT_EQ(*manager->contentsOfDirectoryAtPath(at("a")),
              (std::vector<std::string>{".hidden", "b", "note.txt"}));
    auto urls = manager->contentsOfDirectoryAtURL(NSURL::fileURLWithPath(at("a"), true),
                                                  NSDirectoryEnumerationSkipsHiddenFiles);
    ASSERT_TRUE(urls);
    // Of .hidden, b and note.txt only the last two remain, which is why index 0 is the folder and
    // index 1 the note.
    ASSERT_EQ(urls->size(), 2u);
    EXPECT_TRUE((*urls)[0].hasDirectoryPath());
    EXPECT_EQ((*urls)[1].lastPathComponent(), "note.txt");
    // The deep listing gives paths relative to the folder asked about, with a parent ahead of its
    // children: b, then b/c.
    EXPECT_EQ(*manager->subpathsOfDirectoryAtPath(at("a")),
              (std::vector<std::string>{".hidden", "b", "b/c", "note.txt"}));
    // Listing reports a missing path with the read code, while creating, moving and removing use
    // the write-side NSFileNoSuchFileError.
    EXPECT_EQ(manager->contentsOfDirectoryAtPath(at("missing")).error().code(), NSFileReadNoSuchFileError);

    // Copy and move refuse to overwrite.
    ASSERT_TRUE(manager->copyItemAtPath(at("a"), at("copy")));
    EXPECT_EQ(*NSStringWithContentsOfFile(at("copy/note.txt")), "hello");
    EXPECT_TRUE(manager->fileExistsAtPath(at("copy/b/c")));
    EXPECT_EQ(manager->copyItemAtPath(at("a"), at("copy")).error().code(), NSFileWriteFileExistsError);
    // The earlier copy already put a note.txt there. The refused move must leave its source in
    // place, or the next move would have nothing to move.
    EXPECT_EQ(manager->moveItemAtPath(at("a/note.txt"), at("copy/note.txt")).error().code(),
              NSFileWriteFileExistsError);
    ASSERT_TRUE(manager->moveItemAtPath(at("a/note.txt"), at("moved.txt")));
    EXPECT_FALSE(manager->fileExistsAtPath(at("a/note.txt")));
    EXPECT_EQ(manager->moveItemAtPath(at("a/note.txt"), at("m2")).error().code(), NSFileNoSuchFileError);

    ASSERT_TRUE(manager->removeItemAtPath(at("copy")));
    EXPECT_FALSE(manager->fileExistsAtPath(at("copy")));
    // Removing something that is already gone is reported, not passed over as success.
    EXPECT_EQ(manager->removeItemAtPath(at("copy")).error().code(), NSFileNoSuchFileError);
}

TEST_F(NSFileManagerTest, WholeFileReadsAndAtomicWrites) {
    // The zero byte would cut the data short if it were handled as a C string, and 255 is not
    // valid UTF-8, so the round trip shows that bytes are kept as they are.
    NSData data(std::vector<uint8_t>{0, 1, 2, 255});
    ASSERT_TRUE(NSDataWriteToFile(data, at("blob"), true));
    EXPECT_EQ(*NSDataWithContentsOfFile(at("blob")), data);
    // An atomic rewrite keeps the file's permissions and leaves no temporary file behind.
    ASSERT_TRUE(manager->setAttributes(NSDictionary{{NSFilePosixPermissions, NSAny(0600)}}, at("blob")));
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("new"), at("blob"), true));
    EXPECT_EQ(NSDataWithContentsOfFile(at("blob"))->toString(), "new");
    EXPECT_EQ(NSDictionaryValue(*manager->attributesOfItemAtPath(at("blob")), NSFilePosixPermissions)
                  .integerValue(),
              0600);
    EXPECT_EQ(*manager->contentsOfDirectoryAtPath(root), (std::vector<std::string>{"blob"}));

    NSURL url = NSURL::fileURLWithPath(at("blob"), false);
    // Both options together: the refusal must leave the old contents "new" in the file and no
    // temporary file in the folder, as the next checks confirm.
    auto refused = NSDataWriteToURL(
        data, url, NSDataWritingOptions(NSDataWritingAtomic | NSDataWritingWithoutOverwriting));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), NSFileWriteFileExistsError);
    EXPECT_EQ(NSDataWithContentsOfURL(url)->toString(), "new");
    EXPECT_EQ(*manager->contentsOfDirectoryAtPath(root), (std::vector<std::string>{"blob"}));

    auto missing = NSDataWithContentsOfFile(at("none"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), NSFileReadNoSuchFileError);
    // The file error wraps the system's own error, so a caller can still reach the POSIX domain
    // behind the general code.
    auto underlying = NSDictionaryValue(missing.error().userInfo(), NSUnderlyingErrorKey).object<NSError>();
    ASSERT_TRUE(underlying);
    EXPECT_EQ(underlying->domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(NSDataWriteToFile(data, at("no/such/folder/x"), true).error().code(), NSFileNoSuchFileError);
    EXPECT_FALSE(NSDataWithContentsOfFile(root)); // a folder is not a file

    // The byte 0xff never occurs in UTF-8, so the file can be read as data but not as a string. It
    // is five bytes long, three letters, a space and 0xff, which the size check below relies on.
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("bad \xff"), at("text"), false));
    EXPECT_EQ(NSStringWithContentsOfFile(at("text")).error().code(),
              NSFileReadInapplicableStringEncodingError);

    auto attributes = manager->attributesOfItemAtPath(at("text"));
    ASSERT_TRUE(attributes);
    EXPECT_EQ(NSDictionaryValue(*attributes, NSFileSize).integerValue(), 5);
    EXPECT_EQ(NSDictionaryValue(*attributes, NSFileType), NSAny(NSFileTypeRegular));
    // The half second shows that fractions survive being stored and read back, and 1000.5 is exact
    // in binary, so rounding cannot blur the comparison.
    ASSERT_TRUE(
        manager->setAttributes(NSDictionary{{NSFileModificationDate, NSAny(NSDate(1000.5))}}, at("text")));
    EXPECT_DOUBLE_EQ(NSDictionaryValue(*manager->attributesOfItemAtPath(at("text")), NSFileModificationDate)
                         .date()
                         ->timeIntervalSinceReferenceDate,
                     1000.5);
}

TEST_F(NSFileManagerTest, StandardFoldersLiveUnderTheConfiguredHome) {
    // Makes the test's folder the home, so the standard folders resolve below it and TearDown
    // removes whatever gets created there.
    manager->setHomeDirectoryPath(root);
    EXPECT_EQ(manager->URLsForDirectory(NSCachesDirectory, NSUserDomainMask).front().path(),
              at("Library/Caches"));
    EXPECT_EQ(manager->URLsForDirectory(NSDocumentDirectory, NSUserDomainMask).front().path(),
              at("Documents"));
    auto support = manager->URLForDirectory(NSApplicationSupportDirectory, NSUserDomainMask, nullptr, true);
    ASSERT_TRUE(support);
    EXPECT_TRUE(manager->fileExistsAtPath(at("Library/Application Support")));

    auto group = manager->containerURLForSecurityApplicationGroupIdentifier("group.com.corvane.velloe");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->path(), at("Library/Group Containers/group.com.corvane.velloe"));
    EXPECT_TRUE(manager->fileExistsAtPath(group->path()));
    // An identifier has to be a single folder name. Joined to Library/Group Containers,
    // "../escape" would lead to Library/escape, and the check after the loop makes sure that no
    // such folder was made.
    for (const char* bad : {"", "..", "../escape", "a/b"}) {
        EXPECT_FALSE(manager->containerURLForSecurityApplicationGroupIdentifier(bad)) << bad;
    }
    EXPECT_FALSE(manager->fileExistsAtPath(NSString::stringByAppendingPathComponent(root, "Library/escape")));
}

// One mapping of POSIX errors to file error codes serves every file operation of the project.
TEST(NSFileErrorCodeTest, POSIXErrorsMapToTheFileErrorCodes) {
    // One POSIX error with the code expected when reading and the code expected when writing.
    struct Case {
        int error;
        int64_t read;
        int64_t write;
    };
    // The same error can mean different things in each direction. EFBIG has a code of its own only
    // for reading, while EEXIST, ENOSPC, EDQUOT and EROFS have one only for writing; the other
    // direction falls back to the unknown error.
    const Case cases[] = {
        {ENOENT, NSFileReadNoSuchFileError, NSFileNoSuchFileError},
        {ENOTDIR, NSFileReadNoSuchFileError, NSFileNoSuchFileError},
        {EACCES, NSFileReadNoPermissionError, NSFileWriteNoPermissionError},
        {EPERM, NSFileReadNoPermissionError, NSFileWriteNoPermissionError},
        {ENAMETOOLONG, NSFileReadInvalidFileNameError, NSFileWriteInvalidFileNameError},
        {EFBIG, NSFileReadTooLargeError, NSFileWriteUnknownError},
        {EEXIST, NSFileReadUnknownError, NSFileWriteFileExistsError},
        // A used-up quota leaves the user as short of space as a full disk.
        {ENOSPC, NSFileReadUnknownError, NSFileWriteOutOfSpaceError},
        {EDQUOT, NSFileReadUnknownError, NSFileWriteOutOfSpaceError},
        {EROFS, NSFileReadUnknownError, NSFileWriteVolumeReadOnlyError},
        {EIO, NSFileReadUnknownError, NSFileWriteUnknownError},
    };
    for (const auto& c : cases) {
        // Adds the system's text for the error to a failure message, since the codes alone would
        // not tell which row failed.
        SCOPED_TRACE(std::strerror(c.error));
        EXPECT_EQ(NSFileReadErrorCodeForPOSIXError(c.error), c.read);
        EXPECT_EQ(NSFileWriteErrorCodeForPOSIXError(c.error), c.write);
    }
}

TEST_F(NSFileManagerTest, AFullDiskIsOutOfSpace) {
    // Every write to /dev/full fails with ENOSPC.
    const auto written = NSDataWriteToFile(NSData::fromString("note"), "/dev/full", false);
    // The write must report the failure, not return success for bytes that were never stored.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), NSFileWriteOutOfSpaceError);
}

// A file someone names is read only if it is a regular file, up to a bound, and as it was: each
// refusal says what it refused, and none of them waits on a writer or reads without end.
TEST_F(NSFileManagerTest, APlainFileReadingRefusesWhatItCannotReadWholeAndSaysWhat) {
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("twelve bytes"), at("plain.txt"), true));
    // Nobody ever opens this pipe for writing, so an ordinary blocking open for reading would hang
    // the test.
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    ASSERT_TRUE(manager->createSymbolicLinkAtPath(at("link.txt"), at("plain.txt")));
    NSPlainFileReadingOptions bounded;
    // One less than the 12 bytes of plain.txt, so the file is just over the bound.
    bounded.maximumLength = 11;
    // A byte past 100 MB rounds to the limit's own figure: the lengths are then said in bytes.
    NSPlainFileReadingOptions boundedAt100MB;
    // 100 << 20 is 104857600, and sparse.bin is stretched below to 104857601, a single byte too
    // long.
    boundedAt100MB.maximumLength = 100u << 20;
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("x"), at("sparse.bin"), true));
    ASSERT_EQ(::truncate(at("sparse.bin").c_str(), (100 << 20) + 1), 0); // sparse: no disk taken
    NSPlainFileReadingOptions noLinks;
    noLinks.followsLinks = false;
    NSPlainFileReadingOptions asSeenEarlier;
    auto stamp = NSPlainFileStampAtPath(at("plain.txt"));
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->length, 12u);
    asSeenEarlier.expectedStamp = *stamp;
    // Only the length differs from the real stamp, 13 against 12, and that alone must count as a
    // change.
    asSeenEarlier.expectedStamp->length = 13; // the file as it was before it changed
    // A path, the options to read it with, and the refusal and exact wording expected. Empty
    // braces mean the default options, which follow links and expect no earlier stamp.
    struct Case {
        std::string path;
        NSPlainFileReadingOptions options;
        NSPlainFileRefusal refusal;
        const char* words;
    } cases[] = {
        {at("pipe"), {}, NSPlainFileRefusal::NotAFile, "a named pipe"},
        {"/dev/zero", {}, NSPlainFileRefusal::NotAFile, "a character device"},
        {root, {}, NSPlainFileRefusal::Folder, "a folder"},
        {at("missing"), {}, NSPlainFileRefusal::Missing, "no such file"},
        {at("plain.txt"), bounded, NSPlainFileRefusal::TooLarge, "too large: 12 bytes, at most 11 bytes"},
        {at("sparse.bin"), boundedAt100MB, NSPlainFileRefusal::TooLarge,
         "too large: 104857601 bytes, at most 104857600 bytes"},
        {at("link.txt"), noLinks, NSPlainFileRefusal::Link, "a link"},
        {at("plain.txt"), asSeenEarlier, NSPlainFileRefusal::Changed, "changed while it was read"},
        // Its length says 0; what it holds is made as it is read.
        {"/proc/self/status", {}, NSPlainFileRefusal::Changed, "changed while it was read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto data = NSDataWithContentsOfPlainFile(c.path, c.options);
        ASSERT_FALSE(data);
        EXPECT_EQ(NSPlainFileRefusalOf(data.error()), c.refusal);
        EXPECT_EQ(NSFileErrorReason(data.error()), c.words);
    }
    // The link refused above is read here with default options, so it was followsLinks that caused
    // the refusal.
    auto read = NSDataWithContentsOfPlainFile(at("link.txt"), {});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toString(), "twelve bytes");
    // With the true stamp put back, the same read succeeds, which shows that the altered length
    // was the reason for the refusal.
    asSeenEarlier.expectedStamp = *stamp;
    EXPECT_TRUE(NSDataWithContentsOfPlainFile(at("plain.txt"), asSeenEarlier));
}

// A file opened once is read from its descriptor: a head of it, all of it, and never a version of
// it that changed after it was opened.
TEST_F(NSFileManagerTest, AnOpenedPlainFileGivesItsBytesAsOpenedAndRefusesThemOnceChanged) {
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("twelve bytes"), at("plain.txt"), false));
    auto file = NSPlainFile::open(at("plain.txt"), {});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->stamp(), *NSPlainFileStampAtPath(at("plain.txt")));
    // Reading a head first must not use up the bytes: the full read after it still starts at the
    // beginning.
    EXPECT_EQ(file->data(6)->toString(), "twelve");
    EXPECT_EQ(file->data()->toString(), "twelve bytes");
    EXPECT_EQ(file->data(100)->toString(), "twelve bytes"); // a head longer than the file is the file
    char byte = 0;
    // Offset 7 is the b of "bytes", after the six letters of "twelve" and the space. pread takes
    // its own offset and leaves the descriptor's position alone.
    EXPECT_EQ(::pread(file->fd(), &byte, 1, 7), 1);
    EXPECT_EQ(byte, 'b');
    EXPECT_TRUE(file->unchanged());
    // Another writer appends to the same file: the opened one no longer answers for it.
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("twelve bytes and more"), at("plain.txt"), false));
    // The write was not atomic, so it changed the very file the descriptor holds, from 12 to 21
    // bytes.
    EXPECT_FALSE(file->unchanged());
    // The read fails as a whole; neither the first 12 bytes nor the new text is handed out.
    auto changed = file->data();
    ASSERT_FALSE(changed);
    EXPECT_EQ(NSPlainFileRefusalOf(changed.error()), NSPlainFileRefusal::Changed);
    // Opening refuses what the reading refuses, by the same words.
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    // The pipe still has no writer, so opening it has to refuse without waiting for one.
    auto pipe = NSPlainFile::open(at("pipe"), {});
    ASSERT_FALSE(pipe);
    EXPECT_EQ(NSFileErrorReason(pipe.error()), "a named pipe");
}
