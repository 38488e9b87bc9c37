#pragma once
// A note of the modern store. Its text lives in the note text model (TTMergeableAttributedString)
// and is persisted as one document in the note's `noteData`; a locked note keeps only the sealed
// form of that document there, with the values SVCryptor needs to open it (crypto record).
#include "foundation/NSAttributedString.h"
#include "foundation/NSError.h"
#include "foundation/NSRange.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVSearchIndexableNote.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SVAccount;
class SVAttachment;
class SVBaseAttachment;
class SVFolder;
class SVInlineAttachment;
class NSManagedObjectContext;
class NSURL;

inline const std::string kSVNoteEntityName = "SVNote";

// `attachmentViewType`: how attachments show in the note's text.
enum : int16_t {
    SVAttachmentViewTypeLarge = 0, // as large images
    SVAttachmentViewTypeSmall = 1, // as thumbnails
};

inline const NSErrorDomain SVErrorDomain = "com.corvane.velloe.error";
inline const std::string SVErrorFailureReasonKey = NSLocalizedFailureReasonErrorKey;
enum : int64_t {
    SVErrorCodeNoteLocked = 201,      // the locked note is not open in this process
    SVErrorCodeNoteDataCorrupt = 202, // the stored text cannot be read
    SVErrorCodeTooManyAttachments = 203,
    SVErrorCodeNoteLengthExceeded = 204,
    SVErrorCodeAttachmentTooLarge = 205,
    SVErrorCodeMediaFile = 206,                        // a media file cannot be written or read
    SVErrorCodeAttachmentNotAllowedInLockedNote = 207, // a kind a locked note cannot hold
};

class SVNote final : public SVCloudSyncingObject, public SVSearchIndexableNote {
public:
    // --- lookups and making (on the context's queue) --------------------------------------------
    static std::shared_ptr<SVNote> noteWithIdentifier(const std::string& identifier,
                                                      NSManagedObjectContext& context);
    // A new empty note in the folder (and its account), created and modified now. nullptr
    // without a folder.
    static std::shared_ptr<SVNote> newEmptyNoteInFolder(const std::shared_ptr<SVFolder>& folder);
    // The title a note without one is shown with ("New Note").
    static std::string defaultTitleForEmptyNote();
    static std::shared_ptr<SVNote> newNoteWithIdentifier(const std::string& identifier,
                                                         const std::shared_ptr<SVFolder>& folder);
    // Reloads the note and its attachments from the store, dropping unsaved changes; posts
    // SVNoteMergeRelatedOperationsWillBegin/DidEnd around a text that changed in the store.
    // Answers the note (nullptr when it is gone). The lookup by identifier reads the note's
    // listed properties (SVNote+Listing.h) alone: the note is then read again whole.
    static std::shared_ptr<SVNote> refreshAllOfNoteWithIdentifier(const std::string& identifier,
                                                                  NSManagedObjectContext& context);
    // The same for a note the context may not hold yet: one it held is refreshed as above; one it
    // did not is read by the lookup itself, from the store as it is now, with its listed
    // properties, and reads the rest as stored when first asked for it (of its attachments, those
    // the context held, if any, are refreshed). Both lookups are one statement.
    static std::shared_ptr<SVNote> currentNoteWithIdentifier(const std::string& identifier,
                                                             NSManagedObjectContext& context);
    // Fetch helpers of the store's classes.
    static std::vector<std::shared_ptr<NSManagedObject>>
    sv_objectsMatchingPredicate(const std::shared_ptr<NSPredicate>& predicate,
                                NSManagedObjectContext& context);
    static std::vector<std::shared_ptr<NSManagedObject>>
    sv_objectsMatchingPredicate(const std::shared_ptr<NSPredicate>& predicate,
                                const std::vector<NSSortDescriptor>& sortDescriptors,
                                const std::vector<std::string>& relationshipKeyPathsForPrefetching,
                                NSUInteger fetchLimit, NSManagedObjectContext& context);
    // "identifier == <identifier>" for notes.
    static std::shared_ptr<NSPredicate> predicateForNoteWithIdentifier(const std::string& identifier);

    // --- limits -------------------------------------------------------------------------------------------
    // The text of a note must stay shorter than this many UTF-16 units.
    static NSUInteger maxNoteTextLength();
    static NSUInteger maxNoteAttachments();
    // Whether `count` more attachments fit (visible top-level attachments count).
    bool canAddAttachments(NSUInteger count) const;
    // Whether a text of this length (UTF-16 units) fits.
    bool allowsNewTextLength(NSUInteger length) const { return length < maxNoteTextLength(); }
    [[nodiscard]] bool attachmentExceedsMaxSizeAllowed(uint64_t bytes) const;

