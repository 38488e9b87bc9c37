/*
 * Reads the modern note store and the older HTML one and turns their contents into text or JSON,
 * either as a list of every account, folder, note and attachment or as the details of one named
 * object. For a list, a Lister walks both stores inside their contexts' queues and hands over one
 * object at a time, which VelloeObjectListWriter can format as it comes. For one object, the name
 * is looked up in the modern store and then, where it could belong there, in the older one, and
 * describe() fills a Details that is printed at the end. Listing and checking cover the older
 * store only if its context is already open, while showing opens it when needed. A fetch that
 * fails can look like an empty store to the listing, so VelloeCheckStoresReadable is the call that
 * tells the two apart.
 */
#include "VelloeStoreListing.h"
#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSString.h"
#include "foundation/NSURL.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFAttachment.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreDamage.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <functional>

using json = NSJSONValue;

namespace {

// An object without a search identifier gives an empty string, so the listing and the details
// still have a value to print.
std::string searchIdentifier(const NSManagedObject& object) {
    return SVSearchIndexer::searchableItemIdentifierForObject(object).value_or("");
}

std::string urlString(const std::optional<NSURL>& url) {
    return url ? url->absoluteString() : std::string();
}

// A missing date reads "-", the same mark the details use for a missing account, folder, parent or
// note.
std::string dateString(const std::optional<NSDate>& date) {
    return date ? date->iso8601String() : std::string("-");
}

// Sorts by the title a user sees, in the locale's order. The sort is stable, so objects with equal
// titles keep the order they came in.
template <class T> void sortByTitle(std::vector<std::shared_ptr<T>>& objects) {
    std::stable_sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) {
        return NSString::localizedStandardCompare(a->localizedTitle(), b->localizedTitle()) ==
               NSComparisonResult::OrderedAscending;
    });
}

// The first name that exists wins: a title that is not empty, then the media's file name, then the
// link's address, then the plain word "attachment". An image without a title but with the file
// map.png is therefore called "map.png".
std::string attachmentTitle(const SVAttachment& attachment) {
    if (auto title = attachment.title(); title && !title->empty())
        return *title;
    if (auto media = attachment.media())
        return media->filename();
    if (auto url = attachment.urlString())
        return *url;
    return "attachment";
}

// The questions are asked in this order and the first yes decides; an attachment that answers none
// of them is a "file". The words appear in the output, both in attachment lines and in a note's
// rendered text.
const char* attachmentKind(const SVAttachment& attachment) {
    if (attachment.isImage())
        return "image";
    if (attachment.isPDF())
        return "pdf";
    if (attachment.isURL())
        return "link";
    if (attachment.isMovie())
        return "movie";
    if (attachment.isTable())
        return "table";
    if (attachment.isGallery())
        return "gallery";
    if (attachment.isInlineDrawing())
        return "drawing";
    return "file";
}

// --- listing ---------------------------------------------------------------------------------------

// Lists in the order a folder list shows, handing each object to `emit` as it comes: the notes of
// one folder are read a batch at a time in the folder's order, so only a batch is held at once.
class Lister {
public:
    // `emit` returns false to ask for no more objects, and is not called again after that.
    explicit Lister(std::function<bool(const VelloeListedObject&)> emit) : _emit(std::move(emit)) {}

    // Walks depth first: each account at depth 0, its top folders at 1, a folder's notes one
    // deeper than the folder and their attachments two deeper. An object is emitted before
    // whatever lies below it, so a receiver can rebuild the tree from the depths alone.
    void listModern(NSManagedObjectContext& context) {
        // Every folder's subfolders are asked: from one walk up per folder, however the parents loop.
        SVFolder::LoopReading reading;
        for (auto& account : SVAccount::allAccountsInContext(context)) {
            if (stopped)
                return;
            // An account held only in memory is left out together with all its folders and notes.
            if (account->isInMemoryAccount())
                continue;
            add("modern", "account", account->name(), account->identifier(), searchIdentifier(*account),
                urlString(SVAppURLUtilities::appURLForFolder(*account)), 0);
            auto roots = account->folders();
            // Only folders without a parent start a walk; the others are reached through their
            // parent's children, so keeping them here would list them twice.
            std::erase_if(roots, [](const auto& folder) { return folder->parent() != nullptr; });
            // The order is built from the weakest rule to the strongest: titles first, then two
            // stable partitions that move folders without disturbing the rest. With Bills, Notes
            // (the default), Trash and Work, the first partition gives Notes, Bills, Trash, Work
            // and the second gives Notes, Bills, Work, Trash. Swapping in an unstable partition
            // would lose the title order.
            sortByTitle(roots);
            // The default folder first and the trash last, as a folder list shows them.
            std::stable_partition(roots.begin(), roots.end(),
                                  [](const auto& folder) { return folder->isDefaultFolderForAccount(); });
            std::stable_partition(roots.begin(), roots.end(),
                                  [](const auto& folder) { return !folder->isTrashFolder(); });
            for (auto& folder : roots) {
                if (stopped)
                    return;
                listModernFolder(context, *folder, 1);
            }
            // No walk down from the top reaches the folders of a loop of parents: each is listed
            // once, marked, with what lies below it.
            auto loops = SVFolder::foldersInParentLoops(account->folders());
            sortByTitle(loops.members);
            for (auto& folder : loops.members) {
                if (stopped)
                    return;
                // The address passed here is never null, even for a folder with no children
                // outside the loop, and that is what marks the folder as part of a loop.
                listModernFolder(context, *folder, 1, &loops.childrenOutside[folder.get()]);
            }
        }
    }

