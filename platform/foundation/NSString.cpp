/*
 * Handles text as UTF-8 and UTF-16: conversion, character sets, line and character boundaries,
 * searching, comparing, paths, percent coding and number parsing. Two decoders near the top step
 * through text by code point, and ill-formed UTF-8 reads as U+FFFD. Searches and non-literal
 * comparisons first fold both texts to a common form, and a search maps the match back to source
 * positions. ICU supplies the Unicode rules, with short cuts for plain text that avoid calling it.
 * Break iterators and collators are cached per thread, so calls on one thread share them while
 * threads never do.
 */
#include "foundation/NSString.h"
#include "foundation/NSStringFolding.h"

#include "foundation/NSLocale.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

// ---------------------------------------------------------------------------------------------
// UTF-8 <-> UTF-16
// ---------------------------------------------------------------------------------------------

namespace {
// Stands in for ill-formed UTF-8 on decoding, and for lone surrogates and values above U+10FFFF on
// encoding.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` (advancing it). Ill-formed sequences answer U+FFFD and consume
// their maximal well-formed prefix (at least one byte), so decoding always makes progress.
char32_t decodeUTF8(std::string_view s, size_t& i, bool* valid = nullptr) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    // The caller must pass i < s.size(), since the first byte is read unchecked. `valid` is only
    // ever set to false here, so the caller sets it to true beforehand and can use one flag over
    // many calls.
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t need = 0;
    char32_t cp = 0;
    // The allowed range of the second byte. Some lead bytes narrow it below, which rejects
    // overlong forms, surrogates and values above U+10FFFF without a check on the finished code
    // point.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII. They fall to
    // the last branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) {
            // E0 followed by 80..9F would spell a value below U+0800, which has a shorter form.
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F; // no surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) {
            // F0 followed by 80..8F would spell a value below U+10000, which fits in three bytes.
            lo = 0x90;
        } else if (b0 == 0xF4) {
            // F4 followed by 90 or more would pass U+10FFFF, the last code point.
            hi = 0x8F;
        }
    } else {
        // A stray continuation byte, C0, C1 or F5..FF: just this byte is consumed, so the next
        // call can start on a good character.
        ++i;
        if (valid) {
            *valid = false;
        }
        return kReplacement;
    }
    size_t k = i + 1;
    for (size_t n = 0; n < need; ++n, ++k) {
        if (k >= s.size()) {
            // The text ends inside a sequence. All of its bytes so far count as one replacement:
            // E2 82 at the end gives a single U+FFFD.
            i = k;
            if (valid) {
                *valid = false;
            }
            return kReplacement;
        }
        unsigned char b = byte(k);
        unsigned char low = n == 0 ? lo : 0x80;
        unsigned char high = n == 0 ? hi : 0xBF;
        if (b < low || b > high) {
            // The offending byte is not consumed, because it may begin a character itself: C3 41
            // gives U+FFFD and then "A".
            i = k;
            if (valid) {
                *valid = false;
            }
            return kReplacement;
        }
        // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and then
        // 0x20AC, the euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    i = k;
    return cp;
}

// Writes one unit, or a surrogate pair above U+FFFF. U+1F600 less 0x10000 is 0xF600: the upper ten
// bits are 0x3D and the lower ten 0x200, giving D83D DE00.
void appendUTF16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes the UTF-16 code point at `i` (advancing it); unpaired surrogates answer themselves.
char32_t decodeUTF16(std::u16string_view s, size_t& i) {
    // The caller must pass i < s.size(). The low half is looked for only inside the view, so a
    // view that ends between the halves yields the high half alone.
    char16_t c = s[i++];
    if (NSString::isHighSurrogate(c) && i < s.size() && NSString::isLowSurrogate(s[i])) {
        char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i] - 0xDC00);
        ++i;
        return cp;
    }
    return c;
}

// Applied to a decoded code point this means an unpaired surrogate, since decodeUTF16 turns a
// proper pair into a value of 0x10000 or more.
bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}
} // namespace

// Appends one code point in its shortest form. U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80
// | 0x29 give C3 A9. Surrogates and values past U+10FFFF are replaced first, so the output is
// well-formed whatever value comes in.
void NSAppendUTF8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || isSurrogate(cp))
        cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u16string NSUTF16(std::string_view utf8) {
    std::u16string out;
    // The byte count is an upper bound on the units: one to three bytes give one unit, four bytes
    // give two, and an ill-formed sequence takes at least one byte for its single U+FFFD. The
    // string therefore never regrows.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        // ASCII runs are the common case.
        while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) {
            out.push_back(static_cast<char16_t>(utf8[i++]));
        }
        if (i < utf8.size()) {
            // The inner loop stopped at a byte of 0x80 or more, and decodeUTF8 always advances
            // past it, so the outer loop ends.
            appendUTF16(out, decodeUTF8(utf8, i));
        }
    }
    return out;
}

std::string NSUTF8(std::u16string_view utf16) {
    std::string out;
    NSAssignUTF8(out, utf16);
    return out;
}

// Replaces the contents of `out`, so a caller that converts many texts can reuse one buffer. The
// reserve is a lower bound: each unit gives at least one byte, and a character such as the euro
// sign needs three for its one unit.
void NSAssignUTF8(std::string& out, std::u16string_view utf16) {
    out.clear();
    out.reserve(utf16.size());
    size_t i = 0;
    while (i < utf16.size()) {
        if (utf16[i] < 0x80) {
            out.push_back(static_cast<char>(utf16[i++]));
            continue;
        }
        char32_t cp = decodeUTF16(utf16, i);
        NSAppendUTF8(out, cp);
    }
}

// Gives the size NSUTF16 would produce without building the string. Both use decodeUTF8, so they
// agree on ill-formed input too, where each replacement counts as one unit.
NSUInteger NSUTF16Length(std::string_view utf8) {
    NSUInteger length = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++i;
            ++length;
            continue;
        }
        length += decodeUTF8(utf8, i) >= 0x10000 ? 2 : 1;
    }
    return length;
}

// Stops at the first ill-formed sequence. Empty text is valid. A properly encoded U+FFFD is valid
// as well, which is why the flag is tested and not the decoded value.
bool NSIsValidUTF8(std::string_view text) {
    bool valid = true;
    size_t i = 0;
    while (i < text.size() && valid) {
        decodeUTF8(text, i, &valid);
    }
    return valid;
}

// Well-formed means that no surrogate stands alone. Such text survives a trip through NSUTF8
// unchanged, while a lone surrogate would come back as U+FFFD.
bool NSIsValidUTF16(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (isSurrogate(decodeUTF16(text, i))) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// ICU helpers
// ---------------------------------------------------------------------------------------------

namespace {
// Copies the text into an ICU string. ICU counts in int32_t, so the text must stay below 2^31
// units.
icu::UnicodeString toICU(std::u16string_view text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
}

std::u16string fromICU(const icu::UnicodeString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()),
                          static_cast<size_t>(text.length()));
}

// Picks the normal form: 0 is NFC, 1 NFD, 2 NFKC and any other value NFKD. The instances belong to
// ICU and must not be deleted.
const icu::Normalizer2* normalizer(int form) {
    UErrorCode status = U_ZERO_ERROR;
    switch (form) {
    case 0:
        return icu::Normalizer2::getNFCInstance(status);
    case 1:
        return icu::Normalizer2::getNFDInstance(status);
    case 2:
        return icu::Normalizer2::getNFKCInstance(status);
    default:
        return icu::Normalizer2::getNFKDInstance(status);
    }
}

std::u16string normalize(std::u16string_view text, int form) {
    const icu::Normalizer2* n = normalizer(form);
    // Failure is not reported: if ICU has no data for the form or normalising fails, the text
    // comes back as it was.
    if (!n) {
        return std::u16string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString source = toICU(text);
    // Most text is already normalised: skip the copy then.
    if (n->isNormalized(source, status) && U_SUCCESS(status)) {
        return std::u16string(text);
    }
    // ICU functions return at once when handed a failed status, so an error from the check above
    // would otherwise stop normalize() from running.
    status = U_ZERO_ERROR;
    icu::UnicodeString result = n->normalize(source, status);
    return U_SUCCESS(status) ? fromICU(result) : std::u16string(text);
}

// A break iterator per thread and kind (they are not thread-safe and costly to create).
enum class BreakKind { Character, Word, Sentence };

// Returns the thread's cached iterator, or null if ICU could not make it. The cache keeps
// ownership. The root locale makes boundaries the same whatever the user's language.
icu::BreakIterator* breakIterator(BreakKind kind) {
    thread_local std::unique_ptr<icu::BreakIterator> iterators[3];
    auto& slot = iterators[static_cast<int>(kind)];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::getRoot();
        switch (kind) {
        case BreakKind::Character:
            slot.reset(icu::BreakIterator::createCharacterInstance(locale, status));
            break;
        case BreakKind::Word:
            slot.reset(icu::BreakIterator::createWordInstance(locale, status));
            break;
        case BreakKind::Sentence:
            slot.reset(icu::BreakIterator::createSentenceInstance(locale, status));
            break;
        }
        if (U_FAILURE(status)) {
            // An empty slot makes the next call try again, and it makes this call return null,
            // which callers take as a signal to fall back.
            slot.reset();
        }
    }
    return slot.get();
}