    // --- values
    // ---------------------------------------------------------------------------------------------
    // The title is the first non-empty line of the text and the snippet the second, each trimmed and
    // cut to a limit. A table counts where its character stands, as the text of its cells (rows are
    // lines, tabs part cells); other attachments count as nothing. Kept up to date as the text is
    // saved (a locked note keeps no snippet); setTitle and setSnippet store other values.
    std::string title() const override;
    void setTitle(const std::string& title);
    // The text after the title line, shortened; empty for a locked note.
    std::string snippet() const;
    void setSnippet(const std::string& snippet);
    // A line about the note's content for lists ("Locked", the snippet, "2 attachments",
    // "No additional text").
    std::string contentInfoText() const;
    std::string noteIdentifier() const override { return identifier(); }
    std::optional<NSDate> noteCreationDate() const override { return creationDate(); }
    std::optional<NSDate> noteModificationDate() const override { return modificationDate(); }
    bool isPinned() const override;
    void setIsPinned(bool pinned);
    int16_t attachmentViewType() const;
    void setAttachmentViewType(int16_t type);
    int16_t paperStyleType() const;
    void setPaperStyleType(int16_t type);
    int16_t preferredBackgroundType() const;
    void setPreferredBackgroundType(int16_t type);
    bool isScrapleaf() const;
    void setIsScrapleaf(bool scrapleaf);
    bool supportsActivityEvents() const override { return true; }
    std::optional<NSDate> lastViewedModificationDate() const;
    void setLastViewedModificationDate(std::optional<NSDate> date);
    // Shared and changed since the user last looked.
    bool hasUnreadChanges() const;
    // The time of the latest edit of the text (the modification date when there is none).
    std::optional<NSDate> timestamp() const;
    std::optional<NSDate> lastNotifiedTimestamp() const;
    void setLastNotifiedTimestamp(std::optional<NSDate> date);
    // When the note was last opened, its activity summary, recent updates and attributions were
    // last seen, and its recent updates were last worked out (archives carry them).
    std::optional<NSDate> lastOpenedDate() const;
    void setLastOpenedDate(std::optional<NSDate> date);
    std::optional<NSDate> lastActivitySummaryViewedDate() const;
    void setLastActivitySummaryViewedDate(std::optional<NSDate> date);
    std::optional<NSDate> lastActivityRecentUpdatesViewedDate() const;
    void setLastActivityRecentUpdatesViewedDate(std::optional<NSDate> date);
    std::optional<NSDate> recentUpdatesGenerationDate() const;
    void setRecentUpdatesGenerationDate(std::optional<NSDate> date);
    std::optional<NSDate> lastAttributionsViewedDate() const;
    void setLastAttributionsViewedDate(std::optional<NSDate> date);
    // Set when the note must be read again from the store before it is used.
    bool needsRefresh() const { return _needsRefresh; }
    void setNeedsRefresh(bool needs) { _needsRefresh = needs; }

    // --- state
    // ------------------------------------------------------------------------------------------------
    std::shared_ptr<SVFolder> folder() const;
    // Moves the note (its account follows the folder).
    void setFolder(const std::shared_ptr<SVFolder>& folder);
    std::shared_ptr<SVAccount> account() const;
    bool isInTrash() const;
    // Deleted from the context, marked for deletion (itself or through its folder or account),
    // or in a trash folder.
    bool isDeletedOrInTrash() const;
    // While one lives on this thread, isDeletedOrInTrash() of a note asked again answers what its
    // folder rows said the first time, as long as the note's folder and its own mark stay and
    // nothing is saved in this process: otherwise each ask reads the rows of the note's folder
    // and the folder's parents from the store again. An editing step holds one for its keys;
    // what another program does to the folders is seen at the next step.
    class DeletedOrInTrashMemo {
    public:
        DeletedOrInTrashMemo();
        ~DeletedOrInTrashMemo();
        DeletedOrInTrashMemo(const DeletedOrInTrashMemo&) = delete;
        DeletedOrInTrashMemo& operator=(const DeletedOrInTrashMemo&) = delete;

