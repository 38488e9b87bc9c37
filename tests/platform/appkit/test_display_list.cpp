#include "AppKitTestSupport.h"

#include "appkit/NSBezierPath.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSImage.h"
#include "quartzcore/CALayer.h"
#include "quartzcore/CAShapeLayer.h"
#include "quartzcore/CATransaction.h"
#include "quartzcore/CGContext.h"
#include "quartzcore/CGImage.h"
#include <algorithm>
#include <functional>
#include <random>

namespace {
// Draws a background, a rounded frame, a line of text and an icon.
class CardView : public NSView {
public:
    using NSView::NSView;
    bool flipped = true;
    bool isFlipped() const override { return flipped; }
    void drawRect(NSRect) override {
        auto context = NSGraphicsContext::currentContext();
        NSColor::whiteColor()->setFill();
        NSRectFill(bounds());
        auto frame = NSBezierPath::bezierPathWithRoundedRect(NSInsetRect(bounds(), 1, 1), 3, 3);
        frame->setLineWidth(2);
        NSColor::separatorColor()->setStroke();
        frame->stroke();
        auto font = NSFont::systemFontOfSize(12);
        context->drawText(std::string_view("Hi"), NSMakePoint(4, 13), *font, *NSColor::labelColor());
        NSImage::imageWithSystemSymbolName("paperclip")->drawInRect(NSMakeRect(30, 2, 16, 16));
    }
};
} // namespace

using DisplayListTest = AppKitTest;

TEST_F(DisplayListTest, RecordsFillsWithTheTransformInForce) {
    CGContext ctx;
    ctx.saveGState();
    ctx.translateCTM(10, 20);
    ctx.setFillColor(CGColor::rgba(1, 0, 0, 1));
    ctx.fillRect(CGRectMake(0, 0, 5, 5));
    ctx.restoreGState();
    ctx.fillRect(CGRectMake(0, 0, 1, 1));
    ctx.restoreGState(); // unbalanced: ignored

    auto ops = ctx.drawingOps();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].description(), "fill rect(0,0,5,5) #FF0000FF");
    EXPECT_EQ(ops[0].deviceRect(), CGRectMake(10, 20, 5, 5));
    EXPECT_EQ(ops[1].deviceRect(), CGRectMake(0, 0, 1, 1));
    EXPECT_EQ(ops[1].color, CGColor::rgba(0, 0, 0, 1));
    EXPECT_EQ(ctx.standin_unbalancedRestoreCount(), 1u);
}

TEST_F(DisplayListTest, DrawRectIsRecordedInTheViewsCoordinates) {
    auto card = std::make_shared<CardView>(NSMakeRect(0, 0, 60, 20));
    auto context = card->standin_recordDrawRect();
    std::vector<std::string> lines;
    for (const auto& op : context->cgContext()->drawingOps()) {
        lines.push_back(op.description());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "fill rect(0,0,60,20) #FFFFFFFF",
                         "stroke roundedRect(1,1,58,18) r=3,3 #0000001A width=2",
                         "text \"Hi\" at (4,13) SystemFont 12 #000000D9",
                         "image symbol:paperclip into (30,2,16,16)",
                     }));
    // The text run's box comes from the fixed metrics: ascender 9, line height 12, 6 per character.
    EXPECT_EQ(context->cgContext()->drawingOps()[2].rect, NSMakeRect(4, 4, 12, 12));
}

TEST_F(DisplayListTest, WindowDisplayPlacesEachViewWhereItSits) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 200, 100));
    auto container = std::make_shared<FlippedView>(NSMakeRect(10, 10, 150, 80));
    auto card = std::make_shared<CardView>(NSMakeRect(20, 30, 60, 20));
    card->setAlphaValue(0.5);
    auto hidden = std::make_shared<CardView>(NSMakeRect(0, 0, 60, 20));
    hidden->setHidden(true);
    window->contentView()->addSubview(container);
    container->addSubview(card);
    container->addSubview(hidden);

    auto context = window->display();
    auto ops = context->cgContext()->drawingOps();
    ASSERT_EQ(ops.size(), 4u); // only the visible card drew
    // Card's (0,0,60,20) sits at container y 30...50, i.e. window y 40...60.
    EXPECT_EQ(ops[0].deviceRect(), NSMakeRect(30, 40, 60, 20));
    EXPECT_EQ(ops[0].alpha, 0.5);
    EXPECT_EQ(ops[2].devicePoint(), NSMakePoint(34, 47)); // baseline 13 below the card's top (window y 60)
    EXPECT_FALSE(card->needsDisplay());
    EXPECT_EQ(card->standin_drawCount(), 1u);
    EXPECT_EQ(hidden->standin_drawCount(), 0u);
}

