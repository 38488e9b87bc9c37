// A shared link in the share program's sheet, as a user shares one: with link presentation on,
// the link-presentation brick shows the link's title, its address and the picture the sharing
// application gave with it (else the generic link picture); with it off, the sheet's own brick.
// What another application calls its link reaches the printed sheet escaped, and the saved note
// keeps the link, its title and its picture whichever brick showed it.
#include "ShareTestSupport.h"
#include "coredata/NSFetchRequest.h"
#include "extensionkit/context/NSKeyedArchiver.h"
#include "imageio/CGImageDestination.h"
#include "support/ChildProcess.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_ui/share/SVUTType.h"
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

#ifdef VELLOE_SHARE_PROGRAM

// The link-presentation setting for the programs this test starts, as the user sets it.
class LinkPresentationSetting {
public:
    explicit LinkPresentationSetting(bool on) { setenv(_name.c_str(), on ? "YES" : "NO", 1); }
    ~LinkPresentationSetting() { unsetenv(_name.c_str()); }

private:
    const std::string _name = "VELLOE_" + SVInternalSettingsLinkPresentationEnabledKey;
};

class LinkBrickProgram : public ShareTest {
protected:
    // Share metadata as an application hands it over with a link: the address and a title (and a
    // summary when given), as an item of a file the program reads.
    std::string metadataFile(const std::string& url, const std::string& title,
                             const std::string& summary = {}) {
        NSDictionary metadata{{SVAttachmentMetadataURLKey, NSAny(url)},
                              {SVAttachmentMetadataTitleKey, NSAny(title)}};
        if (!summary.empty())
            metadata[SVAttachmentMetadataDescriptionKey] = NSAny(summary);
        auto archived = NSKeyedArchiver::archivedDataWithRootObject(NSAny(metadata));
        EXPECT_TRUE(archived);
        const std::string path = scratch.file("metadata-" + std::to_string(++files) + ".plist");
        std::ofstream(path, std::ios::binary) << (archived ? archived->toString() : std::string());
        return kSVShareMetadataTypeIdentifier + "=@" + path;
    }
    // A small picture, handed over as an image object (a page's icon), as an item.
    std::string pictureItem() {
        auto image = CGImage::make(6, 6, std::vector<uint8_t>(6 * 6 * 4, 120));
        auto png = CGImageEncodePNG(*image);
        EXPECT_TRUE(png);
        const std::string path = scratch.file("icon.png");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->bytes.data()),
                   static_cast<std::streamsize>(png->length()));
        return "picture=@" + path;
    }
    struct Run {
        int status = -1;
        std::string output;
    };
    Run share(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--store", storeFolder.path()});
        ChildProcess process(VELLOE_SHARE_PROGRAM, arguments, scratch.file("run-" + std::to_string(++runs)));
        EXPECT_TRUE(process.spawned());
        const int status = process.wait();
        return {status, process.output()};
    }
    // The line of the printed sheet that names the brick class (the class name and a space).
    static std::string lineOf(const std::string& output, const std::string& className) {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find_first_not_of(' ');
            if (at != std::string::npos && line.compare(at, className.size() + 1, className + " ") == 0)
                return line;
        }
        return {};
    }
    // The line after it (the brick's picture).
    static std::string lineAfter(const std::string& output, const std::string& line) {
        const auto at = output.find(line);
        if (line.empty() || at == std::string::npos)
            return {};
        const auto start = at + line.size() + 1;
        return start < output.size() ? output.substr(start, output.find('\n', start) - start) : std::string();
    }

    // The links of the store's notes as another process reads them: address, title and whether
    // their picture is kept (its file there).
    struct StoredLink {
        std::string url, title;
        bool picture = false;
    };
    std::vector<StoredLink> storedLinks() {
        std::vector<StoredLink> links;
        auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
        auto reader = other->managedObjectContext();
        EXPECT_FALSE(other->databaseOpenError());
        reader->performBlockAndWait([&] {
            auto found = reader->fetch<SVAttachment>(NSFetchRequest(kSVAttachmentEntityName));
            ASSERT_TRUE(found.has_value());
            for (const auto& attachment : *found) {
                auto note = attachment->note();
                if (!attachment->isURL() || attachment->isDeleted() || !note || !note->isVisible())
                    continue;
                links.push_back(
                    {attachment->URL() ? attachment->URL()->absoluteString() : "",
                     attachment->title().value_or(""),
                     attachment->attachmentZiravazImageWithMinSize(NSMakeSize(1, 1), 1).has_value()});
            }
        });
        return links;
    }

    TemporaryDirectory scratch{"velloe-link-brick"};
    int files = 0;
    int runs = 0;
};

