/*
 * Shared items are built from item providers, run through the attachment extraction and compared
 * with the list of infos that comes back. Most tests call extract() and look at its result
 * directly; the two threading tests call the shared manager themselves, so that they can hold a
 * load or a lock open while the extraction is under way. Loads may deliver in different orders, so
 * checks either pick an info by what it carries or compare unordered sets of texts. The link
 * classifier, the text and PDF filter and the URL trimming are tested on their own, without
 * providers or a note context.
 */
#include "ShareTestSupport.h"
#include "appkit/NSFont.h"
#include "appkit/NSImage.h"
#include "extensionkit/context/NSKeyedArchiver.h"
#include "foundation/Dispatch.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentLinkKinds.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVRWLock.h"
#include "velloe_ui/share/SVUTType.h"
#include <random>
#include <set>
#include <thread>

namespace {

using Info = SVAddAttachmentsManagerAttachmentInfo;
using Manager = SVSharingExtensionAttachmentsManager;

// Gives the provider a delivery delay drawn from 0 to 20 thousandths, so a draw of 7 becomes
// 0.007. Providers of one extraction therefore tend to deliver in another order than they were
// listed, and a test using this helper must not rely on list order among them.
std::shared_ptr<NSItemProvider> provider(NSAny item, const std::string& type) {
    // The fixed seed makes the sequence of delays repeat from run to run. The generator is static
    // and shared by the tests, so the delay a provider gets depends on how many were made before
    // it in the same process.
    static std::mt19937 random(7);
    auto result = NSItemProvider::providerWithItem(std::move(item), type);
    result->setDeliveryDelay(std::uniform_int_distribution<int>(0, 20)(random) / 1000.0);
    return result;
}

std::shared_ptr<NSExtensionItem> itemWith(std::vector<std::shared_ptr<NSItemProvider>> providers) {
    auto item = NSExtensionItem::make();
    item->setAttachments(std::move(providers));
    return item;
}

// The archiver's result is dereferenced without a check, so the dictionary must hold only values
// that can be archived.
NSData archive(NSDictionary dictionary) {
    return *NSKeyedArchiver::archivedDataWithRootObject(NSAny(std::move(dictionary)));
}

// Missing text and empty text both come back as "". Where the difference matters, check
// attributedContentText() first.
std::string text(const Info& info) {
    return info.attributedContentText() ? NSUTF8(info.attributedContentText()->string()) : "";
}

using Extraction = ShareTest;

// Seven infos are expected: one for the first item's own text and one for each of the six
// providers of the second item. Their first two places are fixed, the remaining five may come in
// any order.
TEST_F(Extraction, EveryAcceptedTypeGivesItsDescriptionTextsAndMediaFirst) {
    auto textOnly = NSExtensionItem::make();
    textOnly->setAttributedContentText(std::make_shared<NSAttributedString>("item text"));
    auto png = NSData::fromString("png bytes");
    auto mediaProvider = NSItemProvider::make();
    mediaProvider->registerItem(NSAny(png), "public.png");
    auto items = std::vector{
        textOnly,
        itemWith({mediaProvider,
                  provider(NSAny(std::make_shared<NSAttributedString>("rich")), UTTypeRTF.identifier()),
                  provider(NSAny("plain"), UTTypePlainText.identifier()),
                  provider(NSAny(archive(
                               {{"article-title", NSAny("Title")}, {"article-summary", NSAny("Summary")}})),
                           kSVArticleMetadataTypeIdentifier),
                  provider(NSAny(archive({{"k", NSAny(1)}})), kSVShareMetadataTypeIdentifier),
                  provider(NSAny(NSData::fromString("map")), UTTypeMapKitMapItem)}),
    };
    auto infos = extract(items);
    ASSERT_EQ(infos.size(), 7u);
    EXPECT_EQ(text(*infos[0]), "item text");
    ASSERT_TRUE(infos[1]->mediaData());
    EXPECT_EQ(*infos[1]->mediaData(), png);
    // The info carries the general type public.data although the provider registered public.png;
    // the concrete type shows up as the filename extension instead.
    EXPECT_EQ(infos[1]->mediaUTI(), "public.data");
    EXPECT_EQ(infos[1]->mediaFilenameExtension(), "png");
    // The random delays leave the order of the other five open, so each is reduced to a labelled
    // string. A multiset still notices an info that comes twice, which a plain set would hide.
    std::multiset<std::string> rest;
    for (size_t i = 2; i < infos.size(); ++i) {
        const auto& info = *infos[i];
        // The order of these branches matters: a map item is held in metadata too, so its key has
        // to be looked for before the bare metadata case, which would otherwise claim it.
        if (info.title())
            rest.insert("article:" + *info.title() + ":" + text(info));
        else if (info.metadata() && info.metadata()->contains(SVAttachmentMetadataMapItemDataKey))
            rest.insert("map:" +
                        *NSDictionaryValue(*info.metadata(), SVAttachmentMetadataMapItemDataKey).string());
        else if (info.metadata())
            rest.insert("share-metadata");
        else
            rest.insert("text:" + text(info));
    }
    EXPECT_EQ(rest, (std::multiset<std::string>{"article:Title:Summary",
                                                "map:" + NSData::fromString("map").base64EncodedString(),
                                                "share-metadata", "text:plain", "text:rich"}));
}

// Two loads run side by side, one blocked on a semaphore. The result must not arrive while that
// one is blocked, and once it is let go the callback must run on the very thread that delivered
// it.
TEST_F(Extraction, TheListIsCleanedUpOnTheThreadOfTheLoadThatDeliversLastAndNeverBefore) {
    // One load answers at once, the other only when let go: the extraction returns before either
    // has delivered, waits for both, and takes no thread of its own for the clean-up.
    auto letGo = DispatchSemaphore::make(0);
    // Shared ownership, here and for the semaphore and the arrival record, keeps these alive for a
    // load or callback that is still running if a failed assertion ends the test early.
    auto heldThread = std::make_shared<std::atomic<std::thread::id>>();
    auto held = NSItemProvider::make();
    held->registerItemForTypeIdentifier(UTTypePlainText.identifier(),
                                        [letGo, heldThread](NSItemProviderCompletionHandler completion,
                                                            NSItemProviderItemClass, const NSDictionary&) {
                                            *heldThread = std::this_thread::get_id();
                                            // This blocks the thread that runs the load. If the
                                            // extraction ran the load on the calling thread, the
                                            // call below would never return, because the signal
                                            // comes after it.
                                            letGo->wait();
                                            completion(NSAny(std::string("held back")), nullptr);
                                        });
    auto prompt =
        NSItemProvider::providerWithItem(NSAny(std::string("at once")), UTTypePlainText.identifier());
    struct Arrival {
        // The flag is the one atomic among the fields that the polling thread reads while waiting.
        // The callback sets it last, so a reader that sees true also sees the finished thread id
        // and list.
        std::atomic<bool> done{false};
        std::thread::id thread;
        SVAddAttachmentsManagerAttachmentInfos infos;
    };
    auto arrival = std::make_shared<Arrival>();
    Manager::sharedManager()->extractAttachmentsFromExtensionContext(
        NSExtensionContext::make({itemWith({held}), itemWith({prompt})}), context,
        [arrival](SVAddAttachmentsManagerAttachmentInfos infos) {
            arrival->thread = std::this_thread::get_id();
            arrival->infos = std::move(infos);
            arrival->done = true;
        });
    EXPECT_FALSE(arrival->done);
    // Waiting for the prompt load to complete makes the next check meaningful: one of the two
    // loads has delivered by then, and the list must still be outstanding.
    ASSERT_TRUE(pumpMainUntil([&] { return prompt->standin_completedLoadCount() == 1; }));
    EXPECT_FALSE(arrival->done) << "the list was cleaned up before every load had delivered";
    letGo->signal();
    ASSERT_TRUE(pumpMainUntil([&] { return arrival->done.load(); }));
    // The last load to deliver is the held one, so its recorded thread is the expected one. The
    // check after it rules out that the test's own thread was used.
    EXPECT_EQ(arrival->thread, heldThread->load());
    EXPECT_NE(arrival->thread, std::this_thread::get_id());
    std::multiset<std::string> texts;
    for (const auto& info : arrival->infos)
        texts.insert(text(*info));
    EXPECT_EQ(texts, (std::multiset<std::string>{"at once", "held back"}));
}

TEST_F(Extraction, TheSheetStartsItsLoadsWithoutWaitingForAnotherExtractionsCleanUp) {
    // Another extraction is cleaning up (it holds the write lock, and may wait for the main
    // thread): the sheet's extraction, started from the main thread, returns at once and its list
    // arrives once that clean-up is done.
    auto lock = std::make_shared<SVRWLock>();
    // The lock has to be in place before the extraction starts, so that the extraction and the
    // thread below contend for the same one.
    Manager::sharedManager()->setAppendLock(lock);
    auto held = DispatchSemaphore::make(0);
    auto started = DispatchSemaphore::make(0);
    std::atomic<bool> gaveUp{false};
    std::thread cleanUp([&] {
        lock->writeLock();
        held->signal();
        // The wait is bounded so that a failure shows up as a failed check and not as a deadlock.
        // If the extraction blocked on the lock, the signal would not come, the wait would run
        // out, and gaveUp would become true before the lock is released.
        gaveUp = !started->wait(10.0);
        lock->writeUnlock();
    });
    // Only start the extraction once the other thread really holds the write lock; otherwise it
    // might find the lock free and the test would prove nothing.
    ASSERT_TRUE(held->wait(10.0));
    // Zero means that nothing has arrived yet. The callback stores the size plus one, so even an
    // empty list would be noticed; the single text expected here gives 2.
    auto arrival = std::make_shared<std::atomic<size_t>>(0);
    Manager::sharedManager()->extractAttachmentsFromExtensionContext(
        NSExtensionContext::make(
            {itemWith({provider(NSAny(std::string("words")), UTTypePlainText.identifier())})}),
        context, [arrival](SVAddAttachmentsManagerAttachmentInfos infos) { *arrival = infos.size() + 1; });
    started->signal();
    // The thread uses locals of this test by reference, so it is joined before they go out of
    // scope, and before gaveUp is read.
    cleanUp.join();
    EXPECT_FALSE(gaveUp) << "the sheet's thread waited for the other clean-up";
    ASSERT_TRUE(pumpMainUntil([&] { return arrival->load() != 0; }));
    EXPECT_EQ(arrival->load(), 2u);
}

// Two providers go in and one info comes out: the one offering two types yields a single info, and
// the one with an unrecognised type yields none.
TEST_F(Extraction, FirstMatchingTypeWinsAndUnknownProvidersAreIgnored) {
    // A provider offering a link and plain text is handled as a link only.
    auto both = NSItemProvider::make();
    both->registerItem(NSAny(std::make_shared<NSURL>(*NSURL::URLWithString("https://example.com/a"))),
                       UTTypeURL.identifier());
    both->registerItem(NSAny("the page"), UTTypePlainText.identifier());
    auto unknown = provider(NSAny(NSData::fromString("x")), "com.example.unknown");
    auto infos = extract({itemWith({both, unknown})});
    ASSERT_EQ(infos.size(), 1u);
    ASSERT_TRUE(infos[0]->attachment());
    EXPECT_EQ(infos[0]->attachment()->URL()->absoluteString(), "https://example.com/a");
    // Held in the note context for the save, in no note and not in the store.
    EXPECT_FALSE(infos[0]->attachment()->note());
    EXPECT_TRUE(infos[0]->attachment()->isInserted());
    EXPECT_EQ(infos[0]->attachment()->managedObjectContext(), context);
}

TEST_F(Extraction, DuplicateLinksMergeOnceAndTextIsDroppedBesideALink) {
    auto page =
        itemWith({provider(NSAny(std::make_shared<NSURL>(*NSURL::URLWithString("https://example.com/p?q=1"))),
                           UTTypeURL.identifier()),
                  provider(NSAny("the text of the page"), UTTypePlainText.identifier())});
    page->setAttributedTitle(std::make_shared<NSAttributedString>("Page title"));
    auto again =
        itemWith({provider(NSAny(std::make_shared<NSURL>(*NSURL::URLWithString("https://example.com/p#top"))),
                           UTTypeURL.identifier())});
    auto infos = extract({page, again});
    ASSERT_EQ(infos.size(), 1u);
    ASSERT_TRUE(infos[0]->attachment());
    EXPECT_EQ(infos[0]->attachment()->title(), "Page title");
}

// Four links go in, three of them for the same page once trimmed. One merge takes the list from
// four to three, leaving two copies of /p and the other page.
TEST_F(Extraction, DuplicateLinkMergingStopsAfterTheFirstMerge) {
    auto link = [&](const char* url) {
        return itemWith(
            {provider(NSAny(std::make_shared<NSURL>(*NSURL::URLWithString(url))), UTTypeURL.identifier())});
    };
    auto infos = extract({link("https://example.com/p"), link("https://example.com/p?a=1"),
                          link("https://example.com/p#b"), link("https://example.com/other")});
    // One pair merged; the third copy of the page stays, as does the other page.
    ASSERT_EQ(infos.size(), 3u);
    size_t page = 0;
    for (const auto& info : infos) {
        ASSERT_TRUE(info->attachment());
        if (Manager::getURLWithoutQueryAndFragmentFromURL(*info->attachment()->URL()).absoluteString() ==
            "https://example.com/p")
            ++page;
    }
    EXPECT_EQ(page, 2u);
    // The merged copy's attachment is gone from the context: the three kept are all it holds.
    size_t links = 0;
    // The context may hold inserted objects of other kinds, so only attachments are counted. A
    // merged copy that was dropped from the list but left in the context would make this 4.
    for (const auto& object : context->insertedObjects())
        if (std::dynamic_pointer_cast<SVAttachment>(object))
            ++links;
    EXPECT_EQ(links, 3u);
}

// The same rich text is given once as bytes and once as a string and must read alike. Of the four
// inputs one is unreadable, so three infos come back and the count of unreadable items is 1.
TEST_F(Extraction, RichTextIsReadAndUnreadableRichTextIsLoggedCountedAndLeftOut) {
    // The colour table's first entry is empty, so \cf1 selects red, and \par becomes a line break.
    // The visible text is "Bold and red", a newline, then "next".
    const std::string rtf = R"({\rtf1\ansi{\colortbl;\red255\green0\blue0;}{\b Bold} and \cf1 red\par next})";
    auto asData = NSItemProvider::make();
    asData->registerItem(NSAny(NSData::fromString(rtf)), UTTypeRTF.identifier());
    auto asString = NSItemProvider::make();
    asString->registerItem(NSAny(rtf), UTTypeRTF.identifier());
    auto broken = NSItemProvider::make();
    broken->registerItem(NSAny(NSData::fromString("not rich text")), UTTypeRTF.identifier());
    auto notUTF8 = NSItemProvider::make();
    // The bytes e9 and ff are not valid UTF-8 here. Read as single-byte characters they are é and
    // ÿ, which is what the check below looks for.
    notUTF8->registerItem(NSAny(std::string("caf\xe9 \xff")), UTTypePlainText.identifier());
    // The capture has to exist before the extraction runs, so that the message logged during it is
    // caught.
    SVLogCapture log;
    auto infos = extract({itemWith({asData}), itemWith({asString}), itemWith({broken}), itemWith({notUTF8})});
    // Plain text that is not UTF-8 is read as the older encoding it most likely is in; rich text
    // that is neither RTF nor UTF-8 cannot be read, and is counted for the sheet to say so.
    ASSERT_EQ(infos.size(), 3u);
    // This both checks that exactly one info holds the re-read plain text and removes it, so that
    // the loop below sees just the two rich texts.
    EXPECT_EQ(std::erase_if(infos, [](const auto& info) { return text(*info) == "caf\u00e9 \u00ff"; }), 1u);
    EXPECT_EQ(manager()->unreadableItemCount(), 1u);
    for (const auto& info : infos) {
        ASSERT_TRUE(info->attributedContentText());
        EXPECT_EQ(text(*info), "Bold and red\nnext");
        // Character 0 lies in "Bold", the bold group.
        auto font = info->attributedContentText()->attribute(NSFontAttributeName, 0).object<NSFont>();
        ASSERT_TRUE(font);
        EXPECT_TRUE(font->traits() & NSBoldFontMask);
        // "Bold and " is nine characters long, so index 9 is the "r" of "red", where the colour
        // starts.
        EXPECT_FALSE(info->attributedContentText()->attribute(NSForegroundColorAttributeName, 9).isNil());
    }
    EXPECT_TRUE(log.contains("Can't load item for type identifier public.rtf"));
}

// One file address is offered twice, as a URL and as a file URL. The registered type decides the
// outcome: the first becomes a link with no media, the second an info whose media URL points at
// the file.
TEST_F(Extraction, AFileLinkIsStoredAsALinkAndOnlySharedFilesAreRead) {
    // The file really exists and can be read, so the missing media on the link shows that the
    // contents were left alone, not that reading failed.
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("secret"), filesFolder.file("private.txt"), true));
    auto fileURL = NSURL::fileURLWithPath(filesFolder.file("private.txt"));
    auto asLink = NSItemProvider::make();
    asLink->registerItem(NSAny(std::make_shared<NSURL>(fileURL)), UTTypeURL.identifier());
    auto asFile = NSItemProvider::make();
    asFile->registerItem(NSAny(std::make_shared<NSURL>(fileURL)), UTTypeFileURL.identifier());
    auto infos = extract({itemWith({asLink}), itemWith({asFile})});
    ASSERT_EQ(infos.size(), 2u);
    // Either load may deliver first. The info with an attachment is taken as the link and the
    // remaining one as the file.
    auto link = infos[0]->attachment() ? infos[0] : infos[1];
    auto file = link == infos[0] ? infos[1] : infos[0];
    ASSERT_TRUE(link->attachment());
    EXPECT_FALSE(link->mediaURL());
    EXPECT_EQ(link->attachment()->URL()->absoluteString(), fileURL.absoluteString());
    EXPECT_FALSE(link->attachment()->media());
    ASSERT_TRUE(file->mediaURL());
    EXPECT_EQ(file->mediaURL()->path(), fileURL.path());
}

