#pragma once
// The attachment inspector, an internal debugging window for one attachment: its identifiers,
// titles, type, geometry, picture, note, parent and pages, summaries and indexable text, and the
// path or link of its media. It refreshes itself every second while it shows an attachment, lets
// the user clear each summary (and asks for missing metadata to be made again when it closes),
// move to the parent or a sibling page, copy the shown path, and save an inline drawing's data to
// a file. The window comes back after a relaunch with the same attachment.
#include "appkit/NSWindowController.h"
#include "foundation/NSAny.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>

class NSBox;
class NSButton;
class NSImageView;
class NSPopUpButton;
class NSTextField;
class NSTimer;
class NSView;
class SVAttachment;

inline const std::string SVMAttachmentContentInspectorNibName = "SVMAttachmentContentInspector";
inline const std::string SVMAttachmentContentInspectorRestorationKey = "AttachmentID";

class SVMAttachmentContentInspector : public NSWindowController {
public:
    static std::shared_ptr<SVMAttachmentContentInspector> sharedAttachmentContentInspector();
    SVMAttachmentContentInspector() : NSWindowController(SVMAttachmentContentInspectorNibName) {}
    ~SVMAttachmentContentInspector() override;

    // ---- State ----
    std::shared_ptr<SVAttachment> attachment() const { return _attachment; }
    void setAttachment(const std::shared_ptr<SVAttachment>& attachment);
    std::optional<std::string> overrideMediaURLString() const { return _overrideMediaURLString; }
    std::shared_ptr<NSTimer> timer() const { return _timer; }
    bool regenerateMetadataOnClose() const { return _regenerateMetadataOnClose; }
    void setRegenerateMetadataOnClose(bool value) { _regenerateMetadataOnClose = value; }
    std::shared_ptr<SVAttachment> tempAttachment() const { return _tempAttachment; }
    void setTempAttachment(std::shared_ptr<SVAttachment> attachment) {
        _tempAttachment = std::move(attachment);
    }

    // ---- Outlets (the interface file connects them) ----
    struct Outlets {
        std::shared_ptr<NSView> contentView;
        std::shared_ptr<NSTextField> attachmentTitleLabel, attachmentIdentifierLabel,
            attachmentUserTitleLabel, noteTitleLabel, noteIdentifierLabel, utiLabel, typeLabel, rectLabel,
            orientationLabel, quadLabel, parentTitleLabel, parentIdLabel, urlLabel;
        std::shared_ptr<NSImageView> imageView, noteTitleImageView, noteIdentifierImageView;
        std::shared_ptr<NSTextField> summaryTextView, handwritingSummaryTextView,
            imageClassificationSummaryTextView, ocrSummaryTextView, additionalIndexableTextView;
        std::shared_ptr<NSBox> handwritingSummaryBox, imageClassificationSummaryBox, ocrSummaryBox;
        std::shared_ptr<NSPopUpButton> subAttachmentsPopupButton;
        std::shared_ptr<NSButton> generatePKDrawingDataButton, urlButton, clearSummaryButton,
            clearHandwritingSummaryButton, clearImageClassificationSummaryButton, clearOcrSummaryButton,
            inspectButton;
    };
    const Outlets& outlets() const { return _outlets; }
    void setOutlets(Outlets outlets) { _outlets = std::move(outlets); }

    void windowDidLoad() override;
    void updateViewsToMatchAttachment();
    void setUpSubAttachmentsButtonForAttachment(const std::shared_ptr<SVAttachment>& attachment);
    void windowWillClose();
    void attachmentViewDidDropAttachment(const std::shared_ptr<SVAttachment>& attachment) {
        setAttachment(attachment);
    }

    // ---- Window restoration ----
    NSDictionary windowWillEncodeRestorableState() const;
    static void restoreWindowWithIdentifier(
        const std::string& identifier, const NSDictionary& state,
        const std::function<void(const std::shared_ptr<NSWindow>&, const std::shared_ptr<NSError>&)>&
            completionHandler);

    // ---- Actions ----
    void urlButtonPressed();
    void savePKDrawingDataButtonPressed();
    void inspectParentButtonPressed();
    void subAttachmentsPopupButtonDidChange();
    void clearSummaryButtonPressed();
    void clearHandwritingSummaryButtonPressed();
    void clearImageClassificationSummaryButtonPressed();
    void clearOcrSummaryButtonPressed();

    bool respondsToAction(const std::string& selector) const override;
    bool performAction(const std::string& selector, const id& sender) override;

    // The folder the drawing data is saved in: made for this process alone, once.
    static std::string privateTemporaryFolder();

private:
    void stopTimer();
    void clearSummaries(const std::function<void(SVAttachment&)>& clear, bool parentToo);

    std::shared_ptr<SVAttachment> _attachment;
    std::optional<std::string> _overrideMediaURLString;
    std::shared_ptr<NSTimer> _timer;
    bool _regenerateMetadataOnClose = false;
    std::shared_ptr<SVAttachment> _tempAttachment;
    Outlets _outlets;
    std::shared_ptr<NSObject> _closeObserver;
};
