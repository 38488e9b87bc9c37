/*
 * Seals and opens the data of locked notes with OpenSSL and keeps the unwrapped keys of open notes
 * in one process-wide map guarded by a mutex. A passphrase and the record's salt and count derive
 * a key that only wraps or unwraps the note's random key; that note key does the AES-GCM work on
 * the contents. Sealing a new note or authenticating an existing one puts its key into the map,
 * and openData and sealData, with their detached variants, fail until that has happened. The
 * passphrase-taking reads, the check and the rewrap work from the record alone and leave the map
 * untouched. Failures come back as NSError values in the cryptor's domain, or as false from the
 * boolean calls.
 */
#include "velloe_shared/crypto/SVCryptor.h"
#include "foundation/ConstantInitialization.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/crypto/SVCryptor+Passphrase.h"
#include "velloe_support/SVLog.h"
#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <vector>

namespace {

// Both the derived key and the note key have this size, which AES-256 requires. Key wrap adds 8
// bytes, so 32 becomes the 40 that kSVCryptorWrappedKeyLength demands; the two constants must
// change together.
constexpr size_t kKeyLength = 32;

const SVLog& cryptoLog() {
    static const SVLog log("Crypto");
    return log;
}

// Key material that wipes itself. Never copied into strings, never logged.
struct SecretKey {
    std::array<uint8_t, kKeyLength> bytes{};
    SecretKey() = default;
    // Declaring the copy operations leaves the type without move operations, so a return or
    // std::move copies the bytes and the source still wipes its own in the destructor.
    SecretKey(const SecretKey& other) : bytes(other.bytes) {}
    SecretKey& operator=(const SecretKey& other) {
        bytes = other.bytes;
        return *this;
    }
    // OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised
    // away.
    ~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Owns one OpenSSL cipher context for the length of a call. Allocation can give null, so each user
// checks ctx before the first EVP call; freeing null does nothing. Copying is deleted because two
// owners would free the same context twice.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    CipherContext() = default;
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
};

// Guards the map from openNoteKeys; code here takes it before every access to the map. It is not
// recursive, so a method holding it must not call another one that locks, such as openKey.
std::mutex& keysMutex() {
    static std::mutex mutex;
    return mutex;
}

// Note identifier -> unwrapped note key, for the notes opened in this process.
std::map<std::string, SecretKey>& openNoteKeys() {
    // Erasing an entry or clearing the map runs SecretKey's destructor, which is what wipes the
    // key of a closed note.
    static std::map<std::string, SecretKey> keys;
    return keys;
}

NSError cryptorError(SVCryptorErrorCode code, const std::string& description) {
    return NSError::withDescription(SVCryptorErrorDomain, code, description);
}

// Runs PBKDF2 over the record's salt and count to get the key that wraps the note key. Callers
// must have the salt and count in place and in range first: noteKeyFromPassphrase validates the
// record, sealNewNote checks the count, and the rewrap uses the default count.
std::expected<SecretKey, NSError> deriveKeyEncryptionKey(std::string_view passphrase,
                                                         const SVCryptoRecord& record) {
    SecretKey kek;
    // OpenSSL takes the length as an int, so a longer passphrase would be cut or turn negative in
    // the cast below.
    if (passphrase.size() > static_cast<size_t>(INT_MAX)) {
        return std::unexpected(cryptorError(SVCryptorErrorInvalidRecord, "The passphrase is too long."));
    }
    // The narrowing casts hold for checked records: the count is at most 10000000 and the salt at
    // most 1024 bytes, both well within an int.
    int ok =
        PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), record.salt.data(),
                          static_cast<int>(record.salt.length()), static_cast<int>(record.iterationCount),
                          EVP_sha256(), static_cast<int>(kek.bytes.size()), kek.bytes.data());
    if (ok != 1) {
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "The key could not be derived."));
    }
    return kek;
}

