#include "VelloeStoreArchive.h"
#include "VelloeStoreListing.h"
#include "archive/SVArchiveRichText.h"
#include "archive/SVAttachmentArchive.h"
#include "archive/SVFolderArchive.h"
#include "archive/SVNoteArchive.h"
#include "foundation/NSJSONCoder.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <fmt/format.h>
#include <map>
#include <set>

namespace {
SVArchiveExporterConfiguration allOn() {
    SVArchiveExporterConfiguration configuration;
    configuration.exportsActivities = true;
    configuration.exportsAttributions = true;
    configuration.exportsViewDates = true;
    return configuration;
}

// Key by key: what the first record holds and the second does not, or holds otherwise.
std::string differences(const std::string& before, const std::string& after) {
    auto a = NSJSONParse(before);
    auto b = NSJSONParse(after);
    if (!a || !b || !a->isObject() || !b->isObject())
        return "the records cannot be compared\n";
    std::set<std::string> keys;
    for (const auto& [key, value] : a->items())
        keys.insert(key);
    for (const auto& [key, value] : b->items())
        keys.insert(key);
    std::string out;
    for (const auto& key : keys) {
        auto text = [&](const NSJSONValue& json) {
            return json.contains(key) ? json.at(key).dump() : std::string("(absent)");
        };
        std::string x = text(*a), y = text(*b);
        if (x == y)
            continue;
        out += fmt::format("{}: {} -> {}{}\n", key, x, y,
                           key == "identifier"                 ? " (a new object's identifier)"
                           : key == "subattachmentIdentifiers" ? " (new pages' identifiers)"
                                                               : "");
    }
    return out.empty() ? "no differences\n" : out;
}
} // namespace

