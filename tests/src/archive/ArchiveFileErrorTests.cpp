#include "archive/SVFileManaging.h"
#include "foundation/NSFileManager.h"
#include "support/TemporaryDirectory.h"
#include <gtest/gtest.h>

// The archive's file manager reports a failed write with the code the platform's file manager
// gives for the same failure.
TEST(SVArchiveFileManagerErrorTest, AFailedWriteHasThePlatformsCode) {
    TemporaryDirectory folder("velloe-archive-errors");
    const std::string path = folder.file("missing/note.json");
    const auto manager = SVArchiveFileManager::defaultManager();
    const auto created = manager->createFile(NSURL::fileURLWithPath(path), NSData::fromString("{}"));
    ASSERT_FALSE(created);
    const auto written = NSDataWriteToFile(NSData::fromString("{}"), path, false);
    ASSERT_FALSE(written);
    EXPECT_EQ(created.error().code(), NSFileNoSuchFileError);
    EXPECT_EQ(written.error().code(), NSFileNoSuchFileError);
    EXPECT_EQ(created.error().domain(), written.error().domain());
}
