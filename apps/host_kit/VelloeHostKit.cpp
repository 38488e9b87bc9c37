#include "host_kit/VelloeHostKit.h"

#include "foundation/Dispatch.h"
#include "velloe_shared/TTParagraphStyle.h"

#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStore.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSPlainFile.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSURL.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreDamage.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_support/SVPrintableText.h"
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <iostream>
#include <sys/stat.h>

const char* const kVelloeHostExitStatusHelp =
    "Exit status: 0 done; 1 the request failed (nothing found by the name given, a file that is not "
    "there or cannot be read, no store, a store that cannot be read or written, output that could "
    "not be written), with one line on stderr saying why; 2 bad usage, with one line on stderr.";

const char* const kVelloeHostEnvironmentHelp =
    "Environment: VELLOE_STORE_DIR and XDG_DATA_HOME (the store folder, as --store says); "
    "VELLOE_LOG_LEVEL=debug|info|default|error|fault (log lines of that level and above go to stderr).";

const char* const kVelloeHostNamesHelp =
    "A note, folder, account or attachment is named by its identifier, its search identifier "
    "(x-coredata://...) or its application URL (velloe://...), as velloe-store list prints them.";

namespace {

// A message without its trailing line breaks and spaces (and a final full stop, when asked).
std::string trimmed(std::string_view message, bool dropFinalStop = false) {
    std::string line(message);
    while (!line.empty() &&
           (line.back() == '\n' || line.back() == ' ' || (dropFinalStop && line.back() == '.'))) {
        line.pop_back();
    }
    return line;
}

// A parser's message as one line: its inner line breaks, which are its own, become "; ". (A line
// break inside one of our messages is a value's, a path's or a title's, and is printed escaped.)
std::string oneLine(std::string_view message) {
    std::string line = trimmed(message);
    for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at)) {
        line.replace(at, 1, "; ");
    }
    return line;
}

// Whether the line naming why a store could not be read was printed already.
bool& storeFailureReported() {
    static bool reported = false;
    return reported;
}

// Whether the process met a store it could not read before the request that runs now.
bool& failureMetBeforeThisRequest() {
    static bool met = false;
    return met;
}

// The line for a store that could not be opened or read: the file the error names, else the
// modern store of `directory`. A writer refused a read-only store is told so, not that the store
// cannot be read.
std::string storeFailureLine(const NSError& cause, const std::string& directory) {
    std::string path = NSDictionaryValue(cause.userInfo(), NSFilePathErrorKey).string().value_or("");
    if (path.empty())
        path = (std::filesystem::path(directory) / kSVModernStoreFilename).string();
    if (cause.code() == NSFileWriteVolumeReadOnlyError)
        return fmt::format("{}: the note store is read-only, and this request writes to it", path);
    return fmt::format("{}: the note store cannot be read: {}", path, VelloeHostStoreErrorText(cause));
}

// Prints the line for the first store file of the process that could not be read, unless a line
// said so already; answers whether it printed.
bool reportUnreadStore(std::string_view program) {
    if (storeFailureReported() || failureMetBeforeThisRequest())
        return false;
    auto cause = NSPersistentStore::standin_firstReadFailure();
    if (!cause)
        return false;
    storeFailureReported() = true;
    VelloeHostPrintError(program, storeFailureLine(*cause, SVStoreLocation::storeDirectory()));
    return true;
}

// Prints a line for each damage the request met in what the store holds (a note text read with
// U+FFFD, edit records left out, a loop of folder parents), each once; answers whether one of them
// left something that could not be shown at all (a note text that cannot be read).
bool reportStoreDamage(std::string_view program) {
    bool unreadable = false;
    for (const auto& notice : SVTakeStoreDamage()) {
        VelloeHostPrintError(program, notice.message);
        unreadable = unreadable || notice.unreadable;
    }
    return unreadable;
}

} // namespace

VelloeHostOption* VelloeHostOption::required(bool required) {
    _option->required(required);
    return this;
}

VelloeHostOption* VelloeHostOption::typeName(const std::string& name) {
    _option->type_name(name);
    return this;
}

VelloeHostOption* VelloeHostOption::excludes(VelloeHostOption* other) {
    _option->excludes(other->_option);
    return this;
}

VelloeHostOption* VelloeHostOption::within(int minimum, int maximum) {
    _option->check(CLI::Range(minimum, maximum));
    return this;
}

VelloeHostOption* VelloeHostOption::within(double minimum, double maximum) {
    _option->check(CLI::Range(minimum, maximum));
    return this;
}