// Points the iterator at the text without copying it.
struct BreakText {
    // Borrowed from the per-thread cache and never freed here. Two BreakText objects of one kind
    // on one thread would share it, and the second would point it at its own text, so finish with
    // one before making the next.
    icu::BreakIterator* iterator = nullptr;
    UText* text = nullptr;
    // Null `iterator` marks any failure, so callers test the object before using it. The
    // characters are not copied: the viewed text must outlive this object and stay unchanged
    // meanwhile.
    BreakText(BreakKind kind, std::u16string_view chars) : iterator(breakIterator(kind)) {
        if (!iterator) {
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        text = utext_openUChars(nullptr, reinterpret_cast<const UChar*>(chars.data()),
                                static_cast<int64_t>(chars.size()), &status);
        if (U_FAILURE(status)) {
            iterator = nullptr;
            return;
        }
        iterator->setText(text, status);
        if (U_FAILURE(status)) {
            iterator = nullptr;
        }
    }
    ~BreakText() {
        // Closes only the text handle. The cached iterator is given a new text by the next
        // BreakText before anyone moves it again.
        if (text) {
            utext_close(text);
        }
    }
    BreakText(const BreakText&) = delete;
    BreakText& operator=(const BreakText&) = delete;
    explicit operator bool() const { return iterator != nullptr; }
};

// A collator per thread for the current locale (recreated when the locale changes).
// `identifier` is the current locale's.
icu::Collator* collator(bool numeric, const std::string& identifier) {
    struct Cached {
        std::string identifier;
        std::unique_ptr<icu::Collator> collator;
    };
    // Two slots per thread, one plain and one numeric, because the numeric setting is part of the
    // collator. Each slot remembers one locale, so switching back and forth between locales
    // rebuilds it every time.
    thread_local Cached cache[2];
    Cached& slot = cache[numeric ? 1 : 0];
    if (!slot.collator || slot.identifier != identifier) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale(identifier.c_str());
        // The POSIX locale collates in byte order; people expect the language-neutral order.
        if (std::strcmp(locale.getVariant(), "POSIX") == 0 || std::strlen(locale.getLanguage()) == 0) {
            locale = icu::Locale::getRoot();
        }
        slot.collator.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !slot.collator) {
            // Returns null so that callers fall back to a comparison without a collator. The empty
            // slot makes the next call try again.
            slot.collator.reset();
            return nullptr;
        }
        slot.identifier = identifier;
        // Secondary strength tells base letters and accents apart but not case: "a" equals "A" and
        // differs from "á".
        slot.collator->setStrength(icu::Collator::SECONDARY);
        if (numeric) {
            slot.collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        }
    }
    return slot.collator.get();
}