TEST_F(DisplayListTest, OnlyViewsThatMeetTheDrawnRectangleDraw) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 200, 100));
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 200, 100));
    auto onScreen = std::make_shared<CardView>(NSMakeRect(20, 30, 60, 20));
    auto offScreen = std::make_shared<CardView>(NSMakeRect(20, 900, 60, 20));
    // A view without a size may hold subviews beyond its frame; it is not skipped.
    auto holder = std::make_shared<FlippedView>(NSMakeRect(0, 60, 0, 0));
    auto held = std::make_shared<CardView>(NSMakeRect(100, 0, 60, 20));
    window->contentView()->addSubview(container);
    container->addSubview(onScreen);
    container->addSubview(offScreen);
    container->addSubview(holder);
    holder->addSubview(held);

    window->display();
    EXPECT_EQ(onScreen->standin_drawCount(), 1u);
    EXPECT_EQ(held->standin_drawCount(), 1u);
    EXPECT_EQ(offScreen->standin_drawCount(), 0u);
    EXPECT_TRUE(offScreen->needsDisplay()); // it has not drawn yet
}

namespace {
// A column of 100 cards 20 points apart, 60 x 20 but for the tall one, added to `container`.
std::vector<std::shared_ptr<CardView>> cardColumn(NSView& container, int tall, CGFloat tallHeight) {
    std::vector<std::shared_ptr<CardView>> cards;
    for (int i = 0; i < 100; ++i) {
        cards.push_back(std::make_shared<CardView>(NSMakeRect(0, i * 20, 60, i == tall ? tallHeight : 20)));
        container.addSubview(cards.back());
    }
    return cards;
}
} // namespace

TEST_F(DisplayListTest, ViewsMovedAddedOrRemovedDrawWhereTheyAreNowInTheirOrder) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 200, 100));
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 200, 100));
    window->contentView()->addSubview(container);
    // A long column of cards, one tall one among them, as a long note's attachment views.
    auto cards = cardColumn(*container, 50, 900);
    auto drawn = [&] {
        std::vector<int> which;
        for (int i = 0; i < 100; ++i)
            if (cards[i]->standin_drawCount() > 0)
                which.push_back(i);
        return which;
    };
    // Cards 0..4 meet the window's 100 points.
    window->display();
    EXPECT_EQ(drawn(), (std::vector<int>{0, 1, 2, 3, 4}));
    // Scrolled to 1100..1200: the tall card (1000..1900) and cards 55..59.
    container->setBoundsOrigin(NSMakePoint(0, 1100));
    for (auto& card : cards)
        card->setNeedsDisplay(true);
    auto before = [&] {
        std::vector<size_t> counts;
        for (auto& card : cards)
            counts.push_back(card->standin_drawCount());
        return counts;
    }();
    window->display();
    std::vector<int> again;
    for (int i = 0; i < 100; ++i)
        if (cards[i]->standin_drawCount() > before[i])
            again.push_back(i);
    EXPECT_EQ(again, (std::vector<int>{50, 55, 56, 57, 58, 59}));
    // A card moved into view, one removed from it and one added there draw as they now stand.
    cards[90]->setFrameOrigin(NSMakePoint(100, 1150));
    cards[56]->removeFromSuperview();
    auto added = std::make_shared<CardView>(NSMakeRect(100, 1150, 60, 20));
    container->addSubview(added);
    window->display();
    EXPECT_EQ(cards[90]->standin_drawCount(), 1u);
    EXPECT_EQ(cards[56]->standin_drawCount(), before[56] + 1); // not again
    EXPECT_EQ(added->standin_drawCount(), 1u);
}