    // `loopChildren`: the folder is one of a loop of parents, with these children outside it.
    void listModernFolder(NSManagedObjectContext& context, SVFolder& folder, size_t depth,
                          std::vector<std::shared_ptr<SVFolder>>* loopChildren = nullptr) {
        // A folder of a loop is emitted with its mark; folders below it are listed by the plain
        // recursion and carry none.
        addFolder("modern", folder.localizedTitle(), folder.identifier(), searchIdentifier(folder),
                  urlString(SVAppURLUtilities::appURLForFolder(folder)), depth, loopChildren != nullptr);
        // Every note of the folder, in the store's order of the list's sort.
        NSFetchRequest request(kSVNoteEntityName);
        // The predicate compares the relationship with the folder object itself, so it needs an
        // owning pointer. shared_from_this() requires that the folder is already held by a
        // shared_ptr, as those from the account and from children() are.
        request.setPredicate(NSPredicate::keyPathEquals(
            SVNoteStoreKey::folder, NSAny(std::static_pointer_cast<SVFolder>(folder.shared_from_this()))));
        request.setSortDescriptors(
            SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(true));
        // Returning false from the callback ends the enumeration, which is how a stop reaches the
        // fetch in the middle of a folder. Nothing is kept from one batch to the next.
        auto listed = context.enumerateFetchRequest(request, kBatchSize, [&](auto& batch) {
            for (auto& object : batch) {
                auto note = std::dynamic_pointer_cast<SVNote>(object);
                if (!note)
                    continue;
                // Built by make() and emitted here instead of through add(), because add() has no
                // way to carry the pinned and locked flags.
                VelloeListedObject entry =
                    make("modern", "note", note->title(), note->identifier(), searchIdentifier(*note),
                         urlString(SVAppURLUtilities::appURLForNote(*note)), depth + 1);
                entry.pinned = note->isPinned();
                entry.locked = note->isPasswordProtected();
                // The order of the operands matters: once `stopped` is true the receiver is not
                // called again, even when the stop came with the folder's own line and this batch
                // was still fetched.
                stopped = stopped || !_emit(entry);
                // Attachments are listed for locked notes too. They have no app link, so theirs is
                // passed empty.
                for (auto& attachment : note->visibleAttachments()) {
                    add("modern", "attachment", attachmentTitle(*attachment), attachment->identifier(),
                        searchIdentifier(*attachment), "", depth + 2);
                }
                if (stopped)
                    return false;
            }
            return true;
        });
        // Only the first failure is kept, and the walk goes on with the subfolders. A receiver may
        // therefore get many more objects before the caller learns that the listing is incomplete.
        if (!listed && !failure)
            failure = listed.error().localizedDescription();
        // For a folder of a loop, children() would lead back into the loop and the recursion would
        // never end, so only the children outside it are followed. They are moved out of the
        // caller's map, which is fine because each folder of a loop is listed once.
        auto children = loopChildren ? std::move(*loopChildren) : folder.children();
        sortByTitle(children);
        for (auto& child : children) {
            if (stopped)
                return;
            listModernFolder(context, *child, depth + 1);
        }
    }

    // The same walk for the older store, with the top folders in the order rootFolders() gives
    // them. Folders whose parents form a loop are unreachable from those roots and follow at depth
    // 1, sorted by title.
    void listHTML(NSManagedObjectContext& context) {
        for (auto& account : NFAccount::allAccountsInContext(context)) {
            if (stopped)
                return;
            add("html", "account", account->name(), account->identifier(), searchIdentifier(*account),
                urlString(SVAppURLUtilities::appURLForHTMLFolder(*account)), 0);
            for (auto& root : account->rootFolders())
                listHTMLFolder(*root, 1);
            auto loops = NFFolder::foldersInParentLoops(account->allFolders());
            sortByTitle(loops.members);
            for (auto& folder : loops.members)
                listHTMLFolder(*folder, 1, &loops.childrenOutside[folder.get()]);
        }
    }

