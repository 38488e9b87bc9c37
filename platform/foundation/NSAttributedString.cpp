/*
 * Keeps UTF-16 text beside a tree of attribute runs, and edits change both over the same range so
 * that their lengths stay equal. A change to the runs cuts the tree at the ends of the range,
 * frees the middle, joins the new runs in and gives the tree a fresh version. Readers find runs by
 * position, and what a thread remembers of its last reads is used only while that version still
 * matches. Code that must also work for subclasses keeping their text elsewhere asks usesBaseStore
 * first, and otherwise goes through string() and attributesAtIndex. Mutators made of several edits
 * bracket them with beginEditing and endEditing.
 */
#include "foundation/NSAttributedString.h"
#include "foundation/ConstantInitialization.h"

#include "foundation/NSString.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <fmt/format.h>
#include <utility>

// ---------------------------------------------------------------------------------------------
// Run tree: an implicit treap. Each node is one run (length + attributes); the in-order sequence
// of nodes is the sequence of runs, and each node knows the total length of its subtree, so
// positions are found by descending with the subtree totals. Split and merge give O(log n)
// replacement of any range; random priorities keep the expected depth logarithmic.
//
// Nodes are shared between copies of a tree: a copy takes a reference to the root, and a change
// copies only the nodes on the paths it walks that another tree still holds (a node held once is
// changed in place). Copying a text to keep what it was before an edit (an undo step, a
// comparison of before and after) then costs the same for a text of any length, and the two
// hold the runs they have in common once. A node held by several trees is never changed, so
// trees that share nodes may be read and changed on different threads; the count is atomic.
// ---------------------------------------------------------------------------------------------

struct NSAttributeRunTree::Node {
    // Each child pointer is one hold on the child, which destroy gives up when it frees this node.
    Node* left = nullptr;
    Node* right = nullptr;
    // Decides which of two roots merge puts on top: the larger priority, or the right-hand tree's
    // root on a tie.
    uint32_t priority = 0;
    // Counts the parents and trees pointing here. A new node starts with the one hold of its
    // maker; own() changes a node in place only at a count of 1.
    std::atomic<uint32_t> holders{1};
    NSUInteger length = 0;
    // Cached length of this run plus both subtrees. It goes stale when the length or a child
    // changes, until update() is called.
    NSUInteger total = 0;
    NSUInteger count = 1;
    // Never null, since the builders put the shared empty dictionary in place of a null pointer.
    // The dictionary is const because nodes and answered runs share it; new attributes mean a new
    // pointer.
    std::shared_ptr<const NSAttributes> attributes;
};

namespace {
using Node = NSAttributeRunTree::Node;
using AttributesPtr = std::shared_ptr<const NSAttributes>;

// One dictionary stands for "no attributes" everywhere, so code can dereference without a null
// check and two bare runs usually compare equal by pointer alone.
const AttributesPtr& emptyAttributes() {
    static const AttributesPtr empty = std::make_shared<const NSAttributes>();
    return empty;
}

bool sameAttributes(const AttributesPtr& a, const AttributesPtr& b) {
    // The pointer test spares comparing two dictionaries entry by entry when runs share one. Both
    // pointers must be non-null.
    return a == b || *a == *b;
}

NSUInteger totalOf(const Node* n) {
    return n ? n->total : 0;
}
NSUInteger countOf(const Node* n) {
    return n ? n->count : 0;
}

// Reads the cached sums of the children, so these must be right already: callers work from the
// bottom up. A run of 3 between subtrees of 5 and 2 units gets a total of 10.
void update(Node* n) {
    n->total = n->length + totalOf(n->left) + totalOf(n->right);
    n->count = 1 + countOf(n->left) + countOf(n->right);
}

uint32_t nextPriority(uint64_t& seed) {
    // xorshift64*: deterministic per tree, good enough for balancing.
    seed ^= seed >> 12;
    // The shifts map zero to zero, so a seed of 0 would give every node the same priority; the
    // seed has to start non-zero.
    seed ^= seed << 25;
    seed ^= seed >> 27;
    return static_cast<uint32_t>((seed * 0x2545F4914F6CDD1Dull) >> 32);
}

// Makes a single-node tree with one hold, owned by the caller. The seed moves on with each node,
// so equal edits on trees with equal seeds draw equal priorities.
Node* newNode(NSUInteger length, AttributesPtr attributes, uint64_t& seed) {
    auto* n = new Node;
    n->priority = nextPriority(seed);
    n->length = length;
    n->attributes = attributes ? std::move(attributes) : emptyAttributes();
    update(n);
    return n;
}

// Relaxed order is enough: the caller can reach the node only through a hold that already exists,
// so it cannot be freed meanwhile.
Node* retain(Node* n) {
    if (n)
        n->holders.fetch_add(1, std::memory_order_relaxed);
    return n;
}

// Lets go of one hold on `n`; the nodes no tree holds any more are freed (without recursion: a
// tree of millions of runs freed at once must not run out of stack).
void destroy(Node* n) {
    std::vector<Node*> pending;
    while (n || !pending.empty()) {
        if (!n) {
            n = pending.back();
            pending.pop_back();
        }
        // When another hold remains, the children stay with the node and the walk does not go
        // below it. The acquire-release order lets the thread that drops the last hold see what
        // the others did before it deletes.
        if (n->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) {
            n = nullptr;
            continue;
        }
        if (n->right)
            pending.push_back(n->right);
        // The left child is read before its parent is deleted. The right child waits in the
        // vector, which takes the place of the call stack.
        Node* left = n->left;
        delete n;
        n = left;
    }
}

// `n` (one hold of it, given up) as a node only the caller holds, to be changed: a node held
// elsewhere too is copied, its children then held by the copy as well.
Node* own(Node* n) {
    // With a count of 1 the caller's hold is the only one, so nobody else can add another. The
    // acquire load makes the accesses of a holder that has just let go happen before the change.
    if (n->holders.load(std::memory_order_acquire) == 1)
        return n;
    auto* copy = new Node;
    copy->left = retain(n->left);
    copy->right = retain(n->right);
    copy->priority = n->priority;
    copy->length = n->length;
    copy->total = n->total;
    copy->count = n->count;
    copy->attributes = n->attributes;
    // Comes after the children were retained for the copy. If the other holder has let go in the
    // meantime, this frees `n` and its holds on the children, and the copy's own holds keep them
    // alive.
    destroy(n);
    return copy;
}

// Concatenates two trees, everything in `a` coming before everything in `b`, and takes over both
// holds. It walks down the right side of one and the left side of the other, and touches no other
// nodes. Unlike join, it leaves equal neighbours as two runs.
Node* merge(Node* a, Node* b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    if (a->priority > b->priority) {
        a = own(a);
        a->right = merge(a->right, b);
        update(a);
        return a;
    }
    b = own(b);
    b->left = merge(a, b->left);
    update(b);
    return b;
}

// Splits into the first `position` units and the rest; a run that straddles the cut becomes two.
std::pair<Node*, Node*> split(Node* n, NSUInteger position, uint64_t& seed) {
    if (!n) {
        return {nullptr, nullptr};
    }
    n = own(n);
    NSUInteger leftTotal = totalOf(n->left);
    // The cut lies at or before this run, so only the left subtree is divided. This node stays on
    // the right side and keeps what the left subtree had after the cut.
    if (position <= leftTotal) {
        auto [a, b] = split(n->left, position, seed);
        n->left = b;
        update(n);
        return {a, n};
    }
    // The cut lies at or behind the end of this run. The position is made relative to the right
    // subtree: with 4 units on the left and a run of 3, position 9 becomes 2.
    if (position >= leftTotal + n->length) {
        auto [a, b] = split(n->right, position - leftTotal - n->length, seed);
        n->right = a;
        update(n);
        return {n, b};
    }
    // Both tests above failed, so the offset is at least 1 and below the run's length, and neither
    // half is empty. A run of 10 cut at offset 4 becomes runs of 4 and 6 that share one
    // dictionary.
    NSUInteger offset = position - leftTotal;
    Node* rest = newNode(n->length - offset, n->attributes, seed);
    n->length = offset;
    Node* right = n->right;
    // The right subtree is detached before update(), or this node would still count units that now
    // belong to the other side.
    n->right = nullptr;
    update(n);
    return {n, merge(rest, right)};
}

// Takes the leftmost run off a tree and returns it alone, followed by the remainder, which may be
// null. `n` must not be null. The totals are put right on the way back up the left side.
std::pair<Node*, Node*> extractFirst(Node* n) {
    n = own(n);
    if (!n->left) {
        Node* rest = n->right;
        n->right = nullptr;
        update(n);
        return {n, rest};
    }
    auto [first, rest] = extractFirst(n->left);
    n->left = rest;
    update(n);
    return {first, n};
}

// The mirror of extractFirst; the remainder comes first in the pair, so that both results stay in
// text order.
std::pair<Node*, Node*> extractLast(Node* n) {
    n = own(n);
    if (!n->right) {
        Node* rest = n->left;
        n->left = nullptr;
        update(n);
        return {rest, n};
    }
    auto [rest, last] = extractLast(n->right);
    n->right = rest;
    update(n);
    return {n, last};
}

// Concatenates, merging the two runs that meet when their attributes are equal.
Node* join(Node* a, Node* b) {
    if (!a || !b) {
        return a ? a : b;
    }
    // Only the last run of `a` and the first of `b` become new neighbours, so when neither tree
    // holds equal neighbours, checking this one pair keeps it so in the result.
    auto [aRest, last] = extractLast(a);
    auto [first, bRest] = extractFirst(b);
    if (sameAttributes(last->attributes, first->attributes)) {
        // extractLast has already made `last` a node nobody else holds, so it may grow in place.
        // Runs of 3 and 2 with equal attributes become one of 5, and the second node is freed.
        last->length += first->length;
        update(last);
        destroy(first);
        return merge(merge(aRest, last), bRest);
    }
    return merge(merge(aRest, last), merge(first, bRest));
}

// `base` is the text position where the subtree of `n` begins. Runs overlapping [from, to) are
// visited in text order and whole, not clipped to the range. False means the visitor asked to
// stop, and it is passed up through the recursion.
bool visitRange(const Node* n, NSUInteger base, NSUInteger from, NSUInteger to,
                const std::function<bool(const NSAttributeRunTree::Run&)>& visit) {
    while (n) {
        NSUInteger start = base + totalOf(n->left);
        NSUInteger end = start + n->length;
        if (from < start && !visitRange(n->left, base, from, to, visit)) {
            return false;
        }
        if (start < to && end > from &&
            !visit(NSAttributeRunTree::Run{NSMakeRange(start, n->length), n->attributes})) {
            return false;
        }
        // The runs after this one start at `end` or later, so none of them can overlap the range
        // any more.
        if (end >= to) {
            return true;
        }
        // Continue with the right subtree iteratively (keeps recursion to the left spine).
        base = end;
        n = n->right;
    }
    return true;
}
} // namespace

