// Files from outside as a user meets them: each crafted input shared into a store by
// velloe-share, then the new note previewed by velloe-ziravaz, both run as processes. Each run
// must succeed, show the attachment with a size (never 0x0), and stay within a peak memory far
// below what the files claim (the kernel's count of the process's largest resident size).
#include "foundation/NSGeometry.h"
#include "foundation/NSJSONValue.h"
#include "imageio/CGImageDestination.h"
#include "support/CraftedImages.h"
#include "support/FixturePath.h"
#include "support/ReferencePictures.h"
#include "support/TemporaryDirectory.h"
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. run() walks the array to build the environment it
// hands to each child.
extern char** environ;

namespace {

// The defaults describe a program that could not be started: status -1 with empty output, so a
// check for status 0 fails without a separate flag.
struct ProgramResult {
    // The exit code, or 128 plus the signal number when a signal ended the process, or -1 when
    // nothing was started.
    int status = -1;
    // Standard output and standard error together, in the order written, because run() points both
    // at the same file.
    std::string out;
    uint64_t peakBytes = 0; // the process's largest resident size
};

// Reads the file in binary, so the text is compared byte for byte. A file that can't be opened
// gives an empty string rather than an error.
std::string contents(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

// The base store is built once for the suite, and tests that share into a store work on a copy of
// it, so notes saved by one case can't be found by the next. The helpers are static because the
// suite set-up, which has no test object, calls run() too.
class OutsideBytesTest : public ::testing::Test {
protected:
    // The folder has to exist before the first run(), which writes the program's output into it.
    // The fatal assertions stop the set-up at the first step that fails, since loading needs an
    // initialised store.
    static void SetUpTestSuite() {
        folder = new TemporaryDirectory("velloe-outside-bytes");
        baseStore = folder->file("base");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the load below reads it. The title "Base" matters: sharedNote() and
        // the editor steps pick notes out by it.
        std::ofstream(folder->file("base.json")) << R"({"accounts": [{"name": "On My Mac", "type": "local",
            "folders": [{"title": "Travel", "default": true, "notes": [
              {"paragraphs": [{"style": "title", "text": "Base"}]}]}]}],
          "htmlAccounts": [{"name": "Old Mac", "type": "local", "folders": [{"title": "Notes", "default": true,
            "notes": [{"id": "E2E00000-0005-4000-8000-0000000000AA", "title": "Deep", "html": "x"}]}]}]})";
        ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", baseStore, "init"}).status, 0);
        ASSERT_EQ(
            run(VELLOE_STORE_TOOL_PATH, {"--store", baseStore, "load", folder->file("base.json")}).status, 0);
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    // Runs a program with a clean environment for the store, and measures its peak memory.
    static ProgramResult run(const std::string& program, std::vector<std::string> arguments) {
        // Counts across the whole suite, so each run has its own output file (run-1, run-2 and so
        // on) and a later run can't overwrite an earlier one's text.
        static int runs = 0;
        const std::string out = folder->file("run-" + std::to_string(++runs));
        // The program's own path becomes argv[0], as programs expect. It must go in before the
        // pointers below are collected, because inserting moves the strings they point into. The
        // vector was passed by value, so the caller's list is unchanged.
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        // The spawned program finds the end of its arguments by this null pointer; the environment
        // list below needs one too.
        argv.push_back(nullptr);
        std::vector<std::string> variables;
        // Copies the test's own environment except three variables that would change how the
        // programs behave on a developer's machine. The "=" in each prefix makes the whole name
        // match, so a variable with a longer name that merely starts the same way is kept.
        for (char** variable = environ; *variable; ++variable) {
            const std::string_view text(*variable);
            if (!text.starts_with("VELLOE_STORE_DIR=") && !text.starts_with("VELLOE_LOG_LEVEL=") &&
                !text.starts_with("VELLOE_DEFAULTS_DIR="))
                variables.emplace_back(text);
        }
        // Preferences go to the suite's folder, not the user's. This is the last addition to the
        // list: growing it after the pointers below are taken could move the strings and leave
        // those pointers dangling.
        variables.push_back("VELLOE_DEFAULTS_DIR=" + folder->file("Preferences"));
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        // The child carries out these actions in the order they are added. Input comes from
        // /dev/null, so a program that reads it gets end of file instead of waiting for a
        // terminal.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Has to follow the opening of descriptor 1, since it copies whatever 1 refers to at that
        // moment. Error messages then appear in the output that failed checks print.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        ProgramResult result;
        // posix_spawn returns an error number rather than setting errno, so 0 is success. It takes
        // the path as given and doesn't search PATH.
        const bool spawned =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned)
            return result;
        int status = 0;
        struct rusage usage {};
        // Waits for this child and reports the usage of this child alone. getrusage with
        // RUSAGE_CHILDREN would give the largest of the children waited for so far, so one big run
        // would spoil the figures of the later ones.
        wait4(pid, &status, 0, &usage);
        // Follows the shell's convention: a program that exits with 3 gives 3, and one killed by
        // signal 9 gives 137, so a crash can't pass for success.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = contents(out);
        // Linux counts ru_maxrss in units of 1024 bytes, so a reading of 327680 is 320 MiB,
        // exactly the limit the tests compare against.
        result.peakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
        return result;
    }

    // A fresh copy of the base store.
    static std::string freshStore() {
        // The number gives each copy a directory of its own. The base store is written only in the
        // suite set-up, so each copy starts from the same notes.
        static int stores = 0;
        const std::string store = folder->file("store-" + std::to_string(++stores));
        std::filesystem::copy(baseStore, store, std::filesystem::copy_options::recursive);
        return store;
    }

    // The search identifier of the first note of the store other than the base one.
    static std::string sharedNote(const std::string& store) {
        // Lists the store as JSON and takes the first modern note not titled "Base". A fresh store
        // has one such note once something has been shared into it. An empty result means none was
        // found, which callers check before previewing.
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "list"});
        auto objects = NSJSONValue::parse(listing.out).value_or(NSJSONValue());
        for (const auto& object : objects)
            if (object["kind"] == "note" && object["store"] == "modern" && object["title"] != "Base")
                return object["searchIdentifier"].string();
        return {};
    }

    // The temporary stream closes the file before the path is returned, so a program started next
    // sees every byte. A name with a folder in it, such as "media/x.jpg", needs that folder to
    // exist already, and a name used twice replaces the earlier file.
    static std::string write(const std::string& name, const crafted::Bytes& bytes) {
        const std::string path = folder->file(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite. It is a pointer
    // so that the directory is created only when the suite runs, not when the program loads.
    static TemporaryDirectory* folder;
    static std::string baseStore;
};

TemporaryDirectory* OutsideBytesTest::folder = nullptr;
std::string OutsideBytesTest::baseStore;

// The most a program may hold for one shared or previewed file. The test build's sanitizer
// roughly doubles every program's memory; the files here claim from 400 MB to 4 GB of pixels.
constexpr uint64_t kPeakLimit = 320ull << 20;

// A real picture of 16 by 16 pixels (1024 bytes of RGBA), encoded in full, for jpegClaiming() to
// give a false size. A failed encoding gives empty bytes.
crafted::Bytes smallJPEG() {
    std::vector<uint8_t> rgba(16 * 16 * 4, 90);
    auto jpeg = CGImageEncodeJPEG(*CGImage::make(16, 16, std::move(rgba)), 0.9);
    return jpeg ? jpeg->bytes : crafted::Bytes{};
}

// One row of the table below. Every string in `preview` must occur somewhere in the preview's
// output, in any order.
struct ShareCase {
    const char* name;
    std::string item;                 // TYPE=@FILE
    std::vector<std::string> preview; // what the preview must show
};

// Each case runs three programs on one fresh store: share with "show", share with "save" into a
// new note, then a preview of that note. Each must exit with 0 below the memory limit, so a
// failure shows at which of the steps a file is expanded.
TEST_F(OutsideBytesTest, EachCraftedFileIsSharedAndPreviewedWithinMemoryAndNeverInvisible) {
    // At four bytes a pixel, 10000 x 10000 is 400,000,000 bytes, more than the limit of
    // 335,544,320. A program that decodes the whole picture that way fails the memory check even
    // though the file itself is small.
    const std::string png = write("bomb10k.png", crafted::png1Bit(10000, 10000));
    const std::string jpeg = write("claims10k.jpg", crafted::jpegClaiming(smallJPEG(), 10000, 10000));
    const std::string tiff = write("claims10k.tiff", crafted::tiffGrey(10000, 10000, 0));
    // 500 frames of 1000 x 1000 at four bytes a pixel would be 2 GB, while one frame is 4 MB.
    // Holding them all at once breaks the limit.
    const std::string gif = write("frames500.gif", crafted::gifFrames(1000, 1000, 500));
    const std::string tall = write("tall.pdf", crafted::pdfPage(10, 400, 0));
    const std::string rotated = write("rotated.pdf", crafted::pdfPage(612, 792, 90));
    // A number of 400 digits is past the largest double, about 1.8e308, so it can't be read as a
    // finite width.
    const std::string endless =
        write("endless.pdf", crafted::pdfPage(612, 792, 0, {}, "0 0 612 " + std::string(400, '9') + ".5"));
    // 1e300 still fits a double, but multiplying two such lengths overflows. This reaches the
    // layout arithmetic, where the endless box tests the reading of the number.
    const std::string vast =
        write("vast.pdf", crafted::pdfPage(612, 792, 0, {}, "0 0 1" + std::string(300, '0') + " 792"));
    const std::string textAsJPEG = write("text.jpg", crafted::Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    // The name says PNG and the bytes say PDF. The table expects the PDF view, so the content has
    // to decide the kind, not the extension.
    const std::string pdfAsPNG = write("really-pdf.png", crafted::pdfPage(612, 792, 0));
    const std::string movie = fixturePath("media/blue-clip.mp4").string();
    // The expected texts are matched literally. For the turned page, 612 x 792 becomes 792 x 612,
    // and at a width of 606 the height is 606 * 612 / 792 = 468.273.
    const ShareCase cases[] = {
        {"a 12 KB PNG of 10000x10000",
         "image=@" + png,
         {"SVImageAttachmentView", "image loaded 10000x10000"}},
        {"a JPEG of 16x16 that claims 10000x10000", "image=@" + jpeg, {"image loaded 10000x10000"}},
        {"a TIFF that claims 10000x10000 in 64 bytes",
         "image=@" + tiff,
         {"image unreadable (placeholder, \u201cThis image can\u2019t be shown.\u201d shown)"}},
        {"a GIF of 500 frames", "image=@" + gif, {"image loaded 1000x1000"}},
        {"a PDF page 40 times taller than wide",
         "pdf=@" + tall,
         {"SVPDFAttachmentView", "PDF page rendered"}},
        {"a PDF page turned a quarter", "pdf=@" + rotated, {"size in text 606x468.273"}},
        {"a PDF page box past the largest number", "pdf=@" + endless, {"SVPDFAttachmentView"}},
        {"a PDF page box 1e300 wide", "pdf=@" + vast, {"SVPDFAttachmentView"}},
        {"a text named .jpg", "image=@" + textAsJPEG, {"text.jpg"}},
        {"a PDF named .png", "image=@" + pdfAsPNG, {"SVPDFAttachmentView"}},
        {"a movie", "movie=@" + movie, {"SVMovieAttachmentView"}},
    };
    for (const ShareCase& c : cases) {
        // Adds the case's name to each failure inside the loop, as the checks themselves are the
        // same for every case.
        SCOPED_TRACE(c.name);
        const std::string store = freshStore();
        const ProgramResult shown = run(VELLOE_SHARE_PATH, {"--store", store, "--item", c.item, "show"});
        EXPECT_EQ(shown.status, 0) << shown.out;
        EXPECT_LT(shown.peakBytes, kPeakLimit);
        const ProgramResult saved =
            run(VELLOE_SHARE_PATH, {"--store", store, "--item", c.item, "--choose", "new", "save"});
        EXPECT_EQ(saved.status, 0) << saved.out;
        EXPECT_LT(saved.peakBytes, kPeakLimit);
        const std::string note = sharedNote(store);
        ASSERT_FALSE(note.empty()) << saved.out;
        const ProgramResult preview = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "item", note});
        EXPECT_EQ(preview.status, 0) << preview.out;
        EXPECT_LT(preview.peakBytes, kPeakLimit);
        // A plain substring search, so it also catches a zero height after a width that ends in 0,
        // such as "100x0".
        EXPECT_EQ(preview.out.find("0x0"), std::string::npos) << preview.out;
        for (const auto& expected : c.preview)
            EXPECT_NE(preview.out.find(expected), std::string::npos) << "expected: " << expected << "\n"
                                                                     << preview.out;
    }
}