    void listHTMLFolder(NFFolder& folder, size_t depth,
                        std::vector<std::shared_ptr<NFFolder>>* loopChildren = nullptr) {
        addFolder("html", folder.localizedTitle(), folder.identifier(), searchIdentifier(folder),
                  urlString(SVAppURLUtilities::appURLForHTMLFolder(folder)), depth, loopChildren != nullptr);
        // Unlike the modern folders, the notes here are taken from the folder as a whole and
        // sorted in memory, so all notes of one folder are held at once.
        auto notes = NSSortedArrayUsingDescriptors(
            folder.notes(),
            SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false));
        for (auto& note : notes) {
            if (stopped)
                return;
            add("html", "note", note->title(), note->identifier(), searchIdentifier(*note),
                urlString(SVAppURLUtilities::appURLForHTMLNote(*note)), depth + 1);
            for (auto& attachment : note->attachments()) {
                add("html", "attachment", attachment->filename(), attachment->identifier(),
                    searchIdentifier(*attachment), "", depth + 2);
            }
        }
        // The children outside a loop are sorted here; the ones from children() are used in the
        // order they come.
        if (loopChildren)
            NFSortFoldersByTitle(*loopChildren);
        for (auto& child : loopChildren ? *loopChildren : folder.children()) {
            if (stopped)
                return;
            listHTMLFolder(*child, depth + 1);
        }
    }

    // The first read that failed: the listing is then incomplete.
    std::optional<std::string> failure;
    // Whether the receiver of the objects asked for no more.
    bool stopped = false;

private:
    static constexpr size_t kBatchSize = 256;

    static VelloeListedObject make(std::string store, std::string kind, std::string title,
                                   std::string identifier, std::string search, std::string url,
                                   size_t depth) {
        // The flags for pinned, locked and a loop of parents keep their defaults; callers that
        // know better set them on the result before emitting it.
        VelloeListedObject object;
        object.store = std::move(store);
        object.kind = std::move(kind);
        object.title = std::move(title);
        object.identifier = std::move(identifier);
        object.searchIdentifier = std::move(search);
        object.appURL = std::move(url);
        object.depth = depth;
        return object;
    }
    void addFolder(std::string store, std::string title, std::string identifier, std::string search,
                   std::string url, size_t depth, bool inParentLoop) {
        VelloeListedObject entry = make(std::move(store), "folder", std::move(title), std::move(identifier),
                                        std::move(search), std::move(url), depth);
        // Set on the finished entry because make() serves all kinds of object and only folders can
        // be part of a loop.
        entry.inParentLoop = inParentLoop;
        stopped = stopped || !_emit(entry);
    }
    void add(std::string store, std::string kind, std::string title, std::string identifier,
             std::string search, std::string url, size_t depth) {
        // Tests `stopped` before calling the receiver, so callers may add several objects in a row
        // without checking between them: after a stop the rest are dropped.
        stopped = stopped || !_emit(make(std::move(store), std::move(kind), std::move(title),
                                         std::move(identifier), std::move(search), std::move(url), depth));
    }

    std::function<bool(const VelloeListedObject&)> _emit;
};

// --- showing -----------------------------------------------------------------------------------------

struct Details {
    // The rows in the order they were added, which is the order the readable output prints them
    // in. `structured` holds the same rows for the JSON output.
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> text;        // rendered paragraphs
    std::vector<std::string> attachments; // one line each
    json structured = json::object();

    // Writes the row to both forms, so they cannot drift apart. Values are strings in the JSON as
    // well: a folder count of 3 becomes "3". A name used twice would print two rows but keep only
    // the last value in the JSON. The names "text", "attachments" and "cells" are taken by other
    // members of the JSON object, so a row must not use them.
    void field(const std::string& name, const std::string& value) {
        fields.emplace_back(name, value);
        structured[name] = value;
    }
};

// `number` belongs to the caller and must live through all paragraphs of a note, since it counts
// the items of the running numbered list. Two numbered paragraphs, a body paragraph and another
// numbered one give "1. ", "2. ", no mark and "1. " again. Each indent level adds two spaces
// before the mark, and a paragraph without a style is treated as body text.
std::string paragraphPrefix(const std::shared_ptr<TTParagraphStyle>& style, size_t& number) {
    std::string indent(style ? style->indent() * 2 : 0, ' ');
    int32_t kind = style ? style->style() : TTParagraphStyleBody;
    // Any other kind of paragraph ends the list. A change of indent does not, so nested numbered
    // items go on counting with the outer ones.
    if (kind != TTParagraphStyleNumberedList)
        number = 0;
    switch (kind) {
    case TTParagraphStyleTitle:
        return indent + "# ";
    case TTParagraphStyleHeading:
        return indent + "## ";
    case TTParagraphStyleSubheading:
        return indent + "### ";
    case TTParagraphStyleMonospaced:
        return indent + "    ";
    case TTParagraphStyleBulletList:
        return indent + "• ";
    case TTParagraphStyleDashedList:
        return indent + "- ";
    case TTParagraphStyleNumberedList:
        return indent + fmt::format("{}. ", ++number);
    case TTParagraphStyleChecklist:
        return indent + (style->todo() && style->todo()->isDone() ? "[x] " : "[ ] ");
    default:
        return indent;
    }
}

