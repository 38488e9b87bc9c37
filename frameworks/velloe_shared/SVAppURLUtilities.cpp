/*
 * Builds and reads the app's own links, which carry either a note identifier or an object ID URI
 * as their one query item. Each making method checks its object first and then hands host and item
 * to makeURL, while the reading methods go through strictValue, which refuses whatever departs
 * from the exact form. Object ID URIs pass isObjectIDURIString in both directions, so a malformed
 * one is neither written nor accepted. The isShow methods ask the same readers, so they answer
 * true just when the matching value can be read.
 */
#include "velloe_shared/SVAppURLUtilities.h"
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVObjectIDKinds.h"
#include <cctype>
#include <vector>

namespace {

const std::string kShowNoteHost = "showNote";
const std::string kShowFolderHost = "showFolder";
const std::string kShowHTMLNoteHost = "showHTMLNote";
const std::string kShowHTMLFolderHost = "showHTMLFolder";
const std::string kShowDefaultFolderHost = "showDefaultFolder";
const std::string kShowFolderListHost = "showFolderList";
const std::string kIdentifierItem = "identifier";
const std::string kObjectIDItem = "objectID";
const std::string kObjectIDURIPrefix = "x-coredata://";

std::optional<NSURL> makeURL(const std::string& host, std::optional<NSURLQueryItem> item) {
    NSURLComponents components;
    components.setScheme(kSVAppURLScheme);
    components.setHost(host);
    if (item)
        components.setQueryItems(std::vector<NSURLQueryItem>{*item});
    return components.URL();
}

// The single query value of a URL of this scheme and host, or nullopt when the URL is anything
// else. `item` empty: the URL must have no query at all (the value answered is then "").
std::optional<std::string> strictValue(const NSURL& url, const std::string& host, const std::string& item) {
    const std::string& text = url.absoluteString();
    const std::string prefix = kSVAppURLScheme + "://" + host;
    // The raw text is compared first, so a scheme or host written in another case is refused
    // before parsing.
    if (text.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    auto components = NSURLComponents::componentsWithString(text);
    if (!components || components->scheme() != kSVAppURLScheme || components->percentEncodedHost() != host ||
        components->percentEncodedUser() || components->percentEncodedPassword() || components->port() ||
        !components->percentEncodedPath().empty() || components->percentEncodedFragment()) {
        return std::nullopt;
    }
    auto items = components->queryItems();
    if (item.empty()) {
        // A query that is present but holds no items is refused too; there must be none.
        if (items)
            return std::nullopt;
        return std::string();
    }
    if (!items || items->size() != 1)
        return std::nullopt;
    const NSURLQueryItem& only = items->front();
    // A missing value and an empty one are both refused, so a caller that named an item never gets
    // an empty string back.
    if (only.name != item || !only.value || only.value->empty())
        return std::nullopt;
    return only.value;
}

std::optional<std::string> permanentURI(const NSManagedObject& object) {
    auto objectID = object.objectID();
    // Core Data replaces a temporary ID when the object is first saved, so a link made from one
    // would soon name nothing.
    if (!objectID || objectID->isTemporaryID())
        return std::nullopt;
    return objectID->URIRepresentation();
}

bool isModernFolderOrAccountEntity(const std::string& entityName) {
    return entityName == kSVFolderEntityName || entityName == kSVAccountEntityName;
}

} // namespace

bool SVAppURLUtilities::isObjectIDURIString(const std::string& text, std::string* entityName) {
    // Text shorter than the prefix simply compares unequal, so the substr below starts within the
    // text.
    if (text.compare(0, kObjectIDURIPrefix.size(), kObjectIDURIPrefix) != 0)
        return false;
    std::string rest = text.substr(kObjectIDURIPrefix.size());
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept, so a trailing or doubled slash makes a fourth part and fails the count
    // of three below.
    for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', start)) {
        parts.push_back(rest.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(rest.substr(start));
    // The length is tested besides the parse, so another spelling is refused even if the parser
    // would take it.
    if (parts.size() != 3 || !NSUUID::fromString(parts[0]) || parts[0].size() != 36)
        return false;
    if (parts[1].empty())
        return false;
    for (char c : parts[1]) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    }
    const std::string& key = parts[2];
    // The key is p and 1 to 19 digits without a leading zero: p12 passes, while p, p0 and p007
    // fail.
    if (key.size() < 2 || key.size() > 20 || key[0] != 'p' || key[1] == '0')
        return false;
    for (size_t i = 1; i < key.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(key[i])))
            return false;
    }
    // Nineteen digits may exceed a signed 64-bit integer. Both strings have the same length here,
    // so comparing them as text orders them as numbers: a key ending in 5807 at the limit passes,
    // one ending in 5808 fails.
    if (key.size() == 20 && key.substr(1) > "9223372036854775807")
        return false;
    // Written on success alone; after false the caller's string is as it was.
    if (entityName)
        *entityName = parts[1];
    return true;
}

// --- making
// ---------------------------------------------------------------------------------------------------

std::optional<NSURL> SVAppURLUtilities::appURLForNote(const SVNote& note) {
    // No object ID is needed, so a note that has not been saved yet can be linked as long as it
    // has an identifier.
    std::string identifier = note.identifier();
    if (identifier.empty())
        return std::nullopt;
    return makeURL(kShowNoteHost, NSURLQueryItem{kIdentifierItem, identifier});
}