// The copy costs one count on the root, whatever the size of the tree. The first change to either
// tree then copies the shared nodes on its path.
NSAttributeRunTree::NSAttributeRunTree(const NSAttributeRunTree& other)
    : _root(retain(other._root)), _seed(other._seed) {
}

NSAttributeRunTree::NSAttributeRunTree(NSAttributeRunTree&& other) noexcept
    : _root(std::exchange(other._root, nullptr)), _seed(other._seed) {
    // What threads remember of `other` points to nodes that now belong to this tree; the new
    // version makes those memories void.
    other._version = freshVersion();
}

NSAttributeRunTree& NSAttributeRunTree::operator=(const NSAttributeRunTree& other) {
    if (this != &other) {
        Node* copy = retain(other._root);
        destroy(_root);
        _root = copy;
        _seed = other._seed;
        // The address stays the same while the contents change, so only a new version keeps
        // runAtIndex from answering with a node of the old tree.
        _version = freshVersion();
    }
    return *this;
}

NSAttributeRunTree& NSAttributeRunTree::operator=(NSAttributeRunTree&& other) noexcept {
    if (this != &other) {
        destroy(_root);
        _root = std::exchange(other._root, nullptr);
        _seed = other._seed;
        _version = freshVersion();
        other._version = freshVersion();
    }
    return *this;
}

NSAttributeRunTree::~NSAttributeRunTree() {
    destroy(_root);
}

NSUInteger NSAttributeRunTree::length() const {
    return totalOf(_root);
}

NSUInteger NSAttributeRunTree::runCount() const {
    return countOf(_root);
}

// One counter serves all trees, so a tree made at a freed tree's address does not repeat its
// version. It starts at 1 because 0 marks a LastRead that holds nothing. Relaxed order is enough,
// as only the uniqueness of the number matters.
uint64_t NSAttributeRunTree::freshVersion() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// Where a thread read a tree last: the run and the run after it when that one is the nearest
// ancestor the descent turned left at (else null).
struct LastRead {
    const NSAttributeRunTree* tree = nullptr;
    uint64_t version = 0;
    // A plain pointer without a hold: it may be followed only after the tree's address and version
    // have been found to match.
    const Node* node = nullptr;
    NSUInteger start = 0;
    const Node* after = nullptr;
    NSUInteger afterStart = 0;
};

// The last reads of the last few trees read on this thread: a drawing reads other strings (a
// marker, a value) between two reads of its text. Per thread, so that concurrent readers of one
// string never share them.
struct LastReads {
    std::array<LastRead, 4> reads;
    // The slot to be overwritten next, taken in turn when a tree has none of its own.
    size_t next = 0;
};
thread_local LastReads lastReads;

} // namespace

