#include "VelloeArchiveTool.h"
#include "VelloeStoreListing.h"

#include "archive/SVArchivable.h"
#include "archive/SVArchive.h"
#include "archive/SVArchiveExporter.h"
#include "archive/SVArchiveImporter.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSProgress.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sqlite3.h>
#include <sstream>

namespace {

using JSON = NSJSONValue;

// Readable output written as it is made, whole lines a block at a time (escaped as
// VelloeHostPrintText escapes them): the answer about a package of many notes is never held whole.
class TextOut {
public:
    explicit TextOut(std::ostream& stream) : _stream(stream) {}
    ~TextOut() { flush(); }
    TextOut& operator+=(std::string_view text) {
        _buffer += text;
        if (_buffer.size() >= kBlock && _buffer.back() == '\n')
            flush();
        return *this;
    }
    void flush() {
        if (!_buffer.empty())
            VelloeHostPrintText(_stream, _buffer);
        _buffer.clear();
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::ostream& _stream;
    std::string _buffer;
};

std::string kindText(SVObjectReferenceKind kind) {
    switch (kind) {
    case SVObjectReferenceKind::account:
        return "account";
    case SVObjectReferenceKind::folder:
        return "folder";
    case SVObjectReferenceKind::note:
        return "note";
    case SVObjectReferenceKind::attachment:
        return "attachment";
    }
    return "object";
}

std::string relativePath(const std::string& path, const std::string& root) {
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
        return path.substr(root.size() + 1);
    return path;
}

void treeText(const SVArchiveListing& listing, size_t index, const std::string& root, int depth,
              TextOut& out) {
    // Names come from the package: a line break in one must not pass for a line of the listing.
    out += fmt::format("{}{} \"{}\"{} ({})\n", std::string(2 * depth + 2, ' '),
                       kindText(listing.kindAt(index)), VelloeHostEscapedText(listing.titleAt(index)),
                       listing.hasMediaAt(index) ? " with media" : "",
                       VelloeHostEscapedText(relativePath(listing.pathAt(index), root)));
    for (size_t child = index + 1; child < listing.endAt(index); child = listing.endAt(child))
        treeText(listing, child, root, depth + 1, out);
}

JSON treeJSON(const SVArchiveListing& listing, size_t index, const std::string& root) {
    JSON node{{"kind", kindText(listing.kindAt(index))},
              {"title", std::string(listing.titleAt(index))},
              {"path", relativePath(listing.pathAt(index), root)}};
    if (listing.kindAt(index) == SVObjectReferenceKind::attachment)
        node["hasMedia"] = listing.hasMediaAt(index);
    JSON children = JSON::array();
    for (size_t child = index + 1; child < listing.endAt(index); child = listing.endAt(child))
        children.push_back(treeJSON(listing, child, root));
    node["children"] = std::move(children);
    return node;
}

// The package as the user named it, for the answer (its trailing slashes left out); the bytes
// stay as given, and are escaped where the answer is printed.
std::string asNamed(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The package's place (a relative path is taken from the current folder), as the bytes the
// system names it by. The paths in an answer are made relative to where its listing found it.
NSURL packageURL(const std::string& packagePath) {
    return NSURL::fileURLWithPath(packagePath, true);
}

std::expected<SVArchiveListing, std::string> listPackage(const std::string& packagePath) {
    SVArchiveImporter lister(nullptr, SVArchiveImporterConfiguration{},
                             SVArchiveFileManager::defaultManager());
    auto listed = lister.listing(packageURL(packagePath));
    if (!listed)
        return std::unexpected("the package cannot be listed: " + listed.error().localizedDescription());
    return std::move(*listed);
}

// What an import made, one row an object, handed out sorted by identifier (of rows of one
// identifier the last, as the object ends as the last record made it). The rows go into a private
// temporary database, which keeps a quarter of a megabyte of them in memory and the rest in a file of its own
// (removed when it is closed, or by the system however the process ends), so that the answer
// about a package of many notes is never held whole. Where that file cannot be written, the rows
// that could not go into it are kept in memory and merged with the others as they are handed out.
class MadeRows {
public:
    struct Row {
        std::string identifier, kind, title;
    };
    MadeRows() {
        if (sqlite3_open_v2("", &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
            sqlite3_exec(
                _db,
                "PRAGMA cache_size = -256; PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;"
                "CREATE TABLE made (identifier TEXT PRIMARY KEY, kind TEXT, title TEXT) WITHOUT ROWID",
                nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(_db, "INSERT OR REPLACE INTO made VALUES (?, ?, ?)", -1, &_insert, nullptr) !=
                SQLITE_OK)
            _keptInMemory = true;
    }
    ~MadeRows() {
        sqlite3_finalize(_insert);
        sqlite3_close_v2(_db);
    }
    MadeRows(const MadeRows&) = delete;
    MadeRows& operator=(const MadeRows&) = delete;

    void add(std::string identifier, std::string kind, std::string title) {
        _empty = false;
        if (!_keptInMemory) {
            sqlite3_bind_text(_insert, 1, identifier.data(), int(identifier.size()), SQLITE_STATIC);
            sqlite3_bind_text(_insert, 2, kind.data(), int(kind.size()), SQLITE_STATIC);
            sqlite3_bind_text(_insert, 3, title.data(), int(title.size()), SQLITE_STATIC);
            const int stepped = sqlite3_step(_insert);
            sqlite3_reset(_insert);
            if (stepped == SQLITE_DONE)
                return;
            _keptInMemory = true;
        }
        _memory[std::move(identifier)] = {std::move(kind), std::move(title)};
    }
    bool empty() const { return _empty; }

    // Hands out the rows in order; fails when the rows set aside cannot be read back.
    std::expected<void, std::string> forEach(const std::function<void(const Row&)>& visit) {
        sqlite3_stmt* select = nullptr;
        if (_db && sqlite3_prepare_v2(_db, "SELECT identifier, kind, title FROM made ORDER BY identifier", -1,
                                      &select, nullptr) != SQLITE_OK)
            return std::unexpected(std::string("the list of what was made cannot be read back"));
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> finalizing(select, sqlite3_finalize);
        auto text = [&](int column) {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(select, column));
            return std::string(bytes ? bytes : "", size_t(sqlite3_column_bytes(select, column)));
        };
        auto kept = _memory.begin();
        int stepped = select ? sqlite3_step(select) : SQLITE_DONE;
        while (stepped == SQLITE_ROW) {
            Row row{text(0), text(1), text(2)};
            for (; kept != _memory.end() && kept->first < row.identifier; ++kept)
                visit(Row{kept->first, kept->second.first, kept->second.second});
            // A row kept in memory came later than those set aside: of one identifier it wins.
            if (kept != _memory.end() && kept->first == row.identifier) {
                visit(Row{kept->first, kept->second.first, kept->second.second});
                ++kept;
            } else {
                visit(row);
            }
            stepped = sqlite3_step(select);
        }
        if (stepped != SQLITE_DONE)
            return std::unexpected(std::string("the list of what was made cannot be read back"));
        for (; kept != _memory.end(); ++kept)
            visit(Row{kept->first, kept->second.first, kept->second.second});
        return {};
    }

private:
    sqlite3* _db = nullptr;
    sqlite3_stmt* _insert = nullptr;
    std::map<std::string, std::pair<std::string, std::string>> _memory;
    bool _keptInMemory = false; // the rows could not be set aside
    bool _empty = true;
};

// A row of what the import made, taken as its batch is saved; nothing for an object deleted again.
void addMadeRow(MadeRows& rows, SVCloudSyncingObject& object) {
    if (object.isDeleted() || object.markedForDeletion())
        return;
    if (auto* folder = dynamic_cast<SVFolder*>(&object)) {
        rows.add(folder->identifier(), "folder", folder->title());
    } else if (auto* note = dynamic_cast<SVNote*>(&object)) {
        rows.add(note->identifier(), "note", note->title());
    } else if (auto* attachment = dynamic_cast<SVAttachment*>(&object)) {
        auto owner = attachment->note();
        if (owner && !owner->markedForDeletion())
            rows.add(attachment->identifier(), "attachment", attachment->title().value_or(""));
    }
}

// The errors of an export or an import, by path inside the package.
void appendErrors(const std::map<std::string, std::pair<NSURL, NSError>>& errors, const std::string& root,
                  TextOut* text, JSON& json) {
    json = JSON::object();
    if (!text) {
        for (const auto& [path, entry] : errors)
            json[relativePath(path, root)] = entry.second.localizedDescription();
        return;
    }
    *text += "errors:\n";
    for (const auto& [path, entry] : errors)
        *text += fmt::format("  {}: {}\n", VelloeHostEscapedText(relativePath(path, root)),
                             VelloeHostEscapedText(entry.second.localizedDescription()));
    if (errors.empty())
        *text += "  (none)\n";
}

// `shown`: the package as the user named it; `root`: where the listing found it.
void treeOutput(const std::string& heading, const std::string& shown, const std::string& root,
                const SVArchiveListing& listing, bool json, std::ostream& stream,
                const std::map<std::string, std::pair<NSURL, NSError>>* errors = nullptr) {
    JSON errorsJSON;
    if (!json) {
        TextOut out(stream);
        out += heading + VelloeHostEscapedText(shown) + "\n";
        if (listing.empty())
            out += "  (no objects)\n";
        for (size_t index = 0; index < listing.size(); index = listing.endAt(index))
            treeText(listing, index, root, 0, out);
        if (errors)
            appendErrors(*errors, root, &out, errorsJSON);
        return;
    }
    JSON tree = JSON::array();
    for (size_t index = 0; index < listing.size(); index = listing.endAt(index))
        tree.push_back(treeJSON(listing, index, root));
    JSON result{{"package", shown}, {"objects", std::move(tree)}};
    if (errors) {
        appendErrors(*errors, root, nullptr, errorsJSON);
        result["errors"] = std::move(errorsJSON);
    }
    stream << result.dump(2) << "\n" << std::flush;
}

// The answer of a run written to a text, for callers that want it whole.
template <class Run> std::expected<std::string, std::string> answerText(Run&& run) {
    std::ostringstream out;
    if (auto ran = run(out); !ran)
        return std::unexpected(ran.error());
    return out.str();
}

} // namespace

std::expected<void, std::string> VelloeArchiveExport(VelloeStores& stores,
                                                     const std::vector<std::string>& identifiers,
                                                     const std::optional<std::string>& destination, bool json,
                                                     std::ostream& out, bool* incomplete) {
    auto context = stores.modern->managedObjectContext();
    std::vector<SVStoreObjectReference> references;
    std::string missing;
    context->performBlockAndWait([&] {
        for (const auto& identifier : identifiers) {
            auto object =
                std::dynamic_pointer_cast<SVCloudSyncingObject>(VelloeFindModernObject(*context, identifier));
            auto reference = object ? SVStoreObjectReferenceForExport(object) : std::nullopt;
            if (!reference) {
                missing = identifier;
                return;
            }
            references.push_back(std::move(*reference));
        }
    });
    if (!missing.empty())
        return std::unexpected(VelloeNotFoundCause(
            stores, fmt::format("no note, folder, account or attachment is named \"{}\"", missing)));

    SVArchiveExporter exporter(std::make_shared<SVModernObjectProvider>(context),
                               SVArchiveExporterConfiguration::defaultConfiguration(),
                               SVArchiveFileManager::defaultManager());
    auto progress = NSProgress::make();
    std::string packagePath, shown;
    if (destination) {
        // The caches folder is the exporter's place for a package it names itself; an export to a
        // path of the user's own leaves there none of the folders it made on the way.
        std::vector<std::filesystem::path> cacheFolders;
        if (auto caches = SVArchiveFileManager::defaultManager()->directoryURL(NSCachesDirectory)) {
            const std::filesystem::path velloe = caches->path();
            std::error_code missing;
            for (const auto& folder : {velloe / kSVArchiveCachesFolderName, velloe, velloe.parent_path()})
                if (!std::filesystem::exists(folder, missing))
                    cacheFolders.push_back(folder);
        }
        struct RemoveEmptyMadeFolders {
            std::vector<std::filesystem::path>& folders;
            ~RemoveEmptyMadeFolders() {
                std::error_code notEmpty;
                for (const auto& folder : folders)
                    std::filesystem::remove(folder, notEmpty); // removes an empty folder only
            }
        } removeMadeFolders{cacheFolders};
        // Named as it was given; the objects below it are named inside it.
        if (auto made = exporter.createArchive(references, packageURL(*destination), progress); !made)
            return std::unexpected("the package cannot be made: " + made.error().localizedDescription());
        packagePath = *destination;
        shown = asNamed(*destination);
    } else {
        auto made = exporter.createArchive(references, progress);
        if (!made)
            return std::unexpected("the package cannot be made: " + made.error().localizedDescription());
        packagePath = shown = made->path();
    }
    // The tree the export walked is let go before the package is listed for the answer: the two
    // are never held at once.
    std::vector<SVStoreObjectReference>().swap(references);
    auto listed = listPackage(packagePath);
    if (!listed)
        return std::unexpected(listed.error());
    if (incomplete)
        *incomplete = exporter.leftOutUnreadable();
    treeOutput("exported ", shown, listed->rootPath(), *listed, json, out, &exporter.errors());
    return {};
}

std::expected<void, std::string> VelloeArchiveList(const std::string& packagePath, bool json,
                                                   std::ostream& out) {
    // A folder without the package's root record is no package: listed, it would read as an empty
    // one, which an import of it would then refuse.
    std::error_code error;
    if (std::filesystem::is_directory(packagePath, error) &&
        !SVArchiveListing::holdsPackageRecord(packagePath))
        return std::unexpected(fmt::format("{} is not an archive package: it holds no {}",
                                           asNamed(packagePath), kSVArchiveRecordFilename));
    auto listed = listPackage(packagePath);
    if (!listed)
        return std::unexpected(listed.error());
    treeOutput("package ", asNamed(packagePath), listed->rootPath(), *listed, json, out);
    return {};
}

std::expected<void, std::string> VelloeArchiveImport(VelloeStores& stores, const std::string& packagePath,
                                                     const std::optional<std::string>& folderIdentifier,
                                                     bool json, std::ostream& out, size_t* leftOut) {
    auto context = stores.modern->managedObjectContext();
    auto lock = stores.modern->lockForWriting();
    if (!lock)
        return std::unexpected("the store cannot be locked for writing: " +
                               lock.error().localizedDescription());

    std::shared_ptr<NSManagedObjectID> containerID;
    std::string failure;
    context->performBlockAndWait([&] {
        std::shared_ptr<SVCloudSyncingObject> container;
        if (folderIdentifier) {
            // The folder's identifier or its search identifier, as export takes them.
            container =
                std::dynamic_pointer_cast<SVFolder>(VelloeFindModernObject(*context, *folderIdentifier));
            if (!container)
                failure = fmt::format("no folder is named \"{}\"", *folderIdentifier);
        } else {
            container = SVAccount::defaultAccountInContext(*context);
            if (!container)
                failure = "the store has no account to import into";
        }
        if (container)
            containerID = container->objectID();
    });
    if (!failure.empty())
        return std::unexpected(failure);

    SVArchiveImporter importer(context, SVArchiveImporterConfiguration::defaultConfiguration(),
                               SVArchiveFileManager::defaultManager());
    MadeRows made;
    importer.setMadeObjectHandler([&](SVCloudSyncingObject& object) { addMadeRow(made, object); });
    auto progress = NSProgress::make();
    auto imported = importer.importArchive(packageURL(packagePath), containerID, progress);
    if (!imported)
        return std::unexpected("the package cannot be imported: " + imported.error().localizedDescription());

    context->performBlockAndWait([&] {
        // Media that an import killed in the middle left behind (the store's write lock is held).
        (void)SVMedia::removeLeftoverPendingFiles(*context);
    });
    if (leftOut)
        *leftOut = importer.errors().size();
    // What the import's paths are made relative to: where the package's listing found it.
    auto listedRoot = SVArchiveListing::packageRootPath(packageURL(packagePath));
    const std::string given = asNamed(packagePath),
                      root = listedRoot ? *listedRoot : packageURL(packagePath).path();
    JSON errors;
    if (!json) {
        TextOut text(out);
        text += "imported " + VelloeHostEscapedText(given) + "\nmade:\n";
        auto listed = made.forEach([&](const MadeRows::Row& row) {
            text += fmt::format("  {} {} \"{}\"\n", row.kind, VelloeHostEscapedText(row.identifier),
                                VelloeHostEscapedText(row.title));
        });
        if (!listed)
            return std::unexpected(listed.error());
        if (made.empty())
            text += "  (nothing)\n";
        appendErrors(importer.errors(), root, &text, errors);
        text += fmt::format("progress: {} of {} notes\n", progress->completedUnitCount(),
                            progress->totalUnitCount());
        return {};
    }
    appendErrors(importer.errors(), root, nullptr, errors);
    // The rows of what was made are written one at a time where the answer holds a mark.
    const std::string mark = "\x01made\x01";
    JSON answer{
        {"package", given},
        {"made", made.empty() ? JSON::array() : JSON::array({JSON(mark)})},
        {"errors", std::move(errors)},
        {"progress", {{"completed", progress->completedUnitCount()}, {"total", progress->totalUnitCount()}}}};
    const std::string whole = answer.dump(2);
    const std::string markLine = "    " + JSON(mark).dump() + "\n";
    const size_t at = whole.find(markLine);
    if (made.empty() || at == std::string::npos) {
        out << whole << "\n" << std::flush;
        return {};
    }
    out << whole.substr(0, at);
    bool first = true;
    auto listed = made.forEach([&](const MadeRows::Row& row) {
        std::string element =
            JSON{{"kind", row.kind}, {"identifier", row.identifier}, {"title", row.title}}.dump(2);
        std::string indented = "    ";
        for (char c : element) {
            indented += c;
            if (c == '\n')
                indented += "    ";
        }
        out << (first ? "" : ",\n") << indented;
        first = false;
    });
    if (!listed)
        return std::unexpected(listed.error());
    out << "\n" << whole.substr(at + markLine.size()) << "\n" << std::flush;
    return {};
}

std::expected<std::string, std::string> VelloeArchiveExport(VelloeStores& stores,
                                                            const std::vector<std::string>& identifiers,
                                                            const std::optional<std::string>& destination,
                                                            bool json, bool* incomplete) {
    return answerText([&](std::ostream& out) {
        return VelloeArchiveExport(stores, identifiers, destination, json, out, incomplete);
    });
}

std::expected<std::string, std::string> VelloeArchiveList(const std::string& packagePath, bool json) {
    return answerText([&](std::ostream& out) { return VelloeArchiveList(packagePath, json, out); });
}

std::expected<std::string, std::string>
VelloeArchiveImport(VelloeStores& stores, const std::string& packagePath,
                    const std::optional<std::string>& folderIdentifier, bool json, size_t* leftOut) {
    return answerText([&](std::ostream& out) {
        return VelloeArchiveImport(stores, packagePath, folderIdentifier, json, out, leftOut);
    });
}
