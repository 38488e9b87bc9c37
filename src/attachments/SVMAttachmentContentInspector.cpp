/*
 * Builds a debug window that shows the properties of one attachment and lets its summaries be
 * cleared. The interface registration creates the controls and gives them selector names, which
 * performAction maps to member functions. The debug action, the popup, the parent button, window
 * restoration and closing all go through setAttachment, which chooses what to show, refreshes the
 * controls, restarts a one-second timer and refills the popup. The window has to be loaded before
 * that, because the outlets come from its interface. Clearing a summary sets a flag that closing
 * the window turns into a delayed regeneration of metadata.
 */
#include "attachments/SVMAttachmentContentInspector.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "appkit/NSBox.h"
#include "appkit/NSButton.h"
#include "appkit/NSControl.h"
#include "appkit/NSImage.h"
#include "appkit/NSImageView.h"
#include "appkit/NSNib.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSPopUpButton.h"
#include "appkit/NSTextField.h"
#include "appkit/NSWindow.h"
#include "appkit/NSWorkspace.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVAttachmentZiravazGenerator.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSStringFormat.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentDescriptions.h"
#include "velloe_shared/SVAttachmentInlineDrawingModel.h"
#include "velloe_shared/SVDrawing.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_ui/SVGalleryAttachmentImages.h"
#include <fmt/format.h>
#include <sys/stat.h>

namespace {

// Shown wherever a value is absent, and also the text a label starts with before its first
// refresh.
const std::string kNil = "nil";
const std::string kNoteContentType = "com.corvane.velloe.note";

std::string orNil(const std::optional<std::string>& value) {
    return value ? *value : kNil;
}

// Strips spaces, tabs and line ends from both sides and keeps nil apart from blank: nil stays nil,
// while a string of blanks becomes an empty string. For "  a b \n" the first kept index is 2 and
// the last is 4, so three characters, "a b", are returned.
std::optional<std::string> trimmedValue(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    const auto first = value->find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = value->find_last_not_of(" \t\r\n");
    return value->substr(first, last - first + 1);
}

std::shared_ptr<NSManagedObjectContext> sharedManagedObjectContext() {
    auto shared = SVNoteContext::sharedContext();
    return shared ? shared->managedObjectContext() : nullptr;
}

// The lookup runs through the context's performAndWait, so the caller blocks until it is done and
// the references captured by the lambda stay valid. An empty identifier or a missing context gives
// null without a lookup.
std::shared_ptr<SVAttachment> attachmentWithIdentifier(const std::string& identifier) {
    auto context = sharedManagedObjectContext();
    if (!context || identifier.empty())
        return nullptr;
    return context->performAndWait(
        [&] { return SVAttachment::attachmentWithIdentifier(identifier, *context); });
}

std::shared_ptr<NSTextField> field(NSNibBuilderContext& context, NSView& parent, CGFloat y) {
    auto label = context.add(NSTextField::labelWithString(kNil));
    label->setFrame(NSMakeRect(8, y, 480, 18));
    parent.addSubview(label);
    return label;
}

std::shared_ptr<NSButton> button(NSNibBuilderContext& context, NSView& parent, const std::string& title,
                                 CGFloat y) {
    auto made = context.add(std::make_shared<NSButton>(NSMakeRect(500, y, 160, 22)));
    made->setTitle(title);
    parent.addSubview(made);
    return made;
}

// Registered for the debug menu's "Inspect Attachment".
const bool inspectRegistered = [] {
    SVAttachmentViewDebugActions::shared().inspectAttachment =
        [](const std::shared_ptr<SVAttachment>& attachment) {
            // The window is asked for before the attachment is set: that loads the interface and
            // fills the outlets, without which the first refresh would have no controls to write
            // to.
            auto inspector = SVMAttachmentContentInspector::sharedAttachmentContentInspector();
            if (auto window = inspector->window())
                window->makeKeyAndOrderFront(nullptr);
            inspector->setAttachment(attachment);
        };
    return true;
}();

} // namespace

// ---- The interface file ----

