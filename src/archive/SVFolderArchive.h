#pragma once
// Folder records of store folders and accounts: building one, and applying one to a folder
// found or made in an account or a parent folder.
#include "archive/SVArchiveRecords.h"
#include "archive/SVArchiveSettings.h"
#include <expected>
#include <memory>

class SVAccount;
class SVFolder;

SVFolderArchiveModel SVFolderArchiveModelFromFolder(SVFolder& folder,
                                                    const SVArchiveExporterConfiguration& configuration);
SVFolderArchiveModel SVFolderArchiveModelFromAccount(SVAccount& account,
                                                     const SVArchiveExporterConfiguration& configuration);

// In an account: a new folder, or with `retainsIdentifiers` the folder with the archived
// identifier (made top level when it can be moved, else revived) or a new one with it.
std::shared_ptr<SVFolder> SVFolderForArchivedIdentifier(const std::shared_ptr<SVAccount>& account,
                                                        const std::string& identifier,
                                                        const SVArchiveImporterConfiguration& configuration);
// In a parent folder; fails with the importer's error 2 when identifiers are kept and the
// parent's contents cannot change. A parent that takes no more subfolders is answered itself.
[[nodiscard]] std::expected<std::shared_ptr<SVFolder>, NSError>
SVFolderForArchivedIdentifier(const std::shared_ptr<SVFolder>& parent, const std::string& identifier,
                              const SVArchiveImporterConfiguration& configuration);

// Empties the subfolder order, replaces the activity records, and sets the title and note sort
// where the folder allows them.
void SVFolderArchiveModelApply(const SVFolderArchiveModel& record, SVFolder& folder);

// Whether an import may rename or move a folder (not the default folder, the trash or a smart
// folder, and not in a share the user may not change).
bool SVFolderIsRenamableByImport(const SVFolder& folder);
bool SVFolderIsMovableByImport(const SVFolder& folder);