// Encrypts the note key under the derived key with AES key wrap, which carries its own integrity
// check. That check is what later lets unwrapKey tell a right passphrase from a wrong one without
// any stored hash of the passphrase.
std::expected<NSData, NSError> wrapKey(const SecretKey& kek, const SecretKey& noteKey) {
    CipherContext c;
    if (!c.ctx)
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "No cipher context."));
    // OpenSSL requires this flag before a context is used with a wrap cipher, so it has to be set
    // ahead of the init call.
    EVP_CIPHER_CTX_set_flags(c.ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // The buffer has 48 bytes, more than needed: wrapping 32 bytes writes 40, and the resize below
    // trims to what was written.
    std::vector<uint8_t> out(kKeyLength + 16);
    int length = 0, finalLength = 0;
    if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_wrap(), nullptr, kek.bytes.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(c.ctx, out.data(), &length, noteKey.bytes.data(), static_cast<int>(kKeyLength)) !=
            1 ||
        EVP_EncryptFinal_ex(c.ctx, out.data() + length, &finalLength) != 1) {
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "The note key could not be wrapped."));
    }
    out.resize(static_cast<size_t>(length + finalLength));
    return NSData(std::move(out));
}

// Reverses wrapKey. The wrapped bytes must already have passed isValidRecord's length check, since
// 40 bytes in give 32 out and fit the 48-byte buffer. A wrappedKey of the right length but with
// altered bytes gives the same error as a wrong passphrase.
std::expected<SecretKey, NSError> unwrapKey(const SecretKey& kek, const NSData& wrapped) {
    CipherContext c;
    if (!c.ctx)
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "No cipher context."));
    EVP_CIPHER_CTX_set_flags(c.ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    std::array<uint8_t, kKeyLength + 16> out{};
    int length = 0, finalLength = 0;
    // The chain stops at the first step that fails, and the last term also demands exactly 32
    // bytes, so a key is copied out only when it is complete.
    bool ok = EVP_DecryptInit_ex(c.ctx, EVP_aes_256_wrap(), nullptr, kek.bytes.data(), nullptr) == 1 &&
              EVP_DecryptUpdate(c.ctx, out.data(), &length, wrapped.data(),
                                static_cast<int>(wrapped.length())) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, out.data() + length, &finalLength) == 1 &&
              static_cast<size_t>(length + finalLength) == kKeyLength;
    SecretKey key;
    if (ok)
        std::copy_n(out.begin(), kKeyLength, key.bytes.begin());
    // This stack buffer is a plain array and does not wipe itself, so it is cleansed before either
    // return, whether or not the unwrap worked.
    OPENSSL_cleanse(out.data(), out.size());
    if (!ok) {
        // RFC 3394's integrity check fails: the passphrase derived another key-encryption key.
        return std::unexpected(cryptorError(SVCryptorErrorWrongPassphrase, "The passphrase is not correct."));
    }
    return key;
}

// Encrypts with a newly drawn IV and writes that IV and the tag into the record, leaving its other
// values alone. The record changes only after every cipher step has succeeded. The returned bytes
// open only with this IV and tag, so a caller has to keep them together.
std::expected<NSData, NSError> gcmSeal(const SecretKey& key, SVCryptoRecord& record,
                                       const NSData& plaintext) {
    if (plaintext.length() > static_cast<size_t>(INT_MAX)) {
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "The data is too large to seal."));
    }
    // GCM must not use the same IV twice with one key, and a note keeps its key across edits, so
    // each seal draws a new IV here and never takes the record's old one.
    std::vector<uint8_t> iv(SVCryptor::kSVCryptorInitializationVectorLength);
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "No random bytes for the IV."));
    }
    CipherContext c;
    if (!c.ctx)
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "No cipher context."));
    // GCM output is as long as its input, so the extra 16 bytes are only spare room; the tag goes
    // into its own buffer.
    std::vector<uint8_t> out(plaintext.length() + 16);
    std::vector<uint8_t> tag(SVCryptor::kSVCryptorTagLength);
    int length = 0, finalLength = 0;
    // The order matters: the cipher is chosen first, then the IV length, then key and IV are
    // loaded, and the tag can be read only after the final call. Empty plaintext skips the update,
    // leaving length at 0, and still gets a tag, so an empty note seals to zero bytes that can be
    // verified.
    bool ok = EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.bytes.data(), iv.data()) == 1 &&
              (plaintext.empty() || EVP_EncryptUpdate(c.ctx, out.data(), &length, plaintext.data(),
                                                      static_cast<int>(plaintext.length())) == 1) &&
              EVP_EncryptFinal_ex(c.ctx, out.data() + length, &finalLength) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
    if (!ok)
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "The data could not be sealed."));
    out.resize(static_cast<size_t>(length + finalLength));
    record.initializationVector = NSData(std::move(iv));
    record.tag = NSData(std::move(tag));
    return NSData(std::move(out));
}

