// The widget views laid out as the host renders them: the header strip, the note widget, the
// folder widget per family and note count, its rows and thumbnail, and the avatar stack.
#include "velloe_shared/SVAppURLUtilities.h"
#include "widgets/AvatarStack.h"
#include "widgets/NoteWidgetView.h"
#include "widgets/NotesFolderWidgetView.h"
#include "widgets/SVWidgetViewTree.h"
#include "widgets/WidgetHeader.h"
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The text size that the plain point sizes below belong to: body 17, subheadline 15, footnote 13.
const ContentSizeCategory kLarge = ContentSizeCategory::large;

// The page size comes from the family, not from the caller. The expectations below rest on 170 by
// 170 for small and a width of 364 for medium and large.
LaidOutView render(const View& view, WidgetFamily family, ContentSizeCategory category = kLarge,
                   ColorScheme scheme = ColorScheme::light) {
    return SVLayoutWidgetView(view, SVWidgetEnvironment(family, scheme, category));
}

// Lays out a part on its own in a given space. The environment says systemLarge whatever the size
// is, so a view that asks for its family gets the large answer here.
LaidOutView renderIn(const View& view, NSSize size, ContentSizeCategory category = kLarge,
                     ColorScheme scheme = ColorScheme::light) {
    return LayoutView(view.anyView(), size, SVWidgetEnvironment(WidgetFamily::systemLarge, scheme, category));
}

// The pointers lead into the tree passed in, so the tree has to be kept in a variable for as long
// as they are used. An attribute has to match in full.
std::vector<const LaidOutView*> withAttribute(const LaidOutView& tree, const std::string& kind,
                                              const std::string& name, const std::string& value) {
    return tree.findAll(
        [&](const LaidOutView& view) { return view.kind == kind && view.attribute(name) == value; });
}

// Text is stored with its quotation marks, so they are added before comparing. An empty string is
// therefore a real search, for a Text that shows nothing, and differs from finding no Text at all,
// which gives null. Of several matches the first in the tree is returned.
const LaidOutView* textShowing(const LaidOutView& tree, const std::string& text) {
    auto found = withAttribute(tree, "Text", "text", "\"" + text + "\"");
    return found.empty() ? nullptr : found.front();
}

// Matches by the beginning of the modifier: ".widgetURL(" finds the modifier with any argument,
// while a string that runs to the closing parenthesis pins the argument too.
const LaidOutView* withModifier(const LaidOutView& tree, const std::string& prefix) {
    return tree.find([&](const LaidOutView& view) { return view.hasModifier(prefix); });
}

// The title doubles as the id and, with hyphens for spaces, as the URL's identifier, because a raw
// space doesn't belong in a URL: "Note 3" gives identifier=Note-3. Sharing and pictures are left
// at their defaults.
Note makeNote(const std::string& title, bool withURL = true) {
    Note note;
    note.id = title;
    note.title = title;
    note.contentInfo = "Apples, bread and cheese";
    note.dateString = "Yesterday";
    note.dateAccessibilityString = "Edited yesterday";
    // Without a URL the note is otherwise complete, which lets a test look at the fallback
    // destination alone.
    if (withURL) {
        std::string identifier = title;
        std::replace(identifier.begin(), identifier.end(), ' ', '-');
        note.url = NSURL::URLWithString("velloe://showNote?identifier=" + identifier);
    }
    return note;
}

// Notes are named "Note 0", "Note 1" and so on, so a test can tell from a label which note landed
// in which row. The shared flag is set on the folder only; the notes are built the same either
// way.
ObjectStates<NotesFolderAndNotes> folderState(size_t noteCount, bool shared = false, int16_t type = 0) {
    NotesFolderAndNotes value;
    value.folder.title = "Recipes";
    value.folder.type = type;
    value.folder.isShared = shared;
    value.folder.url = NSURL::URLWithString("velloe://showFolder?identifier=F");
    for (size_t index = 0; index < noteCount; ++index) {
        value.notes.push_back(makeNote("Note " + std::to_string(index)));
    }
    return ObjectStates<NotesFolderAndNotes>::object(std::move(value));
}

// Asks the app's own URL helper, so the expectation follows the helper if the address changes.
std::string folderListURL() {
    return SVAppURLUtilities::appURLForFolderList().absoluteString();
}

// Gives the destination of the first view that carries a widget URL, or an empty string when there
// is none. A view can have other modifiers too, so its list is searched for the right one.
std::string widgetURLOf(const LaidOutView& tree) {
    const auto* root = withModifier(tree, ".widgetURL(");
    if (!root) {
        return {};
    }
    for (const auto& modifier : root->modifiers) {
        if (modifier.starts_with(".widgetURL(")) {
            // The prefix is 11 characters long and the closing parenthesis is one more: for
            // ".widgetURL(a)", 13 characters, this takes 1 character from position 11.
            return modifier.substr(11, modifier.size() - 12);
        }
    }
    return {};
}

// MARK: Header

