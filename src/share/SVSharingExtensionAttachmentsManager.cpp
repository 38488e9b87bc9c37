/*
 * Turns the items another app shares into attachment descriptions and writes descriptions or plain
 * text into notes. Providers are loaded, often on other threads, into one list; when the last load
 * has delivered, the list is cleaned up under the append lock's write side and handed to the
 * caller. Links are inserted into a managed object context during the loading, so a dropped
 * description must also discard its link. Edits of notes are bracketed by a separate lock file,
 * and ending the request pushes pending changes and lets the search index finish.
 */
#include "share/SVSharingExtensionAttachmentsManager.h"
#include "appkit/NSAttributedStringRTF.h"
#include "appkit/NSImage.h"
#include "extensionkit/context/NSKeyedArchiver.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "foundation/NSDate.h"
#include "foundation/NSString.h"
#include "foundation/NSStringEncodingDetection.h"
#include "foundation/NSStringFormat.h"
#include "foundation/NSURL.h"
#include "foundation/NSUserDefaults.h"
#include "imageio/CGImageSource.h"
#include "share/SVSEMacSheetSupport.h"
#include "share/SVSharingExtensionItemExtractor.h"
#include "share/SVSharingExtensionLog.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentLinkKinds.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVRWLock.h"
#include "velloe_ui/SVTextStyle.h"
#include "velloe_ui/share/SVFileLock.h"
#include "velloe_ui/share/SVImageAdditions.h"
#include "velloe_ui/share/SVPaths.h"
#include "velloe_ui/share/SVUTType.h"
#include "widgets/SVWidgetHeldContainers.h"
#include <algorithm>
#include <cstdio>
#include <unordered_map>

using Info = SVAddAttachmentsManagerAttachmentInfo;
using List = SVSharingExtensionAttachmentList;

namespace {

// Guards the pointer gShared, not the manager behind it. Resetting drops only this reference:
// whoever still holds the old manager goes on using it, and the next sharedManager() makes
// another.
std::mutex gSharedMutex;
std::shared_ptr<SVSharingExtensionAttachmentsManager> gShared;

// The process log (not the unified log) for lock-file and append failures.
void processLog(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    SVSharingExtensionLog().error("%@", message);
}

// Takes a load's read lock (when there is a lock) and counts the load started in its list; then
// releases the lock and counts the load delivered exactly once, whichever completion gets there
// first.
class ReadLockRelease {
public:
    // The lock is taken and the load counted on the thread that starts the load, before the
    // provider is asked, so a completion that runs at once already finds both in place.
    ReadLockRelease(std::shared_ptr<SVRWLock> lock, std::shared_ptr<SVSharingExtensionAttachmentList> list)
        : _lock(std::move(lock)), _list(std::move(list)) {
        if (_lock)
            _lock->readLock();
        _list->loadStarted();
    }
    void operator()() {
        // The exchange lets the first caller through and turns later ones away, also when two
        // completions arrive on different threads. Nothing is released on destruction, so each
        // path through a completion has to end in this call.
        if (_released.exchange(true))
            return;
        if (_lock)
            _lock->readUnlock();
        // Comes after the unlock: the last delivery can set off the list's handler on this thread,
        // and that handler takes the write lock, which a read lock still held here would block.
        _list->loadDelivered();
    }

private:
    std::shared_ptr<SVRWLock> _lock;
    std::shared_ptr<SVSharingExtensionAttachmentList> _list;
    std::atomic<bool> _released{false};
};

// Gives nothing, after logging the reason, when the item is not data, when decoding fails, or when
// the root is something other than a dictionary. The class names passed in limit what the archive
// may contain, values included, so a caller has to list the classes of the values it expects.
std::optional<NSDictionary> unarchiveDictionary(const NSAny& item, const std::set<std::string>& classes) {
    const NSData* data = item.data();
    if (!data) {
        SVSharingExtensionLog().error("Error unarchiving data: %@", "the item is not data");
        return std::nullopt;
    }
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClasses(classes, *data);
    if (!decoded) {
        SVSharingExtensionLog().error("Error unarchiving data: %@", decoded.error());
        return std::nullopt;
    }
    if (auto dictionary = decoded->dictionary())
        return *dictionary;
    SVSharingExtensionLog().error("Error unarchiving data: %@", "the root is not a dictionary");
    return std::nullopt;
}

void logLoadError(const std::string& typeIdentifier, const NSError& error) {
    SVSharingExtensionLog().error("Can't load item for type identifier %@: %@", typeIdentifier, error);
}

// Rich text as the provider delivered it: styled text, or RTF source as bytes or a string (read
// into styles here, with the pictures it carries), or plain text. The reason when it cannot be read.
struct SharedRichText {
    std::shared_ptr<NSAttributedString> text;
    std::vector<NSRTFPicture> pictures;
};
std::expected<SharedRichText, std::string> richTextFromItem(const NSAny& item) {
    std::string source;
    // Styled text is kept with its styles unless its characters are themselves RTF source; then
    // the styles are ignored and the source is parsed like a plain string's.
    if (auto text = item.object<NSAttributedString>()) {
        source = text->utf8String();
        if (!NSRTFLooksLikeRTF(source))
            return SharedRichText{std::make_shared<NSAttributedString>(*text), {}};
    } else if (auto string = item.string()) {
        source = *string;
    } else if (const NSData* data = item.data()) {
        // Bytes given as rich text are RTF, or unreadable.
        source = data->toString();
        if (!NSRTFLooksLikeRTF(source))
            return std::unexpected(std::string("The data does not start a rich text document."));
    } else {
        return std::unexpected(std::string("the item is no text"));
    }
    // Only a plain string can still fail this test, because styled text and bytes that are not RTF
    // have returned above. It becomes unstyled text if it is valid UTF-8.
    if (!NSRTFLooksLikeRTF(source)) {
        if (!NSIsValidUTF8(source))
            return std::unexpected(std::string("the text is not valid UTF-8"));
        return SharedRichText{std::make_shared<NSAttributedString>(std::string_view(source)), {}};
    }
    auto document = NSRTFRead(std::string_view(source));
    if (!document)
        return std::unexpected(document.error().description());
    // The text is made from the whole document before the pictures are moved out of it; the other
    // way round it would be built from a document already emptied of them.
    auto text = std::make_shared<NSAttributedString>(NSAttributedStringFromRTFDocument(*document));
    return SharedRichText{std::move(text), std::move(document->pictures)};
}

// The type and file extension a picture of shared rich text is saved with, when its bytes are an
// image that can be shown here; nullopt when they are not (a metafile, damaged bytes).
std::optional<std::pair<std::string, std::string>> savablePicture(const NSRTFPicture& picture) {
    NSData data(std::vector<uint8_t>(picture.bytes.begin(), picture.bytes.end()));
    // The format is told from the bytes, not from the picture's declared format: JPEG bytes
    // declared as PNG are saved as JPEG with the extension jpeg.
    const CGImageFormat format = CGImageFormatOfData(data);
    if (format != CGImageFormat::PNG && format != CGImageFormat::JPEG)
        return std::nullopt;
    // A small decode proves the bytes whole enough to show.
    CGImageDecodeOptions options;
    // Limiting the decoded size keeps this check cheap for large pictures; the decoded image
    // itself is thrown away.
    options.maximumWidth = options.maximumHeight = 32;
    if (!CGImageDecode(data, options))
        return std::nullopt;
    if (format == CGImageFormat::PNG)
        return std::pair{UTTypePNG.identifier(), std::string("png")};
    return std::pair{UTTypeJPEG.identifier(), std::string("jpeg")};
}

void logUnreadableText(const std::string& typeIdentifier, const std::string& reason) {
    SVSharingExtensionLog().error("Can't load item for type identifier %@: %@", typeIdentifier, reason);
}

// Shared rich text into descriptions. Without pictures it is one text; with pictures, the text
// around each picture and the picture itself follow one another in the text's order, the pictures
// that can be shown as image attachments, and each of the others named for the sheet to tell.
void appendRichText(const SharedRichText& rich, List& list) {
    const NSAttributedString& text = *rich.text;
    if (rich.pictures.empty()) {
        if (text.length() == 0)
            return; // nothing to save, and no note for it
        auto info = Info::make();
        info->setAttributedContentText(rich.text);
        list.append(info);
        return;
    }
    // Offset of the first character not yet handed to the list. It moves only when a part is
    // appended, so the parts follow one another without gap or overlap.
    NSUInteger start = 0;
    auto appendTextUpTo = [&](NSUInteger end) {
        // A picture may be placed beyond the end of the text, so the end is clamped; an empty
        // stretch adds no part. With 10 characters and two pictures both at 4, the list gets
        // characters 0 to 3, the two pictures, then characters 4 to 9.
        end = std::min<NSUInteger>(end, text.length());
        if (end <= start)
            return;
        auto part = Info::make();
        part->setAttributedContentText(std::make_shared<NSAttributedString>(
            text.attributedSubstringFromRange(NSRange{start, end - start})));
        // Marked as a part of rich text, unlike the single text above: filterAttachments would
        // otherwise drop it as soon as a richer item is in the list.
        list.appendRichTextPart(part);
        start = end;
    };
    size_t number = 0;
    for (const auto& picture : rich.pictures) {
        // Counts saved pictures too, so the number told to the user is the picture's place in the
        // shared text: if only the third fails, it is called picture 3.
        ++number;
        auto type = savablePicture(picture);
        if (!type) {
            // A PNG or JPEG that failed the check is reported as unreadable; for another format
            // the name alone is the explanation.
            const bool known =
                picture.format == NSRTFPictureFormat::PNG || picture.format == NSRTFPictureFormat::JPEG;
            list.appendUnsavedPicture(NSStringWithFormat(
                NSLocalizedString(known ? "picture %lu (%@ that can\u2019t be read)" : "picture %lu (%@)"),
                static_cast<unsigned long>(number), NSRTFPictureFormatName(picture.format)));
            continue;
        }
        appendTextUpTo(picture.location); // a picture left out does not cut the text
        auto info = Info::make();
        info->setMediaUTI(type->first);
        info->setMediaData(NSData(std::vector<uint8_t>(picture.bytes.begin(), picture.bytes.end())));
        info->setMediaFilenameExtension(type->second);
        list.append(info);
    }
    // The rest after the last saved picture. When no picture could be saved, this is the whole
    // text as one part.
    appendTextUpTo(text.length());
}

} // namespace

