// How attachments reach the layout manager of their text (SVAttachmentLayoutManager) and how a
// kind of attachment joins the text attachments (SVAttachmentKind).
#include "AttachmentsFixture.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextStorage.h"
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVAttachmentLayoutManager.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVBrickAttachmentKind.h"
#include "attachments/SVImageAttachmentKind.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include <string>
#include <vector>

namespace {

// A layout manager of another part (not the preview's) that keeps attachment views: it answers
// the attachments' questions and writes down what it was told.
class RecordingLayoutManager : public NSLayoutManager, public SVAttachmentLayoutManager {
public:
    using SVAttachmentLayoutManager::viewForTextAttachment;
    // The first call makes the view and later calls return the same one, whatever attachment they
    // ask for. The recorder therefore suits tests with a single attachment.
    std::shared_ptr<NSView>
    viewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                          NSUInteger initialCharacterIndex) override {
        calls.push_back("view " + std::to_string(initialCharacterIndex));
        if (!keptView)
            keptView = SVAttachmentView::make(textAttachment, false);
        return keptView;
    }
    std::shared_ptr<NSTextAttachmentViewProvider>
    viewProviderForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                  const std::shared_ptr<NSView>& parentView,
                                  NSUInteger characterIndex) override {
        calls.push_back("provider " + std::to_string(characterIndex));
        return std::make_shared<NSTextAttachmentViewProvider>(textAttachment, parentView, characterIndex,
                                                              self<NSLayoutManager>());
    }
    // The question is const but is still written down, which is why the list of calls is mutable.
    // A null style is a possible answer, when a test sets none.
    std::shared_ptr<TTParagraphStyle> paragraphStyleForCharacterIndex(NSUInteger index) const override {
        calls.push_back("style " + std::to_string(index));
        return paragraphStyle;
    }
    void willPlaceView(const std::shared_ptr<NSView>&,
                       const std::shared_ptr<SVAbstractTextAttachment>&) override {
        calls.push_back("will place");
    }
    void didAddViewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>&) override {
        calls.push_back("did add");
    }
    // Unlike the other answers this one is not recorded, so asking for a size adds nothing to the
    // list of calls.
    bool isRenderingImageForPrint() const override { return printing; }
    void clearViewsForAllTextAttachmentsThatSupportThumbnailMode() override { calls.push_back("clear"); }
    void setIsUpdatingForAttachmentViewTypeChange(bool value) override {
        calls.push_back(value ? "updating" : "updated");
    }
    void invalidateLayoutAfterAttachmentViewTypeChangeIfNecessary() override {
        calls.push_back("invalidate");
    }

    mutable std::vector<std::string> calls;
    std::shared_ptr<TTParagraphStyle> paragraphStyle;
    std::shared_ptr<NSView> keptView;
    bool printing = false;
};

// A kind that no part of the system has: the test registers it like a kind's own file does.
class TestKindTextAttachment : public SVTextAttachment {};
const std::string kTestKindName = "attachments-test.SVTestKind";
const std::string kTestKindViewClassName = "TestKindView";
const std::string kTestKindCardClassName = "TestKindCardView";

// The text attachment is built directly and not through textAttachmentWithAttachment, so its class
// is certain and does not depend on how a store type is mapped to a kind.
std::shared_ptr<TestKindTextAttachment> testKindAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    auto textAttachment = std::make_shared<TestKindTextAttachment>();
    textAttachment->setAttachment(attachment);
    return textAttachment;
}

} // namespace

class AttachmentKindSeamTest : public AttachmentsTest {
protected:
    // The registries and the print size are global, so whatever a test changed has to be undone
    // here or it would leak into the next test. The names are removed even after a test that
    // registered none of them. 468 x 648 is the size that the fixtures of both kind tests put
    // back.
    void TearDown() override {
        SVAbstractTextAttachment::unregisterAdditions(kTestKindName);
        SVUnregisterAttachmentViewClass(kTestKindViewClassName);
        SVUnregisterAttachmentViewControllerClass("TestKindController");
        SVSetAttachmentPrintDocumentSize(NSMakeSize(468, 648));
        AttachmentsTest::TearDown();
    }
};

