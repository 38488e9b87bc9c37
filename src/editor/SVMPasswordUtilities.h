#pragma once
// What the views need around locked notes: the lock image that shows whether a locked note is
// open for the user, extending the timer after which the open notes' keys are dropped, and an
// internal prompt that asks for the password and then has the store rewrap the key of the note
// that seals an object. The cryptography is the store cryptor's; this only asks it and shows the
// dialogs (main thread).
#include "foundation/NSObject.h"
#include <cstdint>
#include <memory>
#include <string>

class NSImage;
class NSWindow;
class SVCloudSyncingObject;
class SVNote;

// The run-loop modes the cached-key timer runs in.
inline const std::string NSDefaultRunLoopMode = "kCFRunLoopDefaultMode";
inline const std::string NSEventTrackingRunLoopMode = "NSEventTrackingRunLoopMode";

class SVMPasswordUtilities : public NSObject {
public:
    // The one instance of the process (made once, also under concurrent first calls).
    static std::shared_ptr<SVMPasswordUtilities> sharedInstance();

    // Image type 0: the symbol "lock.open.fill" while the note is open in this process, else
    // "lock.fill"; any other type: nullptr.
    static std::shared_ptr<NSImage> imageForCurrentDecryptedStatusForNote(const std::shared_ptr<SVNote>& note,
                                                                          uint64_t imageType);
    // Starts or extends the cryptor's timer that drops the cached note keys.
    static void resetTimeoutTimer();
    // The prompt: "Enter password to diverge crypto" with a secure field; on OK with the right
    // password the store rewraps the key, with a wrong one "Password was not correct" offers
    // another try (with the note's hint when it has one). Sheets of the window.
    static void rewrapCryptoKeyForObject(const std::shared_ptr<SVCloudSyncingObject>& object,
                                         const std::shared_ptr<NSWindow>& window);

    // Texts of the prompt (fixed English, not looked up).
    static constexpr const char* kRewrapMessage = "Enter password to diverge crypto";
    static constexpr const char* kWrongPasswordMessage = "Password was not correct";
};
