#include "ZiravazFixture.h"
#include "ZiravazHost.h"
#include "extensionkit/NSExtensionMain.h"
#include "foundation/NSBundle.h"
#include "host_kit/VelloeHostKit.h"
#include "support/AllocationPeak.h"
#include "support/ChildProcess.h"
#include "support/CommandLineArguments.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::shared_ptr<NSBundle> bundleWithExtension(NSDictionary extension) {
    return NSBundle::bundleWithInfoDictionary(
        NSDictionary{{"CFBundleIdentifier", NSAny("com.corvane.velloe.test")},
                     {NSExtensionKey, NSAny(std::move(extension))}});
}

std::shared_ptr<NSBundle> ziravazBundle() {
    return bundleWithExtension(NSDictionary{
        {NSExtensionPrincipalClassKey, NSAny("SVMNoteQuickLookViewController")},
        {NSExtensionAttributesKey,
         NSAny(
             NSDictionary{{"QLSupportedContentTypes", NSAny(NSArray{NSAny("com.corvane.velloe.archive")})}})},
    });
}

} // namespace

TEST(ExtensionMainTest, TheHostRunsWithTheBundlesInformationAndMakesThePrincipalObjectWhenAsked) {
    NSRegisterClass("ExtensionMainTestPrincipal", [] { return std::make_shared<NSObject>(); });
    auto bundle = bundleWithExtension(NSDictionary{
        {NSExtensionPointIdentifierKey, NSAny("com.corvane.test-point")},
        {NSExtensionPrincipalClassKey, NSAny("ExtensionMainTestPrincipal")},
        {NSExtensionAttributesKey,
         NSAny(NSDictionary{{"Types", NSAny(NSArray{NSAny("a"), NSAny(3), NSAny("b")})}})},
    });
    CommandLineArguments arguments({"/usr/bin/velloe-test", "item", "x"});
    std::shared_ptr<NSObject> principal;
    int status = NSExtensionMainWithBundle(
        arguments.argc(), arguments.argv(), bundle, [&](NSExtensionHostContext& context) {
            EXPECT_EQ(context.programName(), "velloe-test");
            EXPECT_EQ(context.argc(), 3);
            EXPECT_EQ(context.info().pointIdentifier, "com.corvane.test-point");
            EXPECT_EQ(context.info().stringsForAttribute("Types"), (std::vector<std::string>{"a", "b"}));
            principal = context.principalObject();
            EXPECT_EQ(context.principalObject(), principal) << "made once";
            return 7;
        });
    EXPECT_EQ(status, 7);
    EXPECT_TRUE(principal);
}

TEST(ExtensionMainTest, MissingInformationOrAnUnknownPrincipalClassEndsTheProgramWithoutTheHost) {
    const std::vector<std::pair<const char*, std::shared_ptr<NSBundle>>> cases = {
        {"no extension dictionary", NSBundle::bundleWithInfoDictionary(NSDictionary{})},
        {"principal class not a string",
         bundleWithExtension(NSDictionary{{NSExtensionPrincipalClassKey, NSAny(4)}})},
        {"attributes not a dictionary",
         bundleWithExtension(NSDictionary{{NSExtensionAttributesKey, NSAny("x")}})},
        {"unregistered principal class",
         bundleWithExtension(NSDictionary{{NSExtensionPrincipalClassKey, NSAny("NoSuchPrincipalClass")}})},
    };
    for (const auto& [name, bundle] : cases) {
        SCOPED_TRACE(name);
        CommandLineArguments arguments({"velloe-test"});
        bool ran = false;
        testing::internal::CaptureStderr();
        int status = NSExtensionMainWithBundle(arguments.argc(), arguments.argv(), bundle,
                                               [&](NSExtensionHostContext&) {
                                                   ran = true;
                                                   return 0;
                                               });
        std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, NSExtensionMainSetupFailureStatus);
        EXPECT_FALSE(ran);
        EXPECT_TRUE(message.starts_with("velloe-test: ")) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << "one line";
    }
}

