/*
 * Parses, builds, resolves and edits URLs, and reads file attributes through file URLs. NSURL
 * keeps its parts percent-encoded next to the complete text in _string; parse fills both from
 * text, while code that sets parts itself must finish with rebuildString so the two agree. The
 * editing methods work on a copy of the URL, and the accessors decode on the way out.
 * NSURLComponents holds the same encoded parts as optionals and becomes a URL again by writing
 * them out with string() and sending the result through parse. Resource values start from the
 * decoded path() and ask the file system on each call.
 */
#include "foundation/NSURL.h"
#include "foundation/ConstantInitialization.h"

#include "foundation/NSFileManager.h"
#include "foundation/NSString.h"
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Explicit ranges keep the grammar ASCII-only and independent of the locale, which std::isalpha is
// not.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    // strchr also matches the terminating zero of its list, so a NUL byte would count as a
    // delimiter without the second test.
    return std::strchr("!$&'()*+,;=", c) != nullptr && c != '\0';
}
// "%" is absent here on purpose: validEncoded consumes escapes itself before it asks this
// predicate.
bool isPChar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

// Every character passes `allowed` or is part of a well-formed "%XX" escape.
template <class Allowed> bool validEncoded(std::string_view text, Allowed allowed) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // The bound needs two characters after the "%": in "a%4" the "%" is at index 1, 1 + 2
            // reaches the size 3, and the text is refused before anything past its end is read.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
                return false;
            }
            // Skips the two hex digits; the loop's own increment passes the last one.
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

// Shared by parse and NSURLComponents::URL(), so both accept the same schemes: a letter first,
// then letters, digits, "+", "-" or ".". An empty scheme is refused, which makes parse reject text
// such as ":x".
bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) {
        return false;
    }
    for (char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool validPath(std::string_view path) {
    return validEncoded(path, [](char c) { return isPChar(c) || c == '/'; });
}

// "/" and "?" are allowed in addition to path characters, so "a?b?c" has the query "b?c". A bare
// "#" is not, so text with a second "#" fails to parse.
bool validQueryOrFragment(std::string_view text) {
    return validEncoded(text, [](char c) { return isPChar(c) || c == '/' || c == '?'; });
}

// "@" is not accepted unescaped, which settles how parse treats several "@" signs: it splits at
// the last one, and an earlier one left in the user info fails here.
bool validUserInfo(std::string_view text) {
    return validEncoded(text, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
}

// Accepts either a bracketed address or a registered name, which may be empty. The caller must
// have cut the port off already, since ":" is refused outside brackets.
bool validHost(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            return false;
        }
        // The size test above guarantees at least one character between the brackets, so
        // inner.front() below is valid. Escapes are not accepted inside brackets, because "%"
        // passes none of these tests.
        std::string_view inner = host.substr(1, host.size() - 2);
        for (char c : inner) {
            if (!isHex(c) && c != ':' && c != '.' && !(c == 'v' || c == 'V') && !isUnreserved(c) &&
                !isSubDelim(c)) {
                return false;
            }
        }
        // The brackets must hold something shaped like an address: a colon, as in "[::1]", or a
        // leading "v". "[abc]" is refused. The address itself is not checked further, so its
        // groups are not counted.
        return inner.find(':') != std::string_view::npos || inner.front() == 'v' || inner.front() == 'V';
    }
    return validEncoded(host, [](char c) { return isUnreserved(c) || isSubDelim(c); });
}

// Changes ASCII letters only, so the length stays the same. resourceSpecifier depends on that when
// it measures the scheme in the original text by the lowered copy.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// For parts shown as text. When the escapes cannot be turned into a string, the caller gets the
// encoded text back rather than nothing; paths go through decodedPath instead.
std::string decoded(std::string_view text) {
    auto value = NSString::stringByRemovingPercentEncoding(text);
    return value ? *value : std::string(text);
}

