/*
 * Puts a markup rollover over an attachment view, builds the sharing picker behind it, and stores
 * an edited result back in the attachment. make creates the controller and then installs the
 * rollover; when the rollover asks for a picker, one is built around an item provider and kept.
 * The provider hands out the media file's URL or, on request, data read through a snapshot
 * context. The controller is the delegate of the rollover, the picker and the chosen service, so
 * an editor's result arrives in the last sharingService overload, which saves it on the queue of
 * the attachment's context.
 */
#include "attachments/SVAttachmentSharingServicePickerController.h"

#include <dlfcn.h>

#include <mutex>

#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSView.h"
#include "appkit/NSWindow.h"
#include "attachments/SVAttachmentZiravazGenerator.h"
#include "attachments/SVMarkupUtilities.h"
#include "coredata/NSManagedObjectContext.h"
#include "extensionkit/context/NSItemProvider.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVLog.h"

namespace {

// public.file-url conforms to public.url, so an item that offers a file URL also passes the
// kTypeURL test made after a markup edit.
const std::string kTypeURL = "public.url";
const std::string kTypeData = "public.data";
const std::string kTypeFileURL = "public.file-url";

// An item provider with the user info the markup editor reads its options from.
class SVAttachmentItemProvider : public NSItemProvider {
public:
    const NSDictionary& userInfo() const { return _userInfo; }
    void setUserInfo(NSDictionary userInfo) { _userInfo = std::move(userInfo); }

private:
    NSDictionary _userInfo;
};

// The string constant a loaded framework exports under `symbol` (an NSString pointer there; a
// C string here).
std::string lookUpStringConstant(void* handle, const char* symbol) {
    // Where RTLD_DEFAULT is null, dlsym would take a null handle as a search through all loaded
    // images, so a framework that did not load is answered here with an empty string.
    if (!handle)
        return {};
    // dlsym gives the address of the exported variable, not its value, hence the extra pointer
    // level: one dereference yields the C string. A missing symbol and a null variable both end as
    // an empty string.
    auto address = reinterpret_cast<const char* const*>(dlsym(handle, symbol));
    return address && *address ? std::string(*address) : std::string();
}

void logUI(SVLogLevel level, std::string_view format, const std::string& argument) {
    SVLog::ui().logFormat(level, format, argument);
}

} // namespace

// The keys are filled inside call_once, so threads that arrive during the first lookup wait for
// it, and later calls just return the reference. A lookup that found nothing is final too: the
// keys then stay empty until the process ends.
const SVMarkupOptionKeys& SVLoadedMarkupOptionKeys() {
    static SVMarkupOptionKeys keys;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle =
            dlopen("/System/Library/PrivateFrameworks/TracewiseUI.framework/TracewiseUI", RTLD_LAZY);
        // The second path is tried only when the first gives no handle. If both fail, the handle
        // stays null and the two lookups below return empty strings.
        if (!handle)
            handle =
                dlopen("/System/Library/PrivateFrameworks/TracewiseUI.framework/Contents/MacOS/TracewiseUI",
                       RTLD_LAZY);
        keys.encryptPrivateMetadataKey = lookUpStringConstant(handle, "TWEncryptPrivateMetadata");
        keys.cropToolEnabledKey = lookUpStringConstant(handle, "TWCropToolEnabled");
        // The handle stays open for the life of the process: the keys point into it.
    });
    return keys;
}

// ---- Creation ----

SVAttachmentSharingServicePickerController::SVAttachmentSharingServicePickerController(
    const std::shared_ptr<NSView>& view, const std::shared_ptr<SVAttachment>& attachment)
    : _view(view), _attachment(attachment) {
}

std::shared_ptr<SVAttachmentSharingServicePickerController>
SVAttachmentSharingServicePickerController::make(const std::shared_ptr<NSView>& view,
                                                 const std::shared_ptr<SVAttachment>& attachment,
                                                 NSSize rolloverViewInset) {
    // make_shared has to finish before setupForMarkup runs, because the setup passes self() to the
    // rollover view as its delegate, and inside a constructor there is no shared owner to hand out
    // yet.
    auto controller = std::make_shared<SVAttachmentSharingServicePickerController>(view, attachment);
    controller->setupForMarkup();
    // The inset lives in the rollover view and not in the controller, so it is set after the setup
    // had its chance to add one. Without a rollover the value is dropped.
    controller->setRolloverViewInset(rolloverViewInset);
    return controller;
}

NSSize SVAttachmentSharingServicePickerController::rolloverViewInset() const {
    return _servicesRolloverView ? _servicesRolloverView->rolloverViewInset() : NSSize{};
}

