#pragma once
// velloe-archive: exports store objects into an archive package, lists a package and imports
// one, as the host application would. Each writes its output (readable text, escaped as
// VelloeHostPrintText escapes it, or one JSON object) to a stream as it goes, a package of many
// notes never held as one text, or answers one line of error having written nothing; the forms
// without a stream answer the whole output.
#include "VelloeStoreStores.h"
#include <cstddef>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The package is made in the caches folder ($XDG_CACHE_HOME/velloe/Archives/<UUID>/); with
// `destination` it is moved there instead: the destination must be free or hold a package, which
// is replaced once the new one is whole; anything else there is refused and left alone. Prints
// the package's path, its tree and what was left out (a locked note's attachments, a table that
// cannot be read whole). `incomplete` is set when the package lacks something the store holds
// that the export was to carry (a table it could not read).
[[nodiscard]] std::expected<void, std::string>
VelloeArchiveExport(VelloeStores& stores, const std::vector<std::string>& identifiers,
                    const std::optional<std::string>& destination, bool json, std::ostream& out,
                    bool* incomplete = nullptr);
[[nodiscard]] std::expected<std::string, std::string>
VelloeArchiveExport(VelloeStores& stores, const std::vector<std::string>& identifiers,
                    const std::optional<std::string>& destination, bool json, bool* incomplete = nullptr);
// The package's reference tree.
[[nodiscard]] std::expected<void, std::string> VelloeArchiveList(const std::string& packagePath, bool json,
                                                                 std::ostream& out);
[[nodiscard]] std::expected<std::string, std::string> VelloeArchiveList(const std::string& packagePath,
                                                                        bool json);
// Imports into the folder with the identifier, else into the default account. Prints the objects
// made and the objects that failed with their errors; fails only when the whole import failed.
// `leftOut` is set to the number of the package's entries named under the errors (an entry that
// could not be read or was refused, what was left out of one, records merged into one): what
// was made stays made, but the import is not whole.
[[nodiscard]] std::expected<void, std::string>
VelloeArchiveImport(VelloeStores& stores, const std::string& packagePath,
                    const std::optional<std::string>& folderIdentifier, bool json, std::ostream& out,
                    size_t* leftOut = nullptr);
[[nodiscard]] std::expected<std::string, std::string>
VelloeArchiveImport(VelloeStores& stores, const std::string& packagePath,
                    const std::optional<std::string>& folderIdentifier, bool json, size_t* leftOut = nullptr);
