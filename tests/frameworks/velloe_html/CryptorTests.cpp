// Locked note sealing: the scheme is the standard one (so records made elsewhere open here),
// a wrong passphrase opens nothing, damaged or hostile records are refused.
#include "velloe_shared/crypto/SVCryptor.h"
#include <functional>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

// Exercises the two ways to open a sealed note: with the passphrase on the spot, from the record
// and data alone, or by identifier once the note has been authenticated. Sealing returns a record
// (salt, count, IV, tag, wrapped key) together with the sealed bytes, and the two must be kept as
// a pair. Which notes are authenticated is state shared by the whole process, so the fixture
// clears it around each test. One record is built with OpenSSL instead, to hold the scheme itself
// fixed; its keys are written as pairs of hex digits, "55ac" giving the bytes 0x55 and 0xac.
NSData hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return NSData(std::move(bytes));
}

class CryptorTest : public ::testing::Test {
protected:
    // Cleared before as well as after, so a test does not depend on what ran earlier in the
    // process.
    void SetUp() override { SVCryptor::deauthenticateAllNotes(); }
    void TearDown() override { SVCryptor::deauthenticateAllNotes(); }
};

// A record made with OpenSSL directly from published test vectors: the key-encryption key is
// PBKDF2-HMAC-SHA256("passwd", "salt", 1) (RFC 7914), the note key is wrapped with RFC 3394 and
// the text sealed with AES-256-GCM.
TEST_F(CryptorTest, OpensARecordMadeByAnotherImplementationOfTheScheme) {
    NSData kek = hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    NSData noteKey = hex("00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f");
    NSData iv = hex("cafebabefacedbaddecaf888");
    std::string plaintext = "The spare key is under the blue pot.";

    // Key wrapping adds 8 bytes, so the 32-byte key becomes 40. GCM keeps the length of the text
    // and puts its 16-byte tag apart.
    std::vector<uint8_t> wrapped(40), sealed(plaintext.size()), tag(16);
    int length = 0, finalLength = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL refuses the wrap ciphers through this interface unless the flag is set first.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // With no IV given, the wrap uses the standard's default one, which the other side expects
    // when it checks the unwrapped key.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_wrap(), nullptr, kek.data(), nullptr), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, wrapped.data(), &length, noteKey.data(), 32), 1);
    ASSERT_EQ(length, 40);
    // Clears the cipher and flags so that the context can be used again for GCM.
    EVP_CIPHER_CTX_reset(ctx);
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, noteKey.data(), iv.data()), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, sealed.data(), &length,
                                reinterpret_cast<const uint8_t*>(plaintext.data()),
                                static_cast<int>(plaintext.size())),
              1);
    // GCM writes no more bytes here, but the tag can be read only after this call.
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, sealed.data() + length, &finalLength), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()), 1);
    EVP_CIPHER_CTX_free(ctx);

    SVCryptoRecord record;
    // The count has to be the 1 that the key above was derived with; any other gives a different
    // key.
    record.iterationCount = 1;
    record.salt = NSData::fromString("salt");
    record.initializationVector = iv;
    record.tag = NSData(tag);
    record.wrappedKey = NSData(wrapped);

    auto opened = SVCryptor::openDataWithPassphrase(record, NSData(sealed), "passwd");
    ASSERT_TRUE(opened.has_value()) << opened.error().localizedDescription();
    EXPECT_EQ(opened->toString(), plaintext);
    // One letter off derives another key, and the wrap's built-in integrity check does not accept
    // it. The caller gets a wrong passphrase, not damaged data.
    auto wrong = SVCryptor::openDataWithPassphrase(record, NSData(sealed), "passwe");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().code(), SVCryptorErrorWrongPassphrase);
}

TEST_F(CryptorTest, SealedNoteOpensOnlyAfterTheRightPassphrase) {
    auto sealed =
        SVCryptor::sealNewNote("note-1", NSData::fromString("secret text"), "open sesame", "a cave", 1000);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->record.passwordHint, "a cave");
    EXPECT_EQ(sealed->record.iterationCount, 1000);
    // The readable text must not show up in the sealed bytes.
    EXPECT_EQ(sealed->data.toString().find("secret"), std::string::npos);
    EXPECT_TRUE(SVCryptor::isAuthenticatedForNoteIdentifier("note-1")); // the one who locked it

    SVCryptor::deauthenticateNoteIdentifier("note-1");
    EXPECT_FALSE(SVCryptor::isAuthenticatedForNoteIdentifier("note-1"));
    // Takes no passphrase, so with the authentication withdrawn it fails even though record and
    // data are intact.
    auto locked = SVCryptor::openData("note-1", sealed->record, sealed->data);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().code(), SVCryptorErrorNotAuthenticated);

    // A failed attempt must leave the note locked as well as return the error.
    auto wrong = SVCryptor::authenticateNoteIdentifier("note-1", sealed->record, "open sesam", &sealed->data);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().code(), SVCryptorErrorWrongPassphrase);
    EXPECT_FALSE(SVCryptor::isAuthenticatedForNoteIdentifier("note-1"));

    ASSERT_TRUE(SVCryptor::authenticateNoteIdentifier("note-1", sealed->record, "open sesame", &sealed->data)
                    .has_value());
    EXPECT_TRUE(SVCryptor::isAuthenticatedForNoteIdentifier("note-1"));
    // Unlocking one note does not unlock another.
    EXPECT_FALSE(SVCryptor::isAuthenticatedForNoteIdentifier("note-2"));
    EXPECT_EQ(SVCryptor::openData("note-1", sealed->record, sealed->data)->toString(), "secret text");

    // New contents get a fresh IV and tag; the key, salt and count stay.
    auto record = sealed->record;
    // sealData changes the record it is given, so it works on a copy and the old values remain for
    // comparison. The new data opens only with this updated record.
    auto resealed = SVCryptor::sealData("note-1", record, NSData::fromString("changed"));
    ASSERT_TRUE(resealed.has_value());
    // The note key stays the same, and GCM loses its protection when one key is used twice with
    // the same IV, so each sealing needs a new one.
    EXPECT_NE(record.initializationVector, sealed->record.initializationVector);
    EXPECT_EQ(record.wrappedKey, sealed->record.wrappedKey);
    EXPECT_EQ(record.salt, sealed->record.salt);
    EXPECT_EQ(SVCryptor::openDataWithPassphrase(record, *resealed, "open sesame")->toString(), "changed");
}

