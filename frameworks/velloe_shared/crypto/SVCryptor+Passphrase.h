#pragma once
// What the cryptor offers beside opening and sealing: checking a passphrase, rewrapping the key
// of the note that seals an object, and the timer after which open notes are closed again.
//
// A rewrap gives the note's key record a fresh salt and the current work factor and wraps the
// same note key anew, so the note's sealed text and its attachments stay as they are. The new
// record is checked to give back the same key before it replaces the old one, and it is saved in
// one save of the note's context: at every moment the store holds a record that opens with the
// passphrase.
#include "foundation/NSError.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include <expected>
#include <string>
#include <string_view>
#include <vector>

class SVCloudSyncingObject;

// Posted (no object, main thread) when notes were opened or closed for this process in a way that
// views showing a lock state should follow: the cached keys were cleared.
inline const std::string SVPasswordUtilitiesAuthenticationChangedNotification =
    "SVPasswordUtilitiesAuthenticationChangedNotification";

// How long open notes stay open after the last start or extension of the timer.
inline constexpr double kSVCryptorCachedKeyTimeout = 300.0;

// --- records (SVCryptor.cpp) ------------------------------------------------------------------
// Whether the passphrase unwraps the record's key (nothing is kept).
bool SVCryptorIsPassphraseCorrectForRecord(const SVCryptoRecord& record, std::string_view passphrase);
// The record with the same key wrapped anew under the passphrase (fresh salt, default work
// factor; IV, tag and hint kept). A wrong passphrase: SVCryptorErrorWrongPassphrase.
std::expected<SVCryptoRecord, NSError> SVCryptorRewrappedRecord(const SVCryptoRecord& record,
                                                                std::string_view passphrase);

// --- store objects (SVCryptor+Passphrase.cpp) ------------------------------------------------
// The object's key is its note's: a note, or an attachment's note.
bool SVCryptorIsPassphraseCorrectForObject(std::string_view passphrase, const SVCloudSyncingObject& object);
// Rewraps the key record of the object's note and saves it. A wrong passphrase, an object of no
// locked note or a failed save changes nothing.
std::expected<void, NSError> SVCryptorRewrapAndDivergeKeyForObject(SVCloudSyncingObject& object,
                                                                   std::string_view passphrase);

// --- the cached-key timer (main thread) -------------------------------------------------------
// Starts, or moves to now + kSVCryptorCachedKeyTimeout, the timer that closes every open note
// and posts SVPasswordUtilitiesAuthenticationChangedNotification. The modes are the run-loop
// modes it fires in; the main run loop here serves them all.
void SVCryptorStartOrExtendCachedKeyClearingTimerForModes(const std::vector<std::string>& modes);
bool SVCryptorIsCachedKeyClearingTimerScheduled();
void SVCryptorCancelCachedKeyClearingTimer();