static const NSNibRegistration
    inspectorInterface(SVMAttachmentContentInspectorNibName, [](NSNibBuilderContext& c) {
        // The interface only fits an inspector as its owner; with any other owner the build
        // reports failure before it creates anything.
        auto owner = c.ownerAs<SVMAttachmentContentInspector>();
        if (!owner)
            return false;
        auto window = c.addTopLevel(NSWindow::make(NSMakeRect(0, 0, 680, 720)));
        window->setTitle("Attachment Inspector");
        auto content = c.add(std::make_shared<NSView>(NSMakeRect(0, 0, 680, 720)));
        window->setContentView(content);
        // The outlets are gathered in a local and handed to the owner in one go at the end, so the
        // owner does not see a half-filled set.
        SVMAttachmentContentInspector::Outlets o;
        o.contentView = content;
        CGFloat y = 690;
        // Gives the rows of the left column from the top down, moving before it returns: starting
        // from 690, the first label sits at 668 and the thirteenth at 404. The text fields, boxes
        // and popup draw from the same counter, so adding a row shifts all that follow; the popup,
        // as the 22nd row, ends at 206.
        auto next = [&y] { return y -= 22; };
        for (auto* label :
             {&o.attachmentTitleLabel, &o.attachmentIdentifierLabel, &o.attachmentUserTitleLabel,
              &o.noteTitleLabel, &o.noteIdentifierLabel, &o.utiLabel, &o.typeLabel, &o.rectLabel,
              &o.orientationLabel, &o.quadLabel, &o.parentTitleLabel, &o.parentIdLabel, &o.urlLabel})
            *label = field(c, *content, next());
        for (auto* text :
             {&o.summaryTextView, &o.handwritingSummaryTextView, &o.imageClassificationSummaryTextView,
              &o.ocrSummaryTextView, &o.additionalIndexableTextView}) {
            *text = field(c, *content, next());
            (*text)->setEditable(true);
        }
        o.imageView = c.add(std::make_shared<NSImageView>(NSMakeRect(500, 560, 160, 120)));
        o.noteTitleImageView = c.add(std::make_shared<NSImageView>(NSMakeRect(490, 600, 16, 16)));
        o.noteIdentifierImageView = c.add(std::make_shared<NSImageView>(NSMakeRect(490, 580, 16, 16)));
        for (auto& image : {o.imageView, o.noteTitleImageView, o.noteIdentifierImageView})
            content->addSubview(image);
        for (auto* box : {&o.handwritingSummaryBox, &o.imageClassificationSummaryBox, &o.ocrSummaryBox}) {
            *box = c.add(std::make_shared<NSBox>(NSMakeRect(8, next(), 480, 20)));
            content->addSubview(*box);
        }
        o.subAttachmentsPopupButton = c.add(std::make_shared<NSPopUpButton>(NSMakeRect(8, next(), 480, 22)));
        content->addSubview(o.subAttachmentsPopupButton);
        CGFloat by = 500;
        // The button column has its own counter with a step of 26, so the seven buttons run from
        // 474 down to 318, beneath the image view that starts at 560.
        auto nextButton = [&by] { return by -= 26; };
        o.generatePKDrawingDataButton = button(c, *content, "Save Drawing Data", nextButton());
        o.urlButton = button(c, *content, "Copy Path", nextButton());
        o.clearSummaryButton = button(c, *content, "Clear Summary", nextButton());
        o.clearHandwritingSummaryButton = button(c, *content, "Clear Handwriting", nextButton());
        o.clearImageClassificationSummaryButton = button(c, *content, "Clear Classification", nextButton());
        o.clearOcrSummaryButton = button(c, *content, "Clear OCR", nextButton());
        o.inspectButton = button(c, *content, "Inspect Parent", nextButton());
        // Target and action: the inspector answers the selectors by name.
        const std::pair<std::shared_ptr<NSControl>, const char*> actions[] = {
            {o.urlButton, "urlButtonPressed:"},
            {o.generatePKDrawingDataButton, "savePKDrawingDataButtonPressed:"},
            {o.inspectButton, "inspectParentButtonPressed:"},
            {o.subAttachmentsPopupButton, "subAttachmentsPopupButtonDidChange:"},
            {o.clearSummaryButton, "clearSummaryButtonPressed:"},
            {o.clearHandwritingSummaryButton, "clearHandwritingSummaryButtonPressed:"},
            {o.clearImageClassificationSummaryButton, "clearImageClassificationSummaryButtonPressed:"},
            {o.clearOcrSummaryButton, "clearOcrSummaryButtonPressed:"},
        };
        // The selector strings must match the keys of inspectorActions() exactly, colon included.
        // A name that is missing there is passed on to the base class instead of reaching a
        // handler here. The loop also has to run before the outlets are moved into the owner.
        for (const auto& [control, selector] : actions) {
            control->setTarget(owner);
            control->setAction(selector);
        }
        owner->setOutlets(std::move(o));
        owner->setWindow(window);
        return true;
    });

