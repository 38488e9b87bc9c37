/*
 * Builds the data model of the older store in code and hands out the coordinator and contexts that
 * work on its SQLite file. A request for a coordinator goes through persistentStoreCoordinator,
 * which returns the open one, opens an existing file, or falls back to a coordinator without a
 * store. createStoreIfNeeded is the path that may make the file. Both keep a successful result in
 * _coordinator, so the store is opened once per manager, and both record a failed open in
 * _lastOpenError, all under _lock. The shared manager has a lock of its own and lives until it is
 * reset.
 */
#include "velloe_html/NFPersistenceManager.h"
#include "coredata/CoreData.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSFileManager.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFAttachment.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_support/SVLog.h"
#include <filesystem>
#include <sys/stat.h>

namespace {

const SVLog& coreDataLog() {
    return SVLog::coreData();
}

// The two flags at the end are positional: indexed first, then storedLazily. Uniqueness is not a
// parameter but follows from the name, so an attribute called "identifier" is unique in whichever
// entity it is added to.
NSAttributeDescription attribute(std::string name, NSAttributeType type, NSAny defaultValue = {},
                                 bool indexed = false, bool storedLazily = false) {
    // Objects are found by their identifier: a second object with one would shadow the first.
    const bool unique = name == "identifier";
    NSAttributeDescription description;
    // Empties name, which is why unique is worked out before this line; a comparison made later
    // would read a moved-from string.
    description.name = std::move(name);
    description.type = type;
    description.defaultValue = std::move(defaultValue);
    description.indexed = indexed;
    description.storedLazily = storedLazily;
    description.unique = unique;
    return description;
}

// Describes one side of a relationship; the other side has to be added to the destination entity
// under the inverse name. For example "folders" on the account names "account" as its inverse, and
// "account" on the folder names "folders". The defaults, to-one and Nullify, suit the side that
// points back to an owner.
NSRelationshipDescription relationship(std::string name, std::string destination, std::string inverse,
                                       bool toMany = false, NSDeleteRule deleteRule = NSDeleteRule::Nullify) {
    NSRelationshipDescription description;
    description.name = std::move(name);
    description.destinationEntityName = std::move(destination);
    description.inverseName = std::move(inverse);
    description.toMany = toMany;
    description.deleteRule = deleteRule;
    return description;
}

// Entities refer to one another by name, so an entity can name one that is added further down.
// Ownership runs through the Cascade rules: deleting an account takes its folders, their
// subfolders and notes, and the notes' bodies and attachments. The references back to an owner use
// Nullify, so deleting a note leaves its folder in place.
std::shared_ptr<NSManagedObjectModel> makeModel() {
    auto model = NSManagedObjectModel::make();

    auto account = NSEntityDescription::make(NFEntityNameAccount);
    account->setManagedObjectClass<NFAccount>();
    // Abstract: stored accounts are of one of the three subentities below, which take over the
    // attributes and the folders relationship defined here.
    account->setAbstract(true);
    account->addAttribute(attribute("identifier", NSAttributeType::String, {}, true));
    account->addAttribute(attribute("name", NSAttributeType::String));
    account->addAttribute(attribute("parentACAccountIdentifier", NSAttributeType::String, {}, true));
    account->addAttribute(attribute("enabled", NSAttributeType::Boolean, NSAny(true)));
    account->addAttribute(attribute("managed", NSAttributeType::Boolean, NSAny(false)));
    account->addAttribute(
        attribute("preventMovingNotesToOtherAccounts", NSAttributeType::Boolean, NSAny(false)));
    account->addAttribute(attribute("creationDate", NSAttributeType::Date));
    account->addRelationship(
        relationship("folders", NFEntityNameFolder, "account", true, NSDeleteRule::Cascade));
    model->addEntity(account);

    auto local = NSEntityDescription::make(NFEntityNameLocalAccount);
    local->setSuperentityName(NFEntityNameAccount);
    local->setManagedObjectClass<NFLocalAccount>();
    model->addEntity(local);

    auto imap = NSEntityDescription::make(NFEntityNameIMAPAccount);
    imap->setSuperentityName(NFEntityNameAccount);
    imap->setManagedObjectClass<NFIMAPAccount>();
    imap->addAttribute(attribute("isSkyvaultAccount", NSAttributeType::Boolean, NSAny(false)));
    model->addEntity(imap);

    // Adds no attributes of its own, yet has to stay a separate entity: NFOfflineCoordinator
    // recognises server accounts by their class.
    auto ews = NSEntityDescription::make(NFEntityNameEWSAccount);
    ews->setSuperentityName(NFEntityNameAccount);
    ews->setManagedObjectClass<NFEWSAccount>();
    model->addEntity(ews);

    auto folder = NSEntityDescription::make(NFEntityNameFolder);
    folder->setManagedObjectClass<NFFolder>();
    folder->addAttribute(attribute("identifier", NSAttributeType::String, {}, true));
    folder->addAttribute(attribute("title", NSAttributeType::String));
    folder->addAttribute(attribute("isDefault", NSAttributeType::Boolean, NSAny(false)));
    folder->addAttribute(attribute("creationDate", NSAttributeType::Date));
    folder->addRelationship(relationship("account", NFEntityNameAccount, "folders"));
    folder->addRelationship(relationship("parent", NFEntityNameFolder, "children"));
    // Parent and children are the two sides of one relationship within the same entity. With
    // Cascade on this side, deleting a folder removes the whole tree below it, while deleting a
    // subfolder only takes it out of its parent's children.
    folder->addRelationship(
        relationship("children", NFEntityNameFolder, "parent", true, NSDeleteRule::Cascade));
    folder->addRelationship(relationship("notes", NFEntityNameNote, "folder", true, NSDeleteRule::Cascade));
    model->addEntity(folder);

    auto note = NSEntityDescription::make(NFEntityNameNote);
    note->setManagedObjectClass<NFNote>();
    note->addAttribute(attribute("identifier", NSAttributeType::String, {}, true));
    note->addAttribute(attribute("title", NSAttributeType::String));
    note->addAttribute(attribute("creationDate", NSAttributeType::Date, {}, true));
    note->addAttribute(attribute("modificationDate", NSAttributeType::Date, {}, true));
    // The older store had no pinning; the key is there so that the note list's sort descriptors
    // order notes of both stores alike.
    note->addAttribute(attribute("isPinned", NSAttributeType::Boolean, NSAny(false)));
    note->addRelationship(relationship("folder", NFEntityNameFolder, "notes"));
    // To-one, but with Cascade because the note owns its body; Nullify would leave a body without
    // a note in the store.
    note->addRelationship(relationship("body", NFEntityNameNoteBody, "note", false, NSDeleteRule::Cascade));
    note->addRelationship(
        relationship("attachments", NFEntityNameAttachment, "note", true, NSDeleteRule::Cascade));
    model->addEntity(note);

    auto body = NSEntityDescription::make(NFEntityNameNoteBody);
    body->setManagedObjectClass<NFNoteBody>();
    // Not indexed but stored lazily, so the HTML, the large part of a note, need not be loaded
    // along with the rest.
    body->addAttribute(attribute("htmlString", NSAttributeType::String, {}, false, true));
    body->addRelationship(relationship("note", NFEntityNameNote, "body"));
    model->addEntity(body);

    auto attachment = NSEntityDescription::make(NFEntityNameAttachment);
    attachment->setManagedObjectClass<NFAttachment>();
    attachment->addAttribute(attribute("identifier", NSAttributeType::String, {}, true));
    attachment->addAttribute(attribute("filename", NSAttributeType::String));
    attachment->addAttribute(attribute("mimeType", NSAttributeType::String));
    attachment->addAttribute(attribute("contentIdentifier", NSAttributeType::String));
    attachment->addAttribute(attribute("fileSize", NSAttributeType::Integer64, NSAny(0)));
    attachment->addRelationship(relationship("note", NFEntityNameNote, "attachments"));
    model->addEntity(attachment);

    return model;
}

// A static inside a function is built on first call, so the lock is ready even if a caller runs
// during the program's static initialization.
std::mutex& sharedLock() {
    static std::mutex lock;
    return lock;
}
// Returns a reference to the slot itself, so callers hold sharedLock() for as long as they use it.
std::shared_ptr<NFPersistenceManager>& sharedInstance() {
    static std::shared_ptr<NFPersistenceManager> instance;
    return instance;
}

} // namespace

