// The declarative UI framework: modifiers in the order applied, the environment and its size
// categories, text set in the fixed font metrics (advance = half the point size, line height = the
// point size), stack layout, and the dumps.
#include "foundation/NSJSON.h"
#include "quartzcore/CGGeometry.h"
#include "swiftui/SwiftUI.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

EnvironmentValues environmentAt(ContentSizeCategory category = ContentSizeCategory::large) {
    EnvironmentValues environment;
    environment.sizeCategory = category;
    return environment;
}

LaidOutView layout(const View& view, NSSize size, const EnvironmentValues& environment = environmentAt()) {
    return LayoutView(view.anyView(), size, environment);
}

const LaidOutView& onlyText(const LaidOutView& tree) {
    auto texts = tree.findAllOfKind("Text");
    EXPECT_EQ(texts.size(), 1u);
    return *texts.front();
}

TEST(ContentSizeCategoryTest, RanksFollowThePlatformOrderAndUnknownCountsAsLarge) {
    const auto& all = ContentSizeCategoryAllRanked();
    for (size_t rank = 0; rank < all.size(); ++rank) {
        EXPECT_EQ(ContentSizeCategoryRank(all[rank]), static_cast<int>(rank));
        EXPECT_EQ(ContentSizeCategoryFromName(ContentSizeCategoryName(all[rank])), all[rank]);
        EXPECT_EQ(ContentSizeCategoryIsAccessibilityCategory(all[rank]), rank >= 7);
    }
    EXPECT_EQ(ContentSizeCategoryFromName("UICTContentSizeCategoryHuge"), ContentSizeCategory::unknown);
    EXPECT_EQ(ContentSizeCategoryRank(ContentSizeCategory::unknown), 3);
    // Text styles size by rank: an unknown category sizes as large.
    const Font body = Font::body();
    EXPECT_EQ(body.pointSize(ContentSizeCategory::unknown), body.pointSize(ContentSizeCategory::large));
    for (size_t rank = 1; rank < all.size(); ++rank) {
        EXPECT_GE(body.pointSize(all[rank]), body.pointSize(all[rank - 1]));
    }
    EXPECT_EQ(Font::system(11).pointSize(ContentSizeCategory::accessibilityExtraExtraExtraLarge), 11);
}

TEST(ModifierTest, ModifiersAreKeptInTheOrderApplied) {
    const auto tree = layout(
        Text("A").padding(Edge::top, 14).padding(Edge::horizontal).frame(40, 30).lineLimit(1), {100, 100});
    const std::vector<std::string> expected = {".padding(top, 14)", ".padding(horizontal)",
                                               ".frame(width: 40, height: 30)", ".lineLimit(1)"};
    EXPECT_EQ(tree.modifiers, expected);
    // The outermost frame is centred in the space; the paddings apply inside it.
    EXPECT_EQ(tree.frame, (NSRect{{30, 35}, {40, 30}}));
    EXPECT_EQ(tree.contentFrame.origin.y, 35 + (30 - 14 - 17) / 2.0 + 14);
}

TEST(EnvironmentTest, SettingsReachEverythingInsideAndTheInnermostWins) {
    const auto tree = layout(
        VStack(HorizontalAlignment::leading, 0,
               {Text("outer"), Text("inner").font(Font::footnote()).foregroundColor(Color::secondary())})
            .font(Font::subheadline())
            .foregroundColor(Color::white())
            .lineLimit(2),
        {200, 200});
    const auto texts = tree.findAllOfKind("Text");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->attribute("font"), "system(subheadline) 15");
    EXPECT_EQ(texts[0]->attribute("color"), "white");
    EXPECT_EQ(texts[0]->attribute("lineLimit"), "2");
    EXPECT_EQ(texts[1]->attribute("font"), "system(footnote) 13");
    EXPECT_EQ(texts[1]->attribute("color"), "secondary");
}

