// velloe-editor run as a program on the image a drag of the selection shows: the view of an
// attachment under the pointer drawn whole, else the selected text, moved off its place when a
// checklist item is dragged; the program prints its size and origin.
#include "support/ToolProcessTest.h"
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr const char* kDrawnNote = "D0A1C0DE-0001-4000-8000-000000000012"; // a drawing at 55
constexpr const char* kListNote = "D0A1C0DE-0001-4000-8000-000000000001";  // "Apples" at 17

class EditorDragImageProcess : public ToolProcessTest {
protected:
    struct Image {
        double width = -1, height = -1, x = -1, y = -1;
    };
    // The images the run's drag-image actions printed, in order.
    std::vector<Image> imagesOf(const std::string& note, const std::vector<std::string>& actions) {
        auto result = runDoing(VELLOE_EDITOR_TOOL_PATH, note, actions);
        EXPECT_EQ(result.status, 0) << result.output;
        std::vector<Image> images;
        static const std::regex line(
            "drag image ([0-9.]+) x ([0-9.]+) points, origin \\((-?[0-9.]+), (-?[0-9.]+)\\)");
        for (std::sregex_iterator it(result.output.begin(), result.output.end(), line), end; it != end; ++it)
            images.push_back(
                {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
        return images;
    }
};

TEST_F(EditorDragImageProcess, TheSelectionsDragImageIsItsAttachmentViewOrItsText) {
    // The drawing's view, whole: far taller than a line, its lower left corner at the view's
    // bottom; text selected around it gives the text's image instead.
    const auto drawn = imagesOf(kDrawnNote, {"select 55 1", "drag-image", "select 50 3", "drag-image"});
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_GT(drawn[0].height, 100);
    EXPECT_GT(drawn[0].y, drawn[0].height);
    EXPECT_LT(drawn[1].height, 40);

    // Text: the selected glyphs' box; as a dragged checklist item, 5 points right and 5 up.
    const auto text = imagesOf(
        kListNote, {"select 17 6", "drag-image", "drag-image --checklist", "select 0 16", "drag-image"});
    ASSERT_EQ(text.size(), 3u);
    EXPECT_GT(text[0].width, 0);
    EXPECT_EQ(text[1].width, text[0].width);
    EXPECT_EQ(text[1].height, text[0].height);
    EXPECT_DOUBLE_EQ(text[1].x, text[0].x + 5);
    EXPECT_DOUBLE_EQ(text[1].y, text[0].y - 5);
    EXPECT_GT(text[2].width, text[0].width); // the whole title is wider than "Apples"

    // Nothing selected: no image, and the run says so.
    auto none = runDoing(VELLOE_EDITOR_TOOL_PATH, kListNote, {"select 3 0", "drag-image"});
    EXPECT_EQ(none.status, 1) << none.output;
    EXPECT_NE(none.output.find("nothing is selected"), std::string::npos) << none.output;
}

} // namespace
