// Sizes, view classes, controllers and placement of the attachment kinds.
#include "AttachmentsFixture.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSImage.h"
#include "appkit/text/NSTextStorage.h"
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVAttachmentViewController.h"
#include "attachments/SVAttachmentViewControllerInitializing.h"
#include "attachments/SVBrickAttachmentKind.h"
#include "attachments/SVDrawingAttachmentKind.h"
#include "attachments/SVGalleryAttachmentKind.h"
#include "attachments/SVImageAttachmentKind.h"
#include "attachments/SVInlineAttachmentKind.h"
#include "attachments/SVPDFAttachmentKind.h"
#include "attachments/SVTextAttachmentKind.h"
#include "quartzcore/CGContext.h"
#include "quartzcore/CGImage.h"
#include "support/FixturePath.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVStoreDamage.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVBaseAttachmentView.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVUnsupportedAttachmentView.h"
#include <cmath>
#include <filesystem>

namespace {

// Stand-ins for view classes of other parts, each telling the size rules what its class tells.
class PageView : public SVAttachmentView, public SVAttachmentViewPDFPage {
public:
    using SVAttachmentView::SVAttachmentView;
    static std::shared_ptr<PageView> make(const std::shared_ptr<SVAbstractTextAttachment>& a, bool manual) {
        return makeView<PageView>(NSMakeRect(0, 0, 300, 100), a, manual);
    }
    std::optional<NSRect> pageCropBox() const override { return cropBox; }
    // The crop box is static because the size rule makes the view itself and the test has no
    // instance to set it on. It keeps its value between tests, so a test sets it before it relies
    // on it.
    static inline std::optional<NSRect> cropBox;
};
// The same pattern as the page view: the bounds are static, and each case sets them before it asks
// for a size.
class DrawingView : public SVAttachmentView, public SVAttachmentViewDrawingBounds {
public:
    using SVAttachmentView::SVAttachmentView;
    static std::shared_ptr<DrawingView> make(const std::shared_ptr<SVAbstractTextAttachment>& a,
                                             bool manual) {
        return makeView<DrawingView>(NSMakeRect(0, 0, 300, 100), a, manual);
    }
    NSRect boundsForDisplay() const override { return displayBounds; }
    static inline NSRect displayBounds{};
};
class CardView : public SVAttachmentView, public SVAttachmentViewSizing {
public:
    using SVAttachmentView::SVAttachmentView;
    static std::shared_ptr<CardView> make(const std::shared_ptr<SVAbstractTextAttachment>& a, bool manual) {
        return makeView<CardView>(NSMakeRect(0, 0, 300, 100), a, manual);
    }
    // The answer ignores the container and equals none of the framework's card sizes, so 333 x 44
    // can only have come from this view.
    NSSize attachmentSizeForTextContainer(const std::shared_ptr<NSTextContainer>&) override {
        return NSMakeSize(333, 44);
    }
};

// Lets the factory choose the kind and checks that it chose the expected one. A function with a
// return value cannot use ASSERT, so a wrong kind is recorded as a failure and null is returned.
template <class T> std::shared_ptr<T> textAttachmentFor(const std::shared_ptr<SVAttachment>& attachment) {
    auto textAttachment =
        std::dynamic_pointer_cast<T>(SVTextAttachment::textAttachmentWithAttachment(attachment));
    EXPECT_TRUE(textAttachment) << "wrong kind for " << attachment->typeUTI();
    return textAttachment;
}

// The padding of 5 applies to both sides, so the available width is the given width less 10.
// Without a layout manager, a size rule has no print flag to ask for and no view to consult.
std::shared_ptr<NSTextContainer>
containerOfWidth(CGFloat width, const std::shared_ptr<NSLayoutManager>& layoutManager = nullptr) {
    auto container = NSTextContainer::make(NSMakeSize(width, 1e7));
    container->setLineFragmentPadding(5);
    if (layoutManager)
        layoutManager->addTextContainer(container);
    return container;
}

// Scaled sizes are rarely whole, for example 33.33 for a third of 100, hence the tolerance. The
// label tells which case of a table failed.
void expectSize(NSSize actual, NSSize expected, const std::string& label) {
    EXPECT_NEAR(actual.width, expected.width, 0.01) << label;
    EXPECT_NEAR(actual.height, expected.height, 0.01) << label;
}

} // namespace

