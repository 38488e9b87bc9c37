#pragma once
// URLs as values (RFC 3986), with the file-URL conveniences of the platform.
//
// NSURL::URLWithString parses strictly: characters that must be escaped (spaces, non-ASCII,
// control characters, "%" not followed by two hex digits) make it answer nullopt, as does a
// malformed scheme, port or IPv6 host. Relative references ("a/b?q") are accepted and keep no
// scheme; resolve them against a base with URLWithString(string, relativeToURL).
// Accessors answer percent-decoded text where the platform does (path, user, password,
// lastPathComponent, ...) and the encoded text for query and fragment.
#include "foundation/NSAny.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Resource keys understood by NSURL::resourceValueForKey.
extern const std::string NSURLNameKey;                    // string
extern const std::string NSURLFileSizeKey;                // integer (regular files)
extern const std::string NSURLIsDirectoryKey;             // bool
extern const std::string NSURLIsRegularFileKey;           // bool
extern const std::string NSURLIsSymbolicLinkKey;          // bool
extern const std::string NSURLIsAliasFileKey;             // bool (symbolic links)
extern const std::string NSURLIsVolumeKey;                // bool (a mount point)
extern const std::string NSURLIsHiddenKey;                // bool (name starts with ".")
extern const std::string NSURLIsReadableKey;              // bool
extern const std::string NSURLIsWritableKey;              // bool
extern const std::string NSURLContentModificationDateKey; // date
extern const std::string NSURLCreationDateKey;            // date (modification date when unknown)
extern const std::string NSURLPathKey;                    // string

class NSURL : public NSObject {
public:
    NSURL() = default;

    // nullopt for text that is not a URL (see above).
    static std::optional<NSURL> URLWithString(std::string_view string);
    // Resolves a relative reference against `baseURL` (RFC 3986 section 5); an absolute string
    // ignores the base.
    static std::optional<NSURL> URLWithString(std::string_view string, const NSURL& baseURL);
    // A file URL of a path; a relative path is taken from the current directory. A path that ends
    // in "/" is a directory URL.
    static NSURL fileURLWithPath(std::string_view path);
    static NSURL fileURLWithPath(std::string_view path, bool isDirectory);
    // A file URL from path components ({"/", "tmp", "x"}).
    static NSURL fileURLWithPathComponents(const std::vector<std::string>& components);

    // The full text ("https://host/p?q#f"); empty for an empty URL.
    const std::string& absoluteString() const { return _string; }
    std::string description() const override { return _string; }
    bool isEmpty() const { return _string.empty(); }

    // Components (decoded unless said). Missing parts answer "" / nullopt.
    const std::string& scheme() const { return _scheme; } // lower case
    std::string host() const;                             // without IPv6 brackets
    std::optional<int> port() const { return _port; }
    std::string user() const;
    std::string password() const;
    // The decoded path; a trailing "/" is dropped (except for "/").
    std::string path() const;
    const std::string& percentEncodedPath() const { return _path; }
    std::optional<std::string> query() const { return _query; }       // still encoded
    std::optional<std::string> fragment() const { return _fragment; } // still encoded
    // "//host..." part with path, query and fragment (everything after "scheme:").
    std::string resourceSpecifier() const;

    bool isFileURL() const { return _scheme == "file"; }
    // Whether the path ends with "/".
    bool hasDirectoryPath() const { return !_path.empty() && _path.back() == '/'; }
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    std::vector<std::string> pathComponents() const;

    // Appends a path component (escaped as needed); a directory component gets a trailing "/".
    NSURL URLByAppendingPathComponent(std::string_view component) const;
    NSURL URLByAppendingPathComponent(std::string_view component, bool isDirectory) const;
    NSURL URLByDeletingLastPathComponent() const;
    NSURL URLByAppendingPathExtension(std::string_view extension) const;
    NSURL URLByDeletingPathExtension() const;
    // "." and ".." resolved in the path.
    NSURL URLByStandardizingPath() const;

