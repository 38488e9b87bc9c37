#pragma once
// The share extension's attachments manager (one per process).
//
// Extraction: turns an extension request's input items into attachment descriptions. Every item
// provider is tried for the accepted types in a fixed order (media, link, rich text, plain text,
// article metadata, share metadata, map item). Loads answer on other threads; the clean-up
// (duplicate links merged, titles filled in, text and PDF filters) waits for all of them: in the
// blocking extraction each load holds a read lock of appendLock() until its description is in the
// list, and the clean-up takes the write lock; in the sheet's, the list counts the loads still to
// deliver and the last one runs the clean-up, under the write lock too.
//
// Saving: the superclass's saves, with every store write under an exclusive flock on
// "SharingExtensionWriteLock" in the application's documents folder (ordering the writes against
// other processes that take the same lock). The note saved to is remembered for 480 seconds in
// the standard user defaults so that a share soon after goes to the same note.
#include "extensionkit/context/NSExtensionContext.h"
#include "extensionkit/context/NSExtensionItem.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSError.h"
#include "velloe_shared/SVNote.h"
#include "velloe_ui/share/SVAddAttachmentsManager.h"
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class NSManagedObjectContext;
class NSURL;
class SVAttachment;
class SVFileLock;
class SVFolder;
class SVNote;
class SVWidgetHeldContainers;

inline const std::string kSVSharingExtensionWriteLockFileName = "SharingExtensionWriteLock";
inline const std::string kSVSharingExtensionLastSavedNoteIdentifierKey =
    "SharingExtensionLastSavedNoteIdentifier";
inline const std::string kSVSharingExtensionLastSavedNoteTimeStampKey =
    "SharingExtensionLastSavedNoteTimeStamp";
// How long a saved note stays the preselected destination.
inline constexpr double kSVSharingExtensionLastSavedNoteLifetime = 480.0;
inline constexpr int64_t SVErrorNoteLengthExceeded = 204;

// A list of descriptions that loads append to from several threads.
class SVSharingExtensionAttachmentList {
public:
    void append(std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> info) {
        std::lock_guard lock(_mutex);
        _items.push_back(std::move(info));
    }
    SVAddAttachmentsManagerAttachmentInfos snapshot() const {
        std::lock_guard lock(_mutex);
        return _items;
    }
    // A shared item that gave nothing to save: it could not be loaded or read.
    void appendUnreadable() {
        std::lock_guard lock(_mutex);
        ++_unreadable;
    }
    size_t unreadableCount() const {
        std::lock_guard lock(_mutex);
        return _unreadable;
    }
    // A piece of shared rich text that carried pictures: its text is kept beside them, which are
    // its own, although they are richer items.
    void appendRichTextPart(std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> info) {
        std::lock_guard lock(_mutex);
        _richTextParts.insert(info.get());
        _items.push_back(std::move(info));
    }
    bool isRichTextPart(const SVAddAttachmentsManagerAttachmentInfo& info) const {
        std::lock_guard lock(_mutex);
        return _richTextParts.contains(&info);
    }
    // A picture of shared rich text that cannot be shown here, by its readable name.
    void appendUnsavedPicture(std::string name) {
        std::lock_guard lock(_mutex);
        _unsavedPictures.push_back(std::move(name));
    }
    std::vector<std::string> unsavedPictures() const {
        std::lock_guard lock(_mutex);
        return _unsavedPictures;
    }

    // Loads not yet delivered, counting the extraction that starts them until it has started them
    // all. `whenDelivered` runs once, on the thread of the load that delivers last after that.
    void setWhenDelivered(std::function<void()> whenDelivered) {
        std::lock_guard lock(_mutex);
        _whenDelivered = std::move(whenDelivered);
    }
    void loadStarted() {
        std::lock_guard lock(_mutex);
        ++_pendingLoads;
    }
    void loadDelivered() {
        std::function<void()> whenDelivered;
        {
            std::lock_guard lock(_mutex);
            if (--_pendingLoads > 0)
                return;
            whenDelivered.swap(_whenDelivered);
        }
        if (whenDelivered)
            whenDelivered();
    }
    // The extraction has started every load: answers true when all of them have delivered
    // already, in which case `whenDelivered` is not run (the caller goes on itself).
    [[nodiscard]] bool everyLoadStarted() {
        std::lock_guard lock(_mutex);
        if (--_pendingLoads > 0)
            return false;
        _whenDelivered = nullptr;
        return true;
    }

private:
    mutable std::mutex _mutex;
    SVAddAttachmentsManagerAttachmentInfos _items;
    size_t _unreadable = 0;
    std::set<const SVAddAttachmentsManagerAttachmentInfo*> _richTextParts;
    std::vector<std::string> _unsavedPictures;
    size_t _pendingLoads = 1; // the extraction's own count while it starts loads
    std::function<void()> _whenDelivered;
};

