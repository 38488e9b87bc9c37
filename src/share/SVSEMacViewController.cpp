#include "share/SVSEMacViewController.h"
#include "foundation/Dispatch.h"
#include "foundation/NSString.h"
#include "share/SVSharingExtensionAttachmentsManager.h"
#include "share/SVSharingExtensionLog.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_ui/share/SVUTType.h"
#include "widgets/SVDefaultAccountUtilities.h"
#include <filesystem>
#include <fmt/format.h>

namespace {

std::shared_ptr<NSManagedObjectContext> sharedObjectContext() {
    auto noteContext = SVNoteContext::sharedContext();
    return noteContext ? noteContext->managedObjectContext() : nullptr;
}

bool isBlank(const NSAttributedString& text) {
    for (char16_t c : text.string())
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r' && c != 0x00A0 && c != 0x2028 && c != 0x2029) return false;
    return true;
}

} // namespace

SVSEMacViewController::SVSEMacViewController(std::shared_ptr<NSExtensionContext> extensionContext)
    : _extensionContext(std::move(extensionContext)) {}

SVSEMacViewController::~SVSEMacViewController() {
    // The temporary note never reaches the store.
    if (_temporaryNewNote) {
        if (auto context = _temporaryNewNote->managedObjectContext()) {
            auto note = _temporaryNewNote;
            context->performBlockAndWait([&] { context->deleteObject(note); });
        }
    }
}

void SVSEMacViewController::loadView() {
    SVNoteContext::startSharedContextWithOptions(0x10232);
    auto noteContext = SVNoteContext::sharedContext();
    if (noteContext) noteContext->addOrDeleteLocalAccountIfNecessary();
    auto context = sharedObjectContext();
    auto account = std::dynamic_pointer_cast<SVAccount>(SVDefaultAccountUtilities::defaultAccountWithHTMLNoteContext(nullptr));
    if (!account && context) context->performBlockAndWait([&] { account = SVAccount::defaultAccountInContext(*context); });
    _selectedAccount = account;
    if (!account) {
        _showingNoAccountView = true;
    } else {
        // Save waits for the shared items.
        _saveButtonEnabled = false;
    }
    _progressAnimating = true;
}

void SVSEMacViewController::viewWillAppear() {
    if (_showingNoAccountView) return;
    selectDefaultNoteIfNecessary();
    auto context = sharedObjectContext();
    if (context) {
        context->performBlockAndWait([&] {
            auto folder = SVFolder::defaultFolderInContext(*context);
            if (!folder && _selectedAccount) folder = _selectedAccount->defaultFolder();
            _temporaryNewNote = SVNote::newEmptyNoteInFolder(folder);
            if (_temporaryNewNote) {
                _temporaryNewNote->setNeedsInitialFetchFromCloud(true);
                _temporaryNewNote->markForDeletion();
            }
        });
    }
    auto self = std::static_pointer_cast<SVSEMacViewController>(shared_from_this());
    std::weak_ptr<SVSEMacViewController> weakSelf = self;
    auto extensionContext = _extensionContext;
    auto note = _temporaryNewNote;
    DispatchQueue::globalQueue()->async([weakSelf, extensionContext, note] {
        auto infos = SVSharingExtensionAttachmentsManager::sharedManager()->attachmentsFromExtensionContext(*extensionContext, note);
        if (auto strong = weakSelf.lock()) strong->setAttachments(std::move(infos));
        DispatchQueue::main()->async([weakSelf] {
            if (auto strong = weakSelf.lock()) strong->attachmentsAvailable();
        });
    });
}

SVAddAttachmentsManagerAttachmentInfos SVSEMacViewController::attachments() const {
    std::lock_guard lock(_attachmentsMutex);
    return _attachments;
}

void SVSEMacViewController::setAttachments(SVAddAttachmentsManagerAttachmentInfos attachments) {
    std::lock_guard lock(_attachmentsMutex);
    _attachments = std::move(attachments);
}