// Decrypts and verifies in one go, using the record's IV and tag. Its callers have validated the
// record beforehand, so the IV has 12 to 64 bytes and the tag 16.
std::expected<NSData, NSError> gcmOpen(const SecretKey& key, const SVCryptoRecord& record,
                                       const NSData& sealed) {
    if (sealed.length() > static_cast<size_t>(INT_MAX)) {
        return std::unexpected(cryptorError(SVCryptorErrorDamagedData, "The sealed data is too large."));
    }
    CipherContext c;
    if (!c.ctx)
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "No cipher context."));
    std::vector<uint8_t> out(sealed.length() + 16);
    // A copy is needed because the OpenSSL control call takes a non-const pointer.
    std::vector<uint8_t> tag = record.tag.bytes;
    int length = 0, finalLength = 0;
    // The expected tag has to be set before the final call, which is the step that compares it.
    // Until then the bytes in out are decrypted but unverified.
    bool ok =
        EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN,
                            static_cast<int>(record.initializationVector.length()), nullptr) == 1 &&
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.bytes.data(), record.initializationVector.data()) ==
            1 &&
        (sealed.empty() || EVP_DecryptUpdate(c.ctx, out.data(), &length, sealed.data(),
                                             static_cast<int>(sealed.length())) == 1) &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, out.data() + length, &finalLength) == 1;
    if (!ok) {
        // Output that failed its check must not reach a caller, and with the right key it may
        // still be partly readable text, so it is wiped.
        OPENSSL_cleanse(out.data(), out.size());
        return std::unexpected(
            cryptorError(SVCryptorErrorDamagedData, "The sealed data does not match its tag."));
    }
    out.resize(static_cast<size_t>(length + finalLength));
    return NSData(std::move(out));
}

// The common path from passphrase to note key for authentication, one-off reads, the check and the
// rewrap. Validation comes first so that an imported record cannot ask for an out-of-range count
// or hand unwrapKey a wrapped key of the wrong length.
std::expected<SecretKey, NSError> noteKeyFromPassphrase(const SVCryptoRecord& record,
                                                        std::string_view passphrase) {
    if (!SVCryptor::isValidRecord(record)) {
        return std::unexpected(
            cryptorError(SVCryptorErrorInvalidRecord, "The note's crypto values are not valid."));
    }
    auto kek = deriveKeyEncryptionKey(passphrase, record);
    if (!kek)
        return std::unexpected(kek.error());
    return unwrapKey(*kek, record.wrappedKey);
}

// Returns a copy, so the lock is released before any cipher work starts, and a note closed
// meanwhile by another thread does not pull the key from under a running call. The copy wipes
// itself.
std::optional<SecretKey> openKey(const std::string& noteIdentifier) {
    std::lock_guard lock(keysMutex());
    auto& keys = openNoteKeys();
    auto it = keys.find(noteIdentifier);
    if (it == keys.end())
        return std::nullopt;
    return it->second;
}

} // namespace

bool SVCryptor::isValidRecord(const SVCryptoRecord& record) {
    // The count must be 1 to 10000000, the salt 1 to 1024 bytes and the IV 12 to 64, while tag and
    // wrapped key need exactly 16 and 40. A default record fails, having a zero count and no
    // bytes. The hint is not looked at.
    return record.iterationCount >= kSVCryptorMinimumIterationCount &&
           record.iterationCount <= kSVCryptorMaximumIterationCount && !record.salt.empty() &&
           record.salt.length() <= 1024 && record.initializationVector.length() >= 12 &&
           record.initializationVector.length() <= 64 && record.tag.length() == kSVCryptorTagLength &&
           record.wrappedKey.length() == kSVCryptorWrappedKeyLength;
}

