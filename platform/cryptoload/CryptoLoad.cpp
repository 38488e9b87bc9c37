// The libcrypto functions the project calls, each forwarding to libcrypto's own, which is opened
// (at the major version of the headers) on the first call. When it cannot be opened, each answers
// as libcrypto does for a failure (0 or nullptr) and nothing is encrypted or decrypted; clearing
// and comparing memory still work.
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <string.h>

namespace {

// The # operator turns its argument into text without expanding it, so this macro has to be
// reached through the next one. There the argument is expanded first, and an OPENSSL_SHLIB_VERSION
// of 3 yields "libcrypto.so." "3", which the compiler joins into "libcrypto.so.3". Used directly,
// it would yield the text OPENSSL_SHLIB_VERSION.
#define VELLOE_CRYPTO_STRINGIFY(x) #x
#define VELLOE_CRYPTO_SONAME(major) "libcrypto.so." VELLOE_CRYPTO_STRINGIFY(major)

// The handle is never closed, so function pointers taken from it stay valid until the process
// ends. A failed open is remembered too: later calls get the same null and do not try again.
void* library() {
    // RTLD_NOW resolves the library's undefined symbols here, so one that cannot be resolved gives
    // a null handle now rather than stopping the program at a later call. RTLD_LOCAL keeps its
    // symbols from satisfying references in libraries loaded afterwards.
    static void* const handle = dlopen(VELLOE_CRYPTO_SONAME(OPENSSL_SHLIB_VERSION), RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// libcrypto's own definition: looked up in the library itself, so that a program that also links
// libcrypto (whose definitions these interpose) still reaches them.
template <class Function> Function* real(const char* name) {
    void* handle = library();
    // The null check matters beyond failure handling: where RTLD_DEFAULT is a null pointer, as in
    // glibc, dlsym(nullptr, name) would search the whole program, could find the forwarder defined
    // below and make it call itself without end. A symbol the library lacks also gives nullptr.
    return handle ? reinterpret_cast<Function*>(dlsym(handle, name)) : nullptr;
}

} // namespace

// Parameters and arguments are passed with their own parentheses, so their commas do not split the
// macro's arguments. decltype(name) takes the type from the OpenSSL header, which must therefore
// declare each function. The static pointer is looked up once per forwarder, under C++'s
// thread-safe initialisation, and a null result is kept. Functions returning void pass void() as
// failure, because "return void();" is valid there.
#define VELLOE_CRYPTO_FORWARD(result, name, parameters, arguments, failure)                                  \
    extern "C" result name parameters {                                                                      \
        static auto* const function = real<decltype(name)>(#name);                                           \
        if (!function)                                                                                       \
            return failure;                                                                                  \
        return function arguments;                                                                           \
    }

// When the lookup fails, a forwarder leaves output buffers and lengths untouched, so callers must
// check the result before reading them. Those returning void then do nothing and report nothing.
VELLOE_CRYPTO_FORWARD(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), (), nullptr)
VELLOE_CRYPTO_FORWARD(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * context), (context), void())
VELLOE_CRYPTO_FORWARD(void, EVP_CIPHER_CTX_set_flags, (EVP_CIPHER_CTX * context, int flags), (context, flags),
                      void())
VELLOE_CRYPTO_FORWARD(int, EVP_CIPHER_CTX_ctrl,
                      (EVP_CIPHER_CTX * context, int type, int argument, void* pointer),
                      (context, type, argument, pointer), 0)
VELLOE_CRYPTO_FORWARD(int, EVP_EncryptInit_ex,
                      (EVP_CIPHER_CTX * context, const EVP_CIPHER* cipher, ENGINE* engine,
                       const unsigned char* key, const unsigned char* iv),
                      (context, cipher, engine, key, iv), 0)
VELLOE_CRYPTO_FORWARD(int, EVP_EncryptUpdate,
                      (EVP_CIPHER_CTX * context, unsigned char* out, int* outLength, const unsigned char* in,
                       int inLength),
                      (context, out, outLength, in, inLength), 0)
VELLOE_CRYPTO_FORWARD(int, EVP_EncryptFinal_ex,
                      (EVP_CIPHER_CTX * context, unsigned char* out, int* outLength),
                      (context, out, outLength), 0)
VELLOE_CRYPTO_FORWARD(int, EVP_DecryptInit_ex,
                      (EVP_CIPHER_CTX * context, const EVP_CIPHER* cipher, ENGINE* engine,
                       const unsigned char* key, const unsigned char* iv),
                      (context, cipher, engine, key, iv), 0)
VELLOE_CRYPTO_FORWARD(int, EVP_DecryptUpdate,
                      (EVP_CIPHER_CTX * context, unsigned char* out, int* outLength, const unsigned char* in,
                       int inLength),
                      (context, out, outLength, in, inLength), 0)
VELLOE_CRYPTO_FORWARD(int, EVP_DecryptFinal_ex,
                      (EVP_CIPHER_CTX * context, unsigned char* out, int* outLength),
                      (context, out, outLength), 0)
VELLOE_CRYPTO_FORWARD(EVP_MD_CTX*, EVP_MD_CTX_new, (void), (), nullptr)
VELLOE_CRYPTO_FORWARD(void, EVP_MD_CTX_free, (EVP_MD_CTX * context), (context), void())
VELLOE_CRYPTO_FORWARD(int, EVP_DigestInit_ex, (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine),
                      (context, type, engine), 0)
VELLOE_CRYPTO_FORWARD(int, EVP_DigestUpdate, (EVP_MD_CTX * context, const void* data, size_t count),
                      (context, data, count), 0)
VELLOE_CRYPTO_FORWARD(int, EVP_DigestFinal_ex,
                      (EVP_MD_CTX * context, unsigned char* digest, unsigned int* length),
                      (context, digest, length), 0)
VELLOE_CRYPTO_FORWARD(const EVP_CIPHER*, EVP_aes_256_gcm, (void), (), nullptr)
VELLOE_CRYPTO_FORWARD(const EVP_CIPHER*, EVP_aes_256_wrap, (void), (), nullptr)
VELLOE_CRYPTO_FORWARD(const EVP_MD*, EVP_md5, (void), (), nullptr)
VELLOE_CRYPTO_FORWARD(const EVP_MD*, EVP_sha256, (void), (), nullptr)
VELLOE_CRYPTO_FORWARD(int, PKCS5_PBKDF2_HMAC,
                      (const char* password, int passwordLength, const unsigned char* salt, int saltLength,
                       int iterations, const EVP_MD* digest, int keyLength, unsigned char* out),
                      (password, passwordLength, salt, saltLength, iterations, digest, keyLength, out), 0)
VELLOE_CRYPTO_FORWARD(int, RAND_bytes, (unsigned char* buffer, int count), (buffer, count), 0)

extern "C" void OPENSSL_cleanse(void* pointer, size_t length) {
    static auto* const function = real<decltype(OPENSSL_cleanse)>("OPENSSL_cleanse");
    if (function)
        function(pointer, length);
    else if (pointer)
        explicit_bzero(pointer, length);
}

// Zero means equal. Any other value means only that the ranges differ, not which is greater, so
// the result cannot be used for sorting.
extern "C" int CRYPTO_memcmp(const void* first, const void* second, size_t length) {
    static auto* const function = real<decltype(CRYPTO_memcmp)>("CRYPTO_memcmp");
    if (function)
        return function(first, second, length);
    // In constant time, as libcrypto's.
    const auto* a = static_cast<const volatile unsigned char*>(first);
    // Reading through volatile obliges the compiler to perform each read, so it cannot end the
    // loop at the first mismatch.
    const auto* b = static_cast<const volatile unsigned char*>(second);
    unsigned char difference = 0;
    // Differences are gathered with OR and never cleared: 0x41 against 0x43 gives 0x02, which
    // remains even if all later bytes match. The running time thus depends on the length, not on
    // where the bytes differ. A length of 0 compares as equal.
    for (size_t index = 0; index < length; ++index)
        difference |= a[index] ^ b[index];
    return difference;
}