TEST(WidgetHeaderTest, RuleEndsFollowTheIEEERemainder) {
    struct Case {
        CGFloat width;
        CGFloat start;
        CGFloat end;
    };
    // The start is half the IEEE remainder of the width by 4, and the end is the largest multiple
    // of 4 within the width, less that start. For 101 the remainder is 1, so the rule runs from
    // 0.5 to 100 - 0.5. For 102 the quotient 25.5 goes to the even 26, the remainder is -2, and
    // the rule runs from -1 to 100 + 1. A start below zero is thus expected, not an error.
    const Case cases[] = {{100, 0, 100},
                          {101, 0.5, 99.5},
                          {102, -1, 101},
                          {103, -0.5, 100.5},
                          // 98 / 4 = 24.5: the tie goes to the even 24, remainder 2.
                          {98, 1, 95},
                          {170, 1, 167},
                          {0, 0, 0}};
    for (const auto& c : cases) {
        const auto points = WidgetHeader::ruleEndPoints(c.width);
        ASSERT_TRUE(points) << c.width;
        EXPECT_EQ(points->first, (NSPoint{c.start, 4})) << c.width;
        EXPECT_EQ(points->second, (NSPoint{c.end, 4})) << c.width;
    }
    // A width that is not finite has no remainder to work with, so there are no end points and the
    // caller has to handle their absence.
    EXPECT_FALSE(WidgetHeader::ruleEndPoints(std::nan("")));
    EXPECT_FALSE(WidgetHeader::ruleEndPoints(kViewInfinity));

    // The medium page is 364 wide, a multiple of 4, so the rule runs the whole width without an
    // inset.
    const auto tree =
        render(WidgetHeader(std::nullopt, std::nullopt, "Title", std::nullopt), WidgetFamily::systemMedium);
    const auto paths = withAttribute(tree, "Shape", "shape", "Path(move (0, 4), line (364, 4))");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths.front()->attribute("stroke"), "quaternary");
    // A dash of 0.001 has next to no length, but its round caps at line width 2 turn it into a dot
    // about 2 across, repeated every 4.001. With another cap style the rule would all but vanish.
    EXPECT_EQ(
        paths.front()->attribute("style"),
        "lineWidth: 2, lineCap: round, lineJoin: miter, miterLimit: 10, dash: [0.001, 4], dashPhase: 0.05");
}

TEST(WidgetHeaderTest, TwoLineTitlesBelongToSmallWidgetsBelowTheLargestSizes) {
    const WidgetFamily families[] = {WidgetFamily::systemSmall, WidgetFamily::systemMedium,
                                     WidgetFamily::systemLarge};
    std::vector<ContentSizeCategory> categories(ContentSizeCategoryAllRanked().begin(),
                                                ContentSizeCategoryAllRanked().end());
    // The ranked list is taken to leave out unknown, so it is added to have its handling checked
    // as well.
    categories.push_back(ContentSizeCategory::unknown);
    for (auto family : families) {
        for (auto category : categories) {
            const bool expected =
                family == WidgetFamily::systemSmall && ContentSizeCategoryRank(category) < 6;
            // The rule is checked directly first and then through the rendered title, since the
            // view could have the right rule and still not apply it.
            EXPECT_EQ(WidgetHeader::allowsTwoLineTitle(family, category), expected)
                << WidgetFamilyName(family) << " " << ContentSizeCategoryName(category);
            const auto tree =
                render(WidgetHeader(std::nullopt, std::nullopt, "A title", std::nullopt), family, category);
            const auto* title = textShowing(tree, "A title");
            ASSERT_TRUE(title);
            EXPECT_EQ(title->attribute("lineLimit"), expected ? "2" : "1");
            EXPECT_EQ(title->attribute("minimumScaleFactor"), expected ? "0.8" : "");
            // The padding modifier is there in both cases, with 0 for one-line titles, so the
            // check is on its amount and not on its presence.
            EXPECT_TRUE(title->hasModifier(expected ? ".padding(vertical, 5)" : ".padding(vertical, 0)"));
            EXPECT_EQ(title->attribute("lineSpacing"), "-8");
        }
    }
}

TEST(WidgetHeaderTest, WithoutATitleThePlaceholderIsScaledByFamilyAndBlendedLighter) {
    struct Case {
        WidgetFamily family;
        std::string scale;
    };
    // The header is given neither link, icon, title nor accessory, so the placeholder bar is the
    // one thing in it that stands for text.
    for (const auto& c : {Case{WidgetFamily::systemSmall, "0.75"}, Case{WidgetFamily::systemMedium, "0.5"},
                          Case{WidgetFamily::systemLarge, "0.5"}}) {
        const auto tree =
            render(WidgetHeader(std::nullopt, std::nullopt, std::nullopt, std::nullopt), c.family);
        const auto placeholders = tree.findAllOfKind("Placeholder");
        ASSERT_EQ(placeholders.size(), 1u);
        EXPECT_EQ(placeholders.front()->attribute("scale"), c.scale);
        EXPECT_EQ(placeholders.front()->attribute("color"), "white");
        // The lighter blend goes with the placeholder only; the titled header below has to fall
        // back to the normal blend.
        EXPECT_TRUE(placeholders.front()->hasModifier(".blendMode(plusLighter)"));
        EXPECT_TRUE(tree.findAllOfKind("Text").empty());
    }
    const auto titled =
        render(WidgetHeader(std::nullopt, std::nullopt, "Recipes", std::nullopt), WidgetFamily::systemSmall);
    EXPECT_TRUE(textShowing(titled, "Recipes")->hasModifier(".blendMode(normal)"));
    EXPECT_TRUE(titled.findAllOfKind("Placeholder").empty());
}

