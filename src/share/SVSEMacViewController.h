#pragma once
// The share sheet: the principal class of the share extension, one per share request. It starts
// the note store, shows either the sheet (loaded from the interface file "SVSEMacViewController")
// or, when the user has no account, a small view that offers to open the application; it has the
// shared items turned into attachment descriptions on a background queue (shared links become link
// attachments held in the note context without a note until the save moves them into one),
// shows them (a brick, a strip of images, or text only), keeps the destination of the save
// (chosen by the last saved note, the destination menu or the destination search), and runs Save
// and Cancel against the extension context.
//
// The host hands it the request (beginRequestWithExtensionContext) and puts its view into a
// window; everything else runs on the main thread as the user works the sheet. Alerts are sheets
// on the window (NSAlert).
#include "appkit/NSButton.h"
#include "appkit/NSImageView.h"
#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSProgressIndicator.h"
#include "appkit/NSTextField.h"
#include "appkit/NSViewController.h"
#include "extensionkit/context/NSExtensionContext.h"
#include "extensionkit/context/NSExtensionRequestHandling.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSKeyValueObserving.h"
#include "share/SVMAlertSheetTouchBarController.h"
#include "share/SVSEMacImagesView.h"
#include "share/SVSEMacMenuController.h"
#include "share/SVSEMacNoteTitleView.h"
#include "share/SVSEMacSearchController.h"
#include "share/SVSEMacTextView.h"
#include "velloe_ui/share/SVAddAttachmentsManager.h"
#include "velloe_ui/share/SVAddAttachmentsManagerAttachmentInfo.h"
#include "widgets/SVWidgetHeldContainers.h"
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class SVAccount;
class SVFolder;
class SVNote;
class SVMOverlayScrollView;
class SVSEAttachmentBrickView;
class SVSEAttachmentBrickViewLP;
class SVSENoAccountView;
class SVSelectorDelayer;

inline const std::string kSVSEMacViewControllerNibName = "SVSEMacViewController";

// What the interface file connects (the sheet and the no-account view).
struct SVSEMacViewControllerOutlets {
    std::shared_ptr<NSView> mainView; // the sheet; the controller's view unless there is no account
    std::weak_ptr<NSTextField> searchField;
    std::weak_ptr<SVSEMacTextView> topTextView;
    std::weak_ptr<SVSEMacTextView> bottomTextView;
    std::weak_ptr<NSView> brickContainer;
    std::weak_ptr<NSView> titleViewContainer;
    std::weak_ptr<NSImageView> headerImageView;
    std::weak_ptr<SVMOverlayScrollView> scrollView;
    std::weak_ptr<SVSEMacImagesView> imagesView;
    std::weak_ptr<NSProgressIndicator> progressIndicator;
    std::weak_ptr<NSButton> cancelButton;
    std::weak_ptr<NSButton> saveButton;
    std::shared_ptr<NSLayoutConstraint> brickCollapsibleZeroHeightConstraint;
    std::shared_ptr<NSLayoutConstraint> imageCollapsibleZeroWidthConstraint;
    std::shared_ptr<NSLayoutConstraint> bottomTextViewCollapsibleZeroHeightConstraint;
    std::shared_ptr<NSLayoutConstraint> topTextViewMinHeightConstraint;
    std::shared_ptr<NSLayoutConstraint> bottomTextViewMinHeightConstraint;
    std::shared_ptr<NSLayoutConstraint> brickContainerHeightConstraint;
    std::shared_ptr<NSLayoutConstraint> topTextViewHeightConstraint;
    std::shared_ptr<NSLayoutConstraint> bottomTextViewHeightConstraint;
    std::shared_ptr<SVSENoAccountView> noAccountView;
    std::weak_ptr<NSTextField> noAccountTitleLabel;
    std::weak_ptr<NSImageView> noAccountIconImage;
    std::weak_ptr<NSTextField> noAccountAdditionalInfoLabel;
    std::weak_ptr<NSButton> noAccountCancelButton;
    std::weak_ptr<NSButton> noAccountGotoVelloeButton;
};