void SVSEMacViewController::attachmentsAvailable() {
    _attachmentsArrived = true;
    _saveButtonEnabled = true;
    _progressAnimating = false;
    auto infos = attachments();
    for (const auto& info : infos) {
        if (info->hasAttributedContentText()) {
            NSMutableAttributedString text(_topText);
            text.appendAttributedString(*info->attributedContentText());
            _topText = text;
            _showingPlaceholderText = false;
            _textInTopView = info;
            break;
        }
    }
    if (infos.empty()) return;
    const auto& first = infos.front();
    if (first->attachment()) {
        _layoutType = LayoutBrick;
    } else if (first->hasAttributedContentText() && infos.size() == 1) {
        _layoutType = LayoutTextOnly;
    } else if ((first->mediaUTI() && UTTypeConformsTo(*first->mediaUTI(), UTTypeImage.identifier())) || first->image() ||
               (first->mediaUTI() && UTTypeConformsTo(*first->mediaUTI(), UTTypeAudiovisualContent.identifier()))) {
        _layoutType = LayoutImages;
    } else {
        _layoutType = LayoutBrick;
    }
}

std::shared_ptr<NSAttributedString> SVSEMacViewController::textBefore() const {
    if (_showingPlaceholderText || isBlank(_topText)) return nullptr;
    return std::make_shared<NSAttributedString>(_topText);
}

std::shared_ptr<NSAttributedString> SVSEMacViewController::textAfter() const {
    if (isBlank(_bottomText)) return nullptr;
    return std::make_shared<NSAttributedString>(_bottomText);
}

std::string SVSEMacViewController::destinationTitle() const {
    std::string title;
    auto context = sharedObjectContext();
    auto body = [&] {
        std::string noteTitle = _selectedNote && !_selectedNote->title().empty() ? _selectedNote->title() : "New Note";
        auto folder = _selectedNote ? _selectedNote->folder() : _selectedFolder;
        if (context && SVAccount::allActiveAccountsInContext(*context).size() >= 2) {
            auto account = _selectedNote ? _selectedNote->account() : (_selectedFolder ? _selectedFolder->account() : _selectedAccount);
            if (account) title += "[" + account->localizedTitle() + "] ";
        }
        if (!_selectedNote && folder && !folder->isDefaultFolderForAccount()) title += folder->localizedTitle() + " \u2013 ";
        title += noteTitle;
    };
    if (context) context->performBlockAndWait(body); else body();
    return title;
}

void SVSEMacViewController::selectionChangedToNote(std::shared_ptr<SVNote> note, std::shared_ptr<SVFolder> folder,
                                                   std::shared_ptr<SVAccount> account) {
    if (note && (note->isPasswordProtected() || !note->isEditable() || note->isDeletedOrInTrash())) note = nullptr;
    if (folder && (!folder->canMoveAddOrDeleteContents() || folder->isDeleted() || folder->isTrashFolder())) folder = nullptr;
    _selectedNote = note;
    _selectedFolder = folder;
    if (account) {
        _selectedAccount = account;
    } else if (folder && folder->account()) {
        _selectedAccount = folder->account();
    } else if (note && note->account()) {
        _selectedAccount = note->account();
    }
    _lastSelectedNoteIdentifier = _selectedNote ? std::optional(_selectedNote->identifier()) : std::nullopt;
    _lastSelectedFolderIdentifier = _selectedFolder ? std::optional(_selectedFolder->identifier()) : std::nullopt;
    _lastSelectedAccountIdentifier = _selectedAccount ? std::optional(_selectedAccount->identifier()) : std::nullopt;
}

void SVSEMacViewController::selectDefaultNoteIfNecessary() {
    auto note = SVSharingExtensionAttachmentsManager::sharedManager()->lastNoteSavedTo();
    selectionChangedToNote(note, nullptr, note ? note->account() : nullptr);
}