TEST(WidgetHeaderTest, RowReadsIconSpaceTitleSpaceAccessoryAndCapsTheirSizes) {
    const auto header = WidgetHeader(NSURL::URLWithString("velloe://showFolder?identifier=F"),
                                     Image::systemName("folder.fill"), "Recipes", AnyView(AvatarStack({})));
    // Both ends are tried because the sizes are capped: the icon and the header's height have to
    // stay the same at the largest setting, while the title's font grows to its own limit.
    for (auto category : {kLarge, ContentSizeCategory::accessibilityExtraExtraExtraLarge}) {
        const auto tree = render(header, WidgetFamily::systemMedium, category);
        EXPECT_EQ(tree.frame.size.height, 45);
        const auto links = tree.findAllOfKind("Link");
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links.front()->attribute("destination"), "velloe://showFolder?identifier=F");
        EXPECT_EQ(links.front()->frame.size.height, 42);
        EXPECT_EQ(tree.findAllOfKind("GeometryReader").front()->frame.size.height, 5);

        // The link holds one stack, and that stack's children are the row, in reading order.
        const auto& row = links.front()->children.front().children;
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(row[0].attribute("image"), "symbol(\"folder.fill\")");
        EXPECT_EQ(row[0].frame.size.width, 17); // body at large, however large the setting
        EXPECT_EQ(row[1].kind, "Spacer");
        EXPECT_EQ(row[1].frame.size.width, 10);
        EXPECT_EQ(row[2].kind, "Text");
        EXPECT_EQ(row[3].frame.size.width, 10);
        // That leaves 273. The 32 is the 16 of padding on either side, and 22 is the width of a
        // stack with a single avatar, here the generic symbol because no pictures were passed.
        EXPECT_EQ(row[4].kind, "AvatarStack");
        // The title takes what the row leaves: 364 less the paddings, icon, spaces and avatars.
        EXPECT_EQ(row[2].frame.size.width, 364 - 32 - 17 - 10 - 10 - 22);
        // The title grows up to accessibility medium only (subheadline 15 there is 25).
        EXPECT_EQ(row[2].attribute("font"), category == kLarge
                                                ? "systemSingleLine(subheadline).weight(semibold) 15"
                                                : "systemSingleLine(subheadline).weight(semibold) 25");
    }
}

// MARK: Avatar stack

TEST(AvatarStackTest, ShowsAtMostThreeOverlappingAvatarsOrThePersonSymbol) {
    // The second picture is not square, so the check of the drawn size below also shows that the
    // picture's own shape has no say in it.
    const Image first(NSImage::imageWithSize({20, 20}));
    const Image second(NSImage::imageWithSize({30, 20}));
    struct Case {
        std::vector<Image> images;
        size_t avatars;
        CGFloat width;
    };
    // Each avatar after the first adds 10, half its diameter of 20: three take 22 + 2 * 10 = 42.
    // From the fourth picture on nothing changes, so five pictures give the same width as three.
    const Case cases[] = {
        {{}, 1, 22},
        {{first}, 1, 22},
        {{first, second}, 2, 32},
        {{first, second, first}, 3, 42},
        {{first, second, first, second, first}, 3, 42},
        {{first, first}, 2, 32}, // the same picture twice is two avatars
    };
    for (const auto& c : cases) {
        const auto tree = renderIn(AvatarStack(c.images), {100, 40});
        const auto images = tree.findAllOfKind("Image");
        ASSERT_EQ(images.size(), c.avatars) << c.images.size();
        EXPECT_EQ(tree.frame.size, (NSSize{c.width, 22})) << c.images.size();
        for (size_t index = 0; index < images.size(); ++index) {
            const auto& avatar = *images[index];
            // Measured from the stack's own origin, since the stack is smaller than the 100 by 40
            // it is laid out in.
            EXPECT_EQ(avatar.frame.origin.x - tree.frame.origin.x, 10.0 * static_cast<CGFloat>(index));
            EXPECT_EQ(avatar.contentFrame.size, AvatarStack::avatarSize());
            // The empty case has to be sorted out first: it draws one image, but there is no
            // picture at index 0 to compare with. In the other cases the pictures are drawn in the
            // order given, from the first on.
            EXPECT_EQ(avatar.attribute("image"),
                      c.images.empty() ? "symbol(\"person.crop.circle\")" : c.images[index].description());
            EXPECT_TRUE(avatar.hasModifier(".clipShape(Circle, antialiased: true)"));
            EXPECT_TRUE(avatar.hasModifier(
                ".shadow(color: asset(\"AvatarStack/DropShadowColor\"), radius: 3, x: 0, y: 1)"));
            ASSERT_EQ(avatar.overlays.size(), 1u);
            EXPECT_EQ(avatar.overlays.front().attribute("strokeBorder"), "white");
            ASSERT_EQ(avatar.backgrounds.size(), 1u);
            EXPECT_EQ(avatar.backgrounds.front().attribute("color"), "white");
        }
    }
    // The symbol is drawn gray at the large scale of the footnote style.
    const auto generic = renderIn(AvatarStack({}), {100, 40});
    const auto* symbol = generic.findAllOfKind("Image").front();
    EXPECT_EQ(symbol->attribute("color"), "gray");
    EXPECT_EQ(symbol->attribute("imageScale"), "large");
    EXPECT_EQ(symbol->attribute("font"), "systemSingleLine(footnote)");
    // The values render the participants' pictures at the size the avatars are drawn at.
    EXPECT_EQ(AvatarStack::avatarSize(), (NSSize{kSVWidgetAvatarDimension, kSVWidgetAvatarDimension}));
    EXPECT_EQ(AvatarStack::avatarSize(), (NSSize{20, 20}));
}