// --- the manager --------------------------------------------------------------------------------

std::shared_ptr<SVSharingExtensionAttachmentsManager> SVSharingExtensionAttachmentsManager::sharedManager() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared)
        gShared = std::make_shared<SVSharingExtensionAttachmentsManager>();
    return gShared;
}

void SVSharingExtensionAttachmentsManager::resetSharedManagerForTesting() {
    std::lock_guard lock(gSharedMutex);
    gShared.reset();
}

SVSharingExtensionAttachmentsManager::SVSharingExtensionAttachmentsManager() {
    auto path = SVPaths::applicationDocumentsURL()
                    .URLByAppendingPathComponent(kSVSharingExtensionWriteLockFileName, false)
                    .path();
    _lockFile = std::make_shared<SVFileLock>(path);
    // A lock file that cannot be opened does not stop the construction: the manager exists with a
    // descriptor of -1, and the reason goes to the log. The file's own open error is preferred,
    // with errno as the substitute.
    if (_lockFile->fileDescriptor() == -1) {
        auto error = _lockFile->openError() ? *_lockFile->openError() : SVFileLock::posixError(errno, path);
        processLog(NSStringWithFormat("can't open lock file because %@", error));
    }
}

SVSharingExtensionAttachmentsManager::~SVSharingExtensionAttachmentsManager() = default;

// All extractions of one manager have to share one lock, or a clean-up could not wait for the
// loads. The static mutex keeps two first calls from each making a lock, of which one would then
// be replaced while in use.
std::shared_ptr<SVRWLock> SVSharingExtensionAttachmentsManager::ensureAppendLock() {
    static std::mutex makeMutex;
    std::lock_guard lock(makeMutex);
    if (!appendLock())
        setAppendLock(std::make_shared<SVRWLock>());
    return appendLock();
}

const std::vector<std::string>& SVSharingExtensionAttachmentsManager::mediaUTIs() {
    static const std::vector<std::string> identifiers{UTTypeImage.identifier(), UTTypePDF.identifier(),
                                                      UTTypeAudiovisualContent.identifier()};
    return identifiers;
}

std::optional<std::string>
SVSharingExtensionAttachmentsManager::titleFromExtensionItem(const NSExtensionItem& item) {
    // The item's title wins over its text. It counts as present even when it is empty, so the text
    // is used only for an item without a title.
    if (auto title = item.attributedTitle())
        return NSUTF8(title->string());
    if (auto text = item.attributedContentText())
        return NSUTF8(text->string());
    return std::nullopt;
}

NSURL SVSharingExtensionAttachmentsManager::getURLWithoutQueryAndFragmentFromURL(const NSURL& url) {
    // Makes addresses comparable: the same page shared once with ?a=1 and once with #top gives one
    // result. If the parts cannot be put together again, the URL comes back as it was.
    auto components = NSURLComponents::componentsWithURL(url);
    components.setQuery(std::nullopt);
    components.setFragment(std::nullopt);
    return components.URL().value_or(url);
}

// --- extraction ---------------------------------------------------------------------------------

std::shared_ptr<SVAttachment>
SVSharingExtensionAttachmentsManager::newHeldLink(NSManagedObjectContext& context, const NSURL& url) {
    // The link is inserted but not saved, so it exists only in the context until a later save. To
    // be called on the context's own queue, as the callers do through performAndWait; the result
    // is null when the insertion fails.
    auto attachment = context.insertNewObject<SVAttachment>(kSVAttachmentEntityName);
    if (!attachment)
        return nullptr;
    attachment->setTypeUTI(kSVUTIURL);
    attachment->setURL(url);
    return attachment;
}

bool SVSharingExtensionAttachmentsManager::discardLink(const std::shared_ptr<SVAttachment>& attachment) {
    auto context = attachment ? attachment->managedObjectContext() : nullptr;
    // No link, a link without a context and a link already deleted all end here, so discarding one
    // twice is allowed.
    if (!context || attachment->isDeleted())
        return false;
    attachment->removeAllZiravazImages();
    // A link that already belongs to a note is removed through the attachment class instead of
    // straight from the context, and the result is false.
    if (attachment->note()) {
        SVAttachment::deleteAttachment(attachment);
        return false;
    }
    // Read before the deletion, which changes the object's state. An inserted link simply
    // disappears from the context; true is returned for one that was already stored, whose
    // deletion reaches the store only with a save.
    const bool stored = !attachment->isInserted();
    context->deleteObject(attachment);
    return stored;
}