// A view that grows down into the drawn area draws, one that shrinks out of it does not, whatever
// the drawing index knew of their frames when it was made.
TEST_F(DisplayListTest, ViewsResizedIntoOrOutOfTheDrawnAreaDrawAsTheyNowStand) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 200, 100));
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 200, 100));
    window->contentView()->addSubview(container);
    auto cards = cardColumn(*container, 10, 200);
    container->setBoundsOrigin(NSMakePoint(0, 1000));
    const auto drawnAgain = [&] {
        std::vector<size_t> before;
        for (auto& card : cards) {
            before.push_back(card->standin_drawCount());
            card->setNeedsDisplay(true);
        }
        window->display();
        std::vector<int> which;
        for (int i = 0; i < 100; ++i)
            if (cards[i]->standin_drawCount() > before[i])
                which.push_back(i);
        return which;
    };
    // 1000..1100: cards 50..54 (card 50 starts at the area's top).
    EXPECT_EQ(drawnAgain(), (std::vector<int>{50, 51, 52, 53, 54}));
    // Card 20 (400..420) grows down to 1050, below the top of the area; card 54 moves out of it.
    cards[20]->setFrameSize(NSMakeSize(60, 650));
    cards[54]->setFrame(NSMakeRect(0, 1200, 60, 20));
    EXPECT_EQ(drawnAgain(), (std::vector<int>{20, 50, 51, 52, 53}));
    // And back: card 20 shrinks out of the area again.
    cards[20]->setFrameSize(NSMakeSize(60, 20));
    EXPECT_EQ(drawnAgain(), (std::vector<int>{50, 51, 52, 53}));
}

// Scrolled to places near and far, in any order, a long column of views of many heights draws
// exactly the views that meet what is shown: each draw's search of the index may start from where
// the last one ended, and must find the same views as one from nothing.
TEST_F(DisplayListTest, ScrollingAnywhereDrawsTheViewsThatMeetTheShownArea) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 200, 100));
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 200, 100));
    window->contentView()->addSubview(container);
    std::mt19937 random(11);
    std::vector<std::shared_ptr<CardView>> cards;
    for (int i = 0; i < 400; ++i) {
        const CGFloat y = static_cast<CGFloat>(random() % 19000);
        const CGFloat height = i % 40 == 0 ? 600 : static_cast<CGFloat>(5 + random() % 60);
        cards.push_back(std::make_shared<CardView>(NSMakeRect(0, y, 60, height)));
        container->addSubview(cards.back());
    }
    std::vector<CGFloat> tops;
    for (CGFloat top = 9000; top < 9800; top += 70)
        tops.push_back(top);
    for (int i = 0; i < 30; ++i)
        tops.push_back(static_cast<CGFloat>(random() % 20000));
    tops.insert(tops.end(), {0, 19950, 9000, 0, 25});
    for (const CGFloat top : tops) {
        SCOPED_TRACE(top);
        container->setBoundsOrigin(NSMakePoint(0, top));
        std::vector<size_t> before;
        for (auto& card : cards) {
            before.push_back(card->standin_drawCount());
            card->setNeedsDisplay(true);
        }
        window->display();
        const NSRect shown = NSMakeRect(0, top, 200, 100);
        for (size_t i = 0; i < cards.size(); ++i)
            EXPECT_EQ(cards[i]->standin_drawCount() > before[i], NSIntersectsRect(cards[i]->frame(), shown))
                << "card " << i << " at " << NSMinY(cards[i]->frame()) << ", " << NSHeight(cards[i]->frame())
                << " tall";
    }
}

TEST_F(DisplayListTest, LayerRenderingDrawsBackgroundContentAndSublayers) {
    auto card = std::make_shared<CardView>(NSMakeRect(0, 0, 60, 20));
    card->flipped = false;
    card->setWantsLayer(true);
    card->layer()->setBackgroundColor(CGColor::rgba(0, 0, 1, 1));
    auto badge = CALayer::make();
    badge->setFrame(NSMakeRect(50, 10, 8, 8));
    badge->setBackgroundColor(CGColor::rgba(1, 0, 0, 1));
    badge->setOpacity(0.5f);
    card->layer()->addSublayer(badge);

    // As when rendering an unflipped view into a flipped context at (5, 5).
    auto cg = CGContext::make();
    cg->translateCTM(5, 25);
    cg->scaleCTM(1, -1);
    card->layer()->renderInContext(*cg);
    auto ops = cg->drawingOps();
    ASSERT_EQ(ops.size(), 6u);
    EXPECT_EQ(ops[0].description(), "fill rect(0,0,60,20) #0000FFFF");
    EXPECT_EQ(ops[1].description(), "fill rect(0,0,60,20) #FFFFFFFF"); // the view's drawRect
    EXPECT_EQ(ops[5].description(), "fill rect(0,0,8,8) #FF0000FF alpha=0.5");
    EXPECT_EQ(ops[5].deviceRect(), NSMakeRect(55, 7, 8, 8));
    EXPECT_EQ(card->standin_drawCount(), 1u);

    // A shape layer fills (black by default) and strokes only when given a stroke colour.
    auto shape = CAShapeLayer::make();
    shape->setFrame(NSMakeRect(0, 0, 10, 10));
    shape->setPath(CGPath::withEllipseInRect(NSMakeRect(0, 0, 10, 10)));
    auto shapeContext = CGContext::make();
    shape->renderInContext(*shapeContext);
    ASSERT_EQ(shapeContext->drawingOps().size(), 1u);
    EXPECT_EQ(shapeContext->drawingOps()[0].description(), "fill oval(0,0,10,10) #000000FF");
    shape->setHidden(true);
    shape->renderInContext(*shapeContext);
    EXPECT_EQ(shapeContext->drawingOps().size(), 1u);
}

