#include "TableLayoutTestSupport.h"
#include "appkit/NSColor.h"
#include "appkit/NSViewController.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextView.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "foundation/NSIndexSet.h"
#include "support/InMemoryNoteStore.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableAttachmentSize.h"
#include "tables/SVTableAttachmentView.h"
#include "tables/SVTableAttachmentViewControlling.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVDataPersister.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "ziravaz/SVLayoutManager.h"

namespace {
// Stands in for the table's view controller.
class FakeTableController : public NSViewController, public SVTableAttachmentViewControlling {
public:
    NSSize size = NSMakeSize(500, 120);
    std::optional<NSRect> proposed;
    std::shared_ptr<NSColor> highlight;
    id element = std::make_shared<NSObject>();
    void setProposedLineFragmentRect(NSRect rect) override { proposed = rect; }
    NSSize intrinsicSize() override { return size; }
    void setHighlightColor(const std::shared_ptr<NSColor>& color) override { highlight = color; }
    id tableAccessibilityElement() override { return element; }
    void loadView() override { setView(std::make_shared<NSView>(NSRect{})); }
};

// A table attachment whose controller is the fake (the table controller comes with the table
// views that show it).
class ControlledTableAttachment : public SVTableTextAttachment {
public:
    std::shared_ptr<FakeTableController> controller = std::make_shared<FakeTableController>();
    SVAttachmentViewControllerClass attachmentViewControllerClass() const override {
        auto made = controller;
        return SVAttachmentViewControllerClass{"FakeTableController",
                                               [made](const std::shared_ptr<SVAbstractTextAttachment>&, bool,
                                                      const std::shared_ptr<NSLayoutManager>&, NSUInteger) {
                                                   return std::static_pointer_cast<NSViewController>(made);
                                               }};
    }
};

class TableAttachmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        attachmentsRegisterClasses();
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
        store.context->performBlockAndWait([&] {
            note = SVNote::newEmptyNoteInFolder(store.folder);
            attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
            SVSetTableOfAttachment(*attachment, *SVTable::makeWithText(u"name\tqty\neggs\t12"));
        });
        text->setAttachment(attachment);
        storage = NSTextStorage::make();
        noteLayout = SVLayoutManager::make();
        container = NSTextContainer::make(NSMakeSize(300, 1000));
        noteLayout->addTextContainer(container);
        storage->addLayoutManager(noteLayout);
    }
    InMemoryNoteStore store;
    std::shared_ptr<SVNote> note;
    std::shared_ptr<SVAttachment> attachment;
    std::shared_ptr<ControlledTableAttachment> text = std::make_shared<ControlledTableAttachment>();
    std::shared_ptr<NSTextStorage> storage;
    std::shared_ptr<SVLayoutManager> noteLayout;
    std::shared_ptr<NSTextContainer> container;
};
} // namespace

TEST_F(TableAttachmentTest, SizeIsNeverWiderThanTheNoteLeaves) {
    const CGFloat available = text->availableWidthForTextContainer(container);
    struct Case {
        NSSize intrinsic;
        NSSize expected;
    };
    const Case cases[] = {{NSMakeSize(500, 120), NSMakeSize(available, 120)},
                          {NSMakeSize(100, 60), NSMakeSize(100, 60)}};
    for (const auto& c : cases) {
        text->controller->size = c.intrinsic;
        EXPECT_EQ(SVTableAttachmentSizeForTextContainer(*text, container), c.expected);
        EXPECT_EQ(text->lastAttachmentSize(), c.expected);
        EXPECT_EQ(text->lastAvailableWidth(), available);
    }
    // The null line fragment leaves the controller's alone; another is handed on.
    EXPECT_FALSE(text->controller->proposed.has_value());
    (void)SVTableAttachmentSizeForTextContainer(*text, container, NSMakeRect(0, 40, 300, 20));
    EXPECT_EQ(text->controller->proposed, NSMakeRect(0, 40, 300, 20));
}

