#pragma once
// String helpers. Strings are UTF-8 std::string; text content is UTF-16 std::u16string with
// NSRange in UTF-16 code units. The helpers of the platform's string class are free functions in
// namespace NSString, named after the selector and taking the receiver first:
//   NSString::paragraphRangeForRange(text, range)
//   NSString::stringByTrimmingCharactersInSet(text, NSCharacterSet::whitespaceAndNewlineCharacterSet())
// Unicode work (case mapping and folding, normalisation, grapheme clusters, words, collation) is
// done by ICU behind these functions.
#include "foundation/NSRange.h"
#include "foundation/NSTypes.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// --- UTF-8 <-> UTF-16 ---
// Ill-formed input (bad UTF-8 sequences, unpaired surrogates) becomes U+FFFD; never fails.
std::u16string NSUTF16(std::string_view utf8);
std::string NSUTF8(std::u16string_view utf16);
// The same written over `out`, whose storage is kept (a caller that converts text after text reuses one
// string).
void NSAssignUTF8(std::string& out, std::u16string_view utf16);
// The length in UTF-16 code units of the UTF-8 text (what NSUTF16(utf8).size() answers).
NSUInteger NSUTF16Length(std::string_view utf8);
bool NSIsValidUTF8(std::string_view text);
// Appends the code point as UTF-8. The one rule for what is not a Unicode scalar value (a
// surrogate, or above U+10FFFF): it is written as U+FFFD, so the result is always valid UTF-8.
void NSAppendUTF8(std::string& out, char32_t codePoint);
bool NSIsValidUTF16(std::u16string_view text); // no unpaired surrogates

inline constexpr char16_t NSParagraphSeparatorCharacter = 0x2029;
inline constexpr char16_t NSLineSeparatorCharacter = 0x2028;
inline constexpr char16_t NSNewlineCharacter = 0x000A;
inline constexpr char16_t NSCarriageReturnCharacter = 0x000D;
inline constexpr char16_t NSTabCharacter = 0x0009;
inline constexpr char16_t NSAttachmentCharacter = 0xFFFC; // stands for an attachment in text
inline constexpr char16_t NSReplacementCharacter = 0xFFFD;

// --- Character sets ---
// An immutable set of Unicode code points (a value; copies share their data). Membership is a
// binary search over ranges.
class NSCharacterSet {
public:
    // The empty set.
    NSCharacterSet();

    // Space separators (Zs) and tab.
    static const NSCharacterSet& whitespaceCharacterSet();
    // U+000A..U+000D, U+0085, U+2028, U+2029.
    static const NSCharacterSet& newlineCharacterSet();
    // Separators (Z*), U+0009..U+000D and U+0085.
    static const NSCharacterSet& whitespaceAndNewlineCharacterSet();
    static const NSCharacterSet& decimalDigitCharacterSet();    // Nd
    static const NSCharacterSet& letterCharacterSet();          // L*, M*
    static const NSCharacterSet& lowercaseLetterCharacterSet(); // Ll
    static const NSCharacterSet& uppercaseLetterCharacterSet(); // Lu, Lt
    static const NSCharacterSet& alphanumericCharacterSet();    // L*, M*, N*
    static const NSCharacterSet& punctuationCharacterSet();     // P*
    static const NSCharacterSet& symbolCharacterSet();          // S*
    static const NSCharacterSet& controlCharacterSet();         // Cc, Cf
    static const NSCharacterSet& nonBaseCharacterSet();         // M*
    static const NSCharacterSet& illegalCharacterSet();         // unassigned code points and non-characters
    // The characters a URL part may hold unescaped.
    static const NSCharacterSet& URLUserAllowedCharacterSet();
    static const NSCharacterSet& URLPasswordAllowedCharacterSet();
    static const NSCharacterSet& URLHostAllowedCharacterSet();
    static const NSCharacterSet& URLPathAllowedCharacterSet();
    static const NSCharacterSet& URLQueryAllowedCharacterSet();
    static const NSCharacterSet& URLFragmentAllowedCharacterSet();

    // Every code point of the text (UTF-8 or UTF-16).
    static NSCharacterSet characterSetWithCharactersInString(std::string_view utf8);
    static NSCharacterSet characterSetWithCharactersInString(std::u16string_view utf16);
    // Code points range.location ..< NSMaxRange(range).
    static NSCharacterSet characterSetWithRange(NSRange range);

