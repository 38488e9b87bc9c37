#pragma once
// The common attachment view, base of every attachment view of the system (image, movie, PDF,
// drawing, gallery, brick, table). It turns a click into selection of the attachment's character
// in the text, a double click into opening the attachment and a control-click into the
// attachment's context menu; it opens attachments, alerts about unsupported ones, switches the
// note between large and small images, serves the preview panel, and makes the attachment's
// sharing picker controller (none for a view rendered manually, for printing or a drag image).
//
// Subclasses are made in two steps so that the overridable set-up runs on the finished object:
//   auto view = SVAttachmentView::makeView<SVMyView>(frame, textAttachment, forManualRendering);
#include "attachments/SVAttachmentLayoutManager.h"
#include "foundation/NSGeometry.h"
#include "velloe_ui/SVBaseAttachmentView.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class NSEvent;
class NSLayoutManager;
class NSMenu;
class NSRegularExpression;
class NSSharingServicePicker;
class NSTextView;
class NSWindow;
class SVAbstractTextAttachment;
class SVAttachment;
class SVAttachmentSharingServicePickerController;
class SVServicesRolloverView;
class SVTextAttachment;

// initWithTextAttachment:forManualRendering: — views made by class for a text attachment have
// static make(textAttachment, forManualRendering).
class SVAttachmentViewInitializing {
public:
    virtual ~SVAttachmentViewInitializing() = default;
};

// The rectangle of the drawn content in the superview's coordinates.
class SVAttachmentViewContentFrame {
public:
    virtual ~SVAttachmentViewContentFrame() = default;
    virtual NSRect frameForContent() const = 0;
};

// Titles of the context menu (looked up in the main bundle's string table).
extern const std::string SVAttachmentMenuShowScansTitle;
extern const std::string SVAttachmentMenuViewAsLargeImagesTitle;
extern const std::string SVAttachmentMenuViewAsSmallImagesTitle;
extern const std::string SVAttachmentMenuRenameTitle;
extern const std::string SVAttachmentMenuQuickLookTitle;
extern const std::string SVAttachmentMenuOpenWithOptrixTitle;
extern const std::string SVAttachmentMenuExportAsPDFTitle;
extern const std::string SVAttachmentMenuDebugTitle;

// Notification posted (no object) after the view type changed while link-presentation cards are
// on: cards size themselves again.
extern const std::string SVAttachmentBrickViewLPDidChangeSizeNotification;