TEST(ZiravazHostTest, SizesAreWholePointsWidthByHeight) {
    EXPECT_EQ(ZiravazHostParseSize("640x800"), std::optional<NSSize>(NSMakeSize(640, 800)));
    EXPECT_EQ(ZiravazHostParseSize("1x100000"), std::optional<NSSize>(NSMakeSize(1, 100000)));
    for (const char* bad :
         {"", "640", "640x", "x800", "0x10", "10x0", "-5x10", "10x100001", "12.5x10", "10x10x10", "ax b"}) {
        EXPECT_FALSE(ZiravazHostParseSize(bad)) << bad;
    }
}

TEST(ZiravazHostTest, TheShownTextKeepsStylesChecklistStatesAndMarksAttachments) {
    std::vector<ZiravazShownParagraph> paragraphs = {
        {"title", "Weekly groceries", std::nullopt},
        {"checklist", "Apples", true},
        {"checklist", "Leeks", false},
        {"body", "See [attachment]", std::nullopt},
    };
    auto readable = ZiravazHostFormatResult("item", "x-coredata://S/SVNote/p1", nullptr,
                                            "NSView (0,0,640,800)\n", paragraphs, false);
    EXPECT_EQ(readable, "request: item x-coredata://S/SVNote/p1\n"
                        "completion: nil\n"
                        "view tree:\n"
                        "NSView (0,0,640,800)\n"
                        "text:\n"
                        "  title: Weekly groceries\n"
                        "  checklist [x]: Apples\n"
                        "  checklist [ ]: Leeks\n"
                        "  body: See [attachment]\n");
    auto json = ZiravazHostFormatResult("file", "/a.velloearchive", NSError::make(NSCocoaErrorDomain, -1), "",
                                        {}, true);
    EXPECT_NE(json.find("\"domain\": \"NSCocoaErrorDomain\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"code\": -1"), std::string::npos) << json;
}

// --- the host over a real store folder ------------------------------------------------------------

namespace {

class ZiravazHostRunTest : public ZiravazTest {
protected:
    // A SQLite note store in the fixture's store folder with one checklist note; the process's
    // shared context is left for the host to start.
    void SetUp() override {
        ZiravazTest::SetUp();
        SVNoteContext::standin_resetSharedContextForTesting();
        SVMNoteQuickLookViewController::resetInitializationForTesting();
        SVSearchIndexer::standin_resetSharedIndexerForTesting();
        auto store = SVNoteContext::make(0, SVNoteContextConfiguration{_folder.string()});
        ASSERT_FALSE(store->databaseOpenError());
        store->addOrDeleteLocalAccountIfNecessary();
        auto main = store->managedObjectContext();
        auto folder = SVFolder::defaultFolderInContext(*main);
        auto note = SVNote::newEmptyNoteInFolder(folder);
        NSMutableAttributedString text;
        auto styled = [](const std::u16string& paragraph, int32_t style, bool done) {
            auto paragraphStyle = TTMutableParagraphStyle::paragraphStyleNamed(style);
            if (paragraphStyle->todo())
                paragraphStyle->setTodo(paragraphStyle->todo()->todoWithDone(done));
            return NSAttributedString(
                paragraph, NSAttributes{{TTAttributeNameParagraphStyle, NSAny(paragraphStyle->copy())}});
        };
        text.appendAttributedString(styled(u"Weekly groceries\n", TTParagraphStyleTitle, false));
        text.appendAttributedString(styled(u"Apples\n", TTParagraphStyleChecklist, true));
        text.appendAttributedString(styled(u"Leeks", TTParagraphStyleChecklist, false));
        note->setAttributedString(text);
        ASSERT_TRUE(store->save());
        noteIdentifier = identifierOf(*note);
        folderIdentifier = identifierOf(*folder);
    }

