/*
 * Turns the JSON text of a fixture into checked structures of accounts, folders, notes and
 * attachments, or into one error line that names the place of the first fault met. The text is
 * checked for nesting and syntax first; then a Reader descends through it, cutting the lists that
 * can grow long out of the text piece by piece and parsing the other members into small trees.
 * Helpers for single fields refuse a wrong type or an unknown key by throwing, and the parse entry
 * point turns that exception into the returned error. Identifiers are gathered in one set during a
 * read, so a repeat is found across both kinds of account. Media files are only checked and
 * measured while parsing; their bytes are read later, through a separate function that applies the
 * same size limit.
 */
#include "VelloeStoreFixture.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSON.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSString.h"
#include "foundation/NSURL.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVDrawing.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVJSONCursor.h"
#include "velloe_shared/TTParagraphStyle.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using json = NSJSONValue;

namespace {

// Media files bigger than this are refused before they are read.
constexpr uintmax_t kMaximumMediaFileSize = 64ull * 1024 * 1024;

// The check while parsing and the later read both take their options from here, so they share one
// size limit and differ only in whether a link is followed.
NSPlainFileReadingOptions fixtureMediaReading(bool followsLinks) {
    NSPlainFileReadingOptions options;
    options.maximumLength = kMaximumMediaFileSize;
    options.followsLinks = followsLinks;
    return options;
}

// A media file the reading refused, in the fixture's words, with the reading's own.
std::string fixtureMediaRefusal(const std::string& name, const NSError& error) {
    const std::string reason = NSFileErrorReason(error);
    // A folder and any other thing that is not a plain file get the same wording; the reason in
    // brackets tells them apart.
    switch (NSPlainFileRefusalOf(error)) {
    case NSPlainFileRefusal::TooLarge:
        return fmt::format("media file \"{}\" is too large ({})", name, reason);
    case NSPlainFileRefusal::Folder:
    case NSPlainFileRefusal::NotAFile:
        return fmt::format("media file \"{}\" is not a file ({})", name, reason);
    // A file that has vanished since the fixture was parsed also ends up here when its bytes are
    // read; during parsing, media() words a missing file itself before it calls this.
    default:
        return fmt::format("media file \"{}\" cannot be read ({})", name, reason);
    }
}

// Thrown inside this file only, caught by VelloeParseFixture.
struct FixtureFailure {
    // The path of the faulty member as the user would follow it, such as
    // accounts[0].folders[2].title; empty when the fault concerns the whole text.
    std::string place;
    // The fault in words, without the place or the file name, which are put in front when the
    // exception is caught.
    std::string what;
};

// Being noreturn, it lets a caller go on after a check as if the value were good, and lets a chain
// of type names end in a refusal without a result.
[[noreturn]] void fail(const std::string& place, const std::string& what) {
    throw FixtureFailure{place, what};
}

// At the root the place is empty and the key stands alone, so accounts does not come out as
// .accounts; below it, accounts[0] and name give accounts[0].name.
std::string join(const std::string& place, const std::string& key) {
    return place.empty() ? key : place + "." + key;
}
// The index counts from 0, as the lists are walked: accounts[0] with the key folders and index 2
// gives accounts[0].folders[2].
std::string indexed(const std::string& place, const std::string& key, size_t index) {
    return fmt::format("{}[{}]", join(place, key), index);
}

// Worded to follow "found" in the messages; the kinds of number the JSON library tells apart all
// fall to the default and read as "a number".
const char* typeName(const json& value) {
    switch (value.type()) {
    case json::Type::object:
        return "an object";
    case json::Type::array:
        return "a list";
    case json::Type::string:
        return "a text";
    case json::Type::boolean:
        return "true or false";
    case json::Type::null:
        return "null";
    default:
        return "a number";
    }
}

// Called before the members of an object are read, so that a misspelt optional key is refused
// rather than passed over as absent. The place of a wrong type is the object itself, that of an
// unknown key is the key within it.
void requireObject(const json& value, const std::string& place, const std::set<std::string>& allowed) {
    if (!value.isObject())
        fail(place, fmt::format("expected an object, found {}", typeName(value)));
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!allowed.contains(it.key()))
            fail(join(place, it.key()), "unknown field");
    }
}

// The pointer leads into the object and holds only while that object lives unchanged. A member
// written as null is present, not absent: "title": null gives a pointer here and is then refused
// as no text.
const json* field(const json& object, const std::string& key) {
    auto it = object.find(key);
    return !it ? nullptr : &*it;
}

// An absent optional text and one given as "" both come back empty, so a caller that must tell
// them apart asks field() as well. An empty text is refused only when it is required and
// allowEmpty is false; a paragraph's text passes both flags, because the key must be there but an
// empty line is allowed.
std::string stringField(const json& object, const std::string& key, const std::string& place, bool required,
                        bool allowEmpty = false) {
    const json* value = field(object, key);
    if (!value) {
        if (required)
            fail(join(place, key), "missing");
        return {};
    }
    if (!value->isString())
        fail(join(place, key), fmt::format("expected a text, found {}", typeName(*value)));
    auto text = value->get<std::string>();
    // Checked before the text is used any further, since names, tags and paragraphs are later
    // searched or converted on the assumption that they are UTF-8.
    if (!NSIsValidUTF8(text))
        fail(join(place, key), "not valid UTF-8");
    if (required && !allowEmpty && text.empty())
        fail(join(place, key), "must not be empty");
    return text;
}

// An absent member reads as false. The numbers 0 and 1 and the texts "true" and "false" are
// refused, not converted.
bool boolField(const json& object, const std::string& key, const std::string& place) {
    const json* value = field(object, key);
    if (!value)
        return false;
    if (!value->isBoolean())
        fail(join(place, key), fmt::format("expected true or false, found {}", typeName(*value)));
    return value->get<bool>();
}

// Nothing comes back only when the member is absent; an empty or malformed date is refused. A
// caller that needs the date therefore only has to test for the missing case.
std::optional<NSDate> dateField(const json& object, const std::string& key, const std::string& place) {
    if (!field(object, key))
        return std::nullopt;
    auto text = stringField(object, key, place, true);
    auto date = NSDate::fromISO8601(text);
    if (!date)
        fail(join(place, key),
             fmt::format("\"{}\" is not an ISO 8601 date such as 2024-03-05T14:07:09Z", text));
    return date;
}

// An absent list reads as an empty one, which saves callers a test. Where the list is compulsory,
// as with paragraphs, pages, strokes and rows, the caller asks field() first so that the message
// can say it is missing.
const json& arrayField(const json& object, const std::string& key, const std::string& place) {
    // The result is a reference, so the empty list must outlive the call; being static and const,
    // one instance serves all callers.
    static const json empty = json::array();
    const json* value = field(object, key);
    if (!value)
        return empty;
    if (!value->isArray())
        fail(join(place, key), fmt::format("expected a list, found {}", typeName(*value)));
    return *value;
}

// A fixture's text, checked to be JSON before it is taken apart: the lists that grow with what a
// fixture holds (accounts, folders, notes, activity records) are read element by element where
// they stand in the text, and everything else a member at a time, so that no tree of the whole
// file is built beside it.
class FixtureText : SVJSONCursor {
public:
    using SVJSONCursor::SVJSONCursor;