// ---- The inspector ----

std::shared_ptr<SVMAttachmentContentInspector>
SVMAttachmentContentInspector::sharedAttachmentContentInspector() {
    // Created on first use and kept until the program ends. It must be owned by a shared_ptr,
    // since the timer and the close observer are set up through shared_from_this().
    static std::shared_ptr<SVMAttachmentContentInspector> shared =
        std::make_shared<SVMAttachmentContentInspector>();
    return shared;
}

// The run loop and the notification center can outlive the inspector, so the timer is invalidated
// and the observer removed here; their callbacks hold weak pointers and would otherwise keep
// firing for nothing.
SVMAttachmentContentInspector::~SVMAttachmentContentInspector() {
    stopTimer();
    if (_closeObserver)
        NSNotificationCenter::defaultCenter()->removeObserver(_closeObserver);
}

void SVMAttachmentContentInspector::windowDidLoad() {
    NSWindowController::windowDidLoad();
    auto window = windowIfLoaded();
    std::weak_ptr<SVMAttachmentContentInspector> weakSelf =
        std::static_pointer_cast<SVMAttachmentContentInspector>(shared_from_this());
    // The observer holds the window and the inspector weakly, so being registered does not keep
    // either of them alive.
    std::weak_ptr<NSWindow> weakWindow = window;
    _closeObserver = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSWindowWillCloseNotification, NSAny(), nullptr,
        [weakSelf, weakWindow](const NSNotification& notification) {
            // The observer is registered without an object and therefore hears about other windows
            // too; the comparison lets through just the closing of the inspector's own window.
            auto window = weakWindow.lock();
            if (!window || notification.objectAs<NSWindow>() != window)
                return;
            if (auto inspector = weakSelf.lock())
                inspector->windowWillClose();
        });
    if (window)
        window->setRestorationClass("SVMAttachmentContentInspector");
    auto icon = NSWorkspace::sharedWorkspace()->iconForContentType(kNoteContentType);
    if (_outlets.noteTitleImageView)
        _outlets.noteTitleImageView->setImage(icon);
    if (_outlets.noteIdentifierImageView)
        _outlets.noteIdentifierImageView->setImage(icon);
}

// Can be called when no timer is running. Invalidating matters as well as dropping the pointer,
// because the run loop keeps a scheduled repeating timer going by itself.
void SVMAttachmentContentInspector::stopTimer() {
    if (_timer)
        _timer->invalidate();
    _timer = nullptr;
}

void SVMAttachmentContentInspector::setAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    // An attachment with pages is represented by its first page: for one with pages P1 and P2, P1
    // is displayed while the popup lists both. One without pages is displayed itself, and null
    // empties the window.
    std::shared_ptr<SVAttachment> chosen = attachment;
    if (attachment) {
        auto pages = attachment->subAttachments();
        if (!pages.empty())
            chosen = pages.front();
    }
    _attachment = chosen;
    // The old timer and the path of a saved drawing belong to the previous attachment. Both go
    // before the refresh, or the URL label would show the old path for the new attachment.
    stopTimer();
    _overrideMediaURLString.reset();
    updateViewsToMatchAttachment();
    if (attachment) {
        // The timer reads the attachment again every second, so changes made elsewhere appear
        // without reopening the window. It captures the inspector weakly and is not started when
        // there is nothing to show.
        std::weak_ptr<SVMAttachmentContentInspector> weakSelf =
            std::static_pointer_cast<SVMAttachmentContentInspector>(shared_from_this());
        _timer = NSTimer::scheduledTimerWithTimeInterval(1.0, true, [weakSelf](NSTimer&) {
            if (auto inspector = weakSelf.lock())
                inspector->updateViewsToMatchAttachment();
        });
    }
    // The popup gets the attachment that was passed in, not the chosen page, because it needs the
    // full list of pages.
    setUpSubAttachmentsButtonForAttachment(attachment);
    // Tells AppKit that the saved state is out of date, so that the identifier gets encoded again
    // for the new attachment.
    if (auto window = windowIfLoaded())
        window->invalidateRestorableState();
}

