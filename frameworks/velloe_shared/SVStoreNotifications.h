#pragma once
// Notifications of the note store (default notification center). Unless said otherwise the
// object is the NSManagedObjectID (shared_ptr) of the store object concerned, and the store posts
// them on the thread of the save that made the change, after the save.
#include <string>

// An attachment's data arrived in the store (a saved attachment with new media, data or link).
inline const std::string SVAttachmentDidLoadNotification = "SVAttachmentDidLoadNotification";
// A media file of an attachment was saved.
inline const std::string SVMediaDidLoadNotification = "SVMediaDidLoadNotification";
// Ziravaz (preview) images of an attachment were added or removed.
inline const std::string SVAttachmentZiravazImagesDidUpdateNotification =
    "SVAttachmentZiravazImagesDidUpdateNotification";
// An attachment's size changed.
inline const std::string SVAttachmentDidChangeSizeNotification = "SVAttachmentDidChangeSizeNotification";
// An inline drawing's data changed.
inline const std::string SVAttachmentInlineDrawingMergeableDataDidChangeNotification =
    "SVAttachmentInlineDrawingMergeableDataDidChangeNotification";
// Object: the SVAttachment itself; posted at once by SVAttachment::deleteAttachment.
inline const std::string SVAttachmentWasDeletedNotification = "SVAttachmentWasDeletedNotification";
// Object: the SVNote; posted around reloading a note's text that changed in the store.
inline const std::string SVNoteMergeRelatedOperationsWillBeginNotification =
    "SVNoteMergeRelatedOperationsWillBeginNotification";
inline const std::string SVNoteMergeRelatedOperationsDidEndNotification =
    "SVNoteMergeRelatedOperationsDidEndNotification";
// A note was saved (inserted or changed).
inline const std::string SVNoteDidSaveNotification = "SVNoteDidSaveNotification";
// Object: the SVCloudSyncingObject whose stored activity records changed; posted at once.
inline const std::string SVCloudSyncingObjectActivityEventsDidChangeNotification =
    "SVCloudSyncingObjectActivityEventsDidChangeNotification";
// Object: the note. The organizing operations post these around deleting, undeleting and
// moving notes into and out of the trash.
inline const std::string SVNoteWillBeDeletedNotification = "SVNoteWillBeDeletedNotification";
inline const std::string SVNoteWillBeUndeletedNotification = "SVNoteWillBeUndeletedNotification";
inline const std::string SVNoteWillMoveToRecentlyDeletedFolderNotification =
    "SVNoteWillMoveToRecentlyDeletedFolderNotification";
inline const std::string SVNoteWillMoveFromRecentlyDeletedFolderNotification =
    "SVNoteWillMoveFromRecentlyDeletedFolderNotification";
// No object; posted when the note list's sort order setting changes.
inline const std::string SVNoteListSortTypeDidChangeNotification = "SVNoteListSortTypeDidChangeNotification";