    // Hands on each member of the object `piece` holds: its key and the text of its value.
    template <class Visit> static void members(std::string_view piece, Visit&& visit) {
        FixtureText cursor(piece);
        if (!cursor.take('{'))
            unreadable();
        // An empty object is settled before the loop, because the loop begins by reading a key and
        // would refuse the closing brace.
        if (cursor.take('}'))
            return;
        // A comma leads back to another key, so a trailing comma would be refused there. Each
        // value is handed on before the next key is read, which lets the visitor refuse the
        // fixture at the first bad member.
        do {
            std::string key = cursor.key();
            if (!cursor.take(':'))
                unreadable();
            visit(std::move(key), cursor.value());
        } while (cursor.take(','));
        if (!cursor.take('}'))
            unreadable();
    }
    // Hands on the text of each element of the list `piece` holds, with its place in the list.
    template <class Visit> static void elements(std::string_view piece, Visit&& visit) {
        FixtureText cursor(piece);
        if (!cursor.take('['))
            unreadable();
        // As with an empty object, an empty list must be recognized before the loop asks for a
        // first value.
        if (cursor.take(']'))
            return;
        size_t index = 0;
        do {
            // The text handed on is a view into the list being walked, not a copy, so a visitor
            // that keeps it must not outlive the fixture's text.
            visit(cursor.value(), index++);
        } while (cursor.take(','));
        if (!cursor.take(']'))
            unreadable();
    }
    // The text of a value, parsed.
    static json parsed(std::string_view piece) {
        // This builds a tree of the whole piece, so it is meant for small members and single
        // records; the long lists go through elements() instead.
        auto value = json::parse(piece);
        if (!value)
            unreadable();
        return std::move(*value);
    }
    // The first character of a value's text.
    static char opening(std::string_view piece) {
        // Leading space is skipped on a cursor of its own, so the piece itself is unchanged. For a
        // piece that is blank the answer is a zero character, which matches neither of the
        // brackets callers compare with.
        FixtureText cursor(piece);
        cursor.skipSpace();
        return cursor.atEnd() ? '\0' : piece[cursor._at];
    }

private:
    // Reads the key into a string of its own, while value() hands on the raw text; the key has to
    // be compared with plain names, the value may be taken apart later.
    std::string key() {
        skipSpace();
        std::string key;
        if (!string(key))
            unreadable();
        return key;
    }
    // Space is skipped before the start is noted, and the value is passed over without being
    // parsed. For " [1, 2], 3" the view is "[1, 2]", and the cursor is left at the comma that
    // members() and elements() look for.
    std::string_view value() {
        skipSpace();
        const size_t start = _at;
        if (!skipValue())
            unreadable();
        return _bytes.substr(start, _at - start);
    }
    // Not met in text the JSON library has checked.
    [[noreturn]] static void unreadable() { fail("", "the JSON cannot be read"); }
};

// An object of the fixture as it is checked: its members parsed, but for those that hold long
// lists, which stand there as empty lists and are kept as their text.
struct ObjectPiece {
    // Holds every member's key, so requireObject() can check the names and arrayField() the types.
    // A long list shows up here as an empty list, which means that its size must not be read from
    // this tree.
    json value;
    // The long lists by key, as views into the fixture's text; the text must outlive this object.
    std::vector<std::pair<std::string, std::string_view>> lists;

    // The list keys say which members may be held back as text. One of them that does not open
    // with a bracket is parsed like the rest, so "folders": 5 lands in the tree as a number and is
    // refused by the type check with its real type.
    ObjectPiece(std::string_view piece, std::initializer_list<std::string_view> listKeys) {
        if (FixtureText::opening(piece) != '{') {
            value = FixtureText::parsed(piece); // no object: refused by what expects one
            return;
        }
        value = json::object();
        // A key given twice keeps its first place and its last value, as the JSON library reads it.
        FixtureText::members(piece, [&](std::string key, std::string_view text) {
            // Without this, {"notes": [1], "notes": "x"} would keep the first list beside the
            // later text. Dropping the earlier entry leaves the tree and the lists in agreement on
            // the last value.
            std::erase_if(lists, [&](const auto& list) { return list.first == key; });
            if (FixtureText::opening(text) == '[' &&
                std::find(listKeys.begin(), listKeys.end(), key) != listKeys.end()) {
                // The empty list is set before the key is moved away in the next statement; the
                // other order would file it under a moved-from name.
                value[key] = json::array();
                lists.emplace_back(std::move(key), text);
            } else {
                value[key] = FixtureText::parsed(text);
            }
        });
    }
    // Nothing comes back both for an absent key and for one whose value is no list. Callers run
    // arrayField() on the tree first, which refuses the second case, so that what remains is a
    // member left out.
    std::optional<std::string_view> list(std::string_view key) const {
        for (const auto& [name, text] : lists) {
            if (name == key)
                return text;
        }
        return std::nullopt;
    }
};

// Hands on the text of each element of the list `key` of `object`, with its place in the list;
// a member that is no list is refused.
template <class Visit>
void forEachElement(const ObjectPiece& object, const std::string& key, const std::string& place,
                    Visit&& visit) {
    (void)arrayField(object.value, key, place);
    // The type check above has passed by now, so a missing text simply means no elements, and the
    // visitor is not called.
    if (auto text = object.list(key))
        FixtureText::elements(*text, visit);
}

// Reads one fixture from the root down, depth first, and stops at the first fault through an
// exception. A reader serves one fixture: the identifiers it has seen stay with it, so a second
// read of the same text would find them all used.
class Reader {
public:
    explicit Reader(std::filesystem::path baseDirectory) : _base(std::move(baseDirectory)) {}

    VelloeFixture read(std::string_view text) {
        VelloeFixture fixture;
        // The JSON library passes over a byte order mark at the start; so does the cursor.
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        // Only accounts are held back as text here. The older store's accounts are parsed into the
        // tree as a whole and read from it further down.
        const ObjectPiece object(text, {"accounts"});
        const json& root = object.value;
        // Runs before the lists are walked, so a root that is no object, or that has an unknown
        // key, is refused before an account is read.
        requireObject(root, "", {"accounts", "htmlAccounts", "comment"});
        if (const json* comment = field(root, "comment"); comment && !comment->isString())
            fail("comment", "expected a text");
        // Accounts are built in the order of the fixture, and each piece is taken apart and
        // released before the next one, so the parsed members of two accounts do not stand side by
        // side.
        forEachElement(object, "accounts", "", [&](std::string_view piece, size_t i) {
            fixture.accounts.push_back(account(piece, indexed("", "accounts", i)));
        });
        const json& htmlAccounts = arrayField(root, "htmlAccounts", "");
        for (size_t i = 0; i < htmlAccounts.size(); ++i) {
            fixture.htmlAccounts.push_back(htmlAccount(htmlAccounts[i], indexed("", "htmlAccounts", i)));
        }
        // An absent list and an empty one count alike here: one account of either kind is enough,
        // and {"accounts": []} alone is refused.
        if (fixture.accounts.empty() && fixture.htmlAccounts.empty())
            fail("accounts", "the fixture names no account");
        // A store has one local account: a second one would be loaded into
        // the first, its name lost, without a word.
        refuseASecondOf(fixture.accounts, VelloeFixtureAccount::Type::Local, "local");
        // The two kinds are counted apart, so a fixture may have one local account in each list.
        refuseASecondOf(fixture.htmlAccounts, VelloeFixtureHTMLAccount::Type::Local, "local");
        return fixture;
    }

private:
    template <class Account>
    void refuseASecondOf(const std::vector<Account>& accounts, typename Account::Type type,
                         const char* kind) {
        // Points into the vector, which does not change during the loop. It is kept so that the
        // message can give the place of the first account as well as that of the second.
        const Account* first = nullptr;
        for (const auto& account : accounts) {
            if (account.type != type)
                continue;
            if (first)
                fail(account.place,
                     fmt::format("a store has one {} account, and {} is the fixture's: the two "
                                 "would be merged into one",
                                 kind, first->place));
            first = &account;
        }
    }

