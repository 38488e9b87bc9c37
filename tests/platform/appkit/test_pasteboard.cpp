/*
 * Checks which types a pasteboard accepts and in what order it lists them, how property lists and
 * multiple items read back, and when an owner is asked for promised data. Declaring types or
 * clearing starts a new round of contents and raises the change count, while writing leaves the
 * count alone. The general pasteboard is shared, so its count is compared with a value read first,
 * and each test declares or clears before it writes.
 */
#include "AppKitTestSupport.h"

using PasteboardTest = AppKitTest;

namespace {
const NSPasteboardType kNoteType = "com.corvane.velloe.note";
}

TEST_F(PasteboardTest, DeclaredTypesKeepTheirOrderAndOnlyThoseCanBeSet) {
    auto pb = NSPasteboard::generalPasteboard();
    NSInteger before = pb->changeCount();
    NSInteger count = pb->declareTypes({kNoteType, NSPasteboardTypeString});
    EXPECT_EQ(count, before + 1);
    EXPECT_TRUE(pb->setString("plain", NSPasteboardTypeString));
    EXPECT_TRUE(pb->setData(NSData::fromString("{\"id\":1}"), kNoteType));
    EXPECT_FALSE(pb->setString("<b>x</b>", NSPasteboardTypeHTML)); // not declared
    EXPECT_EQ(pb->types(), (std::vector<NSPasteboardType>{kNoteType, NSPasteboardTypeString}));
    EXPECT_EQ(pb->stringForType(NSPasteboardTypeString), "plain");
    EXPECT_EQ(pb->dataForType(kNoteType)->toString(), "{\"id\":1}");
    EXPECT_FALSE(pb->dataForType(NSPasteboardTypeHTML).has_value());
    // The caller's preference order decides among available types.
    EXPECT_EQ(pb->availableTypeFromArray({NSPasteboardTypeHTML, NSPasteboardTypeString, kNoteType}),
              NSPasteboardTypeString);
    EXPECT_FALSE(pb->availableTypeFromArray({NSPasteboardTypeHTML}).has_value());

    EXPECT_EQ(pb->clearContents(), count + 1);
    EXPECT_TRUE(pb->types().empty());
    EXPECT_TRUE(pb->setString("after clear", NSPasteboardTypeHTML)); // anything goes after clearContents
    EXPECT_TRUE(pb->setString("text", NSPasteboardTypeString));
    // With no declared list to follow, types are listed in the order they were written.
    EXPECT_EQ(pb->types(), (std::vector<NSPasteboardType>{NSPasteboardTypeHTML, NSPasteboardTypeString}));
    EXPECT_EQ(pb->changeCount(), count + 1); // writing does not count as a change of owner
}

TEST_F(PasteboardTest, PropertyListsAndItemsRoundTrip) {
    auto pb = NSPasteboard::pasteboardWithName("test-drag");
    EXPECT_EQ(NSPasteboard::pasteboardWithName("test-drag"), pb);
    EXPECT_NE(pb, NSPasteboard::generalPasteboard());
    pb->clearContents();
    NSArray files{NSAny("/tmp/a.png"), NSAny("/tmp/b.pdf")};
    EXPECT_TRUE(pb->setPropertyList(NSAny(files), NSFilenamesPboardType));
    EXPECT_EQ(pb->propertyListForType(NSFilenamesPboardType), NSAny(files));
    // The property list is stored as JSON text, so the same type can also be read as raw data.
    EXPECT_EQ(pb->dataForType(NSFilenamesPboardType)->toString(), "[\"/tmp/a.png\",\"/tmp/b.pdf\"]");

    pb->clearContents();
    auto first = NSPasteboardItem::make();
    first->setString("one", NSPasteboardTypeString);
    auto second = NSPasteboardItem::make();
    second->setString("https://example.com", NSPasteboardTypeURL);
    second->setString("two", NSPasteboardTypeString);
    EXPECT_TRUE(pb->writeObjects({first, second}));
    ASSERT_EQ(pb->pasteboardItems().size(), 2u);
    // The pasteboard lists the types of its items in order of first appearance, without repeats.
    // Both items hold a string, and a read from the pasteboard itself takes the first item's.
    EXPECT_EQ(pb->types(), (std::vector<NSPasteboardType>{NSPasteboardTypeString, NSPasteboardTypeURL}));
    EXPECT_EQ(pb->stringForType(NSPasteboardTypeString), "one");
    EXPECT_EQ(pb->pasteboardItems()[1]->stringForType(NSPasteboardTypeString), "two");
}

TEST_F(PasteboardTest, PromisedDataComesFromTheOwnerOnFirstRead) {
    struct Owner : NSPasteboardOwner {
        int provided = 0;
        int lostOwnership = 0;
        // Delivers the promise by writing into the pasteboard under the requested type while the
        // read is still in progress.
        void pasteboardProvideDataForType(NSPasteboard& pasteboard, const NSPasteboardType& type) override {
            ++provided;
            pasteboard.setString("late text", type);
        }
        void pasteboardChangedOwner(NSPasteboard&) override { ++lostOwnership; }
    };
    auto owner = std::make_shared<Owner>();
    auto pb = NSPasteboard::generalPasteboard();
    // Passing an owner promises the type without supplying data, so nothing is requested yet.
    pb->declareTypes({NSPasteboardTypeString}, owner);
    EXPECT_EQ(owner->provided, 0);
    EXPECT_EQ(pb->stringForType(NSPasteboardTypeString), "late text");
    // The second read finds the text stored by the first, so `provided` stays at 1.
    EXPECT_EQ(pb->stringForType(NSPasteboardTypeString), "late text");
    EXPECT_EQ(owner->provided, 1);
    pb->clearContents();
    EXPECT_EQ(owner->lostOwnership, 1);
}