class SVAttachmentView : public SVBaseAttachmentView,
                         public SVAttachmentViewInitializing,
                         public SVAttachmentViewContentFrame,
                         public SVContentSizeCategoryObserving {
public:
    // The layout manager sends this to every attachment view when the text size changes; kinds
    // whose layout follows the text size override it.
    void contentSizeCategoryDidChange() override {}
    // initWithTextAttachment:forManualRendering: (frame 0, 0, 300, 100).
    static std::shared_ptr<SVAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering);
    // initWithFrame:andTextAttachment:forManualRendering:, the designated initializer.
    static std::shared_ptr<SVAttachmentView>
    makeWithFrame(NSRect frame, const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                  bool forManualRendering);
    // initWithAttachment:actionWindow: a text attachment is made for the store attachment.
    static std::shared_ptr<SVAttachmentView>
    makeWithAttachment(const std::shared_ptr<SVAttachment>& attachment,
                       const std::shared_ptr<NSWindow>& actionWindow);
    // Constructs V(frame) and runs the initialisation steps on it.
    template <class V>
    [[nodiscard]] static std::shared_ptr<V>
    makeView(NSRect frame, const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
             bool forManualRendering) {
        auto view = std::make_shared<V>(frame);
        view->initWithTextAttachment(textAttachment, forManualRendering);
        return view;
    }

    explicit SVAttachmentView(NSRect frame = NSMakeRect(0, 0, 300, 100)) : SVBaseAttachmentView(frame) {}
    // Leaves the default notification centre (subclasses observe there).
    ~SVAttachmentView() override;

    // ---- Properties ----
    bool forManualRendering() const { return _forManualRendering; }
    bool insideScrapleaf() const { return _insideScrapleaf; }
    virtual void setInsideScrapleaf(bool inside) { _insideScrapleaf = inside; }
    // The window for prompts: the one set, else the view's own window.
    std::shared_ptr<NSWindow> actionWindow() const;
    void setActionWindow(std::shared_ptr<NSWindow> window) { _actionWindow = std::move(window); }
    std::shared_ptr<SVAttachmentSharingServicePickerController> sharingServicePickerController() const {
        return _sharingServicePickerController;
    }
    void setSharingServicePickerController(
        std::shared_ptr<SVAttachmentSharingServicePickerController> controller) {
        _sharingServicePickerController = std::move(controller);
    }
    // For accessibility: the picker controller's rollover view and picker.
    std::shared_ptr<SVServicesRolloverView> svaxServicesRolloverView() const;
    std::shared_ptr<NSSharingServicePicker> svaxSharingServicePicker() const;
    // The find pattern the layout manager hands down.
    std::shared_ptr<NSRegularExpression> highlightPatternRegex() const { return _highlightPatternRegex; }
    virtual void setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) {
        _highlightPatternRegex = std::move(regex);
    }
    // The note editor's text view when it is the superview; nullptr otherwise (in the preview).
    virtual std::shared_ptr<NSTextView> textView() const;

    // ---- Hooks for subclasses ----
    // Foreground alpha 1 and a layer; the flag (the note shows small images) is for subclasses.
    virtual void sharedInit(bool showsSmallImages);
    virtual void setupEventHandling() {}
    virtual void setupConstraints() {}
    virtual void prepareForPrinting() {}
    // Both make a new sharing picker controller (setupForMarkup).
    void didChangeAttachment() override;
    void didChangeMedia() override;
    // Unless rendering manually: a new sharing picker controller for this view and attachment.
    void setupForMarkup();
    virtual bool shouldSelectOnClick() const { return true; }
    virtual bool shouldOpenAttachmentOnDoubleClick() const { return true; }
    NSRect frameForContent() const override { return frame(); }

    // ---- Events ----
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    // Swallowed: the platform's mouse-up is not called.
    void mouseUp(const std::shared_ptr<NSEvent>& event) override { (void)event; }
    bool acceptsFirstResponder() const override { return false; }
    // gestureRecognizer:shouldAttemptToRecognizeWithEvent: for recognizers subclasses install:
    // NO for a click the rollover view takes, else YES unless the control key is held.
    bool gestureRecognizer(const id& recognizer,
                           const std::shared_ptr<NSEvent>& shouldAttemptToRecognizeWithEvent);
    // The click-selection rules (modifier keys of the moment, location of the event).
    virtual void selectAttachmentView(const std::shared_ptr<NSEvent>& event);
    // The cursor rectangle: the bounds inset horizontally by the leading and trailing margins on
    // each side when they are wider than both together, else the bounds.
    NSRect boundsToUseForCursorRect() const;

    // ---- Actions ----
    // The open rules: unsupported (alert), not ready, password protected (opened on the next
    // turn of the main queue after a detour through a background queue).
    virtual void didTapAttachment(const id& sender);
    void openAttachmentView(const id& sender) {
        didTapAttachment(self<NSObject>());
        (void)sender;
    }
    // Alerts when unsupported (and goes on), then opens the preview item URL with the workspace.
    virtual void openAttachment();
    void openAttachmentInOptrix();
    // The general pasteboard gets the identifier of the item's represented attachment.
    void copyUUID(const id& sender);
    // Debug actions that open windows of other parts (see SVAttachmentViewDebugActions).
    void inspectAttachment(const id& sender);
    void divergeCryptoKey(const id& sender);
    void changeCreationDate(const id& sender);
    void changeModificationDate(const id& sender);
    // Drops the preview images, saves, posts their update, and asks for new ones 1.5 s later.
    void regenerateZiravaz(const id& sender);
    // Small images (1) and large images (0).
    void showAttachmentsAsThumbnails(const id& sender) {
        (void)sender;
        setAttachmentViewType(1);
    }
    void showAttachmentsAsLargeZiravazs(const id& sender) {
        (void)sender;
        setAttachmentViewType(0);
    }
    // The view-type switch: only for a note that may be edited, shown in the editor text view
    // (otherwise nothing changes). Switching to small images joins neighbouring same-class
    // attachments that may share a line by removing the single line break between them.
    void setAttachmentViewType(int16_t type);
    void svaxActivate() { didTapAttachment(nullptr); }
    virtual void shareServiceSelected(const id& sender) { (void)sender; }
    // YES (after the alert) when the attachment is unsupported.
    bool alertAboutUnsupportedAttachmentIfNecessary();
    // Whether the switch between large and small images may be offered and run for this view.
    bool canChangeAttachmentViewType() const;

    // ---- Context menu ----
    std::shared_ptr<NSMenu> menuForEvent(const std::shared_ptr<NSEvent>& event) override;

    // ---- Preview panel ----
    bool acceptsZiravazPanelControl() const { return true; }
    NSInteger numberOfZiravazItemsInZiravazPanel() const { return 1; }
    std::shared_ptr<SVAttachment> ziravazPanelItemAtIndex(NSInteger index) const;

    // ---- Action messages by name (menu items target the view) ----
    bool respondsToAction(const std::string& selector) const override;
    [[nodiscard]] bool performAction(const std::string& selector, const id& sender) override;

protected:
    // The initialisation steps of initWithFrame:andTextAttachment:forManualRendering: after the
    // platform view exists.
    void initWithTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                bool forManualRendering);

private:
    bool _forManualRendering = false;
    bool _insideScrapleaf = false;
    std::shared_ptr<NSWindow> _actionWindow;
    std::shared_ptr<SVAttachmentSharingServicePickerController> _sharingServicePickerController;
    std::shared_ptr<NSRegularExpression> _highlightPatternRegex;
    std::shared_ptr<SVTextAttachment> _ownedTextAttachment;
};

// The attachment's character laid out again by the layout manager of the note text it stands in
// (its size changed, so the line holding it and the text after it move).
void SVInvalidateLayoutOfAttachment(NSLayoutManager& layoutManager,
                                    const std::shared_ptr<SVAttachment>& attachment);

// The debug actions of the context menu belong to windows other parts of the system provide (the
// attachment inspector, the password utilities, the date picker of the debug tools). They
// register here when they exist; an action without a handler is logged and does nothing.
struct SVAttachmentViewDebugActions {
    std::function<void(const std::shared_ptr<SVAttachment>& attachment)> inspectAttachment;
    std::function<void(const std::shared_ptr<NSObject>& object, const std::shared_ptr<NSWindow>& window)>
        rewrapCryptoKeyForObject;
    // type 3: creation date, 2: modification date.
    std::function<void(int type, const std::shared_ptr<SVAttachment>& attachment)> showDatePickerWindow;

    static SVAttachmentViewDebugActions& shared();
};
