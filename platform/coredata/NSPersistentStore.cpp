#include "coredata/NSPersistentStore.h"
#include "coredata/detail/StoreBackend.h"
#include <fmt/format.h>

NSPersistentStore::NSPersistentStore(std::string type, std::string path, NSDictionary options,
                                     std::unique_ptr<coredata_detail::StoreBackend> backend)
    : _type(std::move(type)), _path(std::move(path)), _options(std::move(options)),
      _backend(std::move(backend)) {
}

NSPersistentStore::~NSPersistentStore() = default;

std::string NSPersistentStore::identifier() const {
    return _backend->uuid();
}

NSDictionary NSPersistentStore::metadata() const {
    return NSDictionary{{NSStoreUUIDKey, NSAny(identifier())}, {NSStoreTypeKey, NSAny(_type)}};
}

std::string NSPersistentStore::description() const {
    return fmt::format("<NSPersistentStore: {} {} {}>", _type, identifier(), _path);
}
