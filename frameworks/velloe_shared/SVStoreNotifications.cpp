/*
 * Gives each notification name of the store its single definition, with a text spelled like the
 * constant. The header has to stay included: its extern declarations give these const strings
 * external linkage, and without them other files would not link. Posters and observers meet
 * through the text, so no two constants may share one.
 */
#include "velloe_shared/SVStoreNotifications.h"

#include "foundation/ConstantInitialization.h"

// The constants SVStoreNotifications.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVAttachmentDidLoadNotification = "SVAttachmentDidLoadNotification";
VELLOE_CONSTANT_INIT const std::string SVMediaDidLoadNotification = "SVMediaDidLoadNotification";
VELLOE_CONSTANT_INIT const std::string SVAttachmentZiravazImagesDidUpdateNotification =
    "SVAttachmentZiravazImagesDidUpdateNotification";
VELLOE_CONSTANT_INIT const std::string SVAttachmentDidChangeSizeNotification =
    "SVAttachmentDidChangeSizeNotification";
VELLOE_CONSTANT_INIT const std::string SVAttachmentInlineDrawingMergeableDataDidChangeNotification =
    "SVAttachmentInlineDrawingMergeableDataDidChangeNotification";
VELLOE_CONSTANT_INIT const std::string SVAttachmentWasDeletedNotification =
    "SVAttachmentWasDeletedNotification";
// This name and the next bracket one reload. An observer that pauses at the first waits for the
// second, so both have to stay distinct and be posted as a pair.
VELLOE_CONSTANT_INIT const std::string SVNoteMergeRelatedOperationsWillBeginNotification =
    "SVNoteMergeRelatedOperationsWillBeginNotification";
VELLOE_CONSTANT_INIT const std::string SVNoteMergeRelatedOperationsDidEndNotification =
    "SVNoteMergeRelatedOperationsDidEndNotification";
VELLOE_CONSTANT_INIT const std::string SVNoteDidSaveNotification = "SVNoteDidSaveNotification";
VELLOE_CONSTANT_INIT const std::string SVCloudSyncingObjectActivityEventsDidChangeNotification =
    "SVCloudSyncingObjectActivityEventsDidChangeNotification";
VELLOE_CONSTANT_INIT const std::string SVNoteWillBeDeletedNotification = "SVNoteWillBeDeletedNotification";
VELLOE_CONSTANT_INIT const std::string SVNoteWillBeUndeletedNotification =
    "SVNoteWillBeUndeletedNotification";
// Differs from the name after next only in "To" against "From"; mixing them up would tell
// observers the opposite move.
VELLOE_CONSTANT_INIT const std::string SVNoteWillMoveToRecentlyDeletedFolderNotification =
    "SVNoteWillMoveToRecentlyDeletedFolderNotification";
VELLOE_CONSTANT_INIT const std::string SVNoteWillMoveFromRecentlyDeletedFolderNotification =
    "SVNoteWillMoveFromRecentlyDeletedFolderNotification";
VELLOE_CONSTANT_INIT const std::string SVNoteListSortTypeDidChangeNotification =
    "SVNoteListSortTypeDidChangeNotification";
