// The cryptor's work on store objects: checking a passphrase against the note that seals an
// object, rewrapping that note's key, and the timer that closes open notes.
#include "coredata/NSManagedObjectContext.h"
#include "foundation/Dispatch.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "velloe_shared/SVBaseAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/crypto/SVCryptor+Passphrase.h"
#include "velloe_support/SVLog.h"

namespace {

const SVLog& passphraseCryptoLog() {
    static const SVLog log("Crypto");
    return log;
}

// The note whose key seals the object.
std::shared_ptr<SVNote> sealingNote(const SVCloudSyncingObject& object) {
    // A note answers for itself and an attachment for its note; other objects give null, which
    // both callers test for. The const is cast away because rewrapping writes to the note.
    if (auto note = dynamic_cast<const SVNote*>(&object))
        return std::const_pointer_cast<SVNote>(note->self<SVNote>());
    if (auto attachment = dynamic_cast<const SVBaseAttachment*>(&object))
        return attachment->note();
    return nullptr;
}

NSError notLockedError() {
    return NSError::withDescription(SVCryptorErrorDomain, SVCryptorErrorInvalidRecord,
                                    "The object does not belong to a locked note.");
}

// Runs the block on the context's queue (at once without a context).
void onContextQueue(const std::shared_ptr<SVNote>& note, const std::function<void()>& block) {
    // Waiting is essential, as the callers' blocks capture their local variables by reference and
    // fill in the result before returning.
    auto context = note ? note->managedObjectContext() : nullptr;
    if (context)
        context->performBlockAndWait(block);
    else
        block();
}

// Returned by reference so that starting, querying and cancelling all work on the same pointer.
std::shared_ptr<NSTimer>& cachedKeyTimer() {
    static std::shared_ptr<NSTimer> timer;
    return timer;
}

} // namespace

// False covers more than a wrong passphrase: an object without a sealing note, or a note that is
// not password protected, gives it too.
bool SVCryptorIsPassphraseCorrectForObject(std::string_view passphrase, const SVCloudSyncingObject& object) {
    auto note = sealingNote(object);
    bool correct = false;
    onContextQueue(note, [&] {
        correct = note && note->isPasswordProtected() &&
                  SVCryptorIsPassphraseCorrectForRecord(note->cryptoRecord(), passphrase);
    });
    return correct;
}

// Works in the order rewrap, set, save, so a failed rewrap leaves the note untouched and a failed
// save puts the old record back. The whole sequence runs as one block on the context's queue.
std::expected<void, NSError> SVCryptorRewrapAndDivergeKeyForObject(SVCloudSyncingObject& object,
                                                                   std::string_view passphrase) {
    auto note = sealingNote(object);
    // Starts as the failure, so the early return for an unlocked object needs no assignment;
    // success has to be set explicitly.
    std::expected<void, NSError> result = std::unexpected(notLockedError());
    onContextQueue(note, [&] {
        if (!note || !note->isPasswordProtected())
            return;
        // A copy held by value, since it must outlive the setter below to be restored.
        const SVCryptoRecord before = note->cryptoRecord();
        auto rewrapped = SVCryptorRewrappedRecord(before, passphrase);
        if (!rewrapped) {
            result = std::unexpected(rewrapped.error());
            return;
        }
        note->setCryptoRecord(*rewrapped);
        note->updateChangeCount();
        auto context = note->managedObjectContext();
        // Without a context there is nothing to save, and the record set on the object is the
        // final result.
        if (!context) {
            result = {};
            return;
        }
        auto saved = context->save();
        if (!saved) {
            // The store still holds the old record, which opens with the passphrase: keep it.
            note->setCryptoRecord(before);
            passphraseCryptoLog().error("Could not save the rewrapped key of %@ (error %@)",
                                        note->identifier(), saved.error().code());
            result = std::unexpected(saved.error());
            return;
        }
        result = {};
    });
    return result;
}

// A pending timer is moved rather than joined by a second one: a call 60 seconds after the first
// makes it fire 60 seconds later. A timer that has fired or been cancelled is replaced by a new
// one.
void SVCryptorStartOrExtendCachedKeyClearingTimerForModes(const std::vector<std::string>& modes) {
    // One main run loop serves every mode here, so the modes only need to be non-empty.
    if (modes.empty())
        return;
    auto& timer = cachedKeyTimer();
    const NSDate fireDate = NSDate::now().dateByAddingTimeInterval(kSVCryptorCachedKeyTimeout);
    if (timer && timer->isValid()) {
        timer->setFireDate(fireDate);
        return;
    }
    // Fires once. The notes are closed before the notification goes out, so observers that query
    // the state see it after the change.
    timer = NSTimer::timerWithFireDate(fireDate, 0, false, [](NSTimer&) {
        SVCryptor::deauthenticateAllNotes();
        NSNotificationCenter::defaultCenter()->postNotificationName(
            SVPasswordUtilitiesAuthenticationChangedNotification);
    });
    NSRunLoop::main().addTimer(timer);
}

bool SVCryptorIsCachedKeyClearingTimerScheduled() {
    auto& timer = cachedKeyTimer();
    // The pointer alone is not enough, because a timer that has fired stays stored here until it
    // is replaced or cancelled.
    return timer && timer->isValid();
}

void SVCryptorCancelCachedKeyClearingTimer() {
    if (auto& timer = cachedKeyTimer()) {
        // Invalidate first: the run loop keeps its own hold on a scheduled timer, so dropping this
        // pointer alone would not stop it. Cancelling closes no notes and posts nothing.
        timer->invalidate();
        timer.reset();
    }
}