class AttachmentKindsTest : public AttachmentsTest {
protected:
    void SetUp() override {
        AttachmentsTest::SetUp();
        // The names are the view and controller classes that the tests of this fixture register or
        // unregister. The guard is made after the base set-up and dropped before the base
        // tear-down. A test that replaces another class needs its name added here.
        kept.emplace(
            std::vector<std::string>{SVPDFAttachmentViewClassName, SVDrawingInlineAttachmentViewClassName,
                                     SVBrickTextAttachmentViewClassName, SVImageAttachmentViewClassName,
                                     SVMGalleryAttachmentViewClassName},
            std::vector<std::string>{SVInlineAttachmentViewControllerClassName});
    }
    void TearDown() override {
        kept.reset();
        SVSetAttachmentPrintDocumentSize(NSMakeSize(468, 648));
        AttachmentsTest::TearDown();
    }
    std::optional<RegisteredAttachmentClassesKept> kept;
};

TEST_F(AttachmentKindsTest, ImageSizeRule) {
    // The container leaves 610 points. Large images are only ever scaled down: 2000 x 1000 becomes
    // 610 x 305, while 300 x 200 stays. Small images get a height of 100, so 10000 x 100 would be
    // 10000 wide, is cut to 610, and its height of 6.1 is raised to 8. An image of 1 x 5000 would
    // be 0.02 wide at that height and becomes 8.
    struct Case {
        const char* name;
        NSSize intrinsic;
        int16_t viewType;
        bool printing;
        NSSize expected;
    } cases[] = {
        {"wide image fits the width", {2000, 1000}, SVAttachmentViewTypeLarge, false, {610, 305}},
        {"narrow image keeps its size", {300, 200}, SVAttachmentViewTypeLarge, false, {300, 200}},
        // Saved without a size (and no image loaded yet): the placeholder's default size, never 0x0.
        {"no intrinsic width", {0, 500}, SVAttachmentViewTypeLarge, false, {610, 100}},
        {"small images: thumbnail height", {2000, 1000}, SVAttachmentViewTypeSmall, false, {200, 100}},
        {"small images: panorama clipped to the width, no thinner than 8 points",
         {10000, 100},
         SVAttachmentViewTypeSmall,
         false,
         {610, 8}},
        {"small images: at least 8 points wide", {1, 5000}, SVAttachmentViewTypeSmall, false, {8, 100}},
        {"a panorama is no thinner than 8 points", {60000, 10}, SVAttachmentViewTypeLarge, false, {610, 8}},
        {"printing a tall image scales it onto the page",
         {1000, 3000},
         SVAttachmentViewTypeLarge,
         true,
         {203, 609}},
        {"printing an image that fits the page", {400, 300}, SVAttachmentViewTypeLarge, true, {400, 300}},
        {"printing with small images still uses thumbnails",
         {1000, 3000},
         SVAttachmentViewTypeSmall,
         true,
         {33.33, 100}},
    };
    // The page size matters only to the printing cases. 1000 x 3000 keeps its proportions of one
    // to three as 203 x 609, within the 500 x 700 page.
    SVSetAttachmentPrintDocumentSize(NSMakeSize(500, 700));
    auto layoutManager = SVLayoutManager::make();
    auto container = containerOfWidth(620, layoutManager);
    for (const auto& c : cases) {
        // The view type belongs to the note and the print flag to the layout manager. Both are set
        // anew for each case, because the note and the layout manager are shared by the whole
        // table and would carry over the previous values.
        note->setAttachmentViewType(c.viewType);
        layoutManager->setIsRenderingImageForPrint(c.printing);
        auto attachment = attachmentWithMedia("public.png", "image.png", "png bytes", c.intrinsic);
        auto textAttachment = textAttachmentFor<SVImageTextAttachment>(attachment);
        expectSize(textAttachment->attachmentSizeForTextContainer(container), c.expected, c.name);
    }
    // Movies follow the same rule.
    note->setAttachmentViewType(SVAttachmentViewTypeLarge);
    layoutManager->setIsRenderingImageForPrint(false);
    // The height follows from the width: 720 * 610 / 1280 = 343.125.
    auto movie = textAttachmentFor<SVMovieTextAttachment>(
        attachmentWithMedia("public.mpeg-4", "clip.mp4", "mp4", {1280, 720}));
    expectSize(movie->attachmentSizeForTextContainer(container), {610, 343.125}, "movie");
}

