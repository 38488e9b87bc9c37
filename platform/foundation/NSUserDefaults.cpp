#include "foundation/NSUserDefaults.h"
#include "foundation/NSJSONCoder.h"
#include "foundation/NSString.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using json = NSJSONValue;

namespace {

// Appends "/" + `name` to the path, with one separator.
void appendPathComponent(std::string& path, std::string_view name) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
}

std::mutex configMutex;
std::string configuredDirectory; // guarded by configMutex
std::string configuredDomain;
std::shared_ptr<NSUserDefaults> standardInstance;
std::string standardInstanceDirectory; // the folder standardInstance was made for

bool isUsableSuiteName(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') {
            return false;
        }
    }
    return true;
}

// MARK: Value <-> JSON. Data, dates and dictionaries that could be taken for one of the tags are
// written as one-key objects: {"$data": base64}, {"$date": seconds since 2001}, {"$dict": {...}}.

constexpr const char* kDataTag = "$data";
constexpr const char* kDateTag = "$date";
constexpr const char* kDictTag = "$dict";

bool encode(const NSAny& value, json& out) {
    if (value.isNil()) {
        out = nullptr;
        return true;
    }
    if (auto b = value.get<bool>()) {
        out = *b;
        return true;
    }
    if (auto i = value.get<int64_t>()) {
        out = *i;
        return true;
    }
    if (auto d = value.get<double>()) {
        if (!std::isfinite(*d)) {
            return false;
        }
        out = *d;
        return true;
    }
    if (auto s = value.get<std::string>()) {
        // JSON text is UTF-8: other bytes would be stored altered.
        if (!NSIsValidUTF8(*s)) {
            return false;
        }
        out = *s;
        return true;
    }
    if (auto data = value.get<NSData>()) {
        out = json{{kDataTag, data->base64EncodedString()}};
        return true;
    }
    if (auto date = value.get<NSDate>()) {
        out = json{{kDateTag, date->timeIntervalSinceReferenceDate}};
        return true;
    }
    if (auto array = value.get<NSArray>()) {
        out = json::array();
        for (const auto& element : *array) {
            json encoded;
            if (!encode(element, encoded)) {
                return false;
            }
            out.push_back(std::move(encoded));
        }
        return true;
    }
    if (auto dictionary = value.get<NSDictionary>()) {
        json object = json::object();
        for (const auto& [key, element] : *dictionary) {
            json encoded;
            if (!NSIsValidUTF8(key) || !encode(element, encoded)) {
                return false;
            }
            object.mutableItems().emplace_back(key, std::move(encoded)); // keys are unique
        }
        if (dictionary->size() == 1 && dictionary->begin()->first.starts_with("$")) {
            out = json{{kDictTag, std::move(object)}};
        } else {
            out = std::move(object);
        }
        return true;
    }
    return false; // objects have no stored form
}

NSAny decode(const json& value) {
    if (value.isArray()) {
        NSArray array;
        for (const auto& element : value) {
            array.push_back(decode(element));
        }
        return NSAny(std::move(array));
    }
    if (!value.isObject()) {
        return NSJSONDecodeAny(value); // plain values read as JSON serialization reads them
    }
    if (value.size() == 1) {
        auto it = value.begin();
        if (it.key() == kDataTag && it->isString()) {
            if (auto data = NSData::fromBase64(it->string())) {
                return NSAny(std::move(*data));
            }
        } else if (it.key() == kDateTag && it->isNumber()) {
            return NSAny(NSDate(it->get<double>()));
        } else if (it.key() == kDictTag && it->isObject()) {
            NSDictionary dictionary;
            for (const auto& [key, member] : it->items()) {
                dictionary[key] = decode(member);
            }
            return NSAny(std::move(dictionary));
        }
    }
    NSDictionary dictionary;
    for (const auto& [key, member] : value.items()) {
        dictionary[key] = decode(member);
    }
    return NSAny(std::move(dictionary));
}

// The values of a domain's file as JSON, decoded. Values that decode to nil are left out.
void decodeDomain(const json& document, NSDictionary& out) {
    out.clear();
    for (const auto& [key, member] : document.items()) {
        NSAny value = decode(member);
        if (!value.isNil()) {
            out[key] = std::move(value);
        }
    }
}