// Tries the run this thread read last, the runs below it on the right, and the run known to
// follow, before it descends from the root. Reading neighbouring positions in order therefore
// often skips the descent. An index at or past the end answers an empty run at the end.
NSAttributeRunTree::Run NSAttributeRunTree::runAtIndex(NSUInteger index) const {
    if (index >= length())
        return Run{NSMakeRange(length(), 0), emptyAttributes()};
    // The tree is compared by address before its version is read: the tree a read was kept for
    // may be gone, and a tree made at its address has another version.
    LastRead* last = nullptr;
    for (auto& read : lastReads.reads) {
        if (read.tree == this) {
            last = &read;
            break;
        }
    }
    // A tree with no slot takes over the next one in turn. The fresh entry has no node, so the
    // shortcuts below are passed over.
    if (!last) {
        last = &lastReads.reads[lastReads.next];
        lastReads.next = (lastReads.next + 1) % lastReads.reads.size();
        *last = LastRead{this};
    }
    const Node* n = _root;
    NSUInteger base = 0;
    const Node* after = nullptr;
    NSUInteger afterStart = 0;
    // Only positions from the start of the remembered run onwards can be reached from it; earlier
    // ones need the descent from the root.
    if (last->version == _version && last->node && index >= last->start) {
        // In the run read last, or in one of the runs below it on the right (the descent goes on
        // from there), or in the run after those.
        const NSUInteger end = last->start + last->node->length;
        // With a remembered run starting at 10 and 5 long, index 12 is answered here. Index 16 is
        // looked for in the right subtree if that has at least 2 units, and otherwise in `after`.
        if (index < end)
            return Run{NSMakeRange(last->start, last->node->length), last->node->attributes};
        // The right subtree begins exactly where the run ends, so the descent can start there with
        // `end` as its base. The run that follows the whole subtree is still the old `after`,
        // which is carried along.
        if (index < end + totalOf(last->node->right)) {
            n = last->node->right;
            base = end;
            after = last->after;
            afterStart = last->afterStart;
        } else if (last->after && index >= last->afterStart &&
                   index < last->afterStart + last->after->length) {
            *last = LastRead{this, _version, last->after, last->afterStart};
            return Run{NSMakeRange(last->start, last->node->length), last->node->attributes};
        }
    }
    while (n) {
        const NSUInteger leftTotal = totalOf(n->left);
        const NSUInteger start = base + leftTotal;
        // Turning left makes this node the nearest one that comes after everything below, so it
        // replaces an earlier candidate.
        if (index < start) {
            after = n;
            afterStart = start;
            n = n->left;
        } else if (index < start + n->length) {
            *last = LastRead{this, _version, n, start, after, afterStart};
            return Run{NSMakeRange(start, n->length), n->attributes};
        } else {
            base = start + n->length;
            n = n->right;
        }
    }
    return Run{NSMakeRange(length(), 0), emptyAttributes()};
}

// Descends to the run containing `index` and stacks each ancestor where it turned left, the
// nearest on top. Those are the runs next() returns to once a right subtree is used up. False
// means the index is at or past the end, and the cursor then has no run.
bool NSAttributeRunTree::Cursor::seek(NSUInteger index) {
    _version = _tree->_version;
    _after.clear();
    _node = nullptr;
    const Node* n = _tree->_root;
    NSUInteger base = 0;
    while (n) {
        const NSUInteger leftTotal = totalOf(n->left);
        if (index < leftTotal) {
            _after.push({n, base + leftTotal});
            n = n->left;
        } else if (index < leftTotal + n->length) {
            _node = n;
            _start = base + leftTotal;
            return true;
        } else {
            base += leftTotal + n->length;
            // From here on `index` counts from the start of the right subtree and `base` makes up
            // the difference: after a left part of 4 and a run of 3, index 9 becomes 2 and base
            // grows by 7.
            index -= leftTotal + n->length;
            n = n->right;
        }
    }
    return false;
}

// Steps to the next run without going back to the root. The cursor takes no holds on nodes, so the
// tree must not have changed since seek.
bool NSAttributeRunTree::Cursor::next() {
    if (!_node)
        return false;
    // The successor is the leftmost node of the right subtree. Its start is the end of the current
    // run however deep it lies, because going left never moves the base.
    if (const Node* n = _node->right) {
        const NSUInteger base = _start + _node->length;
        while (n->left) {
            _after.push({n, base + totalOf(n->left)});
            n = n->left;
        }
        _node = n;
        _start = base;
        return true;
    }
    // No right subtree and no ancestor waiting means this was the last run. Clearing the node
    // makes further calls answer false too.
    if (_after.empty()) {
        _node = nullptr;
        return false;
    }
    const Pending pending = _after.pop();
    _node = pending.node;
    _start = pending.start;
    return true;
}

// Needs a run: valid after a seek or next that answered true. The same holds for attributes(),
// whose reference lasts no longer than the node.
NSRange NSAttributeRunTree::Cursor::range() const {
    return NSMakeRange(_start, _node->length);
}

const std::shared_ptr<const NSAttributes>& NSAttributeRunTree::Cursor::attributes() const {
    return _node->attributes;
}

// Serves insertion (an empty range), deletion (a length of 0) and new attributes (equal lengths).
// In a tree of 10 units, replacing 4 units at 3 by 2 leaves parts of 3, 2 and 3, so 8 in all. A
// range beyond the end is clamped first.
void NSAttributeRunTree::replace(NSRange range, NSUInteger length,
                                 std::shared_ptr<const NSAttributes> attributes) {
    range = NSClampRange(range, this->length());
    auto [left, rest] = split(_root, range.location, _seed);
    // The second cut counts from the start of `rest`, so it takes the length of the range and not
    // its end.
    auto [middle, right] = split(rest, range.length, _seed);
    destroy(middle);
    Node* inserted = length > 0 ? newNode(length, std::move(attributes), _seed) : nullptr;
    // Two joins let the new run fuse with either neighbour. When nothing is inserted, the first
    // returns `left` as it is and the second can fuse the runs on both sides of the gap.
    _root = join(join(left, inserted), right);
    _version = freshVersion();
}

// The visitor gets whole runs, which may stick out of the range on both sides, and returns false
// to stop. An empty range visits nothing.
void NSAttributeRunTree::forEachRun(NSRange range, const std::function<bool(const Run&)>& visit) const {
    range = NSClampRange(range, length());
    if (range.length == 0) {
        return;
    }
    visitRange(_root, 0, range.location, NSMaxRange(range), visit);
}

NSAttributeRunTree NSAttributeRunTree::fromRuns(
    const std::vector<std::pair<NSUInteger, std::shared_ptr<const NSAttributes>>>& runs) {
    NSAttributeRunTree tree;
    tree._root = buildFromRuns(runs, tree._seed);
    tree._version = freshVersion();
    return tree;
}

