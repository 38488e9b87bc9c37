#pragma once
// A bundle is a resource folder:
//   <path>/Info.json                         the info dictionary (JSON object)
//   <path>/<lang>.lproj/<Table>.strings      string tables ("key" = "value"; with /* */ and //
//   <path>/<lang>.lproj/<Table>.json         comments), or the same table as a JSON object
//   <path>/<resource files>                  resources, also localised under <lang>.lproj/
// A bundle may also be built in memory (info dictionary and string tables given in code), which
// is how programs carry their resources when they have no folder.
//
// String lookup: the key in the table of the first preferred language the bundle has, then of
// the development language ("CFBundleDevelopmentRegion", default "en"), then "Base"; without a
// translation the value (when not empty) or else the key itself.
#include "foundation/NSAny.h"
#include "foundation/NSObject.h"
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using NSStringTable = std::map<std::string, std::string>;

extern const std::string NSBundleIdentifierKey;
extern const std::string NSBundleNameKey;
extern const std::string NSBundleDisplayNameKey;
extern const std::string NSBundleVersionKey;
extern const std::string NSBundleShortVersionStringKey;
extern const std::string NSBundleDevelopmentRegionKey;

class NSBundle : public NSObject {
public:
    // A bundle over a folder; nullptr when the folder does not exist. Info.json is read now
    // (a malformed one reads as an empty info dictionary), string tables on first use.
    static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);
    // A bundle held in memory.
    static std::shared_ptr<NSBundle> bundleWithInfoDictionary(NSDictionary info);
    // Bundles made so far, by identifier.
    static std::shared_ptr<NSBundle> bundleWithIdentifier(const std::string& identifier);

    // The program's bundle: set by the program (or a test); until then the folder named by
    // $VELLOE_MAIN_BUNDLE, else the executable's folder. Never nullptr.
    static std::shared_ptr<NSBundle> mainBundle();
    static void setMainBundle(std::shared_ptr<NSBundle> bundle); // nullptr: back to the default

    const std::string& bundlePath() const { return _path; } // empty for a bundle in memory
    std::string resourcePath() const { return _path; }
    std::optional<std::string> bundleIdentifier() const;
    const NSDictionary& infoDictionary() const { return _info; }
    NSAny objectForInfoDictionaryKey(const std::string& key) const;
    std::string developmentLocalization() const;
    // Languages with a .lproj folder or table in memory.
    std::vector<std::string> localizations() const;
    // The bundle's localisations in the order the lookup tries them.
    std::vector<std::string> preferredLocalizations() const;

    // Path of "<name>.<type>" (type may be empty or given in the name) in the folder, the
    // subdirectory, or a preferred localisation's .lproj; nullopt when missing.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                               std::string_view subdirectory = {}) const;

    // Table "" means "Localizable". See the lookup order above.
    std::string localizedStringForKey(std::string_view key, std::string_view value = {},
                                      std::string_view table = {}) const;

    // Adds (or replaces) entries of a string table in memory for a language.
    void addStrings(const std::string& language, const std::string& table, const NSStringTable& strings);
    // Forgets tables read from files, and which localization folders the bundle has, so both are
    // read again on next use.
    void reloadStringTables();

    std::string description() const override;

    // Parses the text of a .strings table; nullopt when it is malformed.
    static std::optional<NSStringTable> parseStringsTable(std::string_view text);

    NSBundle() = default;

private:
    const NSStringTable* tableFor(const std::string& language, const std::string& table) const;

    std::string _path;
    NSDictionary _info;
    mutable std::mutex _mutex;
    // language -> table -> strings; a table read from disk that does not exist is cached empty.
    mutable std::map<std::string, std::map<std::string, NSStringTable>> _tables;
    // The bundle's <language>.lproj folders, listed on first use: every localized string asks.
    mutable std::optional<std::set<std::string>> _folderLocalizations;
    std::map<std::string, std::map<std::string, NSStringTable>> _memoryTables;
    // The last order preferredLocalizations() made, with the preferred languages it was made for:
    // every localized string asks for it. `generation` counts the changes to the bundle's
    // localizations (addStrings, reloadStringTables), which make it stale.
    struct PreferredOrder {
        std::vector<std::string> languages;
        std::vector<std::string> order;
    };
    mutable std::optional<PreferredOrder> _preferredOrder;
    uint64_t _localizationsGeneration = 0;
};

// Looks the English text up in the main bundle's default table; the comment is for translators.
std::string NSLocalizedString(std::string_view key, std::string_view comment = {});
std::string NSLocalizedStringFromTable(std::string_view key, std::string_view table,
                                       std::string_view comment = {});
std::string NSLocalizedStringFromTableInBundle(std::string_view key, std::string_view table,
                                               const NSBundle& bundle, std::string_view comment = {});
std::string NSLocalizedStringWithDefaultValue(std::string_view key, std::string_view table,
                                              const NSBundle& bundle, std::string_view value,
                                              std::string_view comment = {});