// Rewrites the controls from the current attachment and keeps no state of its own, so the timer
// can repeat it freely. Outlets may be null and are checked before use; with no attachment the
// labels fall back to "nil".
void SVMAttachmentContentInspector::updateViewsToMatchAttachment() {
    const auto& o = _outlets;
    auto a = _attachment;
    auto set = [](const std::shared_ptr<NSTextField>& label, const std::optional<std::string>& value) {
        if (label)
            label->setStringValue(orNil(value));
    };
    set(o.attachmentTitleLabel, a ? a->title() : std::nullopt);
    set(o.attachmentIdentifierLabel, a ? std::optional(a->identifier()) : std::nullopt);
    set(o.attachmentUserTitleLabel, a ? a->userTitle() : std::nullopt);
    if (o.imageView) {
        std::shared_ptr<NSImage> image =
            a ? SVGalleryAttachmentImageForSubAttachment(a, true, true) : nullptr;
        // If the gallery gives no image, the attachment's fallback image data is tried; if that is
        // missing too, null is set and the view is emptied.
        if (!image && a) {
            if (auto data = a->fallbackImageData())
                image = NSImage::imageWithData(*data);
        }
        o.imageView->setImage(image);
    }
    auto note = a ? a->note() : nullptr;
    set(o.noteTitleLabel, note ? std::optional<std::string>(note->title()) : std::nullopt);
    set(o.noteIdentifierLabel, note ? std::optional(note->identifier()) : std::nullopt);
    set(o.utiLabel, a ? std::optional(a->typeUTI()) : std::nullopt);
    set(o.typeLabel, a ? std::optional(NSStringFromSVAttachmentType(a->attachmentType())) : std::nullopt);
    if (a) {
        // Doubled braces are literal braces in the format string, so an origin of (0, 0) and a
        // size of 640 by 480 reads {{0, 0}, {640, 480}}.
        const NSRect r = a->bounds();
        set(o.rectLabel, fmt::format("{{{{{:g}, {:g}}}, {{{:g}, {:g}}}}}", r.origin.x, r.origin.y,
                                     r.size.width, r.size.height));
        set(o.orientationLabel, NSStringFromSVImageClassOrientation(a->orientation()));
        auto quad = a->croppingQuad();
        set(o.quadLabel, quad ? trimmedValue(quad->description()) : std::nullopt);
    } else {
        set(o.rectLabel, std::nullopt);
        set(o.orientationLabel, std::nullopt);
        set(o.quadLabel, std::nullopt);
    }
    auto parent = a ? a->parentAttachment() : nullptr;
    set(o.parentTitleLabel, parent ? parent->title() : std::nullopt);
    set(o.parentIdLabel, parent ? std::optional(parent->identifier()) : std::nullopt);

    struct Summary {
        std::shared_ptr<NSTextField> view;
        std::optional<std::string> value;
        std::shared_ptr<NSButton> clear;
    };
    // Pairs each summary with its field and its clear button, so that one loop serves them all.
    // The additional indexable text has no clear button, hence the null at the end of its row.
    const Summary summaries[] = {
        {o.summaryTextView, a ? a->summary() : std::nullopt, o.clearSummaryButton},
        {o.handwritingSummaryTextView, a ? a->handwritingSummary() : std::nullopt,
         o.clearHandwritingSummaryButton},
        {o.imageClassificationSummaryTextView, a ? a->imageClassificationSummary() : std::nullopt,
         o.clearImageClassificationSummaryButton},
        {o.ocrSummaryTextView, a ? a->ocrSummary() : std::nullopt, o.clearOcrSummaryButton},
        {o.additionalIndexableTextView, a ? a->additionalIndexableText() : std::nullopt, nullptr},
    };
    // A field that already shows the value is left alone, which matters because this loop runs
    // every second.
    for (const auto& summary : summaries) {
        // A nil value never equals the text shown.
        if (summary.view && (!summary.value || *summary.value != summary.view->stringValue()))
            summary.view->setStringValue(orNil(trimmedValue(summary.value)));
        // The button follows whether a value exists, not whether it has visible text: a summary of
        // two spaces leaves the field empty but can still be cleared.
        if (summary.clear)
            summary.clear->setEnabled(trimmedValue(summary.value).has_value());
    }
    if (o.handwritingSummaryBox)
        o.handwritingSummaryBox->setTitle(NSStringWithFormat(
            "Handwriting Summary (v%@)", std::to_string(a ? a->handwritingSummaryVersion() : 0)));
    if (o.imageClassificationSummaryBox)
        o.imageClassificationSummaryBox->setTitle(NSStringWithFormat(
            "Image Classification (v%@)", std::to_string(a ? a->imageClassificationSummaryVersion() : 0)));
    if (o.ocrSummaryBox)
        o.ocrSummaryBox->setTitle(
            NSStringWithFormat("OCR Summary (v%@)", std::to_string(a ? a->ocrSummaryVersion() : 0)));

    // The path of a saved drawing wins over the attachment's own location and has to be looked at
    // on each refresh, or the timer would replace it within a second. After it come the address of
    // a URL attachment and then the path of the media file.
    std::optional<std::string> url = _overrideMediaURLString;
    if (!url && a) {
        if (a->isURL()) {
            url = a->urlString();
        } else if (auto media = a->media()) {
            if (auto mediaURL = media->mediaURL())
                url = mediaURL->path();
        }
    }
    set(o.urlLabel, url);
    if (o.inspectButton)
        o.inspectButton->setHidden(parent == nullptr);
    // The button is offered just for inline drawings of this type, the ones whose data the save
    // action tries to extract.
    if (o.generatePKDrawingDataButton)
        o.generatePKDrawingDataButton->setHidden(!a ||
                                                 a->attachmentType() != SVAttachmentTypeInlineDrawingV1);
}