// Gives the units from `location` on new attributes, run after run, without changing the tree's
// length. One cut and one build replace a separate replacement for each run.
void NSAttributeRunTree::replaceRuns(
    NSUInteger location,
    const std::vector<std::pair<NSUInteger, std::shared_ptr<const NSAttributes>>>& runs) {
    NSUInteger total = 0;
    for (const auto& run : runs)
        total += run.first;
    const NSRange range = NSClampRange(NSMakeRange(location, total), length());
    if (range.length != total || total == 0) {
        // Runs that reach past the end: keep the plain replacement's clamping semantics.
        NSUInteger position = range.location;
        for (const auto& [runLength, attributes] : runs) {
            // The position advances by the full length of each run, so runs past the end clamp to
            // nothing and are skipped. In 10 units, runs of 4 and 5 placed at 8 change only the
            // last 2 units, and with the first run's attributes.
            NSRange piece = NSClampRange(NSMakeRange(position, runLength), length());
            if (piece.length > 0)
                replace(piece, piece.length, attributes);
            position += runLength;
        }
        return;
    }
    auto [left, rest] = split(_root, range.location, _seed);
    auto [middle, right] = split(rest, range.length, _seed);
    destroy(middle);
    _root = join(join(left, buildFromRuns(runs, _seed)), right);
    _version = freshVersion();
}

// Builds a tree at once, without merging runs in one by one. Runs of length 0 are dropped, a null
// dictionary becomes the empty one, and null is returned when nothing remains. The caller owns the
// root's single hold.
NSAttributeRunTree::Node* NSAttributeRunTree::buildFromRuns(
    const std::vector<std::pair<NSUInteger, std::shared_ptr<const NSAttributes>>>& runs, uint64_t& seed) {
    std::vector<Node*> nodes;
    nodes.reserve(runs.size());
    for (const auto& [length, attributes] : runs) {
        if (length == 0) {
            continue;
        }
        const AttributesPtr& attrs = attributes ? attributes : emptyAttributes();
        // Compares with the last node kept, so an empty run between two equal ones does not part
        // them: lengths 3, 0 and 2, with equal attributes on the first and third, give one run of
        // 5.
        if (!nodes.empty() && sameAttributes(nodes.back()->attributes, attrs)) {
            nodes.back()->length += length;
            continue;
        }
        auto* n = new Node;
        n->length = length;
        n->attributes = attrs;
        nodes.push_back(n);
    }
    if (nodes.empty()) {
        return nullptr;
    }
    // A balanced tree over the runs, then priorities handed out level by level from a sorted
    // random sequence, so the heap order of a treap holds.
    struct Builder {
        std::vector<Node*>& nodes;
        Node* build(size_t lo, size_t hi) { // [lo, hi)
            if (lo >= hi) {
                return nullptr;
            }
            // The middle run becomes the root, which keeps the depth logarithmic: with 7 runs the
            // root is index 3 and its children are 1 and 5.
            size_t mid = lo + (hi - lo) / 2;
            Node* n = nodes[mid];
            n->left = build(lo, mid);
            n->right = build(mid + 1, hi);
            // Both children are complete at this point, so the totals come out right from the
            // leaves up. Lengths were still being added to while the runs were collected.
            update(n);
            return n;
        }
    } builder{nodes};
    Node* root = builder.build(0, nodes.size());
    std::vector<uint32_t> priorities(nodes.size());
    for (auto& p : priorities) {
        p = nextPriority(seed);
    }
    // Largest first: the walk below reaches parents before their children, so a parent's priority
    // is never below a child's.
    std::sort(priorities.begin(), priorities.end(), std::greater<>());
    std::vector<Node*> level{root};
    size_t next = 0;
    // The vector grows while it is walked, so the loop goes by index; pushing may move the
    // elements and would end the life of iterators.
    for (size_t i = 0; i < level.size(); ++i) {
        Node* n = level[i];
        n->priority = priorities[next++];
        if (n->left) {
            level.push_back(n->left);
        }
        if (n->right) {
            level.push_back(n->right);
        }
    }
    return root;
}

// ---------------------------------------------------------------------------------------------
// NSAttributedString
// ---------------------------------------------------------------------------------------------

namespace {
const NSAttributes& emptyAttributeDictionary() {
    return *emptyAttributes();
}

const NSAny& valueIn(const NSAttributes& attributes, const NSAttributedStringKey& name) {
    return NSDictionaryValue(attributes, name);
}
} // namespace

// An empty string gets no run, so attributes given with it are not kept. Otherwise the whole text
// is one run with a single copy of the dictionary.
NSAttributedString::NSAttributedString(std::u16string string, const NSAttributes& attributes)
    : _string(std::move(string)) {
    if (!_string.empty()) {
        _runs.replace(NSMakeRange(0, 0), _string.size(), std::make_shared<const NSAttributes>(attributes));
    }
}

NSAttributedString::NSAttributedString(std::string_view utf8, const NSAttributes& attributes)
    : NSAttributedString(NSUTF16(utf8), attributes) {
}

NSAttributedString::NSAttributedString(const NSAttributedString& other) : NSObject(other) {
    assignFrom(other);
}

NSAttributedString::NSAttributedString(NSAttributedString&& other) noexcept : NSObject(other) {
    // Only the base store can be handed over. A subclass that keeps its text elsewhere is read
    // through its methods and copied.
    if (other.usesBaseStore()) {
        _string = std::move(other._string);
        _runs = std::move(other._runs);
        // A moved-from string may still hold characters. Clearing it keeps it at the same length
        // as the tree, which the move has emptied.
        other._string.clear();
    } else {
        assignFrom(other);
    }
}

NSAttributedString& NSAttributedString::operator=(const NSAttributedString& other) {
    if (this != &other) {
        assignFrom(other);
    }
    return *this;
}

NSAttributedString& NSAttributedString::operator=(NSAttributedString&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    if (other.usesBaseStore()) {
        _string = std::move(other._string);
        _runs = std::move(other._runs);
        other._string.clear();
    } else {
        assignFrom(other);
    }
    return *this;
}

// With the base store the runs are shared with `other`. Otherwise the text is fetched with
// string() and the runs are gathered by asking for one position after another, then built into a
// tree.
void NSAttributedString::assignFrom(const NSAttributedString& other) {
    if (other.usesBaseStore()) {
        _string = other._string;
        _runs = other._runs;
        return;
    }
    _string = other.string();
    std::vector<std::pair<NSUInteger, AttributesPtr>> runs;
    NSUInteger position = 0;
    while (position < _string.size()) {
        RunRef run = other.runRefAtIndex(position);
        // A run reported longer than the text is cut at its end, so the new tree cannot grow
        // longer than the string.
        NSUInteger end = std::min<NSUInteger>(NSMaxRange(run.range), _string.size());
        if (end <= position) {
            break; // a subclass answering an empty run: stop rather than loop
        }
        runs.emplace_back(end - position, run.attributes);
        position = end;
    }
    // Reached when the loop broke off early. Text of 10 units whose runs stop at 6 gets a bare run
    // of 4, so that tree and string have equal lengths.
    if (position < _string.size()) {
        runs.emplace_back(_string.size() - position, emptyAttributes());
    }
    _runs = NSAttributeRunTree::fromRuns(runs);
}