TEST_F(TableAttachmentTest, LayingOutTheNoteHandsTheTablesLineToItsController) {
    // The table on the fourth line of the note: laying the note out measures it there.
    storage->replaceCharactersInRange(NSMakeRange(0, 0), u"one\ntwo\nthree\n\uFFFC\nafter");
    storage->addAttribute(NSAttachmentAttributeName, NSAny(std::static_pointer_cast<NSObject>(text)),
                          NSMakeRange(14, 1));
    noteLayout->ensureLayoutForTextContainer(container);
    ASSERT_TRUE(text->controller->proposed.has_value());
    const NSRect line =
        noteLayout->lineFragmentRectForGlyphAtIndex(noteLayout->glyphIndexForCharacterAtIndex(14));
    EXPECT_GT(line.origin.y, 0);
    EXPECT_EQ(text->controller->proposed->origin.y, line.origin.y);
}

TEST_F(TableAttachmentTest, RequestsOutsideTheNotesLayoutAnswerTheLastSize) {
    text->controller->size = NSMakeSize(100, 60);
    (void)SVTableAttachmentSizeForTextContainer(*text, container);
    text->controller->size = NSMakeSize(10, 10);
    EXPECT_EQ(SVTableAttachmentSizeForTextContainer(*text, nullptr), NSMakeSize(100, 60));
    // A table column's layout manager is a note layout manager's subclass: it does not count.
    ShownTable shown({{"a"}});
    auto column = shown.columnLayout(0);
    EXPECT_EQ(SVTableAttachmentSizeForTextContainer(*text, column->columnTextContainer()),
              NSMakeSize(100, 60));
    EXPECT_EQ(text->lastAttachmentSize(), NSMakeSize(100, 60));
}

// A table read only to be shown holds in its columns the rows tiled; measured whole (laid out
// without a controller) it brings in every cell with text first, so it measures as the table read
// to be edited does: a cell of three lines makes its row three lines high.
TEST(TableShownOnlySize, ATableReadToBeShownMeasuresAsTheTableReadToBeEdited) {
    auto edited = SVTable::makeWithText(u"name\tqty\neggs\t12\n\tlast");
    edited->setAttributedString(NSAttributedString("one\ntwo\nthree"), 0, 1);
    auto shown = SVTableVersionedDocument::fromDataForShowing(edited->document().archivedData(), "note");
    ASSERT_TRUE(shown) << shown.error().localizedDescription();
    ASSERT_TRUE(shown->isShownOnly());
    const NSSize expected = SVTableIntrinsicSizeForAvailableWidth(edited, 400);
    const NSSize size =
        SVTableIntrinsicSizeForAvailableWidth(SVTable::makeWithDocument(std::move(*shown)), 400);
    EXPECT_EQ(size, expected);
    ShownTable oneLine({{"a"}, {"b"}, {"c"}});
    EXPECT_GT(expected.height, SVTableIntrinsicSizeForAvailableWidth(oneLine.table, 400).height);
}

TEST_F(TableAttachmentTest, WithoutAControllerTheTableIsMeasuredFromItsModel) {
    // A table attachment whose controller class makes nothing.
    class Uncontrolled : public SVTableTextAttachment {
    public:
        SVAttachmentViewControllerClass attachmentViewControllerClass() const override { return {}; }
    };
    auto plain = std::make_shared<Uncontrolled>();
    plain->setAttachment(attachment);
    const NSSize size = SVTableAttachmentSizeForTextContainer(*plain, container);
    auto provider = SVTableAttachmentProvider::sharedProviderForAttachment(attachment);
    const NSSize model =
        SVTableIntrinsicSizeForAvailableWidth(provider->table(), plain->lastAvailableWidth());
    EXPECT_EQ(size, NSMakeSize(std::min(model.width, plain->lastAvailableWidth()), model.height));
    EXPECT_GT(size.width, 0);
    // Two rows, each at least an empty cell high.
    ShownTable empty({{""}});
    EXPECT_GE(size.height, 2 * empty.layout->emptyCellHeight());
}