SVAddAttachmentsManagerAttachmentInfos SVSharingExtensionAttachmentsManager::attachmentsFromExtensionContext(
    const NSExtensionContext& context, const std::shared_ptr<NSManagedObjectContext>& links) {
    // The read lock held while the loads are started keeps a clean-up of another extraction out
    // until the last of them has taken its own. This thread then has to give it up, because the
    // write lock below would wait for it forever.
    auto lock = ensureAppendLock();
    lock->readLock();
    auto list = extractAttachmentsFromInputItems(context.inputItems(), links);
    (void)list->everyLoadStarted(); // waited for below
    lock->readUnlock();

    // Blocks until the read locks of all loads are released, so this must not run on a thread the
    // providers need for delivering. The matching unlock is in cleanUpExtracted.
    lock->writeLock(); // every load has delivered
    return cleanUpExtracted(*list, *lock);
}

void SVSharingExtensionAttachmentsManager::extractAttachmentsFromExtensionContext(
    std::shared_ptr<NSExtensionContext> context, std::shared_ptr<NSManagedObjectContext> links,
    std::function<void(SVAddAttachmentsManagerAttachmentInfos)> completion) {
    // Captured by the closures below, so the manager lives until the completion has been called,
    // even if the caller lets go of it.
    auto self = std::static_pointer_cast<SVSharingExtensionAttachmentsManager>(shared_from_this());
    const auto& items = context->inputItems();
    // One media provider is enough to move the whole extraction to a background queue, since
    // appendMediaItemWithItemProvider waits for its result and would hold up the sheet. The
    // completion then runs on that queue.
    const bool media = std::any_of(items.begin(), items.end(), [](const auto& item) {
        const auto& providers = item->attachments();
        return std::any_of(providers.begin(), providers.end(),
                           [](const auto& provider) { return provider && mediaTypeOf(*provider); });
    });
    if (media) {
        DispatchQueue::globalQueue()->async([self, context, links, completion] {
            completion(self->attachmentsFromExtensionContext(*context, links));
        });
        return;
    }
    auto lock = ensureAppendLock();
    auto list = std::make_shared<List>();
    // The list is captured weakly because it holds this handler itself; a strong pointer would
    // keep both alive for good. The pending loads own the list, so it still exists when the last
    // one delivers.
    list->setWhenDelivered([self, lock, list = std::weak_ptr<List>(list), completion] {
        // On the thread of the last load. The write lock keeps the clean-up apart from another
        // extraction's, as the blocking extraction's does.
        if (auto delivered = list.lock()) {
            lock->writeLock();
            completion(self->cleanUpExtracted(*delivered, *lock));
        }
    });
    // Started here, on the sheet's thread, which must never wait: the loads hold no read lock
    // (a clean-up of another extraction could hold the write lock and wait for this thread); the
    // list's count alone tells when they have all delivered.
    extractAttachmentsFromInputItems(items, links, list, false);
    // Asked only after the last load has been started. If the first of two loads delivers before
    // the second begins, one load is started and one delivered, which would look finished; this
    // call tells the list that no more will follow.
    if (list->everyLoadStarted()) {
        // Nothing left to deliver on another thread: the clean-up still runs off this one.
        DispatchQueue::globalQueue()->async([self, lock, list, completion] {
            lock->writeLock();
            completion(self->cleanUpExtracted(*list, *lock));
        });
    }
}

// To be called with the write lock held; it is released in here, not by the caller. The counts
// replace those of the extraction before, so the sheet has to read them before another extraction
// finishes.
SVAddAttachmentsManagerAttachmentInfos
SVSharingExtensionAttachmentsManager::cleanUpExtracted(const SVSharingExtensionAttachmentList& list,
                                                       SVRWLock& lock) {
    {
        std::lock_guard state(_stateMutex);
        _unreadableItems = list.unreadableCount();
        _unsavedPictures = list.unsavedPictures();
    }
    // Taken as the full record before anything is dropped: comparing it with the cleaned copy
    // later shows which links lost their description. Both hold the same description objects, only
    // the vectors differ.
    const auto extracted = list.snapshot();
    auto attachments = extracted;
    // The order matters. Consolidating first lets a link take over metadata, from which the next
    // step fills a missing title and summary; and it lets a link read the shared texts that the
    // filter, last, would throw away.
    consolidateDuplicateAttachments(attachments);
    fillOutTitleAndSummaryForAttachments(attachments);
    filterAttachments(attachments, [&list](const Info& info) { return list.isRichTextPart(info); });
    lock.writeUnlock();
    // A link made for an item that the clean-up dropped (a duplicate, or anything beside a shared
    // PDF) is let go now: no save or cancel sees it again, and it must not reach the store.
    for (const auto& info : extracted) {
        // Links are compared by identity, so one that is still in a kept description stays.
        // Duplicates the consolidation has already discarded come by here again, which is why
        // discardLink has to bear a second call.
        auto link = info->attachment();
        if (!link || std::any_of(attachments.begin(), attachments.end(),
                                 [&](const auto& kept) { return kept->attachment() == link; }))
            continue;
        if (auto linkContext = link->managedObjectContext())
            linkContext->performBlockAndWait([&] { (void)discardLink(link); });
    }
    return attachments;
}

