/*
 * Loads items through NSItemProvider and checks which registration answers, on which thread, how
 * often and as what class. The load helper turns the asynchronous call into a blocking one; tests
 * that need overlapping loads, options or several answers call the provider directly and wait on a
 * group or semaphore. A handler signals from inside the load, so tests that depend on the load
 * having fully ended also poll the provider's completed count. Image conversion goes through a
 * decoder set on the NSImage class, which one test installs and clears again.
 */
#include "appkit/NSImage.h"
#include "extensionkit/context/NSItemProvider.h"
#include "foundation/Dispatch.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSUUID.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace {

// What one load delivered, and on which thread.
struct Answer {
    NSAny item;
    std::shared_ptr<NSError> error;
    std::thread::id thread;
};

// Blocks the calling thread until the handler has answered, which is what lets the handler write
// to a local by reference. A load that gives no answer within 10 seconds is reported as a failure
// naming the type.
Answer load(const std::shared_ptr<NSItemProvider>& provider, const std::string& type,
            NSItemProviderItemClass expected = NSItemProviderItemClass::Any) {
    auto done = DispatchSemaphore::make(0);
    Answer answer;
    provider->loadItemForTypeIdentifier(
        type, {},
        [&](const NSAny& item, std::shared_ptr<NSError> error) {
            // The answer must be stored before the signal, because the signal lets the waiting
            // thread read it and return.
            answer = Answer{item, std::move(error), std::this_thread::get_id()};
            done->signal();
        },
        expected);
    EXPECT_TRUE(done->wait(10.0)) << "no answer for " << type;
    return answer;
}

TEST(ItemProvider, AnswersOnABackgroundThread) {
    auto provider = NSItemProvider::providerWithItem(NSAny("hello"), "public.utf8-plain-text");
    // The item is registered as UTF-8 plain text but requested as plain text, so the match goes by
    // type conformance and not by equal identifiers.
    auto answer = load(provider, "public.plain-text", NSItemProviderItemClass::String);
    EXPECT_NE(answer.thread, std::this_thread::get_id());
    EXPECT_NE(answer.thread, NSRunLoop::mainThreadID());
    EXPECT_EQ(answer.item.string(), "hello");
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(provider->standin_loadCount(), 1u);
}

TEST(ItemProvider, ConcurrentAnswersAfterRandomDelaysAllArriveOnce) {
    // The fixed seed makes the engine repeat its sequence on each run; the delays drawn from it
    // lie between 0 and 20 ms.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> delay(0.0, 0.02);
    constexpr int count = 24;
    std::vector<std::shared_ptr<NSItemProvider>> providers;
    for (int i = 0; i < count; ++i) {
        auto provider = NSItemProvider::providerWithItem(NSAny(static_cast<int64_t>(i)), "public.data");
        provider->setDeliveryDelay(delay(random));
        providers.push_back(provider);
    }
    std::mutex mutex;
    // A multiset keeps duplicates, so an item delivered twice would leave 25 entries against the
    // 24 expected. A plain set would hide it.
    std::multiset<int64_t> received;
    std::set<std::thread::id> threads;
    auto group = DispatchGroup::make();
    for (auto& provider : providers) {
        // Entered before the load starts, so an early answer cannot leave a group that has not
        // counted it yet.
        group->enter();
        provider->loadItemForTypeIdentifier("public.data", {},
                                            [&, group](const NSAny& item, std::shared_ptr<NSError>) {
                                                {
                                                    std::lock_guard lock(mutex);
                                                    // The fallback of -1 lies outside 0 to 23, so an
                                                    // item that is not an integer shows up as a
                                                    // mismatch.
                                                    received.insert(item.integerValue(-1));
                                                    threads.insert(std::this_thread::get_id());
                                                }
                                                // Last: once the group is left, this frame may be gone.
                                                group->leave();
                                            });
    }
    // Once the group is empty, each handler has made its last access to the shared containers, so
    // they are read below without the mutex.
    ASSERT_TRUE(group->wait(10.0));
    std::multiset<int64_t> expected;
    for (int i = 0; i < count; ++i)
        expected.insert(i);
    EXPECT_EQ(received, expected);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    EXPECT_GT(threads.size(), 1u); // delayed answers overlap on several threads
}

