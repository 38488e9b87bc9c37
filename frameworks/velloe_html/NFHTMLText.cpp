#include "velloe_html/NFHTMLText.h"

#include <gumbo.h>

#include "foundation/NSString.h"
#include "velloe_support/SVLog.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace {

bool isBlockTag(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_BODY:
        return true;
    default:
        return false;
    }
}

bool isSkippedTag(GumboTag tag) {
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_HEAD ||
           tag == GUMBO_TAG_TITLE || tag == GUMBO_TAG_NOSCRIPT;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

class TextCollector {
public:
    explicit TextCollector(NFHTMLTextStyle style) : _display(style == NFHTMLTextStyle::Display) {}

    // The tree is walked with a stack of its own: markup nests as deep as its sender likes.
    void walk(const GumboNode* root) {
        struct Frame {
            const GumboNode* node;
            unsigned next = 0; // the child to visit next
            bool preformatted = false;
            bool block = false;
        };
        std::vector<Frame> stack;
        auto enter = [&](const GumboNode* node, bool preformatted) {
            switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                appendText(node->v.text.text, preformatted);
                return;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboTag tag = node->v.element.tag;
                if (isSkippedTag(tag))
                    return;
                if (tag == GUMBO_TAG_BR) {
                    newline(_display);
                    return;
                }
                const bool block = isBlockTag(tag);
                if (block)
                    newline(false);
                if (_display && tag == GUMBO_TAG_LI)
                    appendMarker("\u2022 ");
                if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
                    if (_display) {
                        if (!_out.empty() && _out.back() != '\n')
                            appendMarker("\t");
                    } else {
                        _pendingSpace = true;
                    }
                }
                stack.push_back({node, 0, preformatted || tag == GUMBO_TAG_PRE, block});
                return;
            }
            case GUMBO_NODE_DOCUMENT:
                stack.push_back({node, 0, preformatted, false});
                return;
            default:
                return;
            }
        };
        enter(root, false);
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const GumboVector& children = frame.node->type == GUMBO_NODE_DOCUMENT
                                              ? frame.node->v.document.children
                                              : frame.node->v.element.children;
            if (frame.next < children.length) {
                const auto* child = static_cast<const GumboNode*>(children.data[frame.next++]);
                enter(child, frame.preformatted); // may grow the stack: `frame` is not used after
                continue;
            }
            if (frame.block)
                newline(false);
            stack.pop_back();
        }
    }

    std::string result() && {
        if (_display) {
            while (!_out.empty() && (_out.back() == '\n' || _out.back() == ' '))
                _out.pop_back();
            return std::move(_out);
        }
        std::string result;
        for (auto& line : NSString::componentsSeparatedByString(_out, "\n")) {
            auto trimmed =
                NSString::stringByTrimmingCharactersInSet(line, NSCharacterSet::whitespaceCharacterSet());
            if (trimmed.empty())
                continue;
            if (!result.empty())
                result += '\n';
            result += trimmed;
        }
        return result;
    }

private:
    void appendMarker(std::string_view marker) {
        _out += marker;
        _pendingSpace = false;
    }
    // A new line unless the text is at the start of one (forced: always, for a line break).
    void newline(bool forced) {
        _pendingSpace = false;
        if (forced || (!_out.empty() && _out.back() != '\n'))
            _out += '\n';
    }
    void appendText(std::string_view text, bool preformatted) {
        if (preformatted) {
            _out += text;
            return;
        }
        for (char c : text) {
            if (isSpace(c)) {
                _pendingSpace = true;
                continue;
            }
            if (_pendingSpace && !_out.empty() && _out.back() != '\n')
                _out += ' ';
            _pendingSpace = false;
            _out += c;
        }
    }

    bool _display;
    std::string _out;
    bool _pendingSpace = false;
};

// Markup nested deeper than this is not read: a parser's cost grows with the square of the depth,
// and no note written by a person comes near it.
constexpr size_t kMaximumNestingDepth = 8192;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Elements that do not nest what follows them: void elements, and those a parser closes by
// itself when the next of their kind starts (an unclosed <p> or <li> is a sibling of the next).
bool opensNoLevel(std::string_view name) {
    static constexpr std::string_view names[] = {
        "area",    "base",  "br",     "col",    "embed",    "hr",    "img",   "input", "link",
        "meta",    "param", "source", "track",  "wbr",      "p",     "li",    "dt",    "dd",
        "tr",      "td",    "th",     "option", "optgroup", "thead", "tbody", "tfoot", "colgroup",
        "caption", "rb",    "rt",     "rp",     "html",     "head",  "body"};
    for (auto candidate : names)
        if (equalsIgnoringCase(name, candidate))
            return true;
    return false;
}

