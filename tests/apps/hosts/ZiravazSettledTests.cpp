// The preview prints its views as they settle, whatever time the printing took: a picture or a
// movie poster that arrives fades its placeholder background away, and the printed view shows it
// gone on every run, never halfway (a clear background left on the layer while the fade ran).
#include "HostsFixture.h"
#include "support/FixturePath.h"
#include <string>
#include <vector>

TEST_F(HostsTest, APicturesPreviewPrintsTheSameOnEveryRunWithItsArrivalFinished) {
    const auto store = std::filesystem::path(folder->path()) / "settled-demo";
    std::filesystem::remove_all(store);
    const auto loaded = run(VELLOE_STORE_TOOL_PATH,
                            {"--store", store.string(), "load", fixturePath("demo-store.json").string()});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    // "Attachment views": a picture, a PDF, a movie and a link.
    const std::string note = "D0A1C0DE-0001-4000-8000-000000000009";
    std::vector<std::string> printed;
    for (int i = 0; i < 6; ++i) {
        const auto shown = run(VELLOE_ZIRAVAZ_PATH, {"--store", store.string(), "item", note});
        ASSERT_EQ(shown.status, 0) << shown.err;
        printed.push_back(shown.out);
    }
    const std::string& first = printed.front();
    // The picture's and the movie's placeholder backgrounds are gone once their image or poster
    // has arrived: no background at all.
    for (const std::string view : {"SVImageAttachmentView (", "SVMovieAttachmentView ("}) {
        const auto at = first.find(view);
        ASSERT_NE(at, std::string::npos) << first;
        const std::string line = first.substr(at, first.find('\n', at) - at);
        EXPECT_TRUE(line.find("image loaded") != std::string::npos ||
                    line.find("poster loaded") != std::string::npos)
            << line;
        EXPECT_EQ(line.find("bg="), std::string::npos) << line;
    }
    for (size_t i = 1; i < printed.size(); ++i)
        EXPECT_EQ(printed[i], first) << "run " << i + 1;
}
