#pragma once
// The host kit: the one shape of the project's command-line programs (the extensions' hosts and
// the tools that stand in for the host application).
//
// Every program built on it has --help, --store DIR (default $VELLOE_STORE_DIR, else
// $XDG_DATA_HOME/velloe), --json, readable output by default, exit status 0 when the request was
// done, 1 when it failed, 2 for bad usage, and one line on stderr for each error. A program runs
// its body through VelloeHostRun so that no exception of a library ends it unreported.
//
//   int run(int argc, char** argv) {
//       VelloeHostCommandLine commandLine("velloe-thing", "Does the thing.");
//       commandLine.app().addOption("--to", folder, "The folder")->required();
//       if (auto status = commandLine.parse(argc, argv)) return *status;
//       ...
//       VelloeHostPrintText(output);           // or VelloeHostPrintJSON(value)
//       return kVelloeHostExitSuccess;
//   }
//   int main(int argc, char** argv) {
//       return VelloeHostRun("velloe-thing", [&] { return run(argc, argv); });
//   }
//
// Options and subcommands are declared through VelloeHostCommand. The parser underneath is
// CLI11, whose header costs a program's file about twenty seconds of compiling under the
// sanitizers; only the host kit's own file includes it.
#include "foundation/NSJSONValue.h"
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

// One option or positional argument as a program declared it; its settings chain.
class VelloeHostOption {
public:
    VelloeHostOption* required(bool required = true);
    // The placeholder the help shows for the value ("DIR").
    VelloeHostOption* typeName(const std::string& name);
    // Bad usage when both are given.
    VelloeHostOption* excludes(VelloeHostOption* other);
    // Bad usage unless the value lies in [minimum, maximum].
    VelloeHostOption* within(int minimum, int maximum);
    VelloeHostOption* within(double minimum, double maximum);
    // Bad usage unless each value is one of these.
    VelloeHostOption* oneOf(std::vector<std::string> values);

private:
    friend class VelloeHostCommand;
    explicit VelloeHostOption(CLI::Option* option) : _option(option) {}
    CLI::Option* _option;
};

// A program's command line, or one of its subcommands. Options write into the given variables
// when parsed; the variables must outlive the parse.
class VelloeHostCommand {
public:
    explicit VelloeHostCommand(CLI::App* app);
    ~VelloeHostCommand();
    VelloeHostCommand(const VelloeHostCommand&) = delete;
    VelloeHostCommand& operator=(const VelloeHostCommand&) = delete;

    // A name starting with "-" is an option ("-s,--size" gives two names); else a positional.
    VelloeHostOption* addOption(const std::string& name, std::string& value,
                                const std::string& description = "");
    VelloeHostOption* addOption(const std::string& name, std::vector<std::string>& values,
                                const std::string& description = "");
    VelloeHostOption* addOption(const std::string& name, std::optional<std::string>& value,
                                const std::string& description = "");
    VelloeHostOption* addOption(const std::string& name, int& value, const std::string& description = "");
    VelloeHostOption* addOption(const std::string& name, double& value, const std::string& description = "");
    VelloeHostOption* addFlag(const std::string& name, bool& value, const std::string& description = "");
    // A flag that may be repeated: how many times it was given.
    VelloeHostOption* addFlag(const std::string& name, int& count, const std::string& description = "");
    VelloeHostCommand* addSubcommand(const std::string& name, const std::string& description);
    // Bad usage unless exactly this many subcommands are given.
    void requireSubcommand(int count);
    // Options this command does not know go on to its parent (so shared options may follow it).
    void fallthrough();
    // Text the help ends with, before the exit statuses every help ends with.
    void footer(const std::string& text);

    // After the parse: whether this (sub)command was given, and how often an option was.
    bool parsed() const;
    explicit operator bool() const { return parsed(); }
    size_t count(const std::string& option) const;
    std::string name() const;

private:
    VelloeHostOption* kept(CLI::Option* option);