NFPersistenceManager::NFPersistenceManager(std::string storeDirectory, bool readOnly)
    : _storeDirectory(std::move(storeDirectory)), _readOnly(readOnly) {
}

NFPersistenceManager::~NFPersistenceManager() = default;

std::shared_ptr<NFPersistenceManager> NFPersistenceManager::sharedManager() {
    std::lock_guard lock(sharedLock());
    auto& instance = sharedInstance();
    if (!instance) {
        // A process that only reads the modern store only reads the older one too.
        auto noteContext = SVNoteContext::sharedContext();
        // The read-only choice is made once, here, and stays with the manager until the reset.
        // Without a shared note context the manager is a writing one.
        instance = make(SVStoreLocation::storeDirectory(), noteContext && noteContext->isReadOnly());
    }
    return instance;
}

void NFPersistenceManager::standin_resetSharedManager() {
    std::lock_guard lock(sharedLock());
    // Drops only this reference: code still holding the old manager, or a coordinator from it,
    // goes on using the old folder.
    sharedInstance().reset();
}

std::shared_ptr<NSPersistentStoreCoordinator> NFPersistenceManager::sharedPersistentStoreCoordinator() {
    return sharedManager()->persistentStoreCoordinator();
}

std::shared_ptr<NSManagedObjectModel> NFPersistenceManager::managedObjectModel() {
    // Built once, on first use; the language makes this initialization thread-safe, so no lock is
    // taken.
    static const std::shared_ptr<NSManagedObjectModel> model = makeModel();
    return model;
}

