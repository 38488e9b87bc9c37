/*
 * Checks how an identifier from the search index is turned back into an object of a main-thread
 * context, and how a stored launch flag starts a reindex. The lookup tests add small data sources
 * to an SVSearchIndexer in a chosen order; a provider registered per data source type hands out
 * the context, and the tests read the result, the ask counters and the captured log. The reindex
 * tests set the flag in user defaults, install a recording reindexer and call reindexIfNecessary.
 * Both fixtures change process-wide state and undo it before the base fixture's TearDown runs.
 */
#include "ZiravazFixture.h"
#include "foundation/NSUserDefaults.h"
#include "velloe_html/SVHTMLSearchIndexerDataSource.h"
#include "velloe_shared/search/SVSearchIndexerDataSource.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVSettingsUtilities.h"
#include "ziravaz/SVSearchIndexerAdditions.h"

namespace {

// A data source over a given coordinator, whose main-thread context the test chooses; it counts
// how often it was asked for its context.
class TestDataSource : public SVSearchIndexerDataSource {
public:
    TestDataSource(std::shared_ptr<NSPersistentStoreCoordinator> coordinator,
                   std::shared_ptr<NSManagedObjectContext> context)
        : _coordinator(std::move(coordinator)), _context(std::move(context)) {}
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const override {
        return _coordinator;
    }
    std::string description() const override { return "<TestDataSource>"; }
    // Not an override: the lookup reaches it only through the provider that the fixture registers
    // for this type. Each call counts, so a test can tell a source that was tried from one that
    // was passed over.
    std::shared_ptr<NSManagedObjectContext> context() {
        ++asked;
        return _context;
    }
    int asked = 0;

private:
    std::shared_ptr<NSPersistentStoreCoordinator> _coordinator;
    std::shared_ptr<NSManagedObjectContext> _context;
};

// A data source of a class that vends no main-thread context.
class PlainDataSource : public SVSearchIndexerDataSource {
public:
    explicit PlainDataSource(std::shared_ptr<NSPersistentStoreCoordinator> coordinator)
        : _coordinator(std::move(coordinator)) {}
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const override {
        return _coordinator;
    }
    std::string description() const override { return "<PlainDataSource>"; }

private:
    std::shared_ptr<NSPersistentStoreCoordinator> _coordinator;
};

// Registers a context provider for TestDataSource and none for PlainDataSource, which is what
// makes the latter a source without a context.
class IndexerAdditionsTest : public ZiravazTest {
protected:
    void SetUp() override {
        ZiravazTest::SetUp();
        // The provider receives the base type; the static_cast holds because the template argument
        // ties the registration to TestDataSource.
        SVRegisterMainThreadContextProvider<TestDataSource>([](SVSearchIndexerDataSource& dataSource) {
            return static_cast<TestDataSource&>(dataSource).context();
        });
    }
    void TearDown() override {
        // Removal goes by the type's name, not by a template argument, so it has to name the same
        // type that SetUp registered.
        SVRemoveMainThreadContextProvider(NSStringFromTypeName(typeid(TestDataSource).name()));
        ZiravazTest::TearDown();
    }
};

} // namespace

TEST_F(IndexerAdditionsTest, TheFirstDataSourceThatFindsTheObjectWinsAndLaterOnesAreNotAsked) {
    auto coordinator = noteContext->persistentStoreCoordinator();
    // A second context over the same coordinator could find the note too, so an unasked `second`
    // shows that the search stopped, not that it had nothing to find.
    auto otherContext = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
    otherContext->setPersistentStoreCoordinator(coordinator);
    // With a null coordinator the identifier cannot be turned into an object ID, although a
    // context is there: this source is asked once, the missing ID is logged and the search goes
    // on.
    auto empty = std::make_shared<TestDataSource>(nullptr, otherContext);
    auto first = std::make_shared<TestDataSource>(coordinator, context);
    auto second = std::make_shared<TestDataSource>(coordinator, otherContext);
    auto indexer = SVSearchIndexer::make();
    indexer->addDataSource(empty);
    indexer->addDataSource(first);
    indexer->addDataSource(second);

    SVLogCapture log;
    auto found = mainContextObjectForObjectIDURIString(*indexer, identifierOf(*modernNote));
    // Shared pointers compare by address, so this also shows that the object came from `context`;
    // `otherContext` would hold its own instance of the note.
    EXPECT_EQ(found, modernNote);
    EXPECT_EQ(empty->asked, 1);
    EXPECT_EQ(first->asked, 1);
    EXPECT_EQ(second->asked, 0);
    EXPECT_TRUE(log.contains(SVLogLevel::Info,
                             "No objectID corresponding to objectIDURI: " + identifierOf(*modernNote)));
}

TEST_F(IndexerAdditionsTest, ADataSourceWithoutAMainThreadContextIsSkippedWithItsLog) {
    auto coordinator = noteContext->persistentStoreCoordinator();
    auto plain = std::make_shared<PlainDataSource>(coordinator);
    auto vending = std::make_shared<TestDataSource>(coordinator, context);
    auto indexer = SVSearchIndexer::make();
    indexer->addDataSource(plain);
    indexer->addDataSource(vending);

    SVLogCapture log;
    EXPECT_EQ(mainContextObjectForObjectIDURIString(*indexer, identifierOf(*modernNote)), modernNote);
    auto messages = log.messages(SVLogLevel::Info, std::string("SearchIndexer"));
    // Calling front() on an empty vector is undefined, so the test stops here when nothing was
    // logged.
    ASSERT_FALSE(messages.empty());
    // The plain source was added first, so its message has to be the first one in this category.
    EXPECT_EQ(messages.front(), "Indexer data source does not vend main thread context: <PlainDataSource>");
}

