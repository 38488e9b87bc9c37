// Two velloe-store processes writing one store folder at once: both wait for the store's write
// lock (held here first, so that both reach it before either writes), and the store ends with
// each object once.
#include "VelloeStoreListing.h"
#include "VelloeStoreStores.h"
#include "coredata/CoreData.h"
#include "foundation/NSRunLoop.h"
#include "support/ChildProcess.h"
#include "support/FixturePath.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreWriteLock.h"
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace {

class TwoStoreTools : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream("/proc/locks"))
            GTEST_SKIP() << "the kernel does not list file locks here";
    }
    // Runs the command in two processes while this process holds the lock; both must wait for it.
    std::pair<int, int> runTwiceAtOnce(const std::vector<std::string>& command) {
        std::vector<std::string> arguments{"--store", folder.path()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        std::optional<SVStoreWriteLock> lock;
        if (auto acquired = SVStoreWriteLock::acquire(folder.path()))
            lock.emplace(std::move(*acquired));
        EXPECT_TRUE(lock.has_value());
        ChildProcess first(VELLOE_STORE_TOOL_PATH, arguments, scratch.file("first.out"));
        ChildProcess second(VELLOE_STORE_TOOL_PATH, arguments, scratch.file("second.out"));
        EXPECT_TRUE(first.spawned() && second.spawned());
        bool blocked =
            ChildProcess::waitUntilBlocked(folder.file(kSVStoreWriteLockFilename), {&first, &second});
        lock.reset();
        int a = first.wait(), b = second.wait();
        EXPECT_TRUE(blocked) << "both wait for the write lock\n" << first.output() << second.output();
        outputs = first.output() + second.output();
        return {a, b};
    }

    TemporaryDirectory folder{"velloe-store-two"};
    TemporaryDirectory scratch{"velloe-store-two-output"};
    std::string outputs;
};

TEST_F(TwoStoreTools, TwoInitsAtOnceMakeOneLocalAccount) {
    auto [first, second] = runTwiceAtOnce({"init"});
    EXPECT_EQ(first, 0) << outputs;
    EXPECT_EQ(second, 0) << outputs;
    auto stores = VelloeOpenStores(folder.path(), VelloeStoreOpening::Existing);
    ASSERT_TRUE(stores.has_value()) << stores.error();
    auto context = stores->modern->managedObjectContext();
    size_t local = 0;
    for (auto& account : SVAccount::allAccountsInContext(*context))
        local += account->isLocalAccount() ? 1 : 0;
    EXPECT_EQ(local, 1u);
}

TEST_F(TwoStoreTools, TwoLoadsOfOneFixtureAtOnceStoreItOnce) {
    auto [first, second] = runTwiceAtOnce({"load", testSourceDirectory() + "/fixtures/demo-store.json"});
    // One load wins; the other finds its objects stored already and loads nothing.
    EXPECT_EQ(first + second, 1) << outputs;
    EXPECT_NE(outputs.find("already in the store"), std::string::npos) << outputs;
    auto stores = VelloeOpenStores(folder.path(), VelloeStoreOpening::Existing);
    ASSERT_TRUE(stores.has_value()) << stores.error();
    std::map<std::string, int> seen;
    for (auto& object : VelloeListObjects(*stores))
        ++seen[object.store + " " + object.identifier];
    EXPECT_GT(seen.size(), 20u);
    for (auto& [identifier, count] : seen)
        EXPECT_EQ(count, 1) << identifier;
    NSRunLoop::main().standin_runUntilIdle();
}

} // namespace