TEST_F(TableAttachmentTest, OutsideViewsTakeClicksBeyondTheFrame) {
    // The plain text view here lays out with a plain layout manager, which the table view
    // reports when it looks for the note's; nothing else may fail.
    SVAssertCapture plainLayoutManager;
    auto window = NSWindow::make(NSMakeRect(0, 0, 600, 400));
    auto textView = NSTextView::make(NSMakeRect(0, 0, 600, 400));
    window->contentView()->addSubview(textView);
    auto view = SVMacTableAttachmentView::make(text, false);
    view->setFrame(NSMakeRect(100, 100, 200, 100));
    textView->addSubview(view);
    auto knob = std::make_shared<NSView>(NSMakeRect(-10, -10, 12, 12)); // reaches outside the frame
    auto hiddenKnob = std::make_shared<NSView>(NSMakeRect(195, 95, 12, 12));
    auto detached = std::make_shared<NSView>(NSMakeRect(-30, -30, 12, 12)); // not in the hierarchy
    view->addSubview(knob);
    view->addSubview(hiddenKnob);
    hiddenKnob->setHidden(true);
    view->outsideViews() = {knob, hiddenKnob, detached};
    EXPECT_TRUE(view->isFlipped());
    EXPECT_FALSE(view->layer()->masksToBounds());
    // Points in the text view's coordinates.
    EXPECT_EQ(view->hitTest(NSMakePoint(95, 95)), knob);
    EXPECT_EQ(view->hitTest(NSMakePoint(300, 200)), nullptr); // the hidden knob lets it fall through
    EXPECT_EQ(view->hitTest(NSMakePoint(75, 75)), nullptr);
    EXPECT_EQ(view->hitTest(NSMakePoint(150, 150)), view);
    for (const auto& failure : plainLayoutManager.failures()) {
        EXPECT_EQ(failure.message,
                  "Unexpected object of class NSLayoutManager where SVLayoutManager was expected");
    }
}

TEST_F(TableAttachmentTest, ForegroundAlphaAndAccessibility) {
    auto view = SVMacTableAttachmentView::make(text, false);
    EXPECT_TRUE(view->outsideViews().empty());
    view->setForegroundAlpha(0.4);
    EXPECT_EQ(view->alphaValue(), 0.4);
    EXPECT_FALSE(view->isAccessibilityElement());
    // Outside a text view there is no controller and no element.
    EXPECT_TRUE(view->accessibilityChildren().empty());
    auto textView = NSTextView::make(NSMakeRect(0, 0, 600, 400));
    auto layout = SVLayoutManager::make();
    textView->textContainer()->replaceLayoutManager(layout);
    textView->addSubview(view);
    EXPECT_EQ(view->accessibilityChildren(), std::vector<id>{text->controller->element});
    view->setHighlightColor(NSColor::colorWithRed(1, 0, 0, 1));
    EXPECT_EQ(text->controller->highlight, view->highlightColor());
}

TEST_F(TableAttachmentTest, ACopiedTablePastesAsTheTextOfItsCells) {
    auto persister = SVDataPersister::make(note->identifier(), true);
    store.context->performBlockAndWait([&] { persister->persistAttachment(*attachment); });
    const SVPersistedAttachment* record = persister->recordForIdentifier(attachment->identifier());
    ASSERT_TRUE(record);
    auto cells = SVTableJoinedAttributedString(*record);
    ASSERT_TRUE(cells && *cells);
    EXPECT_EQ((*cells)->string(), u"name\tqty\neggs\t12");
    SVPersistedAttachment broken = *record;
    broken.mergeableData = NSData::fromString("not a table");
    EXPECT_EQ(SVTableJoinedAttributedString(broken), std::nullopt);
    broken.mergeableData.reset();
    EXPECT_EQ(SVTableJoinedAttributedString(broken), std::nullopt);
    // The table's attachment kind is the table text attachment, sized by the table's rule.
    auto made = std::dynamic_pointer_cast<SVTableTextAttachment>(
        SVTextAttachment::textAttachmentWithAttachment(attachment));
    ASSERT_TRUE(made);
    const NSSize size = made->attachmentSizeForTextContainer(container);
    EXPECT_EQ(made->lastAvailableWidth(), made->availableWidthForTextContainer(container));
    EXPECT_EQ(size, made->lastAttachmentSize());
    EXPECT_GT(size.height, 0);
}