    // An id may be left out, and then the result is empty. A given id must be unique in the whole
    // fixture, not just among its siblings: accounts, folders, notes and mentions, and the older
    // store's accounts, folders and notes, all draw on the same set.
    std::string identifier(const json& object, const std::string& place) {
        auto id = stringField(object, "id", place, false);
        // The text alone cannot show whether the id was absent or given as "", so the member is
        // looked up again; only the second case is a fault.
        if (field(object, "id")) {
            if (id.empty())
                fail(join(place, "id"), "must not be empty");
            // The insertion both tests and records the id: its second result is false when the id
            // was there already, and the later of the two places is the one reported.
            if (!_identifiers.insert(id).second)
                fail(join(place, "id"), fmt::format("\"{}\" is used twice", id));
        }
        return id;
    }

    // The type decides between a local and a cloud account and must be spelt in lower case. The
    // folders are walked last, after the account's own members have been checked, and start at
    // depth 0.
    VelloeFixtureAccount account(std::string_view piece, const std::string& place) {
        const ObjectPiece object(piece, {"folders"});
        const json& value = object.value;
        requireObject(value, place, {"id", "name", "type", "folders", "userRecordName"});
        VelloeFixtureAccount account;
        account.place = place;
        account.identifier = identifier(value, place);
        account.name = stringField(value, "name", place, true);
        account.userRecordName = stringField(value, "userRecordName", place, false);
        auto type = stringField(value, "type", place, true);
        if (type == "local")
            account.type = VelloeFixtureAccount::Type::Local;
        else if (type == "cloud")
            account.type = VelloeFixtureAccount::Type::Cloud;
        else
            fail(join(place, "type"), fmt::format("\"{}\" is not one of local, cloud", type));
        forEachElement(object, "folders", place, [&](std::string_view folderPiece, size_t i) {
            account.folders.push_back(folder(folderPiece, indexed(place, "folders", i), 0));
        });
        // Runs after the folders are read, because the flags it counts are set by folder().
        // Looking at the top level is enough, as a nested folder marked as default has been
        // refused by then.
        checkOneDefault(account.folders, place);
        return account;
    }

    // A template, since both kinds of account have folders with the same flag. No default folder
    // at all is accepted; two or more are refused at the list, not at one of the folders.
    template <class Folder>
    void checkOneDefault(const std::vector<Folder>& folders, const std::string& place) {
        size_t defaults = 0;
        for (auto& folder : folders)
            defaults += folder.isDefault ? 1 : 0;
        if (defaults > 1)
            fail(join(place, "folders"), "more than one folder is the default folder");
    }

    // Calls itself for subfolders, with the depth counted from 0 at the top of an account. The
    // folder's own members, its share and its activity are read before its subfolders, and those
    // before its notes.
    VelloeFixtureFolder folder(std::string_view piece, const std::string& place, size_t depth) {
        const ObjectPiece object(piece, {"folders", "notes", "activity"});
        const json& value = object.value;
        requireObject(value, place, {"id", "title", "default", "folders", "notes", "share", "activity"});
        VelloeFixtureFolder folder;
        folder.place = place;
        folder.identifier = identifier(value, place);
        // The share is set only when the member is there, so "share": {} makes a shared folder
        // without participants, which differs from a folder with no share.
        if (const json* share = field(value, "share")) {
            auto sharePlace = join(place, "share");
            requireObject(*share, sharePlace, {"participants", "created"});
            VelloeFixtureShare parsed;
            parsed.created = dateField(*share, "created", sharePlace);
            const json& participants = arrayField(*share, "participants", sharePlace);
            for (size_t i = 0; i < participants.size(); ++i) {
                auto p = indexed(sharePlace, "participants", i);
                requireObject(participants[i], p, {"userID", "givenName", "familyName", "owner"});
                // The user ID is the one compulsory part of a participant; names left out stay
                // empty, and owner defaults to false. The number of owners is not counted here.
                parsed.participants.push_back({stringField(participants[i], "userID", p, true),
                                               stringField(participants[i], "givenName", p, false),
                                               stringField(participants[i], "familyName", p, false),
                                               boolField(participants[i], "owner", p)});
            }
            folder.share = std::move(parsed);
        }
        folder.activity = activityRecords(object, place);
        folder.isDefault = boolField(value, "default", place);
        // A default folder may go without a title, so {"default": true} is enough. The flag must
        // therefore be read before the title.
        folder.title = stringField(value, "title", place, !folder.isDefault);
        if (folder.isDefault && depth > 0)
            fail(join(place, "default"), "only a top-level folder can be the default folder");
        // Checked before the subfolders are walked, so the recursion ends here. As depth starts at
        // 0, a limit of N lets depths 0 to N - 1 pass, which is N levels of folders.
        if (depth >= kSVFolderDepthLimit)
            fail(place, "folders nest deeper than the store allows");
        forEachElement(object, "folders", place, [&](std::string_view folderPiece, size_t i) {
            folder.folders.push_back(this->folder(folderPiece, indexed(place, "folders", i), depth + 1));
        });
        forEachElement(object, "notes", place, [&](std::string_view notePiece, size_t i) {
            folder.notes.push_back(note(notePiece, indexed(place, "notes", i)));
        });
        return folder;
    }

    // The records are written as the store keeps them as each is read: a list of a million
    // records is never held beside the file as a tree or as texts.
    SVStoredActivityListWriter::List activityRecords(const ObjectPiece& object, const std::string& place) {
        (void)arrayField(object.value, "activity", place);
        // Still nothing when the member was left out; a member of another type has been refused by
        // the check before.
        const auto text = object.list("activity");
        if (!text)
            return {};
        // Room for the stored text: Base64 is a third longer than the compact JSON of a record,
        // which is no longer than its text in the fixture but for a few bytes a record.
        SVStoredActivityListWriter writer(text->size() / 3 * 4 + text->size() / 16 + 64);
        FixtureText::elements(*text, [&](std::string_view piece, size_t i) {
            auto p = indexed(place, "activity", i);
            // The tree of a single record, released at the end of this call, so memory does not
            // grow with the number of records in parsed form.
            const json record = FixtureText::parsed(piece);
            requireObject(record, p, {"data", "fallback"});
            const json* data = field(record, "data");
            const json* fallback = field(record, "fallback");
            // The data is compulsory, and leaving it out gives the same message as a wrong type.
            // The fallback may be absent, but one written as null is refused because it is no
            // object.
            if (!data || !data->isObject())
                fail(join(p, "data"), "expected an object");
            if (fallback && !fallback->isObject())
                fail(join(p, "fallback"), "expected an object");
            // Stored as the fixture gives it, members by key.
            const NSJSONWriteOptions sorted{.sortedKeys = true};
            writer.add({NSData::fromString(data->dump(sorted)),
                        fallback ? std::optional(NSData::fromString(fallback->dump(sorted))) : std::nullopt});
        });
        // The writer is given up here: finishing takes it as an rvalue, so no record can be added
        // afterwards.
        return std::move(writer).finish();
    }