TEST_F(AttachmentKindSeamTest, PlacementAndSizesTalkToAnyLayoutManagerThatKeepsAttachmentViews) {
    auto attachment = attachmentWithMedia("public.png", "i.png", "png", {1000, 3000});
    auto textAttachment = std::dynamic_pointer_cast<SVImageTextAttachment>(
        SVTextAttachment::textAttachmentWithAttachment(attachment));
    ASSERT_TRUE(textAttachment);
    // The order is leading, trailing, top, bottom. For the frame (100, 50, 300, 120) the width
    // becomes 300 - 4 - 10 = 286, the height 120 - 2 - 3 = 115 and y 50 + 2 = 52. Only x depends
    // on the direction: 104 with the leading margin, 110 with the trailing one.
    textAttachment->setAttachmentBoundsMargins({4, 10, 2, 3});
    auto style = std::make_shared<TTMutableParagraphStyle>();
    style->setLayoutWritingDirection(TTWritingDirectionRightToLeft);

    auto recording = std::make_shared<RecordingLayoutManager>();
    recording->paragraphStyle = style;
    auto parent = std::make_shared<NSView>(NSMakeRect(0, 0, 600, 600));
    auto view = SVAttachmentView::make(textAttachment, false);

    EXPECT_TRUE(textAttachment->viewProviderForParentView(parent, 7, recording));
    textAttachment->placeView(view, NSMakeRect(100, 50, 300, 120), parent, 7, recording);
    EXPECT_EQ(view->frame(), NSMakeRect(110, 52, 286, 115)) << "moved by the trailing margin of its style";
    // The second placement into the same parent asks for the style and announces the placement
    // again, but the view is already a subview, so "did add" is not repeated. The exact list also
    // fixes the order: style first, then the announcement, then the adding.
    textAttachment->placeView(view, NSMakeRect(100, 50, 300, 120), parent, 7, recording);
    EXPECT_EQ(recording->calls, (std::vector<std::string>{"provider 7", "style 7", "will place", "did add",
                                                          "style 7", "will place"}))
        << "told it entered the parent once";

    // A natural direction is the paragraph's own: a Hebrew paragraph takes the trailing margin, a
    // Latin one (or one with no strong character) the leading margin.
    style->setLayoutWritingDirection(TTWritingDirectionNatural);
    // Index 7 lies in the second paragraph, since "Title" and its line break take indices 0 to 5.
    // The first strong character of that paragraph decides: digits are skipped, so "12" followed
    // by Hebrew gives 110, and an Arabic letter before Latin words gives 110 as well. The Latin
    // title would give 104 if the whole text were searched.
    const std::pair<std::string, CGFloat> naturalCases[] = {
        {"Title\n12 \u05e9\u05dc\u05d5\u05dd\uFFFC\n", 110},
        {"Title\n\u0627 and more \uFFFC\n", 110},
        {"Title\nBread \u05e9\u05dc\u05d5\u05dd\uFFFC\n", 104},
        {"Title\n12 \uFFFC\n", 104},
    };
    for (const auto& [text, x] : naturalCases) {
        SCOPED_TRACE(text);
        auto storage = std::make_shared<NSTextStorage>(NSAttributedString(text));
        // The layout manager has to belong to the storage while the view is placed, because the
        // paragraph is read from there. It is removed after each case, so the next storage is the
        // only one it serves.
        storage->addLayoutManager(recording);
        textAttachment->placeView(view, NSMakeRect(100, 50, 300, 120), parent, 7, recording);
        EXPECT_EQ(view->frame().origin.x, x);
        storage->removeLayoutManager(recording);
    }

    // The image rule asks the layout manager whether it lays out for print.
    SVSetAttachmentPrintDocumentSize(NSMakeSize(500, 700));
    // A width of 620 less 5 points of padding on both sides leaves 610. The 1000 x 3000 image is
    // scaled by 0.61 to 610 x 1830.
    auto container = NSTextContainer::make(NSMakeSize(620, 1e7));
    container->setLineFragmentPadding(5);
    recording->addTextContainer(container);
    EXPECT_EQ(textAttachment->attachmentSizeForTextContainer(container), NSMakeSize(610, 1830));
    // Only the flag changes, not the container: the height falls from 1830 to 609, which fits the
    // page height of 700 set above.
    recording->printing = true;
    const NSSize printed = textAttachment->attachmentSizeForTextContainer(container);
    EXPECT_NEAR(printed.height, 609, 0.01) << "a tall image scaled onto the page";

    // The framework's own layout manager keeps no attachment views: no provider of ours, no calls,
    // the margins still apply (left to right without a style to ask).
    auto plain = NSLayoutManager::make();
    EXPECT_FALSE(SVAttachmentLayoutManagerOf(plain));
    EXPECT_FALSE(textAttachment->viewProviderForParentView(parent, 7, plain));
    auto otherParent = std::make_shared<NSView>(NSMakeRect(0, 0, 600, 600));
    // The view still sits in the first parent, so this placement also shows that it moves over to
    // the new one.
    textAttachment->placeView(view, NSMakeRect(100, 50, 300, 120), otherParent, 7, plain);
    EXPECT_EQ(view->frame(), NSMakeRect(104, 52, 286, 115));
    EXPECT_EQ(view->superview(), otherParent);
}

