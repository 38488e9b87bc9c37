#pragma once
// What an assistive technology would find below an element: a snapshot of the tree (each
// element's role, subrole, labels, frame, its place in a table and its actions with their
// descriptions), and a readable dump of it, one line per element:
//   <indent>AXRole[/AXSubrole] "label"[ title="..."][ index=N][ rows=[loc,len]][ columns=[loc,len]]
//       frame=(x,y,w,h)[ focused][ actions: Name "Description", ...]
// An element met again below itself is listed as "(repeated)" and not descended into; an element
// may appear at several places of the tree (a cell under its column and under its row).
#include "appkit/NSAccessibility.h"
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct NSAccessibilityTreeNode {
    std::string className;
    bool isElement = false;
    std::string role, subrole, roleDescription, label, title;
    NSRect frame{};
    bool focused = false;
    std::optional<NSInteger> index;                           // rows and columns
    std::optional<NSRange> rowIndexRange;                     // cells
    std::optional<NSRange> columnIndexRange;                  // cells
    std::vector<std::pair<std::string, std::string>> actions; // name, description
    std::vector<NSAccessibilityTreeNode> children;
    bool repeated = false;  // met again below itself: not descended into
    bool truncated = false; // children left out: the node limit was reached
};

struct NSAccessibilityTreeDumpOptions {
    int maxDepth = -1;      // -1: no limit
    size_t maxNodes = 5000; // elements beyond it are left out (their parent is marked truncated)
    bool includeActions = true;
    size_t maxTextLength = 120;
    int indentWidth = 2;
};

// nullopt when the object does not adopt the protocol.
std::optional<NSAccessibilityTreeNode>
standin_NSAccessibilityTreeSnapshot(const id& root, const NSAccessibilityTreeDumpOptions& options = {});
std::string standin_NSAccessibilityTreeDump(const id& root,
                                            const NSAccessibilityTreeDumpOptions& options = {});