    bool characterIsMember(char32_t character) const;
    bool longCharacterIsMember(char32_t character) const { return characterIsMember(character); }
    NSCharacterSet invertedSet() const;
    NSCharacterSet setByUnioningWithSet(const NSCharacterSet& other) const;
    NSCharacterSet setByIntersectingWithSet(const NSCharacterSet& other) const;
    NSCharacterSet setBySubtractingSet(const NSCharacterSet& other) const;
    // Mutable-set conveniences: they replace this value.
    void formUnionWithCharacterSet(const NSCharacterSet& other) { *this = setByUnioningWithSet(other); }
    void formIntersectionWithCharacterSet(const NSCharacterSet& other) {
        *this = setByIntersectingWithSet(other);
    }
    void addCharactersInString(std::string_view utf8);
    void removeCharactersInString(std::string_view utf8);
    void addCharactersInRange(NSRange range);
    void removeCharactersInRange(NSRange range);

    bool operator==(const NSCharacterSet& other) const;

    // Sorted, disjoint, non-adjacent [first, last] code point ranges.
    struct Span {
        char32_t first;
        char32_t last;
        bool operator==(const Span&) const = default;
    };
    explicit NSCharacterSet(std::vector<Span> spans);
    const std::vector<Span>& spans() const { return *_spans; }

private:
    std::shared_ptr<const std::vector<Span>> _spans;
};

// Options of searches and comparisons (the platform's values).
enum NSStringCompareOptions : NSUInteger {
    NSCaseInsensitiveSearch = 1,
    NSLiteralSearch = 2,
    NSBackwardsSearch = 4,
    NSAnchoredSearch = 8,
    NSNumericSearch = 64,
    NSDiacriticInsensitiveSearch = 128,
    NSWidthInsensitiveSearch = 256,
    NSForcedOrderingSearch = 512,
};
constexpr NSStringCompareOptions operator|(NSStringCompareOptions a, NSStringCompareOptions b) {
    return static_cast<NSStringCompareOptions>(static_cast<NSUInteger>(a) | static_cast<NSUInteger>(b));
}

enum NSStringEnumerationOptions : NSUInteger {
    NSStringEnumerationByLines = 0,
    NSStringEnumerationByParagraphs = 1,
    NSStringEnumerationByComposedCharacterSequences = 2,
    NSStringEnumerationByWords = 3,
    NSStringEnumerationBySentences = 4,
    NSStringEnumerationReverse = 1ull << 8,
    NSStringEnumerationSubstringNotRequired = 1ull << 9, // accepted; ranges are always given
};
constexpr NSStringEnumerationOptions operator|(NSStringEnumerationOptions a, NSStringEnumerationOptions b) {
    return static_cast<NSStringEnumerationOptions>(static_cast<NSUInteger>(a) | static_cast<NSUInteger>(b));
}