// The rows every kind of object starts with.
template <class Object>
void describeHeader(const Object& object, const char* kind, const char* store, const std::string& title,
                    Details& details) {
    details.field("kind", kind);
    details.field("store", store);
    details.field("title", title);
    details.field("identifier", object.identifier());
    details.field("search", searchIdentifier(object));
}

// Notes of both stores share their first rows; only the app link differs.
template <class Note>
void describeNoteHeader(Note& note, const char* store, const std::string& url, Details& details) {
    // The older and the modern note get the same row names in the same order, so output from both
    // stores can be read alike.
    describeHeader(note, "note", store, note.title(), details);
    details.field("url", url);
    auto folder = note.folder();
    auto account = note.account();
    // A note may have no account or folder; the row is still written, with "-", so the set of rows
    // stays the same.
    details.field("account", account ? account->name() : "-");
    details.field("folder", folder ? folder->localizedTitle() : "-");
    details.field("created", dateString(note.creationDate()));
    details.field("modified", dateString(note.modificationDate()));
}

// What the text shows for the attachment character at `index`: the attachment's kind and title,
// or, for one the store does not hold, that it is missing (said once on stderr too).
std::string attachmentReferenceName(SVNote& note, const NSAttributedString& text, size_t index,
                                    const std::vector<std::shared_ptr<SVAttachment>>& attachments) {
    // `index` counts UTF-16 units of the text, as the attributes do. `attachments` are the note's
    // visible ones, fetched once by the caller so that they are not read again for each attachment
    // character.
    auto reference = text.attributeObject<TTAttachment>(TTNSAttachmentAttributeName, index);
    if (!reference || reference->identifier().empty())
        return "attachment";
    for (auto& attachment : attachments) {
        if (attachment->identifier() == reference->identifier())
            return fmt::format("{}: {}", attachmentKind(*attachment), attachmentTitle(*attachment));
    }
    auto context = note.managedObjectContext();
    // Reached when the identifier is not among the visible attachments. That alone does not mean
    // it is missing: it may be an inline attachment, or one that exists in the context but is not
    // visible, and both get the neutral word. Without a context nothing can be looked up, so
    // nothing is reported missing either.
    if (TTAttachment::isInlineAttachment(*reference) || !context || reference->attachmentInContext(*context))
        return "attachment";
    SVReportMissingAttachment(note.title(), note.identifier(), reference->identifier());
    return "missing attachment " + reference->identifier();
}

void describeModernNote(SVNote& note, Details& details) {
    describeNoteHeader(note, "modern", urlString(SVAppURLUtilities::appURLForNote(note)), details);
    details.field("pinned", note.isPinned() ? "yes" : "no");
    // Taken before the lock is looked at, because the attachment lines at the end are written for
    // locked notes as well.
    auto attachments = note.visibleAttachments();
    // A locked note gets one fixed line in place of its text, and attributedString() is not asked
    // for at all. The hint, if there is one, is shown beside the lock.
    if (note.isPasswordProtected()) {
        auto hint = note.passwordHint().value_or("");
        details.field("locked", hint.empty() ? "yes" : fmt::format("yes (hint: {})", hint));
        details.text.push_back("(locked: the text is not shown)");
    } else {
        details.field("locked", "no");
        auto text = note.attributedString();
        const auto& characters = text.string();
        size_t start = 0, number = 0;
        // Uses <= so that an empty text still gives one empty paragraph and a text ending in a
        // newline gives an empty last one. For "a\nb\n" (size 4) the starts are 0, 2 and 4, which
        // render "a", "b" and "". The break below ends the loop once a paragraph reaches the end
        // of the text.
        while (start <= characters.size()) {
            size_t end = characters.find(u'\n', start);
            if (end == std::u16string::npos)
                end = characters.size();
            // The style is read at the paragraph's first character. An empty last paragraph starts
            // one past the end, so the index is clamped: with length 4 and start 4 it reads index
            // 3, the newline before it, and takes that paragraph's style. An empty text has no
            // attributes to read and gets no style.
            auto style = text.length() > 0
                             ? text.attributeObject<TTParagraphStyle>(
                                   TTAttributeNameParagraphStyle, std::min<size_t>(start, text.length() - 1))
                             : nullptr;
            std::string line;
            std::u16string segment;
            // Ordinary characters are gathered and converted a run at a time, because converting
            // single UTF-16 units would break surrogate pairs. An attachment character ends the
            // run and puts the attachment's name in its place, so the text reads like "see [image:
            // Map] now".
            for (size_t i = start; i < end; ++i) {
                if (characters[i] != TTAttachmentCharacter) {
                    segment += characters[i];
                    continue;
                }
                line += NSUTF8(segment);
                segment.clear();
                line += "[" + attachmentReferenceName(note, text, i, attachments) + "]";
            }
            line += NSUTF8(segment);
            details.text.push_back(paragraphPrefix(style, number) + line);
            if (end == characters.size())
                break;
            start = end + 1;
        }
    }
    for (auto& attachment : attachments) {
        auto media = attachment->media();
        // Size and name stay empty when there is no media, as for a table, and the line then
        // simply has a gap there. A link shows its address where other attachments show their file
        // name.
        std::string size =
            media && media->fileSize() ? fmt::format("{} bytes", *media->fileSize()) : std::string();
        std::string what =
            attachment->isURL() ? attachment->urlString().value_or("") : (media ? media->filename() : "");
        details.attachments.push_back(fmt::format("{} \"{}\" {} {}  search: {}", attachmentKind(*attachment),
                                                  attachmentTitle(*attachment), what, size,
                                                  searchIdentifier(*attachment)));
    }
}

