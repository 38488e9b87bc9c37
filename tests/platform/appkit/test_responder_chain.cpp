/*
 * Drives key, mouse, action and tracking events through small view trees and checks which
 * responder receives each one. Most tests build a window holding a group with two sibling views,
 * change the first responder or send an event through the window, then read the log each view
 * kept. The logs record order as well as receipt, so an event that travels too far or stops too
 * early shows up as a wrong or missing entry. Key events start at the first responder and mouse
 * events at the view under the pointer, so a test about keys has to choose its first responder
 * beforehand.
 */
#include "AppKitTestSupport.h"

#include "appkit/NSTrackingArea.h"

namespace {
// The group fills the window, and its subviews sit at x 10 to 60 and x 100 to 150, both at y 10 to
// 30. Since the group's origin is the window's origin, window locations can be compared with these
// frames directly.
struct Panel {
    std::shared_ptr<NSWindow> window = NSWindow::make(NSMakeRect(0, 0, 300, 200));
    std::shared_ptr<RecordingView> group = std::make_shared<RecordingView>(NSMakeRect(0, 0, 300, 200));
    std::shared_ptr<RecordingView> a = std::make_shared<RecordingView>(NSMakeRect(10, 10, 50, 20));
    std::shared_ptr<RecordingView> b = std::make_shared<RecordingView>(NSMakeRect(100, 10, 50, 20));
    Panel() {
        window->contentView()->addSubview(group);
        group->addSubview(a);
        group->addSubview(b);
        // Both views must accept first responder status before a test makes either of them first;
        // a test that needs a refusal switches the flag off again.
        a->accepts = b->accepts = true;
        window->makeKeyAndOrderFront(nullptr);
    }
};

// Answers "copy:" and records the sender.
class CopyingView : public RecordingView {
public:
    using RecordingView::RecordingView;
    // Answers for "copy:" alone, so the search for an action's target has to pass this view by for
    // any other selector.
    bool respondsToAction(const std::string& selector) const override { return selector == "copy:"; }
    // Whether a sender arrived becomes part of the log entry, so one comparison checks both the
    // selector and the sender.
    bool performAction(const std::string& selector, const id& sender) override {
        log.push_back(selector + (sender ? " with sender" : ""));
        return true;
    }
};
} // namespace

using ResponderChainTest = AppKitTest;

TEST_F(ResponderChainTest, FirstResponderChangesAskTheOldAndTheNewResponder) {
    Panel p;
    // With no view chosen, the window is its own first responder.
    EXPECT_EQ(p.window->firstResponder(), p.window);
    EXPECT_TRUE(p.window->makeFirstResponder(p.a));
    EXPECT_EQ(p.window->firstResponder(), p.a);

    // When the old responder refuses to resign, the change stops there. The new one is not asked
    // at all, which is why b's log stays empty.
    p.a->refusesToResign = true;
    EXPECT_FALSE(p.window->makeFirstResponder(p.b));
    EXPECT_EQ(p.window->firstResponder(), p.a);
    EXPECT_TRUE(p.b->log.empty());

    // The old responder resigns before the new one is asked, so b's refusal comes too late to
    // leave a in place and the window takes over.
    p.a->refusesToResign = false;
    p.b->accepts = false;
    EXPECT_FALSE(p.window->makeFirstResponder(p.b));
    EXPECT_EQ(p.window->firstResponder(), p.window); // a resigned; b refused
    EXPECT_EQ(p.a->log, (std::vector<std::string>{"become", "refuse-resign", "resign"}));

    EXPECT_TRUE(p.window->makeFirstResponder(p.a));
    // Taking the first responder out of the view tree makes it resign, and the window steps in
    // again.
    p.a->removeFromSuperview();
    EXPECT_EQ(p.window->firstResponder(), p.window);
    EXPECT_EQ(p.a->log.back(), "resign");
}

TEST_F(ResponderChainTest, MouseDownMakesAnAcceptingViewFirstResponder) {
    Panel p;
    // x 120 and y 20 fall inside b. The log shows that b becomes first responder before it is
    // handed the click.
    p.window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseDown, NSMakePoint(120, 20)));
    EXPECT_EQ(p.window->firstResponder(), p.b);
    EXPECT_EQ(p.b->log, (std::vector<std::string>{"become", "mouseDown"}));
    EXPECT_TRUE(p.group->log.empty());
}

TEST_F(ResponderChainTest, EventsTravelUpTheChainUntilHandled) {
    Panel p;
    // With this off, a logs the key and passes it on, which is the only way it can reach the
    // group.
    p.a->keepsEvents = false;
    p.window->makeFirstResponder(p.a);
    p.window->sendEvent(NSEvent::keyEvent(NSEventType::KeyDown, u"x", NSEventModifierFlagCommand));
    EXPECT_EQ(p.a->log.back(), "keyDown");
    EXPECT_EQ(p.group->log, (std::vector<std::string>{"keyDown"}));
    EXPECT_EQ(NSEvent::currentModifierFlags(), NSEventModifierFlagCommand);

    // A view with a hand-set next responder forwards there instead of to its superview.
    auto elsewhere = std::make_shared<RecordingView>();
    p.a->setNextResponder(elsewhere);
    p.window->sendEvent(NSEvent::keyEvent(NSEventType::KeyDown, u"y"));
    EXPECT_EQ(elsewhere->log, (std::vector<std::string>{"keyDown"}));
    // Still the single entry from the first key: the hand-set responder replaced the superview in
    // the chain and was not merely added to it.
    EXPECT_EQ(p.group->log.size(), 1u);

    // Unhandled keys end in a beep.
    auto lone = std::make_shared<NSView>();
    lone->keyDown(NSEvent::keyEvent(NSEventType::KeyDown, u"z"));
    // A total of one also shows that the two earlier keys, which did find a taker, made no beep.
    EXPECT_EQ(NSApp()->standin_beepCount(), 1u);
}