// Elements whose content is text up to their end tag, never markup.
bool holdsRawText(std::string_view name) {
    static constexpr std::string_view names[] = {"script", "style",  "textarea", "title",
                                                 "xmp",    "iframe", "noembed",  "noframes"};
    for (auto candidate : names)
        if (equalsIgnoringCase(name, candidate))
            return true;
    return false;
}

// The markup without what nests deeper than the cap: a quick read of its tags (comments, quoted
// attribute values and raw text skipped), before the parser sees any of it. An element that
// would open a level past the cap is left out whole, up to the end tag that closes it, so the
// shallower markup after it is still read. The spans left out, in order.
std::vector<std::pair<size_t, size_t>> spansPastNestingCap(std::string_view html) {
    std::vector<std::pair<size_t, size_t>> spans;
    size_t depth = 0;
    size_t at = 0;
    std::optional<size_t> leftOutFrom; // the start of the element being left out
    auto isNameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':';
    };
    while ((at = html.find('<', at)) != std::string_view::npos) {
        const size_t start = at;
        if (html.substr(at, 4) == "<!--") {
            const size_t end = html.find("-->", at + 4);
            if (end == std::string_view::npos)
                break;
            at = end + 3;
            continue;
        }
        const bool closing = at + 1 < html.size() && html[at + 1] == '/';
        size_t nameStart = at + (closing ? 2 : 1);
        if (nameStart >= html.size() || !std::isalpha(static_cast<unsigned char>(html[nameStart]))) {
            ++at;
            continue;
        }
        size_t nameEnd = nameStart;
        while (nameEnd < html.size() && isNameChar(html[nameEnd]))
            ++nameEnd;
        const std::string_view name = html.substr(nameStart, nameEnd - nameStart);
        // The end of the tag, past quoted attribute values.
        size_t end = nameEnd;
        char quote = 0;
        for (; end < html.size(); ++end) {
            const char c = html[end];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (end >= html.size())
            break;
        const bool selfClosing = html[end - 1] == '/';
        at = end + 1;
        if (opensNoLevel(name))
            continue;
        if (closing) {
            if (depth > 0)
                --depth;
            if (leftOutFrom && depth == kMaximumNestingDepth) {
                spans.emplace_back(*leftOutFrom, at);
                leftOutFrom.reset();
            }
            continue;
        }
        if (selfClosing)
            continue;
        if (++depth > kMaximumNestingDepth && !leftOutFrom)
            leftOutFrom = start;
        if (holdsRawText(name)) {
            // Up to the end tag of the same name, whatever the case of its letters.
            size_t close = at;
            while ((close = html.find("</", close)) != std::string_view::npos &&
                   !equalsIgnoringCase(html.substr(close + 2, name.size()), name))
                close += 2;
            if (close == std::string_view::npos)
                break;
            at = close;
        }
    }
    // An element past the cap that is never closed takes the rest of the markup with it.
    if (leftOutFrom)
        spans.emplace_back(*leftOutFrom, html.size());
    return spans;
}

} // namespace

std::string NFTextFromHTML(std::string_view html, NFHTMLTextStyle style) {
    if (html.empty())
        return {};
    const auto leftOut = spansPastNestingCap(html);
    std::string within;
    if (!leftOut.empty()) {
        size_t from = 0, bytes = 0;
        for (const auto& [start, end] : leftOut) {
            within.append(html.substr(from, start - from));
            bytes += end - start;
            from = end;
        }
        within.append(html.substr(from));
        SVLog::coreData().error("An older note's markup nests deeper than %@ levels; %@ of its %@ bytes lie "
                                "deeper and are not shown",
                                std::to_string(kMaximumNestingDepth), std::to_string(bytes),
                                std::to_string(html.size()));
        html = within;
    }
    // Parse errors are not recorded: nothing reads them, and malformed markup records one per
    // tag, which cost memory with the square of the markup's length.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output)
        return {};
    TextCollector collector(style);
    collector.walk(output->document);
    gumbo_destroy_output(&options, output);
    return std::move(collector).result();
}