TEST_F(OutsideBytesTest, AHugeSparseFileSharedAsAnImageIsNeverRead) {
    const std::string sparse = folder->file("sparse.jpg");
    {
        // The three bytes that open a JPEG, so the file looks like an image from its start. The
        // stream is closed at the end of this statement, before the file is resized.
        std::ofstream(sparse, std::ios::binary) << "\xFF\xD8\xFF";
        // Extends the file to 8 GiB without writing data; on a file system with sparse files the
        // gap takes no disk space. The cast is needed because 8 << 30 doesn't fit an int.
        std::filesystem::resize_file(sparse, uintmax_t(8) << 30);
    }
    const std::string store = freshStore();
    const ProgramResult shown =
        run(VELLOE_SHARE_PATH, {"--store", store, "--item", "image=@" + sparse, "show"});
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_LT(shown.peakBytes, kPeakLimit);
    const ProgramResult saved =
        run(VELLOE_SHARE_PATH, {"--store", store, "--item", "image=@" + sparse, "--choose", "new", "save"});
    EXPECT_NE(saved.out.find("Large Attachment"), std::string::npos) << saved.out;
    EXPECT_LT(saved.peakBytes, kPeakLimit);
}

// The frames "(x,y,w,h)" of the view-tree lines that hold `marker`, in their order.
std::vector<NSRect> framesOfLines(const std::string& out, const std::string& marker) {
    std::vector<NSRect> frames;
    // Four numbers in brackets without spaces, with exponents such as 1e+06 allowed. Only the
    // first such group on a line is used, and a line with the marker but no frame adds nothing, so
    // the size of the result counts lines that have both.
    static const std::regex frame(R"(\(([-0-9.e+]+),([-0-9.e+]+),([-0-9.e+]+),([-0-9.e+]+)\))");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (line.find(marker) != std::string::npos && std::regex_search(line, match, frame))
            frames.push_back(NSMakeRect(std::stod(match[1]), std::stod(match[2]), std::stod(match[3]),
                                        std::stod(match[4])));
    }
    return frames;
}

