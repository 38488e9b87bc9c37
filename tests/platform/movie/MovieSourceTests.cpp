/*
 * Checks that the movie reader reports duration, size and a poster frame alike from a file and
 * from memory, and that it refuses input that is not a movie. The fixture writes a fresh red movie
 * into a temporary folder before each test. The refusal test builds its bad files beside that
 * movie, and the playlists among them point back at it, so a reader that followed them would find
 * something real to open. Results are tested for success before either the value or the error is
 * read.
 */
#include "TestMovie.h"
#include "foundation/NSFileManager.h"
#include "imageio/CGMovieSource.h"
#include "support/TemporaryDirectory.h"
#include <filesystem>
#include <gtest/gtest.h>

namespace {

class MovieSource : public ::testing::Test {
protected:
    // Twenty frames at 10 per second make the 2 seconds expected later. A fatal failure here keeps
    // the test body from running without a movie.
    void SetUp() override {
        moviePath = folder.file("red.mp4");
        ASSERT_TRUE(writeTestMovie(moviePath, 64, 48, 20, 10, 220, 30, 30));
    }
    TemporaryDirectory folder{"velloe-movie"};
    std::string moviePath;
};

// The poster's middle pixel, as (r, g, b).
std::tuple<int, int, int> middlePixel(const CGImage& image) {
    // For the 64 × 48 poster this is pixel (32, 24), well away from the edges.
    auto pixel = image.pixelAt(image.width() / 2, image.height() / 2);
    return {pixel[0], pixel[1], pixel[2]};
}

TEST_F(MovieSource, DurationSizeAndPosterFromAFileAndFromBytes) {
    auto fromFile = CGMovieReadURL(NSURL::fileURLWithPath(moviePath));
    auto bytes = NSDataWithContentsOfURL(NSURL::fileURLWithPath(moviePath));
    ASSERT_TRUE(bytes);
    auto fromData = CGMovieReadData(*bytes);
    // Looping over pointers puts both results through the same checks without copying them.
    for (const auto* info : {&fromFile, &fromData}) {
        ASSERT_TRUE(*info) << info->error().description();
        // The tolerance is one and a half frames, a frame lasting 0.1 seconds.
        EXPECT_NEAR((*info)->duration, 2.0, 0.15);
        EXPECT_EQ((*info)->pixelSize, NSMakeSize(64, 48));
        ASSERT_TRUE((*info)->posterFrame);
        EXPECT_EQ((*info)->posterFrame->width(), 64u);
        EXPECT_EQ((*info)->posterFrame->height(), 48u);
        auto [r, g, b] = middlePixel(*(*info)->posterFrame);
        // The colour has been through YUV conversion and lossy compression, so the channels come
        // back near their values, not exact.
        EXPECT_NEAR(r, 220, 12);
        EXPECT_NEAR(g, 30, 12);
        EXPECT_NEAR(b, 30, 12);
    }
}

TEST_F(MovieSource, WhatIsNoMovieIsAnError) {
    // Not every system has this image, so its case is added only where the file exists.
    const std::string png = "/usr/share/pixmaps/debian-logo.png";
    auto cut = NSDataWithContentsOfURL(NSURL::fileURLWithPath(moviePath));
    ASSERT_TRUE(cut);
    // Only the first third of the bytes is kept, leaving a movie that starts properly and then
    // breaks off.
    cut->bytes.resize(cut->bytes.size() / 3);
    ASSERT_TRUE(NSDataWriteToFile(*cut, folder.file("cut.mp4"), true));
    ASSERT_TRUE(
        NSDataWriteToFile(NSData::fromString(std::string(4096, '\x5a')), folder.file("noise.mp4"), true));
    // A playlist naming another local file: a movie file must not make the reader open others.
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" +
                                                     moviePath + "\n#EXT-X-ENDLIST\n"),
                                  folder.file("list.m3u8"), true));
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("ffconcat version 1.0\nfile '" + moviePath + "'\n"),
                                  folder.file("list.ffconcat"), true));
    struct Case {
        std::string path;
        int64_t code;
    };
    // A missing file has its own error code, while a file that is there but holds no movie counts
    // as corrupt.
    std::vector<Case> cases{{folder.file("missing.mp4"), NSFileNoSuchFileError},
                            {folder.file("noise.mp4"), NSFileReadCorruptFileError},
                            {folder.file("list.m3u8"), NSFileReadCorruptFileError},
                            {folder.file("list.ffconcat"), NSFileReadCorruptFileError}};
    if (std::filesystem::exists(png))
        cases.push_back({png, NSFileReadCorruptFileError});
    for (const auto& c : cases) {
        auto info = CGMovieReadURL(NSURL::fileURLWithPath(c.path));
        ASSERT_FALSE(info) << c.path;
        EXPECT_EQ(info.error().code(), c.code) << c.path;
    }
    EXPECT_FALSE(CGMovieReadData(NSData()));
    // Bytes in memory carry no file name, so a playlist has to be refused by its content alone.
    EXPECT_FALSE(CGMovieReadData(NSData::fromString("#EXTM3U\n" + moviePath + "\n")));
    // A movie cut short still answers without failing loudly: whatever it can, or an error.
    auto truncated = CGMovieReadURL(NSURL::fileURLWithPath(folder.file("cut.mp4")));
    // Either outcome passes, but a movie that opens must have a usable duration: a negative one
    // fails the comparison, and so does NaN.
    if (truncated) {
        EXPECT_GE(truncated->duration, 0.0);
    }
}

} // namespace
