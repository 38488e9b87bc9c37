/*
 * Asks for a password in a sheet and rewraps the object's key with it, and also supplies the lock
 * image and extends the life of cached keys. A wrong password leads to an alert whose first button
 * opens the prompt again, so the two functions call each other until the user cancels or the
 * password matches. No state is kept between rounds: the object and window travel in the closures.
 */
#include "editor/SVMPasswordUtilities.h"
#include "appkit/NSAlert.h"
#include "appkit/NSImage.h"
#include "appkit/NSSecureTextField.h"
#include "appkit/NSWindow.h"
#include "foundation/Dispatch.h"
#include "velloe_shared/SVBaseAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/crypto/SVCryptor+Passphrase.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVNoteEditorDateStyle.h"
#include <algorithm>

namespace {

const SVLog& uiLog() {
    static const SVLog log("UI");
    return log;
}

// The password hint of the note that seals the object.
std::optional<std::string> passwordHintForObject(const SVCloudSyncingObject& object) {
    // Stays null for an object that is neither a note nor an attachment, and for an attachment
    // without a note; both mean no hint.
    std::shared_ptr<SVNote> note;
    if (auto asNote = dynamic_cast<const SVNote*>(&object))
        note = std::const_pointer_cast<SVNote>(asNote->self<SVNote>());
    else if (auto attachment = dynamic_cast<const SVBaseAttachment*>(&object))
        note = attachment->note();
    auto hint = note ? note->passwordHint() : std::nullopt;
    // An empty hint counts as none, otherwise the alert would show a bare "Hint: ".
    if (hint && hint->empty())
        return std::nullopt;
    return hint;
}

// The object is dereferenced for its hint, so it must not be null; rewrapCryptoKeyForObject has
// tested it before coming here.
void showWrongPasswordAlert(const std::shared_ptr<SVCloudSyncingObject>& object,
                            const std::shared_ptr<NSWindow>& window) {
    auto alert = NSAlert::make();
    alert->setMessageText(SVMPasswordUtilities::kWrongPasswordMessage);
    if (auto hint = passwordHintForObject(*object))
        alert->setInformativeText("Hint: " + *hint); // the hint is the user's text, never a format
    alert->addButtonWithTitle("Try Again");
    alert->addButtonWithTitle("Cancel");
    // The closure shares ownership of the object and window, which keeps both alive until the user
    // answers.
    alert->beginSheetModalForWindow(window, [object, window](NSModalResponse response) {
        if (response == NSAlertFirstButtonReturn)
            SVMPasswordUtilities::rewrapCryptoKeyForObject(object, window);
    });
}

} // namespace

std::shared_ptr<SVMPasswordUtilities> SVMPasswordUtilities::sharedInstance() {
    // A function-local static is made exactly once, also when first asked on several threads.
    static const auto shared = std::make_shared<SVMPasswordUtilities>();
    return shared;
}

std::shared_ptr<NSImage>
SVMPasswordUtilities::imageForCurrentDecryptedStatusForNote(const std::shared_ptr<SVNote>& note,
                                                            uint64_t imageType) {
    if (imageType != 0)
        return nullptr;
    // A null note gets the closed lock. The open one needs a note that the cryptor reports as
    // authenticated.
    const bool open = note && SVCryptor::isAuthenticatedForNote(*note);
    return sv_systemImageNamed(open ? "lock.open.fill" : "lock.fill");
}

void SVMPasswordUtilities::resetTimeoutTimer() {
    // Event tracking is listed next to the default mode because a timer in the default mode alone
    // does not fire while the user scrolls or drags.
    SVCryptorStartOrExtendCachedKeyClearingTimerForModes({NSDefaultRunLoopMode, NSEventTrackingRunLoopMode});
}

// Returns as soon as the sheet is started; the check and the rewrap happen later in the completion
// handler. A null object shows no sheet.
void SVMPasswordUtilities::rewrapCryptoKeyForObject(const std::shared_ptr<SVCloudSyncingObject>& object,
                                                    const std::shared_ptr<NSWindow>& window) {
    if (!object)
        return;
    auto alert = NSAlert::make();
    alert->setMessageText(kRewrapMessage);
    alert->addButtonWithTitle("OK");
    alert->addButtonWithTitle("Cancel");
    auto field = NSSecureTextField::make(NSMakeRect(0, 0, 200, 24));
    alert->setAccessoryView(field);
    // The field takes the keyboard once the sheet is up.
    DispatchQueue::main()->asyncAfter(0.1, [alert, field] {
        if (auto panel = alert->window())
            (void)panel->makeFirstResponder(field);
    });
    alert->beginSheetModalForWindow(window, [object, window, field](NSModalResponse response) {
        if (response != NSAlertFirstButtonReturn)
            return;
        std::string passphrase = field->stringValue();
        // The field is emptied as soon as its text is copied, before either outcome is handled.
        field->setStringValue({});
        if (SVCryptorIsPassphraseCorrectForObject(passphrase, *object)) {
            // A failed rewrap is written to the log and ends the flow; the prompt returns only for
            // a wrong password.
            if (auto rewrapped = SVCryptorRewrapAndDivergeKeyForObject(*object, passphrase); !rewrapped)
                uiLog().error("Could not rewrap the key of %@ (error %@)", object->shortLoggingDescription(),
                              rewrapped.error().code());
        } else {
            // Deferred to a later pass of the main queue so that this sheet's handler can finish
            // before the same window gets its next sheet. The passphrase is not captured.
            DispatchQueue::main()->asyncAfter(0,
                                              [object, window] { showWrongPasswordAlert(object, window); });
        }
        std::fill(passphrase.begin(), passphrase.end(), '\0');
    });
}