// Starts the loads and returns without waiting for them, except for media, so the returned list
// may still be filling. Without a list from the caller it makes its own. With readLocks false the
// loads are only counted, and the caller must rely on the list to learn of the end.
std::shared_ptr<List> SVSharingExtensionAttachmentsManager::extractAttachmentsFromInputItems(
    const std::vector<std::shared_ptr<NSExtensionItem>>& items,
    const std::shared_ptr<NSManagedObjectContext>& links, std::shared_ptr<List> list, bool readLocks) {
    // Counts and kinds only: shared text and links stay out of the log.
    size_t providerCount = 0;
    std::string kinds;
    for (const auto& item : items) {
        for (const auto& provider : item->attachments()) {
            ++providerCount;
            auto identifiers = provider->registeredTypeIdentifiers();
            // Only the first type of each provider is named. Two providers, one of them without
            // types, are logged as that type followed by "; none".
            kinds += (kinds.empty() ? "" : "; ") +
                     (identifiers.empty() ? std::string("none") : identifiers.front());
        }
    }
    SVSharingExtensionLog().debug("Extracting attachments from input items: %@ items, %@ providers (%@)",
                                  static_cast<int64_t>(items.size()), static_cast<int64_t>(providerCount),
                                  kinds);

    if (!list)
        list = std::make_shared<List>();
    auto lock = ensureAppendLock();
    auto loadLock = readLocks ? lock : nullptr;
    auto self = std::static_pointer_cast<SVSharingExtensionAttachmentsManager>(shared_from_this());
    for (const auto& item : items) {
        // The text of an item that also has attachments is not added as a description of its own;
        // for a URL it can still serve as the link's title.
        if (item->attributedContentText() && item->attributedContentText()->length() > 0 &&
            item->attachments().empty()) {
            auto info = Info::make();
            info->setAttributedContentText(item->attributedContentText());
            list->append(info);
        }
        for (const auto& provider : item->attachments()) {
            // Media is tried before all other kinds, so an image that also offers a URL is saved
            // as an image and not as a link. The call returns when that provider's data is in the
            // list.
            if (appendMediaItemWithItemProvider(provider, list))
                continue;

            // Wraps a handler so that each kind of item gets the same treatment: an error is
            // logged and counted as unreadable, an empty item without an error is passed over, and
            // the lock is released in both cases. The references captured here are used only
            // during the call; the completion has its own copies.
            auto load = [&](const std::string& typeIdentifier, NSItemProviderItemClass itemClass,
                            std::function<void(const NSAny&)> handle) {
                auto release = std::make_shared<ReadLockRelease>(loadLock, list);
                provider->loadItemForTypeIdentifier(
                    typeIdentifier, {},
                    [typeIdentifier, handle, release, list](const NSAny& item,
                                                            std::shared_ptr<NSError> error) {
                        if (error) {
                            logLoadError(typeIdentifier, *error);
                            list->appendUnreadable();
                        } else if (!item.isNil()) {
                            // Runs before the release, so what the handler appends is in the list
                            // before a clean-up can start.
                            handle(item);
                        }
                        (*release)();
                    },
                    itemClass);
            };

            // The first matching type decides, and the others a provider offers are ignored: text
            // that comes with a URL gives a link, and RTF is preferred to the plain text beside
            // it.
            if (provider->hasItemConformingToTypeIdentifier(UTTypeURL.identifier())) {
                auto title = titleFromExtensionItem(*item);
                // Only an item shared as a file is read from disk; a link, also a file:// link,
                // is stored as a link (it must not copy whatever local file it names).
                const bool sharedAsFile =
                    provider->hasItemConformingToTypeIdentifier(UTTypeFileURL.identifier());
                load(sharedAsFile ? UTTypeFileURL.identifier() : UTTypeURL.identifier(),
                     NSItemProviderItemClass::URL,
                     [self, title, links, list, sharedAsFile](const NSAny& loaded) {
                         auto url = loaded.object<NSURL>();
                         if (!url)
                             return;
                         // Asking for a file does not guarantee one: if the loaded URL is no file
                         // URL, it is stored as a link after all.
                         if (sharedAsFile && url->isFileURL()) {
                             list->append(Info::makeWithFileURL(*url));
                         } else {
                             self->appendLink(*url, title, links, list);
                         }
                     });
            } else if (provider->hasItemConformingToTypeIdentifier(UTTypeRTF.identifier())) {
                // Taken as the provider holds it (RTF bytes, RTF source or styled text): read
                // here, the RTF's pictures reach the extraction with its text.
                load(UTTypeRTF.identifier(), NSItemProviderItemClass::Any, [list](const NSAny& loaded) {
                    auto rich = richTextFromItem(loaded);
                    if (!rich) {
                        logUnreadableText(UTTypeRTF.identifier(), rich.error());
                        list->appendUnreadable();
                        return;
                    }
                    appendRichText(*rich, *list);
                });
            } else if (provider->hasItemConformingToTypeIdentifier(UTTypePlainText.identifier())) {
                // The shared helper is not used here, since the first failure starts a second
                // load. Both use this one release, so the lock and the count stay held across the
                // two and are given up when the second has answered.
                auto release = std::make_shared<ReadLockRelease>(loadLock, list);
                auto identifier = UTTypePlainText.identifier();
                auto appendText = [list](const std::string& bytes) {
                    // Text that is not UTF-8 is read in the encoding it most likely is in (else
                    // with U+FFFD): dropping it would leave the share with nothing to save.
                    std::string text = NSStringFromBytesOfLikelyEncoding(bytes);
                    if (text.empty())
                        return;
                    auto info = Info::make();
                    info->setAttributedContentText(
                        std::make_shared<NSAttributedString>(std::string_view(text)));
                    list->append(info);
                };
                provider->loadItemForTypeIdentifier(
                    identifier, {},
                    [provider, identifier, release, appendText, list](const NSAny& item,
                                                                      std::shared_ptr<NSError> error) {
                        // The provider is captured too, as it is needed for the second attempt. An
                        // answer without an error that is not a string also leads there.
                        if (!error && item.string()) {
                            appendText(*item.string());
                            (*release)();
                            return;
                        }
                        // Once more as UTF-8 bytes; only this second failure is logged.
                        provider->loadItemForTypeIdentifier(
                            identifier, {},
                            [identifier, release, appendText, list](const NSAny& data,
                                                                    std::shared_ptr<NSError> error) {
                                if (error) {
                                    logLoadError(identifier, *error);
                                    list->appendUnreadable();
                                } else if (const NSData* bytes = data.data()) {
                                    // An answer that is neither an error nor data adds nothing and
                                    // is not counted as unreadable, but it still has to release
                                    // the lock below.
                                    appendText(bytes->toString());
                                }
                                (*release)();
                            },
                            NSItemProviderItemClass::Data);
                    },
                    NSItemProviderItemClass::String);
            } else if (provider->hasItemConformingToTypeIdentifier(kSVArticleMetadataTypeIdentifier)) {
                load(kSVArticleMetadataTypeIdentifier, NSItemProviderItemClass::Data,
                     [list](const NSAny& loaded) {
                         // Strings are the values of the archived dictionary, so they are allowed with it.
                         auto dictionary =
                             unarchiveDictionary(loaded, {NSDictionaryClassName, NSStringClassName});
                         auto info = Info::make();
                         std::optional<std::string> summary;
                         if (dictionary) {
                             info->setTitle(NSDictionaryValue(*dictionary, "article-title").string());
                             summary = NSDictionaryValue(*dictionary, "article-summary").string();
                         }
                         SVAssertNotNil(summary);
                         // Past the assertion, a missing summary becomes an empty text, and the
                         // description is added to the list either way.
                         info->setAttributedContentText(
                             std::make_shared<NSAttributedString>(std::string_view(summary.value_or(""))));
                         list->append(info);
                     });
            } else if (provider->hasItemConformingToTypeIdentifier(kSVShareMetadataTypeIdentifier)) {
                load(kSVShareMetadataTypeIdentifier, NSItemProviderItemClass::Data,
                     [self, links, list](const NSAny& loaded) {
                         auto info = Info::make();
                         auto dictionary =
                             unarchiveDictionary(loaded, {NSDictionaryClassName, NSStringClassName,
                                                          NSURLClassName, NSNumberClassName});
                         // The whole dictionary is kept on the description as a first result. It
                         // stays there when the URL is missing or unreadable, when there is no
                         // context for links, or when the link cannot be made.
                         info->setMetadata(dictionary);
                         if (dictionary && dictionary->contains(SVAttachmentMetadataURLKey)) {
                             const NSAny& value = NSDictionaryValue(*dictionary, SVAttachmentMetadataURLKey);
                             std::optional<std::string> link;
                             if (auto string = value.get<std::string>()) {
                                 link = *string;
                             } else if (auto url = value.object<NSURL>()) {
                                 link = url->absoluteString();
                             } else {
                                 SVSharingExtensionLog().error(
                                     "Can't determine how to handle url that is not a string or a URL %@",
                                     value.description());
                             }
                             auto url = link ? NSURL::URLWithString(*link) : std::nullopt;
                             if (url && links) {
                                 // The link stores the address itself, so its metadata is the
                                 // dictionary without that entry.
                                 NSDictionary rest = *dictionary;
                                 rest.erase(SVAttachmentMetadataURLKey);
                                 auto attachment = links->performAndWait([&] {
                                     auto made = newHeldLink(*links, *url);
                                     if (!made)
                                         return made;
                                     made->setMetadata(rest);
                                     auto now = NSDate::now();
                                     made->setCreationDate(now);
                                     made->setModificationDate(now);
                                     return made;
                                 });
                                 if (attachment) {
                                     // Once the link carries the metadata, the description gives
                                     // it up. Otherwise the consolidation would list this link
                                     // among the metadata that a rich link takes over, and remove
                                     // it.
                                     info->setAttachment(attachment);
                                     info->setMetadata(std::nullopt);
                                 }
                             }
                         }
                         list->append(info);
                     });
            } else if (provider->hasItemConformingToTypeIdentifier(UTTypeMapKitMapItem)) {
                load(UTTypeMapKitMapItem, NSItemProviderItemClass::Data, [list](const NSAny& loaded) {
                    const NSData* data = loaded.data();
                    if (!data)
                        return;
                    // The map item becomes metadata rather than a link. Its bytes are encoded as
                    // Base64 text, so the dictionary holds a plain string.
                    auto info = Info::make();
                    info->setMetadata(NSDictionary{
                        {SVAttachmentMetadataMapItemDataKey, NSAny(data->base64EncodedString())}});
                    list->append(info);
                });
            }
        }
    }
    return list;
}