// Compares addresses and not contents: a subclass that overrides string() to answer another string
// object counts as having its own store, even when the characters are the same.
bool NSAttributedString::usesBaseStore() const {
    return &string() == &_string;
}

// Answers a run whose attributes stay alive with it. The base store shares its pointer; for a
// subclass the dictionary is copied, so two answers for the same run differ as pointers and have
// to be compared by content.
NSAttributedString::RunRef NSAttributedString::runRefAtIndex(NSUInteger index) const {
    if (usesBaseStore()) {
        auto run = _runs.runAtIndex(index);
        return RunRef{run.range, run.attributes};
    }
    NSRange effective{};
    const NSAttributes& attributes = attributesAtIndex(index, &effective);
    return RunRef{effective, std::make_shared<const NSAttributes>(attributes)};
}

// Remembers its place between calls: the current run and the one right after it are answered from
// the cursor, other positions by a seek from the root. Subclass stores and indexes past the end go
// to runRefAtIndex.
NSAttributedString::RunRef NSAttributedString::RunFinger::at(NSUInteger index) {
    if (!_string.usesBaseStore() || index >= _string._runs.length())
        return _string.runRefAtIndex(index);
    // The cursor points to nodes it does not hold, so its range may be read only while it is
    // current. After an edit, for instance by an enumeration block, the seek below finds the place
    // again.
    if (_cursor.isCurrent()) {
        const NSRange current = _cursor.range();
        if (NSLocationInRange(index, current))
            return RunRef{current, _cursor.attributes()};
        if (index == NSMaxRange(current) && _cursor.next())
            return RunRef{_cursor.range(), _cursor.attributes()};
    }
    if (_cursor.seek(index))
        return RunRef{_cursor.range(), _cursor.attributes()};
    return _string.runRefAtIndex(index);
}

void NSAttributedString::RunFinger::runsInRange(NSRange range, std::vector<NSAttributeRunTree::Run>& runs) {
    runs.clear();
    range = NSClampRange(range, _string.length());
    NSUInteger position = range.location;
    while (position < NSMaxRange(range)) {
        RunRef run = at(position);
        if (NSMaxRange(run.range) <= position) {
            break; // a subclass answering an empty run: stop rather than loop
        }
        // Runs are clipped to the range for the result, but the position moves to the run's
        // unclipped end, which also ends the loop at the last run.
        const NSRange clipped = NSIntersectionRange(run.range, range);
        if (clipped.length > 0)
            runs.push_back({clipped, std::move(run.attributes)});
        position = NSMaxRange(run.range);
    }
}

const std::u16string& NSAttributedString::string() const {
    return _string;
}

const NSAttributes& NSAttributedString::attributesAtIndex(NSUInteger index, NSRange* effectiveRange) const {
    if (index >= _runs.length()) {
        if (effectiveRange) {
            *effectiveRange = NSMakeRange(_runs.length(), 0);
        }
        return emptyAttributeDictionary();
    }
    auto run = _runs.runAtIndex(index);
    if (effectiveRange) {
        *effectiveRange = run.range;
    }
    // The hold in the local `run` ends here, yet the tree's node still holds the dictionary. The
    // reference is therefore good only until the runs are changed.
    return *run.attributes;
}

std::string NSAttributedString::utf8String() const {
    return NSUTF8(string());
}

// Starts with the run at `index` and grows it both ways over neighbours with equal attributes,
// never beyond `rangeLimit`. This matters for stores that report equal neighbours as separate
// runs.
const NSAttributes& NSAttributedString::attributesAtIndex(NSUInteger index, NSRange* longestEffectiveRange,
                                                          NSRange rangeLimit) const {
    NSRange effective{};
    const NSAttributes& attributes = attributesAtIndex(index, &effective);
    if (!longestEffectiveRange) {
        return attributes;
    }
    NSUInteger total = length();
    rangeLimit = NSClampRange(rangeLimit, total);
    // With the index outside the text or the limit there is nothing to grow from, so only the
    // overlap of run and limit is answered, which may be empty.
    if (index >= total || !NSLocationInRange(index, rangeLimit)) {
        *longestEffectiveRange = NSIntersectionRange(effective, rangeLimit);
        return attributes;
    }
    NSUInteger start = std::max(effective.location, rangeLimit.location);
    NSUInteger end = std::min(NSMaxRange(effective), NSMaxRange(rangeLimit));
    while (start > rangeLimit.location) {
        NSRange previous{};
        const NSAttributes& other = attributesAtIndex(start - 1, &previous);
        if (&other != &attributes && other != attributes) {
            break;
        }
        start = std::max(previous.location, rangeLimit.location);
    }
    while (end < NSMaxRange(rangeLimit)) {
        NSRange next{};
        const NSAttributes& other = attributesAtIndex(end, &next);
        // A neighbour that does not reach past `end` would leave the loop in place, so it ends the
        // search as a difference does.
        if ((&other != &attributes && other != attributes) || NSMaxRange(next) <= end) {
            break;
        }
        end = std::min(NSMaxRange(next), NSMaxRange(rangeLimit));
    }
    *longestEffectiveRange = NSMakeRange(start, end - start);
    return attributes;
}

NSAny NSAttributedString::attribute(const NSAttributedStringKey& name, NSUInteger index,
                                    NSRange* effectiveRange) const {
    return valueIn(attributesAtIndex(index, effectiveRange), name);
}

// Looks at one attribute only, so the range can span several runs: when [0, 3) and [3, 5) have the
// same font but different colours, the font's range at index 1 is [0, 5). A missing attribute
// reads as nil, and neighbouring runs without it are joined too.
NSAny NSAttributedString::attribute(const NSAttributedStringKey& name, NSUInteger index,
                                    NSRange* longestEffectiveRange, NSRange rangeLimit) const {
    NSRange effective{};
    NSAny value = valueIn(attributesAtIndex(index, &effective), name);
    if (!longestEffectiveRange) {
        return value;
    }
    NSUInteger total = length();
    rangeLimit = NSClampRange(rangeLimit, total);
    if (index >= total || !NSLocationInRange(index, rangeLimit)) {
        *longestEffectiveRange = NSIntersectionRange(effective, rangeLimit);
        return value;
    }
    NSUInteger start = std::max(effective.location, rangeLimit.location);
    NSUInteger end = std::min(NSMaxRange(effective), NSMaxRange(rangeLimit));
    while (start > rangeLimit.location) {
        NSRange previous{};
        if (!(valueIn(attributesAtIndex(start - 1, &previous), name) == value)) {
            break;
        }
        start = std::max(previous.location, rangeLimit.location);
    }
    while (end < NSMaxRange(rangeLimit)) {
        NSRange next{};
        if (!(valueIn(attributesAtIndex(end, &next), name) == value) || NSMaxRange(next) <= end) {
            break;
        }
        end = std::min(NSMaxRange(next), NSMaxRange(rangeLimit));
    }
    *longestEffectiveRange = NSMakeRange(start, end - start);
    return value;
}