TEST_F(AttachmentKindsTest, EncryptedPDFStateIsDeterminedOnceFromTheMediaFile) {
    // Real documents: what the PDF reader makes of them, not what their first bytes look like.
    struct Case {
        // The state and the card choice are separate columns because two states lead to a card: a
        // document that is encrypted, even one that opens without a password, and one that cannot
        // be opened. Only a readable document is shown as pages.
        const char* name;
        std::string bytes;
        NSUInteger state;
        bool brick;
    } cases[] = {
        {"readable document", fixtureBytes("pdf/page.pdf"), SVEncryptedPDFStateReadable, false},
        {"encrypted, opens without a password", fixtureBytes("pdf/encrypted-open.pdf"),
         SVEncryptedPDFStateEncrypted, true},
        {"encrypted, needs a password", fixtureBytes("pdf/encrypted-locked.pdf"),
         SVEncryptedPDFStateEncrypted, true},
        {"a PDF header and nothing else", "%PDF-1.7\n", SVEncryptedPDFStateCannotOpen, true},
        {"truncated document", fixtureBytes("pdf/page.pdf").substr(0, 200), SVEncryptedPDFStateCannotOpen,
         true},
        {"not a PDF", "GIF89a", SVEncryptedPDFStateCannotOpen, true},
        {"the word /Encrypt in a text file", "just text /Encrypt", SVEncryptedPDFStateCannotOpen, true},
    };
    for (const auto& c : cases) {
        auto attachment = attachmentWithMedia("com.adobe.pdf", "doc.pdf", c.bytes);
        auto textAttachment = textAttachmentFor<SVPDFTextAttachment>(attachment);
        // This first question has to come while the media file still exists, since it is the one
        // that reads it. The same question is repeated after the file is deleted, and an answer
        // that was not kept would then change for the readable and the encrypted documents.
        EXPECT_EQ(encryptedPDFState(*textAttachment), c.state) << c.name;
        EXPECT_EQ(useBrickView(*textAttachment), c.brick) << c.name;
        // The answer is kept: the file is not opened again.
        std::filesystem::remove(attachment->mediaURL()->path());
        EXPECT_EQ(encryptedPDFState(*textAttachment), c.state) << c.name;
    }

    // Without a file the state stays undetermined and the PDF is shown as a card. That answer must
    // not be kept, or media that arrives later, as from a sync, would never be looked at; the same
    // text attachment becomes readable once the file is there.
    auto withoutMedia = textAttachmentFor<SVPDFTextAttachment>(attachmentWithoutMedia("com.adobe.pdf"));
    EXPECT_EQ(encryptedPDFState(*withoutMedia), SVEncryptedPDFStateUndetermined);
    EXPECT_TRUE(useBrickView(*withoutMedia));
    ASSERT_TRUE(SVMedia::newMediaWithData(NSData::fromString(fixtureBytes("pdf/page.pdf")), "late.pdf",
                                          withoutMedia->attachment()));
    EXPECT_EQ(encryptedPDFState(*withoutMedia), SVEncryptedPDFStateReadable)
        << "nothing was stored without a file";

    // Small images show every PDF as a card.
    auto readable = textAttachmentFor<SVPDFTextAttachment>(
        attachmentWithMedia("com.adobe.pdf", "r.pdf", fixtureBytes("pdf/page.pdf")));
    // The card choice depends on the note as well as on the document: the state is still readable,
    // but small images override it.
    note->setAttachmentViewType(SVAttachmentViewTypeSmall);
    EXPECT_TRUE(useBrickView(*readable));
}

TEST_F(AttachmentKindsTest, PDFAndGallerySizes) {
    // The rules as they stand before the kind's own view class answers (it registers itself).
    SVUnregisterAttachmentViewClass(SVPDFAttachmentViewClassName);
    auto layoutManager = SVLayoutManager::make();
    auto container = containerOfWidth(410, layoutManager); // 400 available
    auto pdf = textAttachmentFor<SVPDFTextAttachment>(
        attachmentWithMedia("com.adobe.pdf", "p.pdf", fixtureBytes("pdf/page.pdf")));

    // A page without a page view yet: as high as wide.
    expectSize(pdf->attachmentSizeForTextContainer(container), {400, 400}, "no page view");
    // The same text attachment is asked again after the class is registered, so the rule has to
    // look up the page view at each question and not remember that there was none.
    SVRegisterAttachmentViewClass(SVAttachmentViewClass::of<PageView>(SVPDFAttachmentViewClassName));
    // The page is as wide as the space, and its height follows the crop box: 400 * 792 / 612 is
    // about 517.6.
    PageView::cropBox = NSMakeRect(0, 0, 612, 792);
    expectSize(pdf->attachmentSizeForTextContainer(container), {400, 400 * 792.0 / 612.0}, "letter page");
    // A crop box without width has no proportions to follow, and dividing by it must not happen.
    // The size falls back to the square used when there is no page view.
    PageView::cropBox = NSMakeRect(0, 0, 0, 792);
    expectSize(pdf->attachmentSizeForTextContainer(container), {400, 400}, "empty crop box");

    // A card in small images: the framework's small card until a card view sizes it.
    note->setAttachmentViewType(SVAttachmentViewTypeSmall);
    expectSize(pdf->attachmentSizeForTextContainer(container),
               SVAttachmentBrickSizeWithSize(SVAttachmentBrickSize::Small), "pdf card");

    // The gallery is asked through containers without a layout manager, so its size comes from the
    // view type and the registered class alone, never from an existing view.
    auto galleryAttachment = attachmentWithoutMedia("com.corvane.velloe.gallery");
    auto gallery = textAttachmentFor<SVGalleryTextAttachment>(galleryAttachment);
    expectSize(gallery->attachmentSizeForTextContainer(containerOfWidth(410)),
               SVAttachmentBrickSizeWithSize(SVAttachmentBrickSize::Small), "gallery card");
    note->setAttachmentViewType(SVAttachmentViewTypeLarge);
    SVUnregisterAttachmentViewClass(
        SVMGalleryAttachmentViewClassName); // the gallery view's class is registered
    expectSize(gallery->attachmentSizeForTextContainer(containerOfWidth(410)), {400, 100},
               "gallery without its view class");
    // The class brings a size function that takes the width and needs no view. At 400 points it
    // yields 400 x 100, the same as the gallery without its class, so this check alone could not
    // tell them apart. The wider container does: 800 / 4 gives a height of 200.
    SVRegisterAttachmentViewClass(
        SVAttachmentViewClass::of<SVAttachmentView>(SVMGalleryAttachmentViewClassName),
        {[](const std::shared_ptr<SVAttachment>&, CGFloat width) { return NSMakeSize(width, width / 4); }});
    expectSize(gallery->attachmentSizeForTextContainer(containerOfWidth(410)), {400, 100},
               "gallery class size");
    expectSize(gallery->attachmentSizeForTextContainer(containerOfWidth(810)), {800, 200},
               "gallery class size, wider");
}