    int run(std::vector<std::string> arguments, std::string& out, std::string& err) {
        CommandLineArguments argv(arguments);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status =
            NSExtensionMainWithBundle(argv.argc(), argv.argv(), ziravazBundle(), VelloeZiravazHostMain);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return status;
    }

    // Stores a note titled `title` holding one table of one column and `rows` rows, cell r
    // holding "c0r<r>", in the fixture's store; its identifier.
    std::string storeTallTableNote(const std::string& title, NSUInteger rows) {
        auto store = SVNoteContext::make(0, SVNoteContextConfiguration{_folder.string()});
        EXPECT_FALSE(store->databaseOpenError());
        auto main = store->managedObjectContext();
        auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*main));
        note->setAttributedString(NSAttributedString(title + "\n"));
        auto attachment = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), note);
        SVTableStoredFormWriter writer(1, rows);
        for (NSUInteger r = 0; r < rows; ++r)
            writer.setCell(0, r, NSAttributedString("c0r" + std::to_string(r)));
        SVSetTableDataOfAttachment(*attachment, std::move(writer).finish(false), "");
        note->appendAttachment(*attachment);
        EXPECT_TRUE(store->save());
        return identifierOf(*note);
    }

    std::string noteIdentifier;
    std::string folderIdentifier;
};

} // namespace

TEST_F(ZiravazHostRunTest, AnItemRequestPrintsTheCompletionTheViewTreeAndTheStyledText) {
    std::string out, err;
    int status =
        run({"velloe-ziravaz", "--store", _folder.string(), "--size", "500x600", "item", noteIdentifier}, out,
            err);
    EXPECT_EQ(status, kVelloeHostExitSuccess) << err;
    EXPECT_NE(out.find("completion: nil\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(0,0,500,600)"), std::string::npos) << out;
    EXPECT_NE(out.find("\"Weekly groceries\\nApples\\nLeeks\""), std::string::npos) << out;
    EXPECT_NE(out.find("text:\n  title: Weekly groceries\n  checklist [x]: Apples\n  checklist [ ]: Leeks\n"),
              std::string::npos)
        << out;
}

TEST_F(ZiravazHostRunTest, AFolderCompletesWithNilAndShowsNoText) {
    std::string out, err;
    EXPECT_EQ(
        run({"velloe-ziravaz", "--store", _folder.string(), "--json", "item", folderIdentifier}, out, err),
        kVelloeHostExitSuccess);
    EXPECT_NE(out.find("\"completion\": null"), std::string::npos) << out;
    EXPECT_NE(out.find("\"text\": []"), std::string::npos) << out;
}

TEST_F(ZiravazHostRunTest, AFileRequestWithTheArchiveFeatureOffFails) {
    SVInternalSettingOverride off(SVInternalSettingsVestrelEnabledKey, false);
    auto archive = _folder / "notes.velloearchive";
    std::filesystem::create_directories(archive);
    std::string out, err;
    EXPECT_EQ(run({"velloe-ziravaz", "--store", _folder.string(), "file", archive.string()}, out, err),
              kVelloeHostExitFailed);
    EXPECT_NE(out.find("completion: error NSCocoaErrorDomain -1\n"), std::string::npos) << out;
    // The refusal says why, and what switches the preview back on.
    EXPECT_EQ(err, "velloe-ziravaz: " + archive.string() +
                       ": not shown: the package preview is switched off "
                       "(VELLOE_SVInternalSettingsVestrelEnabled=0)\n");
}

