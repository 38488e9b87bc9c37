#pragma once
// The demo store's fixture: readable JSON that names accounts, folders, notes (styled paragraphs,
// checklists, attachments), notes of the older HTML store and locked notes. Reading checks the
// whole file before anything is written: an unknown field, a value of the wrong kind, a missing
// media file or broken JSON is an error that names the place (file, line and column, or the path
// of the value such as accounts[0].folders[1].notes[2].paragraphs[0].style).
//
// {
//   "accounts": [ { "id"?, "name", "type": "local" | "cloud", "userRecordName"?,
//                   "folders": [ { "id"?, "title"?, "default"?: bool, "folders"?: [...], "notes"?: [...],
//                                  "share"?: { "participants": [ { "userID", "givenName"?, "familyName"?,
//                                                                  "owner"?: bool } ], "created"? },
//                                  "activity"?: [ { "data": {...}, "fallback"?: {...} } ] } ] } ],
//   "htmlAccounts": [ { "id"?, "name", "type": "local" | "imap" | "ews",
//                       "folders": [ { "id"?, "title", "default"?, "folders"?, "notes"?: [
//                           { "id"?, "title"?, "html", "created"?, "modified"?,
//                             "attachments"?: [ { "file", "mimeType"? } ] } ] } ] } ]
// }
// A note: { "id"?, "created"?, "modified"? (ISO 8601), "pinned"?: bool,
//           "paragraphs": [ { "style"?: "title" | "heading" | "subheading" | "body" | "monospaced" |
//                                       "bullet" | "dash" | "numbered" | "checklist",
//                             "text", "indent"?: 0..10, "done"?: bool (checklists) }
//                         | { "attachment": { "type": "image" | "pdf" | "file" | "link" | "table",
//                                             "file" (not for links or tables), "url" (links),
//                                             "rows" (tables: lists of cell texts),
//                                             "headerRows"? (tables: how many first rows are
//                                             bold headings), "title"? }
//                         | { "attachment": { "type": "gallery", "title"?, "downloading"?: bool,
//                                             "pages": [ { "file" (.png, .jpg), "title"?,
//                                                          "ocr"?, "filter"?: "color" |
//                                                          "grayscale" | "blackAndWhite" |
//                                                          "photo" } ] } }
//                         | { "attachment": { "type": "drawing", "title"?,
//                                             "bounds": [x, y, w, h], "fullBounds"?: [...],
//                                             "strokes": [ [ [x, y], ... ], ... ] } } ],
//           "locked"?: { "passphrase", "hint"? } }
// Media paths are relative to the fixture file's folder.
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VelloeFixtureError {
    std::string message; // "<file>: <place>: <what>"
};

// A scanned page of a gallery.
struct VelloeFixturePage {
    std::string sourcePath;
    std::string filename;
    std::string typeUTI;
    uint64_t size = 0;
    std::string title;
    std::string ocr;
    int16_t filter = 0;
    std::string place;
};

struct VelloeFixtureAttachment {
    enum class Kind { Image, PDF, File, Link, Table, Movie, Tag, Gallery, Drawing };
    Kind kind = Kind::File;
    std::string sourcePath; // the media file (absolute), empty for links
    std::string filename;
    std::string typeUTI;
    uint64_t size = 0; // of the media file, whose bytes are read only as it is loaded
    std::string url;
    std::string title;
    std::string tag;                                 // an inline tag's text, without its '#'
    std::vector<std::vector<std::string>> tableRows; // rows of cell texts
    uint32_t headerRows = 0;
    std::vector<VelloeFixturePage> pages; // a gallery's
    bool downloading = false;             // a gallery that waits for its first download
    NSData drawingData;                   // a drawing's stored form
    std::string place;
};

struct VelloeFixtureParagraph {
    int32_t style = 3; // TTParagraphStyleBody
    std::string text;
    uint32_t indent = 0;
    bool done = false;
    std::optional<VelloeFixtureAttachment> attachment;
};

struct VelloeFixtureLock {
    std::string passphrase;
    std::string hint;
};