std::expected<SVSealedData, NSError>
SVCryptor::sealNewNote(const std::string& noteIdentifier, const NSData& plaintext,
                       std::string_view passphrase, std::string passwordHint, int64_t iterationCount) {
    if (noteIdentifier.empty()) {
        return std::unexpected(
            cryptorError(SVCryptorErrorInvalidRecord, "A locked note needs an identifier."));
    }
    if (passphrase.empty()) {
        return std::unexpected(
            cryptorError(SVCryptorErrorInvalidRecord, "A locked note needs a passphrase."));
    }
    // The count is checked on its own because isValidRecord would refuse the record at this stage:
    // IV, tag and wrapped key do not exist yet.
    if (iterationCount < kSVCryptorMinimumIterationCount ||
        iterationCount > kSVCryptorMaximumIterationCount) {
        return std::unexpected(
            cryptorError(SVCryptorErrorInvalidRecord, "The iteration count is out of range."));
    }
    SVSealedData result;
    result.record.iterationCount = iterationCount;
    result.record.passwordHint = std::move(passwordHint);
    std::vector<uint8_t> salt(kSVCryptorSaltLength);
    SecretKey noteKey;
    // The note key is random and independent of the passphrase, which is why the rewrap can change
    // the salt and count without sealing the contents again.
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
        RAND_bytes(noteKey.bytes.data(), static_cast<int>(noteKey.bytes.size())) != 1) {
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "No random bytes for the note key."));
    }
    // The salt must be in the record before the derivation, which reads it from there.
    result.record.salt = NSData(std::move(salt));
    auto kek = deriveKeyEncryptionKey(passphrase, result.record);
    if (!kek)
        return std::unexpected(kek.error());
    auto wrapped = wrapKey(*kek, noteKey);
    if (!wrapped)
        return std::unexpected(wrapped.error());
    result.record.wrappedKey = std::move(*wrapped);
    auto sealed = gcmSeal(noteKey, result.record, plaintext);
    if (!sealed)
        return std::unexpected(sealed.error());
    result.data = std::move(*sealed);
    // The key is kept only once every step has succeeded, so a failed lock leaves the map as it
    // was. An earlier key under the same identifier is replaced.
    std::lock_guard lock(keysMutex());
    openNoteKeys()[noteIdentifier] = noteKey;
    return result;
}

bool SVCryptor::isAuthenticatedForNoteIdentifier(const std::string& noteIdentifier) {
    std::lock_guard lock(keysMutex());
    return openNoteKeys().contains(noteIdentifier);
}

// Without sealed bytes, a successful unwrap is proof enough; with them, the key must also open the
// contents. An error leaves the map alone, so a key kept by an earlier success stays and the note
// remains open.
std::expected<void, NSError> SVCryptor::authenticateNoteIdentifier(const std::string& noteIdentifier,
                                                                   const SVCryptoRecord& record,
                                                                   std::string_view passphrase,
                                                                   const NSData* sealed) {
    if (noteIdentifier.empty()) {
        return std::unexpected(
            cryptorError(SVCryptorErrorInvalidRecord, "A locked note needs an identifier."));
    }
    auto key = noteKeyFromPassphrase(record, passphrase);
    if (!key)
        return std::unexpected(key.error());
    if (sealed) {
        auto opened = gcmOpen(*key, record, *sealed);
        if (!opened)
            return std::unexpected(opened.error());
        // The text was decrypted only to verify it, so it is wiped at once.
        OPENSSL_cleanse(opened->bytes.data(), opened->bytes.size());
    }
    std::lock_guard lock(keysMutex());
    openNoteKeys()[noteIdentifier] = *key;
    return {};
}

