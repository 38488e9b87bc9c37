/*
 * Writes a fixture into the modern and the older HTML note store under one write lock, with a
 * journal tying the two saves together when both take part. VelloeLoadFixture drives it:
 * HTMLLoader first inserts into its context and writes attachment files, then ModernLoader inserts
 * and its context is saved, and the HTML context is saved last. The loaders walk accounts, folders
 * and notes in fixture order, stop at the first failure and leave saving and rollback to the
 * driver. Each remembers the folders it wrote on disk, because rolling back a context does not
 * remove files. The driver hands both the same summary to count into.
 */
#include "VelloeStoreLoader.h"
#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSString.h"
#include "foundation/NSURL.h"
#include "foundation/NSUUID.h"
#include "imageio/CGImagePixelSize.h"
#include "imageio/CGMovieSource.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFAttachment.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVDrawing.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreSaveJournal.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTFont.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include "velloe_ui/SVGalleryAttachmentImages.h"
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <set>

namespace {

// The fixture's table: its rows of cell texts, the header rows in bold.
std::shared_ptr<SVTable> VelloeFixtureTable(const VelloeFixtureAttachment& fixtureAttachment) {
    // The widest row sets the column count, since rows may differ in length: rows of 3, 1 and 2
    // cells make a table 3 wide and 3 high, where the second row fills only its first column.
    size_t columns = 0;
    for (const auto& row : fixtureAttachment.tableRows)
        columns = std::max(columns, row.size());
    auto table = SVTable::makeWithSize(columns, fixtureAttachment.tableRows.size());
    for (size_t r = 0; r < fixtureAttachment.tableRows.size(); ++r) {
        // Made afresh for each row, so the bold hint cannot carry over from a header row to the
        // next one. With headerRows at 1, only r = 0 gets the hint; a value past the last row
        // makes the whole table bold.
        NSAttributes attributes;
        if (r < fixtureAttachment.headerRows)
            attributes[TTAttributeNameFontHints] = NSAny(static_cast<int64_t>(TTFontHintBold));
        for (size_t c = 0; c < fixtureAttachment.tableRows[r].size(); ++c) {
            // Empty texts are skipped and their cells stay as the new table has them. The setter
            // below takes the column before the row, the reverse of how tableRows is indexed.
            const auto& text = fixtureAttachment.tableRows[r][c];
            if (!text.empty())
                table->setAttributedString(NSAttributedString(text, attributes), c, r);
        }
    }
    return table;
}

struct LoadFailure {
    std::string message;
};

// Gives the loaders' errors one shape, "<fixture path>: <place>: <what>". Callers append the field
// at fault to the place, such as ".id" or ".file", so that the message leads to the entry to
// correct.
std::string failureAt(const VelloeFixture& fixture, const std::string& place, const std::string& what) {
    return fmt::format("{}: {}: {}", fixture.path, place, what);
}

// Takes a folder with everything in it. The error code overload keeps a missing or undeletable
// path from throwing, and its result is dropped because this runs as cleanup, when another failure
// is already being reported.
void removeQuietly(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

// The fixture's identifiers that the store holds already, looked up before anything is inserted:
// a lookup in a context scans the objects inserted into it, so looking up while inserting
// would cost time growing with the square of the notes.
template <class Account, class Folder, class Note, class FindAccount, class FindFolder, class FindNote>
std::set<std::string> storedIdentifiers(const std::vector<Account>& accounts, FindAccount&& findAccount,
                                        FindFolder&& findFolder, FindNote&& findNote) {
    // A snapshot of the store before the load: what the loaders insert later is not added to it.
    std::set<std::string> stored;
    // An empty identifier means that the fixture names none, so it is not looked up. The empty
    // string therefore never enters the set, and the loaders can ask contains() without testing
    // for empty first.
    auto check = [&](const std::string& identifier, auto& find) {
        if (!identifier.empty() && find(identifier))
            stored.insert(identifier);
    };
    // A std::function rather than a plain lambda because it calls itself for child folders; the
    // recursion goes as deep as the fixture's folders are nested.
    std::function<void(const Folder&)> walk = [&](const Folder& folder) {
        check(folder.identifier, findFolder);
        for (auto& note : folder.notes)
            check(note.identifier, findNote);
        for (auto& child : folder.folders)
            walk(child);
    };
    for (auto& account : accounts) {
        check(account.identifier, findAccount);
        for (auto& folder : account.folders)
            walk(folder);
    }
    return stored;
}

// --- the older store ----------------------------------------------------------------------------

class HTMLLoader {
public:
    // Dereferences stores.htmlContext, so the HTML store must be open by now; VelloeLoadFixture
    // checks that first. The fixture, stores, summary and journal are kept as references and have
    // to outlive the loader.
    HTMLLoader(const VelloeFixture& fixture, VelloeStores& stores, VelloeLoadSummary& summary,
               SVStoreSaveJournal& journal)
        : _fixture(fixture), _stores(stores), _context(*stores.htmlContext), _summary(summary),
          _journal(journal) {}

    // Inserts everything; the caller saves.
    std::expected<void, std::string> insert() {
        // The folder type has to be spelled out because it appears in none of the function's
        // parameters and cannot be deduced. The three lookups only tell whether an object exists;
        // the object found is not kept.
        _stored = storedIdentifiers<VelloeFixtureHTMLAccount, VelloeFixtureHTMLFolder, VelloeFixtureHTMLNote>(
            _fixture.htmlAccounts,
            [&](const std::string& id) { return NFAccount::accountWithIdentifier(id, _context) != nullptr; },
            [&](const std::string& id) { return NFFolder::folderWithIdentifier(id, _context) != nullptr; },
            [&](const std::string& id) { return NFNote::noteWithIdentifier(id, _context) != nullptr; });
        // A failure leaves what was inserted so far in the context and the written files on disk.
        // The caller must then roll back the context and call removeWrittenFiles.
        for (auto& account : _fixture.htmlAccounts) {
            if (auto inserted = insertAccount(account); !inserted)
                return inserted;
        }
        return {};
    }

    // Removes the files written for attachments (after a failed or undone load).
    void removeWrittenFiles() {
        // These are the folders around the attachment files, not the files themselves. One may be
        // listed although its file was never written, which the removal tolerates.
        for (auto& path : _writtenFolders)
            removeQuietly(path);
    }

private:
    std::expected<void, std::string> insertAccount(const VelloeFixtureHTMLAccount& fixtureAccount) {
        if (_stored.contains(fixtureAccount.identifier)) {
            return std::unexpected(failureAt(_fixture, fixtureAccount.place + ".id",
                                             "an account with this identifier is already in the store"));
        }
        std::shared_ptr<NFAccount> account;
        // A local account already in the store is reused, and the fixture's folders go into it. An
        // identifier in the fixture is then refused, because honouring it would mean changing an
        // object that this load did not make. Without a stored local account the code falls
        // through and creates one, and there an identifier is allowed.
        if (fixtureAccount.type == VelloeFixtureHTMLAccount::Type::Local) {
            account = NFLocalAccount::localAccountWithContext(_context);
            if (account && !fixtureAccount.identifier.empty()) {
                return std::unexpected(
                    failureAt(_fixture, fixtureAccount.place + ".id",
                              "the store has its local account already; it keeps its identifier"));
            }
        }
        if (!account) {
            // Chooses the entity by account type; whatever is neither Local nor IMAP becomes an
            // EWS account.
            const std::string& entity =
                fixtureAccount.type == VelloeFixtureHTMLAccount::Type::Local  ? NFEntityNameLocalAccount
                : fixtureAccount.type == VelloeFixtureHTMLAccount::Type::IMAP ? NFEntityNameIMAPAccount
                                                                              : NFEntityNameEWSAccount;
            account = _context.insertNewObject<NFAccount>(entity);
            if (!account)
                return std::unexpected(
                    failureAt(_fixture, fixtureAccount.place, "the account cannot be made"));
            if (!fixtureAccount.identifier.empty())
                account->setIdentifier(fixtureAccount.identifier);
            // Only new objects are changed here, so that undoing the load is deleting them.
            account->setName(fixtureAccount.name);
            // Counts new accounts only: a reused local account adds 0. The count rises at
            // insertion, before anything is saved, so it means something only if the whole load
            // succeeds, and VelloeLoadFixture returns the summary only then.
            ++_summary.htmlAccounts;
        }
        // A null parent marks a top-level folder, which insertFolder then makes directly in the
        // account.
        for (auto& folder : fixtureAccount.folders) {
            if (auto inserted = insertFolder(folder, account, nullptr); !inserted)
                return inserted;
        }
        return {};
    }

    std::expected<void, std::string> insertFolder(const VelloeFixtureHTMLFolder& fixtureFolder,
                                                  const std::shared_ptr<NFAccount>& account,
                                                  const std::shared_ptr<NFFolder>& parent) {
        if (_stored.contains(fixtureFolder.identifier)) {
            return std::unexpected(failureAt(_fixture, fixtureFolder.place + ".id",
                                             "a folder with this identifier is already in the store"));
        }
        std::shared_ptr<NFFolder> folder;
        // A default folder in the fixture stands for the one the account has, if there is one. The
        // notes and child folders are then put into that folder, which keeps its own title and
        // identifier and is not counted. The search covers the account's folders, whatever the
        // parent here.
        if (fixtureFolder.isDefault) {
            for (auto& existing : account->allFolders()) {
                if (existing->isDefaultFolder())
                    folder = existing;
            }
        }
        // Reached with no folder for an ordinary folder, or for a default one when the account has
        // none yet; the latter is created and then marked as the default below.
        if (!folder) {
            folder = parent ? NFFolder::newFolderInParentFolder(parent, fixtureFolder.title)
                            : NFFolder::newFolderInAccount(account, fixtureFolder.title);
            if (!folder)
                return std::unexpected(failureAt(_fixture, fixtureFolder.place, "the folder cannot be made"));
            if (!fixtureFolder.identifier.empty())
                folder->setIdentifier(fixtureFolder.identifier);
            folder->setDefaultFolder(fixtureFolder.isDefault);
            ++_summary.htmlFolders;
        }
        for (auto& note : fixtureFolder.notes) {
            if (auto inserted = insertNote(note, folder); !inserted)
                return inserted;
        }
        // Children hang from the folder actually used, which may be a reused default folder and
        // not a new one.
        for (auto& child : fixtureFolder.folders) {
            if (auto inserted = insertFolder(child, account, folder); !inserted)
                return inserted;
        }
        return {};
    }

    std::expected<void, std::string> insertNote(const VelloeFixtureHTMLNote& fixtureNote,
                                                const std::shared_ptr<NFFolder>& folder) {
        if (_stored.contains(fixtureNote.identifier)) {
            return std::unexpected(failureAt(_fixture, fixtureNote.place + ".id",
                                             "a note with this identifier is already in the store"));
        }
        auto note = NFNote::newNoteInFolder(folder);
        if (!note)
            return std::unexpected(failureAt(_fixture, fixtureNote.place, "the note cannot be made"));
        if (!fixtureNote.identifier.empty())
            note->setIdentifier(fixtureNote.identifier);
        // The file name doubles as the content identifier, so it must be unique within a note:
        // with two files called "a.png", a reference to "cid:a.png" could mean either.
        // insert().second is false on the second one, which ends the load. Different notes may use
        // the same name.
        std::set<std::string> contentIdentifiers;
        for (auto& fixtureAttachment : fixtureNote.attachments) {
            if (!contentIdentifiers.insert(fixtureAttachment.filename).second) {
                return std::unexpected(failureAt(_fixture, fixtureAttachment.place,
                                                 "the note has two attachments of this file name"));
            }
            auto attachment = NFAttachment::newAttachmentInNote(note, fixtureAttachment.filename,
                                                                fixtureAttachment.mimeType);
            if (!attachment)
                return std::unexpected(
                    failureAt(_fixture, fixtureAttachment.place, "the attachment cannot be made"));
            // The note's HTML refers to its attachments as "cid:<file name>".
            attachment->setContentIdentifier(fixtureAttachment.filename);
            // The bytes live for one turn of the loop, so a note with many attachments holds one
            // file in memory at a time.
            auto bytes = VelloeReadFixtureMedia(fixtureAttachment.sourcePath);
            if (!bytes)
                return std::unexpected(failureAt(_fixture, fixtureAttachment.place, bytes.error()));
            // Recorded before it is written: a kill from here on leaves it to the journal.
            if (auto path = attachment->filePathInStoreDirectory(_stores.directory)) {
                // The folder is listed here before the journal is asked, so a failure from this
                // point on still has it removed by removeWrittenFiles. The journal gets the same
                // path, the parent folder and not the file.
                _writtenFolders.push_back(std::filesystem::path(*path).parent_path().string());
                if (auto recorded = _journal.recordFile(_writtenFolders.back()); !recorded)
                    return std::unexpected(failureAt(_fixture, fixtureAttachment.place,
                                                     recorded.error().localizedDescription()));
            }
            auto written = attachment->writeData(*bytes, _stores.directory);
            if (!written) {
                return std::unexpected(failureAt(_fixture, fixtureAttachment.place,
                                                 "the attachment's file cannot be written: " +
                                                     written.error().localizedDescription()));
            }
            ++_summary.htmlAttachments;
        }
        // Set before the title, because without a title in the fixture the note derives one from
        // this body.
        note->setHtmlString(fixtureNote.html);
        if (!fixtureNote.title.empty())
            note->setTitle(fixtureNote.title);
        else
            note->setTitle(note->title()); // store the title the body gives, so lists can sort by it
        // Dates follow the content and the title, so that the fixture's values stand whatever the
        // earlier setters did to them.
        if (fixtureNote.created)
            note->setCreationDate(fixtureNote.created);
        // A note with only a creation date gets that date as its modification date too. With
        // neither, the note keeps the dates it was made with.
        auto modified = fixtureNote.modified ? fixtureNote.modified : fixtureNote.created;
        if (modified)
            note->setModificationDate(modified);
        ++_summary.htmlNotes;
        return {};
    }

    const VelloeFixture& _fixture;
    VelloeStores& _stores;
    NSManagedObjectContext& _context;
    VelloeLoadSummary& _summary;
    // Filled once at the start of insert() and only read afterwards; an identifier found here ends
    // the load instead of being merged with the stored object.
    std::set<std::string> _stored;
    // Parent folders of the attachment files, in the order of writing, for removeWrittenFiles.
    std::vector<std::string> _writtenFolders;
    // Owned by VelloeLoadFixture, which also decides when it is finished; the loader only records
    // folders in it.
    SVStoreSaveJournal& _journal;
};

// --- the modern store -------------------------------------------------------------------------------

class ModernLoader {
public:
    // The fixture is taken as non-const because its activity lists are moved out during the load.
    // Afterwards it no longer holds them, so the same object cannot be loaded a second time with
    // the same result.
    ModernLoader(VelloeFixture& fixture, NSManagedObjectContext& context, VelloeLoadSummary& summary)
        : _fixture(fixture), _context(context), _summary(summary) {}

    // Leaves saving to the caller, as HTMLLoader does, and must run on the context's queue. A
    // failure part way leaves inserted objects for the caller to roll back and media folders for
    // removeWrittenMedia.
    std::expected<void, std::string> insert() {
        _stored = storedIdentifiers<VelloeFixtureAccount, VelloeFixtureFolder, VelloeFixtureNote>(
            _fixture.accounts,
            [&](const std::string& id) { return SVAccount::accountWithIdentifier(id, _context) != nullptr; },
            [&](const std::string& id) { return SVFolder::folderWithIdentifier(id, _context) != nullptr; },
            [&](const std::string& id) { return SVNote::noteWithIdentifier(id, _context) != nullptr; });
        for (auto& account : _fixture.accounts) {
            if (auto inserted = insertAccount(account); !inserted)
                return inserted;
        }
        return {};
    }

    // Needed beside a rollback, which forgets the inserted objects but leaves their media files on
    // disk.
    void removeWrittenMedia() {
        for (auto& path : _writtenFolders)
            removeQuietly(path);
    }

    // Identifiers of the notes this load locked. The caller uses them to close the notes again,
    // which it does after a failed load as well.
    const std::vector<std::string>& lockedNoteIdentifiers() const { return _lockedNotes; }

private:
    std::expected<void, std::string> insertAccount(VelloeFixtureAccount& fixtureAccount) {
        std::shared_ptr<SVAccount> account;
        if (fixtureAccount.type == VelloeFixtureAccount::Type::Local) {
            // Any identifier is refused here, even one equal to the account's own, since the local
            // account's cannot be chosen.
            if (!fixtureAccount.identifier.empty()) {
                return std::unexpected(failureAt(_fixture, fixtureAccount.place + ".id",
                                                 "the local account's identifier is fixed"));
            }
            // The stored local account is reused when there is one; only a newly made one is
            // counted.
            account = SVAccount::localAccountInContext(_context);
            if (!account) {
                account = SVAccount::newLocalAccountInContext(_context);
                if (account)
                    ++_summary.accounts;
            }
        } else {
            if (_stored.contains(fixtureAccount.identifier)) {
                return std::unexpected(failureAt(_fixture, fixtureAccount.place + ".id",
                                                 "an account with this identifier is already in the store"));
            }
            // A second cloud account is refused rather than merged with the stored one, even when
            // its identifier differs.
            if (SVAccount::cloudKitAccountInContext(_context)) {
                return std::unexpected(
                    failureAt(_fixture, fixtureAccount.place, "the store has a cloud account already"));
            }
            // The account is made by identifier, so one must exist: a random UUID stands in when
            // the fixture gives none.
            auto identifier =
                fixtureAccount.identifier.empty() ? NSUUID().UUIDString() : fixtureAccount.identifier;
            account = SVAccount::newAccountWithIdentifier(identifier, SVAccountTypeCloudKit,
                                                          fixtureAccount.name, _context);
            if (account) {
                account->setDidChooseToMigrate(true);
                ++_summary.accounts;
            }
        }
        if (!account)
            return std::unexpected(failureAt(_fixture, fixtureAccount.place, "the account cannot be made"));
        account->setName(fixtureAccount.name);
        if (!fixtureAccount.userRecordName.empty())
            account->setUserRecordName(fixtureAccount.userRecordName);
        for (auto& folder : fixtureAccount.folders) {
            if (auto inserted = insertFolder(folder, account, nullptr); !inserted)
                return inserted;
        }
        return {};
    }

    std::expected<void, std::string> insertFolder(VelloeFixtureFolder& fixtureFolder,
                                                  const std::shared_ptr<SVAccount>& account,
                                                  const std::shared_ptr<SVFolder>& parent) {
        if (_stored.contains(fixtureFolder.identifier)) {
            return std::unexpected(failureAt(_fixture, fixtureFolder.place + ".id",
                                             "a folder with this identifier is already in the store"));
        }
        std::shared_ptr<SVFolder> folder;
        // The default flag is tested before the parent, so a default folder resolves to the
        // account's own wherever it stands in the fixture. It is fetched, not created here, which
        // is why an identifier for it is an error.
        if (fixtureFolder.isDefault) {
            if (!fixtureFolder.identifier.empty()) {
                return std::unexpected(
                    failureAt(_fixture, fixtureFolder.place + ".id",
                              "the default folder comes with the account and keeps its identifier"));
            }
            folder = account->defaultFolder();
        } else if (parent) {
            folder = fixtureFolder.identifier.empty()
                         ? SVFolder::newFolderInParentFolder(parent)
                         : SVFolder::newFolderWithIdentifier(fixtureFolder.identifier, parent);
        } else {
            folder = fixtureFolder.identifier.empty()
                         ? SVFolder::newFolderInAccount(account)
                         : SVFolder::newFolderWithIdentifier(fixtureFolder.identifier, account);
        }
        if (!folder)
            return std::unexpected(failureAt(_fixture, fixtureFolder.place, "the folder cannot be made"));
        // The default folder may have been stored before this load, so isInserted() decides what
        // counts. Loading a default folder and one other into a stored account adds 1; into a new
        // account, whose default folder is itself newly inserted, it adds 2.
        if (folder->isInserted())
            ++_summary.folders;
        // Without a title in the fixture the folder keeps the one it came with, which matters for
        // the default folder.
        if (!fixtureFolder.title.empty())
            folder->setTitle(fixtureFolder.title);
        if (fixtureFolder.share) {
            std::vector<SVShareParticipant> participants;
            for (const auto& p : fixtureFolder.share->participants)
                participants.push_back({p.userID, p.givenName, p.familyName, p.isOwner, false});
            folder->setSharedRootObject(true);
            folder->setShareParticipants(participants);
            folder->setShareCreationDate(fixtureFolder.share->created);
        }
        // Moves the activity list out of the fixture folder, leaving that list empty.
        storeActivityRecords(fixtureFolder.activity, *folder);
        for (auto& note : fixtureFolder.notes) {
            if (auto inserted = insertNote(note, folder); !inserted)
                return inserted;
        }
        for (auto& child : fixtureFolder.folders) {
            if (auto inserted = insertFolder(child, account, folder); !inserted)
                return inserted;
        }
        return {};
    }

    // Writes the media file of an attachment and stores the size of its picture or movie with it.
    std::expected<void, std::string> attachMedia(SVAttachment& attachment, const NSData& bytes,
                                                 const std::string& filename, bool movieFile,
                                                 const std::string& place) {
        // shared_from_this() works only on an object already held by a shared_ptr, so the
        // attachment must come from one of the factories and not from the stack.
        auto media = SVMedia::newMediaWithData(
            bytes, filename, std::static_pointer_cast<SVAttachment>(attachment.shared_from_this()));
        // Two ways to fail: the call returns an error, or it succeeds with a null media object.
        // The message uses the error's text for the first and "no media" for the second.
        if (!media || !*media) {
            return std::unexpected(
                failureAt(_fixture, place + ".file",
                          "the media file cannot be written: " +
                              (media ? std::string("no media") : media.error().localizedDescription())));
        }
        // Remembers the folder around the file: for a media path "/m/X/a.png" it is "/m/X", and
        // cleanup removes that folder whole.
        if (auto url = (*media)->mediaURL())
            _writtenFolders.push_back(std::filesystem::path(url->path()).parent_path().string());
        attachment.setMedia(*media);
        // The application stores a picture's or a movie's size with it; views are sized from
        // that.
        if (movieFile) {
            // A size that cannot be read does not fail the load; the attachment is kept without
            // one. A movie needs both sides above zero, so 0 by 1080 is not stored. Files that are
            // not movies are tried as pictures, and for other kinds of file there is simply no
            // size to set.
            if (auto movie = CGMovieReadData(bytes);
                movie && movie->pixelSize.width > 0 && movie->pixelSize.height > 0)
                attachment.setSize(movie->pixelSize);
        } else if (auto size = CGImagePixelSizeOfData(bytes)) {
            attachment.setSize(*size);
        }
        return {};
    }

    // The pages of a gallery, in order, each a picture with its media file.
    std::expected<void, std::string> insertPages(const VelloeFixtureAttachment& fixtureAttachment,
                                                 SVAttachment& gallery, const std::shared_ptr<SVNote>& note) {
        // Pages are not added to the attachment count: a gallery of three pages counts as 1, added
        // by insertAttachment for the gallery itself.
        for (const auto& fixturePage : fixtureAttachment.pages) {
            // Uses the size the fixture carries, so an oversized file is refused before it is read
            // into memory.
            if (note->attachmentExceedsMaxSizeAllowed(fixturePage.size))
                return std::unexpected(failureAt(_fixture, fixturePage.place + ".file",
                                                 "the file is larger than a note allows"));
            auto page = SVAttachment::newAttachmentWithIdentifier("", note);
            if (!page)
                return std::unexpected(failureAt(_fixture, fixturePage.place, "the page cannot be made"));
            page->setTypeUTI(fixturePage.typeUTI);
            auto bytes = VelloeReadFixtureMedia(fixturePage.sourcePath);
            if (!bytes)
                return std::unexpected(failureAt(_fixture, fixturePage.place + ".file", bytes.error()));
            if (auto attached = attachMedia(*page, *bytes, fixturePage.filename, false, fixturePage.place);
                !attached)
                return std::unexpected(attached.error());
            page->setTitle(fixturePage.title.empty() ? fixturePage.filename : fixturePage.title);
            if (!fixturePage.ocr.empty())
                page->setOcrSummary(fixturePage.ocr);
            page->setImageFilterType(fixturePage.filter);
            // Added last, when the page has its media and title. Pages join the gallery in fixture
            // order, and a failure above returns before the incomplete page is linked.
            gallery.addSubAttachment(page);
        }
        return {};
    }

    std::expected<std::shared_ptr<SVAttachment>, std::string>
    insertAttachment(const VelloeFixtureAttachment& fixtureAttachment, const std::shared_ptr<SVNote>& note) {
        // Asked before anything is made for this attachment. The note already holds those of the
        // earlier paragraphs, so the limit is tested one attachment at a time.
        if (!note->canAddAttachments(1)) {
            return std::unexpected(
                failureAt(_fixture, fixtureAttachment.place, "the note cannot take more attachments"));
        }
        std::shared_ptr<SVAttachment> attachment;
        if (fixtureAttachment.kind == VelloeFixtureAttachment::Kind::Table) {
            attachment = note->addAttachmentWithUTI(kSVUTITable);
            if (attachment)
                SVSetTableOfAttachment(*attachment, *VelloeFixtureTable(fixtureAttachment));
        } else if (fixtureAttachment.kind == VelloeFixtureAttachment::Kind::Link) {
            // A URL that cannot be parsed gives a null attachment, which the shared check after
            // the branches reports as "the attachment cannot be made".
            auto url = NSURL::URLWithString(fixtureAttachment.url);
            attachment = url ? note->addURLAttachmentWithURL(*url) : nullptr;
        } else if (fixtureAttachment.kind == VelloeFixtureAttachment::Kind::Gallery) {
            attachment = note->addAttachmentWithUTI(kSVUTIGallery);
            if (attachment) {
                // A failing page returns its own message, which names the page, instead of the
                // general one below. The flag for a pending download is set after the pages, and
                // they are inserted whichever value it has.
                if (auto pages = insertPages(fixtureAttachment, *attachment, note); !pages)
                    return std::unexpected(pages.error());
                attachment->setNeedsInitialFetchFromCloud(fixtureAttachment.downloading);
            }
        } else if (fixtureAttachment.kind == VelloeFixtureAttachment::Kind::Drawing) {
            attachment = note->addAttachmentWithUTI(kSVUTIInlineDrawingV2);
            if (attachment) {
                // The data is stored before it is decoded. If it does not decode, the attachment
                // stays without bounds and previews and the load goes on.
                attachment->setMergeableData(fixtureAttachment.drawingData);
                if (auto drawing = SVDrawing::drawingWithData(fixtureAttachment.drawingData)) {
                    // The drawing sits in the text at its canvas's size, with its preview made.
                    attachment->setBounds(drawing->fullBounds());
                    // The preview is rendered at this pixel size and registered with the same size
                    // at scale 1.0, so the two have to change together.
                    const NSSize pixels = SVDrawing::defaultPixelSize();
                    if (auto png = SVDrawingPreviewPNGData(*drawing, pixels)) {
                        // The update date is set only when the preview was accepted; the fallback
                        // picture is stored either way.
                        if (attachment->addZiravazImage(*png, pixels, 1.0))
                            attachment->setZiravazUpdateDate(NSDate::now());
                        // The picture shown where the drawing cannot be, as a drawing is saved.
                        attachment->setFallbackImageData(*png);
                    }
                }
            }
        } else {
            // Pictures, movies and other files end here. The limit is tested on the fixture's size
            // before the attachment is made and the file read.
            if (note->attachmentExceedsMaxSizeAllowed(fixtureAttachment.size)) {
                return std::unexpected(failureAt(_fixture, fixtureAttachment.place + ".file",
                                                 "the file is larger than a note allows"));
            }
            attachment = note->addAttachmentWithUTI(fixtureAttachment.typeUTI);
            if (attachment) {
                // One media file in memory at a time: read here, gone once it is written.
                auto bytes = VelloeReadFixtureMedia(fixtureAttachment.sourcePath);
                if (!bytes)
                    return std::unexpected(
                        failureAt(_fixture, fixtureAttachment.place + ".file", bytes.error()));
                if (auto attached =
                        attachMedia(*attachment, *bytes, fixtureAttachment.filename,
                                    fixtureAttachment.kind == VelloeFixtureAttachment::Kind::Movie,
                                    fixtureAttachment.place);
                    !attached)
                    return std::unexpected(attached.error());
            }
        }
        // One check for the kinds above: a factory that gave nothing leaves the pointer null.
        // Failures with a more exact message have returned already.
        if (!attachment)
            return std::unexpected(
                failureAt(_fixture, fixtureAttachment.place, "the attachment cannot be made"));
        // The fixture's title comes first, then the file name, then no title. A file "scan.png"
        // without a title is called "scan.png"; a table with neither gets an empty optional, not
        // an empty string.
        attachment->setTitle(fixtureAttachment.title.empty()
                                 ? (fixtureAttachment.filename.empty() ? std::optional<std::string>()
                                                                       : fixtureAttachment.filename)
                                 : std::optional<std::string>(fixtureAttachment.title));
        ++_summary.attachments;
        return attachment;
    }

    // The list's text is handed over, not copied: a list of a million records is most of a load.
    static void storeActivityRecords(VelloeFixtureActivity& activity, SVCloudSyncingObject& object) {
        // An empty list is not stored, so the object keeps whatever activity it has instead of
        // having it overwritten with nothing.
        if (activity.count() == 0)
            return;
        object.setCloudSyncingObjectActivityEvents(std::move(activity));
        // A moved-from object has no promised content, so it is reset to a known empty state.
        activity = {};
    }

    std::expected<void, std::string> insertNote(VelloeFixtureNote& fixtureNote,
                                                const std::shared_ptr<SVFolder>& folder) {
        if (_stored.contains(fixtureNote.identifier)) {
            return std::unexpected(failureAt(_fixture, fixtureNote.place + ".id",
                                             "a note with this identifier is already in the store"));
        }
        auto note = fixtureNote.identifier.empty()
                        ? SVNote::newEmptyNoteInFolder(folder)
                        : SVNote::newNoteWithIdentifier(fixtureNote.identifier, folder);
        if (!note)
            return std::unexpected(failureAt(_fixture, fixtureNote.place, "the note cannot be made"));

        // The whole text is put together here and handed to the note once. Attachments are made in
        // the note along the way, so that their place in the text can be appended as a character.
        NSMutableAttributedString text;
        for (size_t i = 0; i < fixtureNote.paragraphs.size(); ++i) {
            const auto& paragraph = fixtureNote.paragraphs[i];
            std::string place = fmt::format("{}.paragraphs[{}]", fixtureNote.place, i);
            // A paragraph that holds an attachment takes the body style whatever style the fixture
            // gives it, and the checklist mark below is skipped for it too. Its indent is still
            // applied.
            auto style = TTMutableParagraphStyle::paragraphStyleNamed(
                paragraph.attachment ? TTParagraphStyleBody : paragraph.style);
            style->setIndent(paragraph.indent);
            if (paragraph.style == TTParagraphStyleChecklist && !paragraph.attachment) {
                style->setTodo(TTTodo::make({}, paragraph.done));
            }
            // The paragraph's text, its mentions and its closing newline share these attributes,
            // so the style covers the paragraph to its end.
            NSAttributes attributes{
                {TTAttributeNameParagraphStyle, NSAny(std::static_pointer_cast<NSObject>(style->copy()))}};
            // A tag is an inline token in the text and bypasses insertAttachment: it is neither
            // tested against the attachment limit nor counted in the summary.
            if (paragraph.attachment && paragraph.attachment->kind == VelloeFixtureAttachment::Kind::Tag) {
                auto token = SVInlineAttachment::newInlineAttachmentWithIdentifier(
                    {}, kSVInlineAttachmentUTIHashtag, note);
                if (!token)
                    return std::unexpected(
                        failureAt(_fixture, paragraph.attachment->place, "the tag cannot be made"));
                // The shown text keeps the tag's case while its content identifier is lowercased:
                // the tag "Work" shows as "#Work" and is identified by "work", as "WORK" would be.
                token->setAltText("#" + paragraph.attachment->tag);
                token->setTokenContentIdentifier(
                    NSString::lowercaseString(std::string_view(paragraph.attachment->tag)));
                text.appendAttributedString(SVNote::attributedStringForAttachment(*token, attributes));
            } else if (paragraph.attachment) {
                auto attachment = insertAttachment(*paragraph.attachment, note);
                if (!attachment)
                    return std::unexpected(attachment.error());
                text.appendAttributedString(SVNote::attributedStringForAttachment(**attachment, attributes));
            } else {
                text.appendAttributedString(NSAttributedString(paragraph.text, attributes));
            }
            // Mentions go at the end of their paragraph, in fixture order, each after a space. The
            // index counts from 0: "Ask" with two mentions for paragraph 0 becomes "Ask", space,
            // token, space, token. This stands before the newline is appended, or they would fall
            // into the next paragraph.
            for (const auto& mention : fixtureNote.mentions) {
                if (mention.paragraph != i)
                    continue;
                auto token = SVInlineAttachment::newInlineAttachmentWithIdentifier(
                    mention.identifier, kSVInlineAttachmentUTIMention, note);
                if (!token)
                    return std::unexpected(
                        failureAt(_fixture, fixtureNote.place + ".mentions", "the mention cannot be made"));
                token->setAltText(mention.name);
                token->setTokenContentIdentifier(mention.user);
                text.appendAttributedString(NSAttributedString(" ", attributes));
                text.appendAttributedString(SVNote::attributedStringForAttachment(*token, attributes));
            }
            // Newlines separate paragraphs and do not end the text: three paragraphs give two
            // newlines, one gives none.
            if (i + 1 < fixtureNote.paragraphs.size())
                text.appendAttributedString(NSAttributedString("\n", attributes));
        }
        // The length includes tokens, the spaces before mentions and newlines, so it can only be
        // tested on the finished text. The attachments exist by now, so a refusal here relies on
        // the caller's rollback and file cleanup.
        if (!note->allowsNewTextLength(text.length())) {
            return std::unexpected(failureAt(_fixture, fixtureNote.place + ".paragraphs",
                                             "the text is longer than a note allows"));
        }
        // Must come before the edits, whose ranges count positions in this text.
        note->setAttributedString(text);
        if (!fixtureNote.edits.empty()) {
            // Who wrote which characters: ranges past the text are cut to it by the text model.
            // Each replica map is written once for the note, not once for each edit.
            std::vector<TTTextEdit> edits;
            // Gathered over the loop and written once after it. A replica with several edits
            // appears here once for each of them, while versions takes only those above 0, so
            // three edits with versions 0, 2 and 2 give three users and two versions.
            std::vector<std::pair<std::string, std::string>> users;
            std::vector<std::pair<std::string, int64_t>> versions;
            for (const auto& edit : fixtureNote.edits) {
                users.emplace_back(edit.replica, edit.user);
                if (edit.version > 0)
                    versions.emplace_back(edit.replica, edit.version);
                edits.push_back({edit.replica, edit.at, NSMakeRange(edit.location, edit.length)});
            }
            note->addUserIDs(users);
            note->setVelloeVersions(versions);
            // The edits are moved in last, after the note knows which user each replica belongs
            // to.
            if (auto mergeable = note->mergeableString())
                mergeable->setEdits(std::move(edits));
        }
        note->setIsPinned(fixtureNote.pinned);
        storeActivityRecords(fixtureNote.activity, *note);
        if (fixtureNote.recentUpdatesGenerated)
            note->setRecentUpdatesGenerationDate(fixtureNote.recentUpdatesGenerated);
        if (fixtureNote.activitySummaryViewed)
            note->setLastActivitySummaryViewedDate(fixtureNote.activitySummaryViewed);
        // Locking follows the text, attachments, edits and activity, so the note is complete when
        // it is locked. A failure ends the load: a note meant to be locked is not left in the
        // store unlocked.
        if (fixtureNote.locked) {
            auto locked = note->lockWithPassphrase(fixtureNote.locked->passphrase, fixtureNote.locked->hint);
            if (!locked) {
                return std::unexpected(
                    failureAt(_fixture, fixtureNote.place + ".locked",
                              "the note cannot be locked: " + locked.error().localizedDescription()));
            }
            // Taken from the note and not from the fixture, which may have left the identifier
            // empty.
            _lockedNotes.push_back(note->identifier());
            ++_summary.lockedNotes;
        }
        if (fixtureNote.created)
            note->setCreationDate(fixtureNote.created);
        // The dates come after locking, so the fixture's values are the last ones set. As in the
        // older store, a missing modification date falls back to the creation date.
        auto modified = fixtureNote.modified ? fixtureNote.modified : fixtureNote.created;
        if (modified)
            note->setModificationDate(modified);
        ++_summary.notes;
        return {};
    }

    // Not const: storeActivityRecords empties its activity lists.
    VelloeFixture& _fixture;
    NSManagedObjectContext& _context;
    VelloeLoadSummary& _summary;
    std::set<std::string> _stored;
    // Parent folders of the media files of attachments and gallery pages, for removeWrittenMedia.
    std::vector<std::string> _writtenFolders;
    std::vector<std::string> _lockedNotes;
};

} // namespace

// Returns the counts of what was added, or one readable error. The modern store must be open; the
// HTML store only if the fixture has HTML accounts. The fixture is used up in part, since its
// activity lists are moved into the store.
std::expected<VelloeLoadSummary, std::string> VelloeLoadFixture(VelloeFixture& fixture,
                                                                VelloeStores& stores) {
    VelloeLoadSummary summary;
    if (!stores.modern)
        return std::unexpected(std::string("the note store is not open"));
    // A fixture without HTML accounts needs no HTML context. It then gets no journal and no
    // HTMLLoader, and the load is a single save of the modern store.
    if (!fixture.htmlAccounts.empty() && !stores.htmlContext) {
        return std::unexpected(fmt::format("{}: the HTML note store is not open", fixture.path));
    }
    // Another load (or the first use of a share) may be writing the folder: the "is it stored
    // already" checks below and the saves that follow them run under the store's write lock.
    auto lock = stores.modern->lockForWriting();
    // The lock is held until the function returns. Being declared before the journal and the
    // loaders, it is also released after they are destroyed, so undoing and finishing the journal
    // happen under it.
    if (!lock) {
        return std::unexpected(fmt::format("{}: {}", stores.directory, lock.error().localizedDescription()));
    }

    // The modern store is saved first and the older store last, each in one save: a failed
    // older save undoes the modern one (every object of this load is new, so undoing is deleting
    // them), and nothing of the older store is written before the modern part has held. A kill
    // between the two is settled by the next writer from the journal of the pair.
    auto context = stores.modern->managedObjectContext();
    // Declared before the HTML loader, which keeps a reference to the journal and so has to be
    // destroyed first. Both stay empty when the fixture has no HTML accounts.
    std::optional<SVStoreSaveJournal> journal;
    std::optional<HTMLLoader> html;
    std::expected<void, std::string> result;
    if (!fixture.htmlAccounts.empty()) {
        // Begun before the HTML insertion, because that step already writes attachment files and
        // records their folders in the journal.
        auto begun = SVStoreSaveJournal::begin(stores.directory, kNFStoreFilename, *context);
        if (!begun)
            return std::unexpected(
                fmt::format("{}: {}", stores.directory, begun.error().localizedDescription()));
        journal.emplace(std::move(*begun));
        html.emplace(fixture, stores, summary, *journal);
        // The call waits for the block, so the block may use the local variables by reference and
        // the result is ready on the next line.
        stores.htmlContext->performBlockAndWait([&] {
            result = html->insert();
            if (!result) {
                stores.htmlContext->rollback();
                html->removeWrittenFiles();
            }
        });
        // Neither store has been saved at this point and the files are removed, so the journal has
        // nothing left to settle and is closed.
        if (!result) {
            journal->finish();
            return std::unexpected(result.error());
        }
    }
    // Takes back the unsaved HTML part: pending objects, the journal token in the store's metadata
    // and the attachment files. Clearing the token keeps a later save of this context from
    // carrying it. It serves both failures, that of the modern part and that of the HTML save, and
    // does nothing without an HTML loader.
    auto undoHTML = [&] {
        if (!html)
            return;
        stores.htmlContext->performBlockAndWait([&] {
            stores.htmlContext->rollback();
            if (auto coordinator = stores.htmlContext->persistentStoreCoordinator();
                coordinator && !coordinator->persistentStores().empty())
                coordinator->setMetadata({}, coordinator->persistentStores().front());
            html->removeWrittenFiles();
        });
    };

    ModernLoader modern(fixture, *context, summary);
    // Holds the new objects beyond the save, after which the context no longer reports them as
    // inserted. If the HTML save fails, this list is what says which objects to delete.
    std::vector<std::shared_ptr<NSManagedObject>> insertedModern;
    context->performBlockAndWait([&] {
        result = modern.insert();
        if (result) {
            // Makes the context register pending changes, so that the list taken next is complete.
            context->processPendingChanges();
            insertedModern = context->insertedObjects();
            if (journal) {
                // The objects this save makes, named as the next writer finds them.
                std::vector<std::string> uris;
                // Permanent identifiers are needed before the save: a new object has a temporary
                // one that the save replaces, and its URI would lead the next writer to nothing.
                auto permanent = context->obtainPermanentIDsForObjects(insertedModern);
                if (permanent) {
                    for (auto& object : insertedModern) {
                        if (auto objectID = object->objectID())
                            uris.push_back(objectID->URIRepresentation());
                    }
                }
                // If the identifiers cannot be had or recorded, the result turns into an error and
                // the save below is skipped. The modern store is thus not saved in a paired load
                // unless the journal knows what to undo.
                auto recorded = permanent ? journal->recordInsertedObjects(uris)
                                          : std::expected<void, NSError>(std::unexpected(permanent.error()));
                if (!recorded)
                    result =
                        std::unexpected(fmt::format("{}: the note store could not be saved: {}", fixture.path,
                                                    recorded.error().localizedDescription()));
            }
        }
        // Tested again because the journal step above may have failed after a good insertion.
        if (result) {
            if (auto saved = context->save(); !saved) {
                result = std::unexpected(fmt::format("{}: the note store could not be saved: {}",
                                                     fixture.path, saved.error().localizedDescription()));
            }
        }
        // Covers a failed insertion, journal entry or save alike. The rollback drops the objects
        // and the media folders are removed separately.
        if (!result) {
            context->rollback();
            modern.removeWrittenMedia();
        } else {
            // Media that an earlier load, killed in the middle, left behind.
            (void)SVMedia::removeLeftoverPendingFiles(*context);
        }
    });
    // The tool typed the passphrases itself: close the notes again.
    for (auto& identifier : modern.lockedNoteIdentifiers())
        SVCryptor::deauthenticateNoteIdentifier(identifier);
    // The modern part did not commit and the HTML part was still unsaved, so both can be dropped
    // and the journal closed.
    if (!result) {
        undoHTML();
        if (journal)
            journal->finish();
        return std::unexpected(result.error());
    }

    if (html) {
        stores.htmlContext->performBlockAndWait([&] {
            // The older save carries the journal's token: once it has committed, the pair held.
            if (auto coordinator = stores.htmlContext->persistentStoreCoordinator();
                coordinator && !coordinator->persistentStores().empty()) {
                // The token goes out in the same save as the notes, so its presence in the HTML
                // store shows that the save went through.
                coordinator->setMetadata({{kSVStoreSaveJournalTokenKey, NSAny(journal->token())}},
                                         coordinator->persistentStores().front());
            }
            if (auto saved = stores.htmlContext->save(); !saved) {
                result = std::unexpected(fmt::format("{}: the HTML note store could not be saved: {}",
                                                     fixture.path, saved.error().localizedDescription()));
            }
        });
        // The modern store has been saved by now, so a rollback would not undo it. Its new objects
        // are deleted and the deletion is saved as a second step.
        if (!result) {
            undoHTML();
            bool undone = true;
            context->performBlockAndWait([&] {
                for (auto& object : insertedModern) {
                    // Deleting one object may already have deleted others that belong to it, such
                    // as those below an account; these, and objects that have left the context,
                    // are skipped.
                    if (!object->isDeleted() && object->managedObjectContext())
                        context->deleteObject(object);
                }
                // If the second save fails too, the message joins both errors, as "<first error>
                // (and the note store's part could not be undone: <second error>)". The rollback
                // drops the pending deletions, so the context matches the store again.
                if (auto saved = context->save(); !saved) {
                    result =
                        std::unexpected(fmt::format("{} (and the note store's part could not be undone: {})",
                                                    result.error(), saved.error().localizedDescription()));
                    context->rollback();
                    undone = false;
                }
            });
            // An undo that failed is left to the journal: the next writer retries it.
            if (undone)
                journal->finish();
            return std::unexpected(result.error());
        }
        // Both saves have committed, so the record of how to undo the modern one must go.
        journal->finish();
    }
    return summary;
}

// Uses the same test as VelloeLoadFixture, namely whether the fixture has HTML accounts. Change
// the two together, or a load may find the HTML store it needs not open.
VelloeStoreOpening VelloeOpeningForFixture(const VelloeFixture& fixture) {
    return fixture.htmlAccounts.empty() ? VelloeStoreOpening::Create : VelloeStoreOpening::CreateWithHTML;
}
