// Files from outside as a user meets them: each crafted input shared into a store by
// velloe-share, then the new note previewed by velloe-ziravaz, both run as processes. Each run
// must succeed, show the attachment with a size (never 0x0), and stay within a peak memory far
// below what the files claim (the kernel's count of the process's largest resident size).
#include "foundation/NSJSONValue.h"
#include "imageio/CGImageDestination.h"
#include "support/CraftedImages.h"
#include "support/FixturePath.h"
#include "support/TemporaryDirectory.h"
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

struct ProgramResult {
    int status = -1;
    std::string out;
    uint64_t peakBytes = 0; // the process's largest resident size
};

std::string contents(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

class OutsideBytesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new TemporaryDirectory("velloe-outside-bytes");
        baseStore = folder->file("base");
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
        static int runs = 0;
        const std::string out = folder->file("run-" + std::to_string(++runs));
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables;
        for (char** variable = environ; *variable; ++variable) {
            const std::string_view text(*variable);
            if (!text.starts_with("VELLOE_STORE_DIR=") && !text.starts_with("VELLOE_LOG_LEVEL=") &&
                !text.starts_with("VELLOE_DEFAULTS_DIR="))
                variables.emplace_back(text);
        }
        variables.push_back("VELLOE_DEFAULTS_DIR=" + folder->file("Preferences"));
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        ProgramResult result;
        const bool spawned =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned)
            return result;
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = contents(out);
        result.peakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
        return result;
    }

    // A fresh copy of the base store.
    static std::string freshStore() {
        static int stores = 0;
        const std::string store = folder->file("store-" + std::to_string(++stores));
        std::filesystem::copy(baseStore, store, std::filesystem::copy_options::recursive);
        return store;
    }

    // The search identifier of the first note of the store other than the base one.
    static std::string sharedNote(const std::string& store) {
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "list"});
        auto objects = NSJSONValue::parse(listing.out).value_or(NSJSONValue());
        for (const auto& object : objects)
            if (object["kind"] == "note" && object["store"] == "modern" && object["title"] != "Base")
                return object["searchIdentifier"].string();
        return {};
    }

    static std::string write(const std::string& name, const crafted::Bytes& bytes) {
        const std::string path = folder->file(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    static TemporaryDirectory* folder;
    static std::string baseStore;
};

TemporaryDirectory* OutsideBytesTest::folder = nullptr;
std::string OutsideBytesTest::baseStore;

// The most a program may hold for one shared or previewed file. The test build's sanitizer
// roughly doubles every program's memory; the files here claim from 400 MB to 4 GB of pixels.
constexpr uint64_t kPeakLimit = 320ull << 20;

crafted::Bytes smallJPEG() {
    std::vector<uint8_t> rgba(16 * 16 * 4, 90);
    auto jpeg = CGImageEncodeJPEG(*CGImage::make(16, 16, std::move(rgba)), 0.9);
    return jpeg ? jpeg->bytes : crafted::Bytes{};
}

struct ShareCase {
    const char* name;
    std::string item;                 // TYPE=@FILE
    std::vector<std::string> preview; // what the preview must show
};

TEST_F(OutsideBytesTest, EachCraftedFileIsSharedAndPreviewedWithinMemoryAndNeverInvisible) {
    const std::string png = write("bomb10k.png", crafted::png1Bit(10000, 10000));
    const std::string jpeg = write("claims10k.jpg", crafted::jpegClaiming(smallJPEG(), 10000, 10000));
    const std::string tiff = write("claims10k.tiff", crafted::tiffGrey(10000, 10000, 0));
    const std::string gif = write("frames500.gif", crafted::gifFrames(1000, 1000, 500));
    const std::string tall = write("tall.pdf", crafted::pdfPage(10, 400, 0));
    const std::string rotated = write("rotated.pdf", crafted::pdfPage(612, 792, 90));
    const std::string endless =
        write("endless.pdf", crafted::pdfPage(612, 792, 0, {}, "0 0 612 " + std::string(400, '9') + ".5"));
    const std::string vast =
        write("vast.pdf", crafted::pdfPage(612, 792, 0, {}, "0 0 1" + std::string(300, '0') + " 792"));
    const std::string textAsJPEG = write("text.jpg", crafted::Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string pdfAsPNG = write("really-pdf.png", crafted::pdfPage(612, 792, 0));
    const std::string movie = fixturePath("media/blue-clip.mp4").string();
    const ShareCase cases[] = {
        {"a 12 KB PNG of 10000x10000",
         "image=@" + png,
         {"SVImageAttachmentView", "image loaded 10000x10000"}},
        {"a JPEG of 16x16 that claims 10000x10000", "image=@" + jpeg, {"image loaded 10000x10000"}},
        {"a TIFF that claims 10000x10000 in 64 bytes", "image=@" + tiff, {"image unreadable (placeholder)"}},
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
        EXPECT_EQ(preview.out.find("0x0"), std::string::npos) << preview.out;
        for (const auto& expected : c.preview)
            EXPECT_NE(preview.out.find(expected), std::string::npos) << "expected: " << expected << "\n"
                                                                     << preview.out;
    }
}

TEST_F(OutsideBytesTest, AHugeSparseFileSharedAsAnImageIsNeverRead) {
    const std::string sparse = folder->file("sparse.jpg");
    {
        std::ofstream(sparse, std::ios::binary) << "\xFF\xD8\xFF";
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

} // namespace