    private:
        friend class SVNote;
        struct Answer {
            const SVNote* note = nullptr;
            std::shared_ptr<SVFolder> folder; // held: it stays loaded while asked again
            bool marked = false;              // the note's own mark
            bool hidden = false;
        };
        std::vector<Answer> _answers;
        DeletedOrInTrashMemo* _outer = nullptr;
        std::shared_ptr<NSObject> _saveObserver;
    };
    // What the user can see in lists: not deleted or in the trash.
    bool isVisible() const { return !isDeletedOrInTrash(); }
    // The user may change it: visible, not shared read-only, and not locked shut in this process.
    bool isEditable() const;
    // What the checks above ask of the note's folder and the folder's parents.
    struct FolderChainAnswers {
        bool markedForDeletion = false;                   // the folder or a parent of it
        bool inTrash = false;                             // the folder is a trash folder
        std::shared_ptr<SVCloudSyncingObject> sharedRoot; // the nearest shared folder
    };
    // The same checks, answered for many notes read together, where many share a folder: each
    // folder's chain is walked once for all of them. Keep one only for one pass over the notes;
    // a folder moved or deleted afterwards is not seen by the answers it holds.
    class FolderChainMemo {
    public:
        const FolderChainAnswers& answersFor(const SVNote& note);

    private:
        std::map<std::shared_ptr<SVFolder>, FolderChainAnswers> _answers;
    };
    // What a list's item shows of the note, each flag read once (the checks above, asked one by
    // one, would read some of them again).
    struct ItemAnswers {
        bool hidden = false;   // isDeletedOrInTrash()
        bool editable = false; // isEditable()
        bool shared = false;   // isSharedViaSkyvault()
        bool pinned = false;
        bool locked = false; // password protected
    };
    ItemAnswers itemAnswers(FolderChainMemo& memo) const;
    // isVisible(), the folders' answers taken from the memo.
    bool isVisible(FolderChainMemo& memo) const { return !isDeletedOrInTrash(memo.answersFor(*this)); }
    // Whether media being added to the note is made in the background (set around a paste of
    // large files). Kept in memory only; NO until set.
    bool shouldAddMediaAsynchronously() const { return _shouldAddMediaAsynchronously; }
    void setShouldAddMediaAsynchronously(bool value) { _shouldAddMediaAsynchronously = value; }

    // --- text
    // -----------------------------------------------------------------------------------------------------
    // The note's text. For a locked note it is there only while the note is open in this
    // process (SVCryptor); otherwise, and when the stored document cannot be read, nullptr.
    std::shared_ptr<TTMergeableAttributedString> mergeableString();
    // The text as an attributed string (empty when there is none to show).
    NSAttributedString attributedString();
    // The text as plain UTF-8 (empty when there is none to show).
    std::string plainText();
    NSUInteger textLength();
    // Replaces the whole text (a new document for the current replica).
    void setAttributedString(const NSAttributedString& text);
    // Makes the title and/or the snippet again from the text as it is now and the tables in it, as a
    // save of the text does: for a change the text does not show, such as a table's cells. Nothing
    // changes when the text cannot be read (a locked note that is not open here).
    void regenerateTitle(bool title, bool snippet);
    // Whether the attachment's character lies in the part of the text the title and snippet are
    // taken from (a change of a table there may change them). Reads the text only as far as that
    // part goes, and of the attachments there only the tables.
    bool isAttachmentInTitleOrSnippet(const SVBaseAttachment& attachment);
    // Why mergeableString() answered nullptr, if it did.
    std::shared_ptr<NSError> textError() const { return _textError; }
    // Writes the text into `noteData` (sealed for a locked note) when it changed since it was
    // read or last written, and updates the title and snippet. Runs at save at the latest. False
    // when a locked note's changed text could not be sealed (the old sealed data stays).
    [[nodiscard]] bool saveNoteDataIfNeeded();
    // The stored bytes: the text document, or the sealed document of a locked note.
    std::optional<NSData> noteData() const;
    void setNoteData(const std::optional<NSData>& data);

    // The range of an attachment's character in the text ({NSNotFound, 0} when it is not in it).
    NSRange rangeForAttachment(const SVBaseAttachment& attachment);
    // Inserts the attachment character for an attachment (or inline attachment) of this note.
    void insertAttachment(const SVBaseAttachment& attachment, NSUInteger location);
    void appendAttachment(const SVBaseAttachment& attachment);
    // The attachment character of an attachment, with its attribute.
    static NSAttributedString attributedStringForAttachment(const SVBaseAttachment& attachment,
                                                            const NSAttributes& attributes = {});