// A path is bytes, as the system names files: its escapes give back the very bytes
// fileURLWithPath escaped, UTF-8 or not, so that fileURLWithPath(p).path() is p (made absolute,
// its slashes collapsed) whatever p holds. Whether they read as text is asked only where a path
// is shown (escaped there, a bad byte as "\xff"). A malformed escape, which a parsed URL cannot
// hold, keeps the text.
std::string decodedPath(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // With fewer than two characters left both digits become -1, so a cut-off escape takes the
        // same exit as one with bad digits.
        const int high = i + 2 < text.size() ? hex(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex(text[i + 2]) : -1;
        // Gives back the whole input and drops what was decoded so far, so the result is never
        // half decoded.
        if (high < 0 || low < 0)
            return std::string(text);
        // For "%C3" this is 12 * 16 + 3 = 195, pushed as one raw byte whether or not it forms
        // valid UTF-8 with its neighbours.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    // Each round shortens the front of `in` or moves one segment to `out`, so the loop ends. For
    // "/a/b/../c", "/a" and "/b" move over, "/../c" becomes "/c" and takes "/b" off `out`, and the
    // result is "/a/c".
    std::string in(input);
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            // Erases "/." but leaves the second slash, which starts the next segment.
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in == "/.." ? "/" : in.substr(3);
            // Drops the last segment together with its slash. With nothing left to drop `out`
            // stays empty, so "/../a" gives "/a" and never climbs above the root.
            size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // A leading slash belongs to the segment it starts, so the search for the segment's
            // end begins after it. Otherwise "/a/b" would find the slash at 0 and move nothing.
            size_t start = in.front() == '/' ? 1 : 0;
            size_t next = in.find('/', start);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

// Takes a plain path, not an encoded one. The result goes straight into _path, whose readers
// expect encoded text.
std::string encodePath(std::string_view path) {
    return NSString::stringByAddingPercentEncodingWithAllowedCharacters(
        path, NSCharacterSet::URLPathAllowedCharacterSet());
}

// Builds the Cocoa-domain error with the path in its info. A posixError of 0 means no system cause
// is known, and the underlying error and the description are then left out.
NSError fileError(int64_t code, const std::string& path, int posixError) {
    NSDictionary info{{NSFilePathErrorKey, NSAny(path)}};
    if (posixError != 0) {
        info[NSUnderlyingErrorKey] = NSAny(NSError::make(NSPOSIXErrorDomain, posixError));
        info[NSLocalizedDescriptionKey] = NSAny(std::string(std::strerror(posixError)));
    }
    return NSError(NSCocoaErrorDomain, code, std::move(info));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Parsing and building
// ---------------------------------------------------------------------------------------------

std::optional<NSURL> NSURL::parse(std::string_view string) {
    // The parts are cut off in a fixed order: fragment, query, scheme, authority, and the
    // remainder is the path. The order matters because a fragment may contain "?" and a query may
    // contain ":" and "/", which the later searches would otherwise mistake for their own
    // delimiters.
    NSURL url;
    std::string_view rest = string;

    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (!validQueryOrFragment(fragment)) {
            return std::nullopt;
        }
        url._fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (!validQueryOrFragment(query)) {
            return std::nullopt;
        }
        url._query = std::string(query);
        rest = rest.substr(0, question);
    }
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    // A colon ends a scheme only when it comes before the first slash. "a/b:c" is therefore a
    // relative path, while "mailto:x" has the scheme "mailto".
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        std::string_view scheme = rest.substr(0, colon);
        if (!validScheme(scheme)) {
            return std::nullopt; // a first path segment may not hold ":" either
        }
        // Only the stored scheme is lowered; the host and _string keep the case they were given.
        url._scheme = lower(scheme);
        rest = rest.substr(colon + 1);
    }
    // Without "//" _host stays unset, which is different from a host that is present but empty.
    // rebuildString writes "//" only in the second case.
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        // The slash stays in the remainder, so the path after an authority is either empty or
        // starts with "/". When there is no slash, the whole remainder is the authority.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            if (!validUserInfo(userInfo)) {
                return std::nullopt;
            }
            url._userInfo = std::string(userInfo);
            authority = authority.substr(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        bool hasPort = false;
        // A bracketed address contains colons of its own, so the port is looked for after the "]".
        // In "[::1]:8080" the host is "[::1]", brackets included, and the port is "8080".
        if (!authority.empty() && authority.front() == '[') {
            size_t close = authority.find(']');
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            host = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') {
                    return std::nullopt;
                }
                port = after.substr(1);
                hasPort = true;
            }
        } else {
            // Takes the last colon. In "a:b:80" the host becomes "a:b", which validHost then
            // refuses because of its colon.
            size_t portColon = authority.rfind(':');
            if (portColon != std::string_view::npos) {
                host = authority.substr(0, portColon);
                port = authority.substr(portColon + 1);
                hasPort = true;
            }
        }
        if (!validHost(host)) {
            return std::nullopt;
        }
        url._host = std::string(host);
        // "host:" with nothing after the colon is accepted and leaves _port unset.
        if (hasPort && !port.empty()) {
            int value = 0;
            auto result = std::from_chars(port.data(), port.data() + port.size(), value);
            // from_chars stops at the first character it cannot use, so the pointer test is what
            // rejects "80x". Numbers too large for int are reported through ec, and a minus sign
            // is caught by the range test.
            if (result.ec != std::errc() || result.ptr != port.data() + port.size() || value < 0 ||
                value > 65535) {
                return std::nullopt;
            }
            url._port = value;
        }
    }
    if (!validPath(rest)) {
        return std::nullopt;
    }
    url._path = std::string(rest);
    // Keeps the text as written, without normalizing it, so a parsed URL may differ from what
    // rebuildString would produce, for instance in the case of its scheme.
    url._string = std::string(string);
    return url;
}

