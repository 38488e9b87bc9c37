#pragma once
// A package of one note holding a table of one row by N cells (or one column of N rows), exported
// from a store made for it in a folder of its own (removed with it); the table is written as an
// import writes one (SVTableStoredFormWriter), cell by cell. The table benchmarks import it.
#include "archive/SVArchivable.h"
#include "archive/SVArchiveExporter.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

void velloe_sharedRegisterClasses();

// A package of one note holding a table of one row by `cells` cells (or, `tall`, one column of
// `cells` rows); the store it was made in stays beside it.
struct TableArchivePackage {
    std::filesystem::path root;
    NSURL package;
    uintmax_t recordBytes = 0; // the table's record in the package
    size_t storedBytes = 0;    // the table's stored form
    std::string noteSearchIdentifier;

    // `shortTexts`: cells of at most two digits (a record of some 37 MB at the cell limit, where
    // cells "r.<n>" make one of some 67 MB); each cell is one run of text.
    explicit TableArchivePackage(NSUInteger cells, bool tall = false, bool shortTexts = false) {
        velloe_sharedRegisterClasses();
        root =
            std::filesystem::temp_directory_path() / ("velloe-bench-table-import-" + NSUUID().UUIDString());
        std::filesystem::create_directories(root / "cache");
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        SVNoteContextConfiguration configuration;
        configuration.storeDirectory = (root / "store").string();
        auto store = SVNoteContext::make(0, configuration);
        auto context = store->managedObjectContext();
        SVStoreObjectReference note;
        context->performBlockAndWait([&] {
            store->addOrDeleteLocalAccountIfNecessary();
            auto made = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
            auto attachment = made->addAttachmentWithUTI(kSVUTITable);
            // Written as an import writes a table: a table of a million cells made cell by cell
            // through the table's own edits would take minutes before anything is measured.
            SVTableStoredFormWriter table(tall ? 1 : cells, tall ? cells : 1);
            std::string summary;
            for (NSUInteger c = 0; c < cells; ++c) {
                const std::string text = shortTexts ? std::to_string(c % 100) : "r." + std::to_string(c);
                table.setCell(tall ? 0 : c, tall ? c : 0, NSAttributedString(text));
                summary += (c > 0 ? (tall ? "\n" : "\t") : "") + text;
            }
            NSData stored = std::move(table).finish(false);
            storedBytes = stored.length();
            SVSetTableDataOfAttachment(*attachment, std::move(stored), summary);
            NSMutableAttributedString text(NSAttributedString("Wide\n"));
            text.appendAttributedString(SVNote::attributedStringForAttachment(*attachment, {}));
            made->setAttributedString(NSAttributedString(text));
            (void)context->save();
            note = *SVStoreObjectReferenceForObject(made, true);
            noteSearchIdentifier = SVSearchIndexer::searchableItemIdentifierForObject(*made).value_or("");
        });
        SVArchiveExporter exporter(std::make_shared<SVModernObjectProvider>(context),
                                   SVArchiveExporterConfiguration{}, SVArchiveFileManager::defaultManager());
        package = *exporter.createArchive({note});
        for (const auto& entry : std::filesystem::recursive_directory_iterator(package.path()))
            if (entry.is_regular_file() && entry.path().filename() == "info.json")
                recordBytes = std::max(recordBytes, entry.file_size());
    }
    ~TableArchivePackage() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};
