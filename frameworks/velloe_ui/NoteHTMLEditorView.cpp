#include "velloe_ui/NoteHTMLEditorView.h"

#include <gumbo.h>

#include <cctype>
#include <string_view>

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"

namespace {

bool isBlock(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_LI: case GUMBO_TAG_UL: case GUMBO_TAG_OL:
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
    case GUMBO_TAG_H6: case GUMBO_TAG_TR: case GUMBO_TAG_TABLE: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_PRE:
    case GUMBO_TAG_BODY: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HR:
        return true;
    default:
        return false;
    }
}

class TextCollector {
public:
    void visit(const GumboNode* node, bool preformatted) {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            appendText(node->v.text.text, preformatted);
            return;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            GumboTag tag = node->v.element.tag;
            if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_HEAD ||
                tag == GUMBO_TAG_TITLE) {
                return;
            }
            if (tag == GUMBO_TAG_BR) {
                newline(true);
                return;
            }
            const bool block = isBlock(tag);
            if (block) newline(false);
            if (tag == GUMBO_TAG_LI) append("\u2022 ");
            if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
                if (!_out.empty() && _out.back() != '\n') append("\t");
            }
            const bool pre = preformatted || tag == GUMBO_TAG_PRE;
            const GumboVector& children = node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i) {
                visit(static_cast<const GumboNode*>(children.data[i]), pre);
            }
            if (block) newline(false);
            return;
        }
        case GUMBO_NODE_DOCUMENT: {
            const GumboVector& children = node->v.document.children;
            for (unsigned i = 0; i < children.length; ++i) {
                visit(static_cast<const GumboNode*>(children.data[i]), preformatted);
            }
            return;
        }
        default:
            return;
        }
    }

    std::string result() {
        while (!_out.empty() && (_out.back() == '\n' || _out.back() == ' ')) _out.pop_back();
        return _out;
    }

private:
    void append(std::string_view text) {
        _out += text;
        _pendingSpace = false;
    }
    void newline(bool forced) {
        _pendingSpace = false;
        if (forced || (!_out.empty() && _out.back() != '\n')) _out += '\n';
    }
    void appendText(std::string_view text, bool preformatted) {
        if (preformatted) {
            _out += text;
            return;
        }
        for (char c : text) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!_out.empty() && _out.back() != '\n') _pendingSpace = true;
                continue;
            }
            if (_pendingSpace) {
                _out += ' ';
                _pendingSpace = false;
            }
            _out += c;
        }
    }

    std::string _out;
    bool _pendingSpace = false;
};

} // namespace

std::string NoteHTMLEditorView::textFromHTML(const std::string& html) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    if (!output) return {};
    TextCollector collector;
    collector.visit(output->document, false);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return collector.result();
}

void NoteHTMLEditorView::setHtmlString(const std::string& htmlString, std::vector<std::shared_ptr<NSObject>> attachments) {
    _htmlString = htmlString;
    _attachments = std::move(attachments);
    _text = textFromHTML(_htmlString);
    setNeedsDisplay(true);
}

void NoteHTMLEditorView::drawRect(NSRect dirtyRect) {
    (void)dirtyRect;
    auto context = NSGraphicsContext::currentContext();
    if (!context) return;
    auto font = NSFont::systemFontOfSize(13);
    auto color = NSColor::textColor();
    CGFloat y = font->ascender() + 8;
    size_t start = 0;
    while (start <= _text.size()) {
        size_t end = _text.find('\n', start);
        if (end == std::string::npos) end = _text.size();
        if (end > start) context->drawText(std::string_view(_text).substr(start, end - start), NSMakePoint(8, y), *font, *color);
        y += font->lineHeight();
        start = end + 1;
    }
}

void NoteHTMLEditorView::viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    if (!_editable) attributes.push_back("editable=NO");
    if (!_attachments.empty()) attributes.push_back("attachments=" + std::to_string(_attachments.size()));
}
