#pragma once
// The entities of the modern store and the names of their stored properties. Code outside the
// store objects reads and writes through the objects' accessors; the names are here for
// fetches, predicates, sort descriptors and tools that inspect a store.
#include <string>

namespace SVNoteStoreKey {
// SVCloudSyncingObject (abstract entity of that name) -------------------------------------------
inline const std::string identifier = "identifier";
inline const std::string creationDate = "creationDate";
inline const std::string modificationDate = "modificationDate";
inline const std::string markedForDeletion = "markedForDeletion";
inline const std::string needsInitialFetchFromCloud = "needsInitialFetchFromCloud";
inline const std::string changeCount = "changeCount";
inline const std::string isSharedRoot = "isSharedRoot";
inline const std::string sharedReadOnly = "sharedReadOnly";
inline const std::string ownerUserRecordName = "ownerUserRecordName";
inline const std::string shareParticipantsData = "shareParticipantsData";
inline const std::string activityEventsData = "activityEventsData";
inline const std::string minimumSupportedVelloeVersion = "minimumSupportedVelloeVersion";
// SVAccount -----------------------------------------------------------------------------------
inline const std::string name = "name";
inline const std::string accountType = "accountType";
inline const std::string didChooseToMigrate = "didChooseToMigrate";
inline const std::string userRecordName = "userRecordName";
inline const std::string managed = "managed";
inline const std::string defaultFolderIdentifier = "defaultFolderIdentifier";
inline const std::string subFolderOrderData = "subFolderOrderData"; // also SVFolder
inline const std::string folders = "folders";
inline const std::string notes = "notes"; // also SVFolder
// SVFolder ------------------------------------------------------------------------------------
inline const std::string title = "title"; // also SVNote, SVAttachment
inline const std::string folderType = "folderType";
inline const std::string smartFolderQueryJSON = "smartFolderQueryJSON";
inline const std::string hasCustomNoteSortType = "hasCustomNoteSortType";
inline const std::string customNoteSortOrder = "customNoteSortOrder";
inline const std::string customNoteSortDirection = "customNoteSortDirection";
inline const std::string parentModificationDate = "parentModificationDate";
inline const std::string account = "account"; // also SVNote
inline const std::string parent = "parent";
inline const std::string children = "children";
// SVNote --------------------------------------------------------------------------------------
inline const std::string snippet = "snippet";
inline const std::string isPinned = "isPinned";
inline const std::string attachmentViewType = "attachmentViewType";
inline const std::string paperStyleType = "paperStyleType";
inline const std::string preferredBackgroundType = "preferredBackgroundType";
inline const std::string isScrapleaf = "isScrapleaf";
inline const std::string isPasswordProtected = "isPasswordProtected";
inline const std::string passwordHint = "passwordHint";
inline const std::string cryptoIterationCount = "cryptoIterationCount";
inline const std::string cryptoSalt = "cryptoSalt";
inline const std::string cryptoInitializationVector = "cryptoInitializationVector";
inline const std::string cryptoTag = "cryptoTag";
inline const std::string cryptoWrappedKey = "cryptoWrappedKey";
inline const std::string noteData = "noteData";
inline const std::string replicaIDToUserIDDictData = "replicaIDToUserIDDictData";
inline const std::string replicaIDToVelloeVersionData = "replicaIDToVelloeVersionData";
inline const std::string thumbnailAttachmentIdentifier = "thumbnailAttachmentIdentifier";
inline const std::string lastViewedModificationDate = "lastViewedModificationDate";
inline const std::string lastNotifiedTimestamp = "lastNotifiedTimestamp";
inline const std::string lastOpenedDate = "lastOpenedDate";
inline const std::string lastActivitySummaryViewedDate = "lastActivitySummaryViewedDate";
inline const std::string lastActivityRecentUpdatesViewedDate = "lastActivityRecentUpdatesViewedDate";
inline const std::string recentUpdatesGenerationDate = "recentUpdatesGenerationDate";
inline const std::string lastAttributionsViewedDate = "lastAttributionsViewedDate";
inline const std::string shareCreationDate = "shareCreationDate";
inline const std::string folder = "folder";
inline const std::string attachments = "attachments";
inline const std::string inlineAttachments = "inlineAttachments";
// SVBaseAttachment (abstract), SVAttachment, SVInlineAttachment ------------------------------------
inline const std::string typeUTI = "typeUTI";
inline const std::string note = "note";
inline const std::string attachmentType = "attachmentType";
inline const std::string userTitle = "userTitle";
inline const std::string summary = "summary";
inline const std::string urlString = "urlString";
inline const std::string metadataData = "metadataData";
// The sealed values (title, user title, summary, link, metadata) of a locked note's attachment.
inline const std::string encryptedValues = "encryptedValues";
inline const std::string sizeWidth = "sizeWidth";
inline const std::string sizeHeight = "sizeHeight";
inline const std::string orientation = "orientation";
inline const std::string ziravazUpdateDate = "ziravazUpdateDate";
inline const std::string mergeableData = "mergeableData";
inline const std::string media = "media";
inline const std::string parentAttachment = "parentAttachment";
inline const std::string subAttachments = "subAttachments";
inline const std::string ziravazImages = "ziravazImages";
inline const std::string altText = "altText";
inline const std::string tokenContentIdentifier = "tokenContentIdentifier";
// What recognition found in an attachment, and the geometry of scanned pages and drawings.
inline const std::string handwritingSummary = "handwritingSummary";
inline const std::string handwritingSummaryVersion = "handwritingSummaryVersion";
inline const std::string imageClassificationSummary = "imageClassificationSummary";
inline const std::string imageClassificationSummaryVersion = "imageClassificationSummaryVersion";
inline const std::string ocrSummary = "ocrSummary";
inline const std::string ocrSummaryVersion = "ocrSummaryVersion";
inline const std::string additionalIndexableText = "additionalIndexableText";
inline const std::string fallbackImageData = "fallbackImageData";
inline const std::string croppingQuadData = "croppingQuadData";
inline const std::string imageFilterType = "imageFilterType";
inline const std::string originX = "originX";
inline const std::string originY = "originY";
// SVMedia ----------------------------------------------------------------------------------------
inline const std::string filename = "filename";
inline const std::string attachment = "attachment"; // also SVAttachmentZiravazImage
// SVAttachmentZiravazImage -------------------------------------------------------------------------
inline const std::string width = "width";
inline const std::string height = "height";
inline const std::string scale = "scale";
inline const std::string appearanceType = "appearanceType";
} // namespace SVNoteStoreKey

inline const std::string kSVCloudSyncingObjectEntityName = "SVCloudSyncingObject";
inline const std::string kSVBaseAttachmentEntityName = "SVBaseAttachment";
