/*
 * Turns a note's HTML into plain text once, when it is set, and draws that text line by line on
 * each redraw. Drawing reads only the kept text, so a change of the HTML has to go through
 * setHtmlString.
 */
#include "velloe_ui/NoteHTMLEditorView.h"

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "velloe_html/NFHTMLText.h"

std::string NoteHTMLEditorView::textFromHTML(const std::string& html) {
    return NFTextFromHTML(html, NFHTMLTextStyle::Display);
}

void NoteHTMLEditorView::setHtmlString(const std::string& htmlString,
                                       std::vector<std::shared_ptr<NSObject>> attachments) {
    _htmlString = htmlString;
    _attachments = std::move(attachments);
    _text = textFromHTML(_htmlString);
    setNeedsDisplay(true);
}

void NoteHTMLEditorView::drawRect(NSRect dirtyRect) {
    (void)dirtyRect;
    auto context = NSGraphicsContext::currentContext();
    if (!context)
        return;
    auto font = NSFont::systemFontOfSize(13);
    auto color = NSColor::textColor();
    CGFloat y = font->ascender() + 8;
    size_t start = 0;
    // For "ab\n\ncd" the lines are 0 to 2, 3 to 3 and 4 to 6. The empty one draws nothing but
    // still moves y down, and start = 7 then passes the size 6 and ends the loop.
    while (start <= _text.size()) {
        size_t end = _text.find('\n', start);
        if (end == std::string::npos)
            end = _text.size();
        if (end > start)
            context->drawText(std::string_view(_text).substr(start, end - start), NSMakePoint(8, y), *font,
                              *color);
        y += font->lineHeight();
        start = end + 1;
    }
}

void NoteHTMLEditorView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    if (!_editable)
        attributes.push_back("editable=NO");
    if (!_attachments.empty())
        attributes.push_back("attachments=" + std::to_string(_attachments.size()));
}