namespace {
// The record of a note, folder, account or attachment as it is written; nothing for any other
// object.
std::optional<std::expected<std::string, NSError>> recordOf(const std::shared_ptr<NSManagedObject>& object) {
    if (auto note = std::dynamic_pointer_cast<SVNote>(object))
        return SVArchiveEncode(SVNoteArchiveModelFromNote(*note, allOn()));
    if (auto folder = std::dynamic_pointer_cast<SVFolder>(object))
        return SVArchiveEncode(SVFolderArchiveModelFromFolder(*folder, allOn()));
    if (auto account = std::dynamic_pointer_cast<SVAccount>(object))
        return SVArchiveEncode(SVFolderArchiveModelFromAccount(*account, allOn()));
    if (auto attachment = std::dynamic_pointer_cast<SVAttachment>(object)) {
        auto record = SVAttachmentArchiveModelFromAttachment(*attachment, allOn());
        if (!record)
            return std::expected<std::string, NSError>(std::unexpected(record.error()));
        return SVArchiveEncode(*record);
    }
    return std::nullopt;
}

// Reads the record back as an importer reads it, applies it to a new object of its kind in an
// in-memory account and writes that object's record.
// A note's text names its attachments, which are records of their own: `attachments` stands for
// them as an import of the whole note would (each by the identifier the import keeps), so that the
// copy's text holds the same attachment runs as the original's.
std::expected<std::string, std::string>
copiedRecord(const std::string& written, const std::string& kind,
             const std::map<std::string, SVArchiveAttachmentReference>& attachments) {
    SVNoteContextConfiguration memory;
    memory.inMemory = true;
    auto scratch = SVNoteContext::make(0, memory);
    auto scratchContext = scratch->managedObjectContext();
    return scratchContext->performAndWait([&]() -> std::expected<std::string, std::string> {
        scratch->addOrDeleteLocalAccountIfNecessary();
        auto account = SVAccount::localAccountInContext(*scratchContext);
        if (!account)
            return std::unexpected("the in-memory account cannot be made");
        SVArchiveImporterConfiguration configuration;
        auto failed = [](const NSError& error) {
            return std::unexpected("the record cannot be read back: " + error.localizedDescription());
        };
        std::optional<std::expected<std::string, NSError>> again;
        if (kind == "note") {
            auto read = SVArchiveDecode<SVNoteArchiveModel>(written);
            if (!read)
                return failed(read.error());
            auto copy = SVNoteForArchivedIdentifier(account);
            SVNoteArchiveModelApply(*read, *copy, configuration);
            // The text's inline attachments (tags, mentions) keep their identifiers too, as
            // its attachments do: the copy's text is then compared run for run.
            SVArchiveImporterConfiguration keepingIdentifiers = configuration;
            keepingIdentifiers.retainsIdentifiers = true;
            SVNoteArchiveModelApplyContent(*read, *copy, keepingIdentifiers, attachments);
            again = SVArchiveEncode(SVNoteArchiveModelFromNote(*copy, allOn()));
        } else if (kind == "folder") {
            auto read = SVArchiveDecode<SVFolderArchiveModel>(written);
            if (!read)
                return failed(read.error());
            auto copy = SVFolderForArchivedIdentifier(account, read->identifier, configuration);
            SVFolderArchiveModelApply(*read, *copy);
            again = SVArchiveEncode(SVFolderArchiveModelFromFolder(*copy, allOn()));
        } else {
            auto read = SVArchiveDecode<SVAttachmentArchiveModel>(written);
            if (!read)
                return failed(read.error());
            auto note = SVNoteForArchivedIdentifier(account);
            auto copy = SVAttachmentForArchivedIdentifier(note, read->identifier, configuration);
            if (auto applied = SVAttachmentArchiveModelApply(*read, *copy, configuration); !applied)
                return failed(applied.error());
            // A gallery's pages are records of their own: the copy gets a new page for each.
            if (read->subattachmentIdentifiers && copy->isGallery())
                for (const auto& page : *read->subattachmentIdentifiers)
                    copy->addSubAttachment(SVAttachmentForArchivedIdentifier(note, page, configuration));
            auto record = SVAttachmentArchiveModelFromAttachment(*copy, allOn());
            if (!record)
                return std::unexpected("the copy has no record: " + record.error().localizedDescription());
            // The copy has no media file; the record names the original's.
            record->mediaFilename = read->mediaFilename;
            again = SVArchiveEncode(*record);
        }
        if (!*again)
            return std::unexpected("the copy's record cannot be written: " +
                                   again->error().localizedDescription());
        return **again;
    });
}
} // namespace

std::expected<std::string, std::string>
VelloeShowArchiveRecord(VelloeStores& stores, const std::string& identifier, VelloeArchiveShow what) {
    auto context = stores.modern->managedObjectContext();
    return context->performAndWait([&]() -> std::expected<std::string, std::string> {
        auto object = VelloeFindModernObject(*context, identifier);
        auto written = recordOf(object);
        if (!written)
            return std::unexpected(fmt::format("no note, folder, account or attachment is named \"{}\" "
                                               "(archive records are shown for those)",
                                               identifier));
        if (!*written)
            return std::unexpected("the record cannot be written: " +
                                   written->error().localizedDescription());
        if (what == VelloeArchiveShow::Record)
            return **written + "\n";
        const std::string kind = std::dynamic_pointer_cast<SVNote>(object)         ? "note"
                                 : std::dynamic_pointer_cast<SVAttachment>(object) ? "attachment"
                                                                                   : "folder";
        std::map<std::string, SVArchiveAttachmentReference> attachments;
        if (auto note = std::dynamic_pointer_cast<SVNote>(object))
            for (const auto& attachment : note->attachments())
                if (attachment && !attachment->parentAttachment() && !attachment->markedForDeletion())
                    attachments[attachment->identifier()] = {attachment->identifier(), attachment->typeUTI()};
        auto again = copiedRecord(**written, kind, attachments);
        if (!again)
            return std::unexpected(again.error());
        return differences(**written, *again);
    });
}