// Has to run after a change to the parts, since _string is stored and not derived on demand. It
// joins the encoded parts as they are and validates nothing.
void NSURL::rebuildString() {
    std::string s;
    if (!_scheme.empty()) {
        s += _scheme + ":";
    }
    if (_host) {
        s += "//";
        if (_userInfo) {
            s += *_userInfo + "@";
        }
        s += *_host;
        if (_port) {
            s += ":" + std::to_string(*_port);
        }
    }
    s += _path;
    if (_query) {
        s += "?" + *_query;
    }
    if (_fragment) {
        s += "#" + *_fragment;
    }
    _string = std::move(s);
}

// Dot segments stay in the path here; they are removed only by the overload with a base and by
// URLByStandardizingPath.
std::optional<NSURL> NSURL::URLWithString(std::string_view string) {
    return parse(string);
}

std::optional<NSURL> NSURL::URLWithString(std::string_view string, const NSURL& baseURL) {
    auto reference = parse(string);
    if (!reference) {
        return std::nullopt;
    }
    if (baseURL.isEmpty() || !reference->_scheme.empty()) {
        if (!reference->_scheme.empty()) {
            reference->_path = removeDotSegments(reference->_path);
            reference->rebuildString();
        }
        return reference;
    }
    NSURL target;
    target._scheme = baseURL._scheme;
    // The reference replaces the base from its first present part onward: with its own host it
    // keeps only the base's scheme, and with its own path it also keeps the base's user info, host
    // and port.
    if (reference->_host) {
        target._userInfo = reference->_userInfo;
        target._host = reference->_host;
        target._port = reference->_port;
        target._path = removeDotSegments(reference->_path);
        target._query = reference->_query;
    } else {
        target._userInfo = baseURL._userInfo;
        target._host = baseURL._host;
        target._port = baseURL._port;
        if (reference->_path.empty()) {
            target._path = baseURL._path;
            // An empty reference path means the same resource, so the base's query is kept unless
            // the reference brings its own.
            target._query = reference->_query ? reference->_query : baseURL._query;
        } else {
            if (reference->_path.front() == '/') {
                target._path = removeDotSegments(reference->_path);
            } else {
                std::string merged;
                if (baseURL._host && baseURL._path.empty()) {
                    merged = "/" + reference->_path;
                } else {
                    // The base's last segment is replaced, not extended: "/a/b" with "c" gives
                    // "/a/c", while "/a/b/" with "c" gives "/a/b/c". This is why folder URLs carry
                    // a trailing slash.
                    size_t slash = baseURL._path.rfind('/');
                    merged =
                        (slash == std::string::npos ? std::string() : baseURL._path.substr(0, slash + 1)) +
                        reference->_path;
                }
                target._path = removeDotSegments(merged);
            }
            target._query = reference->_query;
        }
    }
    // The base's fragment is never inherited, even by an empty reference.
    target._fragment = reference->_fragment;
    target.rebuildString();
    return target;
}

