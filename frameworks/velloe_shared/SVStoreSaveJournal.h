#pragma once
// A save into two stores of one store folder that holds together as far as two SQLite files allow.
// Two files cannot commit in one transaction, so an intent journal in the store folder
// ("NoteStoreSaveJournal") records, before anything is written, what the pair writes, and goes
// once the pair has held or has been undone:
//
//   auto journal = SVStoreSaveJournal::begin(folder, kNFStoreFilename, firstContext);  // under the
//   journal->recordFile(path);               // before writing a file the second save names;  write
//   journal->recordInsertedObjects(uris);    // the first save's new objects (permanent IDs)  lock
//   first save;
//   coordinator->setMetadata({{kSVStoreSaveJournalTokenKey, token}}, secondStore); second save;
//   journal->finish();
//
// A process killed anywhere in between leaves the journal behind. The next writer of the folder
// settles it (recoverIfNeeded, under the store's write lock, before it writes): when the second
// store's metadata holds the journal's token, its save committed and the pair held, so only the
// journal goes; otherwise the pair is undone: the recorded objects are deleted from the first
// store (with their media) and the recorded files removed. The first save goes first and the
// second last, so that the second store never holds a half.
#include "foundation/NSError.h"
#include <expected>
#include <memory>
#include <string>
#include <vector>

class NSManagedObjectContext;

extern const std::string kSVStoreSaveJournalFilename;
// The key of the second store's metadata that its save writes the journal's token under.
extern const std::string kSVStoreSaveJournalTokenKey;

class SVStoreSaveJournal {
public:
    // Starts the journal of a pair whose second store is the file `secondStoreFilename` of the
    // folder. A journal that a killed writer left is settled first (with `firstContext`, a context
    // of the folder's modern store). The caller holds the store's write lock until finish().
    [[nodiscard]] static std::expected<SVStoreSaveJournal, NSError>
    begin(const std::string& storeDirectory, const std::string& secondStoreFilename,
          NSManagedObjectContext& firstContext);

    SVStoreSaveJournal(SVStoreSaveJournal&& other) noexcept;
    SVStoreSaveJournal& operator=(SVStoreSaveJournal&&) = delete;
    // Without finish() the journal stays for the next writer to settle.
    ~SVStoreSaveJournal();

    // The token the second save writes into its store's metadata.
    const std::string& token() const { return _token; }
    // A file or folder inside the store folder that the second save will name, recorded before it
    // is written: undoing the pair removes it.
    [[nodiscard]] std::expected<void, NSError> recordFile(const std::string& path);
    // The URIs of the objects the first save inserts; undoing the pair deletes them. The journal
    // is on disk when this returns.
    [[nodiscard]] std::expected<void, NSError> recordInsertedObjects(const std::vector<std::string>& uris);
    // The pair held, or was undone here: the journal goes.
    void finish();

    // Settles a journal left by a writer that is gone (or by this process, after an undo that
    // failed). Call under the store's write lock, before writing. Answers whether there was one.
    [[nodiscard]] static std::expected<bool, NSError> recoverIfNeeded(const std::string& storeDirectory,
                                                                      NSManagedObjectContext& firstContext);

private:
    SVStoreSaveJournal(std::string directory, std::string path, std::string token, int fd)
        : _directory(std::move(directory)), _path(std::move(path)), _token(std::move(token)), _fd(fd) {}
    [[nodiscard]] std::expected<void, NSError> append(const std::string& line, bool sync);

    std::string _directory;
    std::string _path;
    std::string _token;
    int _fd = -1;
};