TEST_F(AttachmentKindsTest, DrawingSizeNeverDividesByAZeroReferenceWidth) {
    // The available width is 610 - 10 = 600. Bounds of 200 x 100 give 600 x 300. A width of zero
    // has no proportion and takes the framework's height of 100. A height of zero is a valid
    // proportion, whose result of 0 is raised to 8. For 1e-300 x 1e300 the quotient is too large
    // for a double, and the height is held at 100000.
    struct Case {
        const char* name;
        bool withView;
        NSRect displayBounds;
        NSSize expected;
    } cases[] = {
        {"no drawing view: the framework's size", false, {}, {600, 100}},
        {"view with proportions", true, {0, 0, 200, 100}, {600, 300}},
        {"view with zero width", true, {0, 0, 0, 100}, {600, 100}},
        {"view with nothing drawn", true, {0, 0, 0, 0}, {600, 100}},
        {"view with a flat drawing: no thinner than 8 points", true, {0, 0, 300, 0}, {600, 8}},
        {"view with an endless drawing: no taller than the limit",
         true,
         {0, 0, 1e-300, 1e300},
         {600, 100000}},
    };
    for (const auto& c : cases) {
        // The class is removed at the start of each case, so a case without a view cannot find the
        // one registered by an earlier case.
        SVUnregisterAttachmentViewClass(SVDrawingInlineAttachmentViewClassName);
        if (c.withView)
            SVRegisterAttachmentViewClass(
                SVAttachmentViewClass::of<DrawingView>(SVDrawingInlineAttachmentViewClassName));
        // The bounds have to be set before the size is asked for, because that question makes the
        // view and reads them. The layout manager and the attachment are new for each case too, so
        // no view kept from the case before can answer.
        DrawingView::displayBounds = c.displayBounds;
        auto layoutManager = SVLayoutManager::make();
        auto container = containerOfWidth(610, layoutManager);
        auto drawing =
            textAttachmentFor<SVDrawingTextAttachment>(attachmentWithoutMedia("com.corvane.velloe.drawing"));
        const NSSize size = drawing->attachmentSizeForTextContainer(container);
        // This check names infinity or a value that is not a number as the problem; the comparison
        // that follows would report only a difference.
        EXPECT_TRUE(std::isfinite(size.width) && std::isfinite(size.height)) << c.name;
        expectSize(size, c.expected, c.name);
    }
}