std::string SVSEMacViewController::byteCountString(uint64_t bytes) {
    static const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) return fmt::format("{} bytes", bytes);
    if (value == static_cast<double>(static_cast<uint64_t>(value))) return fmt::format("{} {}", static_cast<uint64_t>(value), units[unit]);
    return fmt::format("{:.1f} {}", value, units[unit]);
}

void SVSEMacViewController::presentAlert(SVSEAlert alert, std::function<void()> completion) {
    _alert = std::move(alert);
    _alertCompletion = std::move(completion);
}

void SVSEMacViewController::endAlert() {
    if (!_alert) return;
    _alert.reset();
    auto completion = std::move(_alertCompletion);
    _alertCompletion = nullptr;
    if (completion) completion();
}

// A destination that cannot take the items: the user is told why and can choose another.
void SVSEMacViewController::refuseSave(SVSEAlert alert) {
    std::weak_ptr<SVSEMacViewController> weakSelf = std::static_pointer_cast<SVSEMacViewController>(shared_from_this());
    presentAlert(std::move(alert), [weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->_saveButtonEnabled = true;
            self->_progressAnimating = false;
        }
    });
}

void SVSEMacViewController::saveButtonPressed() {
    if (!_saveButtonEnabled || _alert) return;
    _saveButtonEnabled = false;
    _progressAnimating = true;

    if (_selectedNote && !_selectedNote->isEditable()) {
        SVSharingExtensionLog().error("Trying to add contents to a non-editable note");
        refuseSave({"This note can\u2019t be changed.", "Choose another note or folder to save to."});
        return;
    }
    if (_selectedFolder && !_selectedFolder->canMoveAddOrDeleteContents()) {
        SVSharingExtensionLog().error("Trying to add contents to a non-editable folder");
        refuseSave({"This folder can\u2019t take new notes.", "Choose another note or folder to save to."});
        return;
    }

    auto textBefore = this->textBefore();
    auto textAfter = this->textAfter();
    std::shared_ptr<SVFolder> folder = _selectedFolder;
    if (!folder && _selectedAccount) folder = _selectedAccount->defaultFolder();
    if (!folder && _temporaryNewNote) folder = _temporaryNewNote->folder();

    const auto infos = attachments();
    const NSUInteger count = infos.size();
    const NSUInteger beforeLength = textBefore ? textBefore->length() : 0;
    const NSUInteger afterLength = textAfter ? textAfter->length() : 0;
    const auto& configuration = SVCloudConfiguration::sharedConfiguration();
    const NSUInteger maxAttachments = configuration.maxAttachmentsPerNote();

    enum class Check { CountExceeded, LengthExceeded, Passed } check = Check::Passed;
    if (_selectedNote) {
        if (!_selectedNote->canAddAttachments(count)) {
            check = Check::CountExceeded;
        } else if (!_selectedNote->allowsNewTextLength(_selectedNote->textLength() + beforeLength + afterLength)) {
            check = Check::LengthExceeded;
        }
    } else if (!folder) {
        // Nothing to save into: saying so beats completing the request as if the items were saved.
        SVSharingExtensionLog().error("There is neither a note nor a folder to add the contents to");
        refuseSave({"There is no folder to save this note in.", "Choose a note or folder to save to."});
        return;
    } else if (count > maxAttachments) {
        check = Check::CountExceeded;
    } else if (beforeLength + afterLength >= SVNote::maxNoteTextLength()) {
        check = Check::LengthExceeded;
    }

    bool tooLarge = false;
    if (check == Check::Passed && _selectedNote) {
        for (const auto& info : infos) {
            uint64_t size = info->mediaData() ? info->mediaData()->length() : 0;
            if (size == 0 && info->mediaURL()) {
                std::error_code error;
                auto fileSize = std::filesystem::file_size(info->mediaURL()->path(), error);
                if (error) {
                    SVSharingExtensionLog().error("Error:(%@) retriving attributes of file at path(%@)", error.message(),
                                                  info->mediaURL()->path());
                    continue;
                }
                size = fileSize;
            }
            if (size == 0) continue;
            if (_selectedNote->attachmentExceedsMaxSizeAllowed(size)) tooLarge = true;
        }
    }

    const bool allowed = check == Check::Passed;
    std::weak_ptr<SVSEMacViewController> weakSelf = std::static_pointer_cast<SVSEMacViewController>(shared_from_this());
    auto finish = [weakSelf, allowed, textBefore, textAfter, folder] {
        if (auto self = weakSelf.lock()) self->finishSave(allowed, textBefore, textAfter, folder);
    };

    const NSUInteger visible = _selectedNote ? _selectedNote->visibleTopLevelAttachments().size() : 0;
    const std::string sizeText = byteCountString(configuration.maximumAttachmentSizeMB() << 20);
    if (check == Check::CountExceeded && visible >= maxAttachments) {
        presentAlert({"Maximum attachments reached.", std::nullopt}, finish);
    } else if (check == Check::CountExceeded && _selectedNote) {
        // visible < maxAttachments here, so the difference cannot wrap.
        presentAlert({"Too many attachments.", NSStringWithFormat("At most %lu more attachments can be added.",
                                                                  static_cast<unsigned long>(maxAttachments - visible))},
                     finish);
    } else if (check == Check::CountExceeded) {
        presentAlert({"Too many attachments.",
                      NSStringWithFormat("At most %lu attachments can be added.", static_cast<unsigned long>(maxAttachments))},
                     finish);
    } else if (check == Check::LengthExceeded) {
        presentAlert({"Maximum note length reached.", std::nullopt}, finish);
    } else if (tooLarge && count == 1) {
        presentAlert({"Large Attachment.",
                      NSStringWithFormat("To add this attachment to your note, you\u2019ll need to make it smaller than %@.", sizeText)},
                     finish);
    } else if (tooLarge) {
        presentAlert({"Large Attachments",
                      NSStringWithFormat("Some of these attachments are too large. Each attachment must be smaller than %@.", sizeText)},
                     finish);
    } else {
        finish();
    }
}

