#include "velloe_shared/SVParentWalk.h"
#include "velloe_shared/SVStoreDamage.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Node {
    std::string name;
    std::shared_ptr<Node> parent;
};

// The names of the chain above `start`, as the walk gives them.
std::vector<std::string> chainAbove(const Node& start) {
    std::vector<std::string> names;
    for (const auto& node : SVParentChain<Node>(
             start, [](const Node& node) { return node.parent; }, [](const Node& node) { return node.name; },
             [](const Node& node) { return node.name; }))
        names.push_back(node->name);
    return names;
}

// Nodes <prefix>0 .. <prefix>(count-1), each the parent of the one before.
std::vector<std::shared_ptr<Node>> chainOf(size_t count, const std::string& prefix) {
    std::vector<std::shared_ptr<Node>> nodes;
    for (size_t i = 0; i < count; ++i)
        nodes.push_back(std::make_shared<Node>(Node{prefix + std::to_string(i), nullptr}));
    for (size_t i = 0; i + 1 < count; ++i)
        nodes[i]->parent = nodes[i + 1];
    return nodes;
}

} // namespace

// The walk up ends at the top, or at the first node it met before, and a loop is said once
// whichever of its members the walk started from.
TEST(ParentWalk, EveryWalkEndsAndALoopIsSaidOnce) {
    (void)SVTakeStoreDamage();
    {
        // Deeper than any store nests, with no loop: every parent is given.
        auto nodes = chainOf(200, "deep");
        auto above = chainAbove(*nodes[0]);
        ASSERT_EQ(above.size(), 199u);
        EXPECT_EQ(above.back(), "deep199");
        EXPECT_TRUE(SVTakeStoreDamage().empty());
    }
    struct Case {
        const char* name;
        size_t length;      // of the chain
        size_t loopsBackTo; // the last node's parent
        size_t start;
        size_t expected; // parents given before the walk stops
    };
    for (const auto& c : std::vector<Case>{{"its own parent", 1, 0, 0, 0},
                                           {"two, each the other's parent", 2, 0, 0, 1},
                                           {"a loop of 200", 200, 0, 0, 199},
                                           {"a loop of 200, from its middle", 200, 0, 100, 199},
                                           {"a tail into a loop of 3", 6, 3, 0, 5}}) {
        SCOPED_TRACE(c.name);
        auto nodes = chainOf(c.length, c.name);
        nodes.back()->parent = nodes[c.loopsBackTo];
        EXPECT_EQ(chainAbove(*nodes[c.start]).size(), c.expected);
        // The same loop met again, from another of its members: said no more.
        EXPECT_EQ(chainAbove(*nodes.back()).size(), c.length - c.loopsBackTo - 1);
        auto said = SVTakeStoreDamage();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(
            said[0].message.find(c.length - c.loopsBackTo == 1 ? "its own parent" : "each other's parents"),
            std::string::npos)
            << said[0].message;
        EXPECT_FALSE(said[0].unreadable);
        for (auto& node : nodes)
            node->parent.reset(); // the loop would keep them alive
    }
}

// A loop said once is not named again: walks from every member of a long loop, and from below
// it, name its members once in all.
TEST(ParentWalk, ALoopSaidIsNotNamedAgainByTheNextWalks) {
    (void)SVTakeStoreDamage();
    auto loop = chainOf(300, "named");
    loop.back()->parent = loop.front();
    auto below = std::make_shared<Node>(Node{"named below", loop[10]});
    size_t named = 0;
    auto walkUp = [&](const Node& start) {
        return SVParentChain<Node>(
                   start, [](const Node& node) { return node.parent; },
                   [&](const Node& node) {
                       ++named;
                       return node.name;
                   },
                   [](const Node& node) { return node.name; })
            .size();
    };
    for (const auto& node : loop)
        EXPECT_EQ(walkUp(*node), 299u);
    EXPECT_EQ(walkUp(*below), 300u);
    EXPECT_EQ(named, 300u);
    EXPECT_EQ(SVTakeStoreDamage().size(), 1u);
    for (auto& node : loop)
        node->parent.reset();
}