// Bad usage is status 2; a file that is not there or cannot be shown is a request that failed, 1.
TEST_F(ZiravazHostRunTest, BadUsageAndBadInputAreOneLineErrors) {
    const std::vector<std::tuple<const char*, std::vector<std::string>, int>> cases = {
        {"no request", {"velloe-ziravaz"}, kVelloeHostExitUsage},
        {"unknown request", {"velloe-ziravaz", "show", "x"}, kVelloeHostExitUsage},
        {"item without identifier", {"velloe-ziravaz", "item"}, kVelloeHostExitUsage},
        {"bad size", {"velloe-ziravaz", "--size", "wide", "item", "x"}, kVelloeHostExitUsage},
        {"missing file",
         {"velloe-ziravaz", "--store", _folder.string(), "file", (_folder / "nope").string()},
         kVelloeHostExitFailed},
        {"unsupported file",
         {"velloe-ziravaz", "--store", _folder.string(), "file", _folder.string()},
         kVelloeHostExitFailed},
    };
    for (const auto& [name, arguments, expected] : cases) {
        SCOPED_TRACE(name);
        std::string out, err;
        int status = run(arguments, out, err);
        EXPECT_EQ(status, expected) << err;
        EXPECT_TRUE(out.empty()) << out;
        EXPECT_TRUE(err.starts_with("velloe-ziravaz: ")) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// Previewing a package holds one small description for each of its objects and makes only the
// note shown: a package of 530 notes, three folders deep, costs what one of 130 costs give or
// take each note's name and a few bytes (some 60 bytes a note under the sanitizer). Listing the
// package with a URL and a reference for each object while it was read cost some 1.6 KB a note;
// before that each listed object was kept with a copy of everything below it and the list of
// notes copied them once more, some 8 KB a note.
TEST_F(ZiravazHostRunTest, SteppingThroughAPackageHoldsASmallEntryForEachNoteWhateverItsNesting) {
    if (!AllocationPeak::available())
        GTEST_SKIP() << "the heap is counted only under the sanitizer";
    SVInternalSettingOverride on(SVInternalSettingsVestrelEnabledKey, true);
    auto package = [&](int count) {
        const auto root = _folder / ("notes " + std::to_string(count) + ".velloearchive");
        auto write = [](const std::filesystem::path& path, const std::string& text) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << text;
        };
        write(root / "info.json", R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1})");
        auto folder = root;
        for (const char* title : {"Outer", "Middle", "Inner"}) {
            folder /= std::string(title) + ".folder";
            write(folder / "info.json", std::string(R"({"typeIdentifier":"com.corvane.velloe.folder",)") +
                                            R"("identifier":")" + title + R"(","title":")" + title + R"("})");
        }
        for (int i = 1; i <= count; ++i) {
            const std::string title = fmt::format("Meeting notes of the week {:04}", i);
            write(folder / (title + ".note") / "info.json",
                  R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"N)" + std::to_string(i) +
                      R"(","isPinned":false,"content":{"text":")" + title + R"(\nAgenda","attributes":[]}})");
        }
        return root.string();
    };
    auto step = [&](const std::string& path, std::string& out) {
        std::string err;
        const int status = run({"velloe-ziravaz", "--store", _folder.string(), "file", path, "--next",
                                "--next", "--next", "--previous"},
                               out, err);
        EXPECT_EQ(status, kVelloeHostExitSuccess) << err;
    };
    const int few = 130, many = 530;
    const std::string small = package(few), large = package(many);
    std::string out;
    step(small, out); // what the first run of the host makes once is not counted
    std::map<int, uint64_t> peak;
    for (const auto& [count, path] : {std::pair(few, small), std::pair(many, large)}) {
        peak[count] = AllocationPeak::during([&] { step(path, out); });
        EXPECT_NE(out.find(fmt::format("3 of {}", count)), std::string::npos) << out;
        EXPECT_NE(out.find("Meeting notes of the week 0003\n"), std::string::npos) << out;
    }
    const double perNote = (double(peak[many]) - double(peak[few])) / (many - few);
    EXPECT_LT(perNote, 200) << peak[few] << " then " << peak[many] << " bytes";
}