TEST_F(DisplayListTest, TransactionsRunCompletionsAtTheOutermostCommit) {
    std::vector<std::string> log;
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    CATransaction::setCompletionBlock([&log] { log.push_back("outer done"); });
    CATransaction::begin();
    EXPECT_TRUE(CATransaction::disableActions()); // inherited
    CATransaction::setCompletionBlock([&log] { log.push_back("inner done"); });
    CATransaction::commit();
    EXPECT_TRUE(log.empty());
    CATransaction::commit();
    EXPECT_EQ(log, (std::vector<std::string>{"inner done", "outer done"}));
    EXPECT_FALSE(CATransaction::disableActions());
    CATransaction::commit(); // unbalanced: ignored
    EXPECT_EQ(CATransaction::depth(), 0u);
}

TEST(FontTest, MetricsAreFixedBySize) {
    auto font = NSFont::systemFontOfSize(16);
    EXPECT_EQ(font->ascender(), 12);
    EXPECT_EQ(font->descender(), -4);
    EXPECT_EQ(font->lineHeight(), 16);
    struct Case {
        char16_t c;
        CGFloat advance;
    };
    const Case cases[] = {
        {u'a', 8},
        {u' ', 8},
        {u'\u4E2D', 16},
        {u'\u0301', 0},
        {u'\n', 0},
        {0xD83D, 16},
        {0xDE00, 0},
        {0xFFFC, 0},
        // The direction controls take no room, isolates and the Arabic letter mark too.
        {0x202E, 0},
        {0x2066, 0},
        {0x2069, 0},
        {0x061C, 0},
        {0x2070, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(font->advanceForCharacter(c.c), c.advance) << "U+" << std::hex << static_cast<int>(c.c);
    }
    EXPECT_EQ(font->widthOfString(std::u16string_view(u"ab c")), 32);
}

TEST(FontTest, TraitsFollowNamesAndConversions) {
    auto font = NSFont::fontWithName("Helvetica-BoldOblique", 14);
    EXPECT_TRUE(font->isBold());
    EXPECT_TRUE(font->isItalic());
    EXPECT_EQ(font->familyName(), "Helvetica");
    EXPECT_EQ(font->fontName(), "Helvetica-BoldItalic");
    auto manager = NSFontManager::sharedFontManager();
    auto plain = manager->convertFont(font, NSUnboldFontMask | NSUnitalicFontMask);
    EXPECT_EQ(plain->fontName(), "Helvetica");
    EXPECT_EQ(manager->convertFont(plain, NSBoldFontMask)->fontName(), "Helvetica-Bold");
    EXPECT_EQ(manager->convertFontToSize(plain, 20)->pointSize(), 20);
    EXPECT_TRUE(NSFont::fontWithName("Courier", 12)->isFixedPitch());
}

TEST(ColorTest, CatalogueColoursKeepTheirNameAndNamedColoursComeFromTheRegistry) {
    auto selection = NSColor::selectedTextBackgroundColor();
    EXPECT_EQ(selection->type(), NSColorType::Catalog);
    auto faded = selection->colorWithAlphaComponent(0.5);
    EXPECT_EQ(faded->type(), NSColorType::Catalog);
    EXPECT_EQ(faded->colorNameComponent(), "selectedTextBackgroundColor");
    EXPECT_EQ(faded->alphaComponent(), 0.5);
    EXPECT_EQ(NSColor::clearColor()->alphaComponent(), 0);
    EXPECT_TRUE(NSColor::redColor()->isEqual(*NSColor::colorWithRed(1, 0, 0)));

    EXPECT_EQ(NSColor::colorNamed("card_background"), nullptr);
    NSColor::registerColorNamed("card_background", 0.2, 0.4, 0.6);
    auto named = NSColor::colorNamed("card_background");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->description(), "Assets.card_background #336699FF");
    NSColor::unregisterColorNamed("card_background");
}