void describeHTMLNote(NFNote& note, Details& details) {
    describeNoteHeader(note, "html", urlString(SVAppURLUtilities::appURLForHTMLNote(note)), details);
    // Only the size of the HTML is given; the text lines below come from the note's plain text and
    // carry no marks for styles.
    details.field("html", fmt::format("{} bytes", note.htmlString().size()));
    for (auto& line : NSString::componentsSeparatedByString(note.plainText(), "\n"))
        details.text.push_back(line);
    for (auto& attachment : note.attachments()) {
        details.attachments.push_back(fmt::format(
            "{} \"{}\" {} bytes  cid:{}  search: {}", attachment->mimeType(), attachment->filename(),
            attachment->fileSize(), attachment->contentIdentifier(), searchIdentifier(*attachment)));
    }
}

// Folders read alike in both stores; only their app link differs.
template <class Folder>
void describeFolder(const Folder& folder, const char* store, const std::string& url, Details& details) {
    describeHeader(folder, "folder", store, folder.localizedTitle(), details);
    details.field("url", url);
    auto account = folder.account();
    details.field("account", account ? account->name() : "-");
    auto parent = folder.parent();
    // "-" here means a top folder.
    details.field("parent", parent ? parent->localizedTitle() : "-");
    details.field("notes", std::to_string(folder.notes().size()));
}

// A table's shape and every cell, a row per line with " | " between the cells.
void describeTable(const std::shared_ptr<SVAttachment>& attachment, Details& details) {
    auto table = SVAttachmentTableModel::make(attachment)->table();
    // A table that cannot be read still shows the rows already written for the attachment, with
    // the reason in the "table" row and no cells.
    if (!table) {
        details.field("table", "unreadable: " + table.error().localizedDescription());
        return;
    }
    details.field("table",
                  fmt::format("{} rows x {} columns", (*table)->rowCount(), (*table)->columnCount()));
    // The cells go out twice: joined into readable lines in `text`, and as an array of rows under
    // "cells", which only the JSON output shows.
    json cells = json::array();
    for (const auto& rowID : (*table)->rowIdentifiers()) {
        json row = json::array();
        std::string line;
        for (const auto& columnID : (*table)->columnIdentifiers()) {
            const std::string cell = NSUTF8((*table)->stringForColumnID(columnID, rowID));
            // Asks whether the row already has a cell, not whether the line has text, so an empty
            // first cell keeps its separator: the cells "" and "x" give " | x".
            if (!row.empty())
                line += " | ";
            line += cell;
            row.push_back(cell);
        }
        details.text.push_back(line);
        cells.push_back(std::move(row));
    }
    details.structured["cells"] = std::move(cells);
}

// Tries the classes one by one and returns false for a null pointer or an object of any other
// class, which the caller then reports as not found. A new kind of object needs its own branch
// here before it can be shown.
bool describe(const std::shared_ptr<NSManagedObject>& object, Details& details) {
    if (auto note = std::dynamic_pointer_cast<SVNote>(object)) {
        describeModernNote(*note, details);
    } else if (auto note = std::dynamic_pointer_cast<NFNote>(object)) {
        describeHTMLNote(*note, details);
    } else if (auto folder = std::dynamic_pointer_cast<SVFolder>(object)) {
        describeFolder(*folder, "modern", urlString(SVAppURLUtilities::appURLForFolder(*folder)), details);
    } else if (auto folder = std::dynamic_pointer_cast<NFFolder>(object)) {
        describeFolder(*folder, "html", urlString(SVAppURLUtilities::appURLForHTMLFolder(*folder)), details);
    } else if (auto account = std::dynamic_pointer_cast<SVAccount>(object)) {
        describeHeader(*account, "account", "modern", account->name(), details);
        details.field("url", urlString(SVAppURLUtilities::appURLForFolder(*account)));
        // "in memory" is what remains when an account is neither local nor a cloud one. The
        // listing skips such accounts, but they can still be shown by name.
        details.field("type", account->isLocalAccount()      ? "local"
                              : account->isCloudKitAccount() ? "cloud"
                                                             : "in memory");
        details.field("folders", std::to_string(account->folders().size()));
    } else if (auto account = std::dynamic_pointer_cast<NFAccount>(object)) {
        describeHeader(*account, "account", "html", account->name(), details);
        details.field("url", urlString(SVAppURLUtilities::appURLForHTMLFolder(*account)));
        // The type follows from the account's class; whatever is neither the local nor the IMAP
        // class is called "ews".
        details.field("type", std::dynamic_pointer_cast<NFLocalAccount>(account)  ? "local"
                              : std::dynamic_pointer_cast<NFIMAPAccount>(account) ? "imap"
                                                                                  : "ews");
        details.field("folders", std::to_string(account->allFolders().size()));
    } else if (auto attachment = std::dynamic_pointer_cast<SVAttachment>(object)) {
        describeHeader(*attachment, "attachment", "modern", attachmentTitle(*attachment), details);
        details.field("type", attachment->typeUTI());
        auto note = attachment->note();
        details.field("note", note ? note->title() : "-");
        // The media and link rows are written only if the attachment has them, unlike the note
        // row, which is always there.
        if (auto url = attachment->mediaURL())
            details.field("media", url->path());
        if (auto url = attachment->urlString())
            details.field("link", *url);
        if (attachment->isTable())
            describeTable(attachment, details);
    } else if (auto attachment = std::dynamic_pointer_cast<NFAttachment>(object)) {
        describeHeader(*attachment, "attachment", "html", attachment->filename(), details);
        details.field("type", attachment->mimeType());
        auto note = attachment->note();
        details.field("note", note ? note->title() : "-");
        details.field("size", fmt::format("{} bytes", attachment->fileSize()));
    } else {
        return false;
    }
    return true;
}