TEST_F(AttachmentKindSeamTest, AKindRegisteredAfterInstallationAnswersWithItsViewClassCardRuleAndSize) {
    // The system's kinds are registered first, so the test kind joins a registry that is already
    // in use.
    attachmentsRegisterClasses();
    bool showsCard = false;
    SVAttachmentKind<TestKindTextAttachment> kind;
    kind.name = kTestKindName;
    kind.viewClassName = kTestKindViewClassName;
    kind.viewClass = SVAttachmentViewClass::of<SVAttachmentView>(kTestKindViewClassName);
    kind.brickViewClassName = kTestKindCardClassName;
    // The flag is captured by reference and read each time the kind is asked. Flipping it later
    // changes the answer for the same text attachment, without a new registration.
    kind.usesBrickView = [&showsCard](TestKindTextAttachment&) { return showsCard; };
    kind.viewControllerClassName = "TestKindController";
    kind.sizeForTextContainer = [](TestKindTextAttachment&, const std::shared_ptr<NSTextContainer>&) {
        return NSMakeSize(123, 45);
    };
    // The fields filled in so far take effect through this object, so they have to be complete
    // before it is made.
    const SVAttachmentKindRegistration registration{kind};

    auto textAttachment = testKindAttachment(attachmentWithoutMedia("com.example.test-kind"));
    auto container = NSTextContainer::make(NSMakeSize(620, 1e7));
    EXPECT_TRUE(SVRegisteredAttachmentViewClass(kTestKindViewClassName)) << "the kind brought its view class";
    EXPECT_EQ(textAttachment->attachmentViewClass().name, kTestKindViewClassName);
    EXPECT_TRUE(std::dynamic_pointer_cast<SVAttachmentView>(textAttachment->newlyCreatedView()));
    EXPECT_EQ(textAttachment->attachmentSizeForTextContainer(container), NSMakeSize(123, 45));
    EXPECT_FALSE(textAttachment->attachmentViewControllerClass()) << "no controller class under the name yet";

    // From here the kind is a card, and its own size rule (123 x 45) no longer answers. The card
    // class has only a name and no registered class, so both the view and the size come from the
    // framework's defaults.
    showsCard = true;
    EXPECT_EQ(textAttachment->attachmentViewClass().name, "SVBaseAttachmentView")
        << "the card class is not registered: the framework's view";
    EXPECT_EQ(textAttachment->attachmentSizeForTextContainer(container),
              SVAttachmentBrickSizeWithSize(SVAttachmentBrickSize::Small))
        << "a card without a view of its own is a small card";

    // The kinds of the system are unaffected.
    auto image =
        SVTextAttachment::textAttachmentWithAttachment(attachmentWithMedia("public.png", "i.png", "png"));
    EXPECT_EQ(image->attachmentViewClass().name, "SVImageAttachmentView");
}

TEST_F(AttachmentKindSeamTest, AnOperationOutlivesTheUnregistrationOfItsKindDuringItsCall) {
    attachmentsRegisterClasses();
    auto label = std::make_shared<std::string>("still here");
    SVAttachmentKind<TestKindTextAttachment> kind;
    kind.name = kTestKindName;
    // The operation removes its own kind and only then reads what it captured. If the caller used
    // the registry's copy without keeping it alive during the call, the label would be gone by the
    // time its length is read.
    kind.sizeForTextContainer = [label](TestKindTextAttachment&, const std::shared_ptr<NSTextContainer>&) {
        SVAbstractTextAttachment::unregisterAdditions(kTestKindName);
        // The registry no longer holds this operation; what it captured must still be alive.
        return NSMakeSize(static_cast<CGFloat>(label->size()), 1);
    };
    const SVAttachmentKindRegistration registration{kind};
    // The test drops its own copies of the operation and of the label, so that they cannot keep
    // the captured string alive and hide a lifetime error.
    kind = {};
    label.reset();

    auto textAttachment = testKindAttachment(attachmentWithoutMedia("com.example.test-kind"));
    auto container = NSTextContainer::make(NSMakeSize(620, 1e7));
    container->setLineFragmentPadding(5);
    // The first question still gets the operation's answer, as wide as the 10 characters of "still
    // here". That call removed the kind, so the second question falls back to the available 620 -
    // 2 * 5 = 610 points and a height of 100.
    EXPECT_EQ(textAttachment->attachmentSizeForTextContainer(container), NSMakeSize(10, 1));
    EXPECT_EQ(textAttachment->attachmentSizeForTextContainer(container), NSMakeSize(610, 100))
        << "unregistered: the class's own size";
}