// MARK: Note widget

TEST(NoteWidgetViewTest, ContentInfoNeedsAShareOfTheBlockAndALineOfItsOwn) {
    struct Case {
        CGFloat inner;
        CGFloat outer;
        int lineLimit;
        bool shown;
    };
    const CGFloat nan = std::nan("");
    const Case cases[] = {
        {30, 90, 3, true},   {29.99, 90, 3, false}, {10, 90, 5, false}, {18, 90, 5, true},
        {nan, 90, 3, false}, {30, nan, 3, false},   {90, 90, 1, false}, {90, 90, 0, false},
        {90, 90, -2, false}, {0, 0, 3, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SVWidgetShowsContentInfo(c.inner, c.outer, c.lineLimit), c.shown)
            << c.inner << " of " << c.outer << " at " << c.lineLimit;
    }
}

TEST(NoteWidgetViewTest, TitleAndContentInfoShareTheBlockByLineLimit) {
    const std::string longTitle =
        "A title long enough to fill every line the widget gives it and then some more words";
    struct Case {
        std::string title;
        int lineLimit;
        std::string titleLines; // the title's line limit
        bool contentShown;
        std::string contentLines;
    };
    // The title may use the full limit, but at least one line, and the content info one line
    // fewer. Besides the lines, the gap of 2 between the two texts is taken off: 71 - 3 * 13 - 2 =
    // 30, against the 23.67 needed, and 71 - 5 * 13 - 2 = 4, against 14.2. The short title at
    // limit 5 uses a single line and leaves 56, so its content info stays.
    const Case cases[] = {
        {"Groceries", 3, "3", true, "2"},
        {longTitle, 3, "3", true, "2"}, // three lines of 13 leave 30 of 71, more than a third
        {"Groceries", 5, "5", true, "4"},
        {longTitle, 5, "5", false, ""},   // five lines leave 4 of 71, less than a fifth
        {"Groceries", 1, "1", false, ""}, // no line left for content info
        {"Groceries", 0, "1", false, ""}, // the title keeps one line
    };
    for (const auto& c : cases) {
        Note note = makeNote(c.title);
        const auto tree =
            render(NoteWidgetView(ObjectStates<Note>::object(note), c.lineLimit), WidgetFamily::systemSmall);
        const auto* title = textShowing(tree, c.title);
        ASSERT_TRUE(title) << c.title;
        EXPECT_EQ(title->attribute("lineLimit"), c.titleLines);
        // The priority lets the title take its height before the content info is offered the rest.
        // Without it the two would compete for the block and the shares above would not hold.
        EXPECT_TRUE(title->hasModifier(".layoutPriority(1)"));
        const auto* content = textShowing(tree, note.contentInfo);
        EXPECT_EQ(content != nullptr, c.contentShown) << c.title << " at " << c.lineLimit;
        if (content) {
            EXPECT_EQ(content->attribute("lineLimit"), c.contentLines);
            EXPECT_EQ(content->attribute("color"), "secondary");
            // The content info follows where the title really ends, not where its line limit would
            // put it.
            EXPECT_EQ(content->frame.origin.y, title->frame.origin.y + title->frame.size.height + 2);
        }
    }
}

TEST(NoteWidgetViewTest, SharedNotesShowTheirAvatarsAfterTheDate) {
    for (bool shared : {false, true}) {
        // The note is marked as shared without a share text or pictures, so the two runs differ in
        // the flag alone.
        Note note = makeNote("Groceries");
        note.isShared = shared;
        const auto tree =
            render(NoteWidgetView(ObjectStates<Note>::object(note), 3), WidgetFamily::systemSmall);
        const auto* date = textShowing(tree, "Yesterday");
        ASSERT_TRUE(date);
        EXPECT_EQ(date->attribute("lineLimit"), "1");
        EXPECT_EQ(date->attribute("color"), "secondary");
        const auto stacks = tree.findAllOfKind("AvatarStack");
        ASSERT_EQ(stacks.size(), shared ? 1u : 0u);
        if (shared) {
            // No pictures: the generic person symbol, at least 8 after the date, on its line.
            EXPECT_EQ(stacks.front()->findAllOfKind("Image").front()->attribute("image"),
                      "symbol(\"person.crop.circle\")");
            EXPECT_GE(stacks.front()->frame.origin.x - (date->frame.origin.x + date->frame.size.width), 8);
            // 11 is half the stack's height of 22, so this compares the vertical centers of the
            // stack and the date.
            EXPECT_EQ(stacks.front()->frame.origin.y + 11,
                      date->frame.origin.y + date->frame.size.height / 2);
        }
        EXPECT_EQ(widgetURLOf(tree), "velloe://showNote?identifier=Groceries");
        // All three modifiers have to sit on the same view: the label and value replace what the
        // ignored children would have read out. The label is the same in both runs because sharing
        // is spoken from the share text, not from the flag.
        EXPECT_TRUE(tree.find([](const LaidOutView& view) {
            return view.hasModifier(".accessibilityLabel(\"Groceries, Note, Edited yesterday\")") &&
                   view.hasModifier(".accessibilityValue(\"Apples, bread and cheese\")") &&
                   view.hasModifier(".accessibilityElement(children: ignore)");
        }));
    }
}