// In a note's layout the table's character takes the table's size as its controller measured it
// while tiling: the model's column widths, at most the width the note leaves, by the rows'
// measured heights (a note laid out whole shows, and so measures, every row); the line keeps below
// it the strip the table's scroll view reaches into.
TEST_F(TableAttachmentTest, ANoteLaysATableOutAtItsSize) {
    auto made = std::dynamic_pointer_cast<SVTableTextAttachment>(
        SVTextAttachment::textAttachmentWithAttachment(attachment));
    ASSERT_TRUE(made);
    storage->replaceCharactersInRange(NSMakeRange(0, 0), std::u16string(1, NSAttachmentCharacter));
    storage->addAttribute(NSAttachmentAttributeName, NSAny(std::static_pointer_cast<NSObject>(made)),
                          NSMakeRange(0, 1));
    noteLayout->ensureLayoutForTextContainer(container);
    auto provider = SVTableAttachmentProvider::sharedProviderForAttachment(attachment);
    const NSSize model = SVTableIntrinsicSizeForAvailableWidth(provider->table(), made->lastAvailableWidth());
    auto controller = std::dynamic_pointer_cast<SVMacTableAttachmentViewController>(
        noteLayout->viewControllerForTextAttachmentNoCreate(made));
    ASSERT_TRUE(controller);
    CGFloat rows = 0;
    for (const auto& row : provider->table()->rowIdentifiers()) {
        ASSERT_TRUE(controller->rowHeightCache()->isMeasured(row));
        rows += controller->rowHeightCache()->dimensionForKey(row).value();
    }
    EXPECT_GE(rows, model.height);
    EXPECT_EQ(controller->columnWidthCache()->sum(), model.width);
    EXPECT_EQ(noteLayout->attachmentSizeForGlyphAtIndex(0),
              NSMakeSize(std::min(model.width, made->lastAvailableWidth()),
                         rows + SVMacTableAttachmentViewController::preferredScrollerOutset()));
    EXPECT_EQ(controller->view()->frame().size.height, rows);
    // A narrow note: the table is as wide as the note allows.
    container->setSize(NSMakeSize(100, 1000));
    noteLayout->ensureLayoutForTextContainer(container);
    EXPECT_EQ(noteLayout->attachmentSizeForGlyphAtIndex(0).width, made->lastAvailableWidth());
    EXPECT_LT(made->lastAvailableWidth(), model.width);
}

namespace {

// A table read only to be shown keeps no cells of its own: storing it would write a table without
// its cells over the attachment's, so neither way of storing a table takes it.
TEST_F(TableAttachmentTest, ATableReadOnlyToBeShownIsNeverStored) {
    store.context->performBlockAndWait([&] {
        const auto before = attachment->mergeableData();
        ASSERT_TRUE(before && !before->bytes.empty());
        auto readToShow = [&] {
            auto shown = SVTableVersionedDocument::fromDataForShowing(*before, "note");
            EXPECT_TRUE(shown && shown->isShownOnly());
            return std::move(*shown);
        };
        SVAttachmentTableModel model(attachment);
        EXPECT_FALSE(model.updateAttachmentByMergingWithDocument(readToShow()));
        SVSetTableOfAttachment(*attachment, *SVTable::makeWithDocument(readToShow()));
        ASSERT_TRUE(attachment->mergeableData());
        EXPECT_EQ(attachment->mergeableData()->bytes, before->bytes);
        auto stored = model.table();
        ASSERT_TRUE(stored);
        EXPECT_EQ((*stored)->rowCount(), 2u);
    });
}

} // namespace

namespace {

// Another program stored a table past the cell limit meanwhile (a newer copy, say): the open table
// does not take it in, and a save of this program's table does not write over it.
TEST_F(TableAttachmentTest, ATablePastTheLimitStoredMeanwhileIsNeitherTakenInNorWrittenOver) {
    auto provider = SVTableAttachmentProvider::sharedProviderForAttachment(attachment);
    ASSERT_EQ(provider->table()->rowCount(), 2u);
    const NSData tooLarge = SVTable::makeWithSize(1000, 1001)->document().archivedData();
    store.context->performBlockAndWait([&] {
        SVSetTableDataOfAttachment(*attachment, tooLarge, "");
        auto merged = provider->mergeTableData(tooLarge);
        ASSERT_FALSE(merged);
        EXPECT_NE(merged.error().localizedDescription().find("more than the 1000000"), std::string::npos)
            << merged.error().localizedDescription();
        EXPECT_EQ(provider->table()->rowCount(), 2u);
        SVAttachmentTableModel model(attachment);
        EXPECT_FALSE(model.updateAttachmentByMergingWithDocument(provider->table()->document()));
        EXPECT_EQ(attachment->mergeableData()->bytes, tooLarge.bytes);
    });
}

} // namespace