    VelloeFixtureEdit edit(const json& value, const std::string& place) {
        requireObject(value, place, {"replica", "user", "version", "at", "range"});
        VelloeFixtureEdit edit;
        edit.replica = stringField(value, "replica", place, true);
        // Parsing and writing the UUID again must give the same text. This refuses a lower-case
        // one, which names the same UUID but would not match as a text.
        auto uuid = NSUUID::fromString(edit.replica);
        if (!uuid || uuid->UUIDString() != edit.replica)
            fail(join(place, "replica"), "expected an upper-case UUID");
        edit.user = stringField(value, "user", place, true);
        // The version may be left out, and the edit then keeps the default of its structure. A
        // given one must be a whole number: 2 passes, 2.5 does not.
        if (const json* version = field(value, "version")) {
            if (!version->isNumberInteger())
                fail(join(place, "version"), "expected a whole number");
            edit.version = version->get<int64_t>();
        }
        // A date that is there but malformed has been refused by dateField() already, so an empty
        // result can only mean that it is missing.
        auto at = dateField(value, "at", place);
        if (!at)
            fail(join(place, "at"), "missing");
        edit.at = *at;
        const json& range = arrayField(value, "range", place);
        // Covers the absent list too, which reads as empty and so has the wrong size. The size
        // test comes first because the elements are looked at next; [0, 5] passes, while [0] and
        // [-1, 5] are refused.
        if (range.size() != 2 || !range[0].isNumberUnsigned() || !range[1].isNumberUnsigned())
            fail(join(place, "range"), "expected [location, length] in UTF-16 units");
        edit.location = range[0].get<uint64_t>();
        edit.length = range[1].get<uint64_t>();
        return edit;
    }

    // Paragraphs are read before edits, mentions and the lock, since a mention points at a
    // paragraph by its index and a locked note is checked against the attachments its paragraphs
    // hold. Only the activity is held back as text; the paragraphs are parsed as one tree.
    VelloeFixtureNote note(std::string_view piece, const std::string& place) {
        const ObjectPiece object(piece, {"activity"});
        const json& value = object.value;
        requireObject(value, place,
                      {"id", "created", "modified", "pinned", "paragraphs", "locked", "edits", "mentions",
                       "activity", "recentUpdatesGenerated", "activitySummaryViewed"});
        VelloeFixtureNote note;
        note.place = place;
        note.identifier = identifier(value, place);
        note.created = dateField(value, "created", place);
        note.modified = dateField(value, "modified", place);
        // Compared only when both dates are given; equal dates pass.
        if (note.created && note.modified && *note.modified < *note.created) {
            fail(join(place, "modified"), "is earlier than created");
        }
        note.pinned = boolField(value, "pinned", place);
        // Asked separately from the emptiness test below, so that a forgotten member and an empty
        // list are reported in different words.
        if (!field(value, "paragraphs"))
            fail(join(place, "paragraphs"), "missing");
        const json& paragraphs = arrayField(value, "paragraphs", place);
        if (paragraphs.empty())
            fail(join(place, "paragraphs"), "a note needs at least one paragraph");
        for (size_t i = 0; i < paragraphs.size(); ++i)
            note.paragraphs.push_back(paragraph(paragraphs[i], indexed(place, "paragraphs", i)));
        const json& edits = arrayField(value, "edits", place);
        for (size_t i = 0; i < edits.size(); ++i)
            note.edits.push_back(edit(edits[i], indexed(place, "edits", i)));
        const json& mentions = arrayField(value, "mentions", place);
        for (size_t i = 0; i < mentions.size(); ++i) {
            auto p = indexed(place, "mentions", i);
            requireObject(mentions[i], p, {"id", "user", "name", "paragraph"});
            VelloeFixtureMention mention;
            mention.identifier = identifier(mentions[i], p);
            mention.user = stringField(mentions[i], "user", p, true);
            mention.name = stringField(mentions[i], "name", p, true);
            const json* at = field(mentions[i], "paragraph");
            // The index counts from 0: with three paragraphs 0, 1 and 2 pass and 3 is refused. The
            // type is tested before the number is taken, so a negative or fractional value is
            // refused without being converted.
            if (!at || !at->isNumberUnsigned() || at->get<uint64_t>() >= paragraphs.size())
                fail(join(p, "paragraph"), "expected the index of one of the note's paragraphs");
            mention.paragraph = at->get<size_t>();
            note.mentions.push_back(std::move(mention));
        }
        note.activity = activityRecords(object, place);
        note.recentUpdatesGenerated = dateField(value, "recentUpdatesGenerated", place);
        note.activitySummaryViewed = dateField(value, "activitySummaryViewed", place);
        // The presence of the member is what makes the note locked. The passphrase must be there
        // and not empty, while the hint may be left out.
        if (const json* locked = field(value, "locked")) {
            auto lockPlace = join(place, "locked");
            requireObject(*locked, lockPlace, {"passphrase", "hint"});
            VelloeFixtureLock lock;
            lock.passphrase = stringField(*locked, "passphrase", lockPlace, true);
            lock.hint = stringField(*locked, "hint", lockPlace, false);
            note.locked = std::move(lock);
            // A locked note seals its attachments with it; links and plain files it cannot hold.
            for (size_t i = 0; i < note.paragraphs.size(); ++i) {
                const auto& attachment = note.paragraphs[i].attachment;
                // Pictures, PDFs, movies, galleries, drawings, tables and tags pass. The loop
                // looks at the parsed kind rather than the JSON, so it can only run once the
                // paragraphs have been read.
                if (attachment && (attachment->kind == VelloeFixtureAttachment::Kind::Link ||
                                   attachment->kind == VelloeFixtureAttachment::Kind::File)) {
                    fail(join(indexed(place, "paragraphs", i), "attachment"),
                         "a locked note cannot hold a link or a file");
                }
            }
        }
        return note;
    }

    // A paragraph is either an attachment or a line of text. One with an attachment may have no
    // other member, so a style or text beside it is refused as an unknown field.
    VelloeFixtureParagraph paragraph(const json& value, const std::string& place) {
        VelloeFixtureParagraph paragraph;
        // The type is tested first because field() looks a key up in an object. Anything else
        // falls through to requireObject(), which refuses it and names what was found.
        if (value.isObject() && field(value, "attachment")) {
            requireObject(value, place, {"attachment"});
            paragraph.attachment = attachment(value["attachment"], join(place, "attachment"));
            return paragraph;
        }
        requireObject(value, place, {"style", "text", "indent", "done"});
        // A paragraph without a style is body text; a style given as "" is refused, not taken as
        // the default.
        auto style = field(value, "style") ? stringField(value, "style", place, true) : std::string("body");
        // Kept as a list in the order of the refusal's wording. A style added here has to be added
        // to that message as well, since the text is written out by hand.
        static const std::vector<std::pair<std::string, int32_t>> styles = {
            {"title", TTParagraphStyleTitle},           {"heading", TTParagraphStyleHeading},
            {"subheading", TTParagraphStyleSubheading}, {"body", TTParagraphStyleBody},
            {"monospaced", TTParagraphStyleMonospaced}, {"bullet", TTParagraphStyleBulletList},
            {"dash", TTParagraphStyleDashedList},       {"numbered", TTParagraphStyleNumberedList},
            {"checklist", TTParagraphStyleChecklist}};
        auto it = std::find_if(styles.begin(), styles.end(),
                               [&](const auto& entry) { return entry.first == style; });
        if (it == styles.end()) {
            fail(join(place, "style"),
                 fmt::format("\"{}\" is not one of title, heading, subheading, body, monospaced, "
                             "bullet, dash, numbered, checklist",
                             style));
        }
        paragraph.style = it->second;
        paragraph.text = stringField(value, "text", place, true, true);
        // Besides the newline and the carriage return, Unicode's line separator and paragraph
        // separator are refused, because text systems break lines at these too. One of them inside
        // a paragraph would upset the paragraph indexes that mentions use.
        if (paragraph.text.find_first_of("\n\r") != std::string::npos ||
            paragraph.text.find("\u2028") != std::string::npos ||
            paragraph.text.find("\u2029") != std::string::npos) {
            fail(join(place, "text"), "a paragraph is one line: give each line as a paragraph of its own");
        }
        // U+FFFC is the character that marks an attachment's spot in rich text. Typed into plain
        // text, it would look like an attachment with nothing behind it.
        if (paragraph.text.find("\uFFFC") != std::string::npos) {
            fail(join(place, "text"),
                 "holds an attachment character; give attachments as paragraphs of their own");
        }
        if (const json* indent = field(value, "indent")) {
            // Tested in this order so that the number is taken only from a whole number. Both ends
            // are allowed: 0 and 10 pass, -1, 11 and 1.5 do not. After this the conversion to an
            // unsigned number loses nothing.
            if (!indent->isNumberInteger() || indent->get<int64_t>() < 0 || indent->get<int64_t>() > 10) {
                fail(join(place, "indent"), "expected a whole number from 0 to 10");
            }
            paragraph.indent = static_cast<uint32_t>(indent->get<int64_t>());
        }
        // The mere presence of the member counts, so even "done": false is refused on a body
        // paragraph.
        if (field(value, "done")) {
            if (paragraph.style != TTParagraphStyleChecklist)
                fail(join(place, "done"), "only checklist paragraphs are done");
            paragraph.done = boolField(value, "done", place);
        }
        return paragraph;
    }