// The first part uses a container without a layout manager, so the card sizes come from the rule
// alone. A link takes the large card only when it has a preview image and the note does not ask
// for small images; both conditions are tried on the same text attachment.
TEST_F(AttachmentKindsTest, CardSizes) {
    auto container = containerOfWidth(620);
    auto link = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), note);
    link->setTypeUTI("public.url");
    auto card = textAttachmentFor<SVBrickTextAttachment>(link);
    expectSize(card->attachmentSizeForTextContainer(container), {320, 72}, "link without preview");
    // Adding the preview raises the height from 72 to 246 for the text attachment that already
    // exists, so the size is worked out at each question.
    ASSERT_TRUE(link->addZiravazImage(NSData::fromString("png"), NSMakeSize(10, 10), 1));
    expectSize(card->attachmentSizeForTextContainer(container), {320, 246},
               "link with preview: the large card");
    note->setAttachmentViewType(SVAttachmentViewTypeSmall);
    expectSize(card->attachmentSizeForTextContainer(container), {320, 72}, "small images: the small card");

    // A card view sizes itself once it exists.
    SVRegisterAttachmentViewClass(SVAttachmentViewClass::of<CardView>(SVBrickTextAttachmentViewClassName));
    auto layoutManager = SVLayoutManager::make();
    // A layout manager is needed here, since the view that sizes the card is made and kept by it.
    // The note is still set to small images, so 333 x 44 also shows that the card view's answer
    // goes before the small card of 320 x 72.
    auto svContainer = containerOfWidth(620, layoutManager);
    auto file =
        textAttachmentFor<SVBrickTextAttachment>(attachmentWithMedia("public.data", "notes.txt", "text"));
    expectSize(file->attachmentSizeForTextContainer(svContainer), {333, 44}, "card view");
    EXPECT_EQ(file->attachmentViewClass().name, SVBrickTextAttachmentViewClassName);
}

TEST_F(AttachmentKindsTest, ViewClassesComeFromTheRegistryWithTheFrameworkViewAsFallback) {
    SVUnregisterAttachmentViewClass(SVImageAttachmentViewClassName);
    auto image =
        textAttachmentFor<SVImageTextAttachment>(attachmentWithMedia("public.png", "i.png", "png", {10, 10}));
    EXPECT_EQ(image->attachmentViewClass().name, "SVBaseAttachmentView");
    auto fallbackView = image->newlyCreatedView();
    // The first check alone would not tell the fallback from a registered view; the second shows
    // that it is not an SVAttachmentView, the type this registry's classes are made of.
    ASSERT_TRUE(std::dynamic_pointer_cast<SVBaseAttachmentView>(fallbackView));
    EXPECT_FALSE(std::dynamic_pointer_cast<SVAttachmentView>(fallbackView));

    SVRegisterAttachmentViewClass(
        SVAttachmentViewClass::of<SVAttachmentView>(SVImageAttachmentViewClassName));
    // The text attachment is the one that just answered with the fallback. The class is looked up
    // at each question, so a class registered late is used without making the attachment again.
    EXPECT_EQ(image->attachmentViewClass().name, SVImageAttachmentViewClassName);
    EXPECT_TRUE(std::dynamic_pointer_cast<SVAttachmentView>(image->newlyCreatedView()));

    // A PDF's class follows its card choice.
    auto pdf = textAttachmentFor<SVPDFTextAttachment>(
        attachmentWithMedia("com.adobe.pdf", "d.pdf", fixtureBytes("pdf/page.pdf")));
    SVRegisterAttachmentViewClass(SVAttachmentViewClass::of<PageView>(SVPDFAttachmentViewClassName));
    SVRegisterAttachmentViewClass(SVAttachmentViewClass::of<CardView>(SVBrickTextAttachmentViewClassName));
    EXPECT_EQ(pdf->attachmentViewClass().name, SVPDFAttachmentViewClassName);
    note->setAttachmentViewType(SVAttachmentViewTypeSmall);
    // Changing the note is enough to switch the class of an existing PDF from its page view to the
    // card. Both classes have to be registered for this, or the fallback would answer and hide the
    // choice.
    EXPECT_EQ(pdf->attachmentViewClass().name, SVBrickTextAttachmentViewClassName);

    // Kinds by store type.
    EXPECT_TRUE(
        std::dynamic_pointer_cast<SVGalleryTextAttachment>(SVTextAttachment::textAttachmentWithAttachment(
            attachmentWithoutMedia("com.corvane.velloe.gallery"))));
    // The type is a plain PNG, which would otherwise become an image. The required version is far
    // above the running one, so the version decides before the type does.
    auto unsupported = attachmentWithoutMedia("public.png");
    unsupported->setMinimumSupportedVelloeVersion(1'000'000);
    EXPECT_TRUE(std::dynamic_pointer_cast<SVUnsupportedTextAttachmentWithFallbackImage>(
        SVTextAttachment::textAttachmentWithAttachment(unsupported)));
}

