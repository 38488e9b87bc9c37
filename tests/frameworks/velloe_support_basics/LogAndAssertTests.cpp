/*
 * Checks logging and assertions from the caller's side: what reaches a listener, what is printed
 * to stderr and how a failed assertion is reported. Captures collect log records or assertion
 * failures while they are in scope, so one must exist before the call it is to see. The stderr
 * level outlives a test, so the tests that raise it set it back. Assertions that nothing captures
 * run in a child process, since they fail the test they fire in.
 */
#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVLog.h"
#include <algorithm>
#include <filesystem>
#include <thread>

namespace {
// Makes formatting observable: turning the object into text for %@ raises the count, so a count of
// 0 proves that a message was never formatted.
class CountingObject : public NSObject {
public:
    mutable int descriptions = 0;
    std::string description() const override {
        ++descriptions;
        return "<counted>";
    }
};
} // namespace

TEST(SVLogTest, CaptureSeesLevelsCategoriesAndFormattedText) {
    SVLogCapture capture;
    SVLog log("SharingExtension");
    log.debug("Extracting attachments from input items: %@", NSArray{NSAny("a")});
    log.info("Can't load item for type identifier %@: %@", "public.url", NSAny());
    log.error("Too many: %lu", 3);
    SVLog::widget().fault("Unknown paper style \u2014 returning nil");

    auto records = capture.records();
    // Stops the test here on a wrong count, because the indexing below could otherwise read past
    // the end.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].subsystem, "com.corvane.velloe");
    EXPECT_EQ(records[0].category, "SharingExtension");
    EXPECT_EQ(records[0].level, SVLogLevel::Debug);
    // An empty NSAny given for %@ comes out as (null), not as an empty string.
    EXPECT_EQ(records[1].message, "Can't load item for type identifier public.url: (null)");
    EXPECT_EQ(capture.messages(SVLogLevel::Error), (std::vector<std::string>{"Too many: 3"}));
    EXPECT_EQ(capture.messages(std::nullopt, std::string("Widget")),
              (std::vector<std::string>{"Unknown paper style \u2014 returning nil"}));
    EXPECT_TRUE(capture.contains(SVLogLevel::Fault, "paper style"));
    EXPECT_FALSE(capture.contains(SVLogLevel::Error, "paper style"));
    capture.clear();
    EXPECT_TRUE(capture.records().empty());
}

TEST(SVLogTest, MessagesNobodyListensToAreNotFormatted) {
    // With printing off and no capture alive there is no listener, which is why even Fault counts
    // as disabled below.
    SVLogSetStderrLevel(std::nullopt);
    auto object = std::make_shared<CountingObject>();
    SVLog log("UI");
    EXPECT_FALSE(log.isEnabled(SVLogLevel::Fault));
    log.fault("%@", object);
    EXPECT_EQ(object->descriptions, 0);
    {
        // The capture's lifetime switches logging on: inside this block the description count goes
        // from 0 to exactly 1, and after the block Debug is disabled again.
        SVLogCapture capture;
        EXPECT_TRUE(log.isEnabled(SVLogLevel::Debug));
        log.debug("%@", object);
        EXPECT_EQ(object->descriptions, 1);
        EXPECT_EQ(capture.messages(), (std::vector<std::string>{"<counted>"}));
    }
    EXPECT_FALSE(log.isEnabled(SVLogLevel::Debug)) << "the capture is gone";
}

TEST(SVLogTest, StderrPrintsFromItsThresholdUp) {
    SVLogSetStderrLevel(SVLogLevel::Error);
    SVLog log("Accounts");
    ::testing::internal::CaptureStderr();
    log.info("quiet info");
    log.error("Retrieved default account ID from settings {accountID: %@}", "DeviceLocalAccount");
    std::string printed = ::testing::internal::GetCapturedStderr();
    // Put back before the checks, so that the setting does not carry over into later tests.
    SVLogSetStderrLevel(std::nullopt);
    EXPECT_EQ(printed.find("quiet info"), std::string::npos);
    EXPECT_NE(printed.find("[com.corvane.velloe:Accounts] <error> Retrieved default account ID from settings "
                           "{accountID: DeviceLocalAccount}"),
              std::string::npos)
        << printed;
    EXPECT_EQ(SVLogLevelFromName("DEBUG"), SVLogLevel::Debug);
    EXPECT_FALSE(SVLogLevelFromName("loud"));
}