void SVMAttachmentContentInspector::setUpSubAttachmentsButtonForAttachment(
    const std::shared_ptr<SVAttachment>& attachment) {
    auto popup = _outlets.subAttachmentsPopupButton;
    if (!popup)
        return;
    popup->removeAllItems();
    auto parent = attachment ? attachment->parentAttachment() : nullptr;
    auto pages = attachment ? attachment->subAttachments() : std::vector<std::shared_ptr<SVAttachment>>{};
    // With neither pages nor a parent there is nothing to switch to, so the popup holds a single
    // "nil" entry and is disabled.
    if (!attachment || (pages.empty() && !parent)) {
        popup->addItemWithTitle(kNil);
        popup->setEnabled(false);
        return;
    }
    if (parent) {
        // The inspected page goes first so that the popup opens on it, and is skipped in the loop
        // so that it is not listed twice. With pages A, B and C and B inspected, the entries are
        // B, A, C.
        popup->addItemWithTitle(attachment->identifier());
        for (auto& sibling : parent->subAttachments()) {
            if (sibling != attachment)
                popup->addItemWithTitle(sibling->identifier());
        }
    } else {
        for (auto& page : pages)
            popup->addItemWithTitle(page->identifier());
    }
    popup->setEnabled(true);
}

void SVMAttachmentContentInspector::windowWillClose() {
    if (!isWindowLoaded())
        return;
    // Setting null stops the refresh, empties the controls and removes the identifier from the
    // state to be restored, so a closed inspector is not tied to an attachment any more.
    setAttachment(nullptr);
    stopTimer();
    if (auto window = windowIfLoaded())
        window->invalidateRestorableState();
    if (!_regenerateMetadataOnClose)
        return;
    // The flag is reset before the work is scheduled, so one round of clearing leads to one
    // regeneration, however often the window is closed afterwards.
    _regenerateMetadataOnClose = false;
    // The context is looked up when the delayed block runs, not when it is scheduled; if there is
    // none by then, nothing is generated.
    dispatchMainAfterDelay(1.0, [] {
        if (auto context = sharedManagedObjectContext())
            SVAttachmentZiravazGenerator::sharedGenerator()
                ->generateMissingOrOutdatedAttachmentMetaDataIfNeededInContext(context);
    });
}

// Stores the identifier of the attachment on display, which is the page when one was chosen. With
// nothing on display the dictionary is empty, and restoring from it ends early for lack of the
// key.
NSDictionary SVMAttachmentContentInspector::windowWillEncodeRestorableState() const {
    if (!_attachment)
        return {};
    return {{SVMAttachmentContentInspectorRestorationKey, NSAny(_attachment->identifier())}};
}

