/*
 * Finds resources and translated strings for bundles that are backed by a folder or held only in
 * memory. A string lookup first settles a language order, then for each language tries the tables
 * added in memory before the one read from the folder, which StringsScanner or the JSON parser
 * fills on first use. A process-wide registry holds the main bundle strongly and identified
 * bundles weakly, under its own mutex. Each bundle guards its caches with a second, non-recursive
 * mutex, so methods that lock must not be called while it is held. A generation counter keeps a
 * language order computed outside that lock from being cached once it is stale.
 */
#include "foundation/NSBundle.h"
#include "foundation/ConstantInitialization.h"

#include "foundation/NSJSON.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSLocale.h"
#include "foundation/NSProcessInfo.h"
#include "foundation/NSString.h"
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kDefaultTable = "Localizable";
constexpr std::string_view kInfoFile = "Info.json";

// Returns nullopt for a missing path, a directory or a file that cannot be opened. An empty file
// gives an empty string instead, so callers can tell "no file" from "nothing in it"; tableFor()
// relies on that to choose between its two formats.
std::optional<std::string> readFile(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::nullopt;
    // Binary mode keeps the bytes as stored, without line-end translation on platforms that do it.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

struct BundleRegistry {
    std::mutex mutex;
    // A strong reference: the main bundle lives until setMainBundle() replaces it or the process
    // ends.
    std::shared_ptr<NSBundle> main;
    // Weak references, so being listed here does not keep a bundle alive. An expired entry stays
    // until a bundle with the same identifier overwrites it.
    std::map<std::string, std::weak_ptr<NSBundle>> byIdentifier;
};
BundleRegistry& registry() {
    // Built on the first call, so code running during static initialization can use it, and the
    // language makes that construction thread-safe.
    static BundleRegistry r;
    return r;
}

// Bundles without an identifier are not listed. When two share one, the later registration
// replaces the earlier. It takes the registry mutex, so no caller may already hold it.
void registerBundle(const std::shared_ptr<NSBundle>& bundle) {
    if (auto identifier = bundle->bundleIdentifier()) {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.byIdentifier[*identifier] = bundle;
    }
}

// Makes both separator styles compare equal: "pt_BR" becomes "pt-BR". Letter case is left alone,
// so "pt-br" would still differ.
std::string normalizeLanguage(std::string language) {
    std::replace(language.begin(), language.end(), '_', '-');
    return language;
}

// Strings-table scanner: "key" = "value"; with comments; bare words allowed as in old plists.
class StringsScanner {
public:
    explicit StringsScanner(std::string_view text) : _text(text) {
        if (_text.starts_with("\xEF\xBB\xBF"))
            _pos = 3; // byte order mark
    }

    // Reads one entry per turn and succeeds only if the text ends between entries; any malformed
    // entry discards the whole table. A key that occurs twice keeps its last value.
    std::optional<NSStringTable> parse() {
        NSStringTable table;
        while (true) {
            if (!skipSpace())
                return std::nullopt;
            if (_pos >= _text.size())
                return table;
            auto key = token();
            if (!key)
                return std::nullopt;
            if (!skipSpace())
                return std::nullopt;
            std::string value;
            if (peek() == '=') {
                ++_pos;
                if (!skipSpace())
                    return std::nullopt;
                auto v = token();
                if (!v)
                    return std::nullopt;
                value = *v;
                if (!skipSpace())
                    return std::nullopt;
            } else {
                value = *key; // "key"; alone maps the key to itself
            }
            if (peek() != ';')
                return std::nullopt;
            ++_pos;
            table[*key] = value;
        }
    }

private:
    // The '\0' at the end of the text matches none of the characters callers test for, so they
    // need no bounds check of their own.
    char peek() const { return _pos < _text.size() ? _text[_pos] : '\0'; }

    // Skips white space and comments; false on an unterminated comment.
    bool skipSpace() {
        while (_pos < _text.size()) {
            char c = _text[_pos];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++_pos;
            } else if (_text.substr(_pos).starts_with("//")) {
                auto end = _text.find('\n', _pos);
                _pos = end == std::string_view::npos ? _text.size() : end + 1;
            } else if (_text.substr(_pos).starts_with("/*")) {
                auto end = _text.find("*/", _pos + 2);
                if (end == std::string_view::npos)
                    return false;
                _pos = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // Comments are recognised only between tokens. As '/' may be part of a bare word, a//b is read
    // as one word of four characters, not as a followed by a comment.
    std::optional<std::string> token() {
        if (peek() == '"')
            return quoted();
        std::string word;
        while (_pos < _text.size()) {
            char c = _text[_pos];
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can hold for bytes above 127.
            if (std::isalnum(static_cast<unsigned char>(c)) ||
                std::string_view("_$+/:.-").find(c) != std::string_view::npos) {
                word += c;
                ++_pos;
            } else {
                break;
            }
        }
        if (word.empty())
            return std::nullopt;
        return word;
    }

    // Reads exactly four hex digits, high digit first: "00e9" gives 0xE9. On a bad digit the
    // position has already moved, so a caller that wants to go on must restore it.
    std::optional<uint32_t> hex4() {
        if (_pos + 4 > _text.size())
            return std::nullopt;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = _text[_pos++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    std::optional<std::string> quoted() {
        ++_pos; // opening quote
        std::string out;
        while (_pos < _text.size()) {
            char c = _text[_pos++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character has nothing to escape, so the string counts as
            // unterminated.
            if (_pos >= _text.size())
                return std::nullopt;
            char e = _text[_pos++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case 'u':
            case 'U': {
                auto unit = hex4();
                if (!unit)
                    return std::nullopt;
                uint32_t cp = *unit;
                // A surrogate pair written as two escapes.
                if (cp >= 0xD800 && cp <= 0xDBFF && _text.substr(_pos).size() >= 6 && _text[_pos] == '\\' &&
                    (_text[_pos + 1] == 'U' || _text[_pos + 1] == 'u')) {
                    // Remembered so that a second escape which is not a low surrogate can be read
                    // again by the main loop as a character of its own.
                    size_t save = _pos;
                    _pos += 2;
                    auto low = hex4();
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        // Each half carries ten bits. For D83D and DE00 that is 0x10000 + (0x3D <<
                        // 10) + 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    } else {
                        _pos = save;
                    }
                }
                NSAppendUTF8(out, cp);
                break;
            }
            default:
                out += e;
                break; // \" \\ \' and anything else stand for themselves
            }
        }
        return std::nullopt; // unterminated
    }

    std::string_view _text;
    size_t _pos = 0;
};
} // namespace

std::optional<NSStringTable> NSBundle::parseStringsTable(std::string_view text) {
    return StringsScanner(text).parse();
}

// The path is stored absolute and normalized, so a later change of working directory does not
// affect lookups.
std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
    std::error_code error;
    if (path.empty() || !fs::is_directory(path, error))
        return nullptr;
    auto bundle = std::make_shared<NSBundle>();
    bundle->_path = fs::absolute(path, error).lexically_normal().string();
    // Normalizing "/a/b/" keeps the final slash, so it is cut here; the size test leaves the root
    // "/" whole.
    if (bundle->_path.size() > 1 && bundle->_path.back() == '/')
        bundle->_path.pop_back();
    if (auto text = readFile(fs::path(path) / kInfoFile)) {
        auto info = NSJSONSerialization::JSONObjectWithString(*text);
        if (info && info->dictionary())
            bundle->_info = *info->dictionary();
    }
    // Must come after _info is filled, because the registry key is read from it.
    registerBundle(bundle);
    return bundle;
}

// With _path left empty, the folder listing, pathForResource() and tableFor() find nothing, so
// strings come from addStrings() alone.
std::shared_ptr<NSBundle> NSBundle::bundleWithInfoDictionary(NSDictionary info) {
    auto bundle = std::make_shared<NSBundle>();
    bundle->_info = std::move(info);
    registerBundle(bundle);
    return bundle;
}

std::shared_ptr<NSBundle> NSBundle::bundleWithIdentifier(const std::string& identifier) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.byIdentifier.find(identifier);
    // lock() also gives nullptr when the bundle was registered but has since been destroyed.
    return it == r.byIdentifier.end() ? nullptr : it->second.lock();
}

// Tries the environment's folder, then the executable's, then an empty bundle in memory, so a
// failed step falls through to the next.
std::shared_ptr<NSBundle> NSBundle::mainBundle() {
    auto& r = registry();
    {
        // The lock ends with this block because the factories below call registerBundle(), which
        // takes the same mutex; holding it across them would deadlock.
        std::lock_guard lock(r.mutex);
        if (r.main)
            return r.main;
    }
    std::shared_ptr<NSBundle> bundle;
    auto& info = NSProcessInfo::processInfo();
    if (auto path = info.environmentValue("VELLOE_MAIN_BUNDLE"); path && !path->empty()) {
        bundle = bundleWithPath(*path);
    }
    if (!bundle) {
        auto executable = info.executablePath();
        if (!executable.empty())
            bundle = bundleWithPath(fs::path(executable).parent_path().string());
    }
    if (!bundle)
        bundle = bundleWithInfoDictionary({});
    std::lock_guard lock(r.mutex);
    // Another thread may have set the main bundle while this one was being built. The first one
    // stored wins, so all callers get the same object.
    if (!r.main)
        r.main = bundle;
    return r.main;
}

void NSBundle::setMainBundle(std::shared_ptr<NSBundle> bundle) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.main = std::move(bundle);
}

std::optional<std::string> NSBundle::bundleIdentifier() const {
    return objectForInfoDictionaryKey(NSBundleIdentifierKey).string();
}

NSAny NSBundle::objectForInfoDictionaryKey(const std::string& key) const {
    return NSDictionaryValue(_info, key);
}

std::string NSBundle::developmentLocalization() const {
    auto region = objectForInfoDictionaryKey(NSBundleDevelopmentRegionKey).string();
    return region && !region->empty() ? *region : "en";
}

// Folder names are listed once and cached until reloadStringTables(); memory languages are merged
// in on each call. The set removes duplicates and leaves the result sorted.
std::vector<std::string> NSBundle::localizations() const {
    std::lock_guard lock(_mutex);
    if (!_folderLocalizations) {
        _folderLocalizations.emplace();
        std::error_code error;
        if (!_path.empty()) {
            for (fs::directory_iterator it(_path, error), end; !error && it != end; it.increment(error)) {
                auto name = it->path().filename().string();
                // ".lproj" has six characters, so the size test skips a folder with no language
                // before the suffix: "fr.lproj" gives "fr", ".lproj" gives nothing.
                if (name.size() > 6 && name.ends_with(".lproj") && it->is_directory(error))
                    _folderLocalizations->insert(name.substr(0, name.size() - 6));
            }
        }
    }
    std::set<std::string> languages = *_folderLocalizations;
    for (const auto& [language, tables] : _memoryTables)
        languages.insert(language);
    return {languages.begin(), languages.end()};
}

// With preferred languages {"de-CH"}, folders de, en and Base and no development region, the order
// is de, en, Base. The result is cached together with the preferred languages it was made for, so
// a change of those rebuilds it.
std::vector<std::string> NSBundle::preferredLocalizations() const {
    auto preferredLanguages = NSLocale::preferredLanguages();
    uint64_t generation;
    {
        std::lock_guard lock(_mutex);
        if (_preferredOrder && _preferredOrder->languages == preferredLanguages)
            return _preferredOrder->order;
        // Noted before the lock is dropped, to detect a change made while the order is being
        // computed. The lock must go because localizations() takes it again.
        generation = _localizationsGeneration;
    }
    auto available = localizations();
    std::vector<std::string> result;
    auto add = [&](const std::string& language) {
        if (std::find(result.begin(), result.end(), language) == result.end())
            result.push_back(language);
    };
    // Returns the bundle's own spelling, not the wanted one, since the result is used as a folder
    // name and as a table key.
    auto findAvailable = [&](const std::string& wanted) -> std::optional<std::string> {
        for (const auto& language : available) {
            if (normalizeLanguage(language) == normalizeLanguage(wanted))
                return language;
        }
        return std::nullopt;
    };
    for (const auto& preferred : preferredLanguages) {
        if (auto exact = findAvailable(preferred))
            add(*exact);
        auto normalized = normalizeLanguage(preferred);
        // Only the part before the first dash is tried as the fallback: "zh-Hant-TW" is looked up
        // as itself and then as "zh".
        if (auto dash = normalized.find('-'); dash != std::string::npos) {
            if (auto base = findAvailable(normalized.substr(0, dash)))
                add(*base);
        }
    }
    auto development = developmentLocalization();
    // The development language is listed even when the bundle has no localization for it; lookups
    // there simply find nothing.
    add(findAvailable(development).value_or(development));
    if (auto base = findAvailable("Base"))
        add(*base);
    std::lock_guard lock(_mutex);
    // Kept unless the localizations changed while it was made.
    if (generation == _localizationsGeneration)
        _preferredOrder = PreferredOrder{std::move(preferredLanguages), result};
    return result;
}

std::optional<std::string> NSBundle::pathForResource(std::string_view name, std::string_view type,
                                                     std::string_view subdirectory) const {
    if (_path.empty() || name.empty())
        return std::nullopt;
    // Resource names come from code; refuse anything that walks out of the bundle.
    for (auto part : {name, type, subdirectory}) {
        // This is a plain substring test, so a name such as "a..b" is refused too.
        if (part.find("..") != std::string_view::npos)
            return std::nullopt;
    }
    if (!type.empty() && type.front() == '.')
        type.remove_prefix(1);
    // Name "icon" with type "png" or ".png" gives "icon.png"; with no type the name is used as it
    // stands.
    std::string file = type.empty() ? std::string(name) : fmt::format("{}.{}", name, type);
    fs::path root(_path);
    fs::path sub(subdirectory);
    // The unlocalized file comes first and hides any localized one of the same name. For each
    // language the .lproj folder is then tried inside the subdirectory and around it.
    std::vector<fs::path> candidates{root / sub / file};
    for (const auto& language : preferredLocalizations()) {
        candidates.push_back(root / sub / (language + ".lproj") / file);
        candidates.push_back(root / (language + ".lproj") / sub / file);
    }
    std::error_code error;
    for (const auto& candidate : candidates) {
        if (fs::exists(candidate, error))
            return candidate.lexically_normal().string();
    }
    return std::nullopt;
}

// The pointer refers to a map node, which later insertions do not move, but reloadStringTables()
// destroys it. Use it only while _mutex is held.
const NSStringTable* NSBundle::tableFor(const std::string& language, const std::string& table) const {
    // Called with _mutex held. The table read from the bundle's folder (cached).
    if (_path.empty())
        return nullptr;
    auto& cache = _tables[language];
    auto cached = cache.find(table);
    if (cached == cache.end()) {
        NSStringTable strings;
        fs::path folder = fs::path(_path) / (language + ".lproj");
        // An existing .strings file decides the matter: if it is malformed the table is empty, and
        // the .json file is not consulted.
        if (auto text = readFile(folder / (table + ".strings"))) {
            strings = parseStringsTable(*text).value_or(NSStringTable{});
        } else if (auto json = readFile(folder / (table + ".json"))) {
            if (auto parsed = NSJSONValue::parse(*json)) {
                for (const auto& [key, value] : parsed->items()) {
                    // Values that are not strings are skipped, and such keys count as
                    // untranslated.
                    if (value.isString())
                        strings[key] = value.string();
                }
            }
        }
        // Stored even when empty, so a missing file is not looked for on every lookup.
        cached = cache.emplace(table, std::move(strings)).first;
    }
    return &cached->second;
}

std::string NSBundle::localizedStringForKey(std::string_view key, std::string_view value,
                                            std::string_view table) const {
    std::string tableName(table.empty() ? kDefaultTable : table);
    std::string keyText(key);
    if (!keyText.empty()) {
        // Fetched before locking, because preferredLocalizations() takes the same mutex.
        auto languages = preferredLocalizations();
        std::lock_guard lock(_mutex);
        for (const auto& language : languages) {
            // Entries added in memory win over the folder's.
            if (auto lang = _memoryTables.find(language); lang != _memoryTables.end()) {
                if (auto t = lang->second.find(tableName); t != lang->second.end()) {
                    if (auto it = t->second.find(keyText); it != t->second.end())
                        return it->second;
                }
            }
            // Reached per key, so a memory table that lacks the key does not hide the folder's
            // entry for that language.
            if (const NSStringTable* strings = tableFor(language, tableName)) {
                if (auto it = strings->find(keyText); it != strings->end())
                    return it->second;
            }
        }
    }
    // An empty key skips the search and ends here too, giving the value or an empty string.
    return value.empty() ? keyText : std::string(value);
}

void NSBundle::addStrings(const std::string& language, const std::string& table,
                          const NSStringTable& strings) {
    std::lock_guard lock(_mutex);
    // Only a language new to the memory tables can change the lookup order, so adding entries to a
    // known one keeps the cached order.
    if (!_memoryTables.contains(language)) {
        ++_localizationsGeneration;
        _preferredOrder.reset();
    }
    auto& target = _memoryTables[language][table.empty() ? std::string(kDefaultTable) : table];
    // Entries are merged one by one: keys already in the table but absent from the argument stay.
    for (const auto& [key, value] : strings)
        target[key] = value;
}

// Tables added in memory are kept. Raising the generation also stops an order being computed right
// now in another thread from being cached.
void NSBundle::reloadStringTables() {
    std::lock_guard lock(_mutex);
    _tables.clear();
    _folderLocalizations.reset();
    ++_localizationsGeneration;
    _preferredOrder.reset();
}

std::string NSBundle::description() const {
    return fmt::format("NSBundle <{}>{}", _path.empty() ? "(in memory)" : _path,
                       bundleIdentifier() ? " (" + *bundleIdentifier() + ")" : "");
}

// The unnamed last argument is ignored. As no default value is passed on, an untranslated key
// comes back as itself; the two functions below behave the same way.
std::string NSLocalizedString(std::string_view key, std::string_view) {
    return NSBundle::mainBundle()->localizedStringForKey(key, {}, {});
}

std::string NSLocalizedStringFromTable(std::string_view key, std::string_view table, std::string_view) {
    return NSBundle::mainBundle()->localizedStringForKey(key, {}, table);
}

std::string NSLocalizedStringFromTableInBundle(std::string_view key, std::string_view table,
                                               const NSBundle& bundle, std::string_view) {
    return bundle.localizedStringForKey(key, {}, table);
}

// Unlike the functions above, this one passes a value on, and it is returned when no table has the
// key.
std::string NSLocalizedStringWithDefaultValue(std::string_view key, std::string_view table,
                                              const NSBundle& bundle, std::string_view value,
                                              std::string_view) {
    return bundle.localizedStringForKey(key, value, table);
}

// The constants NSBundle.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSBundleIdentifierKey = "CFBundleIdentifier";
VELLOE_CONSTANT_INIT const std::string NSBundleNameKey = "CFBundleName";
VELLOE_CONSTANT_INIT const std::string NSBundleDisplayNameKey = "CFBundleDisplayName";
VELLOE_CONSTANT_INIT const std::string NSBundleVersionKey = "CFBundleVersion";
VELLOE_CONSTANT_INIT const std::string NSBundleShortVersionStringKey = "CFBundleShortVersionString";
// developmentLocalization() reads this entry and uses "en" when it is absent or empty.
VELLOE_CONSTANT_INIT const std::string NSBundleDevelopmentRegionKey = "CFBundleDevelopmentRegion";
