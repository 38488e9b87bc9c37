#pragma once
// The layout pass: a view tree laid out in a given size and environment, the way the framework
// sizes views (each view is offered a size and chooses its own; stacks offer their space to the
// least flexible children first, higher layout priority before lower), with text set in the text
// system's fixed font metrics. The result is a tree of placed views that tests read and that
// dumps as text or JSON.
//
// Dump, one view per line, children indented by two:
//   VStack alignment=leading spacing=0 (0, 0, 170, 170)
//     .font(systemSingleLine(footnote)) .widgetURL(velloe://...)
//     background: Color asset("WidgetBackgroundColor") (0, 0, 170, 170)
//     Text "Groceries" font=subheadline 15 semibold color=white lineLimit=2 (16, 5, 138, 15)
//       | Groceries
// A frame is (x, y, width, height) in widget coordinates, y down; where the view itself is
// smaller than what its modifiers take, "content (x, y, width, height)" follows.
#include "foundation/NSGeometry.h"
#include "swiftui/Environment.h"
#include "swiftui/View.h"
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct LaidOutView {
    std::string kind; // "VStack", "Text", "Image", "Spacer", "Divider", ...
    // What the view carries, in order: ("alignment", "leading"), ("text", "\"Title\"") ...
    std::vector<std::pair<std::string, std::string>> attributes;
    NSRect frame{};                     // where its parent placed it (its outermost modifier)
    NSRect contentFrame{};              // the view itself, inside its modifiers
    std::vector<std::string> modifiers; // as applied, innermost first
    std::vector<std::string> lines;     // text: the lines as set; placeholders: one per bar
    std::vector<LaidOutView> children;
    std::vector<LaidOutView> backgrounds;
    std::vector<LaidOutView> overlays;

    // The value of an attribute ("" when it has none).
    std::string attribute(const std::string& name) const;
    bool hasAttribute(const std::string& name) const;
    // Whether a modifier's description starts with `prefix` (".frame(height: 45)" matches ".frame(").
    bool hasModifier(const std::string& prefix) const;
    // The views of this subtree (this one first, depth first, decorations before children) that
    // match; `find` answers the first or nullptr.
    std::vector<const LaidOutView*> findAll(const std::function<bool(const LaidOutView&)>& match) const;
    const LaidOutView* find(const std::function<bool(const LaidOutView&)>& match) const;
    std::vector<const LaidOutView*> findAllOfKind(const std::string& kind) const;
};

// Lays the view out in a space of `size` (the widget's size) with the environment; the view
// takes the size it chooses in that space, centred.
LaidOutView LayoutView(const AnyView& view, NSSize size, const EnvironmentValues& environment);

// The text dump (see the top of this file); each line ends in "\n", lines start with `indent`.
std::string standin_LaidOutViewDump(const LaidOutView& view, const std::string& indent = "");
// The same tree as JSON text: {"kind", "attributes": {...}, "frame": {"x","y","width","height"},
// "contentFrame", "modifiers": [...], "lines": [...], "backgrounds", "overlays", "children"}.
std::string LaidOutViewJSON(const LaidOutView& view, bool pretty = false);