class SVSEMacViewController : public NSViewController,
                              public NSExtensionRequestHandling,
                              public NSTextViewDelegateDidChangeSelection,
                              public SVSETextViewDoCommandBySelectorDelegate,
                              public SVSEMacTextViewDelegate,
                              public SVSEMacNoteTitleViewDelegate,
                              public SVSEMacMenuControllerDelegate,
                              public SVSEMacSearchControllerDelegate,
                              public NSTouchBarProvider {
public:
    enum LayoutType : uint64_t { LayoutNone = 0, LayoutBrick = 1, LayoutImages = 2, LayoutTextOnly = 3 };

    SVSEMacViewController();
    ~SVSEMacViewController() override;
    [[nodiscard]] static std::shared_ptr<SVSEMacViewController> make() {
        return std::make_shared<SVSEMacViewController>();
    }

    // --- the request ---
    void beginRequestWithExtensionContext(const std::shared_ptr<NSExtensionContext>& context) override;
    const std::shared_ptr<NSExtensionContext>& extensionContext() const { return _extensionContext; }

    // --- view life ---
    std::string nibName() const override { return kSVSEMacViewControllerNibName; }
    // Starts the store, loads the interface file and chooses the account (or the no-account view).
    void loadView() override;
    void viewDidLoad() override;
    // Preselects the last saved note and starts the extraction on a background queue (once);
    // attachmentsAvailable() follows on the main queue.
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    // The interface file connects its views here.
    void setOutlets(SVSEMacViewControllerOutlets outlets) { _outlets = std::move(outlets); }
    const SVSEMacViewControllerOutlets& outlets() const { return _outlets; }

    // --- the Touch Bar: the sheet's Cancel and Save (or the no-account view's buttons) ---
    std::shared_ptr<NSTouchBar> touchBar() override;
    std::shared_ptr<SVMAlertSheetTouchBarController> touchBarController();

    // --- the shared items ---
    SVAddAttachmentsManagerAttachmentInfos attachments() const;
    void setAttachments(SVAddAttachmentsManagerAttachmentInfos attachments);
    bool hasAttachmentsArrived() const { return _attachmentsArrived; }
    // The extraction delivered: Save is enabled, shared text goes into the upper text view and the
    // layout is chosen from the first description.
    void attachmentsAvailable();
    void installBrickForAttachmentInfo(const std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo>& info);
    void installImagesViewForAttachments(const SVAddAttachmentsManagerAttachmentInfos& infos);
    // A thumbnail of a description's image: 216 points on its shorter side at the window's
    // backing scale, re-encoded as JPEG; nil without readable image data.
    std::shared_ptr<NSImage> imageFromAttachmentInfo(const SVAddAttachmentsManagerAttachmentInfo& info) const;
    // The longest side in pixels of such a thumbnail for an image of that pixel size.
    static size_t largestPixelSizeForImageSize(NSSize pixelSize, CGFloat backingScaleFactor);

    // --- what the sheet shows ---
    uint64_t layoutType() const { return _layoutType; }
    void setLayoutType(uint64_t layoutType);
    bool brickViewCollapsed() const { return _brickViewCollapsed; }
    bool imageViewCollapsed() const { return _imageViewCollapsed; }
    bool bottomTextViewCollapsed() const { return _bottomTextViewCollapsed; }
    void setBrickViewCollapsed(bool collapsed);
    void setImageViewCollapsed(bool collapsed);
    void setBottomTextViewCollapsed(bool collapsed);
    bool showingNoAccountView() const { return _showingNoAccountView; }
    bool showingPlaceholderText() const { return _showingPlaceholderText; }
    // The upper and lower texts when they hold more than white space (nil otherwise; the upper
    // one also while the placeholder counts).
    std::shared_ptr<NSAttributedString> textBefore() const;
    std::shared_ptr<NSAttributedString> textAfter() const;

    std::shared_ptr<NSButton> saveButton() const { return _outlets.saveButton.lock(); }
    std::shared_ptr<NSButton> cancelButton() const { return _outlets.cancelButton.lock(); }
    std::shared_ptr<NSProgressIndicator> progressIndicator() const {
        return _outlets.progressIndicator.lock();
    }
    std::shared_ptr<SVSEMacTextView> topTextView() const { return _outlets.topTextView.lock(); }
    std::shared_ptr<SVSEMacTextView> bottomTextView() const { return _outlets.bottomTextView.lock(); }
    std::shared_ptr<NSTextField> searchField() const { return _outlets.searchField.lock(); }
    std::shared_ptr<SVSEMacImagesView> imagesView() const { return _outlets.imagesView.lock(); }
    std::shared_ptr<NSView> brickContainer() const { return _outlets.brickContainer.lock(); }
    // The brick of the brick layout: the sheet's own while link presentation is off, else the
    // link-presentation brick.
    std::shared_ptr<SVSEAttachmentBrickView> brickViewLegacy() const { return _brickViewLegacy; }
    std::shared_ptr<SVSEAttachmentBrickViewLP> brickViewModern() const { return _brickViewModern; }
    std::shared_ptr<SVSEMacNoteTitleView> titleView() const { return _titleView; }
    std::shared_ptr<SVSEMacMenuController> notesMenuController() const { return _notesMenuController; }
    std::shared_ptr<SVSEMacSearchController> searchController() const { return _searchController; }
    // Whether the extraction of the shared items started (the sheet appeared with an account).
    bool extractionStarted() const { return _extractionStarted; }

    // --- destination ---
    std::shared_ptr<SVAccount> selectedAccount() const { return _selectedAccount; }
    std::shared_ptr<SVFolder> selectedFolder() const { return _selectedFolder; }
    std::shared_ptr<SVNote> selectedNote() const { return _selectedNote; }
    // Every change of destination: a note that cannot take content or a folder that takes no new
    // notes is dropped; the account follows what remains unless one is given.
    // `activeAccountCount`: the number of active accounts, when the caller has just read them (the
    // title names the account when there are two or more, and otherwise reads them itself).
    void selectionChangedToNote(std::shared_ptr<SVNote> note, std::shared_ptr<SVFolder> folder,
                                std::shared_ptr<SVAccount> account,
                                std::optional<size_t> activeAccountCount = std::nullopt);
    void selectDefaultNoteIfNecessary();
    // Looks the destination up again after store changes (a note or folder that became unusable
    // is dropped).
    void refreshMenu();
    void managedObjectContextObjectsDidChange();

    // --- actions ---
    void saveButtonPressed();
    void cancelButtonPressed();
    void noAccountGotoVelloeButtonPressed();
    void noAccountCancelButtonPressed();

    // --- delegates ---
    void commandEnterPressed(const std::shared_ptr<SVSEMacTextView>& textView) override;
    bool textView(const std::shared_ptr<NSTextView>& textView,
                  const std::string& doCommandBySelector) override;
    void textViewDidChangeSelection(const NSNotification& notification) override;
    void titleViewDidClick(const std::shared_ptr<SVSEMacNoteTitleView>& titleView) override;
    void menuController(SVSEMacMenuController& controller, const std::shared_ptr<SVNote>& selectedNote,
                        const std::shared_ptr<SVFolder>& folder,
                        const std::shared_ptr<SVAccount>& account) override;
    std::shared_ptr<SVNote>
    currentSelectedNoteForSearchController(SVSEMacSearchController& controller) override;
    std::shared_ptr<SVFolder>
    currentSelectedFolderForSearchController(SVSEMacSearchController& controller) override;
    void searchControllerDidRecieveResults(SVSEMacSearchController& controller) override;
    void searchController(SVSEMacSearchController& controller,
                          const std::shared_ptr<SVSEMacSearchResultItem>& didSelectItem) override;
    void
    searchControllerDidConfirmSelection(SVSEMacSearchController& controller,
                                        const std::shared_ptr<SVSEMacSearchResultItem>& withItem) override;
    void searchControllerDidDismiss(SVSEMacSearchController& controller) override;
    // The search field: its action, the end of a search, and the commands typed in it
    // (control:textView:doCommandBySelector:; YES when the sheet took the command).
    void searchStringChanged(const std::shared_ptr<NSTextField>& sender);
    void searchFieldDidEndSearching();
    bool searchFieldDoCommandBySelector(const std::string& command);

    // The window's first responder changed: back in a search field with text, the search runs again.
    void firstResponderDidChange();

    // --- appearance ---
    // Light when the application always shows light content, else inherited; then the results
    // follow (appearanceDidChange).
    void updateAppearanceIfNecessary();
    // The search results take the view's effective appearance.
    void appearanceDidChange();
    void alwaysShowLightContentDidChange();
    bool isObservingFirstResponder() const { return _firstResponderObservation != nullptr; }
    bool isObservingAppearance() const { return _appearanceObservation != nullptr; }

    // --- search results ---
    bool isShowingSearchResults() const { return _isShowingSearchResults; }
    void setIsShowingSearchResults(bool showing);
    // A click elsewhere than the search field and the results closes the results.
    void closeSearchWindowIfNecessaryForEvent(const std::shared_ptr<NSEvent>& event);

    // --- keeping the text selection visible ---
    void scrollToTextSelectionIfNecessary();
    void scrollTextViewSelectionToVisible(const std::shared_ptr<NSTextView>& textView);

    // Opens the application by bundle identifier; answers the error when it could not. The
    // platform's workspace is the host's: without one installed, opening fails.
    using ApplicationOpener = std::function<std::shared_ptr<NSError>(const std::string& bundleIdentifier)>;
    static void setApplicationOpener(ApplicationOpener opener);

private:
    void setUpForLayoutType(uint64_t layoutType);
    void setUpNoAccountView();
    [[nodiscard]] static std::shared_ptr<NSImage> createAppIconImage();
    // Fits the sheet's stack of text, brick and images to what it shows.
    void updateSheetLayout();
    void presentAlert(const std::string& messageText, const std::optional<std::string>& informativeText,
                      std::function<void()> completion);
    // A destination that cannot take the items: the user is told why and may choose again.
    void refuseSave(const std::string& messageText, const std::string& informativeText);
    void finishSave(bool allowed, std::shared_ptr<NSAttributedString> textBefore,
                    std::shared_ptr<NSAttributedString> textAfter, std::shared_ptr<SVFolder> folder,
                    bool sizeWarned);
    // After the save: true when it wrote what it was to write (items the size alert announced
    // may be left out); otherwise the user is told what was not saved, the sheet stays open and
    // Save offers what is left.
    bool handleSaveOutcome(const SVAddAttachmentsManager::SaveResult& result, bool sizeWarned);
    void presentSizeAlert(size_t itemCount, std::function<void()> completion);
    void presentSizeAlertThenReopen(size_t itemCount);
    void presentFailedSaveAlert(const std::string& messageText,
                                const std::optional<std::string>& informativeText);
    void reopenAfterFailedSave();
    // Ends the request as done (after a save, or a refusal the user was told of).
    void completeRequest();
    // The descriptions a save writes (the one whose text went into the upper text view is left out).
    SVAddAttachmentsManagerAttachmentInfos attachmentsToSave() const;
    // Lets go of the shared links no save took (see discardLink); answers whether a save must
    // remove some of them from the store.
    bool discardUnsavedLinks();
    void setSaving(bool saving);

    std::shared_ptr<NSExtensionContext> _extensionContext;
    SVSEMacViewControllerOutlets _outlets;
    mutable std::mutex _attachmentsMutex;
    SVAddAttachmentsManagerAttachmentInfos _attachments;
    bool _attachmentsArrived = false;
    std::shared_ptr<SVAccount> _selectedAccount;
    std::shared_ptr<SVFolder> _selectedFolder;
    std::shared_ptr<SVNote> _selectedNote;
    // The folders and account of the destination, kept in memory while it is the destination: its
    // checks and the title's labels walk them again and again, and the store's context would read
    // each anew every time.
    SVWidgetHeldContainers _destinationContainers;
    bool _extractionStarted = false;
    std::optional<std::string> _lastSelectedNoteIdentifier, _lastSelectedFolderIdentifier,
        _lastSelectedAccountIdentifier;
    uint64_t _layoutType = LayoutNone;
    bool _brickViewCollapsed = false;
    bool _imageViewCollapsed = false;
    bool _bottomTextViewCollapsed = false;
    bool _showingNoAccountView = false;
    // Starts NO: a comment typed without shared text is saved, not dropped.
    bool _showingPlaceholderText = false;
    bool _isShowingSearchResults = false;
    std::shared_ptr<SVSEMacSearchController> _searchController;
    std::shared_ptr<SVSEMacMenuController> _notesMenuController;
    std::shared_ptr<SVSEMacNoteTitleView> _titleView;
    std::shared_ptr<SVSEAttachmentBrickView> _brickViewLegacy;
    std::shared_ptr<SVSEAttachmentBrickViewLP> _brickViewModern;
    std::shared_ptr<SVSelectorDelayer> _refreshMenuDelayer;
    id _globalMouseDownEventHandler;
    id _localMouseDownEventHandler;
    bool _observingStoreChanges = false;
    std::shared_ptr<NSKeyValueObservation> _firstResponderObservation;
    std::shared_ptr<NSKeyValueObservation> _appearanceObservation;
    std::shared_ptr<SVMAlertSheetTouchBarController> _touchBarController;
    // From Save until the request completes or the sheet is open for another try.
    bool _saveInProgress = false;
    bool _unreadableItemsReported = false;
    // The description whose text went into the upper text view; it is saved as that text only.
    std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> _textInTopView;
};

// Registers the share extension's classes and interface files: the principal class, the sheet's
// and the title view's interface files, and the sheet's named colours. Programs call it once.
void shareRegisterClasses();