    // A media file named relative to the fixture's folder: checked, its real path and size noted.
    uint64_t media(const std::string& relative, const std::string& place, std::string& absolute) {
        // The checks go from cheap to costly: first the name as written, then the file it leads
        // to, then the real path with links resolved, and last the permission. The absolute path
        // is filled in only when all of them have passed.
        std::filesystem::path path(relative);
        if (relative.empty() || path.is_absolute())
            fail(place, "a media file is named relative to the fixture's folder");
        // Any such component is refused, even where the path as a whole would stay inside:
        // pictures/../a.png is turned down though it means a.png.
        for (auto& component : path) {
            if (component == "..")
                fail(place, fmt::format("\"{}\" leads outside the fixture's folder", relative));
        }
        auto full = _base / path;
        // Looked at as it will be read (through a link, which must stay inside the folder).
        auto stamp = NSPlainFileStampAtPath(full.string(), fixtureMediaReading(true));
        // Told apart from other refusals because a misspelt name is worth a plain message of its
        // own.
        if (!stamp && NSPlainFileRefusalOf(stamp.error()) == NSPlainFileRefusal::Missing)
            fail(place, fmt::format("media file \"{}\" does not exist", relative));
        if (!stamp)
            fail(place, fixtureMediaRefusal(relative, stamp.error()));
        // A symbolic link may point anywhere: the file it leads to must be inside the folder too.
        std::error_code error;
        auto real = std::filesystem::canonical(full, error);
        // The folder's own path may run through a link as well, so both sides are resolved before
        // they are compared; otherwise a file inside could seem to lie elsewhere. When the first
        // call fails the second is skipped, which keeps its error from being overwritten.
        auto realBase = error ? std::filesystem::path() : std::filesystem::canonical(_base, error);
        if (error)
            fail(place, fmt::format("media file \"{}\" cannot be read", relative));
        // With the folder at /fix, the file /fix/img/a.png gives img/a.png and passes, while
        // /other/a.png gives ../other/a.png and is refused. An empty result means that no relative
        // path exists.
        auto inside = real.lexically_relative(realBase);
        if (inside.empty() || *inside.begin() == "..") {
            fail(place, fmt::format("\"{}\" leads outside the fixture's folder", relative));
        }
        // The resolved path is what gets stored. VelloeReadFixtureMedia does not follow links, so
        // the path as written would be refused there if the file were named through one.
        full = real;
        const uint64_t size = stamp->length;
        // Asked now so that a file without read permission is reported with its place in the
        // fixture, not later, when only the path is known.
        if (::access(full.c_str(), R_OK) != 0)
            fail(place, fmt::format("media file \"{}\" cannot be read", relative));
        absolute = full.string();
        return size;
    }