TEST(ShareLinkKinds, RichLinksAreToldApartByTheirAddress) {
    struct Case {
        const char* url;
        SVAttachmentLinkKind kind;
    };
    const Case cases[] = {
        {"https://tidings.corvane.com/article/1", SVAttachmentLinkKind::Tidings},
        {"https://www.tidings.corvane.com/a", SVAttachmentLinkKind::Tidings},
        {"tidings://open?id=1", SVAttachmentLinkKind::Tidings},
        {"https://maps.corvane.com/?q=x", SVAttachmentLinkKind::Map},
        {"https://QUORRA.corvane.com/album", SVAttachmentLinkKind::Quorra},
        {"bazelt://episode/2", SVAttachmentLinkKind::Bazelt},
        {"https://wirrow.corvane.com/v", SVAttachmentLinkKind::Wirrow},
        // Look-alikes are plain links.
        {"https://nottidings.corvane.com/a", SVAttachmentLinkKind::Plain},
        {"https://tidings.corvane.com.example.org/a", SVAttachmentLinkKind::Plain},
        {"ftp://maps.corvane.com/", SVAttachmentLinkKind::Plain},
        {"https://example.com/maps", SVAttachmentLinkKind::Plain},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SVAttachmentLinkKindForURL(*NSURL::URLWithString(c.url)), c.kind) << c.url;
}

