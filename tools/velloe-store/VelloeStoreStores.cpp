#include "VelloeStoreStores.h"
#include "coredata/CoreData.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include <filesystem>
#include <fmt/format.h>
#include <vector>

std::expected<VelloeStores, std::string> VelloeOpenStores(const std::string& directory,
                                                          VelloeStoreOpening opening) {
    VelloeStores stores;
    stores.directory = std::filesystem::absolute(directory).lexically_normal().string();
    bool createHTMLStore = opening == VelloeStoreOpening::CreateWithHTML;
    std::error_code error;
    if ((opening == VelloeStoreOpening::Existing || opening == VelloeStoreOpening::Read) &&
        !std::filesystem::is_regular_file(std::filesystem::path(stores.directory) / kSVModernStoreFilename,
                                          error)) {
        return std::unexpected(
            fmt::format("{}: there is no note store here (velloe-store init makes one)", stores.directory));
    }
    if (opening != VelloeStoreOpening::Existing && opening != VelloeStoreOpening::Read) {
        std::filesystem::create_directories(stores.directory, error);
    }
    if (error || !std::filesystem::is_directory(stores.directory)) {
        return std::unexpected(
            fmt::format("{}: cannot make the store folder: {}", stores.directory, error.message()));
    }
    SVNoteContextConfiguration configuration;
    configuration.storeDirectory = stores.directory;
    // list and show only read: the files are opened as a reader opens them, so that nothing in the
    // folder changes (no log, no new schema) and a read-only folder reads like any other.
    configuration.readOnly = opening == VelloeStoreOpening::Read;
    // The host application's own store: no extension bits.
    stores.modern = SVNoteContext::make(SVNoteContextOptionNoCloudSync, configuration);
    if (auto openError = stores.modern->databaseOpenError()) {
        return std::unexpected(
            fmt::format("{}: the note store cannot be opened: {}",
                        (std::filesystem::path(stores.directory) / kSVModernStoreFilename).string(),
                        openError->localizedDescription()));
    }
    stores.html = NFPersistenceManager::make(stores.directory, configuration.readOnly);
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    if (createHTMLStore) {
        auto created = stores.html->createStoreIfNeeded();
        if (!created) {
            return std::unexpected(fmt::format("{}: the HTML note store cannot be opened: {}",
                                               stores.html->storePath(),
                                               created.error().localizedDescription()));
        }
        coordinator = *created;
    } else {
        coordinator = stores.html->persistentStoreCoordinator();
        if (!coordinator && stores.html->lastOpenError()) {
            return std::unexpected(fmt::format("{}: the HTML note store cannot be opened: {}",
                                               stores.html->storePath(),
                                               stores.html->lastOpenError()->localizedDescription()));
        }
    }
    if (coordinator) {
        stores.htmlContext = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
        stores.htmlContext->setPersistentStoreCoordinator(coordinator);
        stores.htmlContext->setName("velloe-store HTML context");
    }
    return stores;
}

VelloeFolderEntries::VelloeFolderEntries(const std::string& directory)
    : _directory(std::filesystem::absolute(directory).lexically_normal().string()) {
    std::error_code error;
    _existed = std::filesystem::is_directory(_directory, error);
    _heldStore = std::filesystem::exists(std::filesystem::path(_directory) / kSVModernStoreFilename, error) ||
                 std::filesystem::exists(std::filesystem::path(_directory) / kNFStoreFilename, error);
    if (_existed && !_heldStore) {
        for (const auto& entry : std::filesystem::directory_iterator(_directory, error)) {
            _entries.insert(entry.path().filename().string());
        }
    }
}

void VelloeFolderEntries::removeNewEntries() const {
    if (_heldStore) {
        return;
    }
    std::error_code error;
    if (!_existed) {
        std::filesystem::remove_all(_directory, error);
        return;
    }
    std::vector<std::filesystem::path> made;
    for (const auto& entry : std::filesystem::directory_iterator(_directory, error)) {
        if (!_entries.contains(entry.path().filename().string())) {
            made.push_back(entry.path());
        }
    }
    for (const auto& path : made) {
        std::filesystem::remove_all(path, error);
    }
}

std::optional<std::string> VelloeStoresReadFailure(const VelloeStores& stores) {
    auto coordinator = stores.modern ? stores.modern->persistentStoreCoordinator() : nullptr;
    if (!coordinator)
        return std::nullopt;
    for (const auto& store : coordinator->persistentStores()) {
        if (auto failure = store->standin_readFailure()) {
            return fmt::format("{}: the note store cannot be read: {}",
                               (std::filesystem::path(stores.directory) / kSVModernStoreFilename).string(),
                               VelloeHostStoreErrorText(*failure));
        }
    }
    return std::nullopt;
}
