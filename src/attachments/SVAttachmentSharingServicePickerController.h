#pragma once
// The sharing picker of one attachment view. While the attachment can be marked up (its model
// allows it and its note may be edited) a rollover view lies over the attachment view; the picker
// offers the sharing services for an item provider of the attachment, without the application's
// own share-to-note service. After a markup edit, the result is written back into the attachment
// inside its managed object context's queue, and saved.
#include "appkit/NSSharingServicePicker.h"
#include "attachments/SVServicesRolloverView.h"
#include "foundation/NSError.h"
#include "foundation/NSGeometry.h"
#include <memory>
#include <string>
#include <vector>

class NSItemProvider;
class NSView;
class SVAttachment;

// The name of the service that adds shared items to a note.
inline const NSSharingServiceName SVSharingServiceNameShareToNote = "com.corvane.velloe.share-to-note";
// The picker's style.
inline constexpr NSInteger SVAttachmentSharingServicePickerStyle = 1;

class SVAttachmentSharingServicePickerController : public NSObject,
                                                   public NSSharingServicePickerDelegate,
                                                   public NSSharingServiceDelegate,
                                                   public SVServicesRolloverViewDelegate {
public:
    // initWithView:attachment:rolloverViewInset: (the view held weakly, the attachment strongly).
    static std::shared_ptr<SVAttachmentSharingServicePickerController>
    make(const std::shared_ptr<NSView>& view, const std::shared_ptr<SVAttachment>& attachment,
         NSSize rolloverViewInset = {});
    SVAttachmentSharingServicePickerController(const std::shared_ptr<NSView>& view,
                                               const std::shared_ptr<SVAttachment>& attachment);
    ~SVAttachmentSharingServicePickerController() override = default;

    std::shared_ptr<NSView> view() const { return _view.lock(); }
    void setView(const std::shared_ptr<NSView>& view) { _view = view; }
    std::shared_ptr<SVAttachment> attachment() const { return _attachment; }
    void setAttachment(std::shared_ptr<SVAttachment> attachment) { _attachment = std::move(attachment); }
    std::shared_ptr<SVServicesRolloverView> servicesRolloverView() const { return _servicesRolloverView; }
    void setServicesRolloverView(std::shared_ptr<SVServicesRolloverView> view) {
        _servicesRolloverView = std::move(view);
    }
    std::shared_ptr<SVServicesRolloverView> rolloverView() const { return _servicesRolloverView; }
    // Reads and writes the rollover view's inset (zero without one).
    NSSize rolloverViewInset() const;
    void setRolloverViewInset(NSSize inset);

    // Adds the rollover view when markup is possible, removes it when not.
    void setupForMarkup();
    // Whether the attachment can be marked up here.
    bool canMarkup() const;

    // The picker, made on first ask; nullptr (and asked again next time) without an item provider.
    std::shared_ptr<NSSharingServicePicker> sharingServicePicker();
    // The item provider of the attachment (nullptr when there is nothing to provide).
    std::shared_ptr<NSItemProvider> makeItemProvider() const;

    // SVServicesRolloverViewDelegate
    std::shared_ptr<NSSharingServicePicker>
    pickerForRolloverCalloutView(SVServicesRolloverView& view) override;
    // NSSharingServicePickerDelegate
    std::vector<std::shared_ptr<NSSharingService>> sharingServicePicker(
        NSSharingServicePicker& picker, const std::vector<id>& sharingServicesForItems,
        NSSharingServiceMask mask,
        const std::vector<std::shared_ptr<NSSharingService>>& proposedSharingServices) override;
    std::shared_ptr<NSSharingServiceDelegate>
    sharingServicePicker(NSSharingServicePicker& picker,
                         NSSharingService& delegateForSharingService) override;
    // NSSharingServiceDelegate
    NSRect sharingService(NSSharingService& service, const id& sourceFrameOnScreenForShareItem) override;
    std::shared_ptr<NSImage> sharingService(NSSharingService& service, const id& transitionImageForShareItem,
                                            NSRect* contentRect) override;
    std::shared_ptr<NSWindow> sharingService(NSSharingService& service,
                                             const std::vector<id>& sourceWindowForShareItems,
                                             NSSharingContentScope& sharingContentScope) override;
    // After a markup edit (an editor service, exactly one item): writes the result back.
    void sharingService(NSSharingService& service, const std::vector<id>& didShareItems) override;

private:
    std::weak_ptr<NSView> _view;
    std::shared_ptr<SVAttachment> _attachment;
    std::shared_ptr<SVServicesRolloverView> _servicesRolloverView;
    std::shared_ptr<NSSharingServicePicker> _sharingServicePicker;
};

// The option keys of the markup editor, looked up once per process in its framework when it can
// be loaded; empty when it cannot (the item provider then goes without them).
struct SVMarkupOptionKeys {
    std::string encryptPrivateMetadataKey;
    std::string cropToolEnabledKey;
};
const SVMarkupOptionKeys& SVLoadedMarkupOptionKeys();