    // What search indexes for the note: the title, the text without attachment characters and
    // the attachments' titles. Only the title for a locked note.
    std::string searchableString() override;

    // --- authors of the text
    // --------------------------------------------------------------------------------------------- The
    // replica that edits of this process are recorded for.
    static std::string currentReplicaID();
    static void setCurrentReplicaID(const std::string& replicaID);
    // The user a replica belongs to (the record name of the user), from the note's stored map.
    std::optional<std::string> userIDForReplicaID(const std::string& replicaID) const;
    void addUserID(const std::string& userID, const std::string& replicaID);
    // Many (replica, user) pairs at once, the later of a replica's pairs winning: the stored map
    // is read and written once, so recording N replicas costs O(N log N), not O(N^2).
    void addUserIDs(const std::vector<std::pair<std::string, std::string>>& replicaUsers);
    // Timestamps of a replica are trusted when it is known to run a client version that keeps
    // real edit times (kSVMinimumSupportedVersionForActivityStream or later).
    bool trustsTimestampsFromReplicaID(const std::string& replicaID) const;
    std::optional<int64_t> velloeVersionForReplicaID(const std::string& replicaID) const;
    // How often notes of this process have read their stored replica maps, for tests that bound
    // it.
    static uint64_t standin_replicaMapReadCount();
    void setVelloeVersion(int64_t version, const std::string& replicaID);
    // Many (replica, version) pairs at once, as addUserIDs.
    void setVelloeVersions(const std::vector<std::pair<std::string, int64_t>>& replicaVersions);
    // The two stored maps as bytes (JSON objects), copied unchanged between notes.
    std::optional<NSData> replicaIDToUserIDDictData() const;
    void setReplicaIDToUserIDDictData(const std::optional<NSData>& data);
    std::optional<NSData> replicaIDToVelloeVersionData() const;
    void setReplicaIDToVelloeVersionData(const std::optional<NSData>& data);

    // --- locked notes
    // ------------------------------------------------------------------------------------------------------
    bool isPasswordProtected() const override;
    void setIsPasswordProtected(bool isProtected);
    std::optional<std::string> passwordHint() const;
    void setPasswordHint(const std::optional<std::string>& hint);
    int64_t cryptoIterationCount() const;
    void setCryptoIterationCount(int64_t count);
    std::optional<NSData> cryptoSalt() const;
    void setCryptoSalt(const std::optional<NSData>& salt);
    std::optional<NSData> cryptoInitializationVector() const;
    void setCryptoInitializationVector(const std::optional<NSData>& iv);
    std::optional<NSData> cryptoTag() const;
    void setCryptoTag(const std::optional<NSData>& tag);
    std::optional<NSData> cryptoWrappedKey() const;
    void setCryptoWrappedKey(const std::optional<NSData>& key);
    // The record SVCryptor opens the note with (empty byte fields for missing values).
    SVCryptoRecord cryptoRecord() const;
    void setCryptoRecord(const SVCryptoRecord& record);
    // Locks an unlocked note: its text is sealed with a key from the passphrase and from then on
    // only the sealed form is stored. The note stays open in this process.
    [[nodiscard]] std::expected<void, NSError> lockWithPassphrase(std::string_view passphrase,
                                                                  const std::string& passwordHint = {});
    // Opens a locked note in this process (SVCryptor::isAuthenticatedForNote answers true).
    [[nodiscard]] std::expected<void, NSError> authenticateWithPassphrase(std::string_view passphrase);

