/*
 * Turns an accessibility tree into text in two passes. The first walks the live objects through
 * the protocol and copies what they answer into plain nodes, bounded by depth and node count and
 * kept out of cycles by a list of ancestors. The second formats those nodes without asking the
 * objects again. The count and the ancestor list belong to a walk made for one snapshot, so
 * successive dumps share no state.
 */
#include "appkit/NSAccessibilityTreeDump.h"
#include "appkit/NSViewTreeDump.h"
#include "quartzcore/CGGeometry.h"
#include <algorithm>
#include <fmt/format.h>

namespace {

struct Walk {
    const NSAccessibilityTreeDumpOptions& options;
    size_t nodes = 0;
    // The chain from the root to the element whose children are being visited. It holds ancestors,
    // not everything seen, so an object under two separate branches is written out in full both
    // times.
    std::vector<const NSObject*> path;

    NSAccessibilityTreeNode snapshot(const id& object, NSAccessibility& element, int depth) {
        ++nodes;
        NSAccessibilityTreeNode node;
        node.className = object->className();
        node.isElement = element.isAccessibilityElement();
        node.role = element.accessibilityRole();
        node.subrole = element.accessibilitySubrole();
        node.roleDescription = element.accessibilityRoleDescription();
        node.label = element.accessibilityLabel();
        node.title = element.accessibilityTitle();
        node.frame = element.accessibilityFrame();
        node.focused = element.isAccessibilityFocused();
        // Left unset for other roles, so that the dump prints no index for them rather than a
        // meaningless 0.
        if (node.role == NSAccessibilityRowRole || node.role == NSAccessibilityColumnRole)
            node.index = element.accessibilityIndex();
        if (node.role == NSAccessibilityCellRole) {
            node.rowIndexRange = element.accessibilityRowIndexRange();
            node.columnIndexRange = element.accessibilityColumnIndexRange();
        }
        if (options.includeActions)
            for (const auto& name : element.accessibilityActionNames())
                node.actions.emplace_back(name, element.accessibilityActionDescription(name));
        // The root is at depth 0: maxDepth 0 gives the root alone, 1 adds its children. Stopping
        // here leaves truncated false, which stands for the node limit alone.
        if (options.maxDepth >= 0 && depth >= options.maxDepth)
            return node;
        path.push_back(object.get());
        for (const auto& child : element.accessibilityChildren()) {
            auto childElement = NSAccessibilityOf(child);
            if (!childElement)
                continue;
            // Children that don't adopt the protocol were skipped above, so they neither count nor
            // mark the node. With maxNodes 3 and a root of four leaf children, the root and two
            // children are counted and the third child sets truncated. The root itself is never
            // held to the limit.
            if (nodes >= options.maxNodes) {
                node.truncated = true;
                break;
            }
            // Without this check a cycle would be followed until the depth or node limit stopped
            // it. The stub counts as a node too.
            if (std::ranges::find(path, child.get()) != path.end()) {
                ++nodes;
                NSAccessibilityTreeNode repeated;
                repeated.className = child->className();
                repeated.role = childElement->accessibilityRole();
                repeated.repeated = true;
                node.children.push_back(std::move(repeated));
                continue;
            }
            node.children.push_back(snapshot(child, *childElement, depth + 1));
        }
        // Balances the push above; a leftover entry would make a later sibling's subtree report
        // this element as repeated.
        path.pop_back();
        return node;
    }
};

std::string rangeText(NSRange range) {
    return range.location == NSNotFound ? fmt::format("[NotFound,{}]", range.length)
                                        : fmt::format("[{},{}]", range.location, range.length);
}

void dumpNode(const NSAccessibilityTreeNode& node, const NSAccessibilityTreeDumpOptions& options, int depth,
              std::string& out) {
    std::string line(static_cast<size_t>(depth * options.indentWidth), ' ');
    line += node.role.empty() ? "(no role)" : node.role;
    // The snapshot gave such a node nothing but its class and role, so a frame printed here would
    // be a default.
    if (node.repeated) {
        out += line + " (repeated)\n";
        return;
    }
    if (!node.subrole.empty())
        line += "/" + node.subrole;
    if (!node.label.empty())
        line += " " + standin_NSViewTreeDumpQuote(node.label, options.maxTextLength);
    if (!node.title.empty())
        line += " title=" + standin_NSViewTreeDumpQuote(node.title, options.maxTextLength);
    if (node.index)
        line += fmt::format(" index={}", *node.index);
    if (node.rowIndexRange)
        line += " rows=" + rangeText(*node.rowIndexRange);
    if (node.columnIndexRange)
        line += " columns=" + rangeText(*node.columnIndexRange);
    line += " frame=" + CGRectDescription(node.frame);
    if (!node.isElement)
        line += " (not an element)";
    if (node.focused)
        line += " focused";
    if (!node.actions.empty()) {
        line += " actions:";
        for (size_t i = 0; i < node.actions.size(); ++i)
            line += (i ? ", " : " ") + node.actions[i].first + " " +
                    standin_NSViewTreeDumpQuote(node.actions[i].second, options.maxTextLength);
    }
    out += line + "\n";
    for (const auto& child : node.children)
        dumpNode(child, options, depth + 1, out);
    // The dots sit where the next child would: under a node at depth 1 with indentWidth 2 they
    // follow four spaces.
    if (node.truncated)
        out += std::string(static_cast<size_t>((depth + 1) * options.indentWidth), ' ') + "...\n";
}

} // namespace

std::optional<NSAccessibilityTreeNode>
standin_NSAccessibilityTreeSnapshot(const id& root, const NSAccessibilityTreeDumpOptions& options) {
    auto element = NSAccessibilityOf(root);
    if (!element)
        return std::nullopt;
    Walk walk{options, 0, {}};
    return walk.snapshot(root, *element, 0);
}

std::string standin_NSAccessibilityTreeDump(const id& root, const NSAccessibilityTreeDumpOptions& options) {
    auto node = standin_NSAccessibilityTreeSnapshot(root, options);
    if (!node)
        return {};
    std::string out;
    dumpNode(*node, options, 0, out);
    return out;
}