TEST(EnvironmentTest, MaximumSizeCategoryCapsByRank) {
    struct Case {
        ContentSizeCategory environment;
        ContentSizeCategory cap;
        ContentSizeCategory seen;
    };
    const Case cases[] = {
        {ContentSizeCategory::accessibilityExtraExtraExtraLarge, ContentSizeCategory::accessibilityMedium,
         ContentSizeCategory::accessibilityMedium},
        {ContentSizeCategory::extraExtraExtraLarge, ContentSizeCategory::large, ContentSizeCategory::large},
        {ContentSizeCategory::small, ContentSizeCategory::large, ContentSizeCategory::small},
        {ContentSizeCategory::large, ContentSizeCategory::large, ContentSizeCategory::large},
        // Unknown ranks as large: kept under a larger cap, replaced under a smaller one.
        {ContentSizeCategory::unknown, ContentSizeCategory::extraLarge, ContentSizeCategory::unknown},
        {ContentSizeCategory::unknown, ContentSizeCategory::medium, ContentSizeCategory::medium},
    };
    for (const auto& c : cases) {
        const auto tree =
            layout(Text("x").maximumSizeCategory(c.cap), {100, 100}, environmentAt(c.environment));
        EXPECT_EQ(tree.attribute("sizeCategory"), ContentSizeCategoryName(c.seen))
            << ContentSizeCategoryName(c.environment) << " capped at " << ContentSizeCategoryName(c.cap);
    }
    // The cap applies inside only: a reader outside sees the environment's category.
    std::string seenOutside;
    layout(EnvironmentReader([&](const EnvironmentValues& environment) {
               seenOutside = ContentSizeCategoryName(environment.sizeCategory);
               return AnyView(Text("x").maximumSizeCategory(ContentSizeCategory::large));
           }),
           {100, 100}, environmentAt(ContentSizeCategory::accessibilityLarge));
    EXPECT_EQ(seenOutside, "accessibilityLarge");
}

TEST(TextLayoutTest, TextWrapsAtSpacesInTheFixedMetricsAndCutsAtItsLineLimit) {
    // Footnote is 13 points at large: 6.5 per character, 13 per line.
    const auto font = Font::system(13);
    struct Case {
        std::string text;
        CGFloat width;
        std::optional<int> lineLimit;
        std::vector<std::string> lines;
        NSSize size;
    };
    const Case cases[] = {
        {"one two three", 200, std::nullopt, {"\"one two three\""}, {84.5, 13}},
        {"one two three", 60, std::nullopt, {"\"one two\"", "\"three\""}, {45.5, 26}},
        {"one two three", 60, 1, {"\"one two…\""}, {52, 13}},
        // A word wider than the line breaks where it must.
        {"abcdefghijkl", 39, std::nullopt, {"\"abcdef\"", "\"ghijkl\""}, {39, 26}},
        {"first\nsecond", 200, std::nullopt, {"\"first\"", "\"second\""}, {39, 26}},
        {"", 200, std::nullopt, {}, {0, 0}},
    };
    for (const auto& c : cases) {
        const auto tree = layout(
            Text(c.text).font(font).lineLimit(c.lineLimit).frame(c.width, 100, Alignment::topLeading()),
            {300, 300});
        const auto& text = onlyText(tree);
        EXPECT_EQ(text.lines, c.lines) << c.text << " in " << c.width;
        EXPECT_EQ(text.contentFrame.size, c.size) << c.text << " in " << c.width;
    }
}

TEST(TextLayoutTest, HeightLimitsLinesAndShrinkingStopsAtTheMinimumScale) {
    const auto font = Font::system(10);
    // 10 points high: one line of three fits, the rest is cut.
    auto tree = layout(Text("aa bb cc").font(font).frame(20, 10), {100, 100});
    EXPECT_EQ(onlyText(tree).lines, std::vector<std::string>{"\"aa…\""});
    // Shrinking to 80 % lets "aaaaa" (25 points at 10) fit 20 points on one line.
    tree = layout(Text("aaaaa").font(font).lineLimit(1).minimumScaleFactor(0.8).frame(20, 10), {100, 100});
    EXPECT_EQ(onlyText(tree).lines, std::vector<std::string>{"\"aaaaa\""});
    EXPECT_EQ(onlyText(tree).attribute("font"), "system(size: 10) 8");
    // Not below the minimum: cut at 80 %.
    tree = layout(Text("aaaaaaa").font(font).lineLimit(1).minimumScaleFactor(0.8).frame(20, 10), {100, 100});
    EXPECT_EQ(onlyText(tree).attribute("font"), "system(size: 10) 8");
    EXPECT_EQ(onlyText(tree).lines, std::vector<std::string>{"\"aaaa…\""});
    // Negative line spacing packs lines closer: two lines of 15 with -8 take 22.
    tree = layout(Text("aaa bbb").font(Font::system(15)).lineSpacing(-8).frame(50, 100), {100, 100});
    EXPECT_EQ(onlyText(tree).contentFrame.size.height, 22);
}