NSUserDefaultsFileStamp stampOf(const struct stat& info) {
    NSUserDefaultsFileStamp stamp;
    stamp.exists = true;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.mtimeNanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

// The stamp of the file at `path` now (exists false when there is none).
NSUserDefaultsFileStamp stampOfPath(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? stampOf(info) : NSUserDefaultsFileStamp{};
}

enum class ReadResult { Ok, Missing, Unreadable };

// Reads the file's values into `out`. The stamp is taken from the open file, so it belongs to the
// bytes read even if the file is replaced meanwhile; the open file is handed back in `file` (-1
// when it could not be opened), for the caller to keep or close.
ReadResult readDomain(const std::string& path, NSDictionary& out, NSUserDefaultsFileStamp& stamp, int& file) {
    out.clear();
    stamp = {};
    file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    }
    struct stat info {};
    if (::fstat(file, &info) != 0) {
        return ReadResult::Unreadable;
    }
    stamp = stampOf(info);
    std::string text;
    text.resize(static_cast<size_t>(std::max<off_t>(info.st_size, 0)));
    size_t length = 0;
    while (true) {
        if (length == text.size()) {
            text.resize(text.size() + 4096); // grown since the fstat
        }
        ssize_t n = ::read(file, text.data() + length, text.size() - length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ReadResult::Unreadable;
        }
        if (n == 0) {
            break;
        }
        length += static_cast<size_t>(n);
    }
    text.resize(length);
    auto parsed = json::parse(text);
    if (!parsed || !parsed->isObject()) {
        return ReadResult::Unreadable;
    }
    decodeDomain(*parsed, out);
    return ReadResult::Ok;
}

// Writes the text next to the file and renames it over the file, so a reader sees the old or the
// new contents, never a half-written file. On success `stamp` is the new file's and `file` a
// descriptor open on it, for the caller to keep or close.
bool writeAtomically(const std::string& path, const std::string& text, NSUserDefaultsFileStamp& stamp,
                     int& file) {
    static std::atomic<uint64_t> counter{0};
    std::string temporary = fmt::format("{}.tmp.{}.{}", path, getpid(), counter.fetch_add(1));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        written += static_cast<size_t>(n);
    }
    bool ok = ::fsync(fd) == 0;
    struct stat info {};
    ok = ok && ::fstat(fd, &info) == 0;
    // The file is kept open through a second descriptor: the first one's close reports a write
    // that did not reach the disk.
    int kept = ok ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    ok = (::close(fd) == 0) && ok && kept >= 0;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        if (kept >= 0) {
            ::close(kept);
        }
        ::unlink(temporary.c_str());
        return false;
    }
    stamp = stampOf(info); // a rename keeps the inode, size and modification time
    file = kept;
    return true;
}

// An exclusive lock on "<file>.lock" for one read-change-write cycle, across processes.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        _fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (_fd >= 0) {
            while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (_fd >= 0) {
            ::flock(_fd, LOCK_UN);
            ::close(_fd);
        }
    }
    bool ok() const { return _fd >= 0; }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int _fd = -1;
};

