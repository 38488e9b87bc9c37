#include "host_kit/VelloeHostKit.h"

#include "foundation/Dispatch.h"
#include "velloe_shared/TTParagraphStyle.h"

#include "foundation/NSRunLoop.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVStoreLocation.h"
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <iostream>

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point; 0 when
// the first byte does not start one (a stray continuation byte, an overlong form, a surrogate,
// a code point above U+10FFFF or a cut sequence).
size_t decodeUTF8(std::string_view text, char32_t& codePoint) {
    const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, lowest = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, lowest = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, lowest = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t index = 1; index < length; ++index) {
        if ((byte(index) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(index) & 0x3F);
    }
    if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

std::string escaped(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        size_t length = decodeUTF8(text, codePoint);
        if (length == 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        if (codePoint == '\n' && keepLineBreaks) {
            out += '\n';
        } else if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (codePoint < 0x20 || codePoint == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(codePoint));
        } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(codePoint));
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

// A parser's or library's message as one line: inner line breaks become "; ", trailing ones go
// (and a final full stop, when asked).
std::string oneLine(std::string_view message, bool dropFinalStop = false) {
    std::string line(message);
    while (!line.empty() &&
           (line.back() == '\n' || line.back() == ' ' || (dropFinalStop && line.back() == '.'))) {
        line.pop_back();
    }
    for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at)) {
        line.replace(at, 1, "; ");
    }
    return line;
}

} // namespace

VelloeHostCommandLine::VelloeHostCommandLine(std::string program, std::string description)
    : _program(std::move(program)), _app(std::make_unique<CLI::App>(std::move(description), _program)) {
    _app->add_option("--store", _store,
                     "The store folder (default: $VELLOE_STORE_DIR, else $XDG_DATA_HOME/velloe)")
        ->type_name("DIR");
    _app->add_flag("--json", _json, "Print the result as one JSON object");
    // The shared options may follow a subcommand too ("list --json"): subcommands made from here
    // on hand the options they do not know to the program.
    _app->fallthrough();
}

VelloeHostCommandLine::~VelloeHostCommandLine() = default;

CLI::App& VelloeHostCommandLine::app() {
    return *_app;
}

std::optional<int> VelloeHostCommandLine::parse(int argc, char** argv) {
    try {
        _app->parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return _app->exit(error); // --help: the help on stdout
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

bool VelloeHostCommandLine::requireExistingStore() const {
    const std::filesystem::path directory = storeDirectory();
    std::error_code error;
    if (std::filesystem::is_regular_file(directory / kSVModernStoreFilename, error) ||
        std::filesystem::is_regular_file(directory / kNFStoreFilename, error)) {
        return true;
    }
    failure(fmt::format("{}: there is no note store here (velloe-store init makes one)", directory.string()));
    return false;
}

int VelloeHostCommandLine::usageError(std::string_view message) const {
    VelloeHostPrintError(_program,
                         fmt::format("{}. Run {} --help for usage.", oneLine(message, true), _program));
    return kVelloeHostExitUsage;
}

int VelloeHostCommandLine::failure(std::string_view message) const {
    VelloeHostPrintError(_program, message);
    return kVelloeHostExitFailed;
}

void VelloeHostPrintError(std::string_view program, std::string_view message) {
    std::cout << std::flush;
    std::cerr << VelloeHostEscapedText(program) << ": " << VelloeHostEscapedText(oneLine(message)) << "\n"
              << std::flush;
}

int VelloeHostRun(std::string_view program, const std::function<int()>& body) {
    int code = kVelloeHostExitFailed;
    try {
        code = body();
    } catch (const std::exception& error) {
        VelloeHostPrintError(program, fmt::format("failed: {}", error.what()));
    } catch (...) {
        VelloeHostPrintError(program, "failed: an unknown error ended the request");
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
    return NSRunLoop::main().runUntil(done, timeoutSeconds);
}

std::string VelloeHostEscapedText(std::string_view text) {
    return escaped(text, false);
}

std::string VelloeHostEscapedLines(std::string_view text) {
    return escaped(text, true);
}

void VelloeHostPrintText(std::string_view text) {
    VelloeHostPrintText(std::cout, text);
}

void VelloeHostPrintText(std::ostream& stream, std::string_view text) {
    stream << VelloeHostEscapedLines(text) << std::flush;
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