TEST(ItemProvider, AGateHoldsAnAnswerBackSoLaterLoadsFinishFirst) {
    auto gate = DispatchSemaphore::make(0);
    auto slow = NSItemProvider::providerWithItem(NSAny("slow"), "public.plain-text");
    slow->setDeliveryGate(gate);
    auto fast = NSItemProvider::providerWithItem(NSAny("fast"), "public.plain-text");
    // Shared with the workers, which may still be leaving the group as the test returns: nothing
    // of this frame may be touched by them.
    struct Answers {
        std::mutex mutex;
        std::vector<std::string> order;
    };
    auto answers = std::make_shared<Answers>();
    auto group = DispatchGroup::make();
    // The gated provider starts first, so the expected order of fast before slow cannot come from
    // the order of the calls.
    for (auto& provider : {slow, fast}) {
        group->enter();
        provider->loadItemForTypeIdentifier("public.plain-text", {},
                                            [answers, group](const NSAny& item, std::shared_ptr<NSError>) {
                                                {
                                                    std::lock_guard lock(answers->mutex);
                                                    answers->order.push_back(*item.string());
                                                }
                                                group->leave();
                                            });
    }
    // Only the fast one can finish while the gate is shut.
    auto fastDone = DispatchSemaphore::make(0);
    // The polling runs on a global queue so that the test thread can wait with a time limit
    // instead of spinning for ever. Both pointers are captured by value, because the block may
    // still run after a failed wait has left the test.
    DispatchQueue::globalQueue()->async([fast, fastDone] {
        while (fast->standin_completedLoadCount() == 0)
            std::this_thread::yield();
        fastDone->signal();
    });
    ASSERT_TRUE(fastDone->wait(10.0));
    EXPECT_EQ(slow->standin_completedLoadCount(), 0u);
    // Opened only now, after the fast load has counted as completed, which fixes the order of the
    // two entries.
    gate->signal();
    ASSERT_TRUE(group->wait(10.0));
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->order, (std::vector<std::string>{"fast", "slow"}));
}

TEST(ItemProvider, LoadsTheFirstConformingRegistrationAndFailsWhenNoneConforms) {
    auto provider = NSItemProvider::make();
    provider->registerItem(NSAny(NSData::fromString("png bytes")), "public.png");
    provider->registerItem(NSAny(NSData::fromString("jpeg bytes")), "public.jpeg");
    EXPECT_EQ(provider->registeredTypeIdentifiers(), (std::vector<std::string>{"public.png", "public.jpeg"}));
    EXPECT_TRUE(provider->hasItemConformingToTypeIdentifier("public.image"));
    EXPECT_TRUE(provider->hasItemConformingToTypeIdentifier("public.data"));
    EXPECT_FALSE(provider->hasItemConformingToTypeIdentifier("public.url"));
    EXPECT_FALSE(provider->hasItemConformingToTypeIdentifier("com.adobe.pdf"));
    // Both registrations conform to public.data, so the earlier one, the PNG, answers.
    EXPECT_EQ(load(provider, "public.data").item.data()->toString(), "png bytes");
    EXPECT_EQ(load(provider, "public.jpeg").item.data()->toString(), "jpeg bytes"); // an exact match wins

    // A type nobody offers still gets an answer through the same handler: a nil item together with
    // an error.
    auto missing = load(provider, "public.url");
    EXPECT_TRUE(missing.item.isNil());
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->domain(), NSItemProviderErrorDomain);
    EXPECT_EQ(missing.error->code(), NSItemProviderItemUnavailableError);
}