namespace NSString {

// --- Code points ---
inline constexpr bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
inline constexpr bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
// The code point that starts at `index` (a lone surrogate answers itself); 0 past the end.
char32_t codePointAtIndex(std::u16string_view text, NSUInteger index);
// The text clamped to the string: a range partly outside is cut to fit.
std::u16string substringWithRange(std::u16string_view text, NSRange range);

// --- Lines and paragraphs ---
// Paragraphs end at U+000A, U+000D, CR LF and U+2029. Lines also end at U+0085 and U+2028.
// Ranges include the terminator. A range past the end is clamped to the text.
NSRange paragraphRangeForRange(std::u16string_view text, NSRange range);
NSRange lineRangeForRange(std::u16string_view text, NSRange range);
// The paragraph (line) range of `range` split into where it starts, where the next one starts
// (`end`) and where its contents end before the terminator (`contentsEnd`). Any pointer may be null.
void getParagraphStart(std::u16string_view text, NSUInteger* start, NSUInteger* end, NSUInteger* contentsEnd,
                       NSRange range);
void getLineStart(std::u16string_view text, NSUInteger* start, NSUInteger* end, NSUInteger* contentsEnd,
                  NSRange range);
// Calls the block for each line, paragraph, composed character sequence, word or sentence that
// meets `range`. `substringRange` excludes terminators (and, for words, the space between words);
// `enclosingRange` includes them. Set `stop` to end early.
using NSStringEnumerationBlock =
    std::function<void(NSRange substringRange, NSRange enclosingRange, bool& stop)>;
void enumerateSubstringsInRange(std::u16string_view text, NSRange range, NSStringEnumerationOptions options,
                                const NSStringEnumerationBlock& block);
// The ranges of all paragraphs, terminators included; an empty text has none, a text ending in a
// terminator has no empty paragraph after it.
std::vector<NSRange> paragraphRanges(std::u16string_view text);

// --- Grapheme clusters (composed character sequences) ---
// The user-perceived character around `index` (a whole emoji sequence, a letter with its marks,
// CR LF). {length, 0} at or past the end.
NSRange rangeOfComposedCharacterSequenceAtIndex(std::u16string_view text, NSUInteger index);
// `range` widened to whole grapheme clusters.
NSRange rangeOfComposedCharacterSequencesForRange(std::u16string_view text, NSRange range);
// The next boundary after `index` (the length at the end); the previous boundary before it (0 at
// the start).
NSUInteger nextGraphemeBoundary(std::u16string_view text, NSUInteger index);
NSUInteger previousGraphemeBoundary(std::u16string_view text, NSUInteger index);
// Every boundary, 0 and the length included.
std::vector<NSUInteger> graphemeBoundaries(std::u16string_view text);
NSUInteger composedCharacterCount(std::u16string_view text);

// --- Trimming, searching, splitting ---
std::u16string stringByTrimmingCharactersInSet(std::u16string_view text, const NSCharacterSet& set);
std::string stringByTrimmingCharactersInSet(std::string_view text, const NSCharacterSet& set);
std::u16string stringByTrimmingLeadingCharactersInSet(std::u16string_view text, const NSCharacterSet& set);
std::string stringByTrimmingLeadingCharactersInSet(std::string_view text, const NSCharacterSet& set);
std::u16string stringByTrimmingTrailingCharactersInSet(std::u16string_view text, const NSCharacterSet& set);
std::string stringByTrimmingTrailingCharactersInSet(std::string_view text, const NSCharacterSet& set);

// Ranges are in UTF-16 units; NSNotFoundRange when absent. `searchRange` defaults to the whole text.
NSRange rangeOfCharacterFromSet(std::u16string_view text, const NSCharacterSet& set,
                                NSStringCompareOptions options = {}, std::optional<NSRange> searchRange = {});
// Honours NSCaseInsensitiveSearch, NSDiacriticInsensitiveSearch, NSWidthInsensitiveSearch,
// NSBackwardsSearch and NSAnchoredSearch. Without NSLiteralSearch canonically equivalent texts
// match (precomposed and decomposed accents). An empty search string is never found.
NSRange rangeOfString(std::u16string_view text, std::u16string_view search,
                      NSStringCompareOptions options = {}, std::optional<NSRange> searchRange = {});
bool containsString(std::u16string_view text, std::u16string_view search);
bool containsString(std::string_view text, std::string_view search);
// Case-insensitive (locale-aware) containment; and the case- and diacritic-insensitive form.
bool localizedCaseInsensitiveContainsString(std::u16string_view text, std::u16string_view search);
bool localizedCaseInsensitiveContainsString(std::string_view text, std::string_view search);
bool localizedStandardContainsString(std::u16string_view text, std::u16string_view search);
bool localizedStandardContainsString(std::string_view text, std::string_view search);
std::vector<std::u16string> componentsSeparatedByString(std::u16string_view text,
                                                        std::u16string_view separator);
std::vector<std::string> componentsSeparatedByString(std::string_view text, std::string_view separator);
std::vector<std::u16string> componentsSeparatedByCharactersInSet(std::u16string_view text,
                                                                 const NSCharacterSet& set);
std::vector<std::string> componentsSeparatedByCharactersInSet(std::string_view text,
                                                              const NSCharacterSet& set);
std::string componentsJoinedByString(const std::vector<std::string>& components, std::string_view separator);
std::u16string stringByReplacingOccurrencesOfString(std::u16string_view text, std::u16string_view target,
                                                    std::u16string_view replacement);
std::string stringByReplacingOccurrencesOfString(std::string_view text, std::string_view target,
                                                 std::string_view replacement);

// --- Comparison ---
// Code unit order unless options say otherwise (NSCaseInsensitiveSearch, NSNumericSearch,
// NSDiacriticInsensitiveSearch, NSWidthInsensitiveSearch).
NSComparisonResult compare(std::u16string_view a, std::u16string_view b, NSStringCompareOptions options = {});
NSComparisonResult compare(std::string_view a, std::string_view b, NSStringCompareOptions options = {});
NSComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b);
// Collation of the current locale (ICU), ignoring case.
NSComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// The order a file browser uses: locale collation, case-insensitive, digits as numbers ("a2" < "a10").
NSComparisonResult localizedStandardCompare(std::string_view a, std::string_view b);
NSComparisonResult localizedStandardCompare(std::u16string_view a, std::u16string_view b);