// Two texts of ASCII letters, digits and spaces, compared as the collator of an English or
// language-neutral locale compares them at secondary strength: spaces before digits before
// letters, letters without regard to case, and with `numeric` a run of digits by its value.
// Making the first collator of a process reads ICU's collation data (some 0.35M instructions),
// which a sheet that sorts a few plain folder names does not need. nullopt when the current
// locale may order these letters otherwise (Danish puts "aa" after "z"), or when a text holds
// anything else: another character may weigh differently or nothing at all (a soft hyphen), and a
// number with a leading zero ties with its value in ways left to the collator.
// `identifier` is the current locale's.
template <typename Char>
std::optional<int> compareCollatingPlainASCII(std::basic_string_view<Char> a, std::basic_string_view<Char> b,
                                              bool numeric, const std::string& identifier) {
    // Admits only spaces, ASCII digits and ASCII letters. The grouping below relies on this: once
    // a character is neither a space nor at most '9', it must be a letter.
    auto plain = [](std::basic_string_view<Char> text) {
        return std::all_of(text.begin(), text.end(), [](Char c) {
            return c == ' ' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    };
    if (!plain(a) || !plain(b))
        return std::nullopt;
    // The part before the first underscore: "en_US" gives "en". Without an underscore, find
    // answers npos and the whole identifier is taken.
    const std::string_view language = std::string_view(identifier).substr(0, identifier.find('_'));
    // Keywords after "@" can select another collation, so such locales go to the collator, as does
    // any language other than English or none.
    if (identifier.find('@') != std::string::npos || !(language.empty() || language == "en"))
        return std::nullopt;
    auto group = [](Char c) { return c == ' ' ? 0 : (c <= '9' ? 1 : 2); };
    auto lower = [](Char c) { return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c; };
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const int groupA = group(a[i]);
        const int groupB = group(b[j]);
        // A difference of group decides before the characters are looked at: "a b" sorts before
        // "ab", since a space (0) meets a letter (2).
        if (groupA != groupB)
            return groupA < groupB ? -1 : 1;
        if (groupA == 1 && numeric) {
            size_t endA = i;
            while (endA < a.size() && group(a[endA]) == 1)
                ++endA;
            size_t endB = j;
            while (endB < b.size() && group(b[endB]) == 1)
                ++endB;
            // Leading zeros and runs of more than 30 digits are left to the collator. Past this
            // line neither run starts with a zero, which the comparison by length below depends
            // on.
            if (a[i] == '0' || b[j] == '0' || endA - i > 30 || endB - j > 30)
                return std::nullopt;
            // Without leading zeros the longer run is the larger number: "file 10" follows "file
            // 9" because two digits beat one.
            if (endA - i != endB - j)
                return endA - i < endB - j ? -1 : 1;
            // Runs of equal length compare digit by digit from the most significant. When all
            // match, i and j stand just past both runs, and the outer loop goes on from there.
            for (; i < endA; ++i, ++j)
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            continue;
        }
        if (lower(a[i]) != lower(b[j]))
            return lower(a[i]) < lower(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // Everything up to the shorter end was equal, so the text with something left sorts last. Both
    // used up means equal, even when the case differs.
    return i < a.size() ? 1 : (j < b.size() ? -1 : 0);
}

// Only the sign of the value counts, so the result of any three-way comparison can be passed in.
NSComparisonResult toResult(int value) {
    return value < 0 ? NSComparisonResult::OrderedAscending
                     : (value > 0 ? NSComparisonResult::OrderedDescending : NSComparisonResult::OrderedSame);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// NSCharacterSet
// ---------------------------------------------------------------------------------------------

namespace {
using Span = NSCharacterSet::Span;
// The last code point of Unicode. Inverted sets end here, and ranges are clamped to it.
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Gives the form on which all set operations rest: spans sorted, disjoint and with a gap between
// neighbours. {5,9}, {1,3} and {4,4} become the single span {1,9}. Membership search, inversion
// and equality would give wrong answers on spans that had not been through this.
std::vector<Span> normalizeSpans(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    std::vector<Span> out;
    for (const auto& span : spans) {
        // A span whose first exceeds its last is empty and is dropped.
        if (span.first > span.last) {
            continue;
        }
        // The "+ 1" joins spans that merely touch, so equal sets end up with identical lists.
        if (!out.empty() && span.first <= out.back().last + 1) {
            // The maximum matters when one span lies inside another: {1,9} followed by {2,3} must
            // keep 9 as its end.
            out.back().last = std::max(out.back().last, span.last);
        } else {
            out.push_back(span);
        }
    }
    return out;
}

// Collects the gaps between the spans, which must be normalised. The digits {0x30,0x39} become
// {0,0x2F} and {0x3A,0x10FFFF}. An empty list gives the full range.
std::vector<Span> invertSpans(const std::vector<Span>& spans) {
    std::vector<Span> out;
    char32_t next = 0;
    for (const auto& span : spans) {
        if (span.first > next) {
            out.push_back({next, span.first - 1});
        }
        next = span.last + 1;
    }
    // When the last span reaches U+10FFFF, `next` is 0x110000 and no tail is added.
    if (next <= kMaxCodePoint) {
        out.push_back({next, kMaxCodePoint});
    }
    return out;
}

// Walks both normalised lists together in one pass. {1,10} against {3,4} and {8,20} gives {3,4}
// and {8,10}.
std::vector<Span> intersectSpans(const std::vector<Span>& a, const std::vector<Span>& b) {
    std::vector<Span> out;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t first = std::max(a[i].first, b[j].first);
        char32_t last = std::min(a[i].last, b[j].last);
        if (first <= last) {
            out.push_back({first, last});
        }
        // The span that ends first can overlap nothing further in the other list, so that is the
        // one to step past. On a tie either would do.
        if (a[i].last < b[j].last) {
            ++i;
        } else {
            ++j;
        }
    }
    return out;
}

// Builds a set from an ICU set pattern by copying its ranges, which include both ends as Span
// does. A pattern ICU rejects gives an empty set without any error.
NSCharacterSet fromPattern(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8(pattern), status);
    std::vector<Span> spans;
    if (U_SUCCESS(status)) {
        for (int32_t i = 0; i < set.getRangeCount(); ++i) {
            spans.push_back(
                {static_cast<char32_t>(set.getRangeStart(i)), static_cast<char32_t>(set.getRangeEnd(i))});
        }
    }
    return NSCharacterSet(std::move(spans));
}

// The space separators (Zs), with `more`. Spelled out rather than asked of ICU: the first set
// made from a general category makes ICU scan its whole character table, which cost a tenth of
// a short program's run to trim some text. The space separators are few and have not changed
// since Unicode 6.3 (a test holds them to ICU's).
std::vector<Span> spaceSeparators(std::vector<Span> more) {
    // The caller's extra spans may overlap or come in any order, because the NSCharacterSet
    // constructor normalises the result.
    more.insert(more.end(), {{0x0020, 0x0020},
                             {0x00A0, 0x00A0},
                             {0x1680, 0x1680},
                             {0x2000, 0x200A},
                             {0x202F, 0x202F},
                             {0x205F, 0x205F},
                             {0x3000, 0x3000}});
    return more;
}

// For ASCII input only: where char is signed, a byte of 0x80 or more would turn into a huge code
// point instead of a character.
NSCharacterSet fromASCII(std::string_view characters) {
    std::vector<Span> spans;
    for (char c : characters) {
        spans.push_back({static_cast<char32_t>(c), static_cast<char32_t>(c)});
    }
    return NSCharacterSet(std::move(spans));
}

// Shared base of the URL sets below, each of which adds its own punctuation.
constexpr std::string_view kAlphaNumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
} // namespace

// Even the empty set holds a vector, so the other methods dereference _spans without a null check.
NSCharacterSet::NSCharacterSet() : _spans(std::make_shared<const std::vector<Span>>()) {
}

// Every non-empty set is built here, so whatever list a caller passes ends up normalised. The
// vector is const from then on, and the mutating methods build a new set instead of editing it.
NSCharacterSet::NSCharacterSet(std::vector<Span> spans)
    : _spans(std::make_shared<const std::vector<Span>>(normalizeSpans(std::move(spans)))) {
}

// Each set is built on its first use and kept in a function-local static, whose initialisation C++
// makes thread-safe. Commas in `expression` must stand inside parentheses, or the preprocessor
// would take them as further macro arguments.
#define NS_CHARACTER_SET(name, expression)                                                                   \
    const NSCharacterSet& NSCharacterSet::name() {                                                           \
        static const NSCharacterSet set = expression;                                                        \
        return set;                                                                                          \
    }

// The sets below differ in small ways that matter. This one has the tab but no line breaks. None
// of the URL sets contains "%" or "#", the path set lacks ";" and "?", and only the host set has
// the square brackets. Since "%" is missing, encoding an already encoded text escapes it again:
// "%20" becomes "%2520".
NS_CHARACTER_SET(whitespaceCharacterSet, NSCharacterSet(spaceSeparators({{0x0009, 0x0009}})))
NS_CHARACTER_SET(newlineCharacterSet, fromPattern("[\\u000A-\\u000D\\u0085\\u2028\\u2029]"))
NS_CHARACTER_SET(whitespaceAndNewlineCharacterSet,
                 NSCharacterSet(spaceSeparators({{0x0009, 0x000D}, {0x0085, 0x0085}, {0x2028, 0x2029}})))
NS_CHARACTER_SET(decimalDigitCharacterSet, fromPattern("[\\p{Nd}]"))
NS_CHARACTER_SET(letterCharacterSet, fromPattern("[\\p{L}\\p{M}]"))
NS_CHARACTER_SET(lowercaseLetterCharacterSet, fromPattern("[\\p{Ll}]"))
NS_CHARACTER_SET(uppercaseLetterCharacterSet, fromPattern("[\\p{Lu}\\p{Lt}]"))
NS_CHARACTER_SET(alphanumericCharacterSet, fromPattern("[\\p{L}\\p{M}\\p{N}]"))
NS_CHARACTER_SET(punctuationCharacterSet, fromPattern("[\\p{P}]"))
NS_CHARACTER_SET(symbolCharacterSet, fromPattern("[\\p{S}]"))
NS_CHARACTER_SET(controlCharacterSet, fromPattern("[\\p{Cc}\\p{Cf}]"))
NS_CHARACTER_SET(nonBaseCharacterSet, fromPattern("[\\p{M}]"))
NS_CHARACTER_SET(illegalCharacterSet, fromPattern("[\\p{Cn}]"))
NS_CHARACTER_SET(URLUserAllowedCharacterSet, fromASCII(std::string(kAlphaNumeric) + "-._~!$&'()*+,;="))
NS_CHARACTER_SET(URLPasswordAllowedCharacterSet, fromASCII(std::string(kAlphaNumeric) + "-._~!$&'()*+,;="))
NS_CHARACTER_SET(URLHostAllowedCharacterSet, fromASCII(std::string(kAlphaNumeric) + "-._~!$&'()*+,;=:[]"))
NS_CHARACTER_SET(URLPathAllowedCharacterSet, fromASCII(std::string(kAlphaNumeric) + "-._~!$&'()*+,=:@/"))
NS_CHARACTER_SET(URLQueryAllowedCharacterSet, fromASCII(std::string(kAlphaNumeric) + "-._~!$&'()*+,;=:@/?"))
NS_CHARACTER_SET(URLFragmentAllowedCharacterSet,
                 fromASCII(std::string(kAlphaNumeric) + "-._~!$&'()*+,;=:@/?"))

#undef NS_CHARACTER_SET

NSCharacterSet NSCharacterSet::characterSetWithCharactersInString(std::string_view utf8) {
    // One span per character is enough, as the constructor sorts them and merges duplicates. Each
    // ill-formed sequence adds U+FFFD to the set.
    std::vector<Span> spans;
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = decodeUTF8(utf8, i);
        spans.push_back({c, c});
    }
    return NSCharacterSet(std::move(spans));
}

NSCharacterSet NSCharacterSet::characterSetWithCharactersInString(std::u16string_view utf16) {
    // A surrogate pair adds one member, the full code point. An unpaired surrogate is added as
    // itself.
    std::vector<Span> spans;
    size_t i = 0;
    while (i < utf16.size()) {
        char32_t c = decodeUTF16(utf16, i);
        spans.push_back({c, c});
    }
    return NSCharacterSet(std::move(spans));
}

NSCharacterSet NSCharacterSet::characterSetWithRange(NSRange range) {
    // An empty range, or one that starts beyond the last code point, gives the empty set.
    if (range.length == 0 || range.location > kMaxCodePoint) {
        return NSCharacterSet();
    }
    // The length is cut down before the addition, so a huge length cannot wrap around, and the
    // outer minimum then clamps the end. {0x41, 26} ends at 0x5A, and {0x10FFF0, 100} ends at
    // 0x10FFFF.
    NSUInteger last = std::min<NSUInteger>(
        kMaxCodePoint, range.location + std::min<NSUInteger>(range.length, kMaxCodePoint + 1) - 1);
    return NSCharacterSet(
        std::vector<Span>{{static_cast<char32_t>(range.location), static_cast<char32_t>(last)}});
}

bool NSCharacterSet::characterIsMember(char32_t c) const {
    const auto& spans = *_spans;
    // Finds the first span that starts after c. The one before it is the only span that can hold
    // c, because the spans are sorted and disjoint. The cost is logarithmic in the number of
    // spans.
    auto it = std::upper_bound(spans.begin(), spans.end(), c,
                               [](char32_t v, const Span& s) { return v < s.first; });
    if (it == spans.begin()) {
        return false;
    }
    --it;
    return c <= it->last;
}

// The complement within U+0000..U+10FFFF, so unassigned code points and surrogates are in it too.
NSCharacterSet NSCharacterSet::invertedSet() const {
    return NSCharacterSet(invertSpans(*_spans));
}

NSCharacterSet NSCharacterSet::setByUnioningWithSet(const NSCharacterSet& other) const {
    std::vector<Span> spans = *_spans;
    // The joined list is neither sorted nor disjoint at this point. The constructor restores that.
    spans.insert(spans.end(), other._spans->begin(), other._spans->end());
    return NSCharacterSet(std::move(spans));
}

NSCharacterSet NSCharacterSet::setByIntersectingWithSet(const NSCharacterSet& other) const {
    return NSCharacterSet(intersectSpans(*_spans, *other._spans));
}

// Computed as this set intersected with the complement of the other.
NSCharacterSet NSCharacterSet::setBySubtractingSet(const NSCharacterSet& other) const {
    return NSCharacterSet(intersectSpans(*_spans, invertSpans(*other._spans)));
}

// Like the three methods after it, this replaces the whole set with a newly built one. Each call
// copies and sorts the spans, so gather the characters into one call rather than adding them in a
// loop.
void NSCharacterSet::addCharactersInString(std::string_view utf8) {
    *this = setByUnioningWithSet(characterSetWithCharactersInString(utf8));
}

void NSCharacterSet::removeCharactersInString(std::string_view utf8) {
    *this = setBySubtractingSet(characterSetWithCharactersInString(utf8));
}

void NSCharacterSet::addCharactersInRange(NSRange range) {
    *this = setByUnioningWithSet(characterSetWithRange(range));
}

void NSCharacterSet::removeCharactersInRange(NSRange range) {
    *this = setBySubtractingSet(characterSetWithRange(range));
}

// Sets that share their vector are equal without a look inside. Otherwise the lists can be
// compared directly, since normalising leaves one possible list for each set.
bool NSCharacterSet::operator==(const NSCharacterSet& other) const {
    return _spans == other._spans || *_spans == *other._spans;
}

// ---------------------------------------------------------------------------------------------
// Code points, lines and paragraphs
// ---------------------------------------------------------------------------------------------

namespace NSString {

// Past the end it answers 0, which a caller cannot tell from a real U+0000. An index on the low
// half of a pair gives that half, not the whole character.
char32_t codePointAtIndex(std::u16string_view text, NSUInteger index) {
    if (index >= text.size()) {
        return 0;
    }
    size_t i = index;
    return decodeUTF16(text, i);
}

// The range is clamped to the text first, because substr throws for a start beyond the end. The
// cut is by unit and may split a surrogate pair or a cluster.
std::u16string substringWithRange(std::u16string_view text, NSRange range) {
    range = NSClampRange(range, text.size());
    return std::u16string(text.substr(range.location, range.length));
}

namespace {
bool isParagraphTerminator(char16_t c) {
    // Most characters lie above CR: one comparison tells them apart from LF and CR.
    return c <= u'\r' ? (c == u'\n' || c == u'\r') : c == 0x2029;
}
// Lines also break at U+2028 and U+0085, which leave a paragraph whole.
bool isLineTerminator(char16_t c) {
    return isParagraphTerminator(c) || c == 0x2028 || c == 0x0085;
}

// The scan takes the terminator test as a type of its own, so that it is inlined in the loops.
template <class IsTerminator>
void getStartWith(std::u16string_view text, NSUInteger* startOut, NSUInteger* endOut,
                  NSUInteger* contentsEndOut, NSRange range, IsTerminator isTerminator) {
    const NSUInteger length = text.size();
    range = NSClampRange(range, length);
    // Start: back from the location to just after a terminator. A location between CR and LF
    // belongs to the paragraph the CR LF ends.
    NSUInteger start = range.location;
    // In "a\\r\\nb", location 2 is the LF. Moving to the CR lets the walk back continue to 0,
    // where it would otherwise stop at once, right after the CR.
    if (start > 0 && start < length && text[start] == u'\n' && text[start - 1] == u'\r') {
        --start;
    }
    while (start > 0 && !isTerminator(text[start - 1])) {
        --start;
    }
    // End: from the last character of the range (the location for an empty range) forward to
    // the terminator.
    NSUInteger last = range.length > 0 ? NSMaxRange(range) - 1 : range.location;
    // The two ends differ by the terminator: `contentsEnd` lies before it and `end` after it. On
    // the last line without a terminator both equal the text length.
    NSUInteger contentsEnd = last;
    NSUInteger end = last;
    // The last character is the LF of a CR LF pair. The contents must end before the CR: for
    // "a\\r\\nb" with last = 2 that gives 1, and the end is 3.
    if (last < length && text[last] == u'\n' && last > 0 && text[last - 1] == u'\r' && last > start) {
        contentsEnd = last - 1;
        end = last + 1;
    } else {
        while (contentsEnd < length && !isTerminator(text[contentsEnd])) {
            ++contentsEnd;
        }
        end = contentsEnd;
        if (end < length) {
            // CR LF counts as one terminator of two units. Any other terminator is one unit long.
            end += (text[end] == u'\r' && end + 1 < length && text[end + 1] == u'\n') ? 2 : 1;
        }
    }
    if (startOut) {
        *startOut = start;
    }
    if (endOut) {
        *endOut = end;
    }
    if (contentsEndOut) {
        *contentsEndOut = contentsEnd;
    }
}

// Turns the run-time choice into one of two scans compiled for their own terminator test. Any of
// the three output pointers may be null.
void getStart(std::u16string_view text, NSUInteger* startOut, NSUInteger* endOut, NSUInteger* contentsEndOut,
              NSRange range, bool paragraphs) {
    if (paragraphs) {
        getStartWith(text, startOut, endOut, contentsEndOut, range,
                     [](char16_t c) { return isParagraphTerminator(c); });
    } else {
        getStartWith(text, startOut, endOut, contentsEndOut, range,
                     [](char16_t c) { return isLineTerminator(c); });
    }
}
} // namespace

// The range covers whole paragraphs with the terminator of the last one. At the end of a text that
// closes with a terminator it is empty.
NSRange paragraphRangeForRange(std::u16string_view text, NSRange range) {
    NSUInteger start = 0, end = 0;
    getStart(text, &start, &end, nullptr, range, true);
    return NSMakeRange(start, end - start);
}

NSRange lineRangeForRange(std::u16string_view text, NSRange range) {
    NSUInteger start = 0, end = 0;
    getStart(text, &start, &end, nullptr, range, false);
    return NSMakeRange(start, end - start);
}

void getParagraphStart(std::u16string_view text, NSUInteger* start, NSUInteger* end, NSUInteger* contentsEnd,
                       NSRange range) {
    getStart(text, start, end, contentsEnd, range, true);
}

void getLineStart(std::u16string_view text, NSUInteger* start, NSUInteger* end, NSUInteger* contentsEnd,
                  NSRange range) {
    getStart(text, start, end, contentsEnd, range, false);
}

// Splits the text into adjoining ranges that include their terminators: "a\\n\\nb" gives {0,2},
// {2,1} and {3,1}. Empty text gives none, and a final terminator adds no empty paragraph after it.
std::vector<NSRange> paragraphRanges(std::u16string_view text) {
    std::vector<NSRange> ranges;
    NSUInteger position = 0;
    // With position < size the scan takes in at least one character, so `end` always moves forward
    // and the loop finishes.
    while (position < text.size()) {
        NSUInteger end = 0;
        getStart(text, nullptr, &end, nullptr, NSMakeRange(position, 0), true);
        ranges.push_back(NSMakeRange(position, end - position));
        position = end;
    }
    return ranges;
}

// ---------------------------------------------------------------------------------------------
// Grapheme clusters
// ---------------------------------------------------------------------------------------------

namespace {
// Below U+0300 no character extends a previous one (marks, joiners, modifiers and the Hangul
// and Indic classes all lie above), so such pairs need no break iterator. CR LF is the exception.
bool simpleBoundaryBetween(char16_t before, char16_t after) {
    // Surrogates lie far above U+0300, so a pair never passes this test. That lets callers step by
    // a single unit after it.
    return before < 0x300 && after < 0x300 && !(before == u'\r' && after == u'\n');
}
} // namespace

// Answers the first cluster boundary after `index`, or the length when there is none. For "e"
// followed by U+0301 the boundary after 0 is 2.
NSUInteger nextGraphemeBoundary(std::u16string_view text, NSUInteger index) {
    const NSUInteger length = text.size();
    if (index >= length) {
        return length;
    }
    if (index + 1 == length) {
        return length;
    }
    if (simpleBoundaryBetween(text[index], text[index + 1])) {
        return index + 1;
    }
    BreakText breaks(BreakKind::Character, text);
    if (!breaks) {
        // Without an iterator it moves by one unit, so callers that loop still make progress.
        return index + 1;
    }
    int32_t next = breaks.iterator->following(static_cast<int32_t>(index));
    return next == icu::BreakIterator::DONE ? length : static_cast<NSUInteger>(next);
}

// Answers the last cluster boundary before `index`. An index past the end is treated as the end,
// and 0 stays 0.
NSUInteger previousGraphemeBoundary(std::u16string_view text, NSUInteger index) {
    const NSUInteger length = text.size();
    if (index == 0) {
        return 0;
    }
    index = std::min(index, length);
    if (index == 1) {
        return 0;
    }
    // Needs index >= 2, which the returns above ensure. For "\\r\\n" and index 2 the test fails,
    // and ICU then answers 0 instead of 1.
    if (simpleBoundaryBetween(text[index - 2], text[index - 1]) &&
        (index == length || simpleBoundaryBetween(text[index - 1], text[index]))) {
        return index - 1;
    }
    BreakText breaks(BreakKind::Character, text);
    if (!breaks) {
        return index - 1;
    }
    // ICU pins an offset inside a surrogate pair to the pair's start before searching, which can
    // skip the boundary just before `index`: walk forward again to the last boundary below it.
    int32_t previous = breaks.iterator->preceding(static_cast<int32_t>(index));
    if (previous == icu::BreakIterator::DONE) {
        return 0;
    }
    // `following` gives ever larger boundaries, so the walk ends at the first one that is not
    // below `index`, and `previous` is then the answer.
    while (true) {
        int32_t next = breaks.iterator->following(previous);
        if (next == icu::BreakIterator::DONE || static_cast<NSUInteger>(next) >= index) {
            return static_cast<NSUInteger>(previous);
        }
        previous = next;
    }
}

// Finds the cluster that holds the unit at `index`, even from its middle: in "e", U+0301, "x"
// index 1 gives {0,2}. At or past the end it gives an empty range at the end.
NSRange rangeOfComposedCharacterSequenceAtIndex(std::u16string_view text, NSUInteger index) {
    const NSUInteger length = text.size();
    if (index >= length) {
        return NSMakeRange(length, 0);
    }
    // When both neighbours are simple boundaries, the unit is a cluster by itself and ICU is not
    // needed.
    bool startsCluster = index == 0 || simpleBoundaryBetween(text[index - 1], text[index]);
    bool endsCluster = index + 1 == length || simpleBoundaryBetween(text[index], text[index + 1]);
    if (startsCluster && endsCluster) {
        return NSMakeRange(index, 1);
    }
    BreakText breaks(BreakKind::Character, text);
    if (!breaks) {
        return NSMakeRange(index, 1);
    }
    // The cluster ends at the first boundary after `index` and starts at the boundary before
    // that end (searching from the end avoids ICU pinning an offset inside a surrogate pair).
    int32_t end = breaks.iterator->following(static_cast<int32_t>(index));
    if (end == icu::BreakIterator::DONE) {
        end = static_cast<int32_t>(length);
    }
    int32_t start = breaks.iterator->preceding(end);
    if (start == icu::BreakIterator::DONE) {
        start = 0;
    }
    return NSMakeRange(static_cast<NSUInteger>(start), static_cast<NSUInteger>(end - start));
}

NSRange rangeOfComposedCharacterSequencesForRange(std::u16string_view text, NSRange range) {
    // Widens the range outwards so that it cuts no cluster. In "e" followed by U+0301, {1,1}
    // becomes {0,2}.
    range = NSClampRange(range, text.size());
    NSRange first = rangeOfComposedCharacterSequenceAtIndex(text, range.location);
    if (range.length == 0) {
        // An empty range only moves to the start of the cluster it sits in.
        return NSMakeRange(first.location, 0);
    }
    // Looks up the last unit in the range and not the one after it, so a range that already ends
    // on a boundary does not take in the next cluster.
    NSRange last = rangeOfComposedCharacterSequenceAtIndex(text, NSMaxRange(range) - 1);
    return NSMakeRange(first.location, NSMaxRange(last) - first.location);
}

// Lists every boundary, with 0 first and the text length last. N clusters therefore give N + 1
// entries, and empty text gives only 0.
std::vector<NSUInteger> graphemeBoundaries(std::u16string_view text) {
    std::vector<NSUInteger> boundaries{0};
    if (text.empty()) {
        return boundaries;
    }
    BreakText breaks(BreakKind::Character, text);
    // Without an iterator every unit counts as a cluster, which keeps the first and last entries
    // right.
    if (!breaks) {
        for (NSUInteger i = 1; i <= text.size(); ++i) {
            boundaries.push_back(i);
        }
        return boundaries;
    }
    breaks.iterator->first();
    for (int32_t b = breaks.iterator->next(); b != icu::BreakIterator::DONE; b = breaks.iterator->next()) {
        boundaries.push_back(static_cast<NSUInteger>(b));
    }
    return boundaries;
}

// One less than the boundaries, because both ends are listed. Empty text gives 0. The whole text
// is scanned, so avoid calling this in a loop.
NSUInteger composedCharacterCount(std::u16string_view text) {
    return graphemeBoundaries(text).size() - 1;
}

// ---------------------------------------------------------------------------------------------
// Substring enumeration
// ---------------------------------------------------------------------------------------------

void enumerateSubstringsInRange(std::u16string_view text, NSRange range, NSStringEnumerationOptions options,
                                const NSStringEnumerationBlock& block) {
    // First collects the ranges of all pieces, then hands them to the block. Both ranges passed to
    // the block are positions in the whole text, not in the enumerated range.
    range = NSClampRange(range, text.size());
    if (range.length == 0 || !block) {
        return;
    }
    // The low byte of the options selects the kind of piece, and the other bits are flags. A kind
    // not handled below leaves the list empty, so the block is not called.
    const NSUInteger kind = options & 0xFF;
    const bool reverse = (options & NSStringEnumerationReverse) != 0;
    std::vector<std::pair<NSRange, NSRange>> items; // substring, enclosing
    const NSUInteger end = NSMaxRange(range);

    if (kind == NSStringEnumerationByLines || kind == NSStringEnumerationByParagraphs) {
        bool paragraphs = kind == NSStringEnumerationByParagraphs;
        NSUInteger position = range.location;
        bool first = true;
        while (position < end) {
            NSUInteger start = 0, next = 0, contentsEnd = 0;
            // Looks up the whole line around the position, so the first and last pieces may reach
            // outside the requested range.
            getStart(text, &start, &next, &contentsEnd, NSMakeRange(position, 0), paragraphs);
            if (!first) {
                start = position;
            }
            first = false;
            items.push_back({NSMakeRange(start, contentsEnd - start), NSMakeRange(start, next - start)});
            if (next <= position) {
                break;
            }
            position = next;
        }
    } else if (kind == NSStringEnumerationByComposedCharacterSequences) {
        // Widened first so that the clusters at both edges come out whole. The iterator then sees
        // only this part, and its offsets need whole.location added.
        NSRange whole = rangeOfComposedCharacterSequencesForRange(text, range);
        std::u16string_view part = text.substr(whole.location, whole.length);
        BreakText breaks(BreakKind::Character, part);
        NSUInteger previous = 0;
        if (breaks) {
            breaks.iterator->first();
            for (int32_t b = breaks.iterator->next(); b != icu::BreakIterator::DONE;
                 b = breaks.iterator->next()) {
                NSRange r = NSMakeRange(whole.location + previous, static_cast<NSUInteger>(b) - previous);
                items.push_back({r, r});
                previous = static_cast<NSUInteger>(b);
            }
        }
    } else if (kind == NSStringEnumerationByWords || kind == NSStringEnumerationBySentences) {
        // Here the text is cut exactly at the range. A word that crosses an edge is reported only
        // as far as the range goes.
        std::u16string_view part = text.substr(range.location, range.length);
        BreakText breaks(kind == NSStringEnumerationByWords ? BreakKind::Word : BreakKind::Sentence, part);
        if (breaks) {
            auto& it = *breaks.iterator;
            int32_t previous = it.first();
            for (int32_t b = it.next(); b != icu::BreakIterator::DONE; previous = b, b = it.next()) {
                NSRange segment =
                    NSMakeRange(range.location + previous, static_cast<NSUInteger>(b - previous));
                if (kind == NSStringEnumerationByWords) {
                    // ICU reports the stretches between words as segments too, marked with this
                    // status.
                    if (it.getRuleStatus() == UBRK_WORD_NONE) {
                        // Space and punctuation between words belong to the enclosing range of
                        // the word before (or the first word).
                        if (!items.empty()) {
                            // For "Hello, world" the comma and the space stretch the enclosing
                            // range of "Hello" to {0,7}, while its own range stays {0,5}.
                            items.back().second.length = NSMaxRange(segment) - items.back().second.location;
                        }
                        continue;
                    }
                    NSRange enclosing = segment;
                    if (items.empty() && segment.location > range.location) {
                        // Leading space joins the first word's enclosing range: in " hi" the word
                        // is {1,2} and the enclosing range {0,3}.
                        enclosing = NSMakeRange(range.location, NSMaxRange(segment) - range.location);
                    }
                    items.push_back({segment, enclosing});
                } else {
                    // ICU counts the space after a sentence as part of it. The substring leaves
                    // that out and the enclosing range keeps it: in "Hi. Yo" the first sentence is
                    // {0,3} within {0,4}.
                    NSUInteger contentsEnd = NSMaxRange(segment);
                    const NSCharacterSet& space = NSCharacterSet::whitespaceAndNewlineCharacterSet();
                    while (contentsEnd > segment.location && space.characterIsMember(text[contentsEnd - 1])) {
                        --contentsEnd;
                    }
                    items.push_back({NSMakeRange(segment.location, contentsEnd - segment.location), segment});
                }
            }
        }
    }

    // The block runs only after the iterator is finished with. It may therefore call functions
    // that use the same per-thread iterator without upsetting the enumeration. Setting `stop` ends
    // the calls after the current one.
    bool stop = false;
    if (reverse) {
        for (auto it = items.rbegin(); it != items.rend() && !stop; ++it) {
            block(it->first, it->second, stop);
        }
    } else {
        for (auto it = items.begin(); it != items.end() && !stop; ++it) {
            block(it->first, it->second, stop);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Trimming
// ---------------------------------------------------------------------------------------------

namespace {
// [start, end) of the text without leading/trailing members of the set, UTF-16.
std::pair<size_t, size_t> trimBounds(std::u16string_view text, const NSCharacterSet& set, bool leading,
                                     bool trailing) {
    // Each side is trimmed by whole code points. If all characters are members, the leading pass
    // runs to the end and the trailing pass has nothing to do, so the result is an empty span.
    size_t start = 0;
    size_t end = text.size();
    if (leading) {
        while (start < end) {
            size_t i = start;
            char32_t c = decodeUTF16(text, i);
            if (!set.characterIsMember(c)) {
                break;
            }
            start = i;
        }
    }
    if (trailing) {
        while (end > start) {
            size_t i = end - 1;
            // Steps back over both halves of a pair, but never below `start`, which the leading
            // pass has already settled.
            if (isLowSurrogate(text[i]) && i > start && isHighSurrogate(text[i - 1])) {
                --i;
            }
            size_t k = i;
            char32_t c = decodeUTF16(text, k);
            if (!set.characterIsMember(c)) {
                break;
            }
            end = i;
        }
    }
    return {start, end};
}

std::pair<size_t, size_t> trimBounds(std::string_view text, const NSCharacterSet& set, bool leading,
                                     bool trailing) {
    // Works on the bytes directly and so avoids converting to UTF-16. The bytes that stay are not
    // altered, even if ill-formed.
    size_t start = 0;
    size_t end = text.size();
    if (leading) {
        while (start < end) {
            size_t i = start;
            char32_t c = decodeUTF8(text, i);
            if (!set.characterIsMember(c)) {
                break;
            }
            start = i;
        }
    }
    if (trailing) {
        while (end > start) {
            size_t i = end - 1;
            // Steps back over continuation bytes to a lead byte. A character has at most four
            // bytes, so a longer run of continuation bytes is not searched any further.
            while (i > start && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && end - i < 4) {
                --i;
            }
            size_t k = i;
            // The view is cut at `end` so that decoding cannot read bytes that were already
            // trimmed.
            char32_t c = decodeUTF8(text.substr(0, end), k);
            // If the sequence found does not reach exactly to `end`, the last bytes are not one
            // character, and trimming stops there.
            if (k != end || !set.characterIsMember(c)) {
                break;
            }
            end = i;
        }
    }
    return {start, end};
}
} // namespace

namespace {
// One body for both encodings: the type of the view selects the matching trimBounds. The result is
// a copy and does not depend on the source text.
template <class Char>
std::basic_string<Char> trimmed(std::basic_string_view<Char> text, const NSCharacterSet& set, bool leading,
                                bool trailing) {
    auto [s, e] = trimBounds(text, set, leading, trailing);
    return std::basic_string<Char>(text.substr(s, e - s));
}
} // namespace

std::u16string stringByTrimmingCharactersInSet(std::u16string_view text, const NSCharacterSet& set) {
    return trimmed(text, set, true, true);
}
std::string stringByTrimmingCharactersInSet(std::string_view text, const NSCharacterSet& set) {
    return trimmed(text, set, true, true);
}
std::u16string stringByTrimmingLeadingCharactersInSet(std::u16string_view text, const NSCharacterSet& set) {
    return trimmed(text, set, true, false);
}
std::string stringByTrimmingLeadingCharactersInSet(std::string_view text, const NSCharacterSet& set) {
    return trimmed(text, set, true, false);
}
std::u16string stringByTrimmingTrailingCharactersInSet(std::u16string_view text, const NSCharacterSet& set) {
    return trimmed(text, set, false, true);
}
std::string stringByTrimmingTrailingCharactersInSet(std::string_view text, const NSCharacterSet& set) {
    return trimmed(text, set, false, true);
}

// ---------------------------------------------------------------------------------------------
// Folding and searching
// ---------------------------------------------------------------------------------------------

namespace {
// Tells which code points stay in the segment of the character before them. U+200D and the
// variation selectors FE00..FE0F are named because their general category does not settle it for
// both. A base character after a joiner still opens a segment of its own.
bool isMarkOrJoiner(char32_t c) {
    if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F)) {
        return true;
    }
    int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// The ideographic space and the block of half-width and full-width forms.
bool isWidthVariant(char32_t c) {
    return c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF);
}

// Transforms one segment (a base character with its marks) as the options ask.
std::u16string foldSegment(std::u16string_view segment, NSUInteger options) {
    // The steps run in a fixed order: width, case, decomposition, then removal of marks. With case
    // and diacritics ignored, "É" folds to "é", decomposes to "e" and U+0301, and ends as "e".
    bool caseless = options & NSCaseInsensitiveSearch;
    bool diacritics = options & NSDiacriticInsensitiveSearch;
    bool width = options & NSWidthInsensitiveSearch;
    // Ignoring diacritics forces decomposition even for a literal search, because a mark can only
    // be dropped once it stands apart from its base.
    bool canonical = !(options & NSLiteralSearch) || diacritics;
    icu::UnicodeString s = toICU(segment);
    UErrorCode status = U_ZERO_ERROR;
    if (width) {
        icu::UnicodeString mapped;
        for (int32_t i = 0; i < s.length();) {
            UChar32 c = s.char32At(i);
            // Compatibility mapping is applied to width forms alone. Full-width "Ａ" becomes "A",
            // while other compatibility characters such as ligatures stay as they are.
            if (isWidthVariant(static_cast<char32_t>(c))) {
                icu::UnicodeString one(c);
                mapped.append(normalizer(2)->normalize(one, status));
            } else {
                mapped.append(c);
            }
            i += U16_LENGTH(c);
        }
        s = mapped;
    }
    if (caseless) {
        // Full case folding can change the length: "ß" becomes "ss". This is one reason why a
        // search needs a map back to the source.
        s.foldCase(U_FOLD_CASE_DEFAULT);
    }
    if (canonical) {
        s = normalizer(1)->normalize(s, status);
    }
    if (diacritics) {
        icu::UnicodeString stripped;
        for (int32_t i = 0; i < s.length();) {
            UChar32 c = s.char32At(i);
            // Removes only non-spacing marks. Spacing and enclosing marks are kept.
            if (u_charType(c) != U_NON_SPACING_MARK) {
                stripped.append(c);
            }
            i += U16_LENGTH(c);
        }
        s = stripped;
    }
    return fromICU(s);
}

// The text transformed for comparison, with a map back to the source: each folded unit knows
// the source segment it came from.
struct Folded {
    // The three vectors below run parallel to this string and stay empty when foldText is called
    // without a map.
    std::u16string text;
    std::vector<uint32_t> segmentStart; // per folded unit: source index of its segment's start
    std::vector<uint32_t> segmentEnd;   // per folded unit: source index of its segment's end
    std::vector<uint8_t> startsSegment; // per folded unit (+1 at the end): a segment starts here
};

Folded foldText(std::u16string_view text, NSUInteger offset, NSUInteger options, bool withMap) {
    Folded out;
    out.text.reserve(text.size());
    if (withMap) {
        out.segmentStart.reserve(text.size());
        out.segmentEnd.reserve(text.size());
        out.startsSegment.reserve(text.size() + 1);
    }
    const bool caseless = options & NSCaseInsensitiveSearch;
    // Gives all units of one folded segment the same source start and end, shifted by `offset` so
    // that they are positions in the caller's whole text. Only the first unit is flagged as the
    // start.
    auto map = [&](size_t start, size_t end, size_t units) {
        for (size_t k = 0; k < units; ++k) {
            out.segmentStart.push_back(static_cast<uint32_t>(offset + start));
            out.segmentEnd.push_back(static_cast<uint32_t>(offset + end));
            out.startsSegment.push_back(k == 0);
        }
    };
    size_t i = 0;
    while (i < text.size()) {
        const size_t segmentStart = i;
        const char16_t unit = text[i];
        // Any next unit of 0x300 or more takes the slow path, mark or not, so "e" followed by
        // U+0301 is folded as one segment.
        if (unit < 0x80 && (i + 1 >= text.size() || text[i + 1] < 0x300)) {
            // ASCII not followed by a combining mark folds by itself.
            ++i;
            out.text.push_back(
                caseless && unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit);
            if (withMap) {
                map(segmentStart, i, 1);
            }
            continue;
        }
        // The first code point is taken unconditionally, so even a text that begins with a mark
        // makes progress.
        decodeUTF16(text, i);
        while (i < text.size()) {
            size_t k = i;
            char32_t next = decodeUTF16(text, k);
            if (!isMarkOrJoiner(next)) {
                break;
            }
            i = k;
        }
        std::u16string folded = foldSegment(text.substr(segmentStart, i - segmentStart), options);
        if (withMap) {
            map(segmentStart, i, folded.size());
        }
        out.text += folded;
    }
    if (withMap) {
        // Lets a match that ends with the text be checked like any other, by looking at the entry
        // just past its last unit.
        out.startsSegment.push_back(1);
    }
    return out;
}

// False only for a literal search that ignores nothing. Without the literal flag, composed and
// decomposed spellings must match, so folding is needed even when no other option is set.
bool needsFolding(NSUInteger options) {
    return (options & (NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch | NSWidthInsensitiveSearch)) !=
               0 ||
           !(options & NSLiteralSearch);
}

// A text that folding leaves as it is for the options (ASCII without case folding).
bool foldsToItself(std::u16string_view text, NSUInteger options) {
    // Conservative: any character from 0x80 up answers false, although folding might have left it
    // alone.
    bool caseless = options & NSCaseInsensitiveSearch;
    for (char16_t c : text) {
        if (c >= 0x80 || (caseless && c >= u'A' && c <= u'Z')) {
            return false;
        }
    }
    return true;
}
} // namespace

NSRange rangeOfCharacterFromSet(std::u16string_view text, const NSCharacterSet& set,
                                NSStringCompareOptions options, std::optional<NSRange> searchRange) {
    // Without a search range the whole text is searched. The range found covers one code point:
    // two units for a surrogate pair, otherwise one.
    NSRange range = NSClampRange(searchRange.value_or(NSMakeRange(0, text.size())), text.size());
    const NSUInteger end = NSMaxRange(range);
    const bool backwards = options & NSBackwardsSearch;
    const bool anchored = options & NSAnchoredSearch;
    if (!backwards) {
        size_t i = range.location;
        while (i < end) {
            size_t start = i;
            // The view ends at the range's end, so a pair that straddles it is read as its high
            // half alone, not as a character reaching outside the range.
            char32_t c = decodeUTF16(text.substr(0, end), i);
            if (set.characterIsMember(c)) {
                return NSMakeRange(start, i - start);
            }
            // An anchored search tests only the first character of the range or, going backwards,
            // the last one.
            if (anchored) {
                break;
            }
        }
    } else {
        size_t i = end;
        while (i > range.location) {
            size_t start = i - 1;
            // The low half is joined to its high half only if that lies within the range as well.
            if (isLowSurrogate(text[start]) && start > range.location && isHighSurrogate(text[start - 1])) {
                --start;
            }
            size_t k = start;
            char32_t c = decodeUTF16(text.substr(0, end), k);
            if (set.characterIsMember(c)) {
                return NSMakeRange(start, k - start);
            }
            if (anchored) {
                break;
            }
            i = start;
        }
    }
    return NSNotFoundRange;
}

NSRange rangeOfString(std::u16string_view text, std::u16string_view search, NSStringCompareOptions options,
                      std::optional<NSRange> searchRange) {
    NSRange range = NSClampRange(searchRange.value_or(NSMakeRange(0, text.size())), text.size());
    // An empty search text is never found, so the contains functions answer false for it.
    if (search.empty() || range.length == 0) {
        return NSNotFoundRange;
    }
    const bool backwards = options & NSBackwardsSearch;
    const bool anchored = options & NSAnchoredSearch;
    std::u16string_view haystack = text.substr(range.location, range.length);

    // Units can be compared as they stand when no folding is asked for or when it would change
    // neither text. In a literal search this may match a base letter without its marks: "e" is
    // found in "e" followed by U+0301.
    if (!needsFolding(options) || (foldsToItself(haystack, options) && foldsToItself(search, options))) {
        if (anchored) {
            if (search.size() > haystack.size()) {
                return NSNotFoundRange;
            }
            // An anchored match may start at one place only: the beginning or, going backwards,
            // the spot where it ends with the range.
            size_t at = backwards ? haystack.size() - search.size() : 0;
            return haystack.substr(at, search.size()) == search
                       ? NSMakeRange(range.location + at, search.size())
                       : NSNotFoundRange;
        }
        size_t at = backwards ? haystack.rfind(search) : haystack.find(search);
        return at == std::u16string_view::npos ? NSNotFoundRange
                                               : NSMakeRange(range.location + at, search.size());
    }

    // Only the searched text needs the map. The offset makes the mapped positions refer to `text`
    // and not to the cut-out part.
    Folded folded = foldText(haystack, range.location, options, true);
    std::u16string needle = foldText(search, 0, options, false).text;
    // The search text can fold to nothing, for example a lone mark when diacritics are ignored.
    // That counts as not found.
    if (needle.empty() || needle.size() > folded.text.size()) {
        return NSNotFoundRange;
    }
    std::u16string_view hay = folded.text;
    auto matchAt = [&](size_t at) -> NSRange {
        size_t stop = at + needle.size();
        // With default folding "é" becomes "e" plus a mark. Searching for "e" matches at 0 and
        // stops at 1, which is not the start of a segment, so the match is refused. With
        // diacritics ignored the mark is gone, and the match covers the whole "é".
        if (!folded.startsSegment[at] || !folded.startsSegment[stop]) {
            return NSNotFoundRange; // the match would cut a character apart
        }
        NSUInteger start = folded.segmentStart[at];
        // The end comes from the segment of the last matched unit, so the result has source
        // lengths: "ss" found in "ß" without regard to case gives one unit.
        NSUInteger finish = folded.segmentEnd[stop - 1];
        return NSMakeRange(start, finish - start);
    };
    if (anchored) {
        size_t at = backwards ? hay.size() - needle.size() : 0;
        return hay.substr(at, needle.size()) == needle ? matchAt(at) : NSNotFoundRange;
    }
    if (!backwards) {
        // After a refused match the search goes on one unit later, since a good match may overlap
        // the refused one.
        for (size_t at = hay.find(needle); at != std::u16string_view::npos; at = hay.find(needle, at + 1)) {
            NSRange r = matchAt(at);
            if (!NSRangeIsNotFound(r)) {
                return r;
            }
        }
    } else {
        // At 0 the search must end, because at - 1 would wrap around to npos and start again from
        // the end of the text.
        for (size_t at = hay.rfind(needle); at != std::u16string_view::npos;
             at = at == 0 ? std::u16string_view::npos : hay.rfind(needle, at - 1)) {
            NSRange r = matchAt(at);
            if (!NSRangeIsNotFound(r)) {
                return r;
            }
        }
    }
    return NSNotFoundRange;
}

// Uses the same folding as rangeOfString and compare. A caller can fold many texts once and then
// match them directly, but without the check against cutting a character apart.
std::u16string foldedStringForSearch(std::u16string_view text, NSStringCompareOptions options) {
    if (!needsFolding(options) || foldsToItself(text, options)) {
        return std::u16string(text);
    }
    return foldText(text, 0, options, false).text;
}

std::string foldedStringForSearch(std::string_view text, NSStringCompareOptions options) {
    const bool caseless = options & NSCaseInsensitiveSearch;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // ASCII folds by itself, byte for byte (no combining marks can follow).
        std::string folded(text);
        if (caseless && needsFolding(options)) {
            for (char& c : folded) {
                if (c >= 'A' && c <= 'Z') {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
        }
        return folded;
    }
    // The converted string is a temporary. It lives until the end of the full expression, so the
    // view on it must be used within this one statement, as in the other UTF-8 wrappers.
    return NSUTF8(foldedStringForSearch(std::u16string_view(NSUTF16(text)), options));
}

bool containsString(std::u16string_view text, std::u16string_view search) {
    // Passes no options, so the defaults of rangeOfString's declaration apply.
    return !NSRangeIsNotFound(rangeOfString(text, search));
}

bool containsString(std::string_view text, std::string_view search) {
    return containsString(std::u16string_view(NSUTF16(text)), std::u16string_view(NSUTF16(search)));
}

bool localizedCaseInsensitiveContainsString(std::u16string_view text, std::u16string_view search) {
    return !NSRangeIsNotFound(rangeOfString(text, search, NSCaseInsensitiveSearch));
}

bool localizedCaseInsensitiveContainsString(std::string_view text, std::string_view search) {
    // Both texts are converted on each call. When searching many texts for the same word, convert
    // the word once and use the UTF-16 version.
    return localizedCaseInsensitiveContainsString(std::u16string_view(NSUTF16(text)),
                                                  std::u16string_view(NSUTF16(search)));
}

bool localizedStandardContainsString(std::u16string_view text, std::u16string_view search) {
    // Ignores case and diacritics, so "cafe" is found in "Café".
    return !NSRangeIsNotFound(
        rangeOfString(text, search, NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch));
}

bool localizedStandardContainsString(std::string_view text, std::string_view search) {
    return localizedStandardContainsString(std::u16string_view(NSUTF16(text)),
                                           std::u16string_view(NSUTF16(search)));
}

namespace {
// N separators give N + 1 parts, empty ones included: ",a," split at "," gives "", "a" and "".
// Empty text gives one empty part. An empty separator returns the whole text, as find would match
// it at every position without moving on.
template <class String, class View> std::vector<String> splitBy(View text, View separator) {
    std::vector<String> parts;
    if (separator.empty()) {
        parts.emplace_back(text);
        return parts;
    }
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == View::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// Replaces from left to right without overlap: "aa" in "aaa" is replaced once and an "a" is left.
// The replacement is not searched again, so replacing "a" by "aa" ends. An empty target changes
// nothing, as it would match for ever.
template <class String, class View> String replaceAll(View text, View target, View replacement) {
    if (target.empty()) {
        return String(text);
    }
    String out;
    out.reserve(text.size());
    size_t start = 0;
    while (true) {
        size_t at = text.find(target, start);
        if (at == View::npos) {
            out.append(text.substr(start));
            return out;
        }
        out.append(text.substr(start, at - start));
        out.append(replacement);
        start = at + target.size();
    }
}
} // namespace

std::vector<std::u16string> componentsSeparatedByString(std::u16string_view text,
                                                        std::u16string_view separator) {
    return splitBy<std::u16string>(text, separator);
}

std::vector<std::string> componentsSeparatedByString(std::string_view text, std::string_view separator) {
    return splitBy<std::string>(text, separator);
}

std::vector<std::u16string> componentsSeparatedByCharactersInSet(std::u16string_view text,
                                                                 const NSCharacterSet& set) {
    // Each member is a separator of its own, so neighbouring ones leave empty parts: "a, b" split
    // at comma and space gives "a", "" and "b".
    std::vector<std::u16string> parts;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t at = i;
        char32_t c = decodeUTF16(text, i);
        if (set.characterIsMember(c)) {
            parts.emplace_back(text.substr(start, at - start));
            // `i` already stands past the whole code point, so a separator written as a surrogate
            // pair leaves no half behind in the next part.
            start = i;
        }
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

std::vector<std::string> componentsSeparatedByCharactersInSet(std::string_view text,
                                                              const NSCharacterSet& set) {
    // The decoded characters serve only to test membership. The parts are copied from the original
    // bytes, so ill-formed input passes through unchanged.
    std::vector<std::string> parts;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t at = i;
        char32_t c = decodeUTF8(text, i);
        if (set.characterIsMember(c)) {
            parts.emplace_back(text.substr(start, at - start));
            start = i;
        }
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

// The reverse of splitting by the same separator. It stands only between components, so empty ones
// still show as doubled separators, and an empty list gives an empty string.
std::string componentsJoinedByString(const std::vector<std::string>& components, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i) {
            out.append(separator);
        }
        out.append(components[i]);
    }
    return out;
}

std::u16string stringByReplacingOccurrencesOfString(std::u16string_view text, std::u16string_view target,
                                                    std::u16string_view replacement) {
    return replaceAll<std::u16string>(text, target, replacement);
}

std::string stringByReplacingOccurrencesOfString(std::string_view text, std::string_view target,
                                                 std::string_view replacement) {
    return replaceAll<std::string>(text, target, replacement);
}

// ---------------------------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------------------------

namespace {
// Only ASCII digits take part in numeric comparison. Digits of other scripts compare as ordinary
// characters.
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Compares unit by unit, except that where both texts have a digit the whole runs compare by
// value. No number is computed, so runs of any length work without overflow.
int compareNumeric(std::u16string_view a, std::u16string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ai = i, bj = j;
            // Leading zeros do not count, so "file007" and "file7" compare as equal. A run of
            // nothing but zeros becomes empty, which ranks below any other number.
            while (ai < a.size() && a[ai] == u'0') {
                ++ai;
            }
            while (bj < b.size() && b[bj] == u'0') {
                ++bj;
            }
            size_t ae = ai, be = bj;
            while (ae < a.size() && isDigit(a[ae])) {
                ++ae;
            }
            while (be < b.size() && isDigit(b[be])) {
                ++be;
            }
            // With the zeros gone, more digits means a larger number: 10 beats 9.
            if (ae - ai != be - bj) {
                return ae - ai < be - bj ? -1 : 1;
            }
            int c = a.substr(ai, ae - ai).compare(b.substr(bj, be - bj));
            if (c != 0) {
                return c;
            }
            i = ae;
            j = be;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j] ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i == a.size() && j == b.size()) {
        return 0;
    }
    // One text is a prefix of the other, apart from zeros skipped in numbers, and the shorter one
    // comes first.
    return i == a.size() ? -1 : 1;
}
} // namespace

NSComparisonResult compare(std::u16string_view a, std::u16string_view b, NSStringCompareOptions options) {
    // These own the folded texts. `a` and `b` are pointed at them below, so they must live until
    // the comparison is done.
    std::u16string fa, fb;
    if (needsFolding(options) && !(foldsToItself(a, options) && foldsToItself(b, options))) {
        fa = foldText(a, 0, options, false).text;
        fb = foldText(b, 0, options, false).text;
        a = fa;
        b = fb;
    } else if (options & NSCaseInsensitiveSearch) {
        fa = foldText(a, 0, options, false).text;
        fb = foldText(b, 0, options, false).text;
        a = fa;
        b = fb;
    }
    if (options & NSNumericSearch) {
        return toResult(compareNumeric(a, b));
    }
    // Orders by UTF-16 unit, not by code point: a character above U+FFFF begins with a surrogate
    // and so sorts before U+E000..U+FFFF.
    return toResult(a.compare(b));
}

NSComparisonResult compare(std::string_view a, std::string_view b, NSStringCompareOptions options) {
    return compare(std::u16string_view(NSUTF16(a)), std::u16string_view(NSUTF16(b)), options);
}

NSComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b) {
    return compare(a, b, NSCaseInsensitiveSearch);
}

// Orders by the rules of the current locale, ignoring case. Plain ASCII is settled without a
// collator where the locale allows it, and the collator decides the rest.
NSComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    const std::string identifier = NSLocale::currentLocale().localeIdentifier();
    if (auto plain = compareCollatingPlainASCII(a, b, false, identifier))
        return toResult(*plain);
    icu::Collator* c = collator(false, identifier);
    if (!c) {
        // Without a collator the order no longer follows the locale, but case is still ignored.
        return caseInsensitiveCompare(a, b);
    }
    UErrorCode status = U_ZERO_ERROR;
    auto result = c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                 icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return toResult(static_cast<int>(result));
}

// Like localizedCaseInsensitiveCompare, but runs of digits count by value, so "File 2" comes
// before "File 10".
NSComparisonResult localizedStandardCompare(std::string_view a, std::string_view b) {
    const std::string identifier = NSLocale::currentLocale().localeIdentifier();
    if (auto plain = compareCollatingPlainASCII(a, b, true, identifier))
        return toResult(*plain);
    icu::Collator* c = collator(true, identifier);
    if (!c) {
        // The numeric option keeps number order in the fallback as well.
        return compare(a, b, NSCaseInsensitiveSearch | NSNumericSearch);
    }
    UErrorCode status = U_ZERO_ERROR;
    auto result = c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                 icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return toResult(static_cast<int>(result));
}

NSComparisonResult localizedStandardCompare(std::u16string_view a, std::u16string_view b) {
    // Follows the same steps as the UTF-8 version, so both should be changed together or lists
    // would sort differently by encoding.
    const std::string identifier = NSLocale::currentLocale().localeIdentifier();
    if (auto plain = compareCollatingPlainASCII(a, b, true, identifier))
        return toResult(*plain);
    icu::Collator* c = collator(true, identifier);
    if (!c) {
        return compare(a, b, NSCaseInsensitiveSearch | NSNumericSearch);
    }
    UErrorCode status = U_ZERO_ERROR;
    auto result =
        c->compare(reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                   reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()), status);
    return toResult(static_cast<int>(result));
}

