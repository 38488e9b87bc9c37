#include "VelloeStoreStores.h"
#include "coredata/CoreData.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include <filesystem>
#include <fmt/format.h>

std::expected<VelloeStores, std::string> VelloeOpenStores(const std::string& directory,
                                                          VelloeStoreOpening opening) {
    VelloeStores stores;
    stores.directory = std::filesystem::absolute(directory).lexically_normal().string();
    bool createHTMLStore = opening == VelloeStoreOpening::CreateWithHTML;
    std::error_code error;
    if (opening == VelloeStoreOpening::Existing &&
        !std::filesystem::is_regular_file(std::filesystem::path(stores.directory) / kSVModernStoreFilename,
                                          error)) {
        return std::unexpected(
            fmt::format("{}: there is no note store here (velloe-store init makes one)", stores.directory));
    }
    std::filesystem::create_directories(stores.directory, error);
    if (error || !std::filesystem::is_directory(stores.directory)) {
        return std::unexpected(
            fmt::format("{}: cannot make the store folder: {}", stores.directory, error.message()));
    }
    SVNoteContextConfiguration configuration;
    configuration.storeDirectory = stores.directory;
    // The host application's own store: no extension bits.
    stores.modern = SVNoteContext::make(SVNoteContextOptionNoCloudSync, configuration);
    if (auto openError = stores.modern->databaseOpenError()) {
        return std::unexpected(
            fmt::format("{}: the note store cannot be opened: {}",
                        (std::filesystem::path(stores.directory) / kSVModernStoreFilename).string(),
                        openError->localizedDescription()));
    }
    stores.html = NFPersistenceManager::make(stores.directory);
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
