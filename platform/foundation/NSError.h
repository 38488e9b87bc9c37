#pragma once
// An error as a value (domain, code, user info). Copyable, so it can travel in
// std::expected<T, NSError>; asynchronous work passes std::shared_ptr<NSError>.
#include "foundation/NSAny.h"
#include "foundation/NSObject.h"
#include <cstdint>
#include <memory>
#include <string>

using NSErrorDomain = std::string;

extern const NSErrorDomain NSCocoaErrorDomain;
extern const NSErrorDomain NSPOSIXErrorDomain;
extern const std::string NSLocalizedDescriptionKey;
extern const std::string NSLocalizedFailureReasonErrorKey;
extern const std::string NSUnderlyingErrorKey;
extern const std::string NSFilePathErrorKey;
extern const std::string NSDebugDescriptionErrorKey;

// Cocoa error codes the system uses.
enum : int64_t {
    NSFileNoSuchFileError = 4,
    NSFileReadUnknownError = 256,
    NSFileReadCorruptFileError = 259,
    NSFileWriteUnknownError = 512,
    NSKeyValueValidationError = 1024,
    NSUserCancelledError = 3072,
    NSFeatureUnsupportedError = 3328,
    NSCoderReadCorruptError = 4864,
    NSCoderValueNotFoundError = 4865,
    NSManagedObjectValidationError = 1550,
    NSManagedObjectMergeError = 133020,
    NSPersistentStoreOpenError = 134080,
    NSPersistentStoreSaveError = 134030,
    NSPersistentStoreInvalidTypeError = 134000,
    NSPersistentStoreIncompatibleVersionHashError = 134100,
};

class NSError : public NSObject {
public:
    NSError() = default;
    NSError(NSErrorDomain domain, int64_t code, NSDictionary userInfo = {})
        : _domain(std::move(domain)), _code(code), _userInfo(std::move(userInfo)) {}
    [[nodiscard]] static std::shared_ptr<NSError> make(NSErrorDomain domain, int64_t code,
                                                       NSDictionary userInfo = {}) {
        return std::make_shared<NSError>(std::move(domain), code, std::move(userInfo));
    }
    // An error with a description in its user info.
    static NSError withDescription(NSErrorDomain domain, int64_t code, const std::string& description) {
        return NSError(std::move(domain), code,
                       NSDictionary{{NSLocalizedDescriptionKey, NSAny(description)}});
    }

    const NSErrorDomain& domain() const { return _domain; }
    int64_t code() const { return _code; }
    const NSDictionary& userInfo() const { return _userInfo; }

    // The user info's description, else "The operation couldn't be completed. (<domain> error <code>.)"
    std::string localizedDescription() const;
    std::string description() const override;
    bool isEqual(const NSObject& other) const override;

    bool operator==(const NSError& other) const { return _domain == other._domain && _code == other._code; }

private:
    NSErrorDomain _domain;
    int64_t _code = 0;
    NSDictionary _userInfo;
};