void SVAttachmentSharingServicePickerController::setRolloverViewInset(NSSize inset) {
    if (_servicesRolloverView)
        _servicesRolloverView->setRolloverViewInset(inset);
}

// ---- Markup ----

bool SVAttachmentSharingServicePickerController::canMarkup() const {
    // The null test comes first because SVMarkupUtilities::canMarkup takes the attachment by
    // reference. An attachment without a note answers false as well.
    if (!_attachment || !SVMarkupUtilities::canMarkup(*_attachment))
        return false;
    auto note = _attachment->note();
    return note && note->isEditable();
}

// Brings the rollover view into line with canMarkup, so it can be called again after a change.
// While markup stays possible a second call keeps the rollover already there; once the attachment
// view is gone, the call takes the removal branch.
void SVAttachmentSharingServicePickerController::setupForMarkup() {
    auto view = _view.lock();
    if (canMarkup() && view) {
        if (_servicesRolloverView)
            return;
        auto rollover = SVServicesRolloverView::make(view->bounds());
        rollover->setDelegate(self<SVAttachmentSharingServicePickerController>());
        rollover->setStyle(SVAttachmentSharingServicePickerStyle);
        // This has to be off before the constraints below are activated; otherwise the
        // autoresizing mask would become constraints of its own, which can conflict with the four
        // edge anchors.
        rollover->setTranslatesAutoresizingMaskIntoConstraints(false);
        view->addSubview(rollover);
        // A scroll view gets no edge constraints from here; the bounds passed to make are then the
        // only geometry this method gives the rollover.
        if (!std::dynamic_pointer_cast<NSScrollView>(view)) {
            // Activation has to follow addSubview: AppKit raises an exception for a constraint
            // between views that have no common ancestor.
            NSLayoutConstraint::activateConstraints({
                rollover->leadingAnchor().constraintEqualToAnchor(view->leadingAnchor()),
                rollover->trailingAnchor().constraintEqualToAnchor(view->trailingAnchor()),
                rollover->topAnchor().constraintEqualToAnchor(view->topAnchor()),
                rollover->bottomAnchor().constraintEqualToAnchor(view->bottomAnchor()),
            });
        }
        _servicesRolloverView = rollover;
    } else if (_servicesRolloverView) {
        // The superview owns the rollover too, so clearing the member alone would leave it on
        // screen.
        _servicesRolloverView->removeFromSuperview();
        _servicesRolloverView = nullptr;
    }
}

// ---- The picker ----

std::shared_ptr<NSItemProvider> SVAttachmentSharingServicePickerController::makeItemProvider() const {
    if (!_attachment)
        return nullptr;
    auto provider = std::make_shared<SVAttachmentItemProvider>();
    // A password-protected attachment does not take the file branch, even when its markup would be
    // embedded in the media; its data goes through the handler below instead of a plain file URL.
    if (!_attachment->isPasswordProtected() &&
        SVMarkupUtilities::shouldEmbedMarkupDataInMedia(*_attachment)) {
        auto media = _attachment->media();
        auto url = media ? media->mediaURL() : std::nullopt;
        // Missing media and media without a URL both come out as no URL here, and so as no
        // provider.
        if (!url)
            return nullptr;
        auto fileURL = std::make_shared<NSURL>(*url);
        // The same URL is registered under the attachment's own type and as a file URL, so that a
        // service can ask for it by either.
        provider->registerItem(NSAny(fileURL), _attachment->typeUTI());
        provider->registerItem(NSAny(fileURL), kTypeFileURL);
        if (media)
            provider->setSuggestedName(media->filename());
    } else {
        // Just the identifier is captured, not the attachment: the handler may run later and on
        // another queue, while a managed object belongs to the queue of its context. The handler
        // looks the attachment up again in the snapshot context.
        const std::string identifier = _attachment->identifier();
        // Whatever the store answers, the completion is called exactly once: with the data to
        // edit, or with an error when there is none.
        provider->registerItemForTypeIdentifier(
            _attachment->typeUTI(), [identifier](NSItemProviderCompletionHandler completion,
                                                 NSItemProviderItemClass, const NSDictionary&) {
                // No shared context, no snapshot, no attachment with this identifier and no data
                // to edit all leave this empty, and so lead to the error completion.
                std::optional<NSData> data;
                auto noteContext = SVNoteContext::sharedContext();
                auto snapshot = noteContext ? noteContext->snapshotManagedObjectContext() : nullptr;
                if (snapshot) {
                    // performAndWait returns after the block has run on the snapshot's queue,
                    // which is why the block may capture by reference and data can be tested right
                    // afterwards.
                    data = snapshot->performAndWait([&]() -> std::optional<NSData> {
                        auto attachment = SVAttachment::attachmentWithIdentifier(identifier, *snapshot);
                        if (!attachment)
                            return std::nullopt;
                        return SVMarkupUtilities::dataToEditForAttachment(*attachment, true);
                    });
                }
                if (data) {
                    completion(NSAny(std::move(*data)), nullptr);
                } else {
                    completion(NSAny(), std::make_shared<NSError>(NSError::withDescription(
                                            NSItemProviderErrorDomain, NSItemProviderItemUnavailableError,
                                            "The attachment has no data to mark up.")));
                }
            });
    }
    const SVMarkupOptionKeys& keys = SVLoadedMarkupOptionKeys();
    // The options go in together or not at all, so no entry is ever stored under an empty key. The
    // first is false for every attachment. The second follows shouldEmbedMarkupDataInMedia alone,
    // so it can be true even for a password-protected attachment that took the handler branch.
    if (!keys.encryptPrivateMetadataKey.empty() && !keys.cropToolEnabledKey.empty()) {
        provider->setUserInfo({{keys.encryptPrivateMetadataKey, NSAny(false)},
                               {keys.cropToolEnabledKey,
                                NSAny(SVMarkupUtilities::shouldEmbedMarkupDataInMedia(*_attachment))}});
    }
    return provider;
}