NSURL NSURL::fileURLWithPath(std::string_view path) {
    std::string absolute = NSString::isAbsolutePath(path)
                               ? NSString::stringByExpandingTildeInPath(path)
                               : NSString::stringByAppendingPathComponent(
                                     NSFileManager::defaultManager()->currentDirectoryPath(), path);
    // A trailing slash in the caller's path decides without touching the disk. It is read from
    // `path` because joining with the current directory need not preserve it.
    bool isDirectory = (!path.empty() && path.back() == '/');
    if (!isDirectory) {
        std::error_code error;
        // The error_code overload does not throw; a path that does not exist simply counts as no
        // folder and gets no trailing slash.
        isDirectory = fs::is_directory(absolute, error);
    }
    return fileURLWithPath(absolute, isDirectory);
}

NSURL NSURL::fileURLWithPath(std::string_view path, bool isDirectory) {
    std::string absolute = NSString::isAbsolutePath(path)
                               ? NSString::stringByExpandingTildeInPath(path)
                               : NSString::stringByAppendingPathComponent(
                                     NSFileManager::defaultManager()->currentDirectoryPath(), path);
    // Collapse repeated slashes; keep exactly one trailing slash for a folder.
    std::string clean;
    // "/a//b///" becomes "/a/b/" here. The next loop takes off the last slash, and it is added
    // back only for a folder. The root "/" is left alone by both steps.
    for (char c : absolute) {
        if (c == '/' && !clean.empty() && clean.back() == '/') {
            continue;
        }
        clean.push_back(c);
    }
    while (clean.size() > 1 && clean.back() == '/') {
        clean.pop_back();
    }
    if (isDirectory && clean != "/") {
        clean.push_back('/');
    }
    NSURL url;
    url._scheme = "file";
    // The host must hold a value, since rebuildString writes "//" only when it does.
    url._host = "";
    url._path = encodePath(clean);
    url.rebuildString();
    return url;
}

NSURL NSURL::fileURLWithPathComponents(const std::vector<std::string>& components) {
    return fileURLWithPath(NSString::pathWithComponents(components));
}

// ---------------------------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------------------------

std::string NSURL::host() const {
    if (!_host) {
        return "";
    }
    std::string_view host = *_host;
    // The brackets are URL syntax and not part of the address, so "[::1]" is returned as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return decoded(host);
}

std::string NSURL::user() const {
    if (!_userInfo) {
        return "";
    }
    // Split before decoding, so an escaped colon ("%3A") inside the user name is not taken for the
    // separator. Without a colon, find gives npos and the whole text is the user.
    return decoded(std::string_view(*_userInfo).substr(0, _userInfo->find(':')));
}

std::string NSURL::password() const {
    if (!_userInfo) {
        return "";
    }
    size_t colon = _userInfo->find(':');
    // Everything after the first colon belongs to the password: "a:b:c" gives "b:c".
    return colon == std::string::npos ? "" : decoded(std::string_view(*_userInfo).substr(colon + 1));
}

std::string NSURL::path() const {
    std::string_view path = _path;
    // Trims before decoding, so only real separators go and an escaped slash at the end survives.
    // "/a/" gives "/a", and "/" stays. File calls depend on this: a trailing slash would make
    // lstat follow a symbolic link.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return decodedPath(path);
}

std::string NSURL::resourceSpecifier() const {
    std::string_view s = _string;
    if (!_scheme.empty()) {
        // _string starts with the scheme and a colon whether it was parsed or rebuilt, and
        // lowering the scheme kept its length, so this count fits both.
        s.remove_prefix(_scheme.size() + 1);
    }
    return std::string(s);
}

std::string NSURL::lastPathComponent() const {
    return NSString::lastPathComponent(path());
}

std::string NSURL::pathExtension() const {
    return NSString::pathExtension(path());
}

std::vector<std::string> NSURL::pathComponents() const {
    return NSString::pathComponents(path());
}

// Asks the disk only for file URLs whose component has no trailing slash. Call the overload with
// isDirectory to avoid that access, or when the folder does not exist yet.
NSURL NSURL::URLByAppendingPathComponent(std::string_view component) const {
    bool isDirectory = !component.empty() && component.back() == '/';
    if (!isDirectory && isFileURL()) {
        std::error_code error;
        isDirectory = fs::is_directory(NSString::stringByAppendingPathComponent(path(), component), error);
    }
    return URLByAppendingPathComponent(component, isDirectory);
}