VelloeHostOption* VelloeHostOption::oneOf(std::vector<std::string> values) {
    _option->check(CLI::IsMember(std::move(values)));
    return this;
}

VelloeHostCommand::VelloeHostCommand(CLI::App* app) : _app(app) {
}

VelloeHostCommand::~VelloeHostCommand() = default;

VelloeHostOption* VelloeHostCommand::kept(CLI::Option* option) {
    _options.push_back(std::unique_ptr<VelloeHostOption>(new VelloeHostOption(option)));
    return _options.back().get();
}

VelloeHostOption* VelloeHostCommand::addOption(const std::string& name, std::string& value,
                                               const std::string& description) {
    return kept(_app->add_option(name, value, description));
}

VelloeHostOption* VelloeHostCommand::addOption(const std::string& name, std::vector<std::string>& values,
                                               const std::string& description) {
    return kept(_app->add_option(name, values, description));
}

VelloeHostOption* VelloeHostCommand::addOption(const std::string& name, std::optional<std::string>& value,
                                               const std::string& description) {
    return kept(_app->add_option(name, value, description));
}

VelloeHostOption* VelloeHostCommand::addOption(const std::string& name, int& value,
                                               const std::string& description) {
    return kept(_app->add_option(name, value, description));
}

VelloeHostOption* VelloeHostCommand::addOption(const std::string& name, double& value,
                                               const std::string& description) {
    return kept(_app->add_option(name, value, description));
}

VelloeHostOption* VelloeHostCommand::addFlag(const std::string& name, bool& value,
                                             const std::string& description) {
    return kept(_app->add_flag(name, value, description));
}

VelloeHostOption* VelloeHostCommand::addFlag(const std::string& name, int& count,
                                             const std::string& description) {
    return kept(_app->add_flag(name, count, description));
}

VelloeHostCommand* VelloeHostCommand::addSubcommand(const std::string& name, const std::string& description) {
    _subcommands.push_back(std::make_unique<VelloeHostCommand>(_app->add_subcommand(name, description)));
    return _subcommands.back().get();
}

void VelloeHostCommand::requireSubcommand(int count) {
    _app->require_subcommand(count);
}

void VelloeHostCommand::fallthrough() {
    _app->fallthrough();
}

void VelloeHostCommand::footer(const std::string& text) {
    _app->footer(text);
}

bool VelloeHostCommand::parsed() const {
    return _app->parsed();
}

size_t VelloeHostCommand::count(const std::string& option) const {
    return _app->count(option);
}

std::string VelloeHostCommand::name() const {
    return _app->get_name();
}

VelloeHostCommandLine::VelloeHostCommandLine(std::string program, std::string description)
    : _program(std::move(program)), _parser(std::make_unique<CLI::App>(std::move(description), _program)),
      _app(std::make_unique<VelloeHostCommand>(_parser.get())) {
    _app->addOption("--store", _store,
                    "The store folder (default: $VELLOE_STORE_DIR, else $XDG_DATA_HOME/velloe)")
        ->typeName("DIR");
    _app->addFlag(
        "--json", _json,
        "Print the result as one JSON value: an object, or an array of objects where the result "
        "is a list (velloe-store list, velloe-organize's steps, velloe-activity records and edits)");
    // The shared options may follow a subcommand too ("list --json"): subcommands made from here
    // on hand the options they do not know to the program.
    _app->fallthrough();
}

VelloeHostCommandLine::~VelloeHostCommandLine() = default;

VelloeHostCommand& VelloeHostCommandLine::app() {
    return *_app;
}

namespace {

// The first word of the command line that is neither an option nor an option's value, where a
// program with subcommands expects one; or the first option it does not know, met before that
// word (`option` set). nullopt when there is neither.
struct FirstWord {
    std::string text;
    bool option = false;
};
std::optional<FirstWord> firstWord(CLI::App& app, int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        std::string_view word = argv[index];
        if (word == "--")
            return index + 1 < argc ? std::optional<FirstWord>(FirstWord{argv[index + 1]}) : std::nullopt;
        if (!word.starts_with("-") || word == "-")
            return FirstWord{std::string(word)};
        const std::string name(word.substr(0, word.find('=')));
        const CLI::Option* option = app.get_option_no_throw(name);
        if (!option)
            return FirstWord{name, true};
        if (name.size() == word.size() && option->get_type_size() != 0)
            ++index; // its value
    }
    return std::nullopt;
}

} // namespace

