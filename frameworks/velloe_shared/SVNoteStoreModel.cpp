/*
 * Describes the note store's entities in code: accounts, folders, notes, attachments, inline
 * attachments, media and attachment images, with their attributes, relationships and delete rules.
 * Small helpers fill in the descriptions, buildModel puts them together, and
 * SVNoteStoreManagedObjectModel builds the model once and hands the same one to every caller.
 * Entities refer to each other by name, through the string constants defined at the end, so these
 * must be initialized before the model is first asked for. Most entities inherit the identifier,
 * dates and sync state of one abstract entity, and cascade rules carry a deletion from an account
 * down to its attachments.
 */
#include "velloe_shared/SVNoteStoreModel.h"
#include "coredata/NSManagedObjectModel.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentZiravazImage.h"
#include "velloe_shared/SVFolder+Organizing.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"

namespace {

namespace K = SVNoteStoreKey;

// An empty defaultValue means the attribute has no default. The two flags are positional, so "{},
// true" declares an indexed attribute and "{}, false, true" one that is stored lazily and not
// indexed.
NSAttributeDescription attribute(const std::string& name, NSAttributeType type, NSAny defaultValue = {},
                                 bool indexed = false, bool lazily = false) {
    NSAttributeDescription description;
    description.name = name;
    description.type = type;
    description.defaultValue = std::move(defaultValue);
    description.indexed = indexed;
    description.storedLazily = lazily;
    return description;
}

// The inverse is the name of the relationship on the destination entity that points back, and both
// sides have to be declared with matching names. The default rule, Nullify, keeps the related
// object when this one is deleted and only clears its link back.
NSRelationshipDescription toOne(const std::string& name, const std::string& destination,
                                const std::string& inverse, NSDeleteRule rule = NSDeleteRule::Nullify) {
    NSRelationshipDescription description;
    description.name = name;
    description.destinationEntityName = destination;
    description.inverseName = inverse;
    description.deleteRule = rule;
    return description;
}

// A to-one whose related objects no fetch lists sorted or filtered by an attribute: only notes are
// listed so (by folder and by account, newest first). The store then keeps no index of them by
// related object and attribute, which every save of them would pay for.
NSRelationshipDescription unlisted(NSRelationshipDescription description) {
    // Takes and returns the description by value, so it can wrap a toOne call in place.
    description.indexedWithAttributes = false;
    return description;
}

// The delete rule has no default here, so each to-many has to say whether deleting the owner
// deletes the related objects (Cascade) or only unlinks them (Nullify).
NSRelationshipDescription toMany(const std::string& name, const std::string& destination,
                                 const std::string& inverse, NSDeleteRule rule, bool ordered = false) {
    NSRelationshipDescription description = toOne(name, destination, inverse, rule);
    description.toMany = true;
    description.ordered = ordered;
    return description;
}

// Relationships name their destination by string, so an entity can point to one added later, as a
// folder does to notes. A superentity is added before the entities that name it.
std::shared_ptr<NSManagedObjectModel> buildModel() {
    using T = NSAttributeType;
    auto model = NSManagedObjectModel::make();

    // Abstract: no object is of this entity itself. What is added here is inherited by accounts,
    // folders, notes, both kinds of attachment and media, so a change here changes them all.
    auto syncing = NSEntityDescription::make(kSVCloudSyncingObjectEntityName);
    syncing->setAbstract(true);
    // Every object of the store is found by its identifier: a second one would shadow it.
    auto identifier = attribute(K::identifier, T::String, {}, true);
    identifier.unique = true;
    syncing->addAttribute(identifier);
    syncing->addAttribute(attribute(K::creationDate, T::Date));
    // Indexed because lists order notes by this date. The index sits on the shared entity, so it
    // is not limited to notes.
    syncing->addAttribute(attribute(K::modificationDate, T::Date, {}, true));
    // False by default, so a new object counts as live, and indexed, so that objects can be
    // filtered by it without reading each one.
    syncing->addAttribute(attribute(K::markedForDeletion, T::Boolean, false, true));
    syncing->addAttribute(attribute(K::needsInitialFetchFromCloud, T::Boolean, false));
    // Integer defaults are given as int64_t whatever width the attribute has, so the value handed
    // to NSAny has one type throughout, for Integer16 attributes too.
    syncing->addAttribute(attribute(K::changeCount, T::Integer64, int64_t(0)));
    syncing->addAttribute(attribute(K::isSharedRoot, T::Boolean, false));
    syncing->addAttribute(attribute(K::sharedReadOnly, T::Boolean, false));
    syncing->addAttribute(attribute(K::ownerUserRecordName, T::String));
    syncing->addAttribute(attribute(K::shareParticipantsData, T::Binary));
    syncing->addAttribute(attribute(K::shareCreationDate, T::Date));
    // One of four binary attributes marked as stored lazily, with a note's noteData and an
    // attachment's mergeableData and fallbackImageData. The other binary attributes here are
    // stored the ordinary way.
    syncing->addAttribute(attribute(K::activityEventsData, T::Binary, {}, false, true));
    syncing->addAttribute(attribute(K::minimumSupportedVelloeVersion, T::Integer64, int64_t(0)));
    model->addEntity(syncing);

    auto account = NSEntityDescription::make(kSVAccountEntityName);
    account->setSuperentityName(kSVCloudSyncingObjectEntityName);
    // Ties the entity to the C++ class that stands for its objects. The two abstract entities have
    // none, since they have no objects of their own.
    account->setManagedObjectClass<SVAccount>();
    account->addAttribute(attribute(K::name, T::String));
    // An account that sets no type is a local one.
    account->addAttribute(attribute(K::accountType, T::Integer16, int64_t(SVAccountTypeLocal), true));
    account->addAttribute(attribute(K::didChooseToMigrate, T::Boolean, false));
    account->addAttribute(attribute(K::userRecordName, T::String));
    account->addAttribute(attribute(K::managed, T::Boolean, false));
    // Refers to the folder by identifier and not by a relationship, so no delete rule clears it
    // when that folder is deleted. Code that looks the folder up has to allow for finding none.
    account->addAttribute(attribute(K::defaultFolderIdentifier, T::String));
    // Declared on accounts and again on folders, because the entity they share does not have it.
    account->addAttribute(attribute(K::subFolderOrderData, T::Binary));
    // Deleting an account deletes its folders and its notes. A note is linked both to its account
    // and to its folder, so the cascade can reach it by either way.
    account->addRelationship(toMany(K::folders, kSVFolderEntityName, K::account, NSDeleteRule::Cascade));
    account->addRelationship(toMany(K::notes, kSVNoteEntityName, K::account, NSDeleteRule::Cascade));
    model->addEntity(account);

    auto folder = NSEntityDescription::make(kSVFolderEntityName);
    folder->setSuperentityName(kSVCloudSyncingObjectEntityName);
    folder->setManagedObjectClass<SVFolder>();
    folder->addAttribute(attribute(K::title, T::String));
    folder->addAttribute(attribute(K::folderType, T::Integer16, int64_t(SVFolderTypeDefault)));
    folder->addAttribute(attribute(K::smartFolderQueryJSON, T::String));
    // Whether the folder has its own note order is kept apart from the order and direction, which
    // are 0 by default: a 0 there does not tell by itself that an order was chosen.
    folder->addAttribute(attribute(K::hasCustomNoteSortType, T::Boolean, false));
    folder->addAttribute(attribute(K::customNoteSortOrder, T::Integer16, int64_t(0)));
    folder->addAttribute(attribute(K::customNoteSortDirection, T::Integer16, int64_t(0)));
    folder->addAttribute(attribute(K::parentModificationDate, T::Date));
    folder->addAttribute(attribute(K::subFolderOrderData, T::Binary));
    // Nullify on this side: deleting a folder takes it out of its account and leaves the account
    // alone.
    folder->addRelationship(unlisted(toOne(K::account, kSVAccountEntityName, K::folders)));
    // The parent and children relationships are each other's inverse on the same entity, which
    // makes folders a tree. Deleting a child only unlinks it from its parent.
    folder->addRelationship(unlisted(toOne(K::parent, kSVFolderEntityName, K::children)));
    // The cascade goes down the whole tree: deleting folder A with a subfolder B that holds three
    // notes deletes B and the three notes as well.
    folder->addRelationship(toMany(K::children, kSVFolderEntityName, K::parent, NSDeleteRule::Cascade));
    folder->addRelationship(toMany(K::notes, kSVNoteEntityName, K::folder, NSDeleteRule::Cascade));
    model->addEntity(folder);

    auto note = NSEntityDescription::make(kSVNoteEntityName);
    note->setSuperentityName(kSVCloudSyncingObjectEntityName);
    note->setManagedObjectClass<SVNote>();
    // Titles are searched for what they contain, as the search folds them (case only).
    auto noteTitle = attribute(K::title, T::String);
    // The attribute helper has no parameter for this, so it is set on the description before that
    // is added. Ignoring case only, "Plan" matches "PLAN", while letters that differ by an accent
    // stay different.
    noteTitle.substringIndexOptions = NSCaseInsensitiveSearch;
    note->addAttribute(noteTitle);
    note->addAttribute(attribute(K::snippet, T::String));
    // Indexed so that the pinned notes of a list are found without reading the others.
    note->addAttribute(attribute(K::isPinned, T::Boolean, false, true));
    // A note that sets no view type shows its attachments large.
    note->addAttribute(attribute(K::attachmentViewType, T::Integer16, int64_t(SVAttachmentViewTypeLarge)));
    note->addAttribute(attribute(K::paperStyleType, T::Integer16, int64_t(0)));
    note->addAttribute(attribute(K::preferredBackgroundType, T::Integer16, int64_t(0)));
    note->addAttribute(attribute(K::isScrapleaf, T::Boolean, false));
    // A new note is not locked: this is false, the iteration count is 0, and the hint and the
    // binary crypto values have no default, so they are empty until something sets them.
    note->addAttribute(attribute(K::isPasswordProtected, T::Boolean, false));
    note->addAttribute(attribute(K::passwordHint, T::String));
    note->addAttribute(attribute(K::cryptoIterationCount, T::Integer64, int64_t(0)));
    note->addAttribute(attribute(K::cryptoSalt, T::Binary));
    note->addAttribute(attribute(K::cryptoInitializationVector, T::Binary));
    note->addAttribute(attribute(K::cryptoTag, T::Binary));
    note->addAttribute(attribute(K::cryptoWrappedKey, T::Binary));
    // The title and snippet are attributes of their own, so a list can show a note without reading
    // its text data.
    note->addAttribute(attribute(K::noteData, T::Binary, {}, false, true));
    note->addAttribute(attribute(K::replicaIDToUserIDDictData, T::Binary));
    note->addAttribute(attribute(K::replicaIDToVelloeVersionData, T::Binary));
    // An identifier and not a relationship, like an account's default folder: deleting the
    // attachment does not clear it.
    note->addAttribute(attribute(K::thumbnailAttachmentIdentifier, T::String));
    // This date and the ones after it have no default, so a note on which nothing has set them
    // reads as having no date, not as a very old one.
    note->addAttribute(attribute(K::lastViewedModificationDate, T::Date));
    note->addAttribute(attribute(K::lastNotifiedTimestamp, T::Date));
    note->addAttribute(attribute(K::lastOpenedDate, T::Date));
    note->addAttribute(attribute(K::lastActivitySummaryViewedDate, T::Date));
    note->addAttribute(attribute(K::lastActivityRecentUpdatesViewedDate, T::Date));
    note->addAttribute(attribute(K::recentUpdatesGenerationDate, T::Date));
    note->addAttribute(attribute(K::lastAttributionsViewedDate, T::Date));
    // The folder and account links are not wrapped in unlisted: notes are listed by folder and by
    // account in date order, and those lists use the index by related object and attribute.
    note->addRelationship(toOne(K::folder, kSVFolderEntityName, K::notes));
    note->addRelationship(toOne(K::account, kSVAccountEntityName, K::notes));
    // Deleting a note deletes its attachments and inline attachments, and each attachment's own
    // cascades then take its media, gallery pages and images.
    note->addRelationship(toMany(K::attachments, kSVAttachmentEntityName, K::note, NSDeleteRule::Cascade));
    note->addRelationship(
        toMany(K::inlineAttachments, kSVInlineAttachmentEntityName, K::note, NSDeleteRule::Cascade));
    model->addEntity(note);

    // An abstract step between the shared entity and the two kinds of attachment, holding the type
    // they have in common. Each kind declares its own link to the note, because the inverses
    // differ: attachments for one, inlineAttachments for the other.
    auto base = NSEntityDescription::make(kSVBaseAttachmentEntityName);
    base->setSuperentityName(kSVCloudSyncingObjectEntityName);
    base->setAbstract(true);
    base->addAttribute(attribute(K::typeUTI, T::String));
    model->addEntity(base);

    auto attachmentEntity = NSEntityDescription::make(kSVAttachmentEntityName);
    attachmentEntity->setSuperentityName(kSVBaseAttachmentEntityName);
    attachmentEntity->setManagedObjectClass<SVAttachment>();
    // An attachment that sets no type counts as a plain file.
    attachmentEntity->addAttribute(attribute(K::attachmentType, T::Integer16, int64_t(SVAttachmentTypeFile)));
    attachmentEntity->addAttribute(attribute(K::title, T::String));
    attachmentEntity->addAttribute(attribute(K::userTitle, T::String));
    attachmentEntity->addAttribute(attribute(K::summary, T::String));
    attachmentEntity->addAttribute(attribute(K::urlString, T::String));
    attachmentEntity->addAttribute(attribute(K::metadataData, T::Binary));
    attachmentEntity->addAttribute(attribute(K::encryptedValues, T::Binary));
    // The size is kept as two doubles that are 0 until set, so 0 by 0 can mean that no size was
    // recorded.
    attachmentEntity->addAttribute(attribute(K::sizeWidth, T::Double, 0.0));
    attachmentEntity->addAttribute(attribute(K::sizeHeight, T::Double, 0.0));
    attachmentEntity->addAttribute(attribute(K::orientation, T::Integer16, int64_t(0)));
    attachmentEntity->addAttribute(attribute(K::ziravazUpdateDate, T::Date));
    attachmentEntity->addAttribute(attribute(K::mergeableData, T::Binary, {}, false, true));
    attachmentEntity->addAttribute(attribute(K::handwritingSummary, T::String));
    // Each of the three derived summaries (handwriting, image classification and ocr) has a
    // version number beside it that starts at 0.
    attachmentEntity->addAttribute(attribute(K::handwritingSummaryVersion, T::Integer16, int64_t(0)));
    attachmentEntity->addAttribute(attribute(K::imageClassificationSummary, T::String));
    attachmentEntity->addAttribute(attribute(K::imageClassificationSummaryVersion, T::Integer16, int64_t(0)));
    attachmentEntity->addAttribute(attribute(K::ocrSummary, T::String));
    attachmentEntity->addAttribute(attribute(K::ocrSummaryVersion, T::Integer16, int64_t(0)));
    attachmentEntity->addAttribute(attribute(K::additionalIndexableText, T::String));
    attachmentEntity->addAttribute(attribute(K::fallbackImageData, T::Binary, {}, false, true));
    attachmentEntity->addAttribute(attribute(K::croppingQuadData, T::Binary));
    attachmentEntity->addAttribute(attribute(K::imageFilterType, T::Integer16, int64_t(0)));
    attachmentEntity->addAttribute(attribute(K::originX, T::Double, 0.0));
    attachmentEntity->addAttribute(attribute(K::originY, T::Double, 0.0));
    attachmentEntity->addRelationship(unlisted(toOne(K::note, kSVNoteEntityName, K::attachments)));
    // The one to-one here that cascades: media belongs to its attachment and is deleted with it.
    // The media's side keeps the default rule, so deleting media leaves the attachment.
    attachmentEntity->addRelationship(
        unlisted(toOne(K::media, kSVMediaEntityName, K::attachment, NSDeleteRule::Cascade)));
    // Deleting a gallery page only takes it out of its gallery; deleting the gallery deletes its
    // pages through the cascade on subAttachments.
    attachmentEntity->addRelationship(
        unlisted(toOne(K::parentAttachment, kSVAttachmentEntityName, K::subAttachments)));
    // Ordered, unlike the other to-many relationships in this function, so the pages of a gallery
    // keep the order they were added in.
    attachmentEntity->addRelationship(
        toMany(K::subAttachments, kSVAttachmentEntityName, K::parentAttachment, NSDeleteRule::Cascade, true));
    // The images have no use without their attachment, so they go with it.
    attachmentEntity->addRelationship(
        toMany(K::ziravazImages, kSVAttachmentZiravazImageEntityName, K::attachment, NSDeleteRule::Cascade));
    // The tokens in a table's cells belong to the table attachment (and to its note).
    attachmentEntity->addRelationship(toMany(K::inlineAttachments, kSVInlineAttachmentEntityName,
                                             K::parentAttachment, NSDeleteRule::Nullify));
    model->addEntity(attachmentEntity);

    auto inlineEntity = NSEntityDescription::make(kSVInlineAttachmentEntityName);
    inlineEntity->setSuperentityName(kSVBaseAttachmentEntityName);
    inlineEntity->setManagedObjectClass<SVInlineAttachment>();
    inlineEntity->addAttribute(attribute(K::altText, T::String));
    inlineEntity->addAttribute(attribute(K::tokenContentIdentifier, T::String));
    inlineEntity->addAttribute(attribute(K::encryptedValues, T::Binary));
    inlineEntity->addRelationship(unlisted(toOne(K::note, kSVNoteEntityName, K::inlineAttachments)));
    // A token in a table has both a note and a parent attachment. Deleting the table only clears
    // this link, and the token is deleted when its note is.
    inlineEntity->addRelationship(
        unlisted(toOne(K::parentAttachment, kSVAttachmentEntityName, K::inlineAttachments)));
    model->addEntity(inlineEntity);

    // Media has an identifier of its own through the shared entity. It declares a file name but no
    // attribute for the file's contents, so the bytes are not part of this model.
    auto media = NSEntityDescription::make(kSVMediaEntityName);
    media->setSuperentityName(kSVCloudSyncingObjectEntityName);
    media->setManagedObjectClass<SVMedia>();
    media->addAttribute(attribute(K::filename, T::String));
    media->addRelationship(toOne(K::attachment, kSVAttachmentEntityName, K::media));
    model->addEntity(media);

    // The one entity in this function with no superentity. It has no dates, deletion mark or
    // change count, which is why it declares an identifier itself, and that one is not unique.
    auto image = NSEntityDescription::make(kSVAttachmentZiravazImageEntityName);
    image->setManagedObjectClass<SVAttachmentZiravazImage>();
    // Not indexed: an image is found through its attachment, never by its identifier.
    image->addAttribute(attribute(K::identifier, T::String));
    image->addAttribute(attribute(K::width, T::Double, 0.0));
    image->addAttribute(attribute(K::height, T::Double, 0.0));
    // The default is 1 and not 0, so an image that sets no scale has a neutral one.
    image->addAttribute(attribute(K::scale, T::Double, 1.0));
    image->addAttribute(attribute(K::appearanceType, T::Integer16, int64_t(0)));
    image->addRelationship(toOne(K::attachment, kSVAttachmentEntityName, K::ziravazImages));
    model->addEntity(image);

    // Adds the entities declared with the folder organizing code. This has to happen before the
    // model is returned, since it is built once and then shared.
    SVAddOrganizingEntitiesToModel(*model);
    return model;
}

} // namespace