    // Sorts attachments by type. Galleries, drawings, tables and tags go to methods of their own,
    // links are finished early, and what remains is a single media file whose extension must suit
    // its type.
    VelloeFixtureAttachment attachment(const json& value, const std::string& place) {
        VelloeFixtureAttachment attachment;
        attachment.place = place;
        // Looked at before the field names are checked, because galleries and drawings allow
        // members that the other types do not. A missing type or one that is no text passes these
        // two tests and is refused further down with the usual message.
        const auto* typeValue = field(value, "type");
        if (typeValue && typeValue->isString() && typeValue->get<std::string>() == "gallery")
            return gallery(value, place, std::move(attachment));
        if (typeValue && typeValue->isString() && typeValue->get<std::string>() == "drawing")
            return drawing(value, place, std::move(attachment));
        requireObject(value, place, {"type", "file", "url", "title", "rows", "headerRows", "tag"});
        // From here on the types share one list of allowed members, so each branch has to refuse
        // those that belong to another type.
        auto type = stringField(value, "type", place, true);
        attachment.title = stringField(value, "title", place, false);
        if (type == "table")
            return table(value, place, std::move(attachment));
        // Tables and tags leave before the tests below, which would otherwise refuse their rows
        // and their tag.
        if (type == "tag")
            return tag(value, place, std::move(attachment));
        if (field(value, "tag"))
            fail(join(place, "tag"), "only tags have a tag");
        if (field(value, "rows") || field(value, "headerRows"))
            fail(join(place, "rows"), "only tables have rows");
        if (type == "link") {
            attachment.kind = VelloeFixtureAttachment::Kind::Link;
            if (field(value, "file"))
                fail(join(place, "file"), "a link has no media file");
            attachment.url = stringField(value, "url", place, true);
            auto url = NSURL::URLWithString(attachment.url);
            // The URL has to parse and its scheme has to be http or https; mailto:a or a bare word
            // is refused. The scheme is asked only when there is a URL.
            if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
                fail(join(place, "url"), fmt::format("\"{}\" is not an http or https URL", attachment.url));
            }
            attachment.typeUTI = kSVUTIURL;
            return attachment;
        }
        // Links have returned by now, so a URL on what remains is a mistake.
        if (field(value, "url"))
            fail(join(place, "url"), "only links have a URL");
        auto file = stringField(value, "file", place, true);
        if (type != "image" && type != "pdf" && type != "file" && type != "movie") {
            fail(join(place, "type"),
                 fmt::format("\"{}\" is not one of image, pdf, movie, file, link, table, tag", type));
        }
        // The call does two things: it returns the size for the record and fills in the resolved
        // path from which the bytes will be read.
        attachment.size = media(file, join(place, "file"), attachment.sourcePath);
        // Taken from the name in the fixture, not from the resolved path. If scan.png is a link to
        // data/0001, the attachment is still called scan.png and judged by that extension.
        attachment.filename = std::filesystem::path(file).filename().string();
        // Put in lower case so that A.PNG counts as a .png file; the dot belongs to the extension,
        // as std::filesystem gives it. The content of the file is not looked at here.
        auto extension =
            NSString::lowercaseString(std::string_view(std::filesystem::path(file).extension().string()));
        if (type == "image") {
            attachment.kind = VelloeFixtureAttachment::Kind::Image;
            if (extension == ".png")
                attachment.typeUTI = kSVUTIPNG;
            else if (extension == ".jpg" || extension == ".jpeg")
                attachment.typeUTI = kSVUTIJPEG;
            else
                fail(join(place, "file"), "an image is a .png, .jpg or .jpeg file");
        } else if (type == "pdf") {
            attachment.kind = VelloeFixtureAttachment::Kind::PDF;
            if (extension != ".pdf")
                fail(join(place, "file"), "a PDF is a .pdf file");
            attachment.typeUTI = kSVUTIPDF;
        } else if (type == "movie") {
            attachment.kind = VelloeFixtureAttachment::Kind::Movie;
            if (extension == ".mp4" || extension == ".m4v")
                attachment.typeUTI = kSVUTIMPEG4;
            else if (extension == ".mov")
                attachment.typeUTI = kSVUTIMOVMovie;
            else
                fail(join(place, "file"), "a movie is a .mp4, .m4v or .mov file");
        } else {
            attachment.kind = VelloeFixtureAttachment::Kind::File;
            // The general type for plain data: the extension of a file attachment is neither
            // checked nor used to pick a closer type.
            attachment.typeUTI = "public.data";
        }
        return attachment;
    }

    // A scanned-document gallery: its pages are pictures.
    VelloeFixtureAttachment gallery(const json& value, const std::string& place,
                                    VelloeFixtureAttachment attachment) {
        constexpr size_t kMaxPages = 100;
        requireObject(value, place, {"type", "title", "pages", "downloading"});
        attachment.kind = VelloeFixtureAttachment::Kind::Gallery;
        attachment.typeUTI = kSVUTIGallery;
        attachment.title = stringField(value, "title", place, false);
        // Absent, it leaves the default of the attachment in place.
        if (const auto* downloading = field(value, "downloading")) {
            if (!downloading->isBoolean())
                fail(join(place, "downloading"), "not true or false");
            attachment.downloading = downloading->get<bool>();
        }
        if (!field(value, "pages"))
            fail(join(place, "pages"), "missing");
        const json& pages = arrayField(value, "pages", place);
        // Both ends are included: 1 and 100 pages pass, an empty list and 101 do not. The test
        // comes before the loop, so no page file is touched for a gallery that is too long.
        if (pages.empty() || pages.size() > kMaxPages)
            fail(join(place, "pages"), fmt::format("a gallery has 1 to {} pages", kMaxPages));
        for (size_t index = 0; index < pages.size(); ++index) {
            const std::string pagePlace = fmt::format("{}.pages[{}]", place, index);
            const json& pageValue = pages[index];
            requireObject(pageValue, pagePlace, {"file", "title", "ocr", "filter"});
            VelloeFixturePage page;
            page.place = pagePlace;
            auto file = stringField(pageValue, "file", pagePlace, true);
            // Page files go through the same checks as single media files, so a page cannot be
            // named outside the fixture's folder either.
            page.size = media(file, join(pagePlace, "file"), page.sourcePath);
            page.filename = std::filesystem::path(file).filename().string();
            auto extension =
                NSString::lowercaseString(std::string_view(std::filesystem::path(file).extension().string()));
            if (extension == ".png")
                page.typeUTI = kSVUTIPNG;
            else if (extension == ".jpg" || extension == ".jpeg")
                page.typeUTI = kSVUTIJPEG;
            else
                fail(join(pagePlace, "file"), "a page is a .png, .jpg or .jpeg file");
            page.title = stringField(pageValue, "title", pagePlace, false);
            page.ocr = stringField(pageValue, "ocr", pagePlace, false);
            // Without a filter the text is empty, and the empty key in the table below turns that
            // into 0.
            const std::string filter = stringField(pageValue, "filter", pagePlace, false);
            static const std::map<std::string, int16_t> filters{
                {"", 0}, {"color", 1}, {"grayscale", 2}, {"blackAndWhite", 3}, {"photo", 4}};
            // The names are matched exactly, so Grayscale with a capital is refused; blackAndWhite
            // gives 3.
            auto found = filters.find(filter);
            if (found == filters.end())
                fail(join(pagePlace, "filter"),
                     fmt::format("\"{}\" is not one of color, grayscale, blackAndWhite, photo", filter));
            page.filter = found->second;
            attachment.pages.push_back(std::move(page));
        }
        return attachment;
    }

    // A drawing: its ink's rectangle, its canvas, and strokes of points.
    VelloeFixtureAttachment drawing(const json& value, const std::string& place,
                                    VelloeFixtureAttachment attachment) {
        // The two limits multiply: 1000 strokes of 10000 points allow ten million points in one
        // drawing.
        constexpr size_t kMaxStrokes = 1000, kMaxPoints = 10000;
        requireObject(value, place, {"type", "title", "bounds", "fullBounds", "strokes"});
        attachment.kind = VelloeFixtureAttachment::Kind::Drawing;
        attachment.typeUTI = kSVUTIInlineDrawingV2;
        attachment.title = stringField(value, "title", place, false);
        // Reads one rectangle. An absent one is refused or answered with nothing, depending on the
        // flag; one that is there must be well formed in either case, so a malformed fullBounds
        // does not fall back to bounds.
        auto rect = [&](const std::string& key, bool required) -> std::optional<NSRect> {
            const auto* found = field(value, key);
            if (!found) {
                if (required)
                    fail(join(place, key), "missing");
                return std::nullopt;
            }
            if (!found->isArray() || found->size() != 4 ||
                !std::all_of(found->begin(), found->end(), [](const json& v) { return v.isNumber(); }))
                fail(join(place, key), "not four numbers [x, y, width, height]");
            const NSRect r = NSMakeRect((*found)[0].get<double>(), (*found)[1].get<double>(),
                                        (*found)[2].get<double>(), (*found)[3].get<double>());
            // The sizes are tested as not (size >= 0) instead of size < 0, because comparisons
            // with NaN are false and NaN would slip through the second form. Infinity passes that
            // test and is caught by isfinite. A width or height of 0 is allowed.
            if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !(r.size.width >= 0) ||
                !(r.size.height >= 0) || !std::isfinite(r.size.width) || !std::isfinite(r.size.height))
                fail(join(place, key), "not a rectangle of finite numbers and sizes of 0 or more");
            return r;
        };
        // Can be dereferenced at once: with the flag set, a missing rectangle is thrown as a fault
        // and not returned as nothing.
        const NSRect bounds = *rect("bounds", true);
        // A drawing that names no canvas takes the rectangle of its ink for it.
        const NSRect fullBounds = rect("fullBounds", false).value_or(bounds);
        std::vector<SVDrawingStroke> strokes;
        if (!field(value, "strokes"))
            fail(join(place, "strokes"), "missing");
        const json& list = arrayField(value, "strokes", place);
        if (list.size() > kMaxStrokes)
            fail(join(place, "strokes"), fmt::format("at most {} strokes", kMaxStrokes));
        for (size_t index = 0; index < list.size(); ++index) {
            const std::string strokePlace = fmt::format("{}.strokes[{}]", place, index);
            // A stroke may be empty, and so may the list of strokes; only the upper limits are
            // enforced. A stroke that is no list gets the same message as one that is too long.
            if (!list[index].isArray() || list[index].size() > kMaxPoints)
                fail(strokePlace, fmt::format("a list of at most {} points", kMaxPoints));
            SVDrawingStroke stroke;
            for (const json& point : list[index]) {
                // The tests run from left to right, so the two numbers are taken only once the
                // point is known to be a pair of numbers.
                if (!point.isArray() || point.size() != 2 || !point[0].isNumber() || !point[1].isNumber() ||
                    !std::isfinite(point[0].get<double>()) || !std::isfinite(point[1].get<double>()))
                    fail(strokePlace, "a point is [x, y]");
                stroke.points.push_back(NSMakePoint(point[0].get<double>(), point[1].get<double>()));
            }
            strokes.push_back(std::move(stroke));
        }
        // The drawing is encoded at once and carried in the fixture as data. Unlike pictures, it
        // has no source path or size, and nothing is read for it later.
        attachment.drawingData = SVDrawing(bounds, fullBounds, std::move(strokes)).dataRepresentation();
        return attachment;
    }

    // An inline tag: a token in the text, "#" and its tag (one word of letters, digits, '_' or
    // '-'; no media file).
    VelloeFixtureAttachment tag(const json& value, const std::string& place,
                                VelloeFixtureAttachment attachment) {
        constexpr size_t kMaxTagLength = 100;
        attachment.kind = VelloeFixtureAttachment::Kind::Tag;
        attachment.typeUTI = kSVInlineAttachmentUTIHashtag;
        // These members got past the shared list of allowed names, so they are refused here one by
        // one. The title has been read by then, but a tag that has one does not get through.
        for (const char* other : {"file", "url", "rows", "headerRows", "title"}) {
            if (field(value, other))
                fail(join(place, other), "a tag has only its tag");
        }
        attachment.tag = stringField(value, "tag", place, true);
        // The sign is optional in the fixture, and one is removed: #work and work both give work.
        // With ##work a sign is left over, which the character test refuses, and # alone leaves an
        // empty tag, refused as well.
        if (!attachment.tag.empty() && attachment.tag.front() == '#')
            attachment.tag.erase(0, 1);
        const std::u16string units = NSUTF16(attachment.tag);
        // Within ASCII only letters, digits, '_' and '-' pass, so a space or a full stop is
        // refused. Units from 0x80 up are let through without a closer look, which admits letters
        // of other scripts and both halves of a surrogate pair.
        const bool word = !units.empty() && std::all_of(units.begin(), units.end(), [](char16_t c) {
            return c == u'_' || c == u'-' || c >= 0x80 || (c >= u'0' && c <= u'9') ||
                   (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        });
        // The length counts UTF-16 units, not characters: a character outside the basic plane,
        // such as an emoji, uses up two of the 100.
        if (!word || units.size() > kMaxTagLength) {
            fail(join(place, "tag"),
                 fmt::format("a tag is one word of at most {} letters, digits, '_' or '-'", kMaxTagLength));
        }
        return attachment;
    }

    // A table: rows of cell texts (rows may be shorter than the longest; the rest is empty).
    VelloeFixtureAttachment table(const json& value, const std::string& place,
                                  VelloeFixtureAttachment attachment) {
        constexpr size_t kMaxTableRows = 1000, kMaxTableColumns = 100;
        attachment.kind = VelloeFixtureAttachment::Kind::Table;
        attachment.typeUTI = kSVUTITable;
        if (field(value, "file"))
            fail(join(place, "file"), "a table has no media file");
        if (field(value, "url"))
            fail(join(place, "url"), "only links have a URL");
        if (!field(value, "rows"))
            fail(join(place, "rows"), "missing");
        const json& rows = arrayField(value, "rows", place);
        if (rows.empty())
            fail(join(place, "rows"), "a table has at least one row");
        // With at most 1000 rows of 100 cells a table stays within 100000 cells.
        if (rows.size() > kMaxTableRows)
            fail(join(place, "rows"), fmt::format("more than {} rows", kMaxTableRows));
        // Rows are kept at the length they are given; a short row is not padded here, so code that
        // uses tableRows must not take the first row's length for all of them.
        for (size_t r = 0; r < rows.size(); ++r) {
            const std::string rowPlace = indexed(place, "rows", r);
            if (!rows[r].isArray())
                fail(rowPlace, fmt::format("expected a list of cell texts, found {}", typeName(rows[r])));
            if (rows[r].empty())
                fail(rowPlace, "a row has at least one cell");
            if (rows[r].size() > kMaxTableColumns)
                fail(rowPlace, fmt::format("more than {} cells", kMaxTableColumns));
            std::vector<std::string> cells;
            for (size_t c = 0; c < rows[r].size(); ++c) {
                // Gives places such as rows[2][0] under the table's own, with row and cell both
                // counted from 0.
                const std::string cellPlace = rowPlace + "[" + std::to_string(c) + "]";
                // Numbers are not converted: a cell that shows 5 has to be written as "5". An
                // empty text is a valid cell.
                if (!rows[r][c].isString())
                    fail(cellPlace, fmt::format("expected a text, found {}", typeName(rows[r][c])));
                auto text = rows[r][c].get<std::string>();
                if (!NSIsValidUTF8(text))
                    fail(cellPlace, "not valid UTF-8");
                cells.push_back(std::move(text));
            }
            attachment.tableRows.push_back(std::move(cells));
        }
        if (const json* header = field(value, "headerRows")) {
            // The number may equal the number of rows: for three rows 0 to 3 pass and 4 is
            // refused. The limit on rows keeps it far within 32 bits.
            if (!header->isNumberUnsigned() || header->get<uint64_t>() > rows.size())
                fail(join(place, "headerRows"),
                     fmt::format("expected a number of rows from 0 to {}", rows.size()));
            attachment.headerRows = static_cast<uint32_t>(header->get<uint64_t>());
        }
        return attachment;
    }

    // Follows the same pattern as account(), but walks a tree that is already parsed, as the older
    // store's accounts are not held back as text. The types are local, imap and ews.
    VelloeFixtureHTMLAccount htmlAccount(const json& value, const std::string& place) {
        requireObject(value, place, {"id", "name", "type", "folders"});
        VelloeFixtureHTMLAccount account;
        account.place = place;
        account.identifier = identifier(value, place);
        account.name = stringField(value, "name", place, true);
        auto type = stringField(value, "type", place, true);
        if (type == "local")
            account.type = VelloeFixtureHTMLAccount::Type::Local;
        else if (type == "imap")
            account.type = VelloeFixtureHTMLAccount::Type::IMAP;
        else if (type == "ews")
            account.type = VelloeFixtureHTMLAccount::Type::EWS;
        else
            fail(join(place, "type"), fmt::format("\"{}\" is not one of local, imap, ews", type));
        const json& folders = arrayField(value, "folders", place);
        for (size_t i = 0; i < folders.size(); ++i) {
            account.folders.push_back(htmlFolder(folders[i], indexed(place, "folders", i), 0));
        }
        checkOneDefault(account.folders, place);
        return account;
    }

    // Keeps the rules of folder() for the default flag, the title and the depth, without shares or
    // activity. A change to one of those rules has to be made in both methods.
    VelloeFixtureHTMLFolder htmlFolder(const json& value, const std::string& place, size_t depth) {
        requireObject(value, place, {"id", "title", "default", "folders", "notes"});
        VelloeFixtureHTMLFolder folder;
        folder.place = place;
        folder.identifier = identifier(value, place);
        folder.isDefault = boolField(value, "default", place);
        folder.title = stringField(value, "title", place, !folder.isDefault);
        if (folder.isDefault && depth > 0)
            fail(join(place, "default"), "only a top-level folder can be the default folder");
        // Stops the recursion before it descends, with the depth counted from 0 as for the other
        // folders.
        if (depth >= kSVFolderDepthLimit)
            fail(place, "folders nest too deep");
        const json& folders = arrayField(value, "folders", place);
        for (size_t i = 0; i < folders.size(); ++i)
            folder.folders.push_back(htmlFolder(folders[i], indexed(place, "folders", i), depth + 1));
        const json& notes = arrayField(value, "notes", place);
        for (size_t i = 0; i < notes.size(); ++i)
            folder.notes.push_back(htmlNote(notes[i], indexed(place, "notes", i)));
        return folder;
    }

    VelloeFixtureHTMLNote htmlNote(const json& value, const std::string& place) {
        requireObject(value, place, {"id", "title", "html", "created", "modified", "attachments"});
        VelloeFixtureHTMLNote note;
        note.place = place;
        note.identifier = identifier(value, place);
        note.title = stringField(value, "title", place, false);
        // The body is compulsory and must not be empty, whereas a title may be left out and then
        // stays empty. The HTML is taken as text and not parsed here.
        note.html = stringField(value, "html", place, true);
        note.created = dateField(value, "created", place);
        note.modified = dateField(value, "modified", place);
        if (note.created && note.modified && *note.modified < *note.created) {
            fail(join(place, "modified"), "is earlier than created");
        }
        const json& attachments = arrayField(value, "attachments", place);
        for (size_t i = 0; i < attachments.size(); ++i) {
            auto attachmentPlace = indexed(place, "attachments", i);
            requireObject(attachments[i], attachmentPlace, {"file", "mimeType"});
            VelloeFixtureHTMLAttachment attachment;
            attachment.place = attachmentPlace;
            auto file = stringField(attachments[i], "file", attachmentPlace, true);
            // The same checks as for a modern attachment apply, including the size limit and the
            // rule that the file lies in the fixture's folder.
            attachment.size = media(file, join(attachmentPlace, "file"), attachment.sourcePath);
            attachment.filename = std::filesystem::path(file).filename().string();
            attachment.mimeType = stringField(attachments[i], "mimeType", attachmentPlace, false);
            // A type given in the fixture wins, whatever the extension says; the guess is made
            // only when it is absent or empty.
            if (attachment.mimeType.empty())
                attachment.mimeType = mimeTypeForFilename(attachment.filename);
            note.attachments.push_back(std::move(attachment));
        }
        return note;
    }

    static std::string mimeTypeForFilename(const std::string& filename) {
        auto extension =
            NSString::lowercaseString(std::string_view(std::filesystem::path(filename).extension().string()));
        if (extension == ".png")
            return "image/png";
        if (extension == ".jpg" || extension == ".jpeg")
            return "image/jpeg";
        if (extension == ".pdf")
            return "application/pdf";
        // The general type for binary data, given to a name with another extension or none, so an
        // attachment does not end up without a type.
        return "application/octet-stream";
    }

    // The folder against which media names are resolved. It may be relative, as with ".", and is
    // made canonical only for the comparison in media().
    std::filesystem::path _base;
    // The ids seen so far in this read; identifier() is the one place that adds to it.
    std::set<std::string> _identifiers;
};