    CLI::App* _app;
    std::vector<std::unique_ptr<VelloeHostOption>> _options;
    std::vector<std::unique_ptr<VelloeHostCommand>> _subcommands;
};

inline constexpr int kVelloeHostExitSuccess = 0;
inline constexpr int kVelloeHostExitFailed = 1;
inline constexpr int kVelloeHostExitUsage = 2;

// The lines every program's help ends with: the environment every program reads, and the exit
// statuses (a subcommand's help ends with the statuses).
extern const char* const kVelloeHostEnvironmentHelp;
extern const char* const kVelloeHostExitStatusHelp;

// Real time a host waits for a request before it gives up on it.
inline constexpr double kVelloeHostRequestTimeout = 60;

class VelloeHostCommandLine {
public:
    // `program` is the name errors start with; `description` heads the help.
    VelloeHostCommandLine(std::string program, std::string description);
    ~VelloeHostCommandLine();
    VelloeHostCommandLine(const VelloeHostCommandLine&) = delete;
    VelloeHostCommandLine& operator=(const VelloeHostCommandLine&) = delete;

    // The command line, with --help, --store and --json already declared; the program adds the rest.
    VelloeHostCommand& app();
    const std::string& program() const { return _program; }

    // Parses the arguments (argv[0] first). nullopt: go on with the request. Otherwise the
    // program ends with the answered status: 0 after printing the help to stdout, 2 after one
    // line on stderr for bad usage. A --store given is handed to SVStoreLocation.
    [[nodiscard]] std::optional<int> parse(int argc, char** argv);

    bool json() const { return _json; }
    // The store folder the request works on (absolute; not created).
    std::string storeDirectory() const;

    // For a request that only reads the store: whether the store folder holds a note store of
    // either format. When it does not, one line says so on stderr and nothing is created; the
    // program then ends with kVelloeHostExitFailed. A file in a store's place that is plainly no
    // database is refused too; a reader (`OlderStore::onlyWhenRead`) leaves the
    // older-format file to the request that reads it, which names it when it cannot.
    enum class OlderStore { checked, onlyWhenRead };
    [[nodiscard]] bool requireExistingStore(OlderStore older = OlderStore::checked) const;
    // After a request that read the store (through the process's shared note context or any
    // store the program opened): whether the store could be read. When it could not (a file that
    // is no store, another program's database, damaged pages), one line names the cause on stderr;
    // the program then ends with kVelloeHostExitFailed, since what it showed may be a note missing
    // for that reason. A writer refused a read-only store is told that it is read-only.
    [[nodiscard]] bool requireReadableStore() const;

    // One line on stderr: "<program>: <message>. Run <program> --help for usage."; answers 2.
    int usageError(std::string_view message) const;
    // One line on stderr: "<program>: <message>"; answers 1. When a store file of the process
    // could not be read and no line has said so yet, the line names that cause instead: what
    // failed after it ("no such note") followed from it.
    int failure(std::string_view message) const;

private:
    std::string _program;
    std::unique_ptr<CLI::App> _parser;
    std::unique_ptr<VelloeHostCommand> _app;
    std::string _store;
    bool _json = false;
};

// Why the store file at `path` is plainly no database (empty, unreadable, other bytes), as the
// one line a request refused for it prints; nullopt for a database or a path with no file.
[[nodiscard]] std::optional<std::string> VelloeHostStoreFileRefusal(const std::string& path);

// --- naming what a request works on --------------------------------------------------------------

// Every program takes the same names for a note, folder, account or attachment of the store: its
// identifier (as `velloe-store list` prints it on its "id:" line), its search identifier
// ("x-coredata://…", the "search:" line) or its application URL ("velloe://…", the "url:" line).
// A program that also takes a path says so in its help. The sentence the helps share:
extern const char* const kVelloeHostNamesHelp;