TEST(NoteWidgetViewTest, PlaceholderAndDeletedStatesOpenTheFolderList) {
    const auto placeholder =
        render(NoteWidgetView(ObjectStates<Note>::placeholder(), 3), WidgetFamily::systemSmall);
    const auto bars = placeholder.findAllOfKind("Placeholder");
    // The bars come in tree order, and the checks below index them by it, so the header's bar is
    // first.
    ASSERT_EQ(bars.size(), 3u); // header title, note title, date
    EXPECT_EQ(bars[1]->attribute("scale"), "1");
    EXPECT_EQ(bars[2]->attribute("scale"), "0.5");
    ASSERT_EQ(placeholder.findAllOfKind("PlaceholderText").size(), 1u);
    EXPECT_EQ(placeholder.findAllOfKind("PlaceholderText").front()->attribute("scale"), "1");
    EXPECT_TRUE(placeholder.findAllOfKind("AvatarStack").empty());
    EXPECT_TRUE(withModifier(placeholder, ".accessibilityLabel(\"\")"));
    EXPECT_TRUE(withModifier(placeholder, ".accessibilityValue(\"\")"));
    // With no note there is no URL to open, so a tap leads to the list of folders.
    EXPECT_EQ(widgetURLOf(placeholder), folderListURL());

    const auto deleted = render(NoteWidgetView(ObjectStates<Note>::deleted(), 3), WidgetFamily::systemSmall);
    const auto* message = textShowing(deleted, "Note No Longer Available");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->attribute("color"), "secondary");
    // At the top left of the page: under the header, inside the default padding and the 14.
    EXPECT_EQ(message->frame.origin, (NSPoint{16, 45 + 14}));
    // The message is the only text: the header gets no title and draws its placeholder bar
    // instead, unlike the folder widget, whose missing folder has an empty title.
    EXPECT_EQ(deleted.findAllOfKind("Text").size(), 1u);
    EXPECT_EQ(deleted.findAllOfKind("Placeholder").size(), 1u); // the header's title only
    EXPECT_EQ(widgetURLOf(deleted), folderListURL());

    // A note that exists but has no URL takes the same way out as the two states without a note.
    const auto withoutURL = render(NoteWidgetView(ObjectStates<Note>::object(makeNote("Loose", false)), 3),
                                   WidgetFamily::systemSmall);
    EXPECT_EQ(widgetURLOf(withoutURL), folderListURL());
}

TEST(NoteWidgetViewTest, TextNeverGrowsBeyondExtraExtraExtraLarge) {
    const auto state = ObjectStates<Note>::object(makeNote("Groceries"));
    const auto capped = render(NoteWidgetView(state, 3), WidgetFamily::systemSmall,
                               ContentSizeCategory::extraExtraExtraLarge);
    const auto largest = render(NoteWidgetView(state, 3), WidgetFamily::systemSmall,
                                ContentSizeCategory::accessibilityExtraExtraExtraLarge);
    // Comparing with the capped size alone would also pass if text didn't grow at all, so the 18
    // below is checked too; at the large setting the same font is 13.
    EXPECT_EQ(textShowing(largest, "Groceries")->attribute("font"),
              textShowing(capped, "Groceries")->attribute("font"));
    EXPECT_EQ(textShowing(capped, "Groceries")->attribute("font"), "systemSingleLine(footnote) 18");
    // The dumps cover the whole tree, so a difference in the other texts, the frames or the
    // modifiers would show as well.
    EXPECT_EQ(standin_LaidOutViewDump(largest), standin_LaidOutViewDump(capped));
}

// MARK: Folder widget