// Null covers every way to fail: no context, no coordinator, a URI that gives no object ID, and an
// ID whose object cannot be fetched. Must run inside the context's queue.
std::shared_ptr<NSManagedObject> objectForURI(NSManagedObjectContext* context, const std::string& uri) {
    if (!context)
        return nullptr;
    auto coordinator = context->persistentStoreCoordinator();
    auto objectID = coordinator ? coordinator->managedObjectIDForURIRepresentation(uri) : nullptr;
    if (!objectID)
        return nullptr;
    auto object = context->existingObjectWithID(objectID);
    return object ? *object : nullptr;
}

// The order decides if two kinds of object share an identifier: the note wins, then the folder,
// the account and the attachment.
std::shared_ptr<NSManagedObject> htmlObjectWithIdentifier(NSManagedObjectContext* context,
                                                          const std::string& identifier) {
    if (!context)
        return nullptr;
    if (auto note = NFNote::noteWithIdentifier(identifier, *context))
        return note;
    if (auto folder = NFFolder::folderWithIdentifier(identifier, *context))
        return folder;
    if (auto account = NFAccount::accountWithIdentifier(identifier, *context))
        return account;
    return NFAttachment::attachmentWithIdentifier(identifier, *context);
}

// Runs `block` inside both contexts' queues (the older store's may be missing).
template <class F> auto withContexts(VelloeStores& stores, F&& block) {
    // The older context's queue is entered from inside the modern one's, and both are held until
    // `block` returns, so objects of both stores can be used in it. `block` gets a null pointer
    // when the older store is not open and must return the same type either way. Managed objects
    // should not leave it, as they may only be used in their context's queue.
    auto modern = stores.modern->managedObjectContext();
    return modern->performAndWait([&] {
        if (!stores.htmlContext)
            return block(*modern, static_cast<NSManagedObjectContext*>(nullptr));
        return stores.htmlContext->performAndWait([&] { return block(*modern, stores.htmlContext.get()); });
    });
}

// Whether every kind of object the listing reads can be fetched: the model's lookups answer an
// empty list for a fetch that failed, which would make a damaged store list as a small one. Each
// object is read, a batch at a time and with one attribute, so that the check holds no more than
// a batch.
std::expected<void, std::string> checkReadable(NSManagedObjectContext& context, const std::string& path,
                                               const std::string& storeName,
                                               const std::vector<std::string>& entities) {
    // Stops at the first entity that fails, and the message names the file, the store and that
    // entity.
    for (const auto& entity : entities) {
        NSFetchRequest request(entity);
        request.setPropertiesToFetch({"identifier"});
        // The callback does nothing but ask for more; reading every batch is the check itself.
        auto fetched = context.enumerateFetchRequest(request, 1024, [](auto&) { return true; });
        if (!fetched) {
            return std::unexpected(fmt::format("{}: the {} cannot be read ({} objects): {}", path, storeName,
                                               entity, VelloeHostStoreErrorText(fetched.error())));
        }
    }
    return {};
}

// One object of the list as JSON.
json listedObjectJSON(const VelloeListedObject& object) {
    // An object without an app link, such as an attachment, gets null rather than an empty string,
    // so a reader of the JSON can tell that there is none.
    return {{"store", object.store},
            {"kind", object.kind},
            {"title", object.title},
            {"identifier", object.identifier},
            {"searchIdentifier", object.searchIdentifier},
            {"appURL", object.appURL.empty() ? json(nullptr) : json(object.appURL)},
            {"depth", object.depth},
            {"pinned", object.pinned},
            {"locked", object.locked},
            {"inParentLoop", object.inParentLoop}};
}