std::expected<NSData, NSError> SVCryptor::openData(const std::string& noteIdentifier,
                                                   const SVCryptoRecord& record, const NSData& sealed) {
    if (!isValidRecord(record)) {
        return std::unexpected(
            cryptorError(SVCryptorErrorInvalidRecord, "The note's crypto values are not valid."));
    }
    auto key = openKey(noteIdentifier);
    if (!key)
        return std::unexpected(cryptorError(SVCryptorErrorNotAuthenticated, "The note is locked."));
    return gcmOpen(*key, record, sealed);
}

std::expected<NSData, NSError> SVCryptor::sealData(const std::string& noteIdentifier, SVCryptoRecord& record,
                                                   const NSData& plaintext) {
    if (!isValidRecord(record)) {
        return std::unexpected(
            cryptorError(SVCryptorErrorInvalidRecord, "The note's crypto values are not valid."));
    }
    auto key = openKey(noteIdentifier);
    if (!key)
        return std::unexpected(cryptorError(SVCryptorErrorNotAuthenticated, "The note is locked."));
    // Sealing works on a copy, so the caller's record gets the new IV and tag only when there are
    // sealed bytes to go with them. After success the old bytes no longer match the record; store
    // both together.
    SVCryptoRecord updated = record;
    auto sealed = gcmSeal(*key, updated, plaintext);
    if (!sealed)
        return std::unexpected(sealed.error());
    record = std::move(updated);
    return sealed;
}

// Goes through sealData with a throwaway record, so the record passed in must itself be valid, IV
// and tag included. The output is 28 bytes longer than the plaintext: 100 bytes become 12 + 16 +
// 100 = 128.
std::expected<NSData, NSError> SVCryptor::sealDetachedData(const std::string& noteIdentifier,
                                                           const SVCryptoRecord& record,
                                                           const NSData& plaintext) {
    SVCryptoRecord own = record;
    auto sealed = sealData(noteIdentifier, own, plaintext);
    if (!sealed)
        return sealed;
    std::vector<uint8_t> bytes;
    bytes.reserve(own.initializationVector.length() + own.tag.length() + sealed->length());
    bytes.insert(bytes.end(), own.initializationVector.bytes.begin(), own.initializationVector.bytes.end());
    bytes.insert(bytes.end(), own.tag.bytes.begin(), own.tag.bytes.end());
    bytes.insert(bytes.end(), sealed->bytes.begin(), sealed->bytes.end());
    return NSData(std::move(bytes));
}

std::expected<NSData, NSError> SVCryptor::openDetachedData(const std::string& noteIdentifier,
                                                           const SVCryptoRecord& record,
                                                           const NSData& sealed) {
    constexpr size_t header = kSVCryptorInitializationVectorLength + kSVCryptorTagLength;
    // Exactly 28 bytes is accepted, being an empty plaintext with its IV and tag; 27 is refused
    // here, before the iterators below could run past the end.
    if (sealed.length() < header) {
        return std::unexpected(cryptorError(SVCryptorErrorDamagedData, "The sealed bytes are damaged."));
    }
    SVCryptoRecord own = record;
    const auto& bytes = sealed.bytes;
    // The IV and tag from the bytes replace the note's own in a copy. The salt, count and wrapped
    // key still come from the note's record, because openData validates the record as a whole.
    own.initializationVector =
        NSData(std::vector<uint8_t>(bytes.begin(), bytes.begin() + kSVCryptorInitializationVectorLength));
    own.tag = NSData(
        std::vector<uint8_t>(bytes.begin() + kSVCryptorInitializationVectorLength, bytes.begin() + header));
    return openData(noteIdentifier, own, NSData(std::vector<uint8_t>(bytes.begin() + header, bytes.end())));
}

// Derives the key again on each call, so its cost follows the record's iteration count; openData
// on an authenticated note avoids that.
std::expected<NSData, NSError> SVCryptor::openDataWithPassphrase(const SVCryptoRecord& record,
                                                                 const NSData& sealed,
                                                                 std::string_view passphrase) {
    auto key = noteKeyFromPassphrase(record, passphrase);
    if (!key)
        return std::unexpected(key.error());
    return gcmOpen(*key, record, sealed);
}

bool SVCryptorIsPassphraseCorrectForRecord(const SVCryptoRecord& record, std::string_view passphrase) {
    // Every failure answers false, an invalid record as well as a wrong passphrase.
    return noteKeyFromPassphrase(record, passphrase).has_value();
}