void SVSharingExtensionAttachmentsManager::appendLink(const NSURL& url,
                                                      const std::optional<std::string>& title,
                                                      const std::shared_ptr<NSManagedObjectContext>& links,
                                                      const std::shared_ptr<List>& attachments) {
    // Without a context there is nowhere to insert a link, so the URL is passed over and not
    // counted as unreadable. The same goes for a link that could not be inserted.
    if (!links)
        return;
    auto attachment = links->performAndWait([&] {
        auto made = newHeldLink(*links, url);
        if (!made)
            return made;
        made->setTitle(title);
        // Read once, so that a new link has exactly the same creation and modification date.
        auto now = NSDate::now();
        made->setCreationDate(now);
        made->setModificationDate(now);
        return made;
    });
    if (!attachment)
        return;
    auto info = Info::make();
    info->setAttachment(attachment);
    attachments->append(info);
}

std::optional<std::string> SVSharingExtensionAttachmentsManager::mediaTypeOf(const NSItemProvider& provider) {
    // Gives the first of the media types the provider conforms to. The callers in use here ask
    // only whether there is one.
    for (const auto& identifier : mediaUTIs()) {
        if (provider.hasItemConformingToTypeIdentifier(identifier))
            return identifier;
    }
    return std::nullopt;
}

bool SVSharingExtensionAttachmentsManager::appendMediaItemWithItemProvider(
    const std::shared_ptr<NSItemProvider>& provider, const std::shared_ptr<List>& attachments) {
    // The result tells whether the provider was media, not whether it could be read: true also
    // follows a failed extraction, so that the caller does not try the provider again as a link or
    // text.
    if (!mediaTypeOf(*provider))
        return false;

    auto lock = ensureAppendLock();
    // Taken here and released by the completion, possibly on another thread. It is held
    // independently of the readLocks choice of the caller.
    lock->readLock();
    auto extractor = std::make_shared<SVSharingExtensionItemExtractor>();
    auto group = DispatchGroup::make();
    group->enter();
    auto completion = [lock, group, attachments](std::shared_ptr<Info> info) {
        if (info)
            attachments->append(std::move(info));
        else
            attachments->appendUnreadable();
        // The description is appended before the lock is released and the group left, so when the
        // wait below ends it is already in the list.
        lock->readUnlock();
        group->leave();
    };
    // A provider that offers a file is read through its URL; one that holds only bytes is loaded
    // as data.
    if (provider->hasItemConformingToTypeIdentifier(UTTypeFileURL.identifier())) {
        extractor->extractURLWithProvider(provider, completion);
    } else {
        extractor->extractDataWithProvider(provider, UTTypeData.identifier(), false, completion);
    }
    group->wait();
    return true;
}