std::optional<int> VelloeHostCommandLine::parse(int argc, char** argv) {
    // Every help, a subcommand's too, ends with the same exit statuses, after what the program says
    // of its own.
    std::vector<CLI::App*> commands = _parser->get_subcommands([](CLI::App*) { return true; });
    commands.push_back(_parser.get());
    for (auto* command : commands) {
        const std::string statuses = command == _parser.get() ? std::string(kVelloeHostEnvironmentHelp) +
                                                                    "\n" + kVelloeHostExitStatusHelp
                                                              : std::string(kVelloeHostExitStatusHelp);
        if (std::string footer = command->get_footer(); !footer.ends_with(kVelloeHostExitStatusHelp))
            command->footer(footer.empty() ? statuses : footer + "\n" + statuses);
    }
    try {
        _parser->parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return _parser->exit(error); // --help: the help on stdout
        }
        // A word where a subcommand belongs that names none: named, with the ones there are.
        if (auto subcommands = _parser->get_subcommands([](CLI::App*) { return true; });
            !subcommands.empty()) {
            auto word = firstWord(*_parser, argc, argv);
            std::vector<std::string> names;
            for (auto* subcommand : subcommands)
                names.push_back(subcommand->get_name());
            if (word && word->option)
                return usageError(fmt::format("unknown option \"{}\"", word->text));
            if (word && std::find(names.begin(), names.end(), word->text) == names.end()) {
                return usageError(fmt::format("unknown subcommand \"{}\" (one of: {})", word->text,
                                              fmt::join(names, ", ")));
            }
        }
        return usageError(oneLine(error.what()));
    }
    if (_app->count("--store") > 0 && _store.empty()) {
        return usageError("--store needs a folder");
    }
    if (!_store.empty()) {
        SVStoreLocation::setStoreDirectory(_store);
    }
    return std::nullopt;
}

std::string VelloeHostCommandLine::storeDirectory() const {
    return SVStoreLocation::storeDirectory();
}

std::optional<std::string> VelloeHostStoreFileRefusal(const std::string& path) {
    // Nothing at the path: no store here (the caller says so), not a store that cannot be read.
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0)
        return std::nullopt;
    // Opened as every file is: a folder, a named pipe, a device, a socket or a link that leads
    // nowhere is refused by what it is, before anything waits on it.
    auto file = NSPlainFile::open(path, {});
    if (!file) {
        const auto refusal = NSPlainFileRefusalOf(file.error());
        std::string what = NSFileErrorReason(file.error());
        if (refusal == NSPlainFileRefusal::Missing)
            what = "a link that leads nowhere";
        else if (refusal == NSPlainFileRefusal::Unreadable && what.starts_with("unreadable: "))
            what = what.substr(std::string_view("unreadable: ").size());
        else
            what = "the file is " + what;
        return fmt::format("{}: the note store cannot be read: {}", path, what);
    }
    auto header = file->data(16);
    if (!header)
        return fmt::format("{}: the note store cannot be read: {}", path, NSFileErrorReason(header.error()));
    if (header->empty())
        return fmt::format("{}: the note store cannot be read: the file is empty", path);
    if (header->length() < 16 || std::string_view(reinterpret_cast<const char*>(header->data()), 16) !=
                                     std::string_view("SQLite format 3\0", 16))
        return fmt::format("{}: the note store cannot be read: the file is not a database", path);
    return std::nullopt;
}

bool VelloeHostCommandLine::requireExistingStore(OlderStore older) const {
    const std::filesystem::path directory = storeDirectory();
    std::error_code error;
    bool found = false;
    // A file that is plainly no database is refused before anything opens it: a program that
    // writes would otherwise make a store of an empty file.
    for (const std::string* name : {&kSVModernStoreFilename, &kNFStoreFilename}) {
        const std::filesystem::path path = directory / *name;
        // Anything in a store file's place is looked at: a named pipe is refused, not skipped
        // for the other file and then waited on by the open.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
            continue;
        }
        // A reader beside a modern store opens the older one only for what lives there.
        if (found && older == OlderStore::onlyWhenRead) {
            continue;
        }
        found = true;
        if (auto refused = VelloeHostStoreFileRefusal(path.string())) {
            failure(*refused);
            return false;
        }
    }
    if (!found) {
        failure(
            fmt::format("{}: there is no note store here (velloe-store init makes one)", directory.string()));
    }
    return found;
}

