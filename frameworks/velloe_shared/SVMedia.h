#pragma once
// The file of an attachment. Media files live in the store's media folder:
//   <store>/Media/<media identifier>/<filename>
// A file is written beside its place under a pending name (<filename>.velloe-pending-<pid>) and
// moved into place once the save that records the media has committed, so a save that fails or
// a process killed in the middle leaves no file that a row names wrongly; leftover pending files
// of processes that are gone are removed by removeLeftoverPendingFiles. A process marks itself in
// <store>/Media/.writers before its first pending file, so that the clean-up knows when a writer
// is gone. Files are removed when the deletion of the media is saved.
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include <expected>
#include <memory>
#include <optional>
#include <string>

class SVAttachment;
class NSManagedObjectContext;

extern const std::string kSVMediaEntityName;

// When a media file's bytes are forced to disk: with each file as it is written, or once for all
// files written so far as the save that records one of them begins (for writers of many files,
// such as an import). Either way no saved row names a file whose bytes could be lost.
enum class SVMediaDurability { eachFile, withSave };

class SVMedia final : public SVCloudSyncingObject {
public:
    static std::shared_ptr<SVMedia> mediaWithIdentifier(const std::string& identifier,
                                                        NSManagedObjectContext& context);
    // New media of the attachment holding the bytes, written at once into the media folder.
    // The filename is reduced to one safe path component ("file" when nothing is left).
    // SVErrorDomain / SVErrorCodeMediaFile when the file cannot be written.
    [[nodiscard]] static std::expected<std::shared_ptr<SVMedia>, NSError>
    newMediaWithData(const NSData& data, const std::string& filename,
                     const std::shared_ptr<SVAttachment>& attachment,
                     SVMediaDurability durability = SVMediaDurability::eachFile);
    // The same with the contents of a file (copied).
    [[nodiscard]] static std::expected<std::shared_ptr<SVMedia>, NSError>
    newMediaWithFileURL(const NSURL& fileURL, const std::shared_ptr<SVAttachment>& attachment);

    std::string filename() const;
    std::shared_ptr<SVAttachment> attachment() const;
    // The media file's URL (whether or not the file exists): the pending file while the media's
    // new contents are not saved yet.
    std::optional<NSURL> mediaURL() const;
    bool hasFile() const;
    // The file's bytes; nullopt when it cannot be read. The media of a locked note's attachment
    // is sealed on disk with the note's key: its bytes are there only while the note is open in
    // this process (open them off the main thread; large files take a while).
    std::optional<NSData> data() const;
    // Replaces the file's contents (atomically); sealed for a locked note's attachment, which
    // needs the note open. The sealed bytes of a locked note are always forced to disk at once.
    [[nodiscard]] std::expected<void, NSError>
    writeData(const NSData& data, SVMediaDurability durability = SVMediaDurability::eachFile);
    // As the note is locked: writes `clearBytes` (the file as it was) sealed under a name that
    // tells nothing, and removes the file in the clear.
    [[nodiscard]] std::expected<void, NSError> sealForLockedNote(const NSData& clearBytes);
    std::optional<uint64_t> fileSize() const;

    std::shared_ptr<SVCloudSyncingObject> parentCloudObject() const override;
    std::shared_ptr<SVAccount> cloudAccount() const override;
    bool isPasswordProtected() const override;

    // The media folder of the store a context's coordinator uses.
    static std::string mediaDirectoryForContext(const NSManagedObjectContext& context);
    // Clears up pending files of the context's media folder that no live writer will move into
    // place (their process is gone, or it is this process and no media of it is pending there):
    // one whose media is saved without its file in place is moved there (the writer was stopped
    // between its save and the move); any other is removed, with the media folders left empty.
    // Files with their final names are never touched. The folders are walked only when a marked
    // writer is gone, this process dropped a pending file, or the folder has no writers folder yet.
    // Call it on the context's queue under the store's write lock. Answers how many pending files
    // were removed.
    static size_t removeLeftoverPendingFiles(NSManagedObjectContext& context);

    ~SVMedia() override;

protected:
    void willSave() override;
    void didSave() override;
    void prepareForDeletion() override;

private:
    // The final place of the file (whether or not it is there).
    std::optional<std::string> finalPath() const;
    void setPendingPath(std::string path);

    std::string _directoryToRemove;
    std::string _pendingPath;        // written, moved to finalPath() once saved
    std::string _fileToRemoveOnSave; // a file the saved state no longer names (a renamed file)
    bool _postDidLoad = false;
};