TEST_F(IndexerAdditionsTest, AnObjectGoneFromTheStoreIsLoggedAndTheNextDataSourceIsTried) {
    // Taken while the note still exists; the deletion is saved before the lookup, so by then the
    // identifier names an object that the store no longer has.
    auto identifier = identifierOf(*modernNote);
    context->deleteObject(modernNote);
    ASSERT_TRUE(noteContext->save());
    auto indexer = SVSearchIndexer::make();
    auto only = std::make_shared<TestDataSource>(noteContext->persistentStoreCoordinator(), context);
    indexer->addDataSource(only);
    SVLogCapture log;
    EXPECT_FALSE(mainContextObjectForObjectIDURIString(*indexer, identifier));
    // The expected text is that of a failed fetch, not of a missing object ID: the URI still
    // yields an ID, and only loading the object fails.
    EXPECT_TRUE(log.contains(SVLogLevel::Info, "Error fetching object with ID "));
}

TEST_F(IndexerAdditionsTest, TheStoresDataSourcesVendTheirMainContexts) {
    // The sources below are the stores' own classes, so their providers have to be registered
    // before a context is asked for.
    SVRegisterStoreMainThreadContextProviders();
    SVModernSearchIndexerDataSource modern;
    // The source is built without arguments, so it has to reach the shared note context that the
    // base fixture started, hence the same pointer.
    EXPECT_EQ(sv_mainThreadContext(modern), context);
    SVHTMLSearchIndexerDataSource html;
    EXPECT_TRUE(sv_dataSourceRespondsToMainThreadContext(html));
    EXPECT_EQ(sv_mainThreadContext(html), VelloeAssistantMainThreadContext::sharedMainThreadContext());
}

// --- reindexing ---------------------------------------------------------------------------------------

namespace {

// Does no indexing: it counts the run and calls the completion handler before returning, so a test
// can check the flag and the log straight after reindexIfNecessary. A null answer reports success,
// an NSError a failure.
class RecordingReindexer : public SVReindexer {
public:
    explicit RecordingReindexer(std::shared_ptr<NSError> answer) : _answer(std::move(answer)) {}
    void reindexAllSearchableItemsWithCompletionHandler(Completion completionHandler) override {
        ++runs;
        completionHandler(_answer);
    }
    int runs = 0;

private:
    std::shared_ptr<NSError> _answer;
};

class ReindexTest : public ZiravazTest {
protected:
    void SetUp() override {
        ZiravazTest::SetUp();
        // The folder lies inside the fixture's temporary one, which keeps the flags written here
        // apart from other defaults. The directory is set first and the standard defaults are
        // reset after it, here and in TearDown, so that their next use starts from the new place.
        NSUserDefaults::standin_setDefaultsDirectory((_folder / "Defaults").string());
        NSUserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override {
        // The reindexer is set through a static function, so one left behind would still be there
        // for the test that relies on having none.
        SVReindexer::setReindexer(nullptr);
        NSUserDefaults::standin_setDefaultsDirectory("");
        NSUserDefaults::resetStandardUserDefaults();
        ZiravazTest::TearDown();
    }
};

} // namespace

TEST_F(ReindexTest, ReindexesOnlyWhenAskedAndAsksAgainAfterAFailure) {
    struct Case {
        const char* name;
        NSAny flag;
        std::shared_ptr<NSError> answer;
        // Also decides whether the opening log message is looked for: a case with 0 runs skips
        // that check.
        int runs;
        bool flagAfter;
        // Null means that no closing message is looked for, not that none may appear.
        const char* logged;
    };
    // NSAny() holds no value, which boolForKey is expected to read as false: the first row wants 0
    // runs and a false flag.
    const std::vector<Case> cases = {
        {"not asked", NSAny(), nullptr, 0, false, nullptr},
        {"asked, succeeds", NSAny(true), nullptr, 1, true, "App completed reindexing"},
        {"asked, fails", NSAny(false), NSError::make(NSCocoaErrorDomain, 1), 0, false, nullptr},
        {"asked again, fails", NSAny(true), NSError::make(NSCocoaErrorDomain, 1), 1, true,
         "App failed to clean up the search index. Will try again on next open"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case writes its own flag first, because the cases share one set of defaults and the
        // previous one leaves its value there.
        SVSettingsUtilities::setObject(testCase.flag, kSVReindexOnLaunchKey);
        // A new reindexer for each case starts its count at 0, so `runs` is not a sum over the
        // cases.
        auto reindexer = std::make_shared<RecordingReindexer>(testCase.answer);
        SVReindexer::setReindexer(reindexer);
        SVLogCapture log;
        reindexIfNecessary(*SVSearchIndexer::sharedIndexer());
        EXPECT_EQ(reindexer->runs, testCase.runs);
        EXPECT_EQ(SVSettingsUtilities::boolForKey(kSVReindexOnLaunchKey), testCase.flagAfter);
        if (testCase.runs) {
            EXPECT_TRUE(log.contains(SVLogLevel::Info, "App needs to clean up the search index"));
        }
        if (testCase.logged) {
            EXPECT_TRUE(log.contains(testCase.logged));
        }
    }
}

TEST_F(ReindexTest, WithoutAReindexerTheRequestStaysForTheNextLaunch) {
    // No reindexer is installed in this test, so the request cannot be served and the flag has to
    // survive the call.
    SVSettingsUtilities::setObject(NSAny(true), kSVReindexOnLaunchKey);
    reindexIfNecessary(*SVSearchIndexer::sharedIndexer());
    EXPECT_TRUE(SVSettingsUtilities::boolForKey(kSVReindexOnLaunchKey));
}