NSURL NSURL::URLByAppendingPathComponent(std::string_view component, bool isDirectory) const {
    NSURL url = *this;
    std::string_view trimmed = component;
    while (!trimmed.empty() && trimmed.front() == '/') {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && trimmed.back() == '/') {
        trimmed.remove_suffix(1);
    }
    // A component made only of slashes changes nothing, even when isDirectory is true.
    if (trimmed.empty()) {
        return url;
    }
    if (url._path.empty() ? url._host.has_value() : url._path.back() != '/') {
        url._path.push_back('/');
    }
    url._path += encodePath(trimmed);
    if (isDirectory) {
        url._path.push_back('/');
    }
    url.rebuildString();
    return url;
}

NSURL NSURL::URLByDeletingLastPathComponent() const {
    NSURL url = *this;
    std::string path = url._path;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path.empty() || path == "/") {
        return url;
    }
    size_t slash = path.rfind('/');
    // Keeps the slash before the removed component, so the result reads as a folder: "/a/b/" gives
    // "/a/" and "/a" gives "/". A relative "a" leaves an empty path.
    url._path = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    url.rebuildString();
    return url;
}

NSURL NSURL::URLByAppendingPathExtension(std::string_view extension) const {
    NSURL url = *this;
    std::string path = url._path;
    // Remembers the folder slash, because the extension has to go before it: "/a/b/" with "txt"
    // becomes "/a/b.txt/".
    bool directory = path.size() > 1 && path.back() == '/';
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // Returns the copy unchanged when there is no name to extend, or when a slash in the extension
    // would start a new component.
    if (extension.empty() || path.empty() || path == "/" || extension.find('/') != std::string_view::npos) {
        return url;
    }
    url._path = path + "." + encodePath(extension) + (directory ? "/" : "");
    url.rebuildString();
    return url;
}

NSURL NSURL::URLByDeletingPathExtension() const {
    NSURL url = *this;
    std::string path = url._path;
    bool directory = path.size() > 1 && path.back() == '/';
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::string stripped = NSString::stringByDeletingPathExtension(path);
    // Nothing was stripped, so the URL keeps its text exactly as it was, without a rebuild.
    if (stripped == path) {
        return url;
    }
    url._path = stripped + (directory ? "/" : "");
    url.rebuildString();
    return url;
}

// Works on the text alone: "/a/./b/../c" becomes "/a/c" without looking at the disk, so symbolic
// links are not resolved. A path that reduces to nothing becomes "/".
NSURL NSURL::URLByStandardizingPath() const {
    NSURL url = *this;
    if (url._path.empty()) {
        return url;
    }
    url._path = removeDotSegments(url._path);
    if (url._path.empty()) {
        url._path = "/";
    }
    url.rebuildString();
    return url;
}

bool NSURL::isEqual(const NSObject& other) const {
    auto url = dynamic_cast<const NSURL*>(&other);
    return url && *url == *this;
}

// ---------------------------------------------------------------------------------------------
// Resource values
// ---------------------------------------------------------------------------------------------

namespace {
NSDate dateOf(const struct timespec& t) {
    return NSDate::fromUnixTime(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9);
}
} // namespace