namespace {
// There are two forms of make, and only the longer one stores the index. With the shorter form the
// index stays 0, so a value of 7 shows which form was used.
class TokenController : public SVAbstractAttachmentViewController,
                        public SVAttachmentViewControllerInitializing {
public:
    static std::shared_ptr<TokenController> make(const std::shared_ptr<SVAbstractTextAttachment>&, bool,
                                                 const std::shared_ptr<NSLayoutManager>&, NSUInteger index) {
        auto controller = std::make_shared<TokenController>();
        controller->index = index;
        return controller;
    }
    static std::shared_ptr<TokenController> make(const std::shared_ptr<SVAbstractTextAttachment>&, bool,
                                                 const std::shared_ptr<NSLayoutManager>&) {
        return std::make_shared<TokenController>();
    }
    NSUInteger index = 0;
};
// It can be made in the same way as the shorter form above and lacks only the initializing
// protocol. A refusal to make it can therefore have no other cause.
class NotAdopting : public SVAbstractAttachmentViewController {
public:
    static std::shared_ptr<NotAdopting> make(const std::shared_ptr<SVAbstractTextAttachment>&, bool,
                                             const std::shared_ptr<NSLayoutManager>&) {
        return std::make_shared<NotAdopting>();
    }
};
} // namespace

TEST_F(AttachmentKindsTest, ControllersAreMadeOnlyOfClassesThatAdoptTheInitializingProtocol) {
    auto hashtag =
        SVInlineAttachment::newInlineAttachmentWithIdentifier("", kSVInlineAttachmentUTIHashtag, note);
    auto token = SVInlineTextAttachment::textAttachmentWithAttachment(hashtag);
    auto layoutManager = SVLayoutManager::make();
    SVUnregisterAttachmentViewControllerClass(SVInlineAttachmentViewControllerClassName);
    EXPECT_FALSE(newlyCreatedViewControllerForManualRendering(*token, false, layoutManager, 7))
        << "no class yet";

    // Registering replaces what was under the name, so the steps build on each other: no class
    // gives no controller, an adopting class gives one, and a class that does not adopt the
    // protocol gives none again.
    SVRegisterAttachmentViewControllerClass(
        SVAttachmentViewControllerClassOf<TokenController>(SVInlineAttachmentViewControllerClassName));
    auto controller = std::dynamic_pointer_cast<TokenController>(
        newlyCreatedViewControllerForManualRendering(*token, false, layoutManager, 7));
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->index, 7u) << "the form with the index is preferred";

    SVRegisterAttachmentViewControllerClass(
        SVAttachmentViewControllerClassOf<NotAdopting>(SVInlineAttachmentViewControllerClassName));
    EXPECT_FALSE(newlyCreatedViewControllerForManualRendering(*token, false, layoutManager, 7));

    // Store attachments have no controller of the framework's own.
    auto image =
        textAttachmentFor<SVImageTextAttachment>(attachmentWithMedia("public.png", "i.png", "png", {1, 1}));
    // The last controller class is still registered, but under the name for inline attachments,
    // which an image does not use.
    EXPECT_FALSE(newlyCreatedViewControllerForManualRendering(*image, false, layoutManager, NSNotFound));
}

TEST_F(AttachmentKindsTest, InlineBoundsSitBelowTheBaselineByTheViewsOffset) {
    auto hashtag =
        SVInlineAttachment::newInlineAttachmentWithIdentifier("", kSVInlineAttachmentUTIHashtag, note);
    hashtag->setAltText("#harbour");
    auto token = SVInlineTextAttachment::textAttachmentWithAttachment(hashtag);

    // With no layout manager behind the container there is no view to give a baseline offset, so
    // the bounds keep their origin at 0.
    const NSRect plain = token->attachmentBoundsForTextContainer(containerOfWidth(620), {}, {}, 0);
    EXPECT_EQ(plain.origin.y, 0) << "outside an SVLayoutManager: the framework's bounds";

    auto layoutManager = SVLayoutManager::make();
    auto container = containerOfWidth(620, layoutManager);
    // Asking for the bounds makes the view as a side effect. The lookup that follows does not
    // create one, so it finds a view only if this call came first.
    const NSRect bounds = token->attachmentBoundsForTextContainer(container, {}, {}, 3);
    auto view = std::dynamic_pointer_cast<SVInlineAttachmentView>(
        layoutManager->viewForTextAttachmentNoCreate(token));
    ASSERT_TRUE(view);
    // The offset is measured upwards from the view's bottom edge, so the origin is its negative:
    // an offset of 4 puts the bottom 4 points below the baseline. The second check pins the
    // number, since the first would also pass if both sides were wrong together.
    EXPECT_EQ(bounds.origin.y, -view->baselineOffsetFromBottom());
    EXPECT_EQ(bounds.origin.y, -4);
    EXPECT_EQ(bounds.size, view->frame().size);
    // The view is told the width without the padding, 620 - 2 * 5 = 610.
    EXPECT_EQ(view->textContainerWidth(), 610);
}