// Each part shares a link beside something that can enrich it and counts what is left. A count of
// one means the companion was absorbed into the link, two means it stayed an info of its own.
TEST_F(Extraction, RichLinksTakeArticleDetailsPicturesAndMetadata) {
    auto link = [](const char* url) {
        return provider(NSAny(std::make_shared<NSURL>(*NSURL::URLWithString(url))), UTTypeURL.identifier());
    };
    // An article shared with its metadata: the link takes title and summary, the metadata goes.
    auto article = itemWith({link("https://tidings.corvane.com/story"),
                             provider(NSAny(archive({{"article-title", NSAny("Headline")},
                                                     {"article-summary", NSAny("In short")}})),
                                      kSVArticleMetadataTypeIdentifier)});
    auto infos = extract({article});
    ASSERT_EQ(infos.size(), 1u);
    ASSERT_TRUE(infos[0]->attachment());
    EXPECT_EQ(infos[0]->attachment()->title(), "Headline");
    EXPECT_EQ(infos[0]->attachment()->summary(), "In short");

    // A map link takes a shared picture as its image; a plain link leaves the picture alone.
    std::vector<uint8_t> pixels(4 * 4 * 4, 255);
    auto image = NSImage::imageWithCGImage(CGImage::make(4, 4, pixels), NSMakeSize(4, 4));
    for (auto [url, rich] : std::vector<std::pair<const char*, bool>>{
             {"https://maps.corvane.com/place", true}, {"https://example.com/place", false}}) {
        auto withPicture = NSItemProvider::make();
        withPicture->registerItem(NSAny(image), UTTypeImage.identifier());
        auto found = extract({itemWith({link(url)}), itemWith({withPicture})});
        // The map link absorbs the picture, leaving one info. Beside the plain link the picture
        // remains separate, leaving two, and the link must then have no image.
        ASSERT_EQ(found.size(), rich ? 1u : 2u) << url;
        auto linkInfo = found[0]->attachment() ? found[0] : found[1];
        ASSERT_TRUE(linkInfo->attachment()) << url;
        EXPECT_EQ(linkInfo->attachment()->hasZiravazImages(), rich) << url;
    }
}