// ---------------------------------------------------------------------------------------------
// Case mapping, folding, normalisation
// ---------------------------------------------------------------------------------------------

std::u16string lowercaseString(std::u16string_view text) {
    // The root locale keeps the result independent of the user's language. Turkish, for example,
    // would otherwise map "I" to a dotless "ı".
    icu::UnicodeString s = toICU(text);
    s.toLower(icu::Locale::getRoot());
    return fromICU(s);
}

std::string lowercaseString(std::string_view text) {
    return NSUTF8(lowercaseString(std::u16string_view(NSUTF16(text))));
}

std::u16string uppercaseString(std::u16string_view text) {
    // The result may be longer than the input: "ß" becomes "SS". Positions in the source are
    // therefore not valid in the result.
    icu::UnicodeString s = toICU(text);
    s.toUpper(icu::Locale::getRoot());
    return fromICU(s);
}

std::string uppercaseString(std::string_view text) {
    return NSUTF8(uppercaseString(std::u16string_view(NSUTF16(text))));
}

std::u16string capitalizedString(std::u16string_view text) {
    icu::UnicodeString s = toICU(text);
    // Passing null lets ICU find the words itself. The rest of each word is put in lower case:
    // "hELLO wORLD" becomes "Hello World".
    s.toTitle(nullptr, icu::Locale::getRoot());
    return fromICU(s);
}

