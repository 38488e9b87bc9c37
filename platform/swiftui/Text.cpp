/*
 * Turns a format string into styled runs in two passes: Markdown is parsed first into runs of text
 * with a bold flag, then the directives inside those runs are replaced by arguments. Because
 * arguments go in after parsing, asterisks or percent signs in their text are kept as they are.
 * Localized text takes the same path after a bundle lookup, and a finished text can be written
 * back out with its emphasis marked.
 */
#include "swiftui/Text.h"
#include "foundation/NSBundle.h"
#include <charconv>
#include <md4c.h>

// The text is copied to the heap and held as const, since a text itself holds a list of arguments
// and the two types could not contain each other by value.
TextArgument::TextArgument(const Text& value) : kind(Kind::text), text(std::make_shared<const Text>(value)) {
}

bool TextArgument::operator==(const TextArgument& other) const {
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::string:
        return string == other.string;
    case Kind::integer:
        return integer == other.integer;
    case Kind::text:
        // Two texts compare by content, not by address; when either pointer is null they are equal
        // only if both are.
        return text && other.text ? *text == *other.text : text == other.text;
    case Kind::image:
        return image == other.image;
    }
    return false;
}

namespace {

// The format read as Markdown into runs of characters, bold where strong emphasis is. Only inline
// emphasis counts; anything else reads as its text.
struct MarkdownReader {
    std::vector<TextRun> runs;
    // A depth, not a flag, so closing a nested strong span does not end the outer one.
    int strong = 0;
    bool paragraphSeen = false;

    // The parser may deliver one stretch of text in several pieces. Joining pieces of equal weight
    // keeps a directive such as %2$@ whole, because `fill` looks for directives within a single
    // run.
    void append(std::string_view text) {
        bool bold = strong > 0;
        if (!runs.empty() && runs.back().bold == bold && !runs.back().image)
            runs.back().text.append(text);
        else
            runs.push_back({std::string(text), bold, {}});
    }
};

std::vector<TextRun> readMarkdown(const std::string& format) {
    MarkdownReader reader;
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_NOHTML;
    parser.enter_block = [](MD_BLOCKTYPE type, void*, void* data) -> int {
        auto& r = *static_cast<MarkdownReader*>(data);
        if (type == MD_BLOCK_P) {
            // The newline goes before the second and later paragraphs, so the result neither
            // starts nor ends with one.
            if (r.paragraphSeen)
                r.append("\n");
            r.paragraphSeen = true;
        }
        return 0;
    };
    // Does nothing, but must be set: the parser calls it without checking for null.
    parser.leave_block = [](MD_BLOCKTYPE, void*, void*) -> int { return 0; };
    parser.enter_span = [](MD_SPANTYPE type, void*, void* data) -> int {
        if (type == MD_SPAN_STRONG)
            ++static_cast<MarkdownReader*>(data)->strong;
        return 0;
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* data) -> int {
        if (type == MD_SPAN_STRONG)
            --static_cast<MarkdownReader*>(data)->strong;
        return 0;
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* data) -> int {
        auto& r = *static_cast<MarkdownReader*>(data);
        if (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR)
            r.append(" ");
        else if (type == MD_TEXT_NULLCHAR)
            r.append("\uFFFD");
        else
            r.append(std::string_view(text, size));
        return 0;
    };
    // If parsing fails, runs gathered so far are dropped and the whole format stands as one plain
    // run.
    if (md_parse(format.data(), static_cast<MD_SIZE>(format.size()), &parser, &reader) != 0)
        return {{format, false, {}}};
    return reader.runs;
}

// Keeps the result in its shortest form: empty text is dropped, neighbours of equal weight are
// merged, and an image always has a run to itself.
void appendRun(std::vector<TextRun>& runs, TextRun run) {
    if (run.image) {
        runs.push_back(std::move(run));
        return;
    }
    if (run.text.empty())
        return;
    if (!runs.empty() && !runs.back().image && runs.back().bold == run.bold)
        runs.back().text += run.text;
    else
        runs.push_back(std::move(run));
}

// Fills the directives of each run: %@ (a string, text or image), %lld / %ld / %d / %lu (an
// integer), positional forms (%2$@), and %%. A directive without its argument is left out.
std::vector<TextRun> fill(const std::vector<TextRun>& parsed, const std::vector<TextArgument>& arguments) {
    std::vector<TextRun> runs;
    // Counts across all runs, so in "**%@** of %lld" the bold run takes argument 0 and the plain
    // one argument 1.
    size_t next = 0;
    for (const auto& run : parsed) {
        const std::string& s = run.text;
        std::string plain;
        auto flush = [&] {
            appendRun(runs, {plain, run.bold, {}});
            plain.clear();
        };
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%' || i + 1 >= s.size()) {
                plain.push_back(s[i]);
                continue;
            }
            size_t j = i + 1;
            if (s[j] == '%') {
                plain.push_back('%');
                i = j;
                continue;
            }
            // For %2$@ the digits give n = 2, so the position is 1 and j moves on to the @. Digits
            // with no $ after them leave j in place, so %5d is not taken as a directive and stays
            // as text.
            std::optional<size_t> position;
            size_t digitsEnd = j;
            while (digitsEnd < s.size() && s[digitsEnd] >= '0' && s[digitsEnd] <= '9')
                ++digitsEnd;
            if (digitsEnd > j && digitsEnd < s.size() && s[digitsEnd] == '$') {
                size_t n = 0;
                std::from_chars(s.data() + j, s.data() + digitsEnd, n);
                if (n > 0)
                    position = n - 1;
                j = digitsEnd + 1;
            }
            size_t lengthEnd = j;
            while (lengthEnd < s.size() && (s[lengthEnd] == 'l' || s[lengthEnd] == 'q' || s[lengthEnd] == 'h'))
                ++lengthEnd;
            if (lengthEnd >= s.size() ||
                (s[lengthEnd] != '@' && s[lengthEnd] != 'd' && s[lengthEnd] != 'i' && s[lengthEnd] != 'u')) {
                // Only the percent sign is added here; the loop copies the characters after it in
                // its next steps.
                plain.push_back(s[i]); // not a directive: shown as it stands
                continue;
            }
            // A positional directive does not advance the counter: "%2$@ %@" takes argument 1,
            // then argument 0.
            size_t index = position ? *position : next++;
            // Moved before the range check, so a directive with no argument is skipped whole.
            i = lengthEnd;
            if (index >= arguments.size())
                continue;
            const auto& argument = arguments[index];
            // The argument's own kind decides what is inserted, not the letter in the directive: a
            // string given for %d appears as that string.
            switch (argument.kind) {
            case TextArgument::Kind::string:
                plain += argument.string;
                break;
            case TextArgument::Kind::integer:
                plain += std::to_string(argument.integer);
                break;
            case TextArgument::Kind::text:
                // Text gathered so far must go out first to stay ahead of the inserted runs.
                flush();
                if (argument.text) {
                    for (auto inner : argument.text->runs()) {
                        // Inserted text keeps its own bold and also takes on that of the run
                        // around it.
                        inner.bold = inner.bold || run.bold;
                        appendRun(runs, std::move(inner));
                    }
                }
                break;
            case TextArgument::Kind::image:
                flush();
                appendRun(runs, {{}, run.bold, argument.image});
                break;
            }
        }
        flush();
    }
    return runs;
}