TEST(ItemProvider, ItemsAreConvertedToTheExpectedClass) {
    // The decoder belongs to the class, not to one image. It accepts only the bytes "IMAGE" and
    // returns a 2 by 3 picture, so the size check further down shows that the image came from
    // here.
    NSImage::setDataDecoder([](const NSData& data) -> std::shared_ptr<CGImage> {
        return data.toString() == "IMAGE" ? CGImage::make(2, 3) : nullptr;
    });
    auto url = std::make_shared<NSURL>(*NSURL::URLWithString("https://example.com/a?b=c"));
    auto attributed = std::make_shared<NSAttributedString>("rich");
    using C = NSItemProviderItemClass;
    // One conversion to try. The items are all registered and requested as public.data, so only
    // the item's own class and the expected class vary. The name goes into failure messages, since
    // the cases share the same checks.
    struct Case {
        const char* name;
        NSAny item;
        C expected;
        std::function<bool(const NSAny&)> check; // empty: the load fails with an unexpected class
    } cases[] = {
        {"string as string", NSAny("text"), C::String, [](const NSAny& v) { return v.string() == "text"; }},
        {"attributed as string", NSAny(attributed), C::String,
         [](const NSAny& v) { return v.string() == "rich"; }},
        {"url as string", NSAny(url), C::String,
         [](const NSAny& v) { return v.string() == "https://example.com/a?b=c"; }},
        {"data as string", NSAny(NSData::fromString("x")), C::String, {}},
        {"string as data", NSAny("abc"), C::Data,
         [](const NSAny& v) { return v.data() && v.data()->toString() == "abc"; }},
        {"image as data", NSAny(std::make_shared<NSImage>(NSSize{1, 1})), C::Data, {}},
        {"string as url", NSAny("https://example.org/"), C::URL,
         [](const NSAny& v) { return v.object<NSURL>() && v.object<NSURL>()->host() == "example.org"; }},
        {"word as url", NSAny("not a link"), C::URL, {}},
        {"string as attributed", NSAny("plain"), C::AttributedString,
         [](const NSAny& v) {
             return v.object<NSAttributedString>() && v.object<NSAttributedString>()->utf8String() == "plain";
         }},
        {"image data as image", NSAny(NSData::fromString("IMAGE")), C::Image,
         [](const NSAny& v) {
             return v.object<NSImage>() && v.object<NSImage>()->size() == NSSize{2, 3};
         }},
        {"other data as image", NSAny(NSData::fromString("nope")), C::Image, {}},
        {"dictionary as plist", NSAny(NSDictionary{{"k", NSAny(1)}}), C::PropertyList,
         [](const NSAny& v) { return v.dictionary() != nullptr; }},
        {"url as plist", NSAny(url), C::PropertyList, {}},
        {"anything as any", NSAny(url), C::Any, [](const NSAny& v) { return v.object<NSURL>() != nullptr; }},
    };
    for (auto& c : cases) {
        auto provider = NSItemProvider::providerWithItem(c.item, "public.data");
        auto answer = load(provider, "public.data", c.expected);
        // An empty function marks a conversion that must fail, and failing means both the
        // unexpected-class error and a nil item, never the unconverted original.
        if (c.check) {
            EXPECT_FALSE(answer.error) << c.name;
            EXPECT_TRUE(c.check(answer.item)) << c.name << ": " << answer.item.description();
        } else {
            ASSERT_TRUE(answer.error) << c.name;
            EXPECT_EQ(answer.error->code(), NSItemProviderUnexpectedValueClassError) << c.name;
            EXPECT_TRUE(answer.item.isNil()) << c.name;
        }
    }
    // The decoder would otherwise stay in place for later tests in the same process.
    NSImage::setDataDecoder(nullptr);
}

TEST(ItemProvider, LoadHandlersAnswerOnceWithTheirItemOrError) {
    auto provider = NSItemProvider::make();
    std::atomic<int> calls = 0;
    // Registers a function that produces the item on demand instead of a finished item. The
    // provider passes on the class and options given to the load, which the two checks inside
    // confirm.
    provider->registerItemForTypeIdentifier("public.url", [&](NSItemProviderCompletionHandler completion,
                                                              NSItemProviderItemClass expected,
                                                              const NSDictionary& options) {
        ++calls;
        EXPECT_EQ(expected, NSItemProviderItemClass::URL);
        EXPECT_TRUE(NSDictionaryValue(options, NSItemProviderOptionsIssueSandboxExtensionKey).boolValue());
        // Answer from yet another thread, twice: only the first answer counts.
        std::thread([completion] {
            completion(NSAny("https://example.com/"), nullptr);
            completion(NSAny("https://wrong.example/"), nullptr);
        }).detach();
    });
    auto done = DispatchSemaphore::make(0);
    std::atomic<int> answers = 0;
    std::string host;
    provider->loadItemForTypeIdentifier(
        "public.url", {{NSItemProviderOptionsIssueSandboxExtensionKey, NSAny(true)}},
        [&](const NSAny& item, std::shared_ptr<NSError> error) {
            ++answers;
            EXPECT_FALSE(error);
            // The function answered with a string, yet the load asked for a URL, so answers from
            // registered functions are converted just like stored items.
            if (auto url = item.object<NSURL>())
                host = url->host();
            done->signal();
        },
        NSItemProviderItemClass::URL);
    ASSERT_TRUE(done->wait(10.0));
    // The semaphore is signalled inside the handler, before the load has ended. Waiting for the
    // completed count makes sure the load is over before the totals are read.
    while (provider->standin_completedLoadCount() < 1)
        std::this_thread::yield();
    EXPECT_EQ(host, "example.com");
    EXPECT_EQ(answers.load(), 1);
    EXPECT_EQ(calls.load(), 1);

    auto failing = NSItemProvider::make();
    failing->registerItemForTypeIdentifier(
        "public.plain-text",
        [](NSItemProviderCompletionHandler completion, NSItemProviderItemClass, const NSDictionary&) {
            completion(NSAny(), NSError::make(NSCocoaErrorDomain, NSFileReadUnknownError));
        });
    // The function's own error must arrive with its code intact, not replaced by the unavailable
    // or unexpected-class error, although the item is nil here too.
    auto answer = load(failing, "public.plain-text", NSItemProviderItemClass::String);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code(), NSFileReadUnknownError);
}