// One object of the list as readable lines, with the store's heading when it starts a store.
std::string listedObjectText(const VelloeListedObject& object, std::string& store) {
    // `store` carries the name of the last heading from call to call and is updated here. The
    // heading is written only when the store changes, so objects must arrive grouped by store or
    // the headings would repeat.
    std::string out;
    if (object.store != store) {
        store = object.store;
        out += store == "modern" ? "Note store\n" : "HTML note store\n";
    }
    std::string flags;
    if (object.pinned)
        flags += " [pinned]";
    if (object.locked)
        flags += " [locked]";
    if (object.inParentLoop)
        flags += " [in a loop of parents]";
    // Depth d is indented by 2 + 2d spaces and its detail lines by four more: a note at depth 2
    // starts after 6 spaces, its id line after 10.
    out += fmt::format("{}{} \"{}\"{}\n", std::string(2 + object.depth * 2, ' '), object.kind,
                       VelloeHostEscapedText(object.title), flags);
    // Each of the names every program takes for the object.
    out += fmt::format("{}id:     {}\n", std::string(6 + object.depth * 2, ' '),
                       VelloeHostEscapedText(object.identifier));
    out += fmt::format("{}search: {}\n", std::string(6 + object.depth * 2, ' '), object.searchIdentifier);
    if (!object.appURL.empty())
        out += fmt::format("{}url:    {}\n", std::string(6 + object.depth * 2, ' '), object.appURL);
    return out;
}

} // namespace

std::shared_ptr<NSManagedObject> VelloeFindModernObject(NSManagedObjectContext& context,
                                                        const std::string& name) {
    return VelloeHostModernObjectNamed(context, name);
}

std::expected<void, std::string> VelloeCheckStoresReadable(VelloeStores& stores) {
    const std::filesystem::path directory = stores.directory;
    // Looks at the older store only if its context is open. The modern store is checked first, so
    // its error is the one returned if both are unreadable.
    return withContexts(
        stores,
        [&](NSManagedObjectContext& modern,
            NSManagedObjectContext* html) -> std::expected<void, std::string> {
            if (auto readable =
                    checkReadable(modern, (directory / kSVModernStoreFilename).string(), "note store",
                                  {kSVAccountEntityName, kSVFolderEntityName, kSVNoteEntityName,
                                   kSVAttachmentEntityName, kSVMediaEntityName});
                !readable) {
                return std::unexpected(readable.error());
            }
            if (html) {
                if (auto readable = checkReadable(
                        *html, (directory / kNFStoreFilename).string(), "HTML note store",
                        {NFEntityNameAccount, NFEntityNameFolder, NFEntityNameNote, NFEntityNameAttachment});
                    !readable) {
                    return std::unexpected(readable.error());
                }
            }
            return {};
        });
}

std::expected<void, std::string>
VelloeStreamObjects(VelloeStores& stores, const std::function<bool(const VelloeListedObject&)>& emit) {
    return withContexts(stores,
                        [&](NSManagedObjectContext& modern,
                            NSManagedObjectContext* html) -> std::expected<void, std::string> {
                            // `emit` runs inside the queues of the open contexts, so a slow
                            // receiver holds them for as long as it takes.
                            Lister lister(emit);
                            lister.listModern(modern);
                            if (html && !lister.stopped)
                                lister.listHTML(*html);
                            // Checked last, so the receiver may already have part of the list when
                            // this error comes back. Only a failed fetch of a modern folder's
                            // notes sets it, and a stop asked for by the receiver is not an error.
                            if (lister.failure)
                                return std::unexpected(fmt::format("{}: the note store cannot be read: {}",
                                                                   stores.directory, *lister.failure));
                            return {};
                        });
}

// Holds all objects at once and drops the error of a failed read; a caller that must tell an
// incomplete list from a whole one uses VelloeStreamObjects.
std::vector<VelloeListedObject> VelloeListObjects(VelloeStores& stores) {
    std::vector<VelloeListedObject> objects;
    (void)VelloeStreamObjects(stores, [&](const VelloeListedObject& object) {
        objects.push_back(object);
        return true;
    });
    return objects;
}

std::string VelloeFormatObjectList(const std::vector<VelloeListedObject>& objects, bool asJSON) {
    std::string out;
    // The writer appends to `out` by reference, so the whole list goes through the same code as a
    // streamed one and comes out the same.
    VelloeObjectListWriter writer(asJSON, [&](std::string_view text) { out += text; });
    for (auto& object : objects)
        writer.add(object);
    writer.finish();
    return out;
}

VelloeObjectListWriter::VelloeObjectListWriter(bool json, std::function<void(std::string_view)> write)
    : _json(json), _write(std::move(write)) {
}