// Encodes a grey gradient, so the picture has real content to compress. The alpha byte is 255; the
// other three are column * 7 + row * 3, wrapped to a byte. With a width of 24, index 100 is pixel
// 25, in column 1 and row 1, which gives 10.
crafted::Bytes encoded(size_t width, size_t height, bool jpeg) {
    std::vector<uint8_t> rgba(width * height * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : (i / 4 % width) * 7 + (i / 4 / width) * 3);
    auto image = CGImage::make(width, height, std::move(rgba));
    auto data = jpeg ? CGImageEncodeJPEG(*image, 0.8) : CGImageEncodePNG(*image);
    return data ? data->bytes : crafted::Bytes{};
}

// Two lowercase digits a byte, high half first, as RTF writes picture data. The line break after
// each 64 bytes keeps lines to 128 digits; RTF readers skip it.
std::string hex(const crafted::Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        if (i % 64 == 63)
            text += '\n';
    }
    return text;
}

TEST_F(OutsideBytesTest, PicturesOfSharedRichTextAreSavedAsImagesOrNamed) {
    // A PNG, a JPEG in the picture container (with the stand-in copy older readers show), and a
    // metafile that cannot be shown here.
    const std::string rtf = folder->file("pictures.rtf");
    // The two readable pictures differ in size, 24x12 and 20x10, so the preview shows which of
    // them arrived. The JPEG's nested property group stands before its data and has to be skipped
    // to reach the digits.
    std::ofstream(rtf, std::ios::binary)
        << "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 Before picture "
        << "{\\pict\\pngblip\\picw24\\pich12 " << hex(encoded(24, 12, false)) << "}"
        << " after picture, and a JPEG: {\\*\\shppict{\\pict{\\*\\picprop{\\sp{\\sn a}{\\sv 1}}}\\jpegblip "
        << hex(encoded(20, 10, true)) << "}}{\\nonshppict{\\pict\\wmetafile8 0102}}"
        << " and a metafile {\\pict\\wmetafile8\\picw10\\pich10 010009000003}. The end.}";
    const std::string store = freshStore();
    const ProgramResult saved =
        run(VELLOE_SHARE_PATH, {"--store", store, "--item", "rtf=@" + rtf, "--choose", "new", "save"});
    EXPECT_EQ(saved.status, 0) << saved.out;
    EXPECT_NE(saved.out.find("The shared rich text holds a picture that can\u2019t be shown here: picture 3 "
                             "(Windows metafile)."),
              std::string::npos)
        << saved.out;
    const std::string note = sharedNote(store);
    ASSERT_FALSE(note.empty()) << saved.out;
    const ProgramResult preview = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "item", note});
    EXPECT_EQ(preview.status, 0) << preview.out;
    // Both pictures are image attachments of the note, with the text around them kept.
    EXPECT_NE(preview.out.find("image loaded 24x12"), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find("image loaded 20x10"), std::string::npos) << preview.out;
    for (const char* text : {"Before picture", "after picture, and a JPEG:", "and a metafile", "The end."})
        EXPECT_NE(preview.out.find(text), std::string::npos) << text << "\n" << preview.out;
}