std::string capitalizedString(std::string_view text) {
    return NSUTF8(capitalizedString(std::u16string_view(NSUTF16(text))));
}

std::u16string stringByFoldingWithOptions(std::u16string_view text, NSStringCompareOptions options) {
    // Literal: no canonical decomposition beyond what the diacritic option needs.
    std::u16string folded = foldText(text, 0, options | NSLiteralSearch, false).text;
    // Removing diacritics leaves the text decomposed, so what remains, such as Hangul syllables,
    // is put together again as NFC.
    return normalize(folded, 0);
}

std::string stringByFoldingWithOptions(std::string_view text, NSStringCompareOptions options) {
    return NSUTF8(stringByFoldingWithOptions(std::u16string_view(NSUTF16(text)), options));
}

// NFC: "e" followed by U+0301 becomes the single character "é". The next function does the
// reverse.
std::u16string precomposedStringWithCanonicalMapping(std::u16string_view text) {
    return normalize(text, 0);
}
std::u16string decomposedStringWithCanonicalMapping(std::u16string_view text) {
    return normalize(text, 1);
}
// NFKC also replaces compatibility characters, such as the ligature "ﬁ" by "fi". That cannot be
// undone, so use it for matching and not for storing text.
std::u16string precomposedStringWithCompatibilityMapping(std::u16string_view text) {
    return normalize(text, 2);
}
std::u16string decomposedStringWithCompatibilityMapping(std::u16string_view text) {
    return normalize(text, 3);
}