// The passphrase is derived three times: once with the old count, then twice with the default of
// 100000, to wrap and to verify. The map is not involved, and since the note key stays the same, a
// note that is open keeps working with the new record.
std::expected<SVCryptoRecord, NSError> SVCryptorRewrappedRecord(const SVCryptoRecord& record,
                                                                std::string_view passphrase) {
    auto key = noteKeyFromPassphrase(record, passphrase);
    if (!key)
        return std::unexpected(key.error());
    SVCryptoRecord rewrapped = record;
    // Count and salt have to be replaced before the new derivation reads them. IV and tag stay
    // from the copy because they belong to the sealed contents, which do not change.
    rewrapped.iterationCount = SVCryptor::kSVCryptorDefaultIterationCount;
    std::vector<uint8_t> salt(SVCryptor::kSVCryptorSaltLength);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "No random bytes for the salt."));
    rewrapped.salt = NSData(std::move(salt));
    auto kek = deriveKeyEncryptionKey(passphrase, rewrapped);
    if (!kek)
        return std::unexpected(kek.error());
    auto wrapped = wrapKey(*kek, *key);
    if (!wrapped)
        return std::unexpected(wrapped.error());
    rewrapped.wrappedKey = std::move(*wrapped);
    // Only a record that gives back the same key may replace the one that works.
    auto again = noteKeyFromPassphrase(rewrapped, passphrase);
    // Going through noteKeyFromPassphrase also validates the new record. The comparison takes the
    // same time wherever the keys differ.
    if (!again || CRYPTO_memcmp(again->bytes.data(), key->bytes.data(), kKeyLength) != 0)
        return std::unexpected(cryptorError(SVCryptorErrorInternal, "The rewrapped key does not open."));
    return rewrapped;
}

void SVCryptor::deauthenticateNoteIdentifier(const std::string& noteIdentifier) {
    std::lock_guard lock(keysMutex());
    // Erasing an identifier that is not open does nothing.
    openNoteKeys().erase(noteIdentifier);
}

bool SVCryptor::shareAuthenticationWithNoteIdentifier(const std::string& openNoteIdentifier,
                                                      const std::string& copyIdentifier) {
    std::lock_guard lock(keysMutex());
    auto found = openNoteKeys().find(openNoteIdentifier);
    if (found == openNoteKeys().end() || copyIdentifier.empty())
        return false;
    // Any key already held for the copy is replaced. Inserting into a std::map leaves existing
    // entries where they are, so found stays valid while its key is copied.
    openNoteKeys().insert_or_assign(copyIdentifier, found->second);
    return true;
}

void SVCryptor::deauthenticateAllNotes() {
    std::lock_guard lock(keysMutex());
    openNoteKeys().clear();
}

// --- by note ---------------------------------------------------------------------------------

bool SVCryptor::isAuthenticatedForNote(const SVNote& note) {
    // Both conditions count: a note that is no longer password protected answers false even if its
    // key is still in the map.
    return note.isPasswordProtected() && isAuthenticatedForNoteIdentifier(note.identifier());
}

bool SVCryptor::authenticateNote(const SVNote& note, std::string_view passphrase) {
    if (!note.isPasswordProtected())
        return false;
    // Held in a local so that the pointer passed below stays valid during the call. A note without
    // data passes null, and then only the unwrap decides.
    auto sealed = note.noteData();
    auto opened = authenticateNoteIdentifier(note.identifier(), note.cryptoRecord(), passphrase,
                                             sealed ? &*sealed : nullptr);
    if (!opened) {
        // Only the reason's code: never the passphrase, never key material.
        cryptoLog().info("Could not open locked note %@ (error %@)", note.identifier(),
                         opened.error().code());
        return false;
    }
    return true;
}

void SVCryptor::deauthenticateNote(const SVNote& note) {
    deauthenticateNoteIdentifier(note.identifier());
}

// The constants SVCryptor.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSErrorDomain SVCryptorErrorDomain = "SVCryptorErrorDomain";