void SVMAttachmentContentInspector::restoreWindowWithIdentifier(
    const std::string& identifier, const NSDictionary& state,
    const std::function<void(const std::shared_ptr<NSWindow>&, const std::shared_ptr<NSError>&)>&
        completionHandler) {
    (void)identifier;
    auto found = state.find(SVMAttachmentContentInspectorRestorationKey);
    auto attachmentIdentifier = found != state.end() ? found->second.string() : std::nullopt;
    // Without a usable identifier there is no window to bring back; the handler is still called,
    // with null for both arguments, so the restoration can finish.
    if (!attachmentIdentifier) {
        if (completionHandler)
            completionHandler(nullptr, nullptr);
        return;
    }
    auto inspector = sharedAttachmentContentInspector();
    // Loading the window comes first here too, so that the outlets exist when the attachment is
    // set. An identifier that no longer matches an attachment gives an empty inspector, not a
    // failed restoration.
    auto window = inspector->window();
    inspector->setAttachment(attachmentWithIdentifier(*attachmentIdentifier));
    inspector->updateViewsToMatchAttachment();
    inspector->setRegenerateMetadataOnClose(false);
    if (completionHandler)
        completionHandler(window, nullptr);
}

// ---- Actions ----

namespace {
using InspectorAction = void (SVMAttachmentContentInspector::*)();
// The counterpart of the selector names given to the controls. The map is built once, on first
// use; a new action needs an entry here as well as one in the interface.
const std::map<std::string, InspectorAction>& inspectorActions() {
    static const std::map<std::string, InspectorAction> actions{
        {"urlButtonPressed:", &SVMAttachmentContentInspector::urlButtonPressed},
        {"savePKDrawingDataButtonPressed:", &SVMAttachmentContentInspector::savePKDrawingDataButtonPressed},
        {"inspectParentButtonPressed:", &SVMAttachmentContentInspector::inspectParentButtonPressed},
        {"subAttachmentsPopupButtonDidChange:",
         &SVMAttachmentContentInspector::subAttachmentsPopupButtonDidChange},
        {"clearSummaryButtonPressed:", &SVMAttachmentContentInspector::clearSummaryButtonPressed},
        {"clearHandwritingSummaryButtonPressed:",
         &SVMAttachmentContentInspector::clearHandwritingSummaryButtonPressed},
        {"clearImageClassificationSummaryButtonPressed:",
         &SVMAttachmentContentInspector::clearImageClassificationSummaryButtonPressed},
        {"clearOcrSummaryButtonPressed:", &SVMAttachmentContentInspector::clearOcrSummaryButtonPressed},
    };
    return actions;
}
} // namespace

bool SVMAttachmentContentInspector::respondsToAction(const std::string& selector) const {
    return inspectorActions().contains(selector) || NSWindowController::respondsToAction(selector);
}

// The handlers take no arguments, so the sender is dropped for them and passed on only when the
// base class handles the selector.
bool SVMAttachmentContentInspector::performAction(const std::string& selector, const id& sender) {
    auto found = inspectorActions().find(selector);
    if (found == inspectorActions().end())
        return NSWindowController::performAction(selector, sender);
    (this->*(found->second))();
    return true;
}

void SVMAttachmentContentInspector::urlButtonPressed() {
    auto pasteboard = NSPasteboard::generalPasteboard();
    // AppKit expects the pasteboard to be cleared before new contents are written to it. The text
    // comes from the label, not from the attachment, so after a drawing has been saved its new
    // path is what gets copied.
    pasteboard->clearContents();
    const std::string path = _outlets.urlLabel ? _outlets.urlLabel->stringValue() : "";
    if (!path.empty())
        (void)pasteboard->setPropertyList(NSAny(NSArray{NSAny(path)}), NSPasteboardTypeString);
}

void SVMAttachmentContentInspector::inspectParentButtonPressed() {
    if (auto parent = _attachment ? _attachment->parentAttachment() : nullptr)
        setAttachment(parent);
}

void SVMAttachmentContentInspector::subAttachmentsPopupButtonDidChange() {
    auto popup = _outlets.subAttachmentsPopupButton;
    if (!popup)
        return;
    // The popup's titles are the identifiers themselves, which is why the selected title can be
    // looked up directly. If the lookup fails, the current attachment stays on display.
    if (auto found = attachmentWithIdentifier(popup->titleOfSelectedItem()))
        setAttachment(found);
}

