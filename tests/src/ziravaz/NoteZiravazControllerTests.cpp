/*
 * Exercises the two note controllers directly, one for modern notes in a text view and one for
 * older notes in a web view. A test makes a controller, asks for its view, sets a note and then
 * reads the outcome back from the text or web view. The notes, the folder and the note context
 * come from the fixture. Layout manager and view identity are compared where a test must tell an
 * update or a rebuild from no change.
 */
#include "ZiravazFixture.h"
#include "appkit/NSColor.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "velloe_ui/NoteHTMLEditorView.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVViewAdditions.h"
#include "ziravaz/MacNoteZiravazController.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMNoteZiravazController.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <limits>

namespace {

// A controller as the entry makes it: its view asked for first, then the note set.
std::shared_ptr<SVMNoteZiravazController> shownController(const std::shared_ptr<SVNote>& note) {
    auto controller = SVMNoteZiravazController::make();
    auto view = controller->view();
    // ASSERT macros need a function that returns void, so a missing view is just passed over here
    // and the tests check what they need themselves.
    if (view)
        view->setFrame(NSMakeRect(0, 0, 500, 700));
    controller->setNote(note);
    return controller;
}

} // namespace

TEST_F(ZiravazTest, TheNoteTextViewIsReadOnlyClearAndInsetWithAContainerThatFollowsItsWidth) {
    auto controller = shownController(modernNote);
    auto textView = controller->textView();
    ASSERT_TRUE(textView);
    EXPECT_FALSE(textView->isEditable());
    // The next line dereferences the colour, so a missing one has to stop the test here.
    ASSERT_TRUE(textView->backgroundColor());
    EXPECT_EQ(textView->backgroundColor()->alphaComponent(), 0);
    EXPECT_EQ(textView->delegate(), controller);
    EXPECT_EQ(textView->textContainerInset(), NSMakeSize(12.0, 20.0));
    auto container = textView->textContainer();
    ASSERT_TRUE(container);
    EXPECT_TRUE(container->widthTracksTextView());
    // The height is unbounded, so only the width that follows the view decides where lines wrap.
    EXPECT_EQ(container->size().height, std::numeric_limits<CGFloat>::max());
    // The cast gives null for a plain NSLayoutManager, so this also proves that the controller
    // installs its own subclass.
    auto layoutManager = std::dynamic_pointer_cast<SVLayoutManager>(container->layoutManager());
    ASSERT_TRUE(layoutManager);
    EXPECT_TRUE(layoutManager->allowsNonContiguousLayout());
    EXPECT_EQ(layoutManager->textView(), textView);
    EXPECT_EQ(controller->textController()->note(), modernNote);
    // "Harbour walk" is 12 characters long, so only the start of the note is compared.
    EXPECT_EQ(textView->string().substr(0, 12), u"Harbour walk");
}

TEST_F(ZiravazTest, SettingTheSameNoteAgainDoesNotUpdateTheTextView) {
    auto controller = shownController(modernNote);
    // The layout manager's identity marks an update: the same object after the repeated call means
    // that none ran, a different one after another note means that one did.
    auto layoutManager = controller->textView()->layoutManager();
    controller->setNote(modernNote);
    EXPECT_EQ(controller->textView()->layoutManager(), layoutManager);

    auto other = SVNote::newEmptyNoteInFolder(modernFolder);
    other->setAttributedString(NSAttributedString("Another note"));
    controller->setNote(other);
    EXPECT_NE(controller->textView()->layoutManager(), layoutManager)
        << "every update makes a new layout manager";
    EXPECT_EQ(controller->textView()->string(), u"Another note");
}

TEST_F(ZiravazTest, ALockedNoteLeavesTheTextViewEmpty) {
    auto locked = SVNote::newEmptyNoteInFolder(modernFolder);
    locked->setAttributedString(NSAttributedString("Door codes\nShed: 4417"));
    ASSERT_TRUE(locked->lockWithPassphrase("harbour-lights"));
    ASSERT_TRUE(noteContext->save());
    // The controller must meet a note that is closed in this process, so authentication is dropped
    // for all notes after the locked one is saved.
    SVCryptor::deauthenticateAllNotes();

    auto controller = shownController(locked);
    EXPECT_TRUE(controller->isNotePasswordProtectedAndLocked());
    auto textView = controller->textView();
    ASSERT_TRUE(textView);
    EXPECT_TRUE(textView->string().empty());
    EXPECT_FALSE(textView->isEditable());
    EXPECT_EQ(textView->backgroundColor()->alphaComponent(), 0);

    // Nor does the text of a note shown before stay under a locked note.
    auto reused = shownController(modernNote);
    // Without text here, the empty view after the locked note is set would prove nothing.
    ASSERT_FALSE(reused->textView()->string().empty());
    reused->setNote(locked);
    EXPECT_TRUE(reused->textView()->string().empty());
    EXPECT_EQ(modernNote->attributedString().string().substr(0, 12), u"Harbour walk")
        << "the note's own text is kept";

    // Open in this process, the same note is shown.
    ASSERT_TRUE(locked->authenticateWithPassphrase("harbour-lights"));
    EXPECT_FALSE(controller->isNotePasswordProtectedAndLocked());
    // The controller already holds this note, and setting the same note again updates nothing, so
    // the update is asked for directly. The text view fetched before the update must be the one
    // that shows the text.
    controller->updateTextViewForNote();
    EXPECT_EQ(textView->string(), u"Door codes\nShed: 4417");
}