// One edit record of a note's text: which replica (of which user, running which client version)
// wrote the characters of the range, and when.
struct VelloeFixtureEdit {
    std::string replica; // an upper-case UUID
    std::string user;
    int64_t version = 0;
    NSDate at;
    uint64_t location = 0;
    uint64_t length = 0;
};

// A mention token at the end of a paragraph: the mention's identifier, the user it names and the
// text it shows.
struct VelloeFixtureMention {
    std::string identifier;
    std::string user;
    std::string name;
    size_t paragraph = 0;
};

// The activity records of a folder or a note (each record's event and fallback as compact JSON,
// members by key) in the text the store keeps them in, written as the fixture is read: the records
// are never held as a list beside it. A load hands the text over to the store.
using VelloeFixtureActivity = SVStoredActivityListWriter::List;

struct VelloeFixtureNote {
    std::string identifier;
    std::vector<VelloeFixtureEdit> edits;
    std::vector<VelloeFixtureMention> mentions;
    VelloeFixtureActivity activity;
    std::optional<NSDate> recentUpdatesGenerated;
    std::optional<NSDate> activitySummaryViewed;
    std::optional<NSDate> created;
    std::optional<NSDate> modified;
    bool pinned = false;
    std::vector<VelloeFixtureParagraph> paragraphs;
    std::optional<VelloeFixtureLock> locked;
    std::string place;
};

// A share of which a folder is the root.
struct VelloeFixtureShareParticipant {
    std::string userID;
    std::string givenName;
    std::string familyName;
    bool isOwner = false;
};
struct VelloeFixtureShare {
    std::vector<VelloeFixtureShareParticipant> participants;
    std::optional<NSDate> created;
};

struct VelloeFixtureFolder {
    std::string identifier;
    std::string title;
    bool isDefault = false;
    std::optional<VelloeFixtureShare> share;
    VelloeFixtureActivity activity;
    std::vector<VelloeFixtureFolder> folders;
    std::vector<VelloeFixtureNote> notes;
    std::string place;
};

struct VelloeFixtureAccount {
    enum class Type { Local, Cloud };
    std::string identifier;
    std::string name;
    Type type = Type::Local;
    std::string userRecordName; // the current user's cloud record name, when given
    std::vector<VelloeFixtureFolder> folders;
    std::string place;
};

struct VelloeFixtureHTMLAttachment {
    std::string sourcePath;
    std::string filename;
    std::string mimeType;
    uint64_t size = 0; // of the file, whose bytes are read only as it is loaded
    std::string place;
};

struct VelloeFixtureHTMLNote {
    std::string identifier;
    std::string title;
    std::string html;
    std::optional<NSDate> created;
    std::optional<NSDate> modified;
    std::vector<VelloeFixtureHTMLAttachment> attachments;
    std::string place;
};

struct VelloeFixtureHTMLFolder {
    std::string identifier;
    std::string title;
    bool isDefault = false;
    std::vector<VelloeFixtureHTMLFolder> folders;
    std::vector<VelloeFixtureHTMLNote> notes;
    std::string place;
};

struct VelloeFixtureHTMLAccount {
    enum class Type { Local, IMAP, EWS };
    std::string identifier;
    std::string name;
    Type type = Type::Local;
    std::vector<VelloeFixtureHTMLFolder> folders;
    std::string place;
};

struct VelloeFixture {
    std::string path; // the fixture file, as given
    std::vector<VelloeFixtureAccount> accounts;
    std::vector<VelloeFixtureHTMLAccount> htmlAccounts;
};

// The bytes of a checked media file (sourcePath), read when it is loaded so that a load holds one
// media file in memory at a time. Errors are one readable line.
[[nodiscard]] std::expected<NSData, std::string> VelloeReadFixtureMedia(const std::string& sourcePath);
// Reads and checks a fixture file (media files are checked, not read).
[[nodiscard]] std::expected<VelloeFixture, VelloeFixtureError> VelloeReadFixtureFile(const std::string& path);
// The same for fixture text; media paths are relative to `baseDirectory`, messages name `displayName`.
[[nodiscard]] std::expected<VelloeFixture, VelloeFixtureError>
VelloeParseFixture(std::string_view text, const std::string& baseDirectory, const std::string& displayName);