// Applies one clearing function to the inspected attachment and, if asked, to its parent, marks
// each as changed and saves once for both. The local pointer keeps the attachment alive
// throughout.
void SVMAttachmentContentInspector::clearSummaries(const std::function<void(SVAttachment&)>& clear,
                                                   bool parentToo) {
    auto attachment = _attachment;
    if (!attachment)
        return;
    auto context = attachment->managedObjectContext();
    auto apply = [&] {
        clear(*attachment);
        attachment->attachmentDidChange();
        if (parentToo) {
            if (auto parent = attachment->parentAttachment()) {
                clear(*parent);
                parent->attachmentDidChange();
            }
        }
        if (context)
            (void)sv_save(*context);
    };
    // The block captures locals by reference, which is valid because this call waits for it to
    // finish. An attachment without a context is changed directly and nothing is saved.
    if (context)
        context->performBlockAndWait(apply);
    else
        apply();
    // Refreshes at once instead of waiting for the timer. The flag then has the missing metadata
    // generated again after the window is closed, so the cleared state stays visible while it is
    // open.
    updateViewsToMatchAttachment();
    _regenerateMetadataOnClose = true;
}

// The plain summary is the one kind that is cleared on the parent as well; the other three are
// cleared on the inspected attachment alone.
void SVMAttachmentContentInspector::clearSummaryButtonPressed() {
    clearSummaries([](SVAttachment& a) { a.setSummary(std::nullopt); }, true);
}

void SVMAttachmentContentInspector::clearHandwritingSummaryButtonPressed() {
    clearSummaries([](SVAttachment& a) { a.setHandwritingSummary(std::nullopt); }, false);
}

void SVMAttachmentContentInspector::clearImageClassificationSummaryButtonPressed() {
    clearSummaries([](SVAttachment& a) { a.setImageClassificationSummary(std::nullopt); }, false);
}

void SVMAttachmentContentInspector::clearOcrSummaryButtonPressed() {
    clearSummaries([](SVAttachment& a) { a.setOcrSummary(std::nullopt); }, false);
}

std::string SVMAttachmentContentInspector::privateTemporaryFolder() {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] {
        // A folder of this process's own, readable only by the user: no other program can
        // plant a link or a file under the name the data is written to.
        std::filesystem::path candidate = std::filesystem::path(NSTemporaryDirectory()) /
                                          ("SVMAttachmentContentInspector-" + NSUUID().UUIDString());
        // mkdir fails if the name already exists, so success means the folder was newly made by
        // this call. On failure the string stays empty, and because the block runs once per
        // process there is no second try; callers must check for an empty result.
        if (::mkdir(candidate.c_str(), 0700) == 0)
            folder = candidate.string();
        else
            SVLog::ui().error("Cannot make the inspector's temporary folder");
    });
    return folder;
}

void SVMAttachmentContentInspector::savePKDrawingDataButtonPressed() {
    auto model = _attachment ? _attachment->drawingModel() : nullptr;
    // The drawing is rebuilt from the mergeable data, so saving needs an attachment with a drawing
    // model. If any link in that chain is missing, the action asserts and leaves the label and the
    // override untouched.
    auto drawing = model ? model->newDrawingFromMergeableData() : nullptr;
    if (!drawing) {
        SVAssertNotNil(drawing);
        return;
    }
    const NSData data = drawing->dataRepresentation();
    if (data.empty()) {
        handleFailedAssertWithCondition("((data) != nil)", __PRETTY_FUNCTION__, true, false,
                                        "Expected non-nil value for '%s'", "data");
        return;
    }
    const std::string folder = privateTemporaryFolder();
    if (folder.empty())
        return;
    const std::string path = (std::filesystem::path(folder) / "Drawing.pkdrawingdata").string();
    // The file name is fixed, so each save replaces the one before. The error is ignored because
    // on the first save there is no file to remove.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (auto written = NSDataWriteToFile(data, path, true); !written) {
        SVLog::ui().error("Cannot save the drawing's data: %@", written.error().description());
        return;
    }
    // The label is set for immediate effect and the override for the refreshes that follow; with
    // the label alone, the next timer tick would bring back the attachment's own location.
    if (_outlets.urlLabel)
        _outlets.urlLabel->setStringValue(path);
    _overrideMediaURLString = path;
}
