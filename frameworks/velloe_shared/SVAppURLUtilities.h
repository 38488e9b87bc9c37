#pragma once
// Application URLs: the links that name a note, a folder or account, the default folder or the
// folder list, for both stores. The widgets' intent parameters hold their absolute strings.
//
//   velloe://showNote?identifier=<note identifier>
//   velloe://showFolder?objectID=<object ID URI of a modern folder or account>
//   velloe://showHTMLNote?objectID=<object ID URI of an older-store note>
//   velloe://showHTMLFolder?objectID=<object ID URI of an older-store folder or account>
//   velloe://showDefaultFolder
//   velloe://showFolderList
//
// Values are percent-encoded query values. Parsing is strict: another scheme, a host of another
// case, a path, a fragment, a user or port, a missing, empty, repeated or extra query item, or an
// object ID URI that is not of the form x-coredata://<UUID>/<Entity>/p<N> (for the modern store:
// of a note, folder or account entity as the kind requires) names nothing.
#include "coredata/NSPredicate.h"
#include "foundation/NSURL.h"
#include <memory>
#include <optional>
#include <string>

class SVNote;
class SVFolder;
class SVAccount;
class NSManagedObject;

extern const std::string kSVAppURLScheme;

class SVAppURLUtilities {
public:
    // nullopt when the object has no identifier or only a temporary object ID.
    static std::optional<NSURL> appURLForNote(const SVNote& note);
    // Any object of the older store (its permanent object ID).
    static std::optional<NSURL> appURLForHTMLNote(const NSManagedObject& htmlNote);
    // A folder or an account (an account stands for all its notes).
    static std::optional<NSURL> appURLForFolder(const NSManagedObject& folderOrAccount);
    static std::optional<NSURL> appURLForHTMLFolder(const NSManagedObject& htmlFolderOrAccount);
    static NSURL appURLForDefaultFolder();
    static NSURL appURLForFolderList();

    static bool isShowNoteURL(const NSURL& url);
    static bool isShowHTMLNoteURL(const NSURL& url);
    static bool isShowFolderURL(const NSURL& url);
    static bool isShowHTMLFolderURL(const NSURL& url);
    static bool isShowDefaultFolderURL(const NSURL& url);
    static bool isShowFolderListURL(const NSURL& url);

    // The notes a note URL names ("identifier == <id>" for SVNote objects); nullptr for any other
    // URL.
    static std::shared_ptr<NSPredicate> predicateForNoteMentionedInURL(const NSURL& url);
    // The note identifier of a note URL.
    static std::optional<std::string> noteIdentifierMentionedInURL(const NSURL& url);
    // The object ID URI strings the URLs carry; nullopt for any other URL.
    static std::optional<std::string> objectIDURIRepresentationForHTMLNoteMentionedInURL(const NSURL& url);
    static std::optional<std::string> objectIDURIRepresentationForFolderMentionedInURL(const NSURL& url);
    static std::optional<std::string> objectIDURIRepresentationForHTMLFolderMentionedInURL(const NSURL& url);

    // Whether text has the form x-coredata://<UUID>/<Entity>/p<N> (N a positive decimal).
    static bool isObjectIDURIString(const std::string& text, std::string* entityName = nullptr);
};