std::string precomposedStringWithCanonicalMapping(std::string_view text) {
    // The UTF-8 versions go through UTF-16, so ill-formed bytes come back as U+FFFD even if
    // nothing else changes.
    return NSUTF8(normalize(NSUTF16(text), 0));
}

std::string decomposedStringWithCanonicalMapping(std::string_view text) {
    return NSUTF8(normalize(NSUTF16(text), 1));
}

// ---------------------------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------------------------

namespace {
// The path without trailing slashes (but "/" stays "/").
std::string_view withoutTrailingSlashes(std::string_view path) {
    // The size test keeps the root: "//" shrinks to "/" and not to an empty path.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// Index of the extension's dot in the last component, or npos.
size_t extensionDot(std::string_view path) {
    // The examples show the rules: "a.tar.gz" answers the last dot, ".profile" and "name." have no
    // extension, and in "dir.d/file" the dot lies before the last component and does not count.
    // Callers strip trailing slashes first.
    size_t slash = path.rfind('/');
    size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot <= componentStart || dot + 1 == path.size()) {
        return std::string_view::npos; // no dot, a leading dot, or a dot at the end
    }
    return dot;
}
} // namespace

std::string lastPathComponent(std::string_view path) {
    // "/a/b/" gives "b", because a trailing slash does not make an empty last component. The root
    // gives "/" and an empty path gives an empty string.
    path = withoutTrailingSlashes(path);
    if (path == "/") {
        return "/";
    }
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
    path = withoutTrailingSlashes(path);
    size_t dot = extensionDot(path);
    // The extension comes without its dot: "a.tar.gz" gives "gz".
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

std::string stringByDeletingPathExtension(std::string_view path) {
    path = withoutTrailingSlashes(path);
    size_t dot = extensionDot(path);
    // Removes one extension only, so "a.tar.gz" becomes "a.tar". Trailing slashes go even if there
    // is no extension.
    return std::string(dot == std::string_view::npos ? path : path.substr(0, dot));
}

std::string stringByDeletingLastPathComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    if (path == "/") {
        return "/";
    }
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        // A single relative name has no parent, so the result is empty and not ".".
        return "";
    }
    std::string_view parent = path.substr(0, slash);
    // Doubled slashes leave some at the end of the parent: "/a//b" first gives "/a/" and then
    // "/a".
    while (parent.size() > 1 && parent.back() == '/') {
        parent.remove_suffix(1);
    }
    // For "/a" the part before the slash is empty, which here means the root.
    return parent.empty() ? "/" : std::string(parent);
}