std::string NFPersistenceManager::storePath() const {
    return (std::filesystem::path(_storeDirectory) / kNFStoreFilename).string();
}

std::string NFPersistenceManager::attachmentsDirectory() const {
    return (std::filesystem::path(_storeDirectory) / kNFAttachmentsDirectoryName).string();
}

bool NFPersistenceManager::storeFileExists() const {
    // Anything in the file's place counts: a folder, a pipe or a link to nothing there is refused
    // by the open, by what it is, not taken for a folder without the older store.
    struct stat info {};
    // lstat looks at the link and not at its target, so a link to nothing still succeeds. Any
    // failure of lstat answers false, not only a missing file.
    return ::lstat(storePath().c_str(), &info) == 0;
}

// Starts from a new coordinator on every attempt, so a failed open leaves nothing half set up. It
// changes no members; the callers, which hold _lock, store the coordinator or the error.
std::expected<std::shared_ptr<NSPersistentStoreCoordinator>, NSError>
NFPersistenceManager::openStore(bool readOnly) {
    auto coordinator = NSPersistentStoreCoordinator::make(managedObjectModel());
    NSDictionary options;
    if (readOnly)
        options[NSReadOnlyPersistentStoreOption] = NSAny(true);
    auto store = coordinator->addPersistentStore(NSSQLiteStoreType, storePath(), options);
    if (!store) {
        return std::unexpected(store.error());
    }
    return coordinator;
}