TEST_F(OutsideBytesTest, AGalleryPageIsDecodedOnceAtTheSizeOfItsThumbnail) {
    // Three pages of an A4 scan at 200 dots per inch.
    std::filesystem::create_directories(folder->file("media"));
    // A4 is 210 x 297 mm, so at 200 dots per inch it is 210 / 25.4 * 200 = 1654 by 2339 pixels.
    const std::string scan = write("media/scan-a4.jpg", encoded(1654, 2339, true));
    const std::string fixture = folder->file("gallery.json");
    std::ofstream(fixture) << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [
        {"title": "Scans", "default": true, "notes": [{"paragraphs": [{"style": "title", "text": "Scans"},
          {"attachment": {"type": "gallery", "title": "Scans", "pages": [
            {"file": "media/scan-a4.jpg"}, {"file": "media/scan-a4.jpg"}, {"file": "media/scan-a4.jpg"}]}}]}]}]}]})";
    const std::string store = folder->file("gallery-store");
    ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", store, "init"}).status, 0);
    const ProgramResult loaded = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "load", fixture});
    ASSERT_EQ(loaded.status, 0) << loaded.out;
    const std::string note = sharedNote(store);
    ASSERT_FALSE(note.empty());
    const ProgramResult preview = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "item", note});
    EXPECT_EQ(preview.status, 0) << preview.out;
    // Captures how often a page was decoded, then the width and height of the decoded pixels.
    static const std::regex decoded(R"(decoded (\d+)x at (\d+)x(\d+) px)");
    size_t pages = 0;
    for (auto it = std::sregex_iterator(preview.out.begin(), preview.out.end(), decoded);
         it != std::sregex_iterator(); ++it) {
        ++pages;
        EXPECT_EQ((*it)[1], "1") << "each page is decoded once\n" << preview.out;
        // The shorter side is compared so that the check doesn't depend on which way the page
        // lies. A page fitted to 400 wide would be about 566 high.
        const double shorter = std::min(std::stod((*it)[2]), std::stod((*it)[3]));
        EXPECT_GE(shorter, 400) << preview.out; // the thumbnail's 400 points
        EXPECT_LE(shorter, 800) << preview.out; // at most at twice the scale, not the scan's 1654
    }
    // The loop above checks nothing when the pattern finds no match, so at least one decoded page
    // is required.
    EXPECT_GE(pages, 1u) << preview.out;
}

