#pragma once
// Log handles: a subsystem ("com.corvane.velloe") and a category each, five levels.
//
//   static const SVLog log("SharingExtension");
//   log.error("Can't load item for type identifier %@: %@", typeIdentifier, error);
//
// Messages are printf-style formats with %@ (foundation/NSStringFormat.h), formatted only when
// someone listens at that level. Listeners: the stderr sink of programs, which prints messages
// at or above $VELLOE_LOG_LEVEL (debug, info, default, error, fault; unset or "off" prints
// nothing) and SVLogCapture objects that tests install to read what was logged.
#include "foundation/NSDate.h"
#include "foundation/NSStringFormat.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern const std::string SVLogSubsystem;

enum class SVLogLevel : int { Debug = 0, Info = 1, Default = 2, Error = 3, Fault = 4 };
std::string_view SVLogLevelName(SVLogLevel level); // "debug", "info", "default", "error", "fault"
std::optional<SVLogLevel> SVLogLevelFromName(std::string_view name);

// Signposts mark intervals of work ("Create Archive") in the same log.
enum class SVLogSignpostKind : int { None = 0, Event, IntervalBegin, IntervalEnd };
using SVSignpostID = uint64_t;

struct SVLogRecord {
    std::string subsystem;
    std::string category;
    SVLogLevel level = SVLogLevel::Default;
    std::string message;
    NSDate date;
    SVLogSignpostKind signpost = SVLogSignpostKind::None;
    std::string signpostName; // for signposts
    SVSignpostID signpostID = 0;
};

class SVLog {
public:
    explicit SVLog(std::string category, std::string subsystem = SVLogSubsystem)
        : _subsystem(std::move(subsystem)), _category(std::move(category)) {}

    // Handles of the note store's areas.
    static const SVLog& widget();         // "Widget"
    static const SVLog& activityStream(); // "ActivityStream"
    static const SVLog& archiving();      // "Archiving"
    static const SVLog& ui();             // "UI"
    static const SVLog& assertions();     // "Assert": failed assertions
    static const SVLog& coreData();       // "CoreData": the stores and their objects
    static const SVLog& searchIndexer();  // "SearchIndexer"
    static const SVLog& tables();         // "Tables": the table attachments' model
    // The plain process log (no subsystem, no category), where the older store's context
    // reports its failures.
    static const SVLog& process();

    const std::string& subsystem() const { return _subsystem; }
    const std::string& category() const { return _category; }

    // Whether a message at the level reaches anyone.
    bool isEnabled(SVLogLevel level) const;

    template <class... Args> void debug(std::string_view format, const Args&... args) const {
        logFormat(SVLogLevel::Debug, format, args...);
    }
    template <class... Args> void info(std::string_view format, const Args&... args) const {
        logFormat(SVLogLevel::Info, format, args...);
    }
    // The default level.
    template <class... Args> void log(std::string_view format, const Args&... args) const {
        logFormat(SVLogLevel::Default, format, args...);
    }
    template <class... Args> void error(std::string_view format, const Args&... args) const {
        logFormat(SVLogLevel::Error, format, args...);
    }
    template <class... Args> void fault(std::string_view format, const Args&... args) const {
        logFormat(SVLogLevel::Fault, format, args...);
    }
    template <class... Args>
    void logFormat(SVLogLevel level, std::string_view format, const Args&... args) const {
        if (!isEnabled(level))
            return;
        write(level, NSStringWithFormat(format, args...));
    }
    // A message already formatted (for example with fmt::format); not run through a format.
    void write(SVLogLevel level, std::string message) const;

    // Signposts: an identifier per object (its address), and interval marks with a message.
    static SVSignpostID signpostID(const void* object) { return reinterpret_cast<uintptr_t>(object); }
    template <class... Args>
    void signpostBegin(std::string_view name, SVSignpostID id, std::string_view format,
                       const Args&... args) const {
        if (!isEnabled(SVLogLevel::Debug))
            return;
        writeSignpost(SVLogSignpostKind::IntervalBegin, name, id, NSStringWithFormat(format, args...));
    }
    template <class... Args>
    void signpostEnd(std::string_view name, SVSignpostID id, std::string_view format,
                     const Args&... args) const {
        if (!isEnabled(SVLogLevel::Debug))
            return;
        writeSignpost(SVLogSignpostKind::IntervalEnd, name, id, NSStringWithFormat(format, args...));
    }
    template <class... Args>
    void signpostEvent(std::string_view name, SVSignpostID id, std::string_view format,
                       const Args&... args) const {
        if (!isEnabled(SVLogLevel::Debug))
            return;
        writeSignpost(SVLogSignpostKind::Event, name, id, NSStringWithFormat(format, args...));
    }
    void writeSignpost(SVLogSignpostKind kind, std::string_view name, SVSignpostID id,
                       std::string message) const;

private:
    std::string _subsystem;
    std::string _category;
};

// The stderr threshold of the process; starts from $VELLOE_LOG_LEVEL. nullopt: print nothing.
std::optional<SVLogLevel> SVLogStderrLevel();
void SVLogSetStderrLevel(std::optional<SVLogLevel> level);

// Records every message of every level while it lives (from any thread). Several captures
// may be installed at once; each sees everything logged during its life.
class SVLogCapture {
public:
    SVLogCapture();
    ~SVLogCapture();
    SVLogCapture(const SVLogCapture&) = delete;
    SVLogCapture& operator=(const SVLogCapture&) = delete;

    std::vector<SVLogRecord> records() const;
    // Messages in order, optionally only of one level and/or one category.
    std::vector<std::string> messages(std::optional<SVLogLevel> level = std::nullopt,
                                      std::optional<std::string> category = std::nullopt) const;
    // Whether some message contains the text.
    bool contains(std::string_view text) const;
    bool contains(SVLogLevel level, std::string_view text) const;
    void clear();

    struct State;

private:
    std::shared_ptr<State> _state;
};
