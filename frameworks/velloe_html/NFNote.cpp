/*
 * Reads and writes a note whose HTML lives in a separate body object, reached through the "body"
 * relationship. Titles, the info line and the search text all derive from plainText(), which
 * parses the HTML anew on each call, so callers in a loop pay for each parse. Writing HTML through
 * the note also stamps its modification date, which writing to the body directly does not.
 */
#include "velloe_html/NFNote.h"
#include "coredata/CoreData.h"
#include "foundation/NSBundle.h"
#include "foundation/NSString.h"
#include "foundation/NSUUID.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFAttachment.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFHTMLText.h"
#include "velloe_html/NFPersistenceManager.h"
#include <fmt/format.h>

namespace {

// Splits at "\n" and trims each piece, so "  Milk \r\n\n Eggs" gives "Milk" and "Eggs"; the
// carriage return goes with the white space.
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    for (auto& line : NSString::componentsSeparatedByString(text, "\n")) {
        auto trimmed = NSString::stringByTrimmingCharactersInSet(
            line, NSCharacterSet::whitespaceAndNewlineCharacterSet());
        if (!trimmed.empty())
            lines.push_back(trimmed);
    }
    return lines;
}

} // namespace

std::string NFPlainTextFromHTML(const std::string& html) {
    return NFTextFromHTML(html, NFHTMLTextStyle::Plain);
}

std::string NFNoteBody::htmlString() const {
    return stringValueForKey("htmlString").value_or("");
}
void NFNoteBody::setHtmlString(const std::string& html) {
    setValue(html, "htmlString");
}
std::shared_ptr<NFNote> NFNoteBody::owner() const {
    return relatedObject<NFNote>("note");
}

std::shared_ptr<NFNote> NFNote::noteWithIdentifier(const std::string& identifier,
                                                   NSManagedObjectContext& context) {
    if (identifier.empty())
        return nullptr;
    NSFetchRequest request(NFEntityNameNote);
    request.setPredicate(NSPredicate::keyPathEquals("identifier", identifier));
    request.setFetchLimit(1);
    auto result = context.fetch<NFNote>(request);
    return result && !result->empty() ? result->front() : nullptr;
}

std::shared_ptr<NFNote> NFNote::newNoteInFolder(const std::shared_ptr<NFFolder>& folder) {
    auto context = folder ? folder->managedObjectContext() : nullptr;
    if (!context)
        return nullptr;
    auto note = context->insertNewObject<NFNote>(NFEntityNameNote);
    if (!note)
        return nullptr;
    // The note is inserted into the folder's own context first, because a relationship can't join
    // objects of different contexts.
    note->setFolder(folder);
    return note;
}

void NFNote::awakeFromInsert() {
    setValue(NSUUID().UUIDString(), "identifier");
    // One reading of the clock serves both dates, so a new note starts with them equal.
    auto now = NSDate::now();
    setValue(now, "creationDate");
    setValue(now, "modificationDate");
    // The body is made along with the note. If that fails the note stays without one: htmlString()
    // then reads as empty, and setHtmlString() tries again.
    if (auto context = managedObjectContext()) {
        if (auto body = context->insertNewObject<NFNoteBody>(NFEntityNameNoteBody)) {
            setRelatedObject("body", body);
        }
    }
}

std::string NFNote::identifier() const {
    return stringValueForKey("identifier").value_or("");
}
void NFNote::setIdentifier(const std::string& identifier) {
    setValue(identifier, "identifier");
}

std::string NFNote::title() const {
    auto stored = stringValueForKey("title").value_or("");
    if (!stored.empty())
        return stored;
    // Without a stored title the first line of text stands in. It is not written back, so it
    // follows later edits of the HTML.
    auto lines = nonEmptyLines(plainText());
    return lines.empty() ? std::string() : lines.front();
}
void NFNote::setTitle(const std::string& title) {
    setValue(title, "title");
}