namespace {
// Every field of an entry, so that two lists can be compared whole.
void expectSameOps(const std::vector<CGDisplayOp>& actual, const std::vector<CGDisplayOp>& expected,
                   const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        const auto& a = actual[i];
        const auto& e = expected[i];
        SCOPED_TRACE(what + ", entry " + std::to_string(i) + ": " + e.description());
        EXPECT_EQ(a.kind, e.kind);
        EXPECT_EQ(a.ctm, e.ctm);
        EXPECT_EQ(a.transform, e.transform);
        EXPECT_EQ(a.path, e.path);
        EXPECT_EQ(a.rect, e.rect);
        EXPECT_EQ(a.color, e.color);
        EXPECT_EQ(a.lineWidth, e.lineWidth);
        EXPECT_EQ(a.evenOdd, e.evenOdd);
        EXPECT_EQ(a.alpha, e.alpha);
        EXPECT_EQ(a.clip, e.clip);
        EXPECT_EQ(a.text, e.text);
        EXPECT_EQ(a.point, e.point);
        EXPECT_EQ(a.fontName, e.fontName);
        EXPECT_EQ(a.fontSize, e.fontSize);
        EXPECT_EQ(a.image, e.image);
        EXPECT_EQ(a.imageDescription, e.imageDescription);
    }
}
} // namespace

TEST_F(DisplayListTest, AListRecordedAfterClearingIsWhatANewContextRecords) {
    auto icon = CGImage::make(16, 16, {}, "icon");
    // Pictures whose entries differ in kind and in every field at the same positions, so that a
    // recording over the entries of another one shows anything left from it.
    const std::vector<std::function<void(CGContext&)>> pictures{
        [&](CGContext& ctx) {
            ctx.saveGState();
            ctx.translateCTM(5, 6);
            ctx.setAlpha(0.5);
            ctx.clipToRect(CGRectMake(0, 0, 50, 50));
            ctx.setFillColor(CGColor::rgba(1, 0, 0, 1));
            CGPath holes = CGPath::withRect(CGRectMake(0, 0, 40, 40));
            holes.addEllipseInRect(CGRectMake(10, 10, 10, 10));
            ctx.eoFillPath(holes);
            ctx.setLineWidth(3);
            ctx.strokeRect(CGRectMake(1, 1, 8, 8));
            ctx.restoreGState();
            ctx.drawImage(CGRectMake(0, 0, 16, 16), icon);
            ctx.showText("a run of text longer than a short string keeps inline", CGPointMake(1, 2),
                         "Serif-Bold-Italic-Condensed", 14, CGColor::rgba(0, 0, 1, 1),
                         CGRectMake(1, 0, 90, 16));
        },
        [&](CGContext& ctx) {
            ctx.showText("short", CGPointMake(3, 4), "", 0, CGColor::rgba(0, 1, 0, 1));
            ctx.setFont("Mono", 9);
            ctx.showUTF16Text(u"caf\u00e9 \U0001F600 and more text than fits inline", CGPointMake(0, 9), "",
                              0, CGColor::rgba(0, 0, 0, 1));
            ctx.fillEllipseInRect(CGRectMake(0, 0, 4, 4));
            ctx.drawImage(CGRectMake(2, 2, 4, 4), nullptr, "placeholder");
            ctx.rotateCTM(0.5);
            ctx.fillRect(CGRectMake(0, 0, 2, 2));
        },
        [](CGContext&) {},
    };
    for (size_t first = 0; first < pictures.size(); ++first) {
        for (size_t second = 0; second < pictures.size(); ++second) {
            CGContext fresh;
            pictures[second](fresh);
            CGContext reused;
            pictures[first](reused);
            // Back to the initial state, as a recording handed to the next display() is.
            reused.setAlpha(1);
            reused.setFont("", 0);
            reused.concatCTM(CGAffineTransformInvert(reused.getCTM()));
            reused.clearDisplayList();
            EXPECT_TRUE(reused.displayList().empty());
            reused.clearDisplayList(); // twice: the entries are still there to be taken
            pictures[second](reused);
            expectSameOps(reused.displayList(), fresh.displayList(),
                          "picture " + std::to_string(second) + " over " + std::to_string(first));
            EXPECT_EQ(reused.standin_dump(), fresh.standin_dump());
        }
    }
}