void SVSEMacViewController::finishSave(bool allowed, std::shared_ptr<NSAttributedString> textBefore,
                                       std::shared_ptr<NSAttributedString> textAfter, std::shared_ptr<SVFolder> folder) {
    auto manager = SVSharingExtensionAttachmentsManager::sharedManager();
    if (allowed) {
        if (auto context = sharedObjectContext()) {
            std::weak_ptr<SVSEMacViewController> weakSelf = std::static_pointer_cast<SVSEMacViewController>(shared_from_this());
            context->performBlockAndWait([&] {
                auto self = weakSelf.lock();
                if (!self) return;
                // Shared text shown in the upper text view is saved once, as the text before.
                auto infos = self->attachments();
                std::erase(infos, self->_textInTopView);
                if (auto note = self->_selectedNote) {
                    manager->saveAttachments(infos, note, textBefore, textAfter);
                } else if (folder) {
                    manager->saveAttachmentsToNewNote(infos, folder, textBefore, textAfter);
                }
            });
        }
    }
    _extensionContext->completeRequestReturningItems({}, [manager](bool expired) { manager->completeExtensionRequest(expired); });
}

void SVSEMacViewController::cancelButtonPressed() {
    for (const auto& info : attachments()) {
        if (auto attachment = info->attachment()) {
            if (auto context = attachment->managedObjectContext())
                context->performBlockAndWait([&] { SVAttachment::deleteAttachment(attachment); });
        }
    }
    setAttachments({});
    if (auto noteContext = SVNoteContext::sharedContext()) noteContext->save();
    _extensionContext->cancelRequestWithError(NSError(NSCocoaErrorDomain, NSUserCancelledError));
}

void SVSEMacViewController::noAccountCancelButtonPressed() {
    _extensionContext->cancelRequestWithError(NSError(NSCocoaErrorDomain, NSUserCancelledError));
}