// The loops of a whole set are found in one pass: each member once, with its children outside
// the loop; a node below a loop, or on a chain to the top, is no member; each loop is said once;
// and no node's parent is asked more than twice, however long the loop.
TEST(ParentWalk, TheLoopsOfASetAreFoundInOnePassWithTheirChildrenOutside) {
    (void)SVTakeStoreDamage();
    auto top = chainOf(3, "top");      // top0 -> top1 -> top2, a whole chain
    auto loop = chainOf(3000, "loop"); // loop0 .. loop2999, closed below
    loop.back()->parent = loop.front();
    auto self = chainOf(1, "self"); // its own parent
    self[0]->parent = self[0];
    auto below = std::make_shared<Node>(Node{"below", loop[5]}); // hangs under the loop
    std::vector<std::shared_ptr<Node>> all = {below, top[0], top[1], top[2], self[0]};
    all.insert(all.end(), loop.begin(), loop.end());

    size_t asked = 0;
    auto loops = SVObjectsInParentLoops<Node>(
        all,
        [&](const Node& node) {
            ++asked;
            return node.parent;
        },
        [](const Node& node) { return node.name; }, [](const Node& node) { return node.name; });
    EXPECT_LE(asked, 2 * all.size());
    ASSERT_EQ(loops.members.size(), 3001u);
    EXPECT_EQ(loops.members.front()->name, "self0");
    EXPECT_EQ(loops.members[1]->name, "loop0");
    ASSERT_EQ(loops.childrenOutside.size(), 3001u);
    ASSERT_EQ(loops.childrenOutside[loop[5].get()].size(), 1u);
    EXPECT_EQ(loops.childrenOutside[loop[5].get()][0], below);
    EXPECT_TRUE(loops.childrenOutside[self[0].get()].empty());
    auto said = SVTakeStoreDamage();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].message.find("(a loop of 3000)"), std::string::npos) << said[0].message;
    EXPECT_NE(said[1].message.find("\"self0\" is its own parent"), std::string::npos) << said[1].message;
    for (auto& node : all)
        node->parent.reset(); // the loops would keep them alive
}

// One read asks every object of a long loop and of the chains below it: each answer is the one
// the walk up from that object gives, each parent is asked once, and the loop is said once.
TEST(ParentWalk, OneReadWalksEachChainOnceAndAnswersAsTheWalkDoes) {
    (void)SVTakeStoreDamage();
    auto loop = chainOf(2000, "loop");
    loop.back()->parent = loop.front();
    auto top = chainOf(4, "top");
    std::vector<std::shared_ptr<Node>> all = top;
    all.insert(all.end(), loop.begin(), loop.end());
    // Two levels below each member of the loop.
    for (size_t i = 0; i < loop.size(); ++i) {
        auto below = std::make_shared<Node>(Node{"below" + std::to_string(i), loop[i]});
        all.push_back(below);
        all.push_back(std::make_shared<Node>(Node{"under" + std::to_string(i), below}));
    }
    size_t asked = 0;
    SVParentLoopMemo<Node> memo(
        [&](const Node& node) {
            ++asked;
            return node.parent;
        },
        [](const Node& node) { return node.name; }, [](const Node& node) { return node.name; });
    // Asked from the bottom up and twice, as a listing asks.
    for (int round = 0; round < 2; ++round)
        for (auto node = all.rbegin(); node != all.rend(); ++node) {
            const std::string& name = (*node)->name;
            SCOPED_TRACE(name);
            const bool inLoop = name.starts_with("loop");
            EXPECT_EQ(memo.isOnLoop(*node), inLoop);
            const size_t expected = inLoop                      ? 1999
                                    : name.starts_with("below") ? 2000
                                    : name.starts_with("under") ? 2001
                                                                : 3 - std::stoul(name.substr(3));
            EXPECT_EQ(memo.depth(*node), expected);
        }
    EXPECT_LE(asked, all.size());
    // The walk up gives as many, for a few of each kind.
    (void)SVTakeStoreDamage();
    for (size_t index : {size_t(0), size_t(3), size_t(4), size_t(1500), all.size() - 2, all.size() - 1})
        EXPECT_EQ(memo.depth(all[index]), chainAbove(*all[index]).size()) << all[index]->name;
    (void)SVTakeStoreDamage();
    for (auto& node : all)
        node->parent.reset();
}

// The loop a read meets is said as the walk up says it: once, named from where it closed.
TEST(ParentWalk, AReadSaysEachLoopItMeetsOnce) {
    (void)SVTakeStoreDamage();
    auto loop = chainOf(5, "ring");
    loop.back()->parent = loop.front();
    auto self = chainOf(1, "alone");
    self[0]->parent = self[0];
    SVParentLoopMemo<Node> memo([](const Node& node) { return node.parent; },
                                [](const Node& node) { return node.name; },
                                [](const Node& node) { return node.name; });
    for (auto& node : loop)
        EXPECT_TRUE(memo.isOnLoop(node));
    EXPECT_TRUE(memo.isOnLoop(self[0]));
    EXPECT_EQ(memo.depth(self[0]), 0u);
    auto said = SVTakeStoreDamage();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].message.find("\"ring0\", \"ring1\", \"ring2\" and 2 more"), std::string::npos)
        << said[0].message;
    EXPECT_NE(said[1].message.find("\"alone0\" is its own parent"), std::string::npos) << said[1].message;
    for (auto& node : loop)
        node->parent.reset();
    self[0]->parent.reset();
}