// Text, passphrase and count are the same for both notes, so whatever differs comes from fresh
// random values.
TEST_F(CryptorTest, EveryNoteGetsItsOwnSaltKeyAndIV) {
    auto a = SVCryptor::sealNewNote("a", NSData::fromString("same"), "same passphrase", {}, 1000);
    auto b = SVCryptor::sealNewNote("b", NSData::fromString("same"), "same passphrase", {}, 1000);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->record.salt, b->record.salt);
    EXPECT_NE(a->record.wrappedKey, b->record.wrappedKey);
    EXPECT_NE(a->record.initializationVector, b->record.initializationVector);
    EXPECT_NE(a->data, b->data);
}

TEST_F(CryptorTest, DamagedDataAndRecordsAreRefused) {
    auto sealed = SVCryptor::sealNewNote("n", NSData::fromString("contents"), "pw", {}, 1000);
    ASSERT_TRUE(sealed.has_value());

    auto flipped = sealed->data;
    // A single changed bit is enough for the GCM tag not to match. The note is still authenticated
    // from its sealing, so the refusal is due to the data.
    flipped.bytes[0] ^= 1;
    EXPECT_EQ(SVCryptor::openData("n", sealed->record, flipped).error().code(), SVCryptorErrorDamagedData);
    // Authenticating against damaged bytes opens nothing either.
    SVCryptor::deauthenticateAllNotes();
    EXPECT_FALSE(SVCryptor::authenticateNoteIdentifier("n", sealed->record, "pw", &flipped).has_value());
    EXPECT_FALSE(SVCryptor::isAuthenticatedForNoteIdentifier("n"));

    struct Case {
        const char* what;
        std::function<void(SVCryptoRecord&)> damage;
    };
    // Each entry spoils one field of a sound record. Some leave a plausible form: 24 bytes is the
    // length of a wrapped 16-byte key, not of the 32-byte key used here, and 8 bytes is a length
    // GCM itself can take for a tag.
    const std::vector<Case> cases = {
        {"tag changed", [](SVCryptoRecord& r) { r.tag.bytes[3] ^= 0x80; }},
        {"tag cut short", [](SVCryptoRecord& r) { r.tag.bytes.resize(8); }},
        {"no salt", [](SVCryptoRecord& r) { r.salt = NSData(); }},
        {"no IV", [](SVCryptoRecord& r) { r.initializationVector = NSData(); }},
        {"wrapped key cut", [](SVCryptoRecord& r) { r.wrappedKey.bytes.resize(24); }},
        {"zero iterations", [](SVCryptoRecord& r) { r.iterationCount = 0; }},
        {"negative iterations", [](SVCryptoRecord& r) { r.iterationCount = -5; }},
        // Refused before any work: a hostile import must not keep the process busy for hours.
        {"absurd iterations", [](SVCryptoRecord& r) { r.iterationCount = int64_t(1) << 40; }},
    };
    for (auto& c : cases) {
        // A fresh copy for each case, so the damage does not add up.
        auto record = sealed->record;
        c.damage(record);
        auto opened = SVCryptor::openDataWithPassphrase(record, sealed->data, "pw");
        ASSERT_FALSE(opened.has_value()) << c.what;
        // The passphrase is given in the call, so a complaint about missing authentication would
        // be the wrong reason to refuse.
        EXPECT_NE(opened.error().code(), SVCryptorErrorNotAuthenticated) << c.what;
    }
}

TEST_F(CryptorTest, NewRecordsNeedAnIdentifierAndAPassphrase) {
    EXPECT_FALSE(SVCryptor::sealNewNote("", NSData::fromString("x"), "pw").has_value());
    EXPECT_FALSE(SVCryptor::sealNewNote("n", NSData::fromString("x"), "").has_value());
    // Identifier and passphrase are fine here; the count of 0 alone must stop it.
    EXPECT_FALSE(SVCryptor::sealNewNote("n", NSData::fromString("x"), "pw", {}, 0).has_value());
    // Empty contents are allowed: they seal to a record and open again as empty, not as an error.
    auto empty = SVCryptor::sealNewNote("n", NSData(), "pw", {}, 1000);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(SVCryptor::openData("n", empty->record, empty->data)->empty());
}

} // namespace