// Line and column (1-based) of a byte offset.
std::pair<size_t, size_t> lineAndColumn(std::string_view text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

} // namespace

// Expects the resolved path that parsing stored in sourcePath. The file may have changed in size
// since then, so the length of the returned data counts, not the size noted while parsing.
std::expected<NSData, std::string> VelloeReadFixtureMedia(const std::string& sourcePath) {
    // The file was checked when the fixture was read, but it may have been replaced since: it is
    // read again without following a link, and refused if it is no plain file or too large.
    auto bytes = NSDataWithContentsOfPlainFile(sourcePath, fixtureMediaReading(false));
    if (!bytes)
        return std::unexpected(fixtureMediaRefusal(sourcePath, bytes.error()));
    return std::move(*bytes);
}

std::expected<VelloeFixture, VelloeFixtureError>
VelloeParseFixture(std::string_view text, const std::string& baseDirectory, const std::string& displayName) {
    // Folders nest in folders and are read recursively: refuse nesting no fixture needs.
    if (NSJSONSerialization::nestsTooDeeply(text)) {
        // Refused before the syntax check and the recursive reading, both of which come after this
        // point. The message names no place, since the limit concerns the text as a whole.
        return std::unexpected(
            VelloeFixtureError{fmt::format("{}: the JSON nests more than {} levels deep", displayName,
                                           NSJSONSerialization::kMaximumNestingDepth)});
    }
    // Checked whole before it is read piece by piece: broken JSON is refused before anything of
    // it is taken, and named where the JSON library stopped.
    auto checked = json::check(text);
    if (!checked) {
        // The reader counts the bytes it read, the offending one included.
        const auto& error = checked.error();
        // The count starts at 1 and includes the offending byte, so a count of 5 means offset 4. A
        // count of 0 is left at 0, as subtracting would wrap round to a huge offset.
        auto [line, column] = lineAndColumn(text, error.byte > 0 ? error.byte - 1 : 0);
        std::string reason = error.message;
        // Keeps the part of the library's message that helps a user. What follows the known phrase
        // is taken if it is there; otherwise what follows the last colon and space, and failing
        // that the whole message.
        if (auto pos = reason.find("syntax error while parsing value - "); pos != std::string::npos) {
            reason = reason.substr(pos + std::string("syntax error while parsing value - ").size());
        } else if (auto colon = reason.rfind(": "); colon != std::string::npos) {
            reason = reason.substr(colon + 2);
        }
        return std::unexpected(
            VelloeFixtureError{fmt::format("{}:{}:{}: broken JSON: {}", displayName, line, column, reason)});
    }
    try {
        // An empty folder name stands for the current directory; media names would otherwise have
        // no folder to be compared with.
        Reader reader(baseDirectory.empty() ? std::filesystem::path(".")
                                            : std::filesystem::path(baseDirectory));
        auto fixture = reader.read(text);
        // Set here because the reader knows only the text, not the name under which it was given.
        fixture.path = displayName;
        return fixture;
    } catch (const FixtureFailure& failure) {
        // Only the reader's own refusals are turned into an error; another exception, such as one
        // for memory running out, passes on to the caller. A fault in the root has no place, and
        // the empty part is left out so that no double colon appears.
        return std::unexpected(VelloeFixtureError{
            failure.place.empty() ? fmt::format("{}: {}", displayName, failure.what)
                                  : fmt::format("{}: {}: {}", displayName, failure.place, failure.what)});
    }
}

std::expected<VelloeFixture, VelloeFixtureError> VelloeReadFixtureFile(const std::string& path) {
    // Read as every file someone names is: a plain file only, never waiting on a pipe.
    auto bytes = NSDataWithContentsOfPlainFile(path, {});
    // Tested before the general refusal below, which would otherwise report a mistyped path as a
    // file that cannot be read.
    if (!bytes && NSPlainFileRefusalOf(bytes.error()) == NSPlainFileRefusal::Missing)
        return std::unexpected(VelloeFixtureError{fmt::format("{}: no such fixture file", path)});
    if (!bytes)
        return std::unexpected(VelloeFixtureError{
            fmt::format("{}: cannot be read ({})", path, NSFileErrorReason(bytes.error()))});
    auto base = std::filesystem::path(path).parent_path();
    // Parsed where the file was read into: a copy of a fixture of a million records would be
    // half a gigabyte more.
    return VelloeParseFixture(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->length()),
                              base.empty() ? "." : base.string(), path);
}