TEST_F(AttachmentKindsTest, PlacementMovesTheViewByTheMarginOfTheParagraphsDirection) {
    // The margins 4, 10, 2, 3 turn the frame (100, 50, 300, 120) into a width of 286, a height of
    // 115 and a y of 52 in every case. Only x differs: 104 with the leading margin, 110 with the
    // trailing one. The natural case takes 104 because the text holds just the attachment
    // character, which has no direction of its own.
    struct Case {
        const char* name;
        int32_t direction;
        NSRect expected;
    } cases[] = {
        {"left to right", TTWritingDirectionLeftToRight, {104, 52, 286, 115}},
        {"right to left", TTWritingDirectionRightToLeft, {110, 52, 286, 115}},
        {"natural (laid out left to right)", TTWritingDirectionNatural, {104, 52, 286, 115}},
    };
    // The layout manager here has no text view (the parent stands in for it), which it reports
    // as each view is added; nothing else may fail.
    SVAssertCapture withoutTextView;
    for (const auto& c : cases) {
        auto attachment = attachmentWithMedia("public.png", "i.png", "png", {100, 100});
        auto textAttachment = textAttachmentFor<SVImageTextAttachment>(attachment);
        textAttachment->setAttachmentBoundsMargins({4, 10, 2, 3});
        auto style = std::make_shared<TTMutableParagraphStyle>();
        style->setLayoutWritingDirection(c.direction);
        // The storage is a single character that carries both the attachment and the paragraph
        // style. The placement below passes index 0, which is where the layout manager finds the
        // style.
        auto storage = NSTextStorage::make(
            NSAttributedString(u"\uFFFC", {{NSAttachmentAttributeName, NSAny(textAttachment)},
                                           {TTAttributeNameParagraphStyle, NSAny(style)}}));
        auto layoutManager = SVLayoutManager::make();
        storage->addLayoutManager(layoutManager);
        auto parent = std::make_shared<NSView>(NSMakeRect(0, 0, 600, 600));
        auto view = SVAttachmentView::make(textAttachment, false);
        textAttachment->placeView(view, NSMakeRect(100, 50, 300, 120), parent, 0, layoutManager);
        EXPECT_EQ(view->frame(), c.expected) << c.name;
        EXPECT_EQ(view->superview(), parent) << c.name;
    }
    // The capture takes in all assertions of the loop, so an unexpected one would go unnoticed
    // without this check. Each failure has to be the missing text view.
    for (const auto& failure : withoutTextView.failures()) {
        EXPECT_EQ(failure.condition, "((this->svTextView()) != nil)") << failure.message;
    }
}

TEST_F(AttachmentKindsTest, InlineViewsTakeHitsOnlyWhileTheEditorHitTestsForADrag) {
    auto hashtag =
        SVInlineAttachment::newInlineAttachmentWithIdentifier("", kSVInlineAttachmentUTIHashtag, note);
    auto token = SVInlineTextAttachment::textAttachmentWithAttachment(hashtag);
    // The third case has no drag state, since the plain text view lacks the flag; its false there
    // is a filler. The flag is what separates the two editor cases.
    struct Case {
        const char* name;
        bool editor;
        bool hitTestingForDragging;
        bool hit;
    } cases[] = {
        {"editor, dragging", true, true, true},
        {"editor, clicking", true, false, false},
        {"read-only text view", false, false, false},
    };
    for (const auto& c : cases) {
        // Both branches need one type, so the editor double is converted to its base. The cast
        // after it reaches the flag again and yields null for the plain text view.
        auto host = c.editor ? std::static_pointer_cast<NSTextView>(
                                   EditorTextViewDouble::make(NSMakeRect(0, 0, 400, 400), nullptr))
                             : NSTextView::make(NSMakeRect(0, 0, 400, 400));
        if (auto editor = std::dynamic_pointer_cast<EditorTextViewDouble>(host))
            editor->hitTestingForDragging = c.hitTestingForDragging;
        auto view = SVInlineAttachmentView::make(token, false);
        view->setFrame(NSMakeRect(10, 10, 40, 16));
        host->addSubview(view);
        // The view covers x from 10 to 50 and y from 10 to 26, so the point (20, 15) is well
        // inside. A miss can then only come from the rule about dragging, not from the geometry.
        EXPECT_EQ(view->hitTest(NSMakePoint(20, 15)) == view, c.hit) << c.name;
    }
}