TEST(TextLayoutTest, HyphenationSplitsAWordOnlyWhenTheLineWouldStayNearlyEmpty) {
    const auto font = Font::system(10); // 5 per character
    // "a" fills 5 of 100 (5 %): below a factor of 0.1 the next word is hyphenated onto the line.
    auto tree =
        layout(Text("a internationalisation").font(font).hyphenationFactor(0.1).frame(100, 100), {200, 200});
    EXPECT_EQ(onlyText(tree).lines, (std::vector<std::string>{"\"a internationalisat-\"", "\"ion\""}));
    // Without hyphenation the word moves to the next line whole.
    tree = layout(Text("a internationalisation").font(font).frame(100, 100), {200, 200});
    EXPECT_EQ(onlyText(tree).lines, (std::vector<std::string>{"\"a\"", "\"internationalisation\""}));
    // A line filled to 40 % is not hyphenated at 0.1.
    tree = layout(Text("abcdefgh internationalisation").font(font).hyphenationFactor(0.1).frame(100, 100),
                  {200, 200});
    EXPECT_EQ(onlyText(tree).lines.front(), "\"abcdefgh\"");
}

TEST(StackLayoutTest, SpacersTakeWhatIsLeftAndPriorityIsServedFirst) {
    const auto font = Font::system(10);
    // A text and a spacer: the text keeps its width, the spacer the rest (at least its minimum).
    auto tree = layout(HStack(VerticalAlignment::center, 0,
                              {Text("Yesterday").font(font), Spacer(8), Color::white().frame(22, 22)}),
                       {100, 30});
    auto row = tree.children;
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0].frame.size.width, 45);
    EXPECT_EQ(row[1].frame.size.width, 33);
    EXPECT_EQ(row[2].frame.origin.x, 78);
    // A text too wide for the row: it is offered all but the spacer's minimum and cut to fit.
    tree = layout(HStack(VerticalAlignment::center, 0,
                         {Text("Yesterday and today").font(font).lineLimit(1), Spacer(8)}),
                  {60, 30});
    EXPECT_EQ(tree.children[0].lines, std::vector<std::string>{"\"Yesterday…\""});
    EXPECT_EQ(tree.children[0].frame.size.width, 50);
    EXPECT_EQ(tree.children[1].frame.size.width, 10);
    // In a column, the text with the higher layout priority is set before the one below it.
    tree = layout(VStack(HorizontalAlignment::leading, 0,
                         {Text("one two three four").font(font).layoutPriority(1),
                          Text("five six seven eight").font(font)}),
                  {40, 30});
    EXPECT_EQ(tree.children[0].lines.size(), 2u); // 20 of 30 for the first (four words, two lines of two)
    EXPECT_EQ(tree.children[1].lines.size(), 1u); // the 10 left
}

TEST(StackLayoutTest, FramesPaddingGroupsAndEmptyViews) {
    // A flexible frame takes all width offered; alignment places the content inside.
    auto tree = layout(Text("ab")
                           .font(Font::system(10))
                           .frame(FlexibleFrame::maximumWidth(kViewInfinity, Alignment::leading())),
                       {100, 40});
    EXPECT_EQ(tree.frame.size.width, 100);
    EXPECT_EQ(tree.contentFrame, (NSRect{{0, 15}, {10, 10}}));
    // A maximum height caps what the content is offered.
    tree = layout(Color::white().frame(FlexibleFrame::maximumHeight(32)), {100, 80});
    EXPECT_EQ(tree.frame.size, (NSSize{100, 32}));
    // Groups add their children to the stack; empty views take no room and no spacing.
    tree = layout(VStack(HorizontalAlignment::leading, 10,
                         {Color::white().frame(10, 10), EmptyView(),
                          Group({Color::black().frame(10, 10), Color::gray().frame(10, 10)})}),
                  {100, 100});
    ASSERT_EQ(tree.children.size(), 3u);
    EXPECT_EQ(tree.frame, (NSRect{{45, 25}, {10, 50}}));
    EXPECT_EQ(tree.children[2].frame.origin.y, 25 + 40);
    // Negative padding grows the space the content is drawn in.
    tree = layout(Color::white().padding(Edge::horizontal, -1), {50, 20});
    EXPECT_EQ(tree.contentFrame, (NSRect{{-1, 0}, {52, 20}}));
}