TEST_F(OutsideBytesTest, AnImageThatCanNeverLoadSaysSoAcrossTheViewAtEverySize) {
    // A HEIC file: recognised, never decoded here.
    const std::string heic =
        write("photo.heic",
              crafted::Bytes{0,   0,   0,   24,  'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0,   0,   0,   0,
                             'm', 'i', 'f', '1', 'h', 'e', 'i', 'c', 0,   0,   0,   8,   'm', 'e', 't', 'a'});
    const std::string store = freshStore();
    ASSERT_EQ(
        run(VELLOE_SHARE_PATH, {"--store", store, "--item", "image=@" + heic, "--choose", "new", "save"})
            .status,
        0);
    const std::string note = sharedNote(store);
    ASSERT_FALSE(note.empty());
    for (const char* size : {"1200x800", "640x800", "260x800"}) {
        SCOPED_TRACE(size);
        const ProgramResult preview =
            run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "--size", size, "item", note});
        EXPECT_EQ(preview.status, 0) << preview.out;
        EXPECT_EQ(preview.out.find("Loading"), std::string::npos) << preview.out;
        // The bracket right after the class name selects the view's own line in the tree. Lines
        // that read "SVImageAttachmentView frame (" are a different kind and don't match.
        const auto views = framesOfLines(preview.out, "SVImageAttachmentView (");
        const auto labels = framesOfLines(preview.out, "\"This image can\u2019t be shown.\"");
        ASSERT_EQ(views.size(), 1u) << preview.out;
        ASSERT_EQ(labels.size(), 1u) << preview.out;
        // Standard spacing to both edges, centred vertically.
        EXPECT_EQ(labels[0].origin.x, 8) << preview.out;
        // 8 points on each side make 16, so a view 600 wide needs a label 584 wide. Together with
        // the left edge at 8, this proves the right margin too.
        EXPECT_EQ(labels[0].size.width, views[0].size.width - 16) << preview.out;
        EXPECT_NEAR(labels[0].origin.y + labels[0].size.height / 2, views[0].size.height / 2, 0.5)
            << preview.out;
    }
}