// Calls the block for each stretch of equal attributes, clipped to the range, from either end.
// Each pass reads the length and the run anew, so the block may edit the text while the
// enumeration goes on.
void NSAttributedString::enumerateAttributesInRange(NSRange range,
                                                    NSAttributedStringEnumerationOptions options,
                                                    const NSAttributesEnumerationBlock& block) const {
    range = NSClampRange(range, length());
    if (range.length == 0 || !block) {
        return;
    }
    bool longest = !(options & NSAttributedStringEnumerationLongestEffectiveRangeNotRequired);
    bool stop = false;
    if (!(options & NSAttributedStringEnumerationReverse)) {
        // Going forward, the finger steps from run to run. The reverse branch looks up each run by
        // index instead, since the cursor only moves forward.
        RunFinger finger(*this);
        NSUInteger position = range.location;
        while (!stop) {
            NSUInteger end =
                std::min(NSMaxRange(range), length()); // the block may not shorten us, but be safe
            if (position >= end) {
                break;
            }
            // `run` holds its dictionary, so the reference given to the block stays valid even if
            // the block replaces that run.
            RunRef run = finger.at(position);
            NSUInteger runEnd = std::min(NSMaxRange(run.range), end);
            while (longest && runEnd < end) {
                RunRef next = finger.at(runEnd);
                if (!sameAttributes(next.attributes, run.attributes) || NSMaxRange(next.range) <= runEnd) {
                    break;
                }
                runEnd = std::min(NSMaxRange(next.range), end);
            }
            if (runEnd <= position) {
                break;
            }
            block(*run.attributes, NSMakeRange(position, runEnd - position), stop);
            position = runEnd;
        }
    } else {
        // In reverse, `position` is the end of what is still to be reported, so the run is looked
        // up at the unit before it. For the range [2, 10) and a last run [6, 12), the block gets
        // [6, 10) and the next pass starts from 6.
        NSUInteger position = NSMaxRange(range);
        while (!stop && position > range.location) {
            // The block may have shortened the text; the position is pulled back to the new end
            // before it is used as an index.
            if (position > length()) {
                position = length();
                if (position <= range.location) {
                    break;
                }
            }
            RunRef run = runRefAtIndex(position - 1);
            NSUInteger runStart = std::max(run.range.location, range.location);
            while (longest && runStart > range.location) {
                RunRef previous = runRefAtIndex(runStart - 1);
                if (!sameAttributes(previous.attributes, run.attributes) ||
                    previous.range.location >= runStart) {
                    break;
                }
                runStart = std::max(previous.range.location, range.location);
            }
            if (runStart >= position) {
                break;
            }
            block(*run.attributes, NSMakeRange(runStart, position - runStart), stop);
            position = runStart;
        }
    }
}

// Works like enumerateAttributesInRange but compares the value of one name, so runs that differ
// only in other attributes are reported as one. Stretches without the attribute are reported too,
// with a nil value.
void NSAttributedString::enumerateAttribute(const NSAttributedStringKey& name, NSRange range,
                                            NSAttributedStringEnumerationOptions options,
                                            const NSAttributeEnumerationBlock& block) const {
    range = NSClampRange(range, length());
    if (range.length == 0 || !block) {
        return;
    }
    bool longest = !(options & NSAttributedStringEnumerationLongestEffectiveRangeNotRequired);
    bool stop = false;
    if (!(options & NSAttributedStringEnumerationReverse)) {
        RunFinger finger(*this);
        NSUInteger position = range.location;
        while (!stop) {
            NSUInteger end = std::min(NSMaxRange(range), length());
            if (position >= end) {
                break;
            }
            RunRef run = finger.at(position);
            // A copy of the value, which the block receives and which stays as it is through edits
            // made by the block.
            NSAny value = valueIn(*run.attributes, name);
            NSUInteger runEnd = std::min(NSMaxRange(run.range), end);
            while (longest && runEnd < end) {
                RunRef next = finger.at(runEnd);
                if (!(valueIn(*next.attributes, name) == value) || NSMaxRange(next.range) <= runEnd) {
                    break;
                }
                runEnd = std::min(NSMaxRange(next.range), end);
            }
            if (runEnd <= position) {
                break;
            }
            block(value, NSMakeRange(position, runEnd - position), stop);
            position = runEnd;
        }
    } else {
        NSUInteger position = NSMaxRange(range);
        while (!stop && position > range.location) {
            if (position > length()) {
                position = length();
                if (position <= range.location) {
                    break;
                }
            }
            RunRef run = runRefAtIndex(position - 1);
            NSAny value = valueIn(*run.attributes, name);
            NSUInteger runStart = std::max(run.range.location, range.location);
            while (longest && runStart > range.location) {
                // Extends the stretch to the left while the value stays equal. A run that does not
                // start before `runStart` would bring no progress and ends the search.
                RunRef previous = runRefAtIndex(runStart - 1);
                if (!(valueIn(*previous.attributes, name) == value) || previous.range.location >= runStart) {
                    break;
                }
                runStart = std::max(previous.range.location, range.location);
            }
            if (runStart >= position) {
                break;
            }
            block(value, NSMakeRange(runStart, position - runStart), stop);
            position = runStart;
        }
    }
}

std::vector<NSAttributeRunTree::Run> NSAttributedString::runsInRange(NSRange range) const {
    std::vector<NSAttributeRunTree::Run> runs;
    runsInRange(range, runs);
    return runs;
}

void NSAttributedString::runsInRange(NSRange range, std::vector<NSAttributeRunTree::Run>& runs) const {
    RunFinger(*this).runsInRange(range, runs);
}

NSAttributedString NSAttributedString::attributedSubstringFromRange(NSRange range) const {
    NSAttributedString result;
    range = NSClampRange(range, length());
    if (range.location == 0 && range.length == length() && usesBaseStore()) {
        // The whole text: its runs are shared, not rebuilt (a change to either copies what it
        // changes).
        result._string = _string;
        result._runs = _runs;
        return result;
    }
    // A part of the text gets a tree of its own, built from clipped runs, but the dictionaries are
    // still shared with this string when it uses the base store.
    result._string = string().substr(range.location, range.length);
    std::vector<std::pair<NSUInteger, AttributesPtr>> runs;
    for (auto& run : runsInRange(range)) {
        runs.emplace_back(run.range.length, std::move(run.attributes));
    }
    result._runs = NSAttributeRunTree::fromRuns(runs);
    if (result._runs.length() != result._string.size()) {
        // A subclass answered runs that do not cover its text: the rest has no attributes.
        result._runs.replace(NSMakeRange(result._runs.length(), 0),
                             result._string.size() - result._runs.length(), emptyAttributes());
    }
    return result;
}