TEST(SVLogTest, StderrLinesEscapeWhatTheMessageCarries) {
    // An identifier from a stored record may hold a line break or a terminal escape: the printed
    // record stays one line and carries neither.
    SVLogSetStderrLevel(SVLogLevel::Error);
    SVLog log("Widget");
    ::testing::internal::CaptureStderr();
    // Four kinds of bytes are tried: a line break, the escape byte 0x1b, the UTF-8 pair c2 9b for
    // the control character U+009B, and ff, which is never valid in UTF-8. Each is expected back
    // spelled out in visible characters.
    log.error("Cannot find note {identifier: %@}",
              std::string("A\n2026-01-01 [forged] <fault> x\x1b[2J\xc2\x9b\xff"));
    std::string printed = ::testing::internal::GetCapturedStderr();
    SVLogSetStderrLevel(std::nullopt);
    EXPECT_NE(printed.find("{identifier: A\\n2026-01-01 [forged] <fault> x\\x1b[2J\\u009b\\xff}\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(printed.find('\x1b'), std::string::npos);
}

TEST(SVLogTest, SignpostsAndThreads) {
    SVLogCapture capture;
    int exporter = 0;
    auto id = SVLog::signpostID(&exporter);
    SVLog::archiving().signpostBegin("Objects for Archive", id, "{url: %@}", "file:///tmp/a.velloearchive");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                SVLog("Move").info("thread %d message %d", t, i);
        });
    }
    // Joining before signpostEnd makes the end signpost the last record; the begin signpost was
    // logged before the threads started, so it is the first.
    for (auto& thread : threads)
        thread.join();
    SVLog::archiving().signpostEnd("Objects for Archive", id, "");
    auto records = capture.records();
    // One begin, 4 threads times 50 messages, and one end: 1 + 200 + 1 = 202.
    ASSERT_EQ(records.size(), 202u);
    EXPECT_EQ(records.front().signpost, SVLogSignpostKind::IntervalBegin);
    EXPECT_EQ(records.front().signpostName, "Objects for Archive");
    EXPECT_EQ(records.front().message, "{url: file:///tmp/a.velloearchive}");
    EXPECT_EQ(records.back().signpost, SVLogSignpostKind::IntervalEnd);
    EXPECT_EQ(records.back().signpostID, id);
    EXPECT_EQ(capture.messages(SVLogLevel::Info, std::string("Move")).size(), 200u);
}

namespace {
const char* loadDateView(bool found) {
    const char* result = found ? "view" : nullptr;
    SVAssert(result != nullptr, "Unable to load date view");
    return result; // execution goes on after a failed assertion
}
} // namespace

TEST(SVAssertTest, ReportsConditionFunctionAndMessageAndContinues) {
    // Both captures precede the failing call: this one receives the failure, which would otherwise
    // fail the test, and the other sees the Fault record logged for it.
    SVAssertCapture asserts;
    SVLogCapture logs;
    EXPECT_EQ(loadDateView(true), std::string("view"));
    EXPECT_TRUE(asserts.empty());

    EXPECT_EQ(loadDateView(false), nullptr);
    auto failures = asserts.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].condition, "result != nullptr");
    EXPECT_NE(failures[0].functionName.find("loadDateView"), std::string::npos) << failures[0].functionName;
    EXPECT_EQ(failures[0].message, "Unable to load date view");
    EXPECT_TRUE(failures[0].simulateCrash);
    EXPECT_FALSE(failures[0].showAlert);
    EXPECT_TRUE(logs.contains(SVLogLevel::Fault, "Unable to load date view"));
    EXPECT_EQ(logs.records().at(0).category, "Assert");
}

TEST(SVAssertTest, PlatformFormAndNotNilForm) {
    SVAssertCapture asserts;
    handleFailedAssertWithCondition(
        "zoomController == self.zoomController", "-[SVMNoteEditorDateView hostViewDidZoom:]", true, false,
        "%@ zoomController is different from the textView's zoomController", "SVMNoteEditorDateView");
    std::shared_ptr<NSObject> summary;
    SVAssertNotNil(summary);
    auto failures = asserts.failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].functionName, "-[SVMNoteEditorDateView hostViewDidZoom:]");
    EXPECT_EQ(failures[0].message,
              "SVMNoteEditorDateView zoomController is different from the textView's zoomController");
    // The macro builds both texts from the source of its argument, so renaming the variable
    // changes the expected strings.
    EXPECT_EQ(failures[1].condition, "((summary) != nil)");
    EXPECT_EQ(failures[1].message, "Expected non-nil value for 'summary'");
}

// Run only by the next test, in a process of its own: each fails an assertion that nothing
// captures, and so must fail.
TEST(SVAssertTest, DISABLED_FiresOnTheTestsThread) {
    loadDateView(false);
}

TEST(SVAssertTest, DISABLED_FiresOnAnotherThread) {
    // Joined at once, so that the assertion has fired before the test ends.
    std::thread([] { loadDateView(false); }).join();
}

TEST(SVAssertTest, AnAssertionThatFiresFailsTheTestItFiresIn) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    TemporaryDirectory folder("velloe-assert");
    for (const char* test : {"FiresOnTheTestsThread", "FiresOnAnotherThread"}) {
        SCOPED_TRACE(test);
        const std::string name = std::string("SVAssertTest.DISABLED_") + test;
        // Disabled tests are skipped even when the filter names them, so the extra flag is needed;
        // the filter keeps the child to one test.
        ChildProcess run(self, {"--gtest_also_run_disabled_tests", "--gtest_filter=" + name},
                         folder.file(std::string(test) + ".out"));
        ASSERT_TRUE(run.spawned());
        // GoogleTest's run returns 1 when a test fails. Waiting first also means that the output
        // read below is that of a finished process.
        EXPECT_EQ(run.wait(), 1);
        const std::string output = run.output();
        EXPECT_NE(output.find("Assertion failed: (result != nullptr)"), std::string::npos) << output;
        EXPECT_NE(output.find("Unable to load date view"), std::string::npos) << output;
        EXPECT_NE(output.find("[  FAILED  ] " + name), std::string::npos) << output;
    }
}