bool VelloeHostCommandLine::requireReadableStore() const {
    auto context = SVNoteContext::sharedContext();
    std::shared_ptr<NSError> cause = context ? context->databaseOpenError() : nullptr;
    if (auto coordinator = context ? context->persistentStoreCoordinator() : nullptr; coordinator && !cause) {
        for (const auto& store : coordinator->persistentStores()) {
            if (store->type() != NSSQLiteStoreType) {
                continue;
            }
            // A reader's open finishes on its first read: a request that read nothing finishes it here.
            (void)store->identifier();
            if ((cause = store->standin_readFailure())) {
                break;
            }
        }
    }
    if (cause) {
        storeFailureReported() = true;
        VelloeHostPrintError(_program, storeFailureLine(*cause, storeDirectory()));
        return false;
    }
    // A store another part of the program opened (the older store, a tool's own context).
    return !reportUnreadStore(_program);
}

std::shared_ptr<NSManagedObject> VelloeHostModernObjectNamed(NSManagedObjectContext& context,
                                                             const std::string& name) {
    auto objectForURI = [&](const std::string& uri) -> std::shared_ptr<NSManagedObject> {
        auto coordinator = context.persistentStoreCoordinator();
        auto objectID = coordinator ? coordinator->managedObjectIDForURIRepresentation(uri) : nullptr;
        if (!objectID)
            return nullptr;
        auto object = context.existingObjectWithID(objectID);
        return object ? *object : nullptr;
    };
    if (name.empty())
        return nullptr;
    if (name.starts_with("x-coredata:"))
        return objectForURI(name);
    if (name.starts_with(kSVAppURLScheme + ":")) {
        auto url = NSURL::URLWithString(name);
        if (!url)
            return nullptr;
        if (auto identifier = SVAppURLUtilities::noteIdentifierMentionedInURL(*url))
            return SVNote::noteWithIdentifier(*identifier, context);
        if (auto uri = SVAppURLUtilities::objectIDURIRepresentationForFolderMentionedInURL(*url))
            return objectForURI(*uri);
        if (SVAppURLUtilities::isShowDefaultFolderURL(*url))
            return SVFolder::defaultFolderInContext(context);
        return nullptr;
    }
    if (auto note = SVNote::noteWithIdentifier(name, context))
        return note;
    if (auto folder = SVFolder::folderWithIdentifier(name, context))
        return folder;
    if (auto account = SVAccount::accountWithIdentifier(name, context))
        return account;
    return SVAttachment::attachmentWithIdentifier(name, context);
}

std::expected<std::shared_ptr<SVFolder>, std::string>
VelloeHostOneFolderTitled(const std::vector<std::shared_ptr<SVFolder>>& candidates, const std::string& title,
                          const std::string& reference) {
    std::shared_ptr<SVFolder> found;
    std::vector<std::string> identifiers;
    for (const auto& candidate : candidates) {
        if (!candidate || candidate->isMarkedForDeletionIncludingAncestors() ||
            candidate->localizedTitle() != title)
            continue;
        if (std::find(identifiers.begin(), identifiers.end(), candidate->identifier()) != identifiers.end())
            continue;
        found = found ? found : candidate;
        identifiers.push_back(candidate->identifier());
    }
    if (identifiers.size() > 1) {
        std::string named;
        for (const auto& identifier : identifiers)
            named += (named.empty() ? "" : " and ") + identifier;
        return std::unexpected(fmt::format("\"{}\" names {} folders ({}); name one by its identifier",
                                           VelloeHostEscapedText(reference), identifiers.size(), named));
    }
    return found;
}

std::string VelloeHostNothingNamed(std::string_view what, const std::string& name) {
    return fmt::format("no {} is named \"{}\" (velloe-store list prints the names each object has)", what,
                       name);
}

std::string VelloeHostStoreErrorText(const NSError& error) {
    std::string text = error.localizedDescription();
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    // SQLite's own word for what it met ("database disk image is malformed").
    if (auto detail = NSDictionaryValue(error.userInfo(), NSDebugDescriptionErrorKey).string();
        detail && !detail->empty() && text.find(*detail) == std::string::npos) {
        text += fmt::format(" ({})", *detail);
    }
    return text;
}

int VelloeHostCommandLine::usageError(std::string_view message) const {
    VelloeHostPrintError(_program,
                         fmt::format("{}. Run {} --help for usage.", trimmed(message, true), _program));
    return kVelloeHostExitUsage;
}