// The first provider fails once and then succeeds, the second fails whenever it is asked. One info
// is expected, from the retry.
TEST_F(Extraction, PlainTextRetriesAsBytesAndFailuresAddNothing) {
    auto retried = NSItemProvider::make();
    std::atomic<int> calls{0};
    retried->registerItemForTypeIdentifier(
        UTTypePlainText.identifier(),
        [&](NSItemProviderCompletionHandler completion, NSItemProviderItemClass, const NSDictionary&) {
            // The counter goes up with each request, so the first one sees 0 and gets the error,
            // and a later one gets bytes. It is atomic because loads may run on different threads.
            if (calls++ == 0)
                completion(NSAny(), std::make_shared<NSError>(NSItemProviderErrorDomain, -1));
            else
                completion(NSAny(NSData::fromString("from bytes")), nullptr);
        });
    auto failing = NSItemProvider::make();
    failing->registerItemForTypeIdentifier(
        UTTypeRTF.identifier(),
        [](NSItemProviderCompletionHandler completion, NSItemProviderItemClass, const NSDictionary&) {
            completion(NSAny(), std::make_shared<NSError>(NSItemProviderErrorDomain, -1000));
        });
    SVLogCapture log;
    auto infos = extract({itemWith({retried, failing})});
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(text(*infos[0]), "from bytes");
    EXPECT_TRUE(log.contains("Can't load item for type identifier public.rtf"));
    // A failure that the retry makes good must leave no message; the rich text, which has no
    // successful load, does leave one.
    EXPECT_FALSE(log.contains("Can't load item for type identifier public.plain-text"));
}