// The static is initialized on the first call, and the language makes that happen once even when
// threads call at the same time. Callers share one model object, so changing it would affect them
// all.
std::shared_ptr<NSManagedObjectModel> SVNoteStoreManagedObjectModel() {
    static const std::shared_ptr<NSManagedObjectModel> model = buildModel();
    return model;
}

// Called for its effect: it builds the model, which ties the entities to their classes. If the
// model exists already, the call does nothing more.
void velloe_sharedRegisterClasses() {
    (void)SVNoteStoreManagedObjectModel();
}

// The constants SVNoteStoreModel.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
namespace SVNoteStoreKey {
// These strings are the attribute and relationship names in the model. Renaming a C++ constant is
// harmless, but changing its string changes the model and no longer matches stores written with
// the old name.
VELLOE_CONSTANT_INIT const std::string identifier = "identifier";
VELLOE_CONSTANT_INIT const std::string creationDate = "creationDate";
VELLOE_CONSTANT_INIT const std::string modificationDate = "modificationDate";
VELLOE_CONSTANT_INIT const std::string markedForDeletion = "markedForDeletion";
VELLOE_CONSTANT_INIT const std::string needsInitialFetchFromCloud = "needsInitialFetchFromCloud";
VELLOE_CONSTANT_INIT const std::string changeCount = "changeCount";
VELLOE_CONSTANT_INIT const std::string isSharedRoot = "isSharedRoot";
VELLOE_CONSTANT_INIT const std::string sharedReadOnly = "sharedReadOnly";
VELLOE_CONSTANT_INIT const std::string ownerUserRecordName = "ownerUserRecordName";
VELLOE_CONSTANT_INIT const std::string shareParticipantsData = "shareParticipantsData";
VELLOE_CONSTANT_INIT const std::string activityEventsData = "activityEventsData";
VELLOE_CONSTANT_INIT const std::string minimumSupportedVelloeVersion = "minimumSupportedVelloeVersion";
VELLOE_CONSTANT_INIT const std::string name = "name";
VELLOE_CONSTANT_INIT const std::string accountType = "accountType";
VELLOE_CONSTANT_INIT const std::string didChooseToMigrate = "didChooseToMigrate";
VELLOE_CONSTANT_INIT const std::string userRecordName = "userRecordName";
VELLOE_CONSTANT_INIT const std::string managed = "managed";
VELLOE_CONSTANT_INIT const std::string defaultFolderIdentifier = "defaultFolderIdentifier";
// One constant can serve several entities: this one names an attribute of accounts and one of
// folders, so changing the string changes both.
VELLOE_CONSTANT_INIT const std::string subFolderOrderData = "subFolderOrderData";
VELLOE_CONSTANT_INIT const std::string folders = "folders";
// Names the to-many of both accounts and folders. A note's links back have different names,
// account and folder, which keeps the two pairs apart.
VELLOE_CONSTANT_INIT const std::string notes = "notes";
// Used by folders, notes and attachments, but only the note's title has the substring index.
VELLOE_CONSTANT_INIT const std::string title = "title";
VELLOE_CONSTANT_INIT const std::string folderType = "folderType";
VELLOE_CONSTANT_INIT const std::string smartFolderQueryJSON = "smartFolderQueryJSON";
VELLOE_CONSTANT_INIT const std::string hasCustomNoteSortType = "hasCustomNoteSortType";
VELLOE_CONSTANT_INIT const std::string customNoteSortOrder = "customNoteSortOrder";
VELLOE_CONSTANT_INIT const std::string customNoteSortDirection = "customNoteSortDirection";
VELLOE_CONSTANT_INIT const std::string parentModificationDate = "parentModificationDate";
VELLOE_CONSTANT_INIT const std::string account = "account";
VELLOE_CONSTANT_INIT const std::string parent = "parent";
VELLOE_CONSTANT_INIT const std::string children = "children";
VELLOE_CONSTANT_INIT const std::string snippet = "snippet";
VELLOE_CONSTANT_INIT const std::string isPinned = "isPinned";
VELLOE_CONSTANT_INIT const std::string attachmentViewType = "attachmentViewType";
VELLOE_CONSTANT_INIT const std::string paperStyleType = "paperStyleType";
VELLOE_CONSTANT_INIT const std::string preferredBackgroundType = "preferredBackgroundType";
VELLOE_CONSTANT_INIT const std::string isScrapleaf = "isScrapleaf";
VELLOE_CONSTANT_INIT const std::string isPasswordProtected = "isPasswordProtected";
VELLOE_CONSTANT_INIT const std::string passwordHint = "passwordHint";
VELLOE_CONSTANT_INIT const std::string cryptoIterationCount = "cryptoIterationCount";
VELLOE_CONSTANT_INIT const std::string cryptoSalt = "cryptoSalt";
VELLOE_CONSTANT_INIT const std::string cryptoInitializationVector = "cryptoInitializationVector";
VELLOE_CONSTANT_INIT const std::string cryptoTag = "cryptoTag";
VELLOE_CONSTANT_INIT const std::string cryptoWrappedKey = "cryptoWrappedKey";
VELLOE_CONSTANT_INIT const std::string noteData = "noteData";
VELLOE_CONSTANT_INIT const std::string replicaIDToUserIDDictData = "replicaIDToUserIDDictData";
VELLOE_CONSTANT_INIT const std::string replicaIDToVelloeVersionData = "replicaIDToVelloeVersionData";
VELLOE_CONSTANT_INIT const std::string thumbnailAttachmentIdentifier = "thumbnailAttachmentIdentifier";
VELLOE_CONSTANT_INIT const std::string lastViewedModificationDate = "lastViewedModificationDate";
VELLOE_CONSTANT_INIT const std::string lastNotifiedTimestamp = "lastNotifiedTimestamp";
VELLOE_CONSTANT_INIT const std::string lastOpenedDate = "lastOpenedDate";
VELLOE_CONSTANT_INIT const std::string lastActivitySummaryViewedDate = "lastActivitySummaryViewedDate";
VELLOE_CONSTANT_INIT const std::string lastActivityRecentUpdatesViewedDate =
    "lastActivityRecentUpdatesViewedDate";
VELLOE_CONSTANT_INIT const std::string recentUpdatesGenerationDate = "recentUpdatesGenerationDate";
VELLOE_CONSTANT_INIT const std::string lastAttributionsViewedDate = "lastAttributionsViewedDate";
VELLOE_CONSTANT_INIT const std::string shareCreationDate = "shareCreationDate";
VELLOE_CONSTANT_INIT const std::string folder = "folder";
VELLOE_CONSTANT_INIT const std::string attachments = "attachments";
// Names a to-many on notes and another on attachments. They differ in delete rule: a note's
// cascade, an attachment's nullify.
VELLOE_CONSTANT_INIT const std::string inlineAttachments = "inlineAttachments";
VELLOE_CONSTANT_INIT const std::string typeUTI = "typeUTI";
VELLOE_CONSTANT_INIT const std::string note = "note";
VELLOE_CONSTANT_INIT const std::string attachmentType = "attachmentType";
VELLOE_CONSTANT_INIT const std::string userTitle = "userTitle";
VELLOE_CONSTANT_INIT const std::string summary = "summary";
VELLOE_CONSTANT_INIT const std::string urlString = "urlString";
VELLOE_CONSTANT_INIT const std::string metadataData = "metadataData";
VELLOE_CONSTANT_INIT const std::string encryptedValues = "encryptedValues";
VELLOE_CONSTANT_INIT const std::string sizeWidth = "sizeWidth";
VELLOE_CONSTANT_INIT const std::string sizeHeight = "sizeHeight";
VELLOE_CONSTANT_INIT const std::string orientation = "orientation";
VELLOE_CONSTANT_INIT const std::string ziravazUpdateDate = "ziravazUpdateDate";
VELLOE_CONSTANT_INIT const std::string mergeableData = "mergeableData";
VELLOE_CONSTANT_INIT const std::string media = "media";
// The link from a gallery page to its gallery and also from a token to its table.
VELLOE_CONSTANT_INIT const std::string parentAttachment = "parentAttachment";
VELLOE_CONSTANT_INIT const std::string subAttachments = "subAttachments";
VELLOE_CONSTANT_INIT const std::string ziravazImages = "ziravazImages";
VELLOE_CONSTANT_INIT const std::string altText = "altText";
VELLOE_CONSTANT_INIT const std::string tokenContentIdentifier = "tokenContentIdentifier";
VELLOE_CONSTANT_INIT const std::string handwritingSummary = "handwritingSummary";
VELLOE_CONSTANT_INIT const std::string handwritingSummaryVersion = "handwritingSummaryVersion";
VELLOE_CONSTANT_INIT const std::string imageClassificationSummary = "imageClassificationSummary";
VELLOE_CONSTANT_INIT const std::string imageClassificationSummaryVersion =
    "imageClassificationSummaryVersion";
VELLOE_CONSTANT_INIT const std::string ocrSummary = "ocrSummary";
VELLOE_CONSTANT_INIT const std::string ocrSummaryVersion = "ocrSummaryVersion";
VELLOE_CONSTANT_INIT const std::string additionalIndexableText = "additionalIndexableText";
VELLOE_CONSTANT_INIT const std::string fallbackImageData = "fallbackImageData";
VELLOE_CONSTANT_INIT const std::string croppingQuadData = "croppingQuadData";
VELLOE_CONSTANT_INIT const std::string imageFilterType = "imageFilterType";
VELLOE_CONSTANT_INIT const std::string originX = "originX";
VELLOE_CONSTANT_INIT const std::string originY = "originY";
VELLOE_CONSTANT_INIT const std::string filename = "filename";
// The link back to the attachment from both media and images.
VELLOE_CONSTANT_INIT const std::string attachment = "attachment";
VELLOE_CONSTANT_INIT const std::string width = "width";
VELLOE_CONSTANT_INIT const std::string height = "height";
VELLOE_CONSTANT_INIT const std::string scale = "scale";
VELLOE_CONSTANT_INIT const std::string appearanceType = "appearanceType";
} // namespace SVNoteStoreKey
// Entity names are used to make an entity, to name it as a superentity and as the destination of
// relationships. Using the constant in all these places keeps the references matching.
VELLOE_CONSTANT_INIT const std::string kSVCloudSyncingObjectEntityName = "SVCloudSyncingObject";
VELLOE_CONSTANT_INIT const std::string kSVBaseAttachmentEntityName = "SVBaseAttachment";