TEST_F(OutsideBytesTest, ThinAndEndlessPicturesAndDrawingsAreLaidOutVisibleAndBounded) {
    // Scaled to a width of 600, a picture of 60000 x 10 would be 0.1 high, which nobody could see.
    // Hence the check below for a height of at least 8.
    const std::string panorama = write("panorama.png", crafted::png1Bit(60000, 10));
    const std::string store = freshStore();
    ASSERT_EQ(
        run(VELLOE_SHARE_PATH, {"--store", store, "--item", "image=@" + panorama, "--choose", "new", "save"})
            .status,
        0);
    const std::string note = sharedNote(store);
    ASSERT_FALSE(note.empty());
    const ProgramResult preview = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "item", note});
    const auto images = framesOfLines(preview.out, "SVImageAttachmentView (");
    ASSERT_EQ(images.size(), 1u) << preview.out;
    EXPECT_GE(images[0].size.height, 8) << preview.out;

    // Drawings whose stored bounds are of absurd shape: endless, and a hairline.
    const std::string fixture = folder->file("drawings.json");
    // The first drawing's height divided by its width is 1e600, which overflows a double to
    // infinity. The second's is 1e-8, so at a width of 600 it would be 0.000006 high. The layout
    // has to bound both.
    std::ofstream(fixture) << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [
        {"title": "Sketches", "default": true, "notes": [{"paragraphs": [{"style": "title", "text": "Sketches"},
          {"attachment": {"type": "drawing", "title": "Endless", "bounds": [0, 0, 1e-300, 1e300],
                          "fullBounds": [0, 0, 0, 0], "strokes": [[[0, 0], [1, 1]]]}},
          {"attachment": {"type": "drawing", "title": "Hairline", "bounds": [0, 0, 1e9, 10],
                          "fullBounds": [0, 0, 1e9, 10], "strokes": [[[0, 0], [1, 1]]]}}]}]}]}]})";
    const std::string drawings = folder->file("drawing-store");
    ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", drawings, "init"}).status, 0);
    const ProgramResult loaded = run(VELLOE_STORE_TOOL_PATH, {"--store", drawings, "load", fixture});
    ASSERT_EQ(loaded.status, 0) << loaded.out;
    const ProgramResult sketches =
        run(VELLOE_ZIRAVAZ_PATH, {"--store", drawings, "item", sharedNote(drawings)});
    EXPECT_EQ(sketches.status, 0) << sketches.out;
    // Each drawing's size in the text, whether or not it is in view.
    static const std::regex sized(
        R"(SVDrawingInlineAttachmentView frame .*size in text ([-0-9.e+]+)x([-0-9.e+]+))");
    size_t drawingCount = 0;
    std::istringstream lines(sketches.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, sized))
            continue;
        ++drawingCount;
        // The second capture is the height, the side that both absurd shapes distort: the hairline
        // tests the lower bound and the endless drawing the upper one.
        EXPECT_GE(std::stod(match[2]), 8) << line;
        EXPECT_LE(std::stod(match[2]), 100000) << line;
    }
    // Both drawings must have been listed, or the bounds above would hold for a line that was
    // never printed.
    EXPECT_EQ(drawingCount, 2u) << sketches.out;
}