TEST_F(Extraction, ShareMetadataWithALinkMakesALinkAndOtherValuesStayMetadata) {
    auto withLink = archive({{SVAttachmentMetadataURLKey, NSAny("https://example.com/m")},
                             {SVAttachmentMetadataTitleKey, NSAny("T")}});
    // The same key holds a number here, which is no address, so this dictionary must come through
    // as plain metadata with the key still in it.
    auto withNumber = archive({{SVAttachmentMetadataURLKey, NSAny(5)}});
    auto infos = extract({itemWith({provider(NSAny(withLink), kSVShareMetadataTypeIdentifier)}),
                          itemWith({provider(NSAny(withNumber), kSVShareMetadataTypeIdentifier)})});
    ASSERT_EQ(infos.size(), 2u);
    auto link = infos[0]->attachment() ? infos[0] : infos[1];
    auto plain = link == infos[0] ? infos[1] : infos[0];
    ASSERT_TRUE(link->attachment());
    // The metadata has moved from the info to the attachment. The address key is not carried along
    // with it, since the attachment holds the address itself.
    EXPECT_FALSE(link->metadata());
    EXPECT_FALSE(link->attachment()->metadata().contains(SVAttachmentMetadataURLKey));
    EXPECT_EQ(link->attachment()->title(), "T"); // filled in from the metadata
    EXPECT_FALSE(plain->attachment());
    ASSERT_TRUE(plain->metadata());
    EXPECT_TRUE(plain->metadata()->contains(SVAttachmentMetadataURLKey));
}