void SVSharingExtensionAttachmentsManager::consolidateDuplicateAttachments(
    SVAddAttachmentsManagerAttachmentInfos& infos) {
    // Each description is looked at in order, as against every other one; the work is one pass:
    // every link's address without query and fragment is worked out once and found by a table,
    // and what a rich link takes from the other descriptions (pictures, metadata, text) is walked
    // in lists of those alone. Descriptions are only marked removed until the end.
    const size_t count = infos.size();
    // Positions in infos serve as the names of the descriptions in all tables below, so nothing
    // may be erased from the vector before the last step; marking keeps the positions valid.
    std::vector<bool> removed(count, false);
    std::vector<std::optional<std::string>> addresses(count);
    std::unordered_map<std::string, std::vector<size_t>> linksByAddress;
    std::vector<size_t> picturesAndMetadata; // taken by a rich link
    std::vector<size_t> texts;               // without attachment: a tidings link reads them
    for (size_t k = 0; k < count; ++k) {
        const auto& info = infos[k];
        // The lists are filled in rising order, which the loops below need to stop at a limit. A
        // link that itself has a picture or metadata is in the first list as well as in the
        // address table.
        if (info->image() || info->metadata())
            picturesAndMetadata.push_back(k);
        auto attachment = info->attachment();
        if (!attachment) {
            if (!info->image() && !info->metadata())
                texts.push_back(k);
            continue;
        }
        // A managed object is read on its context's queue; a link without a context has none to
        // wait for and is read directly.
        auto context = attachment->managedObjectContext();
        auto read = [&] {
            if (auto url = attachment->URL())
                addresses[k] = getURLWithoutQueryAndFragmentFromURL(*url).absoluteString();
        };
        if (context)
            context->performBlockAndWait(read);
        else
            read();
        if (addresses[k])
            linksByAddress[*addresses[k]].push_back(k);
    }

    for (size_t i = 0; i < count; ++i) {
        if (removed[i])
            continue;
        auto a = infos[i];
        auto attachment = a->attachment();
        if (!attachment)
            continue;
        // A link without a context cannot take anything over, but an earlier or later link to the
        // same address can still find it as the duplicate.
        auto context = attachment->managedObjectContext();
        if (!context)
            continue;
        bool stop = false;
        context->performBlockAndWait([&] {
            // A link of any kind qualifies; every kind but a plain web link is rich.
            const bool tidings = isTidings(*attachment);
            const bool rich = isQuorra(*attachment) || isBazelt(*attachment) || tidings ||
                              isMapLink(*attachment) || isWirrow(*attachment);
            if (!attachment->isURL() && !rich)
                return;
            // The first other link to the same address ends the whole consolidation; a rich link
            // takes the pictures and metadata before it (those are no links to it).
            std::optional<size_t> same;
            if (addresses[i]) {
                for (size_t k : linksByAddress[*addresses[i]]) {
                    // A rich link skips those with a picture or metadata, because it absorbs them
                    // in the step below instead of treating them as its duplicate.
                    if (k == i || removed[k] || (rich && (infos[k]->image() || infos[k]->metadata())))
                        continue;
                    same = k;
                    break;
                }
            }
            // Everything from the duplicate on is left alone. For a rich link at 0, a picture at
            // 1, the same link at 2 and a picture at 3, the end is 2: picture 1 is taken, link 2
            // dropped, and picture 3 stays a description of its own.
            const size_t end = same.value_or(count);
            bool changed = false;
            if (rich) {
                for (size_t j : picturesAndMetadata) {
                    if (j >= end)
                        break;
                    if (j == i || removed[j])
                        continue;
                    const auto& b = infos[j];
                    if (auto image = b->image()) {
                        NSSize size = image->size();
                        // Only pictures up to 800 by 800 are trimmed. An empty rectangle, as for a
                        // picture with nothing visible, or one as large as the picture leaves it
                        // whole, and so does a cut that fails.
                        if (size.width <= 800.0 && size.height <= 800.0) {
                            NSRect crop = sv_cropRectZeroAlpha(*image);
                            if (crop.size.width > 0 && crop.size.height > 0 &&
                                (crop.size.width < size.width || crop.size.height < size.height)) {
                                if (auto cut = sv_imageFromRect(*image, crop))
                                    image = cut;
                            }
                        }
                        // Both sides have to exceed 384: a picture of 1000 by 500 is scaled, one
                        // of 1000 by 300 is not. If the scaling fails, the unscaled picture goes
                        // on.
                        if (image->size().width > 384.0 && image->size().height > 384.0) {
                            if (auto scaled = sv_scaledImageMinDimension(*image, 384.0, 1.0))
                                image = scaled;
                        }
                        if (auto png = sv_PNGData(*image))
                            (void)attachment->addZiravazImage(*png, image->size(), 1.0);
                        changed = true;
                    } else {
                        // Replaces the link's metadata instead of merging, so of several
                        // descriptions the last one before the end stands.
                        attachment->setMetadata(*b->metadata());
                    }
                    removed[j] = true;
                }
                // Taken once: the next rich link walks only what is left.
                std::erase_if(picturesAndMetadata, [&](size_t j) { return removed[j]; });
            }
            if (tidings) {
                for (size_t j : texts) {
                    if (j >= end)
                        break;
                    if (removed[j])
                        continue;
                    const auto& b = infos[j];
                    // Worked out before the title is taken over, so it tells whether the link
                    // lacked a title when this description came up; the decision to remove the
                    // description rests on that.
                    const bool noTitle = !attachment->title() || attachment->title()->empty();
                    if (noTitle && b->title())
                        attachment->setTitle(b->title());
                    bool remove = false;
                    // A text is used up when it supplies the summary, or when the link had no
                    // title yet. With neither on the link, a first description with title and text
                    // gives both and is removed; a second one then finds both filled and stays.
                    if (attachment->summary()) {
                        remove = noTitle;
                    } else if (b->attributedContentText()) {
                        attachment->setSummary(NSUTF8(b->attributedContentText()->string()));
                        remove = true;
                    } else {
                        remove = noTitle;
                    }
                    if (remove) {
                        removed[j] = true;
                        changed = true;
                    }
                }
            }
            if (same) {
                auto other = infos[*same]->attachment();
                // The kept link is the one being looked at; the duplicate gives it a title if it
                // has none, and this has to happen before the duplicate is discarded.
                if (!attachment->title() || attachment->title()->empty())
                    attachment->setTitle(other->title());
                (void)discardLink(other); // held links: nothing of it was stored
                removed[*same] = true;
                stop = true;
            }
            if (changed) {
                attachment->setZiravazUpdateDate(NSDate::now());
                attachment->updateChangeCount();
            }
        });
        // The flag is needed because a return inside the block would leave only the block, not
        // this loop.
        if (stop)
            break;
    }
    // Closes the gaps in one pass and keeps the order. The write position never passes the read
    // position, so no description is overwritten before it has been looked at.
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
        if (!removed[k])
            infos[kept++] = std::move(infos[k]);
    }
    infos.resize(kept);
}

void SVSharingExtensionAttachmentsManager::fillOutTitleAndSummaryForAttachments(
    SVAddAttachmentsManagerAttachmentInfos& infos) {
    for (const auto& info : infos) {
        auto attachment = info->attachment();
        if (!attachment || !attachment->managedObjectContext())
            continue;
        attachment->managedObjectContext()->performBlockAndWait([&] {
            NSDictionary metadata = attachment->metadata();
            if (metadata.empty())
                return;
            // Only an absent title is filled in. An empty one counts as present here, whereas the
            // consolidation treats it as missing; the summary follows the same rule.
            if (!attachment->title()) {
                if (auto title = NSDictionaryValue(metadata, SVAttachmentMetadataTitleKey).string())
                    attachment->setTitle(title);
            }
            if (!attachment->summary()) {
                if (auto summary = NSDictionaryValue(metadata, SVAttachmentMetadataDescriptionKey).string())
                    attachment->setSummary(summary);
            }
        });
    }
}

void SVSharingExtensionAttachmentsManager::filterAttachments(
    SVAddAttachmentsManagerAttachmentInfos& infos, const std::function<bool(const Info&)>& keepsItsText) {
    // Richer means a link or a media file on disk. Beside such an item a shared text is taken as
    // mere accompaniment and dropped, unless the caller's predicate claims it; the predicate
    // itself may be empty.
    bool hasRicherItem = std::any_of(infos.begin(), infos.end(),
                                     [](const auto& info) { return info->attachment() || info->mediaURL(); });
    if (hasRicherItem) {
        std::erase_if(infos, [&](const auto& info) {
            return info->hasAttributedContentText() && !(keepsItsText && keepsItsText(*info));
        });
    }
    // A single description has nothing to compete with, and an empty list nothing to filter.
    if (infos.size() < 2)
        return;
    auto isPDF = [](const std::shared_ptr<Info>& info) {
        return info->mediaURL() && info->mediaUTI() &&
               UTTypeConformsTo(*info->mediaUTI(), UTTypePDF.identifier());
    };
    // One PDF file is enough to push out all that is not a PDF, including the parts of rich text
    // spared above; several PDFs all stay. From a PDF, a link and a text, the text goes in the
    // first step, the link here.
    if (std::any_of(infos.begin(), infos.end(), isPDF)) {
        std::erase_if(infos, [&](const auto& info) { return !isPDF(info); });
    }
}

// --- saving ---------------------------------------------------------------------------------------

std::shared_ptr<SVNote> SVSharingExtensionAttachmentsManager::saveAttachmentsToNewNote(
    const SVAddAttachmentsManagerAttachmentInfos& attachments, const std::shared_ptr<SVFolder>& folder,
    const std::shared_ptr<NSAttributedString>& textBefore,
    const std::shared_ptr<NSAttributedString>& textAfter) {
    // The shared context may hold values read before another process changed the store, so it is
    // refreshed before the new note is made.
    refreshManagedObjects();
    auto note = SVAddAttachmentsManager::saveAttachmentsToNewNote(attachments, folder, textBefore, textAfter);
    // Only a note that was really made is remembered as the last one saved to.
    if (note)
        rememberNote(*note);
    return note;
}

