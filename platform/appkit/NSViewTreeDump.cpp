/*
 * Renders a view tree as text by recursion, depth first, with a view's line ahead of those of its
 * subviews. The worker appends to one output string shared by the whole walk; a line is built
 * whole and has its line breaks escaped before it is added. Long texts are cut and quoted by one
 * helper, which callers can also use alone.
 */
#include "appkit/NSViewTreeDump.h"

#include "appkit/NSGraphicsContext.h"
#include "appkit/NSView.h"
#include "quartzcore/CGGeometry.h"
#include <fmt/format.h>

// maxLength counts bytes, not characters, and 0 means no cut. The "..." comes on top of the limit.
std::string standin_NSViewTreeDumpQuote(const std::string& text, size_t maxLength) {
    std::string cut = text;
    if (maxLength > 0 && cut.size() > maxLength) {
        size_t end = maxLength;
        // With maxLength 2, the bytes 61 C3 A9 62 would be cut before A9, a continuation byte; end
        // steps back to 1 and the result is "a...".
        while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) {
            --end; // do not split a UTF-8 sequence
        }
        cut = cut.substr(0, end) + "...";
    }
    return CGQuotedDescription(cut);
}

namespace {
void dumpView(const std::shared_ptr<NSView>& view, const NSViewTreeDumpOptions& options, int depth,
              std::string& out) {
    std::string line(static_cast<size_t>(depth * options.indentWidth), ' ');
    line += view->className();
    line += " " + CGRectDescription(view->frame());
    if (view->isHidden()) {
        line += " hidden";
    }
    if (view->alphaValue() != 1) {
        line += " alpha=" + CGFloatDescription(view->alphaValue());
    }
    if (auto text = view->standin_viewTreeDumpText(); !text.empty()) {
        line += " " + standin_NSViewTreeDumpQuote(text, options.maxTextLength);
    }
    if (options.includeAttributes) {
        std::vector<std::string> facts;
        view->standin_viewTreeDumpAttributes(facts);
        if (view->bounds().origin != NSZeroPoint) {
            facts.push_back("bounds=" + CGRectDescription(view->bounds()));
        }
        if (!view->toolTip().empty()) {
            facts.push_back("toolTip=" + standin_NSViewTreeDumpQuote(view->toolTip(), options.maxTextLength));
        }
        if (view->isAccessibilityElement() && !view->accessibilityLabel().empty()) {
            facts.push_back("ax=" +
                            standin_NSViewTreeDumpQuote(view->accessibilityLabel(), options.maxTextLength));
        }
        if (auto layer = view->layer()) {
            std::string fact = "layer";
            if (auto bg = layer->backgroundColor()) {
                fact += " bg=" + bg->description();
            }
            if (layer->cornerRadius() > 0) {
                fact += " radius=" + CGFloatDescription(layer->cornerRadius());
            }
            facts.push_back(fact);
        }
        for (const auto& fact : facts) {
            line += " " + fact;
        }
    }
    if (options.includeDrawing && !view->isHidden()) {
        auto context = view->standin_recordDrawRect();
        std::string drawn;
        for (const auto& op : context->displayList()) {
            // Saving and restoring state paints nothing, so a view that recorded only these gets
            // no "|" part.
            if (op.kind == CGDisplayOpKind::SaveGState || op.kind == CGDisplayOpKind::RestoreGState) {
                continue;
            }
            drawn += drawn.empty() ? "" : "; ";
            drawn += op.description();
        }
        if (!drawn.empty()) {
            line += " | " + drawn;
        }
    }
    // One line per view: a line break inside a value (a name, a title) is written as "\n", so that
    // no value can pass for a line of its own.
    for (size_t at = line.find_first_of("\n\r"); at != std::string::npos;
         at = line.find_first_of("\n\r", at)) {
        // The search resumes at the backslash just written, which is no line break, so the loop
        // moves on and ends.
        line.replace(at, 1, line[at] == '\n' ? "\\n" : "\\r");
    }
    out += line + "\n";
    // A maxDepth of 0 prints the root alone; a negative one never stops the walk.
    if (options.maxDepth >= 0 && depth >= options.maxDepth) {
        return;
    }
    if (view->isHidden() && !options.descendIntoHiddenViews) {
        return;
    }
    // Walks a copy, because dumping a subview can run its drawRect, which may change the list.
    for (const auto& subview : std::vector<std::shared_ptr<NSView>>(view->subviews())) {
        dumpView(subview, options, depth + 1, out);
    }
}
} // namespace

std::string standin_NSViewTreeDump(const std::shared_ptr<NSView>& view,
                                   const NSViewTreeDumpOptions& options) {
    std::string out;
    if (view) {
        dumpView(view, options, 0, out);
    }
    return out;
}