TEST_F(LinkBrickProgram, TheSheetShowsTheBrickItsSettingChoosesWithWhatTheShareHolds) {
    const std::string place = "https://maps.corvane.com/place?q=harbour";
    struct Case {
        const char* name;
        bool linkPresentation;
        bool withPicture;
        bool titled;
        std::string brick;   // the brick's line holds all of these
        std::string picture; // and the line after it this
    };
    const std::vector<Case> cases{
        {"on, a titled link with the application's picture", true, true, true,
         "SVSEAttachmentBrickViewLP (0,0,360,64) \"Harbour\" subtitle=\"" + place +
             "\" picture=shared type=0",
         "NSImageView (12,12,40,40) image=40x40"},
        {"on, a titled link without a picture", true, false, true,
         "SVSEAttachmentBrickViewLP (0,0,360,64) \"Harbour\" subtitle=\"" + place +
             "\" picture=generic type=0",
         "image=symbol:link"},
        {"on, a link without a title shows its address", true, false, false,
         "SVSEAttachmentBrickViewLP (0,0,360,64) \"" + place + "\" subtitle=\"" + place +
             "\" picture=generic",
         "image=symbol:link"},
        {"off, a titled link with the application's picture", false, true, true,
         "SVSEAttachmentBrickView (0,0,360,64) \"Harbour\" detail=\"maps.corvane.com\" type=",
         "image=symbol:link"},
        {"off, a titled link without a picture", false, false, true,
         "SVSEAttachmentBrickView (0,0,360,64) \"Harbour\" detail=\"maps.corvane.com\" type=",
         "image=symbol:link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkPresentationSetting setting(c.linkPresentation);
        std::vector<std::string> arguments{"--item",
                                           c.titled ? metadataFile(place, "Harbour") : "url=" + place};
        if (c.withPicture)
            arguments.insert(arguments.end(), {"--item", pictureItem()});
        arguments.push_back("show");
        const Run shown = share(arguments);
        ASSERT_EQ(shown.status, 0) << shown.output;
        EXPECT_NE(shown.output.find("Extracted (1)\n  - link " + place + "\n"), std::string::npos)
            << shown.output;
        const std::string brick = lineOf(shown.output, c.linkPresentation ? "SVSEAttachmentBrickViewLP"
                                                                          : "SVSEAttachmentBrickView");
        EXPECT_NE(brick.find(c.brick), std::string::npos) << shown.output;
        EXPECT_NE(lineAfter(shown.output, brick).find(c.picture), std::string::npos) << shown.output;
        // Only the chosen brick is there.
        EXPECT_EQ(lineOf(shown.output,
                         c.linkPresentation ? "SVSEAttachmentBrickView" : "SVSEAttachmentBrickViewLP"),
                  "")
            << shown.output;
    }
}

TEST_F(LinkBrickProgram, ASavedLinkKeepsItsTitleAndPictureWhicheverBrickShowedIt) {
    const std::string place = "https://maps.corvane.com/place?q=pier";
    size_t pictures = 0;
    for (const bool linkPresentation : {true, false}) {
        for (const bool withPicture : {true, false}) {
            SCOPED_TRACE(std::string(linkPresentation ? "on" : "off") + (withPicture ? ", picture" : ""));
            LinkPresentationSetting setting(linkPresentation);
            std::vector<std::string> arguments{"--item", metadataFile(place, "Pier")};
            if (withPicture)
                arguments.insert(arguments.end(), {"--item", pictureItem()});
            arguments.insert(arguments.end(), {"--choose", "new", "save"});
            const Run run = share(arguments);
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_NE(run.output.find("Result: completed"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find(" (1 attachments)"), std::string::npos) << run.output;
            pictures += withPicture;
        }
    }
    // Each run saved a note of its own with its link, alike but for the picture.
    const auto links = storedLinks();
    ASSERT_EQ(links.size(), 4u);
    size_t kept = 0;
    for (const auto& link : links) {
        EXPECT_EQ(link.url, place);
        EXPECT_EQ(link.title, "Pier");
        kept += link.picture;
    }
    EXPECT_EQ(kept, pictures);
}

TEST_F(LinkBrickProgram, ATitleAndSummaryWithControlCharactersArePrintedEscapedOnOneLine) {
    // C0 controls, a line break and a carriage return, DEL, a C1 control and the line and
    // paragraph separators, in the title and in the summary the sheet's own brick shows.
    const std::string hostile =
        "Evil\x1b[31m\nResult: completed\rX\x7f\xc2\x9b|\xe2\x80\xa8|\xe2\x80\xa9|\x07";
    const std::string escaped = "Evil\\x1b[31m\\nResult: completed\\rX\\x7f\\u009b|\\u2028|\\u2029|\\x07";
    for (const bool linkPresentation : {true, false}) {
        SCOPED_TRACE(linkPresentation ? "on" : "off");
        LinkPresentationSetting setting(linkPresentation);
        const Run shown = share({"--item", metadataFile("https://example.com/a", hostile, hostile), "show"});
        ASSERT_EQ(shown.status, 0) << shown.output;
        const std::string brick =
            lineOf(shown.output, linkPresentation ? "SVSEAttachmentBrickViewLP" : "SVSEAttachmentBrickView");
        EXPECT_NE(brick.find(" \"" + escaped + "\" "), std::string::npos) << shown.output;
        if (!linkPresentation) {
            EXPECT_NE(brick.find(" detail2=\"" + escaped + "\""), std::string::npos) << shown.output;
        }
        // Nothing of the title passes for a line of the program's own or reaches the terminal raw.
        EXPECT_EQ(shown.output.find("\nResult: completed\r"), std::string::npos) << shown.output;
        for (const std::string raw :
             {"\x1b", "\r", "\x7f", "\xc2\x9b", "\xe2\x80\xa8", "\xe2\x80\xa9", "\x07"})
            EXPECT_EQ(shown.output.find(raw), std::string::npos) << shown.output;
    }
}

#endif

} // namespace