// Compares the text first, then the attributes stretch by stretch. Each step goes to the nearer of
// the two run ends, so texts cut into runs differently can still be equal: with ends at 5 and 3,
// the next comparison is at 3.
bool NSAttributedString::isEqualToAttributedString(const NSAttributedString& other) const {
    if (this == &other) {
        return true;
    }
    if (string() != other.string()) {
        return false;
    }
    NSUInteger total = length();
    NSUInteger position = 0;
    while (position < total) {
        RunRef a = runRefAtIndex(position);
        RunRef b = other.runRefAtIndex(position);
        if (!sameAttributes(a.attributes, b.attributes)) {
            return false;
        }
        NSUInteger next = std::min(NSMaxRange(a.range), NSMaxRange(b.range));
        if (next <= position) {
            break;
        }
        position = next;
    }
    return true;
}

// Equal neighbours need not be joined for a yes or no answer, and the block stops at the first
// attachment value that is not nil.
bool NSAttributedString::containsAttachmentsInRange(NSRange range) const {
    bool found = false;
    enumerateAttribute(NSAttachmentAttributeName, range,
                       NSAttributedStringEnumerationLongestEffectiveRangeNotRequired,
                       [&](const NSAny& value, NSRange, bool& stop) {
                           if (!value.isNil()) {
                               found = true;
                               stop = true;
                           }
                       });
    return found;
}

// Prints each stretch of text followed by its attributes in braces, so bare text "ab" reads ab{}.
// An empty string gives an empty result.
std::string NSAttributedString::description() const {
    std::string out;
    enumerateAttributesInRange(
        NSMakeRange(0, length()), {}, [&](const NSAttributes& attributes, NSRange range, bool&) {
            out += NSUTF8(std::u16string_view(string()).substr(range.location, range.length));
            out += "{";
            bool first = true;
            for (const auto& [key, value] : attributes) {
                out += fmt::format("{}{} = {}", first ? "" : "; ", key, value.description());
                first = false;
            }
            out += "}";
        });
    return out;
}

// Compares contents across subclasses, so a mutable and an immutable string with the same text and
// attributes are equal. Other kinds of object are not.
bool NSAttributedString::isEqual(const NSObject& other) const {
    auto attributed = dynamic_cast<const NSAttributedString*>(&other);
    return attributed && isEqualToAttributedString(*attributed);
}

// ---------------------------------------------------------------------------------------------
// NSMutableAttributedString
// ---------------------------------------------------------------------------------------------

std::u16string NSMutableAttributedString::NSUTF16Of(std::string_view utf8) {
    return NSUTF16(utf8);
}

// Replaces text and lets the new text take its attributes from its surroundings. It calls neither
// beginEditing nor endEditing itself.
void NSMutableAttributedString::replaceCharactersInRange(NSRange range, std::u16string_view text) {
    range = NSClampRange(range, _string.size());
    // The text may be a view into our own string: take a copy before changing it.
    std::u16string ownCopy;
    // std::less_equal orders pointers into unrelated buffers, which the built-in <= does not
    // guarantee. The view may come from any string, so the test needs it.
    std::less_equal<const char16_t*> lessEqual;
    if (!text.empty() && lessEqual(_string.data(), text.data()) &&
        lessEqual(text.data(), _string.data() + _string.size())) {
        // Replacing characters can move or overwrite the buffer the view points into, so the text
        // would change while it is being read.
        ownCopy.assign(text);
        text = ownCopy;
    }
    AttributesPtr attributes = emptyAttributes();
    if (!text.empty() && !_string.empty()) {
        // New text takes the attributes of the first replaced unit, or of the unit before the
        // insertion point, or of the first unit when inserted at 0. Inserting at 5 therefore reads
        // index 4. The lookup has to come before the runs change.
        NSUInteger source = range.length > 0 ? range.location : (range.location > 0 ? range.location - 1 : 0);
        attributes = _runs.runAtIndex(source).attributes;
    }
    _string.replace(range.location, range.length, text);
    _runs.replace(range, text.size(), std::move(attributes));
}

// Replaces the whole attribute set of the range and does not merge with what was there;
// addAttributes is the one that merges. The text and the length of the tree stay as they are.
void NSMutableAttributedString::setAttributes(const NSAttributes& attributes, NSRange range) {
    range = NSClampRange(range, _string.size());
    if (range.length == 0) {
        return;
    }
    _runs.replace(range, range.length, std::make_shared<const NSAttributes>(attributes));
}

// Applied in the order given, so where ranges overlap the later one wins. A null dictionary clears
// the attributes of its range.
void NSMutableAttributedString::setAttributeRuns(const AttributeRuns& runs) {
    for (const auto& [range, attributes] : runs)
        setAttributes(attributes ? *attributes : emptyAttributeDictionary(), range);
}

// Does the work of setAttributeRuns in one tree replacement, for ranges that ascend without
// overlapping. Otherwise it answers nullopt and has changed nothing, so the caller can still take
// another way. NSNotFoundRange means that no range touched the text; any other answer is the span
// from the first range to the last.
std::optional<NSRange> NSMutableAttributedString::replaceAttributeRunsOfBaseStore(const AttributeRuns& runs) {
    const NSUInteger total = _string.size();
    NSUInteger start = NSNotFound;
    NSUInteger end = 0;
    for (const auto& [range, attributes] : runs) {
        const NSRange clamped = NSClampRange(range, total);
        if (clamped.length == 0)
            continue;
        // Checked before any change is made. Ranges that only touch pass, since a start equal to
        // the previous end is allowed.
        if (start != NSNotFound && clamped.location < end)
            return std::nullopt;
        if (start == NSNotFound)
            start = clamped.location;
        end = NSMaxRange(clamped);
    }
    if (start == NSNotFound)
        return NSNotFoundRange;
    // The new runs of [start, end): the given ones, and what is there now between them.
    std::vector<std::pair<NSUInteger, AttributesPtr>> pieces;
    // Only a first guess at the size: a gap that spans several existing runs adds one piece for
    // each.
    pieces.reserve(runs.size() * 2 + 1);
    NSUInteger position = start;
    size_t next = 0;
    auto nextRange = [&] { return NSClampRange(runs[next].first, total); };
    _runs.forEachRun(NSMakeRange(start, end - start), [&](const NSAttributeRunTree::Run& existing) {
        const NSUInteger existingEnd = std::min(NSMaxRange(existing.range), end);
        // Fills the new pieces up to the end of this existing run. `position` and `next` carry
        // over between visits, so an existing run already covered by a given one adds nothing.
        while (position < existingEnd) {
            while (next < runs.size() && nextRange().length == 0)
                ++next;
            // A given run is taken whole, even past the end of the existing run. With X on [2, 4)
            // and Y on [6, 8) over one existing run A, the pieces are X 2, A 2 and Y 2.
            if (next < runs.size() && nextRange().location <= position) {
                const NSUInteger runEnd = NSMaxRange(nextRange());
                const AttributesPtr& attributes = runs[next].second ? runs[next].second : emptyAttributes();
                pieces.emplace_back(runEnd - position, attributes);
                position = runEnd;
                ++next;
            } else {
                // In a gap the old attributes are kept up to the next given run or the end of the
                // existing one, whichever comes first.
                const NSUInteger stop =
                    next < runs.size() ? std::min(existingEnd, nextRange().location) : existingEnd;
                pieces.emplace_back(stop - position, existing.attributes);
                position = stop;
            }
        }
        return true;
    });
    // The pieces add up to end - start, so the tree keeps its length and still matches the text.
    _runs.replaceRuns(start, pieces);
    return NSMakeRange(start, end - start);
}