// "/a//b/" gives "/", "a" and "b". The leading "/" entry marks an absolute path, and repeated or
// trailing slashes add nothing.
std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> components;
    if (!path.empty() && path.front() == '/') {
        components.emplace_back("/");
    }
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') {
            ++i;
        }
        size_t start = i;
        while (i < path.size() && path[i] != '/') {
            ++i;
        }
        if (i > start) {
            components.emplace_back(path.substr(start, i - start));
        }
    }
    return components;
}

std::string pathWithComponents(const std::vector<std::string>& components) {
    std::string path;
    for (const auto& component : components) {
        // A first component "/" has to be taken over directly, because
        // stringByAppendingPathComponent skips "/" entries and the path would turn relative. {"/",
        // "a", "b"} gives "/a/b".
        path = path.empty()
                   ? (component == "/" ? std::string("/") : stringByAppendingPathComponent("", component))
                   : stringByAppendingPathComponent(path, component);
    }
    return path;
}

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
    std::string out(path);
    // Splitting the component drops its own slashes, so an absolute one is still appended below
    // the path: "/a" and "/b" give "/a/b". It may hold several parts, such as "b/c".
    for (const auto& part : pathComponents(component)) {
        if (part == "/") {
            continue;
        }
        // With an empty base no slash is added, so "" and "b" give the relative path "b".
        if (!out.empty() && out.back() != '/') {
            out.push_back('/');
        }
        out += part;
    }
    // Collapse repeated slashes and drop a trailing one that the base path brought.
    std::string collapsed;
    collapsed.reserve(out.size());
    for (char c : out) {
        if (c == '/' && !collapsed.empty() && collapsed.back() == '/') {
            continue;
        }
        collapsed.push_back(c);
    }
    return std::string(withoutTrailingSlashes(collapsed));
}

