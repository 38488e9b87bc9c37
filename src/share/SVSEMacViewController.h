#pragma once
// The share sheet's controller, headless: it keeps what the sheet shows (the shared items, the
// text before and after them, the destination, the Save button's state and the spinner), the
// destination of the save, and runs Save and Cancel against the extension context.
//
// Alerts are sheets on the window: presentedAlert() is the one being shown and endAlert() is the
// user dismissing it (which runs what the alert waited for).
#include "extensionkit/context/NSExtensionContext.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSObject.h"
#include "velloe_ui/share/SVAddAttachmentsManagerAttachmentInfo.h"
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class SVAccount;
class SVFolder;
class SVNote;

struct SVSEAlert {
    std::string messageText;
    std::optional<std::string> informativeText;
};

class SVSEMacViewController : public NSObject {
public:
    enum LayoutType : uint64_t { LayoutNone = 0, LayoutBrick = 1, LayoutImages = 2, LayoutTextOnly = 3 };

    explicit SVSEMacViewController(std::shared_ptr<NSExtensionContext> extensionContext);
    ~SVSEMacViewController() override;
    static std::shared_ptr<SVSEMacViewController> make(std::shared_ptr<NSExtensionContext> extensionContext) {
        return std::make_shared<SVSEMacViewController>(std::move(extensionContext));
    }

    std::string nibName() const { return "SVSEMacViewController"; }
    const std::shared_ptr<NSExtensionContext>& extensionContext() const { return _extensionContext; }

    // Start-up: starts the shared note store (its folder as SVStoreLocation says) and chooses the account.
    void loadView();
    void viewDidLoad() {}
    // Preselects the last saved note, makes the temporary note and starts the extraction on a
    // background queue; attachmentsAvailable() follows on the main queue.
    void viewWillAppear();
    void attachmentsAvailable();

    // --- state ---
    SVAddAttachmentsManagerAttachmentInfos attachments() const;
    void setAttachments(SVAddAttachmentsManagerAttachmentInfos attachments);
    bool hasAttachmentsArrived() const { return _attachmentsArrived; }
    std::shared_ptr<SVAccount> selectedAccount() const { return _selectedAccount; }
    std::shared_ptr<SVFolder> selectedFolder() const { return _selectedFolder; }
    std::shared_ptr<SVNote> selectedNote() const { return _selectedNote; }
    std::shared_ptr<SVNote> temporaryNewNote() const { return _temporaryNewNote; }
    uint64_t layoutType() const { return _layoutType; }
    bool showingNoAccountView() const { return _showingNoAccountView; }
    bool showingPlaceholderText() const { return _showingPlaceholderText; }
    bool isSaveButtonEnabled() const { return _saveButtonEnabled; }
    bool isProgressIndicatorAnimating() const { return _progressAnimating; }
    // The text views' contents (what the user typed, and shared text placed in the upper one).
    const NSAttributedString& topText() const { return _topText; }
    void setTopText(NSAttributedString text) { _topText = std::move(text); }
    const NSAttributedString& bottomText() const { return _bottomText; }
    void setBottomText(NSAttributedString text) { _bottomText = std::move(text); }
    // nil while the placeholder shows or when the text is only white space.
    std::shared_ptr<NSAttributedString> textBefore() const;
    std::shared_ptr<NSAttributedString> textAfter() const;
    // What the destination title shows.
    std::string destinationTitle() const;

    // --- destination ---
    void selectionChangedToNote(std::shared_ptr<SVNote> note, std::shared_ptr<SVFolder> folder,
                                std::shared_ptr<SVAccount> account);
    void selectDefaultNoteIfNecessary();

    // --- actions ---
    void saveButtonPressed();
    void cancelButtonPressed();
    void noAccountCancelButtonPressed();

    // --- alerts ---
    std::optional<SVSEAlert> presentedAlert() const { return _alert; }
    void endAlert();

    // The byte count shown in the size alerts (1024 bytes to the kilobyte).
    static std::string byteCountString(uint64_t bytes);

private:
    void presentAlert(SVSEAlert alert, std::function<void()> completion);
    void finishSave(bool allowed, std::shared_ptr<NSAttributedString> textBefore,
                    std::shared_ptr<NSAttributedString> textAfter, std::shared_ptr<SVFolder> folder);
    void refuseSave(SVSEAlert alert);

    std::shared_ptr<NSExtensionContext> _extensionContext;
    mutable std::mutex _attachmentsMutex;
    SVAddAttachmentsManagerAttachmentInfos _attachments;
    bool _attachmentsArrived = false;
    std::shared_ptr<SVAccount> _selectedAccount;
    std::shared_ptr<SVFolder> _selectedFolder;
    std::shared_ptr<SVNote> _selectedNote;
    std::shared_ptr<SVNote> _temporaryNewNote;
    std::optional<std::string> _lastSelectedNoteIdentifier, _lastSelectedFolderIdentifier, _lastSelectedAccountIdentifier;
    uint64_t _layoutType = LayoutNone;
    bool _showingNoAccountView = false;
    // Starts NO: only shared text placed in the upper view would otherwise be dropped.
    bool _showingPlaceholderText = false;
    bool _saveButtonEnabled = true;
    bool _progressAnimating = false;
    NSAttributedString _topText;
    NSAttributedString _bottomText;
    // The description whose text went into the upper text view; it is saved as that text only.
    std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> _textInTopView;
    std::optional<SVSEAlert> _alert;
    std::function<void()> _alertCompletion;
};
