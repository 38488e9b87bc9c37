// The dictionary by identifier that layout managers and the text controller keep views and
// checklist paragraphs in: it must answer as a hashed map does through any mix of additions and
// removals, and keep every entry at its address until the entry goes.
#include <gtest/gtest.h>

#include "velloe_ui/SVIdentifierHash.h"
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

namespace {

using Dictionary = SVIdentifierDictionary<int>;

std::map<std::string, int> contents(const Dictionary& dictionary) {
    std::map<std::string, int> result;
    for (const auto& [key, value] : dictionary)
        EXPECT_TRUE(result.emplace(key, value).second) << "listed twice: " << key;
    return result;
}

// Keys as a note has them (36-character UUIDs, longer than a string keeps inline) and short ones.
std::string keyNumber(int n) {
    return n % 3 == 0 ? "k" + std::to_string(n)
                      : "00000000-0000-4000-8000-" + std::to_string(100000000000 + n);
}

TEST(IdentifierDictionaryTests, answersAsAnOrderedMapThroughRandomAdditionsAndRemovals) {
    // The table is small and crowded at first and grows past several sizes, so that removals meet
    // runs of cells that wrap around its end and cells that must move up behind a removed one.
    struct Round {
        int keys;
        int operations;
        unsigned seed;
    };
    for (const Round round : {Round{24, 4000, 1}, Round{300, 20000, 2}, Round{5000, 60000, 3}}) {
        SCOPED_TRACE(round.keys);
        std::mt19937 random(round.seed);
        Dictionary dictionary;
        std::map<std::string, int> expected;
        for (int operation = 0; operation < round.operations; ++operation) {
            const std::string key = keyNumber(static_cast<int>(random() % round.keys));
            switch (random() % 4) {
            case 0:
            case 1: {
                const bool added = dictionary.emplace(key, operation).second;
                EXPECT_EQ(added, expected.emplace(key, operation).second) << key;
                break;
            }
            case 2:
                EXPECT_EQ(dictionary.erase(key), expected.erase(key)) << key;
                break;
            default:
                dictionary[key] = operation;
                expected[key] = operation;
                break;
            }
            auto found = dictionary.find(key);
            ASSERT_EQ(found != dictionary.end(), expected.count(key) == 1) << key;
            if (found != dictionary.end()) {
                EXPECT_EQ(found->first, key);
                EXPECT_EQ(found->second, expected.at(key));
            }
        }
        ASSERT_EQ(dictionary.size(), expected.size());
        EXPECT_EQ(contents(dictionary), expected);
        // Every key ever used is found or not as the reference says.
        for (int n = 0; n < round.keys; ++n)
            EXPECT_EQ(dictionary.count(keyNumber(n)), expected.count(keyNumber(n))) << keyNumber(n);
        const Dictionary copy = dictionary;
        EXPECT_EQ(contents(copy), expected);
    }
}

// A note is drawn in text order, so look-ups walk the entries in the order they were made: each
// is found, and a key that went or whose entry another key now holds is answered as it is now,
// however the walk runs (forwards, backwards, skipping, over keys never added).
TEST(IdentifierDictionaryTests, lookUpsInTheOrderEntriesWereMadeAnswerWhatTheDictionaryHolds) {
    constexpr int kKeys = 200;
    Dictionary dictionary;
    std::map<std::string, int> expected;
    for (int n = 0; n < kKeys; ++n) {
        dictionary.emplace(keyNumber(n), n);
        expected.emplace(keyNumber(n), n);
    }
    const auto walk = [&](int from, int to, int step) {
        for (int n = from; step > 0 ? n < to : n > to; n += step) {
            const std::string key = keyNumber(n);
            auto found = dictionary.find(key);
            ASSERT_EQ(found != dictionary.end(), expected.count(key) == 1) << key;
            if (found != dictionary.end()) {
                EXPECT_EQ(found->first, key);
                EXPECT_EQ(found->second, expected.at(key));
            }
        }
    };
    std::mt19937 random(4);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        walk(0, kKeys + 20, 1);
        walk(kKeys + 19, -1, -1);
        walk(round % 3, kKeys - 2, 3);
        // Some go and others come: the entries freed are handed to the next keys made, so the
        // entry after one just found may hold another key.
        for (int i = 0; i < 10; ++i) {
            const std::string gone = keyNumber(static_cast<int>(random() % (kKeys + 20)));
            EXPECT_EQ(dictionary.erase(gone), expected.erase(gone));
            const int comes = static_cast<int>(random() % (kKeys + 20));
            EXPECT_EQ(dictionary.emplace(keyNumber(comes), round).second,
                      expected.emplace(keyNumber(comes), round).second);
        }
    }
    EXPECT_EQ(contents(dictionary), expected);
}