TEST_F(ResponderChainTest, NilTargetedActionsGoToTheFirstResponderThatAnswersThem) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 300, 200));
    auto editor = std::make_shared<CopyingView>(NSMakeRect(0, 0, 300, 200));
    auto field = std::make_shared<RecordingView>(NSMakeRect(10, 10, 50, 20));
    field->accepts = true;
    window->contentView()->addSubview(editor);
    // The field sits inside the editor, so a search that starts at the field reaches the editor by
    // way of its superview.
    editor->addSubview(field);
    window->makeKeyAndOrderFront(nullptr);
    window->makeFirstResponder(field);

    EXPECT_EQ(NSApp()->targetForAction("copy:"), editor);
    auto sender = std::make_shared<NSObject>();
    // A null target starts the search along the chain, while the sender is passed through to the
    // view that performs the action.
    EXPECT_TRUE(NSApp()->sendAction(NSSelector("copy:"), nullptr, sender));
    EXPECT_EQ(editor->log, (std::vector<std::string>{"copy: with sender"}));
    // Neither the field nor the editor answers "paste:", so nothing performs it and the call
    // reports false.
    EXPECT_FALSE(NSApp()->sendAction(NSSelector("paste:"), nullptr, sender));

    // A selector with code runs it whatever the responders say.
    int runs = 0;
    EXPECT_TRUE(NSApp()->sendAction(NSSelector("paste:", [&runs](const id&) { ++runs; }), nullptr, sender));
    EXPECT_EQ(runs, 1);
}

TEST_F(ResponderChainTest, KeyInterpretationMapsEditingKeysToCommands) {
    // Overrides both outcomes of key interpretation, text and commands, and writes them to one log
    // so that their order can be checked together.
    struct TextInput : NSView {
        std::vector<std::string> log;
        void insertText(const std::u16string& text) override { log.push_back("insert " + NSUTF8(text)); }
        void doCommandBySelector(const std::string& selector) override { log.push_back(selector); }
    };
    auto input = std::make_shared<TextInput>();
    auto key = [](std::u16string chars, NSEventModifierFlags flags = 0) {
        return NSEvent::keyEvent(NSEventType::KeyDown, std::move(chars), flags);
    };
    // Six keys go in and five entries come out. Shift changes the command for a key, turning a tab
    // into a backtab and an arrow into a selection change, while Command-S produces neither text
    // nor a command.
    input->interpretKeyEvents({key(u"a"), key(u"\r"), key(u"\t", NSEventModifierFlagShift),
                               key(std::u16string(1, NSLeftArrowFunctionKey), NSEventModifierFlagShift),
                               key(std::u16string(1, NSDeleteCharacter)),
                               key(u"s", NSEventModifierFlagCommand)});
    EXPECT_EQ(input->log, (std::vector<std::string>{"insert a", "insertNewline:", "insertBacktab:",
                                                    "moveLeftAndModifySelection:", "deleteBackward:"}));
    EXPECT_EQ(NSApp()->standin_beepCount(), 1u); // Command-S is no text input
}

TEST_F(ResponderChainTest, MouseMovesDriveTrackingAreas) {
    Panel p;
    // The rectangle is in a's own coordinates. With a at (10, 10), it covers x 10 to 60 and y 10
    // to 30 of the window.
    auto area = NSTrackingArea::make(
        NSMakeRect(0, 0, 50, 20),
        NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved | NSTrackingActiveAlways, p.a);
    p.a->addTrackingArea(area);
    // The moves go outside, inside, inside and outside. The one that enters reports both "entered"
    // and "moved", and the one that leaves reports only "exited".
    for (NSPoint location :
         {NSMakePoint(200, 100), NSMakePoint(20, 15), NSMakePoint(30, 15), NSMakePoint(200, 100)}) {
        p.window->sendEvent(NSEvent::mouseEvent(NSEventType::MouseMoved, location));
    }
    EXPECT_EQ(p.a->log, (std::vector<std::string>{"entered", "moved", "moved", "exited"}));

    // Areas made without an owner (in a view's constructor) report to their view; areas that
    // track the visible rectangle follow clipping.
    auto clipped = std::make_shared<RecordingView>(NSMakeRect(280, 150, 100, 100)); // half outside the group
    // The empty rectangle does not matter here, because the area follows the visible part of the
    // view: x 280 to 300 and y 150 to 200 of the window. The move to (290, 160) lands in it.
    clipped->addTrackingArea(NSTrackingArea::make(
        NSZeroRect, NSTrackingMouseEnteredAndExited | NSTrackingInVisibleRect | NSTrackingActiveInKeyWindow,
        nullptr));
    p.group->addSubview(clipped);
    p.window->sendEvent(NSEvent::mouseEvent(NSEventType::MouseMoved, NSMakePoint(290, 160)));
    EXPECT_EQ(clipped->log, (std::vector<std::string>{"entered"}));
}
