/*
 * Runs NSUndoManager against a small document whose edits each register their inverse. Undoing an
 * edit calls the opposite edit, which registers in turn, and that second registration is what
 * fills the redo stack. The tests cover explicit and nested groups, groups closed by a turn of the
 * run loop, and filtering by target, and they judge the outcome by the document's words and the
 * manager's counts and names. The registered closures capture a bare this, so undo and redo may
 * run only while the Document is alive.
 */
#include "ManualClockFixture.h"
#include "foundation/NSUndoManager.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// A small document whose edits register their inverses, as a real caller does.
class Document : public NSObject {
public:
    // Inside the parentheses undo means the parameter, which hides the member of the same name;
    // the member takes over its reference.
    explicit Document(std::shared_ptr<NSUndoManager> undo) : undo(std::move(undo)) {}
    void append(const std::string& word) {
        words.push_back(word);
        undo->registerUndo(this, [this] { removeLast(); });
    }
    void removeLast() {
        // The word is copied before pop_back, because the closure below needs it after the element
        // is gone. The list must not be empty here, since back() on an empty vector is undefined.
        std::string word = words.back();
        words.pop_back();
        undo->registerUndo(this, [this, word] { append(word); });
    }
    std::vector<std::string> words;
    std::shared_ptr<NSUndoManager> undo;
};
using Words = std::vector<std::string>;
} // namespace

using UndoManagerTest = ManualClockTest;

TEST_F(UndoManagerTest, GroupUndoesInReverseAndRedoRebuildsIt) {
    auto undo = NSUndoManager::make();
    Document doc(undo);
    undo->beginUndoGrouping();
    doc.append("a");
    doc.append("b");
    undo->endUndoGrouping();
    undo->setActionName("Typing");
    EXPECT_EQ(undo->undoActionName(), "Typing");

    bool sawUndoing = false;
    undo->beginUndoGrouping();
    doc.append("c");
    // Registered after the append, so it runs before removeLast when the group is undone. It
    // registers no inverse, so redo has nothing to replay for it.
    undo->registerUndo(&doc, [&] { sawUndoing = undo->isUndoing() && !undo->isRedoing(); });
    undo->setActionName("Add C");
    undo->endUndoGrouping();

    undo->undo();
    EXPECT_TRUE(sawUndoing);
    EXPECT_EQ(doc.words, (Words{"a", "b"}));
    EXPECT_EQ(undo->redoActionName(), "Add C");
    undo->undo();
    EXPECT_TRUE(doc.words.empty());
    EXPECT_FALSE(undo->canUndo());
    EXPECT_EQ(undo->redoActionName(), "Typing");

    undo->redo();
    EXPECT_EQ(doc.words, (Words{"a", "b"}));
    EXPECT_EQ(undo->undoActionName(), "Typing"); // redo registered back onto the undo stack
    // Undoing Typing empties the list again, then the two redos bring back a and b, and then c.
    // That works only if redoing Typing left the older Add C step on the redo stack.
    undo->undo();
    undo->redo();
    undo->redo();
    EXPECT_EQ(doc.words, (Words{"a", "b", "c"}));
    EXPECT_FALSE(undo->canRedo());
}

TEST_F(UndoManagerTest, NestedGroupsUndoAsOneAndANewChangeClearsRedo) {
    auto undo = NSUndoManager::make();
    Document doc(undo);
    undo->beginUndoGrouping();
    doc.append("x");
    undo->beginUndoGrouping();
    doc.append("y");
    EXPECT_EQ(undo->groupingLevel(), 2);
    undo->endUndoGrouping();
    doc.append("z");
    undo->endUndoGrouping();
    // The inner group folds into the outer one, so three appends at two levels count as one step.
    EXPECT_EQ(undo->undoCount(), 1u);
    undo->undo();
    EXPECT_TRUE(doc.words.empty());
    EXPECT_TRUE(undo->canRedo());

    doc.append("new"); // a registration outside undo/redo: redo is gone; alone, it is its own step
    EXPECT_FALSE(undo->canRedo());
    doc.append("other");
    EXPECT_EQ(undo->undoCount(), 2u);
    undo->undo();
    EXPECT_EQ(doc.words, Words{"new"});

    // Empty groups leave no step; undo with a caller's group still open does nothing.
    undo->beginUndoGrouping();
    undo->endUndoGrouping();
    EXPECT_EQ(undo->undoCount(), 1u);
    undo->beginUndoGrouping();
    undo->undo();
    EXPECT_EQ(doc.words, Words{"new"});
    undo->endUndoGrouping();
    undo->endUndoGrouping(); // unbalanced end: ignored
    EXPECT_EQ(undo->groupingLevel(), 0);
}

TEST_F(UndoManagerTest, GroupsByEventCollectsOneTurnOfTheRunLoop) {
    auto undo = NSUndoManager::make();
    undo->setGroupsByEvent(true);
    Document doc(undo);
    doc.append("a");
    doc.append("b");
    undo->setActionName("Typing");
    // The group opened by the first append is still open here, and it already counts as something
    // to undo.
    EXPECT_TRUE(undo->canUndo());
    loop().standin_runUntilIdle(); // end of the event: the group closes
    EXPECT_EQ(undo->groupingLevel(), 0);
    doc.append("c");
    loop().standin_runUntilIdle();
    EXPECT_EQ(undo->undoCount(), 2u);
    undo->undo();
    undo->undo();
    EXPECT_TRUE(doc.words.empty());

    // Undo within the same event closes the event's group first.
    doc.append("d");
    undo->undo();
    EXPECT_TRUE(doc.words.empty());
    loop().standin_runUntilIdle();
    EXPECT_TRUE(undo->canRedo());
}

TEST_F(UndoManagerTest, DisablingAndRemovingByTarget) {
    auto undo = NSUndoManager::make();
    Document doc(undo), other(undo);
    // Disabling nests: two disables need two enables, so the append between the two enables goes
    // unrecorded as well.
    undo->disableUndoRegistration();
    undo->disableUndoRegistration();
    doc.append("unrecorded");
    undo->enableUndoRegistration();
    EXPECT_FALSE(undo->isUndoRegistrationEnabled());
    doc.append("still unrecorded");
    undo->enableUndoRegistration();
    EXPECT_EQ(undo->undoCount(), 0u);

    undo->beginUndoGrouping();
    doc.append("mine");
    other.append("theirs");
    undo->endUndoGrouping();
    doc.append("mine alone");
    // Both steps lose doc's actions. The group survives with the action of other, while the step
    // that held only "mine alone" vanishes, taking the count from 2 to 1.
    undo->removeAllActionsWithTarget(&doc);
    EXPECT_EQ(undo->undoCount(), 1u); // the shared group keeps the other target's action
    undo->undo();
    EXPECT_TRUE(other.words.empty());
    EXPECT_EQ(doc.words.back(), "mine alone");

    undo->setLevelsOfUndo(2);
    for (auto w : {"1", "2", "3"})
        doc.append(w);
    EXPECT_EQ(undo->undoCount(), 2u);
    undo->removeAllActions();
    EXPECT_FALSE(undo->canUndo());
    EXPECT_FALSE(undo->canRedo());
}
