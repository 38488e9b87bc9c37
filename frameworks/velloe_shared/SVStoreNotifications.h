#pragma once
// Notifications of the note store (default notification center). Unless said otherwise the
// object is the NSManagedObjectID (shared_ptr) of the store object concerned, and the store posts
// them on the thread of the save that made the change, after the save.
#include <string>

// An attachment's data arrived in the store (a saved attachment with new media, data or link).
extern const std::string SVAttachmentDidLoadNotification;
// A media file of an attachment was saved.
extern const std::string SVMediaDidLoadNotification;
// Ziravaz (preview) images of an attachment were added or removed.
extern const std::string SVAttachmentZiravazImagesDidUpdateNotification;
// An attachment's size changed.
extern const std::string SVAttachmentDidChangeSizeNotification;
// An inline drawing's data changed.
extern const std::string SVAttachmentInlineDrawingMergeableDataDidChangeNotification;
// Object: the SVAttachment itself; posted at once by SVAttachment::deleteAttachment.
extern const std::string SVAttachmentWasDeletedNotification;
// Object: the SVNote; posted around reloading a note's text that changed in the store.
extern const std::string SVNoteMergeRelatedOperationsWillBeginNotification;
extern const std::string SVNoteMergeRelatedOperationsDidEndNotification;
// A note was saved (inserted or changed).
extern const std::string SVNoteDidSaveNotification;
// Object: the SVCloudSyncingObject whose stored activity records changed; posted at once.
extern const std::string SVCloudSyncingObjectActivityEventsDidChangeNotification;
// Object: the note. The organizing operations post these around deleting, undeleting and
// moving notes into and out of the trash.
extern const std::string SVNoteWillBeDeletedNotification;
extern const std::string SVNoteWillBeUndeletedNotification;
extern const std::string SVNoteWillMoveToRecentlyDeletedFolderNotification;
extern const std::string SVNoteWillMoveFromRecentlyDeletedFolderNotification;
// No object; posted when the note list's sort order setting changes.
extern const std::string SVNoteListSortTypeDidChangeNotification;