// Image runs carry empty text, so they add nothing here.
std::string plainOf(const std::vector<TextRun>& runs) {
    std::string out;
    for (const auto& run : runs)
        out += run.text;
    return out;
}

} // namespace

Text Text::format(std::string format, std::vector<TextArgument> arguments) {
    Text text("");
    text._kind = Kind::format;
    // The format is read here and moved into the key only afterwards; the arguments likewise.
    text._runs = fill(readMarkdown(format), arguments);
    text._content = plainOf(text._runs);
    text._key = std::move(format);
    text._arguments = std::move(arguments);
    return text;
}

Text Text::localized(std::string key, std::vector<TextArgument> arguments, std::string value) {
    auto looked = NSBundle::mainBundle()->localizedStringForKey(key, value);
    Text text = format(std::move(looked), std::move(arguments));
    // `format` has stored the looked-up string as the key and its own kind, so both are
    // overwritten with those of the lookup.
    text._kind = Kind::localized;
    text._key = std::move(key);
    text._value = std::move(value);
    return text;
}

// Bold "a*b" becomes **a\*b**. Brackets in text are escaped too, which tells them apart from an
// image's [name].
std::string Text::markedString() const {
    std::string out;
    for (const auto& run : _runs) {
        if (run.image) {
            out += "[" + run.image->symbolName() + "]";
            continue;
        }
        std::string escaped;
        for (char c : run.text) {
            if (c == '*' || c == '_' || c == '\\' || c == '`' || c == '[' || c == ']')
                escaped.push_back('\\');
            escaped.push_back(c);
        }
        out += run.bold && !escaped.empty() ? "**" + escaped + "**" : escaped;
    }
    return out;
}