std::optional<NSDate> NFNote::creationDate() const {
    return dateValueForKey("creationDate");
}
void NFNote::setCreationDate(std::optional<NSDate> date) {
    // No date is stored as an empty NSAny, which clears the attribute.
    setValue(date ? NSAny(*date) : NSAny(), "creationDate");
}
std::optional<NSDate> NFNote::modificationDate() const {
    return dateValueForKey("modificationDate");
}
void NFNote::setModificationDate(std::optional<NSDate> date) {
    setValue(date ? NSAny(*date) : NSAny(), "modificationDate");
}

std::shared_ptr<NFFolder> NFNote::folder() const {
    return relatedObject<NFFolder>("folder");
}
void NFNote::setFolder(const std::shared_ptr<NFFolder>& folder) {
    setRelatedObject("folder", folder);
}
std::shared_ptr<NFAccount> NFNote::account() const {
    // A note has no account link of its own: moving it to another folder can change its account,
    // and without a folder it has none.
    auto folder = this->folder();
    return folder ? folder->account() : nullptr;
}

std::shared_ptr<NFNoteBody> NFNote::body() const {
    return relatedObject<NFNoteBody>("body");
}

std::string NFNote::htmlString() const {
    auto body = this->body();
    return body ? body->htmlString() : std::string();
}

void NFNote::setHtmlString(const std::string& html) {
    auto body = this->body();
    // A missing body is made here before the text is set. If none can be made, the call returns
    // with neither the HTML nor the date changed.
    if (!body) {
        auto context = managedObjectContext();
        body = context ? context->insertNewObject<NFNoteBody>(NFEntityNameNoteBody) : nullptr;
        if (!body)
            return;
        setRelatedObject("body", body);
    }
    body->setHtmlString(html);
    // Stamped even when the HTML is the same as before. Code that carries over an older date has
    // to call setModificationDate() after this, or the date is overwritten.
    setModificationDate(NSDate::now());
}

std::string NFNote::plainText() const {
    return NFPlainTextFromHTML(htmlString());
}

std::vector<std::shared_ptr<NFAttachment>> NFNote::attachments() const {
    auto attachments = relatedObjects<NFAttachment>("attachments");
    std::erase_if(attachments, [](const auto& attachment) { return attachment->isDeleted(); });
    return attachments;
}

std::string NFNote::contentInfoText() const {
    auto lines = nonEmptyLines(plainText());
    auto title = this->title();
    // Skips the first line when it is the title already shown. For the lines "Groceries" and
    // "Milk" without a stored title, title() is "Groceries" and the answer is "Milk"; with the
    // stored title "Shopping" it is "Groceries".
    size_t start = !lines.empty() && lines.front() == title ? 1 : 0;
    if (start < lines.size())
        return lines[start];
    // Reached when there is no text beyond the title. Attachments marked deleted are not counted;
    // three others give "3 attachments" in English.
    auto count = attachments().size();
    if (count > 0) {
        return count == 1
                   ? NSLocalizedString("1 attachment", "content info of a note with one attachment")
                   : fmt::format("{} {}", count, NSLocalizedString("attachments", "content info of a note"));
    }
    return NSLocalizedString("No additional text", "content info of a note with nothing but a title");
}

std::string NFNote::searchableString() {
    auto text = plainText();
    // Reads the stored title, not title(), whose fallback line is part of the text anyway.
    auto title = stringValueForKey("title").value_or("");
    // A title that begins the text is not repeated: "Milk" with "Milk\nEggs" gives the text alone,
    // while "Shopping" gives "Shopping\nMilk\nEggs".
    if (title.empty() || text.starts_with(title))
        return text;
    return text.empty() ? title : title + "\n" + text;
}

std::string NFNote::description() const {
    auto objectID = this->objectID();
    return fmt::format("<NFNote: {} {}>", identifier(), objectID ? objectID->URIRepresentation() : "");
}

bool NFNote::sv_isHiddenFromWidgets() const {
    if (isDeleted() || !managedObjectContext())
        return true;
    auto folder = this->folder();
    // A note without a folder is hidden; otherwise the answer comes from the folder, which asks
    // its account in turn.
    return !folder || folder->sv_isHiddenFromWidgets();
}
