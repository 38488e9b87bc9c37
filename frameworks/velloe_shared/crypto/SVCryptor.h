#pragma once
// Locked notes. A locked note's text is kept only in sealed form:
//
//   passphrase --PBKDF2-HMAC-SHA256(salt, iterationCount)--> key-encryption key
//   key-encryption key --AES key wrap (RFC 3394)--> wrappedKey (the note's own random key)
//   note key --AES-256-GCM(initializationVector)--> sealed text + tag
//
// The crypto record travels with the note (store, archive); the sealed bytes are the note's
// data. A process opens a note by giving the right passphrase once (`authenticateNote`);
// from then on it holds the unwrapped note key in memory only and can open and re-seal the
// note's data. Neither a passphrase nor a key is ever logged or written anywhere.
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

class SVNote;

// The values the store keeps beside a locked note's sealed data, under these names.
struct SVCryptoRecord {
    int64_t iterationCount = 0;
    NSData salt;
    NSData initializationVector;
    NSData tag;
    NSData wrappedKey;
    std::string passwordHint;

    bool operator==(const SVCryptoRecord&) const = default;
};

// A record together with the bytes it seals.
struct SVSealedData {
    SVCryptoRecord record;
    NSData data;
};

extern const NSErrorDomain SVCryptorErrorDomain;
enum SVCryptorErrorCode : int64_t {
    SVCryptorErrorInvalidRecord = 1,    // the record's values cannot describe a sealed note
    SVCryptorErrorWrongPassphrase = 2,  // the wrapped key did not unwrap with this passphrase
    SVCryptorErrorNotAuthenticated = 3, // the note is not open in this process
    SVCryptorErrorDamagedData = 4,      // the sealed bytes or their tag do not match
    SVCryptorErrorInternal = 5,         // the crypto library failed
};

class SVCryptor {
public:
    // Work factor of new records. Records carry their own count; opening honours it within
    // [kSVCryptorMinimumIterationCount, kSVCryptorMaximumIterationCount].
    static constexpr int64_t kSVCryptorDefaultIterationCount = 100000;
    static constexpr int64_t kSVCryptorMinimumIterationCount = 1;
    static constexpr int64_t kSVCryptorMaximumIterationCount = 10000000;
    static constexpr size_t kSVCryptorSaltLength = 16;
    static constexpr size_t kSVCryptorInitializationVectorLength = 12;
    static constexpr size_t kSVCryptorTagLength = 16;
    static constexpr size_t kSVCryptorWrappedKeyLength = 40; // a 32-byte key plus the 8-byte check

    // --- by note -------------------------------------------------------------------------
    // Whether this process has opened the note (by its identifier) with its passphrase.
    static bool isAuthenticatedForNote(const SVNote& note);
    // Opens the note for this process when the passphrase unwraps its key and the key opens
    // its sealed data. A wrong passphrase answers false and opens nothing.
    static bool authenticateNote(const SVNote& note, std::string_view passphrase);
    // Closes the note again: its key is wiped from memory.
    static void deauthenticateNote(const SVNote& note);

    // --- by identifier and record (what the store's note calls) ----------------------------
    // Seals `plaintext` for a note that is being locked: a fresh salt, a fresh random note key
    // wrapped with the key derived from `passphrase`, a fresh IV. The note is open in this
    // process afterwards (the user just typed the passphrase).
    [[nodiscard]] static std::expected<SVSealedData, NSError>
    sealNewNote(const std::string& noteIdentifier, const NSData& plaintext, std::string_view passphrase,
                std::string passwordHint = {}, int64_t iterationCount = kSVCryptorDefaultIterationCount);

    static bool isAuthenticatedForNoteIdentifier(const std::string& noteIdentifier);
    // Checks the passphrase against the record (and, when `sealed` is given, that the key opens
    // those bytes) and keeps the note key for the identifier. Wrong passphrase: the
    // SVCryptorErrorWrongPassphrase error, nothing kept.
    [[nodiscard]] static std::expected<void, NSError>
    authenticateNoteIdentifier(const std::string& noteIdentifier, const SVCryptoRecord& record,
                               std::string_view passphrase, const NSData* sealed = nullptr);
    // Opens sealed bytes of an authenticated note.
    [[nodiscard]] static std::expected<NSData, NSError>
    openData(const std::string& noteIdentifier, const SVCryptoRecord& record, const NSData& sealed);
    // Seals new contents of an authenticated note with its key and a fresh IV; `record` gets
    // the new IV and tag, the rest of it stays.
    [[nodiscard]] static std::expected<NSData, NSError>
    sealData(const std::string& noteIdentifier, SVCryptoRecord& record, const NSData& plaintext);
    // Seals bytes that are kept apart from the note's own data (its attachments' files and
    // values) with the key of an authenticated note: the result carries its own fresh IV and
    // tag (IV, then tag, then the sealed bytes), so the note's record is left as it is.
    [[nodiscard]] static std::expected<NSData, NSError> sealDetachedData(const std::string& noteIdentifier,
                                                                         const SVCryptoRecord& record,
                                                                         const NSData& plaintext);
    // Opens what sealDetachedData made; SVCryptorErrorDamagedData when it is too short or altered.
    [[nodiscard]] static std::expected<NSData, NSError>
    openDetachedData(const std::string& noteIdentifier, const SVCryptoRecord& record, const NSData& sealed);
    // Opens sealed bytes with a passphrase without keeping anything (one-off reads).
    [[nodiscard]] static std::expected<NSData, NSError>
    openDataWithPassphrase(const SVCryptoRecord& record, const NSData& sealed, std::string_view passphrase);

    static void deauthenticateNoteIdentifier(const std::string& noteIdentifier);
    // Opens a copy of an open note with the same key (the copy keeps the source's record, so
    // the same passphrase opens it); false when the source is not open in this process.
    static bool shareAuthenticationWithNoteIdentifier(const std::string& openNoteIdentifier,
                                                      const std::string& copyIdentifier);
    // Closes every note (tests, account sign-out).
    static void deauthenticateAllNotes();

    // Whether the record's values are in range (lengths and count); imported records are checked
    // before any work is done with them.
    static bool isValidRecord(const SVCryptoRecord& record);
};