    // File system facts of a file URL (std::filesystem). Errors are Cocoa file errors.
    [[nodiscard]] std::expected<NSAny, NSError> resourceValueForKey(const std::string& key) const;
    [[nodiscard]] std::expected<NSDictionary, NSError>
    resourceValuesForKeys(const std::vector<std::string>& keys) const;
    [[nodiscard]] bool checkResourceIsReachable() const;
    // There is no sandbox here: access is granted for file URLs (true) and refused otherwise.
    [[nodiscard]] bool startAccessingSecurityScopedResource() const { return isFileURL(); }
    void stopAccessingSecurityScopedResource() const {}

    bool operator==(const NSURL& other) const { return _string == other._string; }
    bool isEqual(const NSObject& other) const override;
    size_t hash() const override { return std::hash<std::string>{}(_string); }

private:
    friend class NSURLComponents;
    static std::optional<NSURL> parse(std::string_view string);
    void rebuildString();

    std::string _string;
    std::string _scheme;
    std::optional<std::string> _userInfo; // encoded "user[:password]"
    std::optional<std::string> _host;     // encoded, brackets kept for IPv6; set when there is an authority
    std::optional<int> _port;
    std::string _path; // encoded
    std::optional<std::string> _query;
    std::optional<std::string> _fragment;
};

struct NSURLQueryItem {
    std::string name;
    std::optional<std::string> value; // nullopt for "name" without "="
    bool operator==(const NSURLQueryItem&) const = default;
};

// Builds and takes apart URLs part by part. Setters take decoded text and escape what they must
// (the percentEncoded setters take text that is already escaped and refuse bad escapes).
class NSURLComponents {
public:
    NSURLComponents() = default;
    static std::optional<NSURLComponents> componentsWithString(std::string_view string);
    static NSURLComponents componentsWithURL(const NSURL& url);

    // nullopt when the parts do not make a URL (a path without a leading "/" after a host, a
    // scheme with bad characters).
    std::optional<NSURL> URL() const;
    std::optional<NSURL> URLRelativeToURL(const NSURL& baseURL) const;
    std::string string() const;

    std::optional<std::string> scheme() const { return _scheme; }
    void setScheme(std::optional<std::string> scheme) { _scheme = std::move(scheme); }
    std::optional<std::string> user() const;
    void setUser(const std::optional<std::string>& user);
    std::optional<std::string> password() const;
    void setPassword(const std::optional<std::string>& password);
    std::optional<std::string> host() const;
    void setHost(const std::optional<std::string>& host);
    std::optional<int> port() const { return _port; }
    void setPort(std::optional<int> port) { _port = port; }
    std::string path() const;
    void setPath(std::string_view path);
    std::optional<std::string> query() const;
    void setQuery(const std::optional<std::string>& query);
    std::optional<std::string> fragment() const;
    void setFragment(const std::optional<std::string>& fragment);

    std::optional<std::string> percentEncodedUser() const { return _user; }
    std::optional<std::string> percentEncodedPassword() const { return _password; }
    std::optional<std::string> percentEncodedHost() const { return _host; }
    const std::string& percentEncodedPath() const { return _path; }
    std::optional<std::string> percentEncodedQuery() const { return _query; }
    std::optional<std::string> percentEncodedFragment() const { return _fragment; }
    bool setPercentEncodedPath(std::string_view path);
    bool setPercentEncodedQuery(const std::optional<std::string>& query);

    // The query as name/value items, decoded ("+" is not a space); nullopt without a query.
    std::optional<std::vector<NSURLQueryItem>> queryItems() const;
    // Sets the query from items, escaping "&", "=", "+", "#" and what a query may not hold;
    // nullopt removes the query.
    void setQueryItems(const std::optional<std::vector<NSURLQueryItem>>& items);

private:
    std::optional<std::string> _scheme;
    std::optional<std::string> _user;
    std::optional<std::string> _password;
    std::optional<std::string> _host;
    std::optional<int> _port;
    std::string _path;
    std::optional<std::string> _query;
    std::optional<std::string> _fragment;
};