    // --- attachments
    // -----------------------------------------------------------------------------------------------------------
    // Every attachment of the note (marked ones included).
    std::vector<std::shared_ptr<SVAttachment>> attachments() const;
    // Attachments not marked for deletion.
    std::vector<std::shared_ptr<SVAttachment>> visibleAttachments() const;
    // Visible attachments that are not inside another attachment (not gallery pages).
    std::vector<std::shared_ptr<SVAttachment>> visibleTopLevelAttachments() const;
    std::vector<std::shared_ptr<SVInlineAttachment>> inlineAttachments() const;
    // Reads the stored values of the note's tokens again: another program may have renamed a
    // token's object (a hashtag, a mention) since this context read it. Each token whose shown
    // text or kind is not what it was is announced with SVAttachmentDidLoadNotification (its
    // object ID), so that every text showing it, a table's cells included, restyles it. A token
    // made here and not saved yet is left alone. Answers how many were announced.
    NSUInteger refreshInlineAttachmentsChangedInStore();
    // A new link attachment of the note (type "public.url"); not yet in the text.
    std::shared_ptr<SVAttachment> addURLAttachmentWithURL(const NSURL& url);
    // A new attachment of the given type of this note; not yet in the text.
    std::shared_ptr<SVAttachment> addAttachmentWithUTI(const std::string& typeUTI);
    // A new attachment of the given type holding a copy of the file at the URL (its media is
    // written at once); not yet in the text. nullptr when the file cannot be copied.
    std::shared_ptr<SVAttachment> addAttachmentWithUTI(const std::string& typeUTI, const NSURL& withURL);
    // A new attachment holding the bytes as a file of that name (the type follows the name's
    // extension); not yet in the text. nullptr when the media cannot be written.
    std::shared_ptr<SVAttachment> addAttachmentWithData(const NSData& data, const std::string& filename);
    // Touches the modification date, counts a change and saves the note's context now; the
    // error says why the save failed.
    [[nodiscard]] std::expected<void, NSError> updateModificationDateAndChangeCountAndSaveImmediately();
    // The identifier of the attachment whose image stands for the note in lists.
    std::optional<std::string> thumbnailAttachmentIdentifier() const;
    // Picks the first visible top-level attachment in text order that has ziravaz images.
    void updateThumbnailAttachmentIdentifier();
    // Drops the loaded values of the note's attachments (they load again when used).
    void turnAttachmentsIntoFaults();

    // --- SVCloudSyncingObject
    // -------------------------------------------------------------------------------------------------------
    std::shared_ptr<SVCloudSyncingObject> parentCloudObject() const override;
    std::shared_ptr<SVAccount> cloudAccount() const override { return account(); }
    // Also writes the text when it changed.
    void updateChangeCount() override;

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willSave() override;
    void didSave() override;
    void didTurnIntoFault() override;
    void didChangeValueForKey(const std::string& key) override;

private:
    // Refreshes a note just looked up, and its attachments; the note itself is read again only
    // with `rereadNote`. nullptr when it is gone.
    static std::shared_ptr<SVNote> refreshAll(std::shared_ptr<SVNote> note, NSManagedObjectContext& context,
                                              bool rereadNote);
    FolderChainAnswers folderChainAnswers() const;
    bool isDeletedOrInTrash(const FolderChainAnswers& chain) const;
    bool isEditable(const FolderChainAnswers& chain) const;
    // isEditable() past the visibility check, for a note known to be visible.
    bool isEditableWhenVisible(const FolderChainAnswers& chain, bool isSharedRoot, bool locked) const;
    // The lines the title and snippet are taken from (at most `wanted` of them) and how far into the
    // text they reach.
    struct TitleLines {
        std::vector<std::u16string> lines;
        NSUInteger sourceLength = 0;
    };
    TitleLines titleLinesOfText(const NSAttributedString& text, size_t wanted);
    // Stores the title and/or snippet the lines give.
    void storeTitleLines(const TitleLines& lines, bool title, bool snippet);
    void dropLoadedText();
    void installText(std::shared_ptr<TTMergeableAttributedString> text);
    void ensureCurrentReplicaIsRecorded();
    // The two stored replica maps, read once and kept until their stored bytes change: a text's
    // edits name a replica each, and each of those lookups is then a hash lookup.
    struct ReplicaMaps;
    std::shared_ptr<const ReplicaMaps> replicaMaps() const;
    void forgetReplicaMaps();

    std::shared_ptr<TTMergeableAttributedString> _text;
    uint64_t _savedTextChangeCount = 0;
    std::shared_ptr<NSError> _textError;
    bool _writingNoteData = false;
    bool _textMarkedChanged = false;
    std::atomic<bool> _shouldAddMediaAsynchronously = false;
    uint64_t _textObserverToken = 0;
    // The stored bytes the loaded text was read from or last written as (to tell a change made
    // elsewhere when the note is refreshed).
    bool _hasKnownNoteData = false;
    std::optional<NSData> _knownNoteData;
    bool _needsRefresh = false;
    mutable std::mutex _replicaMapsMutex;
    mutable std::shared_ptr<const ReplicaMaps> _replicaMaps;
    bool _postDidSave = false;
};