std::optional<int64_t> parseInteger(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseDouble(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || errno != 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// MARK: - Configuration

std::string NSUserDefaults::defaultsDirectory() {
    std::string directory;
    writeDefaultsDirectory(directory);
    return directory;
}

// Asked on every read of a setting (a setting may be looked up per attachment while a note is
// laid out, and on every scroll stop): written into the caller's string, whose storage is kept
// from one read to the next.
void NSUserDefaults::writeDefaultsDirectory(std::string& out) {
    {
        std::lock_guard lock(configMutex);
        if (!configuredDirectory.empty()) {
            out.assign(configuredDirectory);
            return;
        }
    }
    if (const char* env = std::getenv("VELLOE_DEFAULTS_DIR"); env && *env) {
        out.assign(env);
        return;
    }
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        out.assign(xdg);
        appendPathComponent(out, "velloe/defaults");
        return;
    }
    const char* home = std::getenv("HOME");
    out.assign(home && *home ? home : "/tmp");
    appendPathComponent(out, ".config/velloe/defaults");
}

void NSUserDefaults::standin_setDefaultsDirectory(const std::string& path) {
    std::lock_guard lock(configMutex);
    configuredDirectory = path;
}

std::string NSUserDefaults::standardDomain() {
    std::string domain;
    writeStandardDomain(domain);
    return domain;
}

void NSUserDefaults::writeStandardDomain(std::string& out) {
    {
        std::lock_guard lock(configMutex);
        if (!configuredDomain.empty()) {
            out.assign(configuredDomain);
            return;
        }
    }
    if (const char* env = std::getenv("VELLOE_DEFAULTS_DOMAIN"); env && isUsableSuiteName(env)) {
        out.assign(env);
    } else if (program_invocation_short_name && isUsableSuiteName(program_invocation_short_name)) {
        out.assign(program_invocation_short_name);
    } else {
        out.assign("velloe");
    }
}

void NSUserDefaults::setStandardDomain(const std::string& domain) {
    std::lock_guard lock(configMutex);
    configuredDomain = isUsableSuiteName(domain) ? domain : std::string();
}

std::shared_ptr<NSUserDefaults> NSUserDefaults::standardUserDefaults() {
    // Asked per setting read: the domain and folder are checked in strings this thread keeps.
    thread_local std::string domain, directory;
    writeStandardDomain(domain);
    writeDefaultsDirectory(directory);
    std::shared_ptr<NSUserDefaults> replaced; // released outside the lock
    std::lock_guard lock(configMutex);
    if (!standardInstance || standardInstance->suiteName() != domain ||
        standardInstanceDirectory != directory) {
        replaced = std::move(standardInstance);
        standardInstance = std::make_shared<NSUserDefaults>(domain);
        standardInstanceDirectory = directory;
    }
    return standardInstance;
}

void NSUserDefaults::resetStandardUserDefaults() {
    std::shared_ptr<NSUserDefaults> old;
    std::lock_guard lock(configMutex);
    old.swap(standardInstance);
}

std::shared_ptr<NSUserDefaults> NSUserDefaults::initWithSuiteName(const std::string& suiteName) {
    if (!isUsableSuiteName(suiteName)) {
        return nullptr;
    }
    return std::make_shared<NSUserDefaults>(suiteName);
}

NSUserDefaults::NSUserDefaults(std::string suiteName) : _suiteName(std::move(suiteName)) {
}
NSUserDefaults::~NSUserDefaults() {
    if (_file >= 0) {
        ::close(_file);
    }
}

std::string NSUserDefaults::filePath() const {
    std::string path;
    writeFilePath(path);
    return path;
}

void NSUserDefaults::writeFilePath(std::string& out) const {
    writeDefaultsDirectory(out);
    appendPathComponent(out, _suiteName);
    out += ".json";
}

// MARK: - Reading

bool NSUserDefaults::storedIsCurrent(const std::string& path, const NSUserDefaultsFileStamp& now) const {
    return _loaded && _readable && now == _stamp && path == _loadedPath;
}

void NSUserDefaults::adopt(NSDictionary stored, const std::string& path, const NSUserDefaultsFileStamp& stamp,
                           int file, bool readable) {
    if (_file >= 0) {
        ::close(_file);
    }
    _file = file;
    _stored = std::move(stored);
    _stamp = stamp;
    _loaded = true;
    _readable = readable;
    _loadedPath = path;
}

void NSUserDefaults::reloadIfChanged() {
    // The folder is asked again every time (it may have been changed), into kept storage.
    std::string& path = _pathScratch;
    writeFilePath(path);
    const NSUserDefaultsFileStamp now = stampOfPath(path);
    // A file that could not be read is not read again until it changes: it reads as empty.
    if (_loaded && now == _stamp && path == _loadedPath) {
        return;
    }
    NSDictionary stored;
    NSUserDefaultsFileStamp stamp;
    int file = -1;
    ReadResult result = ReadResult::Missing;
    if (now.exists) {
        result = readDomain(path, stored, stamp, file); // an unreadable file reads as empty; it is never
                                                        // overwritten silently
    }
    // A file that could not be opened keeps the stamp it was seen with.
    adopt(std::move(stored), path, stamp.exists ? stamp : now, file, result != ReadResult::Unreadable);
}

bool NSUserDefaults::synchronize() {
    std::lock_guard lock(_mutex);
    _loaded = false;
    reloadIfChanged();
    return _readable;
}

void NSUserDefaults::registerDefaults(const NSDictionary& defaults) {
    std::lock_guard lock(_mutex);
    for (const auto& [key, value] : defaults) {
        _registered[key] = value;
    }
}

NSAny NSUserDefaults::lookup(const std::string& key) {
    reloadIfChanged();
    if (auto it = _stored.find(key); it != _stored.end()) {
        return it->second;
    }
    if (auto it = _registered.find(key); it != _registered.end()) {
        return it->second;
    }
    return NSAny();
}

NSAny NSUserDefaults::objectForKey(const std::string& key) {
    std::lock_guard lock(_mutex);
    return lookup(key);
}

bool NSUserDefaults::boolForKey(const std::string& key) {
    NSAny value = objectForKey(key);
    if (auto s = value.get<std::string>()) {
        // "YES", "true" (any case) and numbers other than 0 read as true.
        std::string lower;
        for (char c : *s) {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (lower == "yes" || lower == "true") {
            return true;
        }
        auto number = parseDouble(*s);
        return number && *number != 0;
    }
    return value.boolValue(false);
}

int64_t NSUserDefaults::integerForKey(const std::string& key) {
    NSAny value = objectForKey(key);
    if (auto s = value.get<std::string>()) {
        return parseInteger(*s).value_or(0);
    }
    return value.integerValue(0);
}

double NSUserDefaults::doubleForKey(const std::string& key) {
    NSAny value = objectForKey(key);
    if (auto s = value.get<std::string>()) {
        return parseDouble(*s).value_or(0);
    }
    return value.doubleValue(0);
}

std::optional<std::string> NSUserDefaults::stringForKey(const std::string& key) {
    NSAny value = objectForKey(key);
    if (auto s = value.get<std::string>()) {
        return *s;
    }
    if (auto b = value.get<bool>()) {
        return std::string(*b ? "1" : "0");
    }
    if (auto i = value.get<int64_t>()) {
        return fmt::format("{}", *i);
    }
    if (auto d = value.get<double>()) {
        return fmt::format("{}", *d);
    }
    return std::nullopt;
}

std::optional<NSData> NSUserDefaults::dataForKey(const std::string& key) {
    NSAny value = objectForKey(key);
    if (auto data = value.get<NSData>()) {
        return *data;
    }
    return std::nullopt;
}

std::optional<NSDate> NSUserDefaults::dateForKey(const std::string& key) {
    return objectForKey(key).date();
}

std::optional<NSArray> NSUserDefaults::arrayForKey(const std::string& key) {
    NSAny value = objectForKey(key);
    if (auto array = value.array()) {
        return *array;
    }
    return std::nullopt;
}

std::optional<NSDictionary> NSUserDefaults::dictionaryForKey(const std::string& key) {
    NSAny value = objectForKey(key);
    if (auto dictionary = value.dictionary()) {
        return *dictionary;
    }
    return std::nullopt;
}

NSDictionary NSUserDefaults::dictionaryRepresentation() {
    std::lock_guard lock(_mutex);
    reloadIfChanged();
    NSDictionary all = _registered;
    for (const auto& [key, value] : _stored) {
        all[key] = value;
    }
    return all;
}

NSDictionary NSUserDefaults::persistentDomain() {
    std::lock_guard lock(_mutex);
    reloadIfChanged();
    return _stored;
}

// MARK: - Writing

bool NSUserDefaults::setObject(const NSAny& value, const std::string& key) {
    return store(NSDictionary{{key, value}});
}

bool NSUserDefaults::setValuesForKeysWithDictionary(const NSDictionary& values) {
    return store(values);
}

bool NSUserDefaults::store(const NSDictionary& values) {
    for (const auto& [key, value] : values) {
        json encodedValue;
        if (!NSIsValidUTF8(key) || (!value.isNil() && !encode(value, encodedValue))) {
            return false;
        }
    }
    std::lock_guard lock(_mutex);
    const std::string path = filePath();
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    FileLock fileLock(path);
    if (!fileLock.ok()) {
        return false;
    }
    // Start from what is on disk now, so that another process's writes are kept: the values this
    // instance read or wrote last, while the file is still that one (writers replace it under the
    // lock held here), else the file read again.
    NSDictionary current;
    if (storedIsCurrent(path, stampOfPath(path))) {
        current = _stored;
    } else {
        NSUserDefaultsFileStamp stamp;
        int file = -1;
        if (readDomain(path, current, stamp, file) == ReadResult::Unreadable && fs::exists(path, error)) {
            // Keep the damaged file for inspection rather than overwriting it unseen.
            fs::rename(path, path + ".corrupt", error);
            current.clear();
            if (file >= 0) {
                ::close(file);
            }
            adopt({}, path, {}, -1, true);
        } else {
            adopt(current, path, stamp, file, true);
        }
    }
    bool changed = false;
    for (const auto& [key, value] : values) {
        auto found = current.find(key);
        if (value.isNil()) {
            if (found != current.end()) {
                current.erase(found);
                changed = true;
            }
        } else if (found == current.end() || !(found->second == value) ||
                   found->second.storage().index() != value.storage().index()) {
            current[key] = value;
            changed = true;
        }
    }
    if (!changed) {
        return true;
    }
    json document = json::object();
    for (const auto& [storedKey, storedValue] : current) {
        json encoded;
        if (encode(storedValue, encoded)) {
            document.mutableItems().emplace_back(storedKey, std::move(encoded)); // keys are unique
        }
    }
    NSUserDefaultsFileStamp stamp;
    int file = -1;
    if (!writeAtomically(path, document.dump(2) + "\n", stamp, file)) {
        return false;
    }
    // What a read of the new file would find: the document decoded as a read decodes it.
    NSDictionary written;
    decodeDomain(document, written);
    adopt(std::move(written), path, stamp, file, true);
    return true;
}
