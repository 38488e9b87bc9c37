#include "velloe_html/NFHTMLText.h"

#include <gumbo.h>

#include "foundation/NSString.h"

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

    void visit(const GumboNode* node, bool preformatted) {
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
            const GumboVector& children = node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i)
                visit(static_cast<const GumboNode*>(children.data[i]), preformatted || tag == GUMBO_TAG_PRE);
            if (block)
                newline(false);
            return;
        }
        case GUMBO_NODE_DOCUMENT: {
            const GumboVector& children = node->v.document.children;
            for (unsigned i = 0; i < children.length; ++i)
                visit(static_cast<const GumboNode*>(children.data[i]), preformatted);
            return;
        }
        default:
            return;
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

} // namespace

std::string NFTextFromHTML(std::string_view html, NFHTMLTextStyle style) {
    if (html.empty())
        return {};
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    if (!output)
        return {};
    TextCollector collector(style);
    collector.visit(output->document, false);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return std::move(collector).result();
}