// Owns a directory for the length of one scope: created in the constructor and removed with its
// contents in the destructor, which also runs when a failed ASSERT leaves the test early. The UUID
// in the name keeps runs at the same time apart.
class TemporaryFolder {
public:
    TemporaryFolder()
        : path(std::filesystem::temp_directory_path() / ("item-provider-test-" + NSUUID().UUIDString())) {
        std::filesystem::create_directories(path);
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

TEST(ItemProvider, FileProvidersAndFileRepresentations) {
    TemporaryFolder folder;
    // The space in the name has to survive the trip from path to file URL and back, as the path
    // comparison below requires.
    auto file = folder.path / "Holiday photo.png";
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("not really a png"), file.string(), true));
    auto provider = NSItemProvider::providerWithContentsOfURL(NSURL::fileURLWithPath(file.string()));
    // The bytes are no PNG, so the type comes from the file name's extension. The file URL itself
    // is registered second.
    EXPECT_EQ(provider->registeredTypeIdentifiers(),
              (std::vector<std::string>{"public.png", "public.file-url"}));
    EXPECT_EQ(provider->suggestedName(), "Holiday photo");
    EXPECT_TRUE(provider->hasItemConformingToTypeIdentifier("public.image"));
    auto url = load(provider, "public.file-url").item.object<NSURL>();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), file.string());
    EXPECT_TRUE(provider->canLoadObjectOfClass("NSURL"));
    EXPECT_FALSE(provider->canLoadObjectOfClass("NSAttributedString"));

    // Data of a file URL is the file's bytes.
    auto done = DispatchSemaphore::make(0);
    // An optional keeps "no data" apart from data that is empty.
    std::optional<NSData> bytes;
    provider->loadDataRepresentationForTypeIdentifier(
        "public.image", [&](std::optional<NSData> data, std::shared_ptr<NSError>) {
            bytes = std::move(data);
            done->signal();
        });
    ASSERT_TRUE(done->wait(10.0));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->toString(), "not really a png");

    // Data offered as a file lives in a temporary file while the handler runs, and not after.
    auto dataProvider = NSItemProvider::providerWithItem(NSAny(NSData::fromString("%PDF")), "com.adobe.pdf");
    // The suggested name has no extension. The file's name is completed from the registered type,
    // PDF, and not from the requested public.data, giving "Report.pdf".
    dataProvider->setSuggestedName("Report");
    std::optional<NSURL> temporary;
    std::string contents;
    // The earlier wait used up the one signal, so the same semaphore is back at zero and can serve
    // this load.
    dataProvider->loadFileRepresentationForTypeIdentifier(
        "public.data", [&](std::optional<NSURL> fileURL, std::shared_ptr<NSError> error) {
            EXPECT_FALSE(error);
            // The URL is copied out to check the path later, but the contents have to be read
            // here, while the file still exists.
            temporary = fileURL;
            if (fileURL)
                contents = NSDataWithContentsOfURL(*fileURL).value_or(NSData()).toString();
            done->signal();
        });
    ASSERT_TRUE(done->wait(10.0));
    // The file goes away only after the handler returns, and the signal comes from within the
    // handler. Checking for the file before the load counts as completed could still find it.
    while (dataProvider->standin_completedLoadCount() < 1)
        std::this_thread::yield();
    ASSERT_TRUE(temporary);
    EXPECT_EQ(temporary->lastPathComponent(), "Report.pdf");
    EXPECT_EQ(contents, "%PDF");
    EXPECT_FALSE(std::filesystem::exists(temporary->path()));
}

} // namespace