// A note's text can name an attachment whose row another device never sent, or a damaged store
// lost. Its place shows the view of an attachment that cannot be shown (a framed field with a
// symbol), not a blank, under the text's identifier; the damage is said once, naming note and
// attachment. An attachment of a newer version draws the fallback picture the store keeps.
TEST_F(AttachmentKindsTest, AnAttachmentTheStoreDoesNotHoldShowsTheViewOfOneThatCannotBeShown) {
    auto present = attachmentWithMedia("public.png", "a.png", "png", {10, 10});
    auto newer = attachmentWithoutMedia("public.png");
    newer->setMinimumSupportedVelloeVersion(1'000'000);
    // The decoder is global and stands in for real image reading: three bytes, such as "png",
    // become a picture of 40 x 20, and other data none. Those numbers return in the state of the
    // newer attachment's view. It has to be reset before the test ends.
    NSImage::setDataDecoder([](const NSData& data) -> std::shared_ptr<CGImage> {
        return data.length() == 3 ? CGImage::make(40, 20) : nullptr;
    });
    newer->setFallbackImageData(NSData::fromString("png"));
    // The identifier is new and no row is ever made for it. It enters the note only through the
    // text, in a text attachment built by hand.
    const std::string missingID = NSUUID().UUIDString();
    NSMutableAttributedString text;
    // The order of the three pieces fixes the indices used below: 0 is the attachment that is
    // present, 1 the missing one, 2 the one of a newer version.
    text.appendAttributedString(SVNote::attributedStringForAttachment(*present));
    text.appendAttributedString(NSAttributedString(
        std::u16string(1, TTAttachmentCharacter),
        {{TTNSAttachmentAttributeName, NSAny(TTAttachment::make(missingID, "public.png"))}}));
    text.appendAttributedString(SVNote::attributedStringForAttachment(*newer));
    note->setAttributedString(text);
    ASSERT_TRUE(context->save());
    (void)SVTakeStoreDamage();

    auto stage = this->stage(false);
    std::vector<std::shared_ptr<SVTextAttachment>> shown;
    // The stage's storage holds the text attachments made for display, and these are collected in
    // text order. A value of another class is passed over, so the count checked next also shows
    // that none of the three was left unconverted.
    stage.textStorage->enumerateAttribute(
        NSAttachmentAttributeName, NSMakeRange(0, stage.textStorage->length()),
        NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange, bool&) {
            if (auto textAttachment = value.object<SVTextAttachment>())
                shown.push_back(textAttachment);
        });
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_FALSE(shown[0]->isUnsupported());
    // The missing and the newer attachment share one kind and one view class. What tells them
    // apart is the view's state, checked further down.
    for (size_t at : {1u, 2u}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(std::dynamic_pointer_cast<SVUnsupportedTextAttachmentWithFallbackImage>(shown[at]));
        EXPECT_TRUE(shown[at]->isUnsupported());
        EXPECT_EQ(shown[at]->attachmentViewClass().name, "SVUnsupportedAttachmentView");
    }
    EXPECT_EQ(shown[1]->viewIdentifier(), missingID);

    auto missingView = std::dynamic_pointer_cast<SVUnsupportedAttachmentView>(
        stage.layoutManager->viewForTextAttachment(shown[1]));
    ASSERT_TRUE(missingView);
    EXPECT_EQ(missingView->viewIdentifier(), missingID);
    // The frame fixes the numbers in the drawing: the field fills 600 x 100, and the symbol of 32
    // x 32 is centred at (600 - 32) / 2 = 284 and (100 - 32) / 2 = 34.
    missingView->setFrame(NSMakeRect(0, 0, 600, 100));
    auto drawn = missingView->standin_recordDrawRect();
    ASSERT_TRUE(drawn);
    const std::string list = drawn->cgContext()->standin_dump();
    EXPECT_NE(list.find("fill rect(0,0,600,100)"), std::string::npos) << list;
    EXPECT_NE(list.find("image symbol:exclamationmark.triangle into (284,34,32,32)"), std::string::npos)
        << list;
    EXPECT_EQ(missingView->shownState(),
              "attachment missing from the store, symbol exclamationmark.triangle");

    auto newerView = std::dynamic_pointer_cast<SVUnsupportedAttachmentView>(
        stage.layoutManager->viewForTextAttachment(shown[2]));
    ASSERT_TRUE(newerView);
    EXPECT_EQ(newerView->shownState(), "unsupported attachment, fallback image 40x20");
    NSImage::setDataDecoder(nullptr);

    // Earlier damage was taken out before the stage was built, so this list holds only what
    // showing the note reported. One entry means that the missing attachment is reported once,
    // although its view was also made and drawn, and that the newer attachment does not count as
    // damage.
    auto said = SVTakeStoreDamage();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].message, "note \"\" (" + note->identifier() + "): attachment " + missingID +
                                   " is not in the store; shown as an attachment that cannot be shown");
    EXPECT_FALSE(said[0].unreadable);
}