TEST_F(ZiravazTest, WithoutANoteTheTextViewStaysEmpty) {
    auto controller = SVMNoteZiravazController::make();
    ASSERT_TRUE(controller->view());
    // Having no note counts as not locked, so the view is empty here for a different reason than
    // under a locked note.
    EXPECT_FALSE(controller->isNotePasswordProtectedAndLocked());
    ASSERT_TRUE(controller->textView());
    EXPECT_TRUE(controller->textView()->string().empty());
}

TEST_F(ZiravazTest, TheDelegateRefusesEveryEditEvenOfAnEditableTextView) {
    auto controller = shownController(modernNote);
    auto textView = controller->textView();
    // With the view itself made editable, the delegate is all that is left to refuse the edit.
    textView->setEditable(true);
    auto before = textView->string();
    textView->setSelectedRange(NSMakeRange(0, 0));
    // A replacement range at NSNotFound means the current selection, here the very start, so an
    // accepted edit would put "typed " in front of the text.
    textView->insertText(std::u16string_view(u"typed "), NSMakeRange(NSNotFound, 0));
    EXPECT_EQ(textView->string(), before);
    EXPECT_FALSE(controller->textShouldBeginEditing(textView));
}

TEST_F(ZiravazTest, TheDebugToolTipIsSuppressedAndOthersAreShownAsProposed) {
    auto controller = SVMNoteZiravazController::make();
    auto textView = SVMacBaseTextView::make(NSRect{});
    // The answer nullopt means no tool tip at all. The controller's view is not loaded and the
    // text view passed in is a separate one, so the result rests on the proposed text.
    EXPECT_EQ(controller->textView(textView, kSVShowEditorDebugTooltips, 0), std::nullopt);
    EXPECT_EQ(controller->textView(textView, "The lighthouse", 3),
              std::optional<std::string>("The lighthouse"));
    EXPECT_EQ(controller->textView(textView, "", 0), std::optional<std::string>(""));
}

TEST_F(ZiravazTest, TheOlderFormatControllerShowsTheNotesHTMLReadOnly) {
    auto htmlContext = VelloeAssistantMainThreadContext::sharedMainThreadContext();
    ASSERT_TRUE(htmlContext);
    auto controller = MacNoteZiravazController::make();
    EXPECT_EQ(controller->managedObjectContext(), htmlContext);
    ASSERT_TRUE(controller->view());
    auto webView = controller->webView();
    ASSERT_TRUE(webView);
    EXPECT_FALSE(webView->isEditable());
    EXPECT_TRUE(webView->htmlString().empty());

    // The stored URI is turned into an object ID by the coordinator and then into an object in the
    // same context that the controller uses.
    auto object = htmlContext->existingObjectWithID(
        htmlContext->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(htmlNoteIdentifier));
    ASSERT_TRUE(object);
    auto note = std::dynamic_pointer_cast<NFNote>(*object);
    ASSERT_TRUE(note);
    controller->setNote(note);
    EXPECT_EQ(webView->htmlString(), note->htmlString());
    EXPECT_EQ(webView->attachments().size(), 1u);

    // The small frame differs from the size checked at the end, so that check shows constraints at
    // work and not the frame given here.
    controller->setupHTMLNoteZiravazWithFrame(NSMakeRect(1, 2, 3, 4));
    auto built = controller->webView();
    ASSERT_TRUE(built);
    // The old web view is still held by this test, so the two can be told apart by identity.
    EXPECT_NE(built, webView);
    EXPECT_EQ(built->superview(), controller->view());
    EXPECT_FALSE(built->translatesAutoresizingMaskIntoConstraints());
    EXPECT_FALSE(built->isEditable());
    // The rebuilt view already has the note's HTML, without another call to setNote.
    EXPECT_EQ(built->htmlString(), note->htmlString());
    controller->view()->setFrame(NSMakeRect(0, 0, 300, 200));
    // Constraints change frames only in a layout pass, so one is forced before the frame is read.
    controller->view()->layoutSubtreeIfNeeded();
    EXPECT_EQ(built->frame(), NSMakeRect(0, 0, 300, 200));
}
