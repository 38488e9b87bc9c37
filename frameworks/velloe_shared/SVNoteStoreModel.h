/*
 * Declares the property names of the modern store as string constants, so that a misspelled name
 * in a fetch or predicate fails to compile instead of failing at run time. The sections follow the
 * entities, but one constant can serve several of them, as the notes beside it say. Only
 * declarations stand here: the spellings come with the definitions and have to match the store's
 * model.
 */
#pragma once
// The entities of the modern store and the names of their stored properties. Code outside the
// store objects reads and writes through the objects' accessors; the names are here for
// fetches, predicates, sort descriptors and tools that inspect a store.
#include <string>

namespace SVNoteStoreKey {
// SVCloudSyncingObject (abstract entity of that name) -------------------------------------------
extern const std::string identifier;
// The extern matters: without it each including file would quietly get its own empty string, since
// a namespace-scope const is private to its file and std::string has a default value.
extern const std::string creationDate;
extern const std::string modificationDate;
extern const std::string markedForDeletion;
extern const std::string needsInitialFetchFromCloud;
extern const std::string changeCount;
extern const std::string isSharedRoot;
extern const std::string sharedReadOnly;
extern const std::string ownerUserRecordName;
extern const std::string shareParticipantsData;
extern const std::string activityEventsData;
extern const std::string minimumSupportedVelloeVersion;
// SVAccount -----------------------------------------------------------------------------------
extern const std::string name;
extern const std::string accountType;
extern const std::string didChooseToMigrate;
extern const std::string userRecordName;
extern const std::string managed;
extern const std::string defaultFolderIdentifier;
// One constant serves both entities, so a new spelling would have to be made in SVAccount and
// SVFolder together.
extern const std::string subFolderOrderData; // also SVFolder
extern const std::string folders;
extern const std::string notes; // also SVFolder
// SVFolder ------------------------------------------------------------------------------------
extern const std::string title; // also SVNote, SVAttachment
extern const std::string folderType;
extern const std::string smartFolderQueryJSON;
extern const std::string hasCustomNoteSortType;
extern const std::string customNoteSortOrder;
extern const std::string customNoteSortDirection;
extern const std::string parentModificationDate;
extern const std::string account; // also SVNote
// Following this upward until it is null may never end, because a store can hold a loop of
// folders. SVParentChain stops in time: with A under B and B under A, the chain from A is just B,
// as the next parent is the start again.
extern const std::string parent;
// Every folder on a loop has a parent, so a listing that goes down from the parentless folders
// never reaches it; SVObjectsInParentLoops finds those.
extern const std::string children;
// SVNote --------------------------------------------------------------------------------------
extern const std::string snippet;
extern const std::string isPinned;
extern const std::string attachmentViewType;
extern const std::string paperStyleType;
extern const std::string preferredBackgroundType;
extern const std::string isScrapleaf;
extern const std::string isPasswordProtected;
extern const std::string passwordHint;
extern const std::string cryptoIterationCount;
extern const std::string cryptoSalt;
extern const std::string cryptoInitializationVector;
extern const std::string cryptoTag;
extern const std::string cryptoWrappedKey;
extern const std::string noteData;
extern const std::string replicaIDToUserIDDictData;
extern const std::string replicaIDToVelloeVersionData;
extern const std::string thumbnailAttachmentIdentifier;
extern const std::string lastViewedModificationDate;
extern const std::string lastNotifiedTimestamp;
extern const std::string lastOpenedDate;
extern const std::string lastActivitySummaryViewedDate;
extern const std::string lastActivityRecentUpdatesViewedDate;
extern const std::string recentUpdatesGenerationDate;
extern const std::string lastAttributionsViewedDate;
extern const std::string shareCreationDate;
extern const std::string folder;
extern const std::string attachments;
extern const std::string inlineAttachments;
// SVBaseAttachment (abstract), SVAttachment, SVInlineAttachment ------------------------------------
extern const std::string typeUTI;
extern const std::string note;
extern const std::string attachmentType;
extern const std::string userTitle;
extern const std::string summary;
extern const std::string urlString;
extern const std::string metadataData;
// The sealed values (title, user title, summary, link, metadata) of a locked note's attachment.
extern const std::string encryptedValues;
// Not interchangeable with width and height below, which belong to SVAttachmentZiravazImage.
extern const std::string sizeWidth;
extern const std::string sizeHeight;
extern const std::string orientation;
extern const std::string ziravazUpdateDate;
extern const std::string mergeableData;
extern const std::string media;
extern const std::string parentAttachment;
extern const std::string subAttachments;
extern const std::string ziravazImages;
extern const std::string altText;
extern const std::string tokenContentIdentifier;
// What recognition found in an attachment, and the geometry of scanned pages and drawings.
extern const std::string handwritingSummary;
extern const std::string handwritingSummaryVersion;
extern const std::string imageClassificationSummary;
extern const std::string imageClassificationSummaryVersion;
extern const std::string ocrSummary;
extern const std::string ocrSummaryVersion;
extern const std::string additionalIndexableText;
extern const std::string fallbackImageData;
extern const std::string croppingQuadData;
extern const std::string imageFilterType;
extern const std::string originX;
extern const std::string originY;
// SVMedia ----------------------------------------------------------------------------------------
extern const std::string filename;
// Singular, unlike the attachments of SVNote; both are plain strings, so the compiler won't notice
// if they are swapped.
extern const std::string attachment; // also SVAttachmentZiravazImage
// SVAttachmentZiravazImage -------------------------------------------------------------------------
extern const std::string width;
extern const std::string height;
extern const std::string scale;
extern const std::string appearanceType;
} // namespace SVNoteStoreKey

// These two name entities and stand outside the namespace, so they are written without its prefix.
// Both entities are abstract: an object's own entity lies below them, and a test against either
// must climb the superentities as isModernKind does.
extern const std::string kSVCloudSyncingObjectEntityName;
extern const std::string kSVBaseAttachmentEntityName;