std::optional<NSURL> SVAppURLUtilities::appURLForHTMLNote(const NSManagedObject& htmlNote) {
    auto objectID = htmlNote.objectID();
    // Only the store kind is tested, not whether the object is a note; choosing between this and
    // appURLForHTMLFolder is the caller's part.
    if (!objectID || sv_isModernObjectType(*objectID))
        return std::nullopt;
    auto uri = permanentURI(htmlNote);
    if (!uri || !isObjectIDURIString(*uri))
        return std::nullopt;
    return makeURL(kShowHTMLNoteHost, NSURLQueryItem{kObjectIDItem, *uri});
}

std::optional<NSURL> SVAppURLUtilities::appURLForFolder(const NSManagedObject& folderOrAccount) {
    // The C++ class decides here, whereas the reader goes by the entity name inside the URI.
    if (!dynamic_cast<const SVFolder*>(&folderOrAccount) &&
        !dynamic_cast<const SVAccount*>(&folderOrAccount)) {
        return std::nullopt;
    }
    auto uri = permanentURI(folderOrAccount);
    if (!uri || !isObjectIDURIString(*uri))
        return std::nullopt;
    return makeURL(kShowFolderHost, NSURLQueryItem{kObjectIDItem, *uri});
}

std::optional<NSURL> SVAppURLUtilities::appURLForHTMLFolder(const NSManagedObject& htmlFolderOrAccount) {
    auto objectID = htmlFolderOrAccount.objectID();
    if (!objectID || sv_isModernObjectType(*objectID))
        return std::nullopt;
    auto uri = permanentURI(htmlFolderOrAccount);
    if (!uri || !isObjectIDURIString(*uri))
        return std::nullopt;
    return makeURL(kShowHTMLFolderHost, NSURLQueryItem{kObjectIDItem, *uri});
}

NSURL SVAppURLUtilities::appURLForDefaultFolder() {
    // Without an item the URL gets no query, which isShowDefaultFolderURL insists on. If no URL
    // can be formed, the result is an empty NSURL.
    return makeURL(kShowDefaultFolderHost, std::nullopt).value_or(NSURL());
}

NSURL SVAppURLUtilities::appURLForFolderList() {
    return makeURL(kShowFolderListHost, std::nullopt).value_or(NSURL());
}

// --- reading
// -----------------------------------------------------------------------------------------------------

std::optional<std::string> SVAppURLUtilities::noteIdentifierMentionedInURL(const NSURL& url) {
    // The identifier is handed back without a check of its form; it is only known to be non-empty.
    return strictValue(url, kShowNoteHost, kIdentifierItem);
}

std::optional<std::string>
SVAppURLUtilities::objectIDURIRepresentationForFolderMentionedInURL(const NSURL& url) {
    auto uri = strictValue(url, kShowFolderHost, kObjectIDItem);
    std::string entity;
    // The order matters: entity is filled by isObjectIDURIString and is meaningful only once that
    // has answered true.
    if (!uri || !isObjectIDURIString(*uri, &entity) || !isModernFolderOrAccountEntity(entity))
        return std::nullopt;
    return uri;
}

std::optional<std::string>
SVAppURLUtilities::objectIDURIRepresentationForHTMLNoteMentionedInURL(const NSURL& url) {
    auto uri = strictValue(url, kShowHTMLNoteHost, kObjectIDItem);
    // Unlike the folder reader, this accepts whatever entity name the URI carries.
    if (!uri || !isObjectIDURIString(*uri))
        return std::nullopt;
    return uri;
}

std::optional<std::string>
SVAppURLUtilities::objectIDURIRepresentationForHTMLFolderMentionedInURL(const NSURL& url) {
    auto uri = strictValue(url, kShowHTMLFolderHost, kObjectIDItem);
    if (!uri || !isObjectIDURIString(*uri))
        return std::nullopt;
    return uri;
}

bool SVAppURLUtilities::isShowNoteURL(const NSURL& url) {
    return noteIdentifierMentionedInURL(url).has_value();
}
bool SVAppURLUtilities::isShowHTMLNoteURL(const NSURL& url) {
    return objectIDURIRepresentationForHTMLNoteMentionedInURL(url).has_value();
}
bool SVAppURLUtilities::isShowFolderURL(const NSURL& url) {
    return objectIDURIRepresentationForFolderMentionedInURL(url).has_value();
}
bool SVAppURLUtilities::isShowHTMLFolderURL(const NSURL& url) {
    return objectIDURIRepresentationForHTMLFolderMentionedInURL(url).has_value();
}
bool SVAppURLUtilities::isShowDefaultFolderURL(const NSURL& url) {
    // The empty item name asks strictValue for a URL without a query; its answer is then an empty
    // string, which still counts as a value.
    return strictValue(url, kShowDefaultFolderHost, {}).has_value();
}
bool SVAppURLUtilities::isShowFolderListURL(const NSURL& url) {
    return strictValue(url, kShowFolderListHost, {}).has_value();
}

std::shared_ptr<NSPredicate> SVAppURLUtilities::predicateForNoteMentionedInURL(const NSURL& url) {
    auto identifier = noteIdentifierMentionedInURL(url);
    if (!identifier)
        return nullptr;
    return SVNote::predicateForNoteWithIdentifier(*identifier);
}

// The constants SVAppURLUtilities.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVAppURLScheme = "velloe";
