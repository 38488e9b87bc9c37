#pragma once
// User defaults: values by key in a named domain (a suite), persisted as one JSON file per
// suite in the defaults folder.
//
// The folder is what standin_setDefaultsDirectory() set, else $VELLOE_DEFAULTS_DIR, else
// $XDG_CONFIG_HOME/velloe/defaults (~/.config/velloe/defaults). Every write goes to disk at once
// (read, change, atomic replace, under a file lock), and reads notice when the file was replaced,
// so two processes, or two instances for one suite, see each other's writes.
//
// Registered defaults answer for keys without a stored value; they are kept in memory only, per
// instance. Values are NSAny: booleans, numbers, strings, data, dates, arrays and dictionaries of
// those. Objects cannot be stored.
#include "foundation/NSAny.h"
#include "foundation/NSObject.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The identity of a defaults file as it was read or written: device, inode, size, modification time.
struct NSUserDefaultsFileStamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeNanoseconds = 0;
    bool exists = false;
    bool operator==(const NSUserDefaultsFileStamp&) const = default;
};

class NSUserDefaults : public NSObject {
public:
    // The process's own domain (see setStandardDomain()).
    static std::shared_ptr<NSUserDefaults> standardUserDefaults();
    // A named suite: an application group ("group.<identifier>"), another application's
    // preferences domain (its bundle identifier), or any other name. Answers nullptr for names that cannot be
    // a file name (empty, "." or "..", path separators, control characters) so a name from outside cannot
    // reach other files.
    static std::shared_ptr<NSUserDefaults> initWithSuiteName(const std::string& suiteName);

    // The domain of standardUserDefaults(): what a program set (its bundle identifier), else
    // $VELLOE_DEFAULTS_DOMAIN, else the process's name. Changing it makes standardUserDefaults() answer a new
    // instance.
    static std::string standardDomain();
    static void setStandardDomain(const std::string& domain);

    // The folder of the JSON files. An empty path goes back to the environment / default.
    static std::string defaultsDirectory();
    static void standin_setDefaultsDirectory(const std::string& path);
    // Forgets the shared standard instance (tests, after changing the folder).
    static void resetStandardUserDefaults();

    explicit NSUserDefaults(std::string suiteName);
    ~NSUserDefaults() override;

    const std::string& suiteName() const { return _suiteName; }
    // Path of this suite's file.
    std::string filePath() const;

    // Registered values answer when nothing is stored; they are never written.
    void registerDefaults(const NSDictionary& defaults);

    // The stored value, else the registered one, else nil.
    NSAny objectForKey(const std::string& key);
    bool boolForKey(const std::string& key);
    int64_t integerForKey(const std::string& key);
    double doubleForKey(const std::string& key);
    double floatForKey(const std::string& key) { return doubleForKey(key); }
    // nullopt / nullptr when the value is missing or of another kind. A string answers for
    // stringForKey also when the value is a number (its text), as on the platform.
    std::optional<std::string> stringForKey(const std::string& key);
    std::optional<NSData> dataForKey(const std::string& key);
    std::optional<NSDate> dateForKey(const std::string& key);
    std::optional<NSArray> arrayForKey(const std::string& key);
    std::optional<NSDictionary> dictionaryForKey(const std::string& key);

    // Stores a value (nil removes the key). Answers false, storing nothing, for values that
    // cannot be stored (objects) or when the file cannot be written.
    bool setObject(const NSAny& value, const std::string& key);
    bool setBool(bool value, const std::string& key) { return setObject(NSAny(value), key); }
    bool setInteger(int64_t value, const std::string& key) { return setObject(NSAny(value), key); }
    bool setDouble(double value, const std::string& key) { return setObject(NSAny(value), key); }
    [[nodiscard]] bool removeObjectForKey(const std::string& key) { return setObject(NSAny(), key); }
    // Stores several values (nil removes its key) in one write of the file: another process reads
    // all of them or none. Answers false, storing none, when any value cannot be stored or the
    // file cannot be written.
    bool setValuesForKeysWithDictionary(const NSDictionary& values);

    // Stored and registered values together (stored win).
    NSDictionary dictionaryRepresentation();
    // Stored values only.
    NSDictionary persistentDomain();

    // Re-reads the file now (writes are already on disk). Answers false when the file exists
    // but cannot be read.
    bool synchronize();

private:
    // The same as defaultsDirectory(), standardDomain() and filePath(), written into `out`.
    static void writeDefaultsDirectory(std::string& out);
    static void writeStandardDomain(std::string& out);
    void writeFilePath(std::string& out) const;
    void reloadIfChanged();
    // Whether _stored is what the file at `path` holds now (its stamp is the one read or written).
    bool storedIsCurrent(const std::string& path, const NSUserDefaultsFileStamp& now) const;
    // Takes `stored` as the file's values, the file as read or written by this instance.
    void adopt(NSDictionary stored, const std::string& path, const NSUserDefaultsFileStamp& stamp, int file,
               bool readable);
    // Stores the values (nil removes) under the file's lock, writing only when something changes.
    bool store(const NSDictionary& values);
    NSAny lookup(const std::string& key);

    const std::string _suiteName;
    std::mutex _mutex;
    NSDictionary _stored;
    NSDictionary _registered;
    // The file last read or written, read once until it changes: its stamp, and the file kept open
    // so that its inode cannot pass to another file meanwhile (a new file with the old one's
    // inode, size and time would otherwise look unchanged).
    NSUserDefaultsFileStamp _stamp;
    int _file = -1;
    bool _loaded = false;
    bool _readable = true; // whether the last read could parse the file (a missing file is readable)
    std::string _loadedPath;
    std::string _pathScratch; // the path reloadIfChanged() checks, its storage kept between reads
};