std::expected<NSDictionary, NSError>
NSURL::resourceValuesForKeys(const std::vector<std::string>& keys) const {
    // Fails as a whole only for a URL that is not a file URL or a file that lstat cannot examine.
    // After that a key that is unknown or does not apply is just missing from the result.
    if (!isFileURL()) {
        return std::unexpected(NSError(NSCocoaErrorDomain, 262 /* unsupported scheme */,
                                       NSDictionary{{NSFilePathErrorKey, NSAny(_string)}}));
    }
    const std::string filePath = path();
    struct stat info {};
    // lstat describes a symbolic link itself and not its target, so a link reports neither folder
    // nor regular file, and a dangling link still has values.
    if (::lstat(filePath.c_str(), &info) != 0) {
        // Saved at once, since later calls may overwrite errno.
        int error = errno;
        return std::unexpected(fileError(error == ENOENT || error == ENOTDIR
                                             ? int64_t(NSFileReadNoSuchFileError)
                                             : int64_t(NSFileReadUnknownError),
                                         filePath, error));
    }
    NSDictionary values;
    for (const auto& key : keys) {
        if (key == NSURLNameKey) {
            values[key] = NSAny(NSString::lastPathComponent(filePath));
        } else if (key == NSURLFileSizeKey) {
            // Other kinds of file get no size entry at all, rather than a 0.
            if (S_ISREG(info.st_mode)) {
                values[key] = NSAny(static_cast<int64_t>(info.st_size));
            }
        } else if (key == NSURLIsDirectoryKey) {
            values[key] = NSAny(S_ISDIR(info.st_mode));
        } else if (key == NSURLIsRegularFileKey) {
            values[key] = NSAny(S_ISREG(info.st_mode));
        } else if (key == NSURLIsSymbolicLinkKey || key == NSURLIsAliasFileKey) {
            values[key] = NSAny(S_ISLNK(info.st_mode));
        } else if (key == NSURLIsVolumeKey) {
            // A folder is a volume when it lies on a different device from its parent, as a mount
            // point does. The root has no parent to compare with and is answered directly. If the
            // parent cannot be examined, the answer is false.
            bool isVolume = filePath == "/";
            if (!isVolume && S_ISDIR(info.st_mode)) {
                struct stat parent {};
                std::string parentPath = NSString::stringByDeletingLastPathComponent(filePath);
                isVolume = ::stat(parentPath.c_str(), &parent) == 0 && parent.st_dev != info.st_dev;
            }
            values[key] = NSAny(isVolume);
        } else if (key == NSURLIsHiddenKey) {
            std::string name = NSString::lastPathComponent(filePath);
            values[key] = NSAny(!name.empty() && name.front() == '.' && name != "/");
        } else if (key == NSURLIsReadableKey) {
            // access follows symbolic links, unlike the lstat above, so this answers for a link's
            // target, and a dangling link is not readable.
            values[key] = NSAny(::access(filePath.c_str(), R_OK) == 0);
        } else if (key == NSURLIsWritableKey) {
            values[key] = NSAny(::access(filePath.c_str(), W_OK) == 0);
        } else if (key == NSURLContentModificationDateKey) {
            values[key] = NSAny(dateOf(info.st_mtim));
        } else if (key == NSURLCreationDateKey) {
            // The modification date is the fallback where no birth time can be had, so this key
            // always gets a value.
            NSDate created = dateOf(info.st_mtim);
#ifdef STATX_BTIME
            struct statx extended {};
            if (::statx(AT_FDCWD, filePath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &extended) == 0 &&
                (extended.stx_mask & STATX_BTIME)) {
                created = NSDate::fromUnixTime(static_cast<double>(extended.stx_btime.tv_sec) +
                                               static_cast<double>(extended.stx_btime.tv_nsec) / 1e9);
            }
#endif
            values[key] = NSAny(created);
        } else if (key == NSURLPathKey) {
            values[key] = NSAny(filePath);
        }
    }
    return values;
}

// Only a failed lookup is an error. A key the lookup left out goes to NSDictionaryValue like any
// other.
std::expected<NSAny, NSError> NSURL::resourceValueForKey(const std::string& key) const {
    auto values = resourceValuesForKeys({key});
    if (!values) {
        return std::unexpected(values.error());
    }
    return NSDictionaryValue(*values, key);
}

bool NSURL::checkResourceIsReachable() const {
    if (!isFileURL()) {
        return false;
    }
    struct stat info {};
    // Tests that the entry itself exists, so a dangling symbolic link counts as reachable.
    return ::lstat(path().c_str(), &info) == 0;
}

// ---------------------------------------------------------------------------------------------
// NSURLComponents
// ---------------------------------------------------------------------------------------------

NSURLComponents NSURLComponents::componentsWithURL(const NSURL& url) {
    NSURLComponents c;
    if (!url._scheme.empty()) {
        c._scheme = url._scheme;
    }
    if (url._userInfo) {
        size_t colon = url._userInfo->find(':');
        c._user = url._userInfo->substr(0, colon);
        if (colon != std::string::npos) {
            c._password = url._userInfo->substr(colon + 1);
        }
    }
    c._host = url._host;
    c._port = url._port;
    c._path = url._path;
    c._query = url._query;
    c._fragment = url._fragment;
    return c;
}

std::optional<NSURLComponents> NSURLComponents::componentsWithString(std::string_view string) {
    auto url = NSURL::parse(string);
    if (!url) {
        return std::nullopt;
    }
    return componentsWithURL(*url);
}