void SVSharingExtensionAttachmentsManager::saveAttachments(
    const SVAddAttachmentsManagerAttachmentInfos& attachments, const std::shared_ptr<SVNote>& note,
    const std::shared_ptr<NSAttributedString>& textBefore,
    const std::shared_ptr<NSAttributedString>& textAfter) {
    // Here the note exists already, so it is remembered before the saving and independently of how
    // that goes.
    if (note)
        rememberNote(*note);
    SVAddAttachmentsManager::saveAttachments(attachments, note, textBefore, textAfter);
}

void SVSharingExtensionAttachmentsManager::saveAttachments(
    const SVAddAttachmentsManagerAttachmentInfos& attachments, const std::shared_ptr<SVNote>& note,
    const std::shared_ptr<NSAttributedString>& textBefore,
    const std::shared_ptr<NSAttributedString>& textAfter, bool fetchFirst) {
    // Lock and unlock are two plain calls with no guard object, so a return placed between them
    // would leave the lock file locked.
    dbWriteLock();
    SVAddAttachmentsManager::saveAttachments(attachments, note, textBefore, textAfter, fetchFirst);
    if (note)
        note->setNeedsInitialFetchFromCloud(false);
    dbWriteUnlock();
}

void SVSharingExtensionAttachmentsManager::rememberNote(const SVNote& note) {
    // One write: a share that starts meanwhile reads the note and its time together.
    NSUserDefaults::standardUserDefaults()->setValuesForKeysWithDictionary(
        {{kSVSharingExtensionLastSavedNoteIdentifierKey, NSAny(note.identifier())},
         {kSVSharingExtensionLastSavedNoteTimeStampKey, NSAny(NSDate::now())}});
}

std::shared_ptr<SVNote>
SVSharingExtensionAttachmentsManager::lastNoteSavedTo(SVWidgetHeldContainers* containers) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    auto identifier = defaults->stringForKey(kSVSharingExtensionLastSavedNoteIdentifierKey);
    auto stamp = defaults->dateForKey(kSVSharingExtensionLastSavedNoteTimeStampKey);
    // Identifier and time are needed together; with one missing there is no last note.
    if (!identifier || !stamp)
        return nullptr;
    // A note exactly as old as the lifetime is already too old. A time in the future gives a
    // negative age and passes.
    if (NSDate::now().timeIntervalSinceDate(*stamp) >= kSVSharingExtensionLastSavedNoteLifetime)
        return nullptr;
    auto context = SVSESharedObjectContext();
    if (!context)
        return nullptr;
    return context->performAndWait([&]() -> std::shared_ptr<SVNote> {
        // The refresh finds the note itself: looked up first as well, it would be read twice. Only
        // when the refresh fails is the note looked up on its own, and left marked for refresh.
        auto note = SVNote::currentNoteWithIdentifier(*identifier, *context);
        if (!note) {
            note = SVNote::noteWithIdentifier(*identifier, *context);
            if (!note)
                return nullptr;
            // Found only by the plain lookup, the note may hold old values, so the mark asks for a
            // refresh later.
            note->setNeedsRefresh(true);
        }
        // Its folders and account, read once for the checks below.
        SVWidgetHeldContainers held(note.get());
        if (!note->isVisible())
            return nullptr;
        // Filled only together with a returned note; in all other cases the caller's containers
        // stay untouched. It may be null when the caller has no use for them.
        if (containers)
            *containers = std::move(held);
        return note;
    });
}

bool SVSharingExtensionAttachmentsManager::appendAttributedString(const NSAttributedString& text,
                                                                  const std::shared_ptr<SVNote>& note,
                                                                  std::shared_ptr<NSError>* error) {
    if (error)
        *error = nullptr;
    if (!note)
        return false;
    // Checked before the lock is taken and the text touched, so a refused text changes nothing.
    // The limit applies to the combined length.
    if (!note->allowsNewTextLength(note->textLength() + text.length())) {
        if (error)
            *error = std::make_shared<NSError>(
                SVErrorDomain, SVErrorNoteLengthExceeded,
                NSDictionary{{SVErrorFailureReasonKey, NSAny("Note length exceeded.")}});
        return false;
    }
    auto mergeable = note->mergeableString();
    if (!mergeable) {
        // A locked note that is not open here (or unreadable text): nothing can be appended.
        if (error)
            *error = note->textError() ? note->textError()
                                       : std::make_shared<NSError>(SVErrorDomain, SVErrorCodeNoteLocked);
        return false;
    }
    // The lock covers the edit and the save together, so another writer that respects the lock
    // file sees both or neither.
    dbWriteLock();
    NSUInteger location = mergeable->length();
    // A note that ends with an empty line gets the text on that line. For "ab" and two line breaks
    // the length is 4 and the place 3: the text goes between the two breaks, and the last one
    // closes it. Otherwise it joins the end directly.
    if (mergeable->string().ends_with(u"\n\n"))
        location -= 1;
    mergeable->replaceCharactersInRange(NSRange{location, 0}, text);
    note->updateChangeCount();
    std::shared_ptr<NSError> saveError;
    bool saved = false;
    // The shared note context does the saving when there is one; the note's own context is the
    // substitute. With neither, nothing is saved and the result is false.
    if (auto noteContext = SVNoteContext::sharedContext()) {
        saved = noteContext->save(saveError);
    } else if (auto context = note->managedObjectContext()) {
        auto result = context->save();
        saved = result.has_value();
        if (!saved)
            saveError = std::make_shared<NSError>(result.error());
    }
    if (!saved)
        processLog(
            NSStringWithFormat("ERROR %@", saveError ? saveError->description() : std::string("no context")));
    dbWriteUnlock();
    // The error can be null although the save failed, as when there was no context to save.
    // Callers have to go by the returned value.
    if (error)
        *error = saved ? nullptr : saveError;
    return saved;
}

bool SVSharingExtensionAttachmentsManager::appendString(const std::string& string,
                                                        const std::shared_ptr<SVNote>& note,
                                                        std::shared_ptr<NSError>* error) {
    if (!note)
        return false;
    // The style of the note's last paragraph: the character before the closing line break (or
    // before the closing empty line).
    std::shared_ptr<TTParagraphStyle> style;
    // For "ab" and one line break the length is 3 and the character looked at is 2, the break that
    // ends "ab"; with two breaks it is 2 again. An empty note gives -1, so no style is read. A
    // note without readable text keeps none either, and the append below reports why.
    if (auto mergeable = note->mergeableString()) {
        const auto& text = mergeable->string();
        const auto length = static_cast<std::ptrdiff_t>(text.size());
        const std::ptrdiff_t reference = text.ends_with(u"\n\n") ? length - 2 : length - 1;
        if (reference >= 0 && reference < length)
            style = mergeable->attributedString()
                        .attribute(TTAttributeNameParagraphStyle, static_cast<NSUInteger>(reference))
                        .object<TTParagraphStyle>();
    }
    // A style meant for a single line, such as a heading's, should not run on into appended text,
    // so the body style takes its place, as it does when there is no style.
    if (!style || style->preferSingleLine())
        style = TTParagraphStyle::paragraphStyleNamed(TTParagraphStyleBody);
    return appendAttributedString(
        NSAttributedString(string, NSAttributes{{TTAttributeNameParagraphStyle, NSAny(style)}}), note, error);
}

