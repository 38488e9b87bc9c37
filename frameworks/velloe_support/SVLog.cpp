/*
 * Takes each log record from an SVLog handle to two kinds of listener: the captures alive at that
 * moment and standard error. A handle asks isEnabled, fills a record and passes it to deliver,
 * which copies it into the captures' shared states and prints it if its level reaches the
 * threshold. The capture list and the threshold live in one process-wide LogState, while each
 * capture's records have a mutex of their own. The threshold is read from the environment once, at
 * first use, and can be replaced in code afterwards.
 */
#include "velloe_support/SVLog.h"
#include "foundation/ConstantInitialization.h"

#include "foundation/NSProcessInfo.h"
#include "velloe_support/SVPrintableText.h"
#include <atomic>
#include <cstdio>
#include <mutex>

// Owned jointly by its SVLogCapture and the list in LogState, and briefly by a deliver in
// progress, so the records outlive the capture while another thread is still appending.
struct SVLogCapture::State {
    mutable std::mutex mutex;
    std::vector<SVLogRecord> records;
};

namespace {
// Lies below Debug (0), so a plain level >= threshold test would let everything through; the
// comparisons check for it first.
constexpr int kOff = -1;

struct LogState {
    std::mutex mutex;
    std::vector<std::shared_ptr<SVLogCapture::State>> captures;
    // Changed together with captures under the mutex but read without it, so logging with no
    // capture installed need not lock the list.
    std::atomic<int> captureCount{0};
    std::atomic<int> stderrLevel{kOff};
    std::once_flag stderrLevelRead;
    std::mutex stderrMutex;
};

LogState& logState() {
    static LogState s;
    return s;
}

int stderrLevel() {
    auto& s = logState();
    // Runs once per process, even when several threads log first together. An unset variable, or a
    // name SVLogLevelFromName doesn't know ("off" among them), leaves kOff in place.
    std::call_once(s.stderrLevelRead, [&] {
        auto value = NSProcessInfo::processInfo().environmentValue("VELLOE_LOG_LEVEL");
        if (!value)
            return;
        if (auto level = SVLogLevelFromName(*value))
            s.stderrLevel = static_cast<int>(*level);
    });
    return s.stderrLevel.load();
}

void deliver(SVLogRecord record) {
    auto& s = logState();
    if (s.captureCount.load() > 0) {
        std::vector<std::shared_ptr<SVLogCapture::State>> captures;
        {
            std::lock_guard lock(s.mutex);
            // Copying the list lets its lock go before a capture's lock is taken, and the shared
            // pointers keep a state alive if its capture is destroyed meanwhile.
            captures = s.captures;
        }
        for (const auto& capture : captures) {
            std::lock_guard lock(capture->mutex);
            capture->records.push_back(record);
        }
    }
    // Tested again because a capture makes isEnabled true for every level: with the threshold at
    // Error (3), a Debug record (0) is captured but not printed.
    int threshold = stderrLevel();
    if (threshold != kOff && static_cast<int>(record.level) >= threshold) {
        std::string when = record.date.iso8601String(true);
        // Messages carry values from outside (identifiers, titles): one record stays one line and
        // sends the terminal no control sequence.
        const std::string message = SVPrintableText(record.message);
        const std::string subsystem = SVPrintableText(record.subsystem);
        const std::string category = SVPrintableText(record.category);
        // Separate from the list's mutex, so a slow stderr holds up other printing threads but not
        // the installing of captures.
        std::lock_guard lock(s.stderrMutex);
        if (record.signpost != SVLogSignpostKind::None) {
            const char* kind = record.signpost == SVLogSignpostKind::IntervalBegin ? "begin"
                               : record.signpost == SVLogSignpostKind::IntervalEnd ? "end"
                                                                                   : "event";
            std::fprintf(stderr, "%s [%s:%s] <signpost %s> %s (%llu) %s\n", when.c_str(), subsystem.c_str(),
                         category.c_str(), kind, SVPrintableText(record.signpostName).c_str(),
                         static_cast<unsigned long long>(record.signpostID), message.c_str());
        } else {
            std::fprintf(stderr, "%s [%s:%s] <%s> %s\n", when.c_str(), subsystem.c_str(), category.c_str(),
                         std::string(SVLogLevelName(record.level)).c_str(), message.c_str());
        }
    }
}
} // namespace

std::string_view SVLogLevelName(SVLogLevel level) {
    switch (level) {
    case SVLogLevel::Debug:
        return "debug";
    case SVLogLevel::Info:
        return "info";
    case SVLogLevel::Default:
        return "default";
    case SVLogLevel::Error:
        return "error";
    case SVLogLevel::Fault:
        return "fault";
    }
    return "default";
}