std::string NSURLComponents::string() const {
    std::string s;
    if (_scheme) {
        s += *_scheme + ":";
    }
    // A user, password or port needs the "//" as well, even without a host; otherwise it would be
    // read back as part of the path.
    if (_host || _user || _password || _port) {
        s += "//";
        if (_user || _password) {
            s += _user.value_or("");
            if (_password) {
                s += ":" + *_password;
            }
            s += "@";
        }
        s += _host.value_or("");
        if (_port) {
            s += ":" + std::to_string(*_port);
        }
    }
    s += _path;
    if (_query) {
        s += "?" + *_query;
    }
    if (_fragment) {
        s += "#" + *_fragment;
    }
    return s;
}

std::optional<NSURL> NSURLComponents::URL() const {
    // The parts are set independently, so some combinations would be read back as different ones.
    // The checks below refuse these before parse validates the characters of the joined text.
    bool hasAuthority = _host || _user || _password || _port;
    if (_scheme && !validScheme(*_scheme)) {
        return std::nullopt;
    }
    // Without the slash, host "h" and path "x" would join to "//hx" and name another host.
    if (hasAuthority && !_path.empty() && _path.front() != '/') {
        return std::nullopt;
    }
    // The start of such a path would be read back as a host.
    if (!hasAuthority && _path.starts_with("//")) {
        return std::nullopt;
    }
    if (!_scheme && !hasAuthority) {
        // With nothing in front, a colon in the first segment would turn "a:b" into the scheme "a"
        // and the path "b".
        std::string_view first = std::string_view(_path).substr(0, _path.find('/'));
        if (first.find(':') != std::string_view::npos) {
            return std::nullopt;
        }
    }
    if (_port && (*_port < 0 || *_port > 65535)) {
        return std::nullopt;
    }
    return NSURL::parse(string());
}

std::optional<NSURL> NSURLComponents::URLRelativeToURL(const NSURL& baseURL) const {
    // Used only as a check here; the resolving is done on the text of the parts.
    if (!URL()) {
        return std::nullopt;
    }
    return NSURL::URLWithString(string(), baseURL);
}

namespace {
std::optional<std::string> decodedOptional(const std::optional<std::string>& text) {
    // Keeps an absent part absent, so callers can tell it from one that is present but empty.
    // encodedOptional does the same in the other direction.
    if (!text) {
        return std::nullopt;
    }
    return decoded(*text);
}

std::optional<std::string> encodedOptional(const std::optional<std::string>& text,
                                           const NSCharacterSet& allowed) {
    if (!text) {
        return std::nullopt;
    }
    return NSString::stringByAddingPercentEncodingWithAllowedCharacters(*text, allowed);
}
} // namespace

std::optional<std::string> NSURLComponents::user() const {
    return decodedOptional(_user);
}
void NSURLComponents::setUser(const std::optional<std::string>& user) {
    _user = encodedOptional(user, NSCharacterSet::URLUserAllowedCharacterSet());
}
std::optional<std::string> NSURLComponents::password() const {
    return decodedOptional(_password);
}
void NSURLComponents::setPassword(const std::optional<std::string>& password) {
    _password = encodedOptional(password, NSCharacterSet::URLPasswordAllowedCharacterSet());
}
std::optional<std::string> NSURLComponents::host() const {
    if (!_host) {
        return std::nullopt;
    }
    std::string_view host = *_host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return decoded(host);
}
void NSURLComponents::setHost(const std::optional<std::string>& host) {
    // A colon cannot occur in a registered name, so such a host is taken as an address and
    // bracketed without encoding. URL() refuses it later if its characters are not allowed in
    // brackets.
    if (host && host->find(':') != std::string::npos && !host->starts_with("[")) {
        _host = "[" + *host + "]"; // an IPv6 address
        return;
    }
    _host = encodedOptional(host, NSCharacterSet::URLHostAllowedCharacterSet());
}
std::string NSURLComponents::path() const {
    // Unlike NSURL::path(), this keeps trailing slashes.
    return decodedPath(_path);
}
void NSURLComponents::setPath(std::string_view path) {
    _path = encodePath(path);
}
std::optional<std::string> NSURLComponents::query() const {
    return decodedOptional(_query);
}
void NSURLComponents::setQuery(const std::optional<std::string>& query) {
    _query = encodedOptional(query, NSCharacterSet::URLQueryAllowedCharacterSet());
}
std::optional<std::string> NSURLComponents::fragment() const {
    return decodedOptional(_fragment);
}
void NSURLComponents::setFragment(const std::optional<std::string>& fragment) {
    _fragment = encodedOptional(fragment, NSCharacterSet::URLFragmentAllowedCharacterSet());
}