// --- Case mapping, folding and normalisation (full Unicode mappings; lengths may change) ---
std::u16string lowercaseString(std::u16string_view text);
std::string lowercaseString(std::string_view text);
std::u16string uppercaseString(std::u16string_view text);
std::string uppercaseString(std::string_view text);
// First letter of each word upper case, the rest lower case.
std::u16string capitalizedString(std::u16string_view text);
std::string capitalizedString(std::string_view text);
// Removes the distinctions the options name: NSCaseInsensitiveSearch (Unicode case folding),
// NSDiacriticInsensitiveSearch (marks removed after decomposition), NSWidthInsensitiveSearch
// (full-width/half-width forms). The result is precomposed (NFC).
std::u16string stringByFoldingWithOptions(std::u16string_view text, NSStringCompareOptions options);
std::string stringByFoldingWithOptions(std::string_view text, NSStringCompareOptions options);
std::u16string precomposedStringWithCanonicalMapping(std::u16string_view text);     // NFC
std::u16string decomposedStringWithCanonicalMapping(std::u16string_view text);      // NFD
std::u16string precomposedStringWithCompatibilityMapping(std::u16string_view text); // NFKC
std::u16string decomposedStringWithCompatibilityMapping(std::u16string_view text);  // NFKD
std::string precomposedStringWithCanonicalMapping(std::string_view text);
std::string decomposedStringWithCanonicalMapping(std::string_view text);

// --- Paths (UTF-8, "/" separated) ---
// "/tmp/scratch.tiff" -> "scratch.tiff"; "/tmp/" -> "tmp"; "/" -> "/"; "" -> "".
std::string lastPathComponent(std::string_view path);
// "/tmp/scratch.tiff" -> "tiff"; "/tmp/" -> ""; ".profile" -> "" (a leading dot is not an extension).
std::string pathExtension(std::string_view path);
// "/tmp/scratch.tiff" -> "/tmp/scratch"; "/tmp/" -> "/tmp"; "/" -> "/".
std::string stringByDeletingPathExtension(std::string_view path);
// "/tmp/scratch.tiff" -> "/tmp"; "/tmp/" -> "/"; "scratch" -> ""; "/" -> "/".
std::string stringByDeletingLastPathComponent(std::string_view path);
// ("/tmp", "scratch.tiff") -> "/tmp/scratch.tiff"; ("/tmp/", "/a//b/") -> "/tmp/a/b"; ("", "a") -> "a".
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
// ("/tmp/scratch.old", "tiff") -> "/tmp/scratch.old.tiff"; ("/tmp/", "tiff") -> "/tmp.tiff".
// An empty extension answers the path without a trailing slash.
std::string stringByAppendingPathExtension(std::string_view path, std::string_view extension);
// "/tmp/scratch" -> {"/", "tmp", "scratch"}; "a//b/" -> {"a", "b"}.
std::vector<std::string> pathComponents(std::string_view path);
// The reverse of pathComponents: {"/", "tmp", "x"} -> "/tmp/x".
std::string pathWithComponents(const std::vector<std::string>& components);
bool isAbsolutePath(std::string_view path);
// Removes "." components, resolves ".." lexically, collapses slashes and drops a trailing slash;
// a leading "~" expands to the home folder ($HOME).
std::string stringByStandardizingPath(std::string_view path);
std::string stringByExpandingTildeInPath(std::string_view path);

// --- Percent coding (UTF-8) ---
// Decodes "%XX" escapes. nullopt when an escape is malformed or the result is not valid UTF-8.
std::optional<std::string> stringByRemovingPercentEncoding(std::string_view text);
// Escapes every byte of the UTF-8 text whose character is not in `allowed` as "%XX" (upper-case hex).
std::string stringByAddingPercentEncodingWithAllowedCharacters(std::string_view text,
                                                               const NSCharacterSet& allowed);

// --- Numbers in text, read leniently like the platform: leading white space skipped, the
// longest number prefix read, 0 when there is none. ---
NSInteger integerValue(std::string_view text);
double doubleValue(std::string_view text);
bool boolValue(std::string_view text); // "Y", "y", "T", "t" or a non-zero digit after +/- and zeros

} // namespace NSString