int VelloeHostCommandLine::failure(std::string_view message) const {
    // A store that could not be read is the cause of what failed after it ("no such note"), and
    // the answer; so is a note whose text could not be read.
    const bool unreadable = reportStoreDamage(_program);
    if (!reportUnreadStore(_program) && !unreadable)
        VelloeHostPrintError(_program, message);
    return kVelloeHostExitFailed;
}

void VelloeHostPrintError(std::string_view program, std::string_view message) {
    std::cout << std::flush;
    std::cerr << VelloeHostEscapedText(program) << ": " << VelloeHostEscapedText(trimmed(message)) << "\n"
              << std::flush;
}

int VelloeHostRun(std::string_view program, const std::function<int()>& body) {
    // A write past the file size limit fails with EFBIG, which the write's own error path reports
    // (and the store rolls back), instead of ending the program by signal without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // A request reports the store files it met: one run after another in a process (the hosts in
    // the test programs) starts with none said, and a store an earlier one could not read is not
    // this one's cause.
    storeFailureReported() = false;
    failureMetBeforeThisRequest() = NSPersistentStore::standin_firstReadFailure() != nullptr;
    int code = kVelloeHostExitFailed;
    try {
        code = body();
    } catch (const std::exception& error) {
        VelloeHostPrintError(program, fmt::format("failed: {}", error.what()));
    } catch (...) {
        VelloeHostPrintError(program, "failed: an unknown error ended the request");
    }
    // A store that could not be read leaves what the request showed incomplete (a tree without
    // the folders on damaged pages): the request failed, and says why, once.
    if (code != kVelloeHostExitUsage && reportUnreadStore(program)) {
        code = kVelloeHostExitFailed;
    }
    // What the request met damaged is said; a note it could show nothing of fails it.
    if (code != kVelloeHostExitUsage && reportStoreDamage(program)) {
        code = kVelloeHostExitFailed;
    }
    // Output that could not be written (a reader that went away, a full disk) is a request not
    // answered, whatever the body made of it.
    if (!(std::cout << std::flush) && code == kVelloeHostExitSuccess) {
        VelloeHostPrintError(program, "failed: the output could not be written");
        code = kVelloeHostExitFailed;
    }
    // Background work the request started (a store merge, a search) finishes before the process
    // destroys its statics, which that work may still read. A worker stuck past the limit (waiting
    // on the main thread, which no longer runs) must not be torn down around: leave at once.
    if (!DispatchQueue::waitForWorkersToFinish(30)) {
        std::cout << std::flush;
        std::cerr << std::flush;
        std::_Exit(code);
    }
    return code;
}

bool VelloeHostRunMainQueueUntil(const std::function<bool()>& done, double timeoutSeconds) {
    return NSRunLoop::main().standin_runUntil(done, timeoutSeconds);
}

std::string VelloeHostEscapedText(std::string_view text) {
    return SVPrintableText(text);
}

std::string VelloeHostEscapedLines(std::string_view text) {
    return SVPrintableLines(text);
}

void VelloeHostPrintText(std::string_view text) {
    VelloeHostPrintText(std::cout, text);
}

void VelloeHostPrintText(std::ostream& stream, std::string_view text) {
    stream << VelloeHostEscapedLines(text) << std::flush;
}

std::string VelloeHostJSONText(const NSJSONValue& value, VelloeHostJSONKeys keys) {
    return value.dump(NSJSONWriteOptions{.indent = 2, .sortedKeys = keys == VelloeHostJSONKeys::sorted}) +
           "\n";
}

void VelloeHostPrintJSON(const NSJSONValue& value, VelloeHostJSONKeys keys) {
    VelloeHostPrintJSONText(VelloeHostJSONText(value, keys));
}

void VelloeHostPrintJSONText(std::string_view text) {
    std::cout << text << std::flush;
}

std::string VelloeHostParagraphStyleName(int32_t style) {
    switch (style) {
    case TTParagraphStyleTitle:
        return "title";
    case TTParagraphStyleHeading:
        return "heading";
    case TTParagraphStyleSubheading:
        return "subheading";
    case TTParagraphStyleBody:
        return "body";
    case TTParagraphStyleMonospaced:
        return "monospaced";
    case TTParagraphStyleCaption:
        return "caption";
    case TTParagraphStyleBulletList:
        return "bullet";
    case TTParagraphStyleDashedList:
        return "dash";
    case TTParagraphStyleNumberedList:
        return "numbered";
    case TTParagraphStyleChecklist:
        return "checklist";
    default:
        return fmt::format("style {}", style);
    }
}