TEST_F(DisplayListTest, ClearingLetsGoOfWhatTheListDrew) {
    CGContext ctx;
    auto image = CGImage::make(8, 8, {}, "photo");
    std::weak_ptr<CGImage> drawn = image;
    ctx.drawImage(CGRectMake(0, 0, 8, 8), std::move(image));
    ASSERT_FALSE(drawn.expired());
    ctx.clearDisplayList();
    EXPECT_TRUE(drawn.expired());
}

TEST_F(DisplayListTest, AnEntryOfTheListCanBeDrawnAgainIntoIt) {
    // The text, font name and path handed in are the list's own while the list grows.
    CGContext ctx;
    ctx.showText("abc", CGPointMake(0, 0), "F", 10, CGColor::rgba(0, 0, 0, 1));
    ctx.fillRect(CGRectMake(0, 0, 3, 3));
    for (int i = 0; i < 200; ++i) {
        const auto& list = ctx.displayList();
        const auto& text = list[0];
        ctx.showText(text.text, text.point, text.fontName, text.fontSize, text.color);
        ctx.fillPath(ctx.displayList()[1].path);
    }
    const auto& list = ctx.displayList();
    ASSERT_EQ(list.size(), 402u);
    EXPECT_EQ(list.back().path, CGPath::withRect(CGRectMake(0, 0, 3, 3)));
    EXPECT_EQ(list[list.size() - 2].text, "abc");
    EXPECT_EQ(list[list.size() - 2].fontName, "F");
}

TEST_F(DisplayListTest, DisplayingAgainRecordsTheSameList) {
    // display() hands the view the recording of the last one, entries and all.
    auto card = std::make_shared<CardView>(NSMakeRect(0, 0, 60, 20));
    auto first = card->display();
    const std::string dump = first->cgContext()->standin_dump();
    const auto ops = first->cgContext()->displayList();
    ASSERT_FALSE(ops.empty());
    first.reset();
    auto second = card->display();
    EXPECT_EQ(second->cgContext()->standin_dump(), dump);
    expectSameOps(second->cgContext()->displayList(), ops, "second display");
}

namespace {
// Notes, as it draws, what the current context says and which one it is; it may keep that context,
// and may display another view tree from inside its drawing (as a view rendering a thumbnail of
// other views does).
class ContextNotingView : public NSView {
public:
    using NSView::NSView;
    bool flipped = false;
    bool keepsContext = false;
    std::shared_ptr<NSView> displaysInside;
    std::vector<std::string>* log = nullptr;
    std::string name;
    std::shared_ptr<NSGraphicsContext> kept;
    const NSGraphicsContext* drewThrough = nullptr;
    std::shared_ptr<NSGraphicsContext> insideRecording;

    bool isFlipped() const override { return flipped; }
    void drawRect(NSRect) override {
        auto context = NSGraphicsContext::currentContext();
        log->push_back(name + " flipped=" + (context->isFlipped() ? "yes" : "no") +
                       " screen=" + (context->isDrawingToScreen() ? "yes" : "no"));
        drewThrough = context.get();
        if (keepsContext)
            kept = context;
        if (displaysInside)
            insideRecording = displaysInside->display();
        context->fillRect(bounds(), *NSColor::labelColor());
    }
};
} // namespace