// A tall table in the preview, run as the user runs it: the window shows the first rows of a
// table of 100,000, each cell's text drawn on its row, the table's height counting every row, and
// the column's text holds the rows shown, not the 100,000 (it used to hold and print them all).
// A table that ends inside the window shows its last rows the same way.
TEST_F(ZiravazHostRunTest, ATallTablePreviewShowsItsFirstAndLastRowsAndHoldsOnlyThoseShown) {
    const std::string tall = storeTallTableNote("Tall table", 100000);
    const std::string shortOne = storeTallTableNote("Short table", 40);
    auto preview = [&](const std::string& note, const std::string& size) {
        ChildProcess process(VELLOE_ZIRAVAZ_PATH, {"--store", _folder.string(), "--size", size, "item", note},
                             (_folder / "preview.txt").string());
        EXPECT_TRUE(process.spawned());
        EXPECT_EQ(process.wait(), 0) << process.output();
        return process.output();
    };
    const std::string first = preview(tall, "640x800");
    EXPECT_NE(first.find("    table 100000 x 1, grid 606x"), std::string::npos) << first;
    // Rows 1 to 30 fill the 800-point window, 25 points apart, each drawn with its own text.
    std::string ys = "    row Ys:";
    for (int r = 0; r < 30; ++r) {
        ys += " " + std::to_string(r + 1) + "@" + std::to_string(r * 25);
        const std::string drawn =
            "text \"c0r" + std::to_string(r) + "\" at (8," + std::to_string(r * 25 + 15) + ".75)";
        EXPECT_NE(first.find(drawn), std::string::npos) << drawn;
    }
    EXPECT_NE(first.find(ys), std::string::npos) << ys << "\n" << first.substr(0, 20000);
    EXPECT_NE(first.find("  body: c0r29\n"), std::string::npos);
    EXPECT_EQ(first.find("c0r99999"), std::string::npos) << "a row far below the window is held";
    EXPECT_LT(first.size(), 100000u);

    const std::string last = preview(shortOne, "640x1400");
    EXPECT_NE(last.find("    table 40 x 1, grid 606x1000\n"), std::string::npos) << last;
    EXPECT_NE(last.find(" 40@975\n"), std::string::npos) << last;
    EXPECT_NE(last.find("text \"c0r39\" at (8,990.75)"), std::string::npos) << last;
    EXPECT_NE(last.find("  body: c0r39\n"), std::string::npos) << last;
}

// The preview of a table costs what it shows plus its measures: a table of 30,000 rows holds less
// than 600 bytes a row more at its peak than one of 1,000. Most of that is the stored form itself
// (some 300 bytes a row, held once: the store reads it from its pages into the attachment's value,
// where holding it twice while it was read came to some 680 bytes a row); the order of the rows and
// the cells' characters are a few dozen. It used to read a document of every cell and lay out
// every row's text, some 1,900 bytes a row.
TEST_F(ZiravazHostRunTest, ATablesPreviewHoldsLittleForEachRowItDoesNotShow) {
    if (!AllocationPeak::available())
        GTEST_SKIP() << "the heap is counted only under the sanitizer";
    const NSUInteger few = 1000, many = 30000;
    const std::map<NSUInteger, std::string> notes = {{few, storeTallTableNote("Few rows", few)},
                                                     {many, storeTallTableNote("Many rows", many)}};
    std::string out, err;
    auto preview = [&](NSUInteger rows) {
        EXPECT_EQ(run({"velloe-ziravaz", "--store", _folder.string(), "item", notes.at(rows)}, out, err),
                  kVelloeHostExitSuccess)
            << err;
        EXPECT_NE(out.find("    table " + std::to_string(rows) + " x 1, grid "), std::string::npos) << out;
    };
    preview(few); // what the first run of the host makes once is not counted
    std::map<NSUInteger, uint64_t> peak;
    for (NSUInteger rows : {few, many})
        peak[rows] = AllocationPeak::during([&] { preview(rows); });
    const double perRow = (double(peak[many]) - double(peak[few])) / double(many - few);
    EXPECT_LT(perRow, 600) << peak[few] << " then " << peak[many] << " bytes";
}