class NSManagedObjectContext;
class NSManagedObject;
// The object of the modern store `name` names in any of the three forms; nullptr when it names
// none. Call on the context's queue.
std::shared_ptr<NSManagedObject> VelloeHostModernObjectNamed(NSManagedObjectContext& context,
                                                             const std::string& name);
// The line for a name that names nothing: what was given, and where the names are listed.
std::string VelloeHostNothingNamed(std::string_view what, const std::string& name);

class SVFolder;
// The one folder among `candidates` whose title is `title` (deleted folders never count); nullptr
// when none is. A title that two of them have is refused, naming both by
// identifier: acting on one of them would be a guess. Every program that takes a folder by its
// title or path (velloe-organize's paths, velloe-share's --choose folder:TITLE) asks it, with
// `reference` as the user gave it for the refusal. Call on the context's queue.
[[nodiscard]] std::expected<std::shared_ptr<SVFolder>, std::string>
VelloeHostOneFolderTitled(const std::vector<std::shared_ptr<SVFolder>>& candidates, const std::string& title,
                          const std::string& reference);

// A store's error as a line names it: the description, with the database's own word for what it
// met where that adds to it ("Could not fetch (database disk image is malformed)").
class NSError;
std::string VelloeHostStoreErrorText(const NSError& error);

// One line on stderr, "<program>: <message>", with the message made printable (control
// characters and line breaks escaped, so that a path or title holding one stays on the line).
void VelloeHostPrintError(std::string_view program, std::string_view message);

// Runs a program's body and answers its exit status. A write past the file size limit fails with
// an error (SIGXFSZ is ignored) and is reported as any failed write is. A store file that could
// not be read, which no line has named yet, is named at the end and fails the request. An exception that
// escapes the body (a library's, or bad_alloc) is reported as one line on stderr and ends the program with
// status 1, as does output that could not be written (where a closed pipe does not end the process by
// signal).
int VelloeHostRun(std::string_view program, const std::function<int()>& body);

// Runs the main queue until `done` answers true or `timeoutSeconds` of real time pass; answers
// `done`'s last answer. Work finishing on other threads is seen within milliseconds.
[[nodiscard]] bool VelloeHostRunMainQueueUntil(const std::function<bool()>& done,
                                               double timeoutSeconds = kVelloeHostRequestTimeout);

// --- printing ------------------------------------------------------------------------------------

// Text as a terminal may show it: every control character (C0 including the line break, DEL and
// C1) is escaped ("\n", "\r", "\t", else "\x1b" or "\u009b"), and each byte that is not part of
// well-formed UTF-8 reads "\xff". Everything else, backslashes included, stays as it is. For
// values (titles, identifiers, note text) inside readable output.
std::string VelloeHostEscapedText(std::string_view text);
// The same, keeping line breaks: for whole readable outputs whose lines are the program's own.
std::string VelloeHostEscapedLines(std::string_view text);

// The readable name of a paragraph style of note text ("title", "checklist", "bullet", ...;
// "style N" for a number the store does not name).
std::string VelloeHostParagraphStyleName(int32_t style);

// Prints readable output to stdout (escaped with VelloeHostEscapedLines) and flushes.
void VelloeHostPrintText(std::string_view text);
void VelloeHostPrintText(std::ostream& stream, std::string_view text);

// JSON text of a value, indented by two, with a final line break. Text that is not well-formed
// UTF-8 is written with U+FFFD in place of each bad sequence. Members come as they were written,
// or sorted by key for the programs whose output has always been sorted.
enum class VelloeHostJSONKeys { asWritten, sorted };
std::string VelloeHostJSONText(const NSJSONValue& value,
                               VelloeHostJSONKeys keys = VelloeHostJSONKeys::asWritten);
// Prints JSON text to stdout and flushes.
void VelloeHostPrintJSONText(std::string_view text);
void VelloeHostPrintJSON(const NSJSONValue& value, VelloeHostJSONKeys keys = VelloeHostJSONKeys::asWritten);