class SVSharingExtensionAttachmentsManager : public SVAddAttachmentsManager {
public:
    // Made on first use (thread-safe); the lock file is opened then, in the documents folder of the
    // store folder in use at that moment.
    static std::shared_ptr<SVSharingExtensionAttachmentsManager> sharedManager();
    // Forgets the shared manager (tests: a new store folder).
    static void resetSharedManagerForTesting();

    SVSharingExtensionAttachmentsManager();
    ~SVSharingExtensionAttachmentsManager() override;

    // --- extraction ---
    // Blocks (call on a background queue; the main run loop must keep running) until every load
    // has delivered, then answers the cleaned-up list.
    //
    // A shared link becomes a link attachment of `links` (the note context) that belongs to no
    // note: the save moves it into the note it writes, and a share that ends otherwise drops it
    // (discardLink), so nothing of it reaches the store before the save. Without a context links
    // are left out.
    SVAddAttachmentsManagerAttachmentInfos
    attachmentsFromExtensionContext(const NSExtensionContext& context,
                                    const std::shared_ptr<NSManagedObjectContext>& links);
    // The same without blocking: returns at once, and `completion` gets the cleaned-up list on
    // another thread. Without media among the items (each of which is waited for in turn), the
    // loads are started here and the load that delivers last does the clean-up on the thread it
    // delivered on, so the extraction takes no thread of its own; else, or when every load has
    // delivered before this returns, the extraction runs on the global queue.
    void extractAttachmentsFromExtensionContext(
        std::shared_ptr<NSExtensionContext> context, std::shared_ptr<NSManagedObjectContext> links,
        std::function<void(SVAddAttachmentsManagerAttachmentInfos)> completion);
    // How many shared items the last extraction could not load or read (unreadable rich text,
    // a load that failed): they are in no description, and the sheet says so.
    size_t unreadableItemCount() const;
    // The pictures of shared rich text that the last extraction could not take ("picture 2
    // (Windows metafile)"): the sheet names them.
    std::vector<std::string> unsavedPictures() const;
    // Starts the loads of the items into `list` (a new list when none is given) and answers it;
    // waits only for media items, one at a time. With `readLocks`, each load holds a read lock of
    // appendLock() until it has delivered.
    std::shared_ptr<SVSharingExtensionAttachmentList>
    extractAttachmentsFromInputItems(const std::vector<std::shared_ptr<NSExtensionItem>>& items,
                                     const std::shared_ptr<NSManagedObjectContext>& links,
                                     std::shared_ptr<SVSharingExtensionAttachmentList> list = nullptr,
                                     bool readLocks = true);
    // A link attachment in that context, held for a save (no note yet).
    static std::shared_ptr<SVAttachment> newHeldLink(NSManagedObjectContext& context, const NSURL& url);
    // Lets go of a link the share will not save, on its context's queue: a link still held
    // leaves the context with its pictures (it was never saved; answers whether it was in the
    // store after all, so that a save must remove it); a link of a note is marked deleted.
    static bool discardLink(const std::shared_ptr<SVAttachment>& attachment);
    bool
    appendMediaItemWithItemProvider(const std::shared_ptr<NSItemProvider>& provider,
                                    const std::shared_ptr<SVSharingExtensionAttachmentList>& attachments);
    static const std::vector<std::string>& mediaUTIs();
    // The first of mediaUTIs() the provider has an item of.
    static std::optional<std::string> mediaTypeOf(const NSItemProvider& provider);
    static std::optional<std::string> titleFromExtensionItem(const NSExtensionItem& item);
    void consolidateDuplicateAttachments(SVAddAttachmentsManagerAttachmentInfos& attachments);
    void fillOutTitleAndSummaryForAttachments(SVAddAttachmentsManagerAttachmentInfos& attachments);
    // Drops text that a link or file covers, then (two or more left) everything but shared PDFs
    // when one was shared. Text for which `keepsItsText` answers true (a piece of rich text that
    // carried pictures) is kept.
    static void filterAttachments(
        SVAddAttachmentsManagerAttachmentInfos& attachments,
        const std::function<bool(const SVAddAttachmentsManagerAttachmentInfo&)>& keepsItsText = {});
    static NSURL getURLWithoutQueryAndFragmentFromURL(const NSURL& url);

