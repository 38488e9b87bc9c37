/*
 * Builds a small sheet of controls and compares its text dump with the expected lines, first the
 * structure alone and then with what the views drew. The dump gives a view one line, indented by
 * depth, with class, frame and the state that differs from the plain case. The expected strings
 * are exact, so a change in layout, control metrics or dump format shows up here.
 */
#include "AppKitTestSupport.h"

#include "appkit/NSBox.h"
#include "appkit/NSButton.h"
#include "appkit/NSColor.h"
#include "appkit/NSImage.h"
#include "appkit/NSImageView.h"
#include "appkit/NSProgressIndicator.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSStackView.h"
#include "appkit/NSTextField.h"
#include "appkit/NSViewTreeDump.h"

using ViewTreeDumpTest = AppKitTest;

namespace {
// The quotes and line break in the title are there to be escaped; an unescaped line break would
// split one view over two lines.
std::shared_ptr<NSView> makeSheet() {
    auto root = std::make_shared<FlippedView>(NSMakeRect(0, 0, 320, 200));
    auto title = NSTextField::labelWithString("Add to \"Groceries\"\n(shared)");
    title->setFrame(NSMakeRect(10, 10, 200, 17));
    title->setToolTip("Destination");
    root->addSubview(title);

    auto icon = NSImageView::imageViewWithImage(NSImage::imageWithSize(NSMakeSize(32, 32)));
    // The frame is larger than the 32 by 32 image and scaling is off, so the image is centred with
    // (40 - 32) / 2 = 4 points on each side.
    icon->setFrame(NSMakeRect(270, 10, 40, 40));
    icon->setImageScaling(NSImageScaling::None);
    root->addSubview(icon);

    auto spinner = std::make_shared<NSProgressIndicator>(NSMakeRect(150, 170, 16, 16));
    spinner->setStyle(NSProgressIndicatorStyle::Spinning);
    spinner->setDisplayedWhenStopped(false);
    // Needed for the dump to say "animating"; a stopped spinner is not displayed with the setting
    // above.
    spinner->startAnimation(nullptr);
    root->addSubview(spinner);

    auto buttons = std::make_shared<NSStackView>(NSMakeRect(170, 160, 140, 30));
    buttons->addArrangedSubview(NSButton::buttonWithTitle("Cancel", nullptr, NSSelector("cancel:")));
    auto save = NSButton::buttonWithTitle("Save", nullptr, NSSelector("save:"));
    save->setEnabled(false);
    buttons->addArrangedSubview(save);
    root->addSubview(buttons);

    auto hiddenBox = std::make_shared<NSBox>(NSMakeRect(0, 60, 320, 1));
    hiddenBox->setBoxType(NSBoxType::Separator);
    hiddenBox->setHidden(true);
    root->addSubview(hiddenBox);
    // The stack view places its buttons during layout, so their frames are not final before this.
    // Save lands at x 71, 8 points after the 63 wide Cancel, and both at y (30 - 21) / 2 = 4.5.
    root->layoutSubtreeIfNeeded();
    return root;
}
} // namespace

TEST_F(ViewTreeDumpTest, PrintsOneStableLinePerView) {
    auto sheet = makeSheet();
    NSViewTreeDumpOptions noDrawing;
    noDrawing.includeDrawing = false;
    const std::string expected =
        "FlippedView (0,0,320,200)\n"
        "  NSTextField (10,10,200,17) \"Add to \\\"Groceries\\\"\\n(shared)\" toolTip=\"Destination\"\n"
        "  NSImageView (270,10,40,40) image=32x32\n"
        "  NSProgressIndicator (150,170,16,16) spinner animating\n"
        "  NSStackView (170,160,140,30)\n"
        "    NSButton (0,4.5,63,21) \"Cancel\"\n"
        "    NSButton (71,4.5,50,21) \"Save\" disabled\n"
        "  NSBox (0,60,320,1) hidden\n";
    EXPECT_EQ(standin_NSViewTreeDump(sheet, noDrawing), expected);
    EXPECT_EQ(standin_NSViewTreeDump(sheet, noDrawing), expected); // dumping changes nothing
}

TEST_F(ViewTreeDumpTest, ShowsWhatEachViewDrew) {
    auto sheet = makeSheet();
    NSViewTreeDumpOptions options;
    // Depth 1 covers the root and its five direct subviews, hence six lines; the stack view's
    // buttons are left out.
    options.maxDepth = 1;
    std::string dump = standin_NSViewTreeDump(sheet, options);
    std::vector<std::string> lines;
    // Splits at line breaks; text after the last one would be dropped, so a complete dump has to
    // end with one.
    for (size_t start = 0, end; (end = dump.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(dump.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "FlippedView (0,0,320,200)");
    EXPECT_EQ(lines[2], "  NSImageView (270,10,40,40) image=32x32 | image 32x32 into (4,4,32,32)");
    // The 2 point stroke is centred on its path, so the oval is inset by 1 on each side: 16 - 2 =
    // 14.
    EXPECT_EQ(lines[3], "  NSProgressIndicator (150,170,16,16) spinner animating | "
                        "stroke oval(1,1,14,14) #00000080 width=2");
    // The label drew its text with the system font: ascender 9.75 below the top at 13 points.
    EXPECT_NE(lines[1].find("| text \"Add to \\\"Groceries\\\"\\n(shared)\" at (2,9.75) SystemFont 13"),
              std::string::npos);
    EXPECT_EQ(lines[5], "  NSBox (0,60,320,1) hidden"); // hidden views do not draw
}