// Takes text that is already encoded and stores it as it is. On false the old path is kept.
bool NSURLComponents::setPercentEncodedPath(std::string_view path) {
    if (!validPath(path)) {
        return false;
    }
    _path = std::string(path);
    return true;
}

// nullopt passes and removes the query; invalid text leaves the old one in place.
bool NSURLComponents::setPercentEncodedQuery(const std::optional<std::string>& query) {
    if (query && !validQueryOrFragment(*query)) {
        return false;
    }
    _query = query;
    return true;
}

std::optional<std::vector<NSURLQueryItem>> NSURLComponents::queryItems() const {
    if (!_query) {
        return std::nullopt;
    }
    std::vector<NSURLQueryItem> items;
    for (const auto& piece :
         NSString::componentsSeparatedByString(std::string_view(*_query), std::string_view("&"))) {
        // Skips what doubled or outer separators leave behind: "a=1&&b" gives two items, not
        // three.
        if (piece.empty()) {
            continue;
        }
        size_t equals = piece.find('=');
        NSURLQueryItem item;
        // Names and values are decoded only after splitting, so an escaped "&" or "=" inside them
        // does not split anything. Only the first "=" counts: "a=b=c" has the value "b=c".
        item.name = decoded(std::string_view(piece).substr(0, equals));
        // "a" gives an item without a value and "a=" one with an empty value. setQueryItems writes
        // the two forms differently again.
        if (equals != std::string::npos) {
            item.value = decoded(std::string_view(piece).substr(equals + 1));
        }
        items.push_back(std::move(item));
    }
    return items;
}

void NSURLComponents::setQueryItems(const std::optional<std::vector<NSURLQueryItem>>& items) {
    // nullopt removes the query, while an empty list leaves an empty one, and string() then still
    // writes the "?".
    if (!items) {
        _query.reset();
        return;
    }
    // "&", "=", "+" and "#" would change what the query says; escape them inside names and values.
    static const NSCharacterSet allowed = [] {
        NSCharacterSet set = NSCharacterSet::URLQueryAllowedCharacterSet();
        set.removeCharactersInString("&=+#");
        return set;
    }();
    std::string query;
    for (size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        if (i) {
            query += "&";
        }
        query += NSString::stringByAddingPercentEncodingWithAllowedCharacters(item.name, allowed);
        if (item.value) {
            query += "=" + NSString::stringByAddingPercentEncodingWithAllowedCharacters(*item.value, allowed);
        }
    }
    _query = std::move(query);
}

// The constants NSURL.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSURLNameKey = "NSURLNameKey";
VELLOE_CONSTANT_INIT const std::string NSURLFileSizeKey = "NSURLFileSizeKey";
VELLOE_CONSTANT_INIT const std::string NSURLIsDirectoryKey = "NSURLIsDirectoryKey";
VELLOE_CONSTANT_INIT const std::string NSURLIsRegularFileKey = "NSURLIsRegularFileKey";
VELLOE_CONSTANT_INIT const std::string NSURLIsSymbolicLinkKey = "NSURLIsSymbolicLinkKey";
VELLOE_CONSTANT_INIT const std::string NSURLIsAliasFileKey = "NSURLIsAliasFileKey";
VELLOE_CONSTANT_INIT const std::string NSURLIsVolumeKey = "NSURLIsVolumeKey";
VELLOE_CONSTANT_INIT const std::string NSURLIsHiddenKey = "NSURLIsHiddenKey";
VELLOE_CONSTANT_INIT const std::string NSURLIsReadableKey = "NSURLIsReadableKey";
VELLOE_CONSTANT_INIT const std::string NSURLIsWritableKey = "NSURLIsWritableKey";
VELLOE_CONSTANT_INIT const std::string NSURLContentModificationDateKey = "NSURLContentModificationDateKey";
VELLOE_CONSTANT_INIT const std::string NSURLCreationDateKey = "NSURLCreationDateKey";
// The value begins with an underscore that the constant's name lacks, so look it up through the
// constant and not through a literal spelled like the name.
VELLOE_CONSTANT_INIT const std::string NSURLPathKey = "_NSURLPathKey";