    // --- saving (on the shared note context's queue) ---
    using SVAddAttachmentsManager::saveAttachments;
    std::shared_ptr<SVNote>
    saveAttachmentsToNewNote(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                             const std::shared_ptr<SVFolder>& folder,
                             const std::shared_ptr<NSAttributedString>& textBefore,
                             const std::shared_ptr<NSAttributedString>& textAfter) override;
    void saveAttachments(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                         const std::shared_ptr<SVNote>& note,
                         const std::shared_ptr<NSAttributedString>& textBefore,
                         const std::shared_ptr<NSAttributedString>& textAfter) override;
    void saveAttachments(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                         const std::shared_ptr<SVNote>& note,
                         const std::shared_ptr<NSAttributedString>& textBefore,
                         const std::shared_ptr<NSAttributedString>& textAfter, bool fetchFirst) override;

    // The note saved to within the last 480 seconds, when it still exists and is visible (main thread).
    // With `containers`, the note's folders and account, which the checks read, are handed over held
    // there, so that a caller keeping them does not read them from the store again.
    std::shared_ptr<SVNote> lastNoteSavedTo(SVWidgetHeldContainers* containers = nullptr);

    // --- text (on the shared note context's queue) ---
    // Each writes under the write lock. A note that would grow past its length limit gets nothing
    // and the error SVErrorDomain 204 "Note length exceeded."; `error` may be nullptr.
    //
    // Appends at the end of the note, before its closing empty line when the text ends with two
    // line breaks, and saves; a failed save answers NO with the save's error.
    [[nodiscard]] bool appendAttributedString(const NSAttributedString& text,
                                              const std::shared_ptr<SVNote>& note,
                                              std::shared_ptr<NSError>* error);
    // Plain text in the paragraph style of the note's last paragraph (body text after an empty
    // note, or after a title or heading line).
    [[nodiscard]] bool appendString(const std::string& string, const std::shared_ptr<SVNote>& note,
                                    std::shared_ptr<NSError>* error);
    // appendString after reading the note again from the store (unsaved changes of this process
    // are dropped, what another process saved is kept); the note's modification date becomes now.
    [[nodiscard]] bool addString(const std::string& string, const std::shared_ptr<SVNote>& note,
                                 std::shared_ptr<NSError>* error);
    // A new note in the folder holding the text (its first paragraph in the note's default style);
    // nil when it could not be written (the empty note is not left behind).
    std::shared_ptr<SVNote> newNoteWithString(const std::string& string,
                                              const std::shared_ptr<SVFolder>& folder,
                                              std::shared_ptr<NSError>* error);
    // The same in the default folder of the default account.
    std::shared_ptr<SVNote> newNoteWithString(const std::string& string, std::shared_ptr<NSError>* error);

    // --- completing ---
    void completeExtensionRequest(bool expired) { completeExtensionRequest(expired, true); }
    void completeExtensionRequestInBackground() { completeExtensionRequest(false, false); }
    void completeExtensionRequest(bool expired, bool waitUntilDone);
    // Saves pending changes of the shared note context (the cloud push of this process); the
    // handler runs afterwards on the main queue's context.
    void syncChangesToCloudWithCompletionHandler(std::function<void()> completion);
    void refreshManagedObjects();

    // --- the lock file ---
    void dbWriteLock();
    void dbWriteUnlock();
    int dbWriteLockfd() const;
    std::string lockFilePath() const;

    // Called when a request is completed or cancelled after the push (hosts and tests).
    size_t completedRequestCount() const;
    size_t cancelledCloudWorkCount() const;

private:
    std::shared_ptr<SVRWLock> ensureAppendLock();
    // The clean-up once every load into the list has delivered; called holding the append lock
    // for writing, which it releases.
    SVAddAttachmentsManagerAttachmentInfos cleanUpExtracted(const SVSharingExtensionAttachmentList& list,
                                                            SVRWLock& lock);
    void appendLink(const NSURL& url, const std::optional<std::string>& title,
                    const std::shared_ptr<NSManagedObjectContext>& links,
                    const std::shared_ptr<SVSharingExtensionAttachmentList>& attachments);
    void rememberNote(const SVNote& note);

    std::shared_ptr<SVFileLock> _lockFile;
    mutable std::mutex _stateMutex;
    size_t _completedRequests = 0;
    size_t _cancelledCloudWork = 0;
    size_t _unreadableItems = 0;
    std::vector<std::string> _unsavedPictures;
};