std::shared_ptr<NSSharingServicePicker> SVAttachmentSharingServicePickerController::sharingServicePicker() {
    // Once made, the picker and the item provider inside it are reused by every later call.
    if (_sharingServicePicker)
        return _sharingServicePicker;
    auto provider = makeItemProvider();
    if (!provider)
        return nullptr;
    auto picker = NSSharingServicePicker::make({provider});
    picker->setStyle(SVAttachmentSharingServicePickerStyle);
    // As the picker's delegate this controller filters the offered services and names itself the
    // delegate of the chosen one, which is how the shared items find their way back here.
    picker->setDelegate(self<SVAttachmentSharingServicePickerController>());
    _sharingServicePicker = picker;
    return picker;
}

std::shared_ptr<NSSharingServicePicker>
SVAttachmentSharingServicePickerController::pickerForRolloverCalloutView(SVServicesRolloverView& view) {
    (void)view;
    return sharingServicePicker();
}

std::vector<std::shared_ptr<NSSharingService>>
SVAttachmentSharingServicePickerController::sharingServicePicker(
    NSSharingServicePicker& picker, const std::vector<id>& items, NSSharingServiceMask mask,
    const std::vector<std::shared_ptr<NSSharingService>>& proposedSharingServices) {
    (void)picker, (void)items, (void)mask;
    std::vector<std::shared_ptr<NSSharingService>> services;
    // Null entries are dropped along with the share-to-note service, and the rest keep their
    // order: proposed services A, share-to-note, B come out as A, B.
    for (auto& service : proposedSharingServices) {
        if (service && service->name() != SVSharingServiceNameShareToNote)
            services.push_back(service);
    }
    return services;
}

std::shared_ptr<NSSharingServiceDelegate>
SVAttachmentSharingServicePickerController::sharingServicePicker(NSSharingServicePicker& picker,
                                                                 NSSharingService& service) {
    (void)picker, (void)service;
    return self<SVAttachmentSharingServicePickerController>();
}

// ---- Sharing service delegate ----

NSRect SVAttachmentSharingServicePickerController::sharingService(NSSharingService& service, const id& item) {
    (void)service, (void)item;
    auto view = _view.lock();
    if (!view)
        return {};
    auto window = view->window();
    if (!window)
        return {};
    // Two conversions are needed: a null target view takes the bounds to window coordinates, and
    // the window then takes them to the screen. Without a view or a window an empty rectangle is
    // returned.
    return window->convertRectToScreen(view->convertRectToView(view->bounds(), nullptr));
}

std::shared_ptr<NSImage> SVAttachmentSharingServicePickerController::sharingService(NSSharingService& service,
                                                                                    const id& item,
                                                                                    NSRect* contentRect) {
    (void)service, (void)item, (void)contentRect;
    // No transition image is offered, and contentRect stays as the caller set it.
    return nullptr;
}

std::shared_ptr<NSWindow> SVAttachmentSharingServicePickerController::sharingService(
    NSSharingService& service, const std::vector<id>& items, NSSharingContentScope& scope) {
    (void)service, (void)items;
    // The scope is set before the view is looked at, so the caller reads Partial even when the
    // returned window is null.
    scope = NSSharingContentScope::Partial;
    auto view = _view.lock();
    return view ? view->window() : nullptr;
}