std::string stringByAppendingPathExtension(std::string_view path, std::string_view extension) {
    // The extension goes on the name and not after a slash: "a/" with "txt" gives "a.txt".
    std::string base(withoutTrailingSlashes(path));
    if (extension.empty()) {
        return base;
    }
    if (base.empty() || base == "/" || extension.find('/') != std::string_view::npos) {
        return base; // nothing to put an extension on, or an extension that is a path
    }
    return base + "." + std::string(extension);
}

bool isAbsolutePath(std::string_view path) {
    // A leading "~" counts as absolute because it stands for a home directory.
    return !path.empty() && (path.front() == '/' || path.front() == '~');
}

std::string stringByExpandingTildeInPath(std::string_view path) {
    if (path.empty() || path.front() != '~' || (path.size() > 1 && path[1] != '/')) {
        return std::string(path); // "~user" forms are left alone
    }
    const char* home = std::getenv("HOME");
    // A missing or empty HOME makes "~" stand for the root.
    std::string base = home && *home ? home : "/";
    // Appending through the path function avoids a doubled slash: with HOME set to "/home/u/",
    // "~/x" gives "/home/u/x".
    return stringByAppendingPathComponent(base, path.substr(1));
}

// Works on the text alone and never looks at the disk, so ".." after a symbolic link drops the
// link's name and does not follow it. "/a/./b/../c" gives "/a/c".
std::string stringByStandardizingPath(std::string_view path) {
    std::string expanded = stringByExpandingTildeInPath(path);
    bool absolute = !expanded.empty() && expanded.front() == '/';
    std::vector<std::string> out;
    for (const auto& component : pathComponents(expanded)) {
        if (component == "/" || component == ".") {
            continue;
        }
        if (component == "..") {
            // A ".." removes the component before it, unless that is itself a ".." that had
            // nothing to remove: "../../x" must keep both.
            if (!out.empty() && out.back() != "..") {
                out.pop_back();
                continue;
            }
            if (absolute) {
                continue; // "/.." is "/"
            }
        }
        out.push_back(component);
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < out.size(); ++i) {
        if (i > 0) {
            result += "/";
        }
        result += out[i];
    }
    if (result.empty()) {
        // A relative path that cancels out, such as "a/..", becomes ".", the current directory.
        // Only an empty input stays empty.
        return absolute ? "/" : (expanded.empty() ? "" : ".");
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Percent coding
// ---------------------------------------------------------------------------------------------

std::optional<std::string> stringByRemovingPercentEncoding(std::string_view text) {
    // Gives the value of a hex digit in either case, or -1 for any other character.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // i + 2 must be a valid index, as both digits are read below. This test comes first so
        // that they are never read past the end.
        if (i + 2 >= text.size()) {
            return std::nullopt; // "%" or "%X" at the end
        }
        int hi = hex(text[i + 1]);
        int lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        // One escape gives one byte, not one character: "%C3%A9" gives the two bytes of "é". "+"
        // is left as it is and does not become a space.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked only at the end, since a character can be spread over several escapes. "%FF" decodes
    // to a byte that is never valid UTF-8, so the answer is nullopt.
    if (!NSIsValidUTF8(out)) {
        return std::nullopt;
    }
    return out;
}

std::string stringByAddingPercentEncodingWithAllowedCharacters(std::string_view text,
                                                               const NSCharacterSet& allowed) {
    // Goes through the text by character, because the allowed set holds code points, but escapes
    // by byte: "é" becomes "%C3%A9" unless it is allowed.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        bool valid = true;
        char32_t c = decodeUTF8(text, i, &valid);
        // Ill-formed bytes decode as U+FFFD. Testing `valid` makes sure they are escaped even when
        // the set contains U+FFFD.
        if (valid && allowed.characterIsMember(c)) {
            out.append(text.substr(start, i - start));
            continue;
        }
        for (size_t k = start; k < i; ++k) {
            auto byte = static_cast<unsigned char>(text[k]);
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xF]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------------

namespace {
// Skips Unicode spaces and line breaks as well as ASCII ones. The result is a view into the same
// text, so it lives only as long as that text.
std::string_view skipLeadingSpace(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t k = i;
        char32_t c = decodeUTF8(text, k);
        if (!NSCharacterSet::whitespaceAndNewlineCharacterSet().characterIsMember(c)) {
            break;
        }
        i = k;
    }
    return text.substr(i);
}
} // namespace

// Reads leading space, one optional sign and then ASCII digits up to the first other character: "
// -12px" gives -12. Text without a number gives 0. A value out of range gives the nearest limit.
NSInteger integerValue(std::string_view text) {
    text = skipLeadingSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    NSUInteger magnitude = 0;
    // The negative side reaches one further than the positive: 9223372036854775808 against ...807
    // for a 64-bit NSInteger.
    const NSUInteger limit = negative ? static_cast<NSUInteger>(std::numeric_limits<NSInteger>::max()) + 1
                                      : static_cast<NSUInteger>(std::numeric_limits<NSInteger>::max());
    bool overflow = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        NSUInteger digit = static_cast<NSUInteger>(c - '0');
        // Tested before the multiplication, so `magnitude` never exceeds `limit`. With the limit
        // ending in 807 and magnitude 922337203685477580, a further 7 fits exactly and an 8
        // overflows.
        if (magnitude > (limit - digit) / 10) {
            overflow = true;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (overflow) {
        return negative ? std::numeric_limits<NSInteger>::min() : std::numeric_limits<NSInteger>::max();
    }
    // The subtraction is unsigned, so the magnitude of the smallest NSInteger, which has no
    // positive counterpart, is negated without signed overflow.
    return negative ? static_cast<NSInteger>(0 - magnitude) : static_cast<NSInteger>(magnitude);
}

// Parses the longest number at the start, after space and one sign: "3.5kg" gives 3.5. from_chars
// ignores the C locale, so the decimal point is "." everywhere.
double doubleValue(std::string_view text) {
    text = skipLeadingSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars would accept a minus of its own, so a second sign is refused here: "+-5" gives 0
    // and not -5.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return 0;
    }
    double value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (result.ec != std::errc()) {
        // No number at the start gives 0, which a caller cannot tell from a real zero.
        return 0;
    }
    return negative ? -value : value;
}

// Skips space, one sign and leading zeros, then looks at a single character. "007", "yes" and
// "True" are true, while "0", "no" and empty text are false.
bool boolValue(std::string_view text) {
    text = skipLeadingSpace(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.front() == '0') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    char c = text.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

} // namespace NSString