bool SVSharingExtensionAttachmentsManager::addString(const std::string& string,
                                                     const std::shared_ptr<SVNote>& note,
                                                     std::shared_ptr<NSError>* error) {
    if (!note)
        return false;
    // Refreshed before anything is set: done later, it could throw away the new date or text.
    if (auto context = SVSESharedObjectContext())
        sv_refreshObject(*context, note, false);
    // Set before the append, so that the save inside it stores the date together with the text.
    note->setModificationDate(NSDate::now());
    bool appended = appendString(string, note, error);
    note->setLastNotifiedTimestamp(note->timestamp());
    return appended;
}

std::shared_ptr<SVNote> SVSharingExtensionAttachmentsManager::newNoteWithString(
    const std::string& string, const std::shared_ptr<SVFolder>& folder, std::shared_ptr<NSError>* error) {
    if (error)
        *error = nullptr;
    auto note = SVNote::newEmptyNoteInFolder(folder);
    if (!note)
        return nullptr;
    refreshManagedObjects();
    folder->addNotesObject(note);
    note->updateChangeCount();
    NSMutableAttributedString text(string);
    const auto& characters = text.string();
    // Only the first paragraph gets the default style for new notes; the range includes its line
    // break. For "ab", a break and "cd" that is characters 0 to 2, and "cd" gets no paragraph
    // style here.
    NSRange first = NSString::paragraphRangeForRange(characters, NSRange{0, 0});
    text.addAttribute(TTAttributeNameParagraphStyle,
                      NSAny(TTParagraphStyle::paragraphStyleNamed(SVTextStyle::noteDefaultNamedStyle())),
                      first);
    if (appendAttributedString(text, note, error))
        return note;
    // A note that could not take its text is not left behind empty.
    if (auto context = note->managedObjectContext()) {
        // The deletion needs a save of its own to last. Its result is ignored, so the caller still
        // gets the error that kept the text out.
        context->deleteObject(note);
        (void)context->save();
    }
    return nullptr;
}

std::shared_ptr<SVNote>
SVSharingExtensionAttachmentsManager::newNoteWithString(const std::string& string,
                                                        std::shared_ptr<NSError>* error) {
    auto context = SVSESharedObjectContext();
    if (!context) {
        // Null with a null error means that there was no context, as opposed to a text that was
        // refused.
        if (error)
            *error = nullptr;
        return nullptr;
    }
    return newNoteWithString(string, SVFolder::defaultFolderInContext(*context), error);
}

// --- completing -----------------------------------------------------------------------------------

void SVSharingExtensionAttachmentsManager::completeExtensionRequest(bool expired, bool waitUntilDone) {
    // An expired request only drops work and returns at once. Otherwise the push and the indexing
    // go on side by side, and the caller waits for both only if asked to. Since the push runs on
    // the main queue, waiting must be done on another thread.
    auto indexer = SVSearchIndexer::sharedIndexer();
    if (expired) {
        // The time is up: no push (there is no cloud connection, and the unsaved changes stay
        // unsaved) and indexing that has not started is dropped. Nothing is waited for.
        {
            std::lock_guard lock(_stateMutex);
            ++_cancelledCloudWork;
        }
        indexer->cancelIndexingOperationsWithCompletionHandler(nullptr);
        return;
    }
    // Null when nobody waits; the completions test for that, since they may run long after this
    // call has returned.
    auto semaphore = waitUntilDone ? DispatchSemaphore::make(0) : nullptr;
    auto self = std::static_pointer_cast<SVSharingExtensionAttachmentsManager>(shared_from_this());
    syncChangesToCloudWithCompletionHandler([self, semaphore] {
        {
            std::lock_guard lock(self->_stateMutex);
            ++self->_completedRequests;
        }
        if (semaphore)
            semaphore->signal();
    });
    // Indexing still queued or running is waited for on the indexer's queue; with none, there is
    // nothing to wait for (and no thread to start for the wait).
    if (indexer->hasRemainingOperations()) {
        // Signals exactly once, like the branch below and like the push. The two waits at the end
        // depend on that: one signal fewer would leave the caller waiting without end.
        indexer->finishRemainingOperationsWithCompletionHandler([semaphore] {
            if (semaphore)
                semaphore->signal();
        });
    } else if (semaphore) {
        semaphore->signal();
    }
    if (semaphore) {
        // Once for the push, once for the indexer.
        semaphore->wait();
        semaphore->wait();
    }
}

void SVSharingExtensionAttachmentsManager::syncChangesToCloudWithCompletionHandler(
    std::function<void()> completion) {
    auto noteContext = SVNoteContext::sharedContext();
    // With nothing to push the completion runs at once, on the caller's thread and not on the main
    // queue.
    if (!noteContext) {
        if (completion)
            completion();
        return;
    }
    // The stand-in store keeps no cloud connection: pushing is saving what is pending.
    DispatchQueue::main()->async([noteContext, completion] {
        std::shared_ptr<NSError> error;
        // A failed save is only logged: the completion runs either way and is not told of it.
        if (!noteContext->save(error) && error)
            SVSharingExtensionLog().error("Error pushing cloud objects, but trying again: %@", *error);
        if (completion)
            completion();
    });
}

void SVSharingExtensionAttachmentsManager::refreshManagedObjects() {
    // Runs on the context's queue and waits for it, so the callers go on with refreshed objects.
    // Without a shared context there is nothing to do.
    if (auto context = SVSESharedObjectContext())
        context->performBlockAndWait([&] { context->refreshAllObjects(); });
}

std::vector<std::string> SVSharingExtensionAttachmentsManager::unsavedPictures() const {
    // The lock makes the copy consistent: a clean-up on another thread may be replacing the list
    // at the same moment. The result belongs to the latest extraction that was cleaned up.
    std::lock_guard state(_stateMutex);
    return _unsavedPictures;
}

size_t SVSharingExtensionAttachmentsManager::unreadableItemCount() const {
    std::lock_guard lock(_stateMutex);
    return _unreadableItems;
}

size_t SVSharingExtensionAttachmentsManager::completedRequestCount() const {
    // Counts requests whose push has ended, whether or not the indexer is done; expired requests
    // are counted separately.
    std::lock_guard lock(_stateMutex);
    return _completedRequests;
}

size_t SVSharingExtensionAttachmentsManager::cancelledCloudWorkCount() const {
    std::lock_guard lock(_stateMutex);
    return _cancelledCloudWork;
}

// --- the lock file -------------------------------------------------------------------------------

void SVSharingExtensionAttachmentsManager::dbWriteLock() {
    // A failure is logged and not returned, so the callers carry on with their edit and save
    // without the lock.
    auto locked = _lockFile->lock();
    if (!locked)
        processLog(NSStringWithFormat("can't lock because %@", locked.error()));
}

void SVSharingExtensionAttachmentsManager::dbWriteUnlock() {
    auto unlocked = _lockFile->unlock();
    if (!unlocked)
        processLog(NSStringWithFormat("can't unlock because %@", unlocked.error()));
}

int SVSharingExtensionAttachmentsManager::dbWriteLockfd() const {
    // -1 when the lock file could not be opened.
    return _lockFile->fileDescriptor();
}

std::string SVSharingExtensionAttachmentsManager::lockFilePath() const {
    return _lockFile->path();
}