TEST_F(DisplayListTest, EachViewDrawsThroughAContextOfItsOwnKindThatNoOtherViewChanges) {
    std::vector<std::string> log;
    auto make = [&](std::string name, NSRect frame, bool flipped) {
        auto view = std::make_shared<ContextNotingView>(frame);
        view->name = std::move(name);
        view->flipped = flipped;
        view->log = &log;
        return view;
    };
    // Flipped and unflipped views mixed at every depth, siblings of one kind side by side.
    auto root = make("root", NSMakeRect(0, 0, 100, 100), false);
    auto a = make("a", NSMakeRect(0, 0, 50, 50), true);
    auto a1 = make("a1", NSMakeRect(0, 0, 20, 20), false);
    auto a2 = make("a2", NSMakeRect(20, 0, 20, 20), true);
    auto b = make("b", NSMakeRect(50, 0, 50, 50), true);
    auto c = make("c", NSMakeRect(0, 50, 50, 50), false);
    root->addSubview(a);
    a->addSubview(a1);
    a->addSubview(a2);
    root->addSubview(b);
    root->addSubview(c);
    a->keepsContext = true;
    a1->keepsContext = true;

    auto printing = NSGraphicsContext::makeRecording(false);
    printing->setDrawingToScreen(false);
    root->displayRectIgnoringOpacity(root->bounds(), printing);
    EXPECT_EQ(log, (std::vector<std::string>{"root flipped=no screen=no", "a flipped=yes screen=no",
                                             "a1 flipped=no screen=no", "a2 flipped=yes screen=no",
                                             "b flipped=yes screen=no", "c flipped=no screen=no"}));
    // A view that kept its context kept one no later view draws through.
    EXPECT_NE(a2->drewThrough, a->kept.get());
    EXPECT_NE(b->drewThrough, a->kept.get());
    EXPECT_NE(c->drewThrough, a1->kept.get());
    const auto keptWhilePrinting = a->kept;

    log.clear();
    root->display();
    EXPECT_EQ(log, (std::vector<std::string>{"root flipped=no screen=yes", "a flipped=yes screen=yes",
                                             "a1 flipped=no screen=yes", "a2 flipped=yes screen=yes",
                                             "b flipped=yes screen=yes", "c flipped=no screen=yes"}));
    // What a view kept is what it drew through, whatever was drawn after it.
    ASSERT_TRUE(keptWhilePrinting);
    EXPECT_TRUE(keptWhilePrinting->isFlipped());
    EXPECT_FALSE(keptWhilePrinting->isDrawingToScreen());
    EXPECT_EQ(keptWhilePrinting->cgContext(), printing->cgContext());
    for (const auto& view : {a, a1}) {
        ASSERT_TRUE(view->kept);
        EXPECT_EQ(view->kept->isFlipped(), view->isFlipped()) << view->name;
        EXPECT_TRUE(view->kept->isDrawingToScreen()) << view->name;
    }
}

TEST_F(DisplayListTest, AViewThatDisplaysOthersWhileDrawingLeavesItsSiblingsToDraw) {
    std::vector<std::string> log;
    auto make = [&](std::string name, NSRect frame) {
        auto view = std::make_shared<ContextNotingView>(frame);
        view->name = std::move(name);
        view->flipped = true;
        view->log = &log;
        return view;
    };
    // The tree displayed from inside: deep enough to reach past the depth of the drawing view.
    auto other = make("other", NSMakeRect(0, 0, 40, 40));
    auto otherChild = make("other.child", NSMakeRect(0, 0, 20, 20));
    auto otherGrandchild = make("other.grandchild", NSMakeRect(0, 0, 10, 10));
    other->addSubview(otherChild);
    otherChild->addSubview(otherGrandchild);

    auto root = make("root", NSMakeRect(0, 0, 100, 100));
    auto left = make("left", NSMakeRect(0, 0, 30, 30));
    auto thumbnail = make("thumbnail", NSMakeRect(30, 0, 30, 30));
    auto thumbnailChild = make("thumbnail.child", NSMakeRect(0, 0, 10, 10));
    auto right = make("right", NSMakeRect(60, 0, 30, 30));
    auto below = make("below", NSMakeRect(0, 50, 30, 30));
    root->addSubview(left);
    root->addSubview(thumbnail);
    thumbnail->addSubview(thumbnailChild);
    root->addSubview(right);
    root->addSubview(below);
    thumbnail->displaysInside = other;

    auto recording = root->display();
    std::vector<std::string> expected;
    for (const char* name : {"root", "left", "thumbnail", "other", "other.child", "other.grandchild",
                             "thumbnail.child", "right", "below"})
        expected.push_back(std::string(name) + " flipped=yes screen=yes");
    EXPECT_EQ(log, expected);
    // The tree drawn inside went into a recording of its own, the outer one has its six views.
    ASSERT_TRUE(thumbnail->insideRecording);
    EXPECT_NE(thumbnail->insideRecording, recording);
    auto fills = [](const NSGraphicsContext& context) {
        return std::ranges::count_if(context.displayList(),
                                     [](const CGDisplayOp& op) { return op.kind == CGDisplayOpKind::Fill; });
    };
    EXPECT_EQ(fills(*thumbnail->insideRecording), 3);
    EXPECT_EQ(fills(*recording), 6);
}