// Ignores case. "notice" is a second name for Default, so a name need not survive the round trip:
// "Notice" gives Default, which SVLogLevelName calls "default".
std::optional<SVLogLevel> SVLogLevelFromName(std::string_view name) {
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "debug")
        return SVLogLevel::Debug;
    if (lower == "info")
        return SVLogLevel::Info;
    if (lower == "default" || lower == "notice")
        return SVLogLevel::Default;
    if (lower == "error")
        return SVLogLevel::Error;
    if (lower == "fault")
        return SVLogLevel::Fault;
    return std::nullopt;
}

std::optional<SVLogLevel> SVLogStderrLevel() {
    int level = stderrLevel();
    if (level == kOff)
        return std::nullopt;
    return static_cast<SVLogLevel>(level);
}

void SVLogSetStderrLevel(std::optional<SVLogLevel> level) {
    stderrLevel(); // the environment is read first, so it cannot override this later
    logState().stderrLevel = level ? static_cast<int>(*level) : kOff;
}

// The shared handles are built at their first call. Those with the default subsystem copy
// SVLogSubsystem then, so that constant must already be initialized.
const SVLog& SVLog::widget() {
    static const SVLog log("Widget");
    return log;
}
const SVLog& SVLog::activityStream() {
    static const SVLog log("ActivityStream");
    return log;
}
const SVLog& SVLog::archiving() {
    static const SVLog log("Archiving");
    return log;
}
const SVLog& SVLog::ui() {
    static const SVLog log("UI");
    return log;
}
const SVLog& SVLog::assertions() {
    static const SVLog log("Assert");
    return log;
}
const SVLog& SVLog::coreData() {
    static const SVLog log("CoreData");
    return log;
}
const SVLog& SVLog::tables() {
    static const SVLog log("Tables");
    return log;
}
const SVLog& SVLog::searchIndexer() {
    static const SVLog log("SearchIndexer");
    return log;
}
const SVLog& SVLog::process() {
    static const SVLog log("", "");
    return log;
}

bool SVLog::isEnabled(SVLogLevel level) const {
    if (logState().captureCount.load() > 0)
        return true;
    int threshold = stderrLevel();
    return threshold != kOff && static_cast<int>(level) >= threshold;
}

void SVLog::write(SVLogLevel level, std::string message) const {
    // logFormat has asked already, but write is public and may be called directly with a finished
    // message.
    if (!isEnabled(level))
        return;
    SVLogRecord record;
    record.subsystem = _subsystem;
    record.category = _category;
    record.level = level;
    record.message = std::move(message);
    record.date = NSDate::now();
    deliver(std::move(record));
}

void SVLog::writeSignpost(SVLogSignpostKind kind, std::string_view name, SVSignpostID id,
                          std::string message) const {
    // Signposts count as Debug, so a threshold of Info or higher keeps them off stderr, though a
    // capture still gets them.
    if (!isEnabled(SVLogLevel::Debug))
        return;
    SVLogRecord record;
    record.subsystem = _subsystem;
    record.category = _category;
    record.level = SVLogLevel::Debug;
    record.message = std::move(message);
    record.date = NSDate::now();
    record.signpost = kind;
    record.signpostName = std::string(name);
    record.signpostID = id;
    deliver(std::move(record));
}

SVLogCapture::SVLogCapture() : _state(std::make_shared<State>()) {
    auto& s = logState();
    std::lock_guard lock(s.mutex);
    s.captures.push_back(_state);
    ++s.captureCount;
}

SVLogCapture::~SVLogCapture() {
    auto& s = logState();
    std::lock_guard lock(s.mutex);
    // Compares pointers, so only this capture's entry goes. A deliver that copied the list earlier
    // may still append to the state, which is freed with its last reference.
    std::erase(s.captures, _state);
    --s.captureCount;
}

std::vector<SVLogRecord> SVLogCapture::records() const {
    std::lock_guard lock(_state->mutex);
    return _state->records;
}

std::vector<std::string> SVLogCapture::messages(std::optional<SVLogLevel> level,
                                                std::optional<std::string> category) const {
    std::vector<std::string> result;
    std::lock_guard lock(_state->mutex);
    for (const auto& record : _state->records) {
        // A filter left out matches everything; with both given, a record must pass both.
        if (level && record.level != *level)
            continue;
        if (category && record.category != *category)
            continue;
        result.push_back(record.message);
    }
    return result;
}

// Searches the message as logged, before the escaping done for stderr. An empty text matches as
// soon as there is one record.
bool SVLogCapture::contains(std::string_view text) const {
    std::lock_guard lock(_state->mutex);
    for (const auto& record : _state->records) {
        if (record.message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

bool SVLogCapture::contains(SVLogLevel level, std::string_view text) const {
    std::lock_guard lock(_state->mutex);
    for (const auto& record : _state->records) {
        if (record.level == level && record.message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

void SVLogCapture::clear() {
    std::lock_guard lock(_state->mutex);
    _state->records.clear();
}

// The constants SVLog.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVLogSubsystem = "com.corvane.velloe";