std::shared_ptr<NSPersistentStoreCoordinator> NFPersistenceManager::persistentStoreCoordinator() {
    std::lock_guard lock(_lock);
    if (_coordinator) {
        return _coordinator;
    }
    // Checked again on every call until a store is open, so a file that appears later is picked up
    // without a new manager.
    if (!storeFileExists()) {
        // A missing file is not a failure, so an error from an earlier attempt must not linger.
        _lastOpenError.reset();
        // No store at all: every fetch answers nothing, and a save of something new fails
        // rather than vanishing with a store in memory. Making an empty store would build its
        // whole schema, most of what a widget's request costs, for a request that reads nothing.
        if (!_emptyCoordinator)
            _emptyCoordinator = NSPersistentStoreCoordinator::make(managedObjectModel());
        // Kept apart from _coordinator on purpose. Stored there, it would pass for an open store:
        // the file would not be looked for again, and createStoreIfNeeded would return it without
        // creating anything.
        return _emptyCoordinator;
    }
    auto coordinator = openStore(_readOnly);
    if (!coordinator) {
        coreDataLog().error("Cannot open the HTML note store at %@: %@", storePath(),
                            coordinator.error().description());
        // _coordinator stays null here, so the next call tries the file again.
        _lastOpenError = std::make_shared<NSError>(coordinator.error());
        return nullptr;
    }
    _lastOpenError.reset();
    _coordinator = *coordinator;
    return _coordinator;
}

std::expected<std::shared_ptr<NSPersistentStoreCoordinator>, NSError>
NFPersistenceManager::createStoreIfNeeded() {
    std::lock_guard lock(_lock);
    if (_coordinator) {
        return _coordinator;
    }
    // The folder has to come first: SQLite creates a missing database file but not the folders
    // above it.
    auto created = NSFileManager::defaultManager()->createDirectoryAtPath(_storeDirectory, true);
    if (!created) {
        // Goes back to the caller only; _lastOpenError keeps its value, as no open was tried.
        return std::unexpected(created.error());
    }
    // Passes false and not _readOnly, since a read-only open could not create the file.
    auto coordinator = openStore(false);
    if (!coordinator) {
        _lastOpenError = std::make_shared<NSError>(coordinator.error());
        return coordinator;
    }
    _lastOpenError.reset();
    // From here on persistentStoreCoordinator returns this one too, in place of the empty
    // coordinator it may have given out before.
    _coordinator = *coordinator;
    return _coordinator;
}

std::shared_ptr<NSError> NFPersistenceManager::lastOpenError() const {
    std::lock_guard lock(_lock);
    return _lastOpenError;
}

// Takes no lock itself: persistentStoreCoordinator locks _lock, and locking that mutex twice on
// one thread is not allowed. A context made while there was no file stays on the empty
// coordinator, so a new context is needed to see a store that is created later.
std::shared_ptr<NSManagedObjectContext> NFPersistenceManager::newBackgroundContext() {
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator) {
        return nullptr;
    }
    // A private-queue context runs its work on its own queue, so callers go through its perform
    // methods and do not touch its objects from other threads.
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(coordinator);
    context->setName("NFPersistenceManager background context");
    return context;
}

// The constants NFPersistenceManager.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NFEntityNameAccount = "NFAccount";
// The entity names tie the model together: makeModel uses them to register entities, to name
// superentities and as relationship destinations.
VELLOE_CONSTANT_INIT const std::string NFEntityNameLocalAccount = "NFLocalAccount";
VELLOE_CONSTANT_INIT const std::string NFEntityNameIMAPAccount = "NFIMAPAccount";
VELLOE_CONSTANT_INIT const std::string NFEntityNameEWSAccount = "NFEWSAccount";
VELLOE_CONSTANT_INIT const std::string NFEntityNameFolder = "NFFolder";
VELLOE_CONSTANT_INIT const std::string NFEntityNameNote = "NFNote";
VELLOE_CONSTANT_INIT const std::string NFEntityNameNoteBody = "NFNoteBody";
VELLOE_CONSTANT_INIT const std::string NFEntityNameAttachment = "NFAttachment";
// Existing stores are found by this name alone. With another one, storeFileExists would answer
// false and the notes already on disk would look like an absent store.
VELLOE_CONSTANT_INIT const std::string kNFStoreFilename = "HTMLNoteStore.sqlite";
VELLOE_CONSTANT_INIT const std::string kNFAttachmentsDirectoryName = "HTMLAttachments";