TEST(NotesFolderWidgetViewTest, RowsHeightsAndDividersFollowTheFamilyAndTheNoteCount) {
    struct Case {
        WidgetFamily family;
        size_t notes;
        std::string rowKind;
        size_t rows;
        CGFloat listHeight;
        CGFloat slots; // the list height is divided by this
        size_t dividers;
        bool links;
    };
    // Medium has two slots for up to two notes and three from the third note on, with a lower row
    // kind; large has six. A slot keeps its share of the height when there are fewer notes: one
    // note on medium is 121 / 2 = 60.5 high and leaves the other half empty. A divider follows
    // each row except one in the last slot, so four notes on large have four dividers and six have
    // five. Sixteen notes show that the surplus is dropped.
    const Case cases[] = {
        {WidgetFamily::systemSmall, 1, "SmallNoteRow", 1, 125, 1, 0, false},
        {WidgetFamily::systemSmall, 16, "SmallNoteRow", 1, 125, 1, 0, false},
        {WidgetFamily::systemMedium, 1, "LargeNoteRow", 1, 121, 2, 1, true},
        {WidgetFamily::systemMedium, 2, "LargeNoteRow", 2, 121, 2, 1, true},
        {WidgetFamily::systemMedium, 3, "MediumNoteRow", 3, 121, 3, 2, true},
        {WidgetFamily::systemMedium, 16, "MediumNoteRow", 3, 121, 3, 2, true},
        {WidgetFamily::systemLarge, 4, "LargeNoteRow", 4, 333, 6, 4, true},
        {WidgetFamily::systemLarge, 6, "LargeNoteRow", 6, 333, 6, 5, true},
        {WidgetFamily::systemLarge, 16, "LargeNoteRow", 6, 333, 6, 5, true},
    };
    for (const auto& c : cases) {
        const auto tree = render(NotesFolderWidgetView(folderState(c.notes)), c.family);
        SCOPED_TRACE(std::string(WidgetFamilyName(c.family)) + " with " + std::to_string(c.notes));
        const auto rows = tree.findAllOfKind(c.rowKind);
        ASSERT_EQ(rows.size(), c.rows);
        // The link trait is on the row's slot in every family, also on small, where the row has no
        // Link of its own, so it is the way to find slots in all cases.
        const auto slots = tree.findAll(
            [](const LaidOutView& view) { return view.hasModifier(".accessibilityAddTraits(isLink)"); });
        ASSERT_EQ(slots.size(), c.rows);
        // The list starts right under the header, which is 45 high, and each slot has to begin
        // exactly where the one before it ended.
        CGFloat y = 45;
        for (size_t index = 0; index < slots.size(); ++index) {
            const auto& slot = *slots[index];
            // Compared with a tolerance because 121 / 3 has no exact binary value and the error
            // adds up from slot to slot.
            EXPECT_NEAR(slot.frame.size.height, c.listHeight / c.slots, 1e-9);
            EXPECT_NEAR(slot.frame.origin.y, y, 1e-9);
            y += slot.frame.size.height;
            // The index in the label proves that the rows show the first notes, in the order of
            // the list.
            EXPECT_TRUE(slot.hasModifier(".accessibilityLabel(\"Note " + std::to_string(index) +
                                         ", Note, Edited yesterday\")"));
            EXPECT_TRUE(slot.hasModifier(".accessibilityValue(\"Apples, bread and cheese\")"));
            const auto links = slot.findAllOfKind("Link");
            // Small widgets take a single tap target, the widget URL, so links inside them would
            // have no effect.
            EXPECT_EQ(links.size(), c.links ? 1u : 0u);
            if (c.links) {
                EXPECT_EQ(links.front()->attribute("destination"),
                          "velloe://showNote?identifier=Note-" + std::to_string(index));
            }
        }
        EXPECT_EQ(tree.findAllOfKind("Divider").size(), c.dividers);
        // Taps outside the rows open the folder. On small this covers the whole widget, so a tap
        // on the note shown opens its folder and not the note.
        EXPECT_EQ(widgetURLOf(tree), "velloe://showFolder?identifier=F");
    }
}

TEST(NotesFolderWidgetViewTest, EmptyAndMissingFoldersShowTheirMessage) {
    struct Case {
        ObjectStates<NotesFolderAndNotes> state;
        std::string message;
        std::string headerTitle; // "" for the empty text of a missing folder
        std::string url;
    };
    // An empty folder still exists, so it keeps its title and its URL; a missing one has neither
    // and sends the tap to the folder list.
    const Case cases[] = {
        {folderState(0), "No Notes", "Recipes", "velloe://showFolder?identifier=F"},
        {ObjectStates<NotesFolderAndNotes>::deleted(), "Folder No Longer Available", "", folderListURL()},
    };
    for (const auto& c : cases) {
        for (auto family :
             {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge}) {
            SCOPED_TRACE(c.message + " " + std::string(WidgetFamilyName(family)));
            const auto tree = render(NotesFolderWidgetView(c.state), family);
            const auto* message = textShowing(tree, c.message);
            ASSERT_TRUE(message);
            EXPECT_EQ(message->attribute("color"), "secondary");
            EXPECT_EQ(message->attribute("hyphenationFactor"), "0.1");
            // Only the larger families limit the message to two centered lines, so those
            // attributes are not checked on small.
            if (family == WidgetFamily::systemSmall) {
                EXPECT_EQ(message->attribute("font"), "systemSingleLine(footnote) 13");
            } else {
                EXPECT_EQ(message->attribute("font"), "systemSingleLine(body) 17");
                EXPECT_EQ(message->attribute("lineLimit"), "2");
                EXPECT_EQ(message->attribute("alignment"), "center");
            }
            // For the missing folder this looks for a Text with an empty string. The header has to
            // get an empty title and not none, because without a title it would draw a placeholder
            // bar, which the last check of the loop rules out.
            EXPECT_TRUE(textShowing(tree, c.headerTitle));
            EXPECT_TRUE(withModifier(tree, ".accessibilityElement(children: combine)"));
            EXPECT_EQ(widgetURLOf(tree), c.url);
            EXPECT_TRUE(tree.findAllOfKind("Placeholder").empty());
        }
    }
    // The missing folder's header: the plain icon and no link destination.
    const auto missing = render(NotesFolderWidgetView(ObjectStates<NotesFolderAndNotes>::deleted()),
                                WidgetFamily::systemMedium);
    // The header comes first in the tree, so the first image and the first link are its own.
    EXPECT_EQ(missing.findAllOfKind("Image").front()->attribute("image"), "symbol(\"folder.fill\")");
    EXPECT_EQ(missing.findAllOfKind("Link").front()->attribute("destination"), "none");
}