void SVAttachmentSharingServicePickerController::sharingService(NSSharingService& service,
                                                                const std::vector<id>& sharedItems) {
    // Two items from an editor, or one item from a service of another type, change nothing in the
    // store.
    if (service.type() != NSSharingServiceType::Editor || sharedItems.size() != 1)
        return;
    // The local copy keeps the attachment alive for the completions below, and a later
    // setAttachment cannot swap it under them.
    auto attachment = _attachment;
    auto context = attachment ? attachment->managedObjectContext() : nullptr;
    auto item = std::dynamic_pointer_cast<NSItemProvider>(sharedItems.front());
    if (!context || !item)
        return;

    // Loads and writes complete on queues of the platform; what they change in the store is
    // applied and saved inside the attachment's context, on its queue.
    std::weak_ptr<NSManagedObjectContext> weakContext = context;
    // Waiting here is what allows the capture by reference. The completions can outlive this call,
    // so they copy the attachment pointer and hold the context weakly.
    context->performBlockAndWait([&] {
        if (SVMarkupUtilities::shouldEmbedMarkupDataInMedia(*attachment)) {
            SVMarkupUtilities::writeDataFromItemProvider(
                attachment->media(), item, true, [attachment, weakContext](std::shared_ptr<NSError> error) {
                    // Nothing is written once the context is gone. While it still exists, the
                    // locked pointer is captured by the queued block and keeps the context alive
                    // until that block has run.
                    auto ownContext = weakContext.lock();
                    if (!ownContext)
                        return;
                    ownContext->performBlock([attachment, ownContext, error] {
                        if (error) {
                            logUI(SVLogLevel::Error, "Error writing media after markup: %@",
                                  error->description());
                            return;
                        }
                        // The change is marked before the save so that the save includes it, and
                        // the generator is asked last. After a failed write none of the three
                        // steps happens.
                        attachment->attachmentDidChange();
                        sv_save(*ownContext);
                        SVAttachmentZiravazGenerator::sharedGenerator()->generateZiravazIfNeededForAttachment(
                            attachment);
                    });
                });
            // Media with embedded markup is done at this point; the rest handles markup kept as
            // model data.
            return;
        }
        // The common end of both load paths. It takes model data or an error, so a failed load,
        // data that gives no model and a failed apply all reach the same log line, and the save
        // follows only a successful apply.
        auto apply = [attachment, weakContext](std::expected<NSData, NSError> model) {
            auto ownContext = weakContext.lock();
            if (!ownContext)
                return;
            ownContext->performBlock([attachment, ownContext, model = std::move(model)] {
                std::expected<void, NSError> applied =
                    model ? SVMarkupUtilities::applyMarkupModelData(*model, *attachment)
                          : std::expected<void, NSError>(std::unexpected(model.error()));
                if (!applied) {
                    logUI(SVLogLevel::Error, "Error applying markup data: %@", applied.error().description());
                    return;
                }
                sv_save(*ownContext);
            });
        };
        // A URL is preferred when the item offers both a URL and data. An item that offers neither
        // changes nothing and logs nothing.
        if (item->hasItemConformingToTypeIdentifier(kTypeURL)) {
            item->loadItemForTypeIdentifier(
                kTypeURL, {},
                [apply](const NSAny& loaded, std::shared_ptr<NSError> error) {
                    if (error) {
                        apply(std::unexpected(*error));
                        return;
                    }
                    auto url = loaded.object<NSURL>();
                    // A load that brings neither an error nor a URL ends here, and the attachment
                    // stays as it was.
                    if (!url)
                        return;
                    // Access to a security-scoped URL has to be open while the file is read, and a
                    // stop may only balance a start that returned true. apply works on the model
                    // already read, so it runs after access has ended.
                    const bool accessing = url->startAccessingSecurityScopedResource();
                    auto model = SVMarkupUtilities::markupModelDataFromDataAtURL(*url);
                    if (accessing)
                        url->stopAccessingSecurityScopedResource();
                    apply(std::move(model));
                },
                NSItemProviderItemClass::URL);
        } else if (item->hasItemConformingToTypeIdentifier(kTypeData)) {
            item->loadDataRepresentationForTypeIdentifier(
                kTypeData, [apply](std::optional<NSData> data, std::shared_ptr<NSError> error) {
                    // The data is looked at only when there is no error; with neither of them
                    // nothing is applied.
                    if (error) {
                        apply(std::unexpected(*error));
                    } else if (data) {
                        apply(SVMarkupUtilities::markupModelDataFromData(*data));
                    }
                });
        }
    });
}
