// velloe-editor run as a program on checklist drags: every item keeps its own checklist identity
// and done state wherever it is dropped (the note's last item, which has no break of its own,
// included), and no two items share an identity, also in a note stored so by an earlier run.
// Each drag is checked in what the store holds afterwards, read afresh.
#include "foundation/NSString.h"
#include "foundation/NSUUID.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct DraggedItem {
    std::string text;
    bool done = false;
    std::string identity; // the checklist item's; empty for the title
};

class ChecklistDragProcess : public ToolProcessTest {
protected:
    // A note of the store: the title "List", then the items, each with a checklist item of its own
    // unless `sharedFrom` names an item whose identity (tracking and checklist) it repeats. The
    // last paragraph has no break of its own. Its identifier.
    std::string storeList(const std::vector<DraggedItem>& items,
                          const std::map<size_t, size_t>& sharedFrom = {}) {
        NSMutableAttributedString text;
        auto title = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleTitle);
        text.appendAttributedString(NSAttributedString(
            u"List\n", NSAttributes{{TTAttributeNameParagraphStyle, NSAny(title->copy())}}));
        std::vector<std::shared_ptr<TTMutableParagraphStyle>> styles;
        for (size_t i = 0; i < items.size(); ++i) {
            auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
            if (auto shared = sharedFrom.find(i); shared != sharedFrom.end()) {
                style->setTrackingUUID(styles[shared->second]->trackingUUID());
                style->setTodo(TTTodo::make(styles[shared->second]->todo()->uuid(), items[i].done));
            } else {
                style->setTodo(TTTodo::make(NSUUID().UUIDString(), items[i].done));
            }
            styles.push_back(style);
            const std::u16string line = NSUTF16(items[i].text) + (i + 1 < items.size() ? u"\n" : u"");
            text.appendAttributedString(NSAttributedString(
                line, NSAttributes{{TTAttributeNameParagraphStyle, NSAny(style->copy())}}));
        }
        return storeNoteWithText(NSAttributedString(text));
    }

    // The checklist items as the store holds them, in text order.
    std::vector<DraggedItem> storedItems(const std::string& identifier) {
        std::vector<DraggedItem> items;
        withStoredNote(identifier, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            const NSAttributedString text = note->attributedString();
            const std::u16string& characters = text.string();
            for (NSUInteger at = 0; at < characters.size();) {
                const NSRange line = NSString::paragraphRangeForRange(characters, NSMakeRange(at, 0));
                auto style = text.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, at);
                std::u16string content = characters.substr(line.location, line.length);
                if (!content.empty() && content.back() == u'\n')
                    content.pop_back();
                if (style && style->isChecklist() && style->todo())
                    items.push_back({NSUTF8(content), style->todo()->done(), style->todo()->uuid()});
                at = NSMaxRange(line);
            }
        });
        return items;
    }

    std::vector<std::string> texts(const std::vector<DraggedItem>& items) {
        std::vector<std::string> result;
        for (const auto& item : items)
            result.push_back(item.text);
        return result;
    }

    Run editorOn(const std::string& note, const std::vector<std::string>& actions) {
        return runDoing(VELLOE_EDITOR_TOOL_PATH, note, actions);
    }
};

// Paragraph 1 is the title; Aa to Dd are paragraphs 2 to 5, Dd the last, with no break of its own.
const std::vector<DraggedItem> kFourItems = {
    {"Aa", false, ""}, {"Bb", true, ""}, {"Cc", true, ""}, {"Dd", false, ""}};

TEST_F(ChecklistDragProcess, EveryItemKeepsItsIdentityAndDoneStateWhereverItIsDropped) {
    struct Case {
        std::string drag;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"drag-checklist 5 --to 3", {"Aa", "Dd", "Bb", "Cc"}},         // the last onto a done item
        {"drag-checklist 5 --to 4", {"Aa", "Bb", "Dd", "Cc"}},         // onto the done item above it
        {"drag-checklist 5 --to 3 --below", {"Aa", "Bb", "Dd", "Cc"}}, // the lower half of one
        {"drag-checklist 5 --to 2", {"Dd", "Aa", "Bb", "Cc"}},         // onto the first, not done
        {"drag-checklist 5 --to 1", {"Dd", "Aa", "Bb", "Cc"}},         // onto the title
        {"drag-checklist 5 --to 5", {"Aa", "Bb", "Cc", "Dd"}},         // onto itself
        {"drag-checklist 2 --to 5 --below", {"Bb", "Cc", "Dd", "Aa"}}, // past the end
        {"drag-checklist 3 --to 5", {"Aa", "Cc", "Bb", "Dd"}},         // a done item onto the last
        {"drag-checklist 4 --to 2", {"Cc", "Aa", "Bb", "Dd"}},         // a done item up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drag);
        const std::string note = storeList(kFourItems);
        const auto before = storedItems(note);
        ASSERT_EQ(before.size(), kFourItems.size());
        auto dropped = editorOn(note, {c.drag});
        ASSERT_EQ(dropped.status, 0) << dropped.output;
        const auto after = storedItems(note);
        EXPECT_EQ(texts(after), c.order) << dropped.output;
        std::set<std::string> identities;
        for (const auto& item : after) {
            identities.insert(item.identity);
            const auto was = std::find_if(before.begin(), before.end(),
                                          [&](const DraggedItem& old) { return old.text == item.text; });
            ASSERT_NE(was, before.end()) << item.text;
            EXPECT_EQ(item.done, was->done) << item.text;
            EXPECT_EQ(item.identity, was->identity) << item.text;
        }
        EXPECT_EQ(identities.size(), after.size()) << "two items share an identity";

        // The next drag moves one item only, and undone and redone leaves the same items.
        auto next = editorOn(note, {"drag-checklist 3 --to 2", "undo", "redo"});
        ASSERT_EQ(next.status, 0) << next.output;
        auto expected = c.order;
        std::swap(expected[0], expected[1]);
        EXPECT_EQ(texts(storedItems(note)), expected) << next.output;
    }
}

// A note stored with two items of one identity (as a drag of the last item once wrote them) is
// read with a fresh identity for the second; each keeps its text and done state, and a drag then
// moves one of them only.
TEST_F(ChecklistDragProcess, ItemsStoredWithOneIdentityAreToldApartWhenRead) {
    const std::string note =
        storeList({{"Aa", false, ""}, {"Dd", true, ""}, {"Bb", true, ""}, {"Cc", false, ""}}, {{2, 1}});
    auto dragged = editorOn(note, {"drag-checklist 3 --to 2"});
    ASSERT_EQ(dragged.status, 0) << dragged.output;
    const auto after = storedItems(note);
    EXPECT_EQ(texts(after), (std::vector<std::string>{"Dd", "Aa", "Bb", "Cc"})) << dragged.output;
    std::set<std::string> identities;
    for (const auto& item : after)
        identities.insert(item.identity);
    EXPECT_EQ(identities.size(), after.size());
    ASSERT_EQ(after.size(), 4u);
    EXPECT_TRUE(after[0].done);
    EXPECT_TRUE(after[2].done);
    EXPECT_FALSE(after[3].done);
}

} // namespace