TEST(NotesFolderWidgetViewTest, SharedFoldersShowAvatarsInTheHeaderOrUnderTheSmallMessage) {
    struct Case {
        WidgetFamily family;
        size_t notes;
        bool shared;
        size_t stacks;
    };
    // On small the avatars move out of the header, so a shared folder has one stack in every
    // family, just in another place.
    const Case cases[] = {
        {WidgetFamily::systemSmall, 2, true, 1}, // the small row's avatars, not the header's
        {WidgetFamily::systemSmall, 0, true, 1}, // at the bottom trailing corner of "No Notes"
        {WidgetFamily::systemSmall, 0, false, 0},
        {WidgetFamily::systemMedium, 3, true, 1}, // the header's accessory
        {WidgetFamily::systemLarge, 0, true, 1},
        {WidgetFamily::systemLarge, 3, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(WidgetFamilyName(c.family)) + " " + std::to_string(c.notes));
        const auto tree = render(NotesFolderWidgetView(folderState(c.notes, c.shared)), c.family);
        const auto stacks = tree.findAllOfKind("AvatarStack");
        ASSERT_EQ(stacks.size(), c.stacks);
        const auto* header = tree.findAllOfKind("WidgetHeader").front();
        // The total above doesn't tell where a stack is, so the header's own are counted
        // separately.
        EXPECT_EQ(header->findAllOfKind("AvatarStack").size(),
                  c.family != WidgetFamily::systemSmall && c.shared ? 1u : 0u);
        if (c.family == WidgetFamily::systemSmall && c.notes == 0 && c.shared) {
            // The right and bottom edges both have to be at 154, which is 16 in from the 170 page;
            // a stack of 22 thus starts at 132 both ways.
            EXPECT_EQ(stacks.front()->frame.origin.x + stacks.front()->frame.size.width, 170 - 16);
            EXPECT_EQ(stacks.front()->frame.origin.y + stacks.front()->frame.size.height, 170 - 16);
        }
    }
}

TEST(NotesFolderWidgetViewTest, HeaderIconsFollowTheFolderType) {
    struct Case {
        int16_t type;
        bool shared;
        std::string icon;
    };
    // Sharing changes the icon only for type 0 in these cases: type 4 is shared and still gets the
    // plain folder. Values without an icon of their own, below or above the known ones, fall back
    // to that same folder.
    const Case cases[] = {
        {0, false, "symbol(\"folder.fill\")"},     {0, true, "symbol(\"folder.fill.badge.person.crop\")"},
        {1, false, "symbol(\"trash\")"},           {2, false, "symbol(\"gearshape.fill\")"},
        {3, false, "internalSymbol(\"zipleaf\")"}, {4, true, "symbol(\"folder.fill\")"},
        {-1, false, "symbol(\"folder.fill\")"}};
    for (const auto& c : cases) {
        const auto tree =
            render(NotesFolderWidgetView(folderState(1, c.shared, c.type)), WidgetFamily::systemSmall);
        // The header is laid out before the list, so the first image is its icon even when the row
        // below has avatars.
        EXPECT_EQ(tree.findAllOfKind("Image").front()->attribute("image"), c.icon) << c.type;
    }
}

TEST(NotesFolderWidgetViewTest, PlaceholderListsFillEverySlotWithoutLinks) {
    struct Case {
        WidgetFamily family;
        std::string rowKind;
        size_t rows;
        size_t dividers;
        CGFloat rowHeight;
    };
    // With no notes to count, medium takes its three-slot form, so each row is 121 / 3 high, and
    // no slot stays empty.
    const Case cases[] = {{WidgetFamily::systemSmall, "SmallNoteRow", 1, 0, 125},
                          {WidgetFamily::systemMedium, "MediumNoteRow", 3, 2, 121.0 / 3},
                          {WidgetFamily::systemLarge, "LargeNoteRow", 6, 5, 333.0 / 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(WidgetFamilyName(c.family));
        // A view made without a state is the placeholder.
        const auto tree = render(NotesFolderWidgetView(), c.family);
        const auto rows = tree.findAllOfKind(c.rowKind);
        ASSERT_EQ(rows.size(), c.rows);
        // Placeholder slots lack the link trait, so they are found by their fixed height instead.
        // The header is a stack of fixed height too and is kept out by its trait.
        const auto slots = tree.findAll([](const LaidOutView& view) {
            return view.kind == "VStack" && view.hasModifier(".frame(height: ") &&
                   !view.hasModifier(".accessibilityAddTraits(isHeader)");
        });
        ASSERT_EQ(slots.size(), c.rows);
        for (const auto* slot : slots) {
            EXPECT_NEAR(slot->frame.size.height, c.rowHeight, 1e-9);
        }
        EXPECT_EQ(tree.findAllOfKind("Divider").size(), c.dividers);
        EXPECT_EQ(withAttribute(tree, "Spacer", "minLength", "4").size(),
                  c.family == WidgetFamily::systemSmall ? 0u : 1u);
        // Only the header's link, without a destination; no row is read out on its own.
        const auto links = tree.findAllOfKind("Link");
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links.front()->attribute("destination"), "none");
        EXPECT_FALSE(withModifier(tree, ".accessibilityAddTraits(isLink)"));
        const auto groups = tree.findAllOfKind("Group");
        ASSERT_EQ(groups.size(), 1u);
        // The list is one element whose children are ignored, so a screen reader doesn't step
        // through bars that have no text.
        EXPECT_TRUE(groups.front()->hasModifier(".accessibilityElement(children: ignore)"));
        EXPECT_EQ(widgetURLOf(tree), folderListURL());
    }
}

// MARK: Rows and thumbnail

