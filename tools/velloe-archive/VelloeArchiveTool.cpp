#include "VelloeArchiveTool.h"
#include "VelloeStoreListing.h"

#include "archive/SVArchivable.h"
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
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <ostream>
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

std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::expected<SVArchiveListing, std::string> listPackage(const std::string& packagePath) {
    SVArchiveImporter lister(nullptr, SVArchiveImporterConfiguration{},
                             SVArchiveFileManager::defaultManager());
    auto listed = lister.listing(NSURL::fileURLWithPath(trimmed(packagePath), true));
    if (!listed)
        return std::unexpected("the package cannot be listed: " + listed.error().localizedDescription());
    return std::move(*listed);
}

struct MadeObject {
    std::string kind;
    std::string title;
};

// What the import made and kept, by identifier: the importer's own list, read back one object at
// a time (its cost follows the package, whatever the size of the store).
std::map<std::string, MadeObject> madeObjects(NSManagedObjectContext& context,
                                              const SVArchiveImporter& importer) {
    std::map<std::string, MadeObject> objects;
    for (const auto& objectID : importer.madeObjectIDs()) {
        auto found = context.existingObjectWithID(objectID);
        auto object = found ? std::dynamic_pointer_cast<SVCloudSyncingObject>(*found) : nullptr;
        if (!object || object->isDeleted() || object->markedForDeletion())
            continue;
        if (auto folder = std::dynamic_pointer_cast<SVFolder>(object)) {
            objects[folder->identifier()] = {"folder", folder->title()};
        } else if (auto note = std::dynamic_pointer_cast<SVNote>(object)) {
            objects[note->identifier()] = {"note", note->title()};
        } else if (auto attachment = std::dynamic_pointer_cast<SVAttachment>(object)) {
            auto note = attachment->note();
            if (note && !note->markedForDeletion())
                objects[attachment->identifier()] = {"attachment", attachment->title().value_or("")};
            if (note)
                SVLetGoOfLoadedValues(*note);
        }
        // Read for its title, let go again: the listing holds one note's text at a time.
        SVLetGoOfLoadedValues(*object);
    }
    return objects;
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

void treeOutput(const std::string& heading, const std::string& packagePath, const SVArchiveListing& listing,
                bool json, std::ostream& stream,
                const std::map<std::string, std::pair<NSURL, NSError>>* errors = nullptr) {
    const std::string root = trimmed(packagePath);
    JSON errorsJSON;
    if (!json) {
        TextOut out(stream);
        out += heading + VelloeHostEscapedText(root) + "\n";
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
    JSON result{{"package", root}, {"objects", std::move(tree)}};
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
    std::string packagePath;
    if (destination) {
        // Named in full, as the tree below names every object by its full path.
        std::error_code ignored;
        auto absolute = std::filesystem::absolute(trimmed(*destination), ignored).lexically_normal().string();
        if (absolute.empty())
            absolute = *destination;
        if (auto made = exporter.createArchive(references, NSURL::fileURLWithPath(absolute, true), progress);
            !made)
            return std::unexpected("the package cannot be made: " + made.error().localizedDescription());
        packagePath = absolute;
    } else {
        auto made = exporter.createArchive(references, progress);
        if (!made)
            return std::unexpected("the package cannot be made: " + made.error().localizedDescription());
        packagePath = made->path();
    }
    // The tree the export walked is let go before the package is listed for the answer: the two
    // are never held at once.
    std::vector<SVStoreObjectReference>().swap(references);
    auto listed = listPackage(packagePath);
    if (!listed)
        return std::unexpected(listed.error());
    if (incomplete)
        *incomplete = exporter.leftOutUnreadable();
    treeOutput("exported ", packagePath, *listed, json, out, &exporter.errors());
    return {};
}

std::expected<void, std::string> VelloeArchiveList(const std::string& packagePath, bool json,
                                                   std::ostream& out) {
    auto listed = listPackage(packagePath);
    if (!listed)
        return std::unexpected(listed.error());
    treeOutput("package ", packagePath, *listed, json, out);
    return {};
}

std::expected<void, std::string> VelloeArchiveImport(VelloeStores& stores, const std::string& packagePath,
                                                     const std::optional<std::string>& folderIdentifier,
                                                     bool json, std::ostream& out) {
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
    auto progress = NSProgress::make();
    auto imported =
        importer.importArchive(NSURL::fileURLWithPath(trimmed(packagePath), true), containerID, progress);
    if (!imported)
        return std::unexpected("the package cannot be imported: " + imported.error().localizedDescription());

    std::map<std::string, MadeObject> made;
    context->performBlockAndWait([&] {
        // Media that an import killed in the middle left behind (the store's write lock is held).
        (void)SVMedia::removeLeftoverPendingFiles(*context);
        made = madeObjects(*context, importer);
    });
    const std::string root = trimmed(packagePath);
    JSON errors;
    if (!json) {
        TextOut text(out);
        text += "imported " + VelloeHostEscapedText(root) + "\nmade:\n";
        for (const auto& [identifier, object] : made)
            text += fmt::format("  {} {} \"{}\"\n", object.kind, VelloeHostEscapedText(identifier),
                                VelloeHostEscapedText(object.title));
        if (made.empty())
            text += "  (nothing)\n";
        appendErrors(importer.errors(), root, &text, errors);
        text += fmt::format("progress: {} of {} notes\n", progress->completedUnitCount(),
                            progress->totalUnitCount());
        return {};
    }
    JSON madeJSON = JSON::array();
    for (const auto& [identifier, object] : made)
        madeJSON.push_back(JSON{{"kind", object.kind}, {"identifier", identifier}, {"title", object.title}});
    appendErrors(importer.errors(), root, nullptr, errors);
    JSON answer{
        {"package", root},
        {"made", std::move(madeJSON)},
        {"errors", std::move(errors)},
        {"progress", {{"completed", progress->completedUnitCount()}, {"total", progress->totalUnitCount()}}}};
    out << answer.dump(2) << "\n" << std::flush;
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
                    const std::optional<std::string>& folderIdentifier, bool json) {
    return answerText([&](std::ostream& out) {
        return VelloeArchiveImport(stores, packagePath, folderIdentifier, json, out);
    });
}