// Photos as a phone writes them (stored on their side, turned by an Exif or TIFF orientation)
// and JPEGs of print programs (CMYK, YCCK): shared, dropped in the editor, put in a gallery,
// and shown by the preview and a widget, each decoded and the right way up.
TEST_F(OutsideBytesTest, TurnedAndFourInkPicturesAreShownUprightByEveryProgram) {
    struct Picture {
        std::string name;
        crafted::Bytes bytes;
        size_t width, height; // as shown
    };
    std::vector<Picture> pictures;
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        // Orientations 5 to 8 swap the axes, so a picture stored as 800 x 400 is shown as 400 x
        // 800. Orientations 1 to 4 only mirror it or turn it by half, which keeps its size.
        const bool turned = orientation >= 5;
        pictures.push_back(
            {"turned" + std::to_string(orientation) + ".jpg",
             reference::jpeg(800, 400, reference::cornerMarked(800, 400, 3), {.orientation = orientation}),
             turned ? 400u : 800u, turned ? 800u : 400u});
    }
    pictures.push_back(
        {"turned6.tiff", reference::tiff(800, 400, reference::cornerMarked(800, 400, 4), 6), 400, 800});
    // Large enough for the preview images a widget shows.
    const crafted::Bytes inks(640 * 480 * 4, 100);
    pictures.push_back(
        {"cmyk.jpg", reference::jpeg(640, 480, inks, {.ink = reference::Ink::CMYK}), 640, 480});
    // An Adobe segment states the colour transform that tells CMYK from YCCK. Without one, the
    // reader has only the four components to go by.
    pictures.push_back({"cmyk-plain.jpg",
                        reference::jpeg(640, 480, inks, {.ink = reference::Ink::CMYK, .adobeSegment = false}),
                        640, 480});
    pictures.push_back(
        {"ycck.jpg", reference::jpeg(640, 480, inks, {.ink = reference::Ink::YCCK}), 640, 480});

    // Returns the note's two identifiers: the first for the editor and the widget's address, the
    // second for the preview. Both are empty when no modern note has the title.
    auto noteTitled = [](const std::string& store, const std::string& title) {
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "list"});
        for (const auto& object : NSJSONValue::parse(listing.out).value_or(NSJSONValue()))
            if (object["kind"] == "note" && object["store"] == "modern" && object["title"] == title)
                return std::pair{object["identifier"].string(), object["searchIdentifier"].string()};
        return std::pair<std::string, std::string>{};
    };
    std::filesystem::create_directories(folder->file("media"));
    std::string pages;
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        const std::string path = write("media/" + picture.name, picture.bytes);
        // Adds the pages in the order of `pictures`. The gallery check below filters by the same
        // extension, so page numbers and pictures stay in step; change both together.
        if (picture.name.ends_with(".jpg")) // a gallery's pages are PNG or JPEG files
            pages += std::string(pages.empty() ? "" : ", ") + R"({"file": "media/)" + picture.name + R"("})";
        const std::string loaded =
            "image loaded " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
        const std::string store = freshStore();
        // Shared into a new note and previewed: laid out and decoded upright.
        const ProgramResult saved =
            run(VELLOE_SHARE_PATH, {"--store", store, "--item", "image=@" + path, "--choose", "new", "save"});
        EXPECT_EQ(saved.status, 0) << saved.out;
        const ProgramResult shared = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "item", sharedNote(store)});
        EXPECT_EQ(shared.status, 0) << shared.out;
        EXPECT_NE(shared.out.find(loaded), std::string::npos) << "expected: " << loaded << "\n" << shared.out;
        const auto frames = framesOfLines(shared.out, "SVImageAttachmentView (");
        ASSERT_EQ(frames.size(), 1u) << shared.out;
        // An upright 400 x 800 picture has a ratio of 2 and one left on its side 0.5, far outside
        // the tolerance. The ratio is used because the view scales the picture to the text's
        // width.
        EXPECT_NEAR(frames[0].size.height / frames[0].size.width, double(picture.height) / picture.width,
                    0.01);

        // Dropped into a note in the editor: stored at its upright size, and the widget of the
        // note shows its thumbnail upright.
        const auto [base, baseSearch] = noteTitled(store, "Base");
        // The actions run in the order given, so the save has to come last. The same picture
        // arrives twice, once as a file and once as image data.
        const ProgramResult dropped =
            run(VELLOE_EDITOR_TOOL_PATH, {"--store", store, base, "--do", "drop-file " + path, "--do",
                                          "drop-image " + path, "--do", "save"});
        EXPECT_EQ(dropped.status, 0) << dropped.out;
        // The window is tall so that both pictures fit: two of them 640 wide and 1280 high take
        // 2560 of the 4000.
        const ProgramResult inEditor =
            run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "--size", "640x4000", "item", baseSearch});
        // Both drops, each laid out upright (the dropped image data may be stored smaller).
        const auto dropFrames = framesOfLines(inEditor.out, "SVImageAttachmentView frame (");
        // The Base note starts without pictures, so exactly the two drops must be found. The
        // marker with "frame" picks the lines that give an attachment's place in the text.
        EXPECT_EQ(dropFrames.size(), 2u) << inEditor.out;
        for (const auto& frame : dropFrames)
            EXPECT_NEAR(frame.size.height / frame.size.width, double(picture.height) / picture.width, 0.01)
                << inEditor.out;
        const ProgramResult widget =
            run(VELLOE_WIDGETS_PATH, {"--store", store, "timeline", "--kind", "SVWidgetKindNote", "--family",
                                      "systemSmall", "--parameter", "velloe://showNote?identifier=" + base});
        EXPECT_EQ(widget.status, 0) << widget.out;
        std::smatch thumbnail;
        ASSERT_TRUE(std::regex_search(widget.out, thumbnail,
                                      std::regex(R"(ziravaz image: ([0-9.]+)x([0-9.]+) points)")))
            << widget.out;
        // Compares only which side is longer, as the thumbnail is scaled: 400 x 800 must come out
        // narrower than it is high, and 800 x 400 must not.
        EXPECT_EQ(std::stod(thumbnail[1]) < std::stod(thumbnail[2]), picture.width < picture.height)
            << widget.out;
    }

    // Every JPEG a page of one gallery: each page decoded upright.
    std::vector<Picture> galleryPictures;
    // Leaves eleven pictures: the eight turned JPEGs and the three with four inks. The TIFF drops
    // out, as it did from `pages`.
    std::copy_if(pictures.begin(), pictures.end(), std::back_inserter(galleryPictures),
                 [](const Picture& picture) { return picture.name.ends_with(".jpg"); });
    const std::string fixture = folder->file("turned-gallery.json");
    std::ofstream(fixture) << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [
        {"title": "Scans", "default": true, "notes": [{"paragraphs": [{"style": "title", "text": "Scans"},
          {"attachment": {"type": "gallery", "title": "Scans", "pages": [)"
                           << pages << "]}}]}]}]}]}";
    const std::string store = folder->file("turned-gallery-store");
    ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", store, "init"}).status, 0);
    const ProgramResult loaded = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "load", fixture});
    ASSERT_EQ(loaded.status, 0) << loaded.out;
    const ProgramResult gallery = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "--size", "6000x800", "item",
                                                            noteTitled(store, "Scans").second});
    EXPECT_EQ(gallery.status, 0) << gallery.out;
    // Each page laid out upright; those in view decoded upright too.
    static const std::regex page(
        R"(page (\d+) \([-0-9.]+,[-0-9.]+,([0-9.]+),([0-9.]+)\)(, decoded 1x at (\d+)x(\d+) px)?)");
    // `shown` counts every page laid out, `decodedPages` only those whose line has the optional
    // "decoded" part.
    size_t shown = 0, decodedPages = 0;
    for (auto it = std::sregex_iterator(gallery.out.begin(), gallery.out.end(), page);
         it != std::sregex_iterator(); ++it, ++shown) {
        // Pages are numbered from 1 and the vector from 0, so page 9 is index 8, cmyk.jpg. A page
        // number past the end makes at() throw instead of reading out of range.
        const auto& picture = galleryPictures.at(std::stoul((*it)[1]) - 1);
        const bool portrait = picture.width < picture.height;
        EXPECT_EQ(std::stod((*it)[2]) < std::stod((*it)[3]), portrait) << picture.name << "\n" << gallery.out;
        // Groups 5 and 6 are empty for a page that wasn't decoded, and std::stod throws on empty
        // text, so they are read only when group 4 matched.
        if ((*it)[4].matched) {
            ++decodedPages;
            EXPECT_EQ(std::stod((*it)[5]) < std::stod((*it)[6]), portrait) << picture.name << "\n"
                                                                           << gallery.out;
        }
    }
    EXPECT_GE(decodedPages, 1u) << gallery.out;
    // Every page must have been laid out, while the line above asks for only one decoded page,
    // because pages out of view needn't be decoded.
    EXPECT_EQ(shown, galleryPictures.size()) << gallery.out;
}

} // namespace