TEST(IdentifierDictionaryTests, entriesStayAtTheirAddressesAsOthersComeAndGo) {
    // A layout manager keeps pointers to identifiers it holds (the number it keeps a view's state
    // under points at the key) while thousands of others are added and removed.
    SVIdentifierDictionary<std::shared_ptr<int>> dictionary;
    std::vector<std::pair<const std::string*, const std::shared_ptr<int>*>> kept;
    for (int n = 0; n < 64; ++n) {
        auto [it, added] = dictionary.emplace(keyNumber(n), std::make_shared<int>(n));
        ASSERT_TRUE(added);
        kept.emplace_back(&it->first, &it->second);
    }
    for (int n = 64; n < 20000; ++n) {
        dictionary.emplace(keyNumber(n), std::make_shared<int>(n));
        if (n % 2)
            dictionary.erase(keyNumber(n - 1));
    }
    for (int n = 0; n < 64; ++n) {
        auto it = dictionary.find(keyNumber(n));
        ASSERT_NE(it, dictionary.end());
        EXPECT_EQ(&it->first, kept[n].first);
        EXPECT_EQ(&it->second, kept[n].second);
        EXPECT_EQ(*kept[n].first, keyNumber(n));
        EXPECT_EQ(**kept[n].second, n);
    }
    // A move keeps them too, as a hashed map's does.
    auto moved = std::move(dictionary);
    EXPECT_TRUE(dictionary.empty());
    EXPECT_EQ(&moved.find(keyNumber(5))->first, kept[5].first);
}

TEST(IdentifierDictionaryTests, erasingWhileWalkingVisitsEveryOtherEntryOnce) {
    Dictionary dictionary;
    for (int n = 0; n < 1000; ++n)
        dictionary.emplace(keyNumber(n), n);
    std::set<int> visited;
    for (auto it = dictionary.begin(); it != dictionary.end();) {
        EXPECT_TRUE(visited.insert(it->second).second);
        it = it->second % 2 ? dictionary.erase(it) : std::next(it);
    }
    EXPECT_EQ(visited.size(), 1000u);
    EXPECT_EQ(dictionary.size(), 500u);
    for (int n = 0; n < 1000; ++n)
        EXPECT_EQ(dictionary.count(keyNumber(n)), n % 2 ? 0u : 1u) << n;
}

TEST(IdentifierDictionaryTests, anEntryMovedToAnotherDictionaryKeepsItsKeyAndReplacesOneThere) {
    // A view hidden moves from the active dictionary to the hidden one, and back when shown.
    SVIdentifierDictionary<std::shared_ptr<int>> active;
    SVIdentifierDictionary<std::shared_ptr<int>> hidden;
    for (int n = 0; n < 200; ++n)
        active.emplace(keyNumber(n), std::make_shared<int>(n));
    for (int n = 0; n < 200; n += 2) {
        const char* characters = active.find(keyNumber(n))->first.data();
        auto moved = active.moveTo(active.find(keyNumber(n)), hidden);
        EXPECT_EQ(moved->first, keyNumber(n));
        if (n % 3 != 0) { // a long key's characters go with it
            EXPECT_EQ(moved->first.data(), characters) << "the key was copied";
        }
        EXPECT_EQ(*moved->second, n);
    }
    EXPECT_EQ(active.size(), 100u);
    EXPECT_EQ(hidden.size(), 100u);
    for (int n = 0; n < 200; ++n) {
        EXPECT_EQ(active.count(keyNumber(n)), n % 2 ? 1u : 0u) << n;
        EXPECT_EQ(hidden.count(keyNumber(n)), n % 2 ? 0u : 1u) << n;
    }
    // An entry there under the same key gets the moved value; there is still one of it.
    active.emplace(keyNumber(0), std::make_shared<int>(-1));
    auto moved = active.moveTo(active.find(keyNumber(0)), hidden);
    EXPECT_EQ(*moved->second, -1);
    EXPECT_EQ(hidden.size(), 100u);
    EXPECT_EQ(active.count(keyNumber(0)), 0u);
    // And back again, every one found where it went.
    for (int n = 0; n < 200; n += 2)
        hidden.moveTo(hidden.find(keyNumber(n)), active);
    EXPECT_TRUE(hidden.empty());
    EXPECT_EQ(active.size(), 200u);
    for (int n = 1; n < 200; ++n)
        EXPECT_EQ(*active.at(keyNumber(n)), n) << n;
}

TEST(IdentifierDictionaryTests, aValueGoingMayReachBackIntoTheDictionary) {
    // Releasing a view can run code that looks the dictionary up or adds to it.
    struct Value;
    using Values = SVIdentifierDictionary<std::shared_ptr<Value>>;
    struct Value {
        Values* owner = nullptr;
        ~Value() {
            if (owner) {
                EXPECT_EQ(owner->count("gone"), 0u);
                owner->emplace("made while another went", nullptr);
            }
        }
    };
    Values values;
    for (int n = 0; n < 100; ++n)
        values.emplace(keyNumber(n), std::make_shared<Value>());
    auto going = std::make_shared<Value>();
    going->owner = &values;
    values.emplace("gone", std::move(going));
    EXPECT_EQ(values.erase("gone"), 1u);
    EXPECT_EQ(values.count("made while another went"), 1u);
    EXPECT_EQ(values.size(), 101u);
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ(values.count(keyNumber(n)), 1u) << n;
}

} // namespace