TEST(StackLayoutTest, GeometryReadersTakeTheSpaceAndBuildForIt) {
    NSSize seen{};
    const auto tree = layout(
        VStack(HorizontalAlignment::leading, 0,
               {Color::white().frame(std::nullopt, 20), GeometryReader([&](const GeometryProxy& proxy) {
                    seen = proxy.size;
                    return AnyView(Text("x"));
                })}),
        {80, 100});
    EXPECT_EQ(seen, (NSSize{80, 80}));
    EXPECT_EQ(tree.children[1].attribute("size"), "80x80");
    EXPECT_EQ(tree.children[1].children.front().frame.origin, (NSPoint{0, 20}));
}

TEST(DumpTest, TextAndJSONCarryTheSameTree) {
    const auto tree = layout(VStack(HorizontalAlignment::leading, 0,
                                    {Text("Tab\there").font(Font::system(10)).lineLimit(1), Divider()})
                                 .background(Color("Back"), Edge::all)
                                 .widgetURL(NSURL::URLWithString("velloe://x")),
                             {60, 20});
    EXPECT_EQ(standin_LaidOutViewDump(tree),
              "VStack alignment=leading spacing=0 (0, 4.5, 60, 11)\n"
              "    .background(ignoresSafeAreaEdges: all) .widgetURL(velloe://x)\n"
              "  background: Color color=asset(\"Back\") (0, 4.5, 60, 11)\n"
              "  Text \"Tab\\there\" font=system(size: 10) 10 color=primary "
              "lineLimit=1 sizeCategory=large (0, 4.5, 40, 10)\n"
              "      .lineLimit(1)\n"
              "    | \"Tab here\"\n"
              "  Divider (0, 14.5, 60, 1)\n");
    auto json = NSJSONSerialization::JSONObjectWithString(LaidOutViewJSON(tree));
    ASSERT_TRUE(json.has_value());
    const auto& root = *json->dictionary();
    EXPECT_EQ(root.at("kind").string(), "VStack");
    EXPECT_EQ(root.at("modifiers").array()->size(), 2u);
    const auto& children = *root.at("children").array();
    ASSERT_EQ(children.size(), 2u);
    const auto& text = *children[0].dictionary();
    EXPECT_EQ(text.at("attributes").dictionary()->at("text").string(), "\"Tab\\there\"");
    EXPECT_EQ(text.at("frame").dictionary()->at("y").doubleValue(), 4.5);

    // Bytes that are not UTF-8 never stop the JSON.
    const auto bad = layout(Text(std::string("bad \xff\xfe")).font(Font::system(10)), {100, 20});
    EXPECT_TRUE(NSJSONSerialization::JSONObjectWithString(LaidOutViewJSON(bad)).has_value());
}

TEST(DumpTest, QuotedTextEscapesControlsAndBadBytes) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain é", "\"plain é\""},
        {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\""},
        {"\x1b[31mred\a", "\"\\x1b[31mred\\x07\""},
        {std::string("nul\0end", 7), "\"nul\\x00end\""},
        {"bad \xff\xfe", "\"bad \\xff\\xfe\""},
        {"c1 \xc2\x9b", "\"c1 \\u009b\""},
        {"cut \xe2\x82", "\"cut \\xe2\\x82\""}, // a sequence cut short
        {"line\nbreak", "\"line\\nbreak\""},
        {"del \x7f, lines \u2028 and paragraphs \u2029",
         "\"del \\x7f, lines \\u2028 and paragraphs \\u2029\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ViewQuotedText(c.text), c.quoted);
        EXPECT_EQ(CGQuotedDescription(c.text), c.quoted) << "the display list quotes as the view dump does";
    }
    EXPECT_EQ(ViewQuotedText("abcdef", 3), "\"abc...\"");

    // A text of such bytes reaches the dump escaped, never raw.
    const auto tree = layout(Text("\x1b]0;title\a\xff").font(Font::system(10)), {200, 20});
    const auto dump = standin_LaidOutViewDump(tree);
    EXPECT_EQ(dump.find('\x1b'), std::string::npos);
    EXPECT_EQ(dump.find('\a'), std::string::npos);
    EXPECT_NE(dump.find("\\x1b]0;title\\x07\\xff"), std::string::npos);
}

} // namespace