void NSMutableAttributedString::replaceCharactersInRange(NSRange range,
                                                         const NSAttributedString& attributedString) {
    // Take the text and runs first: the argument may be this string.
    std::u16string text = attributedString.string();
    std::vector<NSAttributeRunTree::Run> runs = attributedString.runsInRange(NSMakeRange(0, text.size()));
    range = NSClampRange(range, length());
    beginEditing();
    // The inserted text first takes attributes from its surroundings; the loop below then
    // overwrites them run by run with those it came with.
    replaceCharactersInRange(range, std::u16string_view(text));
    for (const auto& run : runs) {
        // The runs were counted from the start of the inserted text, so they are shifted by the
        // place where it now begins. The range was clamped beforehand, which makes its location
        // the true insertion point.
        setAttributes(*run.attributes, NSMakeRange(range.location + run.range.location, run.range.length));
    }
    endEditing();
}

void NSMutableAttributedString::addAttribute(const NSAttributedStringKey& name, const NSAny& value,
                                             NSRange range) {
    addAttributes(NSAttributes{{name, value}}, range);
}

void NSMutableAttributedString::addAttributes(const NSAttributes& attributes, NSRange range) {
    if (attributes.empty()) {
        return;
    }
    // The runs are gathered before the loop because setAttributes changes the tree. Each run keeps
    // its dictionary alive, and its range stays right since no text length changes.
    auto runs = runsInRange(range);
    if (runs.empty()) {
        return;
    }
    beginEditing();
    for (const auto& run : runs) {
        // A run that already has all the given values is left alone, which saves a dictionary copy
        // and an edit.
        bool changes = false;
        for (const auto& [key, value] : attributes) {
            auto it = run.attributes->find(key);
            if (it == run.attributes->end() || !(it->second == value)) {
                changes = true;
                break;
            }
        }
        if (!changes) {
            continue;
        }
        NSAttributes merged = *run.attributes;
        for (const auto& [key, value] : attributes) {
            // A given value replaces an old one of the same name; the run's other attributes are
            // kept.
            merged[key] = value;
        }
        setAttributes(merged, run.range);
    }
    endEditing();
}

void NSMutableAttributedString::removeAttribute(const NSAttributedStringKey& name, NSRange range) {
    auto runs = runsInRange(range);
    bool editing = false;
    for (const auto& run : runs) {
        if (!run.attributes->contains(name)) {
            continue;
        }
        // Editing begins at the first run that has the attribute, so removing one that is absent
        // from the range causes no edit at all.
        if (!editing) {
            beginEditing();
            editing = true;
        }
        NSAttributes remaining = *run.attributes;
        remaining.erase(name);
        setAttributes(remaining, run.range);
    }
    if (editing) {
        endEditing();
    }
}

// A location past the end is taken as the end, so the text is appended.
void NSMutableAttributedString::insertAttributedString(const NSAttributedString& attributedString,
                                                       NSUInteger location) {
    replaceCharactersInRange(NSMakeRange(std::min(location, length()), 0), attributedString);
}

void NSMutableAttributedString::appendAttributedString(const NSAttributedString& attributedString) {
    replaceCharactersInRange(NSMakeRange(length(), 0), attributedString);
}

// Replaces the range by empty text. When the runs on both sides have equal attributes, they become
// one run.
void NSMutableAttributedString::deleteCharactersInRange(NSRange range) {
    replaceCharactersInRange(range, std::u16string_view());
}

// Replaces everything from 0 to the end. Passing this very string works, because the call copies
// text and runs before it changes them.
void NSMutableAttributedString::setAttributedString(const NSAttributedString& attributedString) {
    replaceCharactersInRange(NSMakeRange(0, length()), attributedString);
}

// The constants NSAttributedString.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSFontAttributeName = "NSFont";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSParagraphStyleAttributeName = "NSParagraphStyle";
// The text on the right is the key looked up in a dictionary, and it does not always follow the
// constant's name. Attributes stored under one spelling are not found under another.
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSForegroundColorAttributeName = "NSColor";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSBackgroundColorAttributeName = "NSBackgroundColor";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSLigatureAttributeName = "NSLigature";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSKernAttributeName = "NSKern";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSStrikethroughStyleAttributeName = "NSStrikethrough";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSStrikethroughColorAttributeName = "NSStrikethroughColor";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSUnderlineStyleAttributeName = "NSUnderline";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSUnderlineColorAttributeName = "NSUnderlineColor";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSStrokeColorAttributeName = "NSStrokeColor";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSStrokeWidthAttributeName = "NSStrokeWidth";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSShadowAttributeName = "NSShadow";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSTextEffectAttributeName = "NSTextEffect";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSAttachmentAttributeName = "NSAttachment";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSLinkAttributeName = "NSLink";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSBaselineOffsetAttributeName = "NSBaselineOffset";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSObliquenessAttributeName = "NSObliqueness";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSExpansionAttributeName = "NSExpansion";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSWritingDirectionAttributeName = "NSWritingDirection";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSVerticalGlyphFormAttributeName = "CTVerticalForms";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSSuperscriptAttributeName = "NSSuperScript";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSToolTipAttributeName = "NSToolTip";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSCursorAttributeName = "NSCursor";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSMarkedClauseSegmentAttributeName = "NSMarkedClauseSegment";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSSpellingStateAttributeName = "NSSpellingState";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSTextAlternativesAttributeName = "NSTextAlternatives";
VELLOE_CONSTANT_INIT const NSAttributedStringKey NSGlyphInfoAttributeName = "NSGlyphInfo";