// Writes each object at once and keeps only the count and the last store's name, so a list of any
// length can be streamed. In JSON the opening bracket comes with the first element and the closing
// one from finish(), so the output is not valid JSON until finish() has run.
void VelloeObjectListWriter::add(const VelloeListedObject& object) {
    if (!_json) {
        _write(listedObjectText(object, _store));
    } else {
        // An element of the array as the whole array's text would indent it: two more spaces.
        std::string element = VelloeHostJSONText(listedObjectJSON(object), VelloeHostJSONKeys::sorted);
        // The final newline is dropped so that the comma of the next element, or the newline and
        // bracket from finish(), follows the brace directly.
        if (!element.empty() && element.back() == '\n')
            element.pop_back();
        // The separator goes before an element, not after it, because a streamed list does not
        // know which one is last. Two objects give "[", the first, ",", the second and then "]".
        std::string indented = _count ? ",\n  " : "[\n  ";
        // Each newline in the element is layout, since JSON writes a newline within a string as an
        // escape, so the added spaces cannot change a value.
        for (char c : element) {
            indented += c;
            if (c == '\n')
                indented += "  ";
        }
        _write(indented);
    }
    ++_count;
}

// To be called once, after the last add(). An empty list still gives complete output: "[]" as
// JSON, or a sentence as text.
void VelloeObjectListWriter::finish() {
    if (_json)
        _write(_count ? "\n]\n" : "[]\n");
    else if (!_count)
        _write("The store holds no objects.\n");
}

std::expected<std::string, std::string> VelloeShowObject(VelloeStores& stores, const std::string& name,
                                                         bool asJSON) {
    // The modern store is asked first; the older one is opened only for a name the modern store
    // does not hold, so a damaged older file costs only what lives there.
    std::optional<NSURL> appURL;
    // A name with the app's scheme that does not parse as a URL leaves `appURL` empty and is then
    // looked up like any other name.
    if (name.starts_with(kSVAppURLScheme + ":"))
        appURL = NSURL::URLWithString(name);
    // Returns the finished Details by value, so only plain strings and JSON leave the context's
    // queue and no managed object does.
    auto describeFound = [](const std::shared_ptr<NSManagedObject>& object) {
        Details details;
        if (!object || !describe(object, details))
            return std::optional<Details>();
        return std::optional<Details>(std::move(details));
    };
    auto modern = stores.modern->managedObjectContext();
    std::optional<Details> found =
        modern->performAndWait([&] { return describeFound(VelloeHostModernObjectNamed(*modern, name)); });
    // An app link says which store it belongs to, so the older store is tried only for links to
    // its notes or folders. A name that is not a link could belong to either.
    const bool olderName = !appURL ||
                           SVAppURLUtilities::objectIDURIRepresentationForHTMLNoteMentionedInURL(*appURL) ||
                           SVAppURLUtilities::objectIDURIRepresentationForHTMLFolderMentionedInURL(*appURL);
    if (!found && olderName && !name.empty()) {
        // A failure to open the older store is returned as the error, in place of "nothing named".
        // Opening can also succeed without giving a context, which is why the context is tested
        // next.
        if (auto opened = VelloeOpenOlderStore(stores); !opened)
            return std::unexpected(opened.error());
        if (auto html = stores.htmlContext) {
            found = html->performAndWait([&] {
                std::shared_ptr<NSManagedObject> object;
                if (appURL) {
                    // The link is read as a note first and as a folder only if that gives nothing.
                    // If neither fits, `object` stays null and the name counts as not found.
                    auto uri = SVAppURLUtilities::objectIDURIRepresentationForHTMLNoteMentionedInURL(*appURL);
                    if (!uri)
                        uri =
                            SVAppURLUtilities::objectIDURIRepresentationForHTMLFolderMentionedInURL(*appURL);
                    if (uri)
                        object = objectForURI(html.get(), *uri);
                } else if (name.starts_with("x-coredata:")) {
                    // A Core Data object URI is resolved directly; anything else is taken as an
                    // identifier of a note, folder, account or attachment.
                    object = objectForURI(html.get(), name);
                } else {
                    object = htmlObjectWithIdentifier(html.get(), name);
                }
                return describeFound(object);
            });
        }
    }
    if (!found)
        return std::unexpected(VelloeHostNothingNamed("object", name));
    if (asJSON) {
        // "text" appears only if there are lines to show, while "attachments" is always there, as
        // an empty array if need be.
        auto structured = found->structured;
        if (!found->text.empty())
            structured["text"] = found->text;
        structured["attachments"] = found->attachments;
        return VelloeHostJSONText(structured, VelloeHostJSONKeys::sorted);
    }
    std::string out;
    // Pads names to 11 characters plus a space, so values line up from the 13th column. The
    // longest name, "identifier", has 10; a row name longer than 11 would push its own value out
    // of line.
    for (auto& [field, value] : found->fields)
        out += fmt::format("{:<11} {}\n", field, VelloeHostEscapedText(value));
    if (!found->text.empty()) {
        out += "text:\n";
        for (auto& line : found->text)
            out += "  " + VelloeHostEscapedText(line) + "\n";
    }
    if (!found->attachments.empty()) {
        out += "attachments:\n";
        for (auto& line : found->attachments)
            out += "  " + VelloeHostEscapedText(line) + "\n";
    }
    return out;
}