// Two sides are checked: the debug line is written, and the user's shared words do not appear in
// the log.
TEST_F(Extraction, TheDebugLineCountsItemsWithoutSharedText) {
    auto item = itemWith({provider(NSAny("secret shared text"), UTTypePlainText.identifier())});
    SVLogCapture log;
    (void)extract({item});
    EXPECT_TRUE(log.contains("Extracting attachments from input items"));
    EXPECT_FALSE(log.contains("secret shared text"));
}

std::shared_ptr<Info> plainTextInfo() {
    auto info = Info::make();
    info->setAttributedContentText(std::make_shared<NSAttributedString>("t"));
    return info;
}
// The infos made here share one path and differ by type alone. The case with two PDFs thus also
// shows that the filter does not drop an info for having the same file path as another.
std::shared_ptr<Info> fileInfo(const std::string& type) {
    auto info = Info::make();
    info->setMediaURL(NSURL::fileURLWithPath("/tmp/f"));
    info->setMediaUTI(type);
    return info;
}

// The rows pin down two rules: text goes when a file is present, and when a PDF file is present
// other files go too. So "jpeg", "pdf" leaves "pdf", while a list of texts alone is untouched.
TEST(ShareFilters, TextAndPDFFilters) {
    struct Case {
        const char* name;
        std::vector<std::string> input; // "text", "pdf", "jpeg", "pdf-data" (PDF type, no file)
        std::vector<std::string> output;
    };
    const std::vector<Case> cases{
        {"text alone stays", {"text"}, {"text"}},
        {"text beside a file goes", {"text", "jpeg"}, {"jpeg"}},
        {"two PDFs and a text keep both PDFs", {"pdf", "text", "pdf"}, {"pdf", "pdf"}},
        {"a PDF beside an image keeps the PDF", {"jpeg", "pdf"}, {"pdf"}},
        {"a PDF alone stays", {"pdf"}, {"pdf"}},
        {"PDF bytes without a file are no PDF", {"pdf-data", "jpeg"}, {"pdf-data", "jpeg"}},
        {"texts only stay", {"text", "text"}, {"text", "text"}},
    };
    for (const auto& c : cases) {
        SVAddAttachmentsManagerAttachmentInfos infos;
        // Maps each info's address to the word it was made from, so the survivors can be named
        // after filtering. This relies on the filter keeping the same objects; a replacement
        // object would get an empty name and fail the comparison.
        std::map<const Info*, std::string> names;
        for (const auto& kind : c.input) {
            std::shared_ptr<Info> info = kind == "text"   ? plainTextInfo()
                                         : kind == "pdf"  ? fileInfo("com.adobe.pdf")
                                         : kind == "jpeg" ? fileInfo("public.jpeg")
                                                          : Info::make();
            // This info has the PDF type but no media URL. It must neither count as a PDF, which
            // would remove the jpeg, nor be removed itself.
            if (kind == "pdf-data")
                info->setMediaUTI(std::string("com.adobe.pdf"));
            names[info.get()] = kind;
            infos.push_back(info);
        }
        // The filter works on the list in place, and the comparison below is between ordered
        // vectors, so the survivors must also keep their relative order.
        Manager::filterAttachments(infos);
        std::vector<std::string> result;
        for (const auto& info : infos)
            result.push_back(names[info.get()]);
        EXPECT_EQ(result, c.output) << c.name;
    }
}

// Both "?y=1" and "#z" go, while scheme, host and the whole path stay. The duplicate link tests
// above depend on this form to tell when two links name the same page.
TEST(ShareURLs, QueryAndFragmentAreRemoved) {
    EXPECT_EQ(
        Manager::getURLWithoutQueryAndFragmentFromURL(*NSURL::URLWithString("https://a.example/p/x?y=1#z"))
            .absoluteString(),
        "https://a.example/p/x");
}

} // namespace