TEST(NoteRowTest, PlaceholderRowsUseTheirScales) {
    struct Case {
        // The three rows are different types; the erased view lets one table hold them.
        AnyView row;
        std::vector<std::string> scales;
        size_t blocks;
    };
    // Scales are listed in tree order. The small row has a bar for its title, a block for the
    // content info and a shorter bar for the date; the large row has the shorter bar first and the
    // full one under it.
    const Case cases[] = {
        {NotesFolderWidgetView::SmallNoteRow(std::nullopt, std::nullopt, 3), {"1", "0.5"}, 1},
        {NotesFolderWidgetView::MediumNoteRow(std::nullopt), {"1"}, 0},
        {NotesFolderWidgetView::LargeNoteRow(std::nullopt), {"0.5", "1"}, 0},
    };
    for (const auto& c : cases) {
        const auto tree = renderIn(c.row, {364, 120});
        std::vector<std::string> scales;
        for (const auto* bar : tree.findAllOfKind("Placeholder")) {
            scales.push_back(bar->attribute("scale"));
        }
        EXPECT_EQ(scales, c.scales);
        EXPECT_EQ(tree.findAllOfKind("PlaceholderText").size(), c.blocks);
        EXPECT_TRUE(tree.findAllOfKind("Text").empty());
        EXPECT_TRUE(tree.findAllOfKind("Thumbnail").empty());
    }
}

TEST(NoteRowTest, LargeRowsShowTheDetailLineBelowExtraExtraExtraLarge) {
    std::vector<ContentSizeCategory> categories(ContentSizeCategoryAllRanked().begin(),
                                                ContentSizeCategoryAllRanked().end());
    categories.push_back(ContentSizeCategory::unknown);
    for (auto category : categories) {
        const auto tree =
            renderIn(NotesFolderWidgetView::LargeNoteRow(makeNote("Groceries")), {364, 120}, category);
        // Rank 6 is the first size without the detail line, the same limit at which the header
        // gives up its two-line title. The title itself has to stay at every size.
        const bool shown = ContentSizeCategoryRank(category) < 6;
        EXPECT_EQ(textShowing(tree, "Yesterday") != nullptr, shown) << ContentSizeCategoryName(category);
        EXPECT_EQ(textShowing(tree, "Apples, bread and cheese") != nullptr, shown)
            << ContentSizeCategoryName(category);
        ASSERT_TRUE(textShowing(tree, "Groceries"));
        EXPECT_EQ(textShowing(tree, "Groceries")->attribute("lineLimit"), "1");
    }
}

TEST(NoteRowTest, ThumbnailsAreSquareAtMost32AndTheirBorderBlendsByColorScheme) {
    struct Case {
        NSSize picture;
        CGFloat rowHeight;
        ColorScheme scheme;
        CGFloat side;
        std::string blend;
    };
    // The side is the row's height less 12, but at most 32: 80 - 12 = 68 is cut to 32, while 40 -
    // 12 = 28 is used as it is. A wide and a tall picture give the same square.
    const Case cases[] = {
        {{64, 40}, 80, ColorScheme::light, 32, ".blendMode(plusDarker)"},
        {{20, 80}, 80, ColorScheme::dark, 32, ".blendMode(plusLighter)"},
        {{64, 40}, 40, ColorScheme::light, 28, ".blendMode(plusDarker)"}, // 40 less 6 above and below
    };
    for (const auto& c : cases) {
        Note note = makeNote("Groceries");
        // The row draws its thumbnail from this picture, and it is the one field that separates
        // these rows from the plain one at the end.
        note.ziravazImage = Image(NSImage::imageWithSize(c.picture));
        const auto tree =
            renderIn(NotesFolderWidgetView::MediumNoteRow(note), {364, c.rowHeight}, kLarge, c.scheme);
        const auto thumbnails = tree.findAllOfKind("Thumbnail");
        ASSERT_EQ(thumbnails.size(), 1u);
        const auto* image = thumbnails.front()->findAllOfKind("Image").front();
        EXPECT_EQ(image->frame.size, (NSSize{c.side, c.side}));
        EXPECT_TRUE(image->hasModifier(".squareCrop()"));
        EXPECT_TRUE(image->hasModifier(
            ".clipShape(RoundedRectangle(cornerRadius: 5, style: continuous), antialiased: true)"));
        // Fatal, because the border checked next is read from the first overlay.
        ASSERT_EQ(image->overlays.size(), 1u);
        EXPECT_TRUE(image->overlays.front().hasModifier(c.blend));
        EXPECT_EQ(image->overlays.front().attribute("stroke"), "quaternary");
        // At the trailing padding, 10 or more after the title.
        EXPECT_EQ(image->frame.origin.x + image->frame.size.width, 364 - 16);
    }
    // The row's largest thumbnail and the size shared with the code that makes the pictures have
    // to stay equal.
    EXPECT_EQ(NotesFolderWidgetView::thumbnailSize(),
              (NSSize{kSVWidgetThumbnailDimension, kSVWidgetThumbnailDimension}));

    // Without a picture there is no thumbnail and no spacer: the title reaches the padding.
    const auto plain = renderIn(NotesFolderWidgetView::MediumNoteRow(makeNote("Groceries")), {364, 40});
    EXPECT_TRUE(plain.findAllOfKind("Thumbnail").empty());
    EXPECT_TRUE(plain.findAllOfKind("Spacer").empty());
    // 332 is the full width less 16 on either side.
    EXPECT_EQ(textShowing(plain, "Groceries")->frame.size.width, 364 - 32);
}

} // namespace
