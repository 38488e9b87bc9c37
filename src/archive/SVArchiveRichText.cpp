/*
 * Converts formatted note text into the archive's record of text plus attribute runs, and builds
 * formatted text back from such a record. Going out, the string is walked run by run and each run
 * becomes one entry, filled from the attributes whose values have a usable type. Coming in, each
 * entry is clipped to the text, turned into a set of attributes and added over its range. A key or
 * value type changed in one direction needs the same change in the other. Author and time travel
 * as attributes until SVArchiveTakeAuthorEdits lifts them off the finished text.
 */
#include "archive/SVArchiveRichText.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTColor.h"
#include "velloe_shared/TTFont.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_shared/TTParagraphLevels.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVLog.h"
#include <algorithm>
#include <cmath>

using AS = SVArchiveAttributedString;

namespace {
// Makes the font record on first use, so the font, hint, underline, strikethrough, superscript and
// colour steps fill the same one. Calling it without setting a field still leaves an empty font
// record on the run.
AS::Font& fontOf(AS::Attribute& attribute) {
    if (!attribute.font)
        attribute.font = AS::Font{};
    return *attribute.font;
}

// A value held as another type gives nullopt instead of being converted, so callers treat it like
// an absent attribute.
std::optional<int64_t> integer(const NSAny& value) {
    if (value.is<int64_t>())
        return *value.get<int64_t>();
    return std::nullopt;
}

// A style or alignment number without a name is logged and replaced by body or natural, so the
// rest of the style is still exported.
AS::ParagraphStyle paragraphStyleRecord(const TTParagraphStyle& style) {
    AS::ParagraphStyle record;
    if (auto name = AS::nameForStyle(style.style())) {
        record.name = *name;
    } else {
        SVLog::archiving().fault("Unknown named paragraph style — returning nil");
        record.name = AS::ParagraphStyleNames::body;
    }
    if (auto alignment = AS::alignmentForValue(style.alignment())) {
        record.alignment = *alignment;
    } else {
        SVLog::archiving().fault("Unknown text alignment — returning nil");
        record.alignment = AS::Alignments::natural;
    }
    record.indent = style.indent();
    // Tests the name settled above, so this has to come after it.
    if (record.name == AS::ParagraphStyleNames::numberedList)
        record.startingItemNumber = style.startingItemNumber();
    // The item needs an identifier that parses as a UUID; without one the whole item is left out,
    // its done state included.
    if (const auto& todo = style.todo()) {
        if (auto uuid = NSUUID::fromString(todo->uuid()))
            record.checklistItem = AS::ChecklistItem{*uuid, todo->done()};
    }
    return record;
}

// Looks up each key on its own and checks the type of its value, so an unusable value costs its
// own field and not the run. Order matters in two places: font hints come after the font, and the
// separate writing direction after the paragraph style.
AS::Attribute attributeRecord(const NSAttributes& attributes, NSRange range,
                              NSManagedObjectContext* context) {
    AS::Attribute a;
    a.range = {static_cast<int64_t>(range.location), static_cast<int64_t>(range.length)};
    auto find = [&](const std::string& key) -> const NSAny* {
        auto it = attributes.find(key);
        return it == attributes.end() ? nullptr : &it->second;
    };
    if (const NSAny* v = find(TTAttributeNameReplicaID))
        if (auto text = v->string())
            if (auto uuid = NSUUID::fromString(*text))
                a.deviceIdentifier = *uuid;
    if (const NSAny* v = find(TTAttributeNameTimestamp))
        if (v->is<double>() || v->is<int64_t>())
            a.timestamp = NSDate::fromUnixTime(v->doubleValue());
    if (const NSAny* v = find(TTAttributeNameFont)) {
        if (auto font = v->object<TTFont>()) {
            auto& f = fontOf(a);
            f.name = font->fontName();
            f.pointSize = font->pointSize();
            f.isBold = font->isBold();
            f.isItalic = font->isItalic();
        }
    }
    // Hints replace the bold and italic taken from the font, also with false: a bold font with a
    // hint of italic alone is recorded as isBold false and isItalic true.
    if (const NSAny* v = find(TTAttributeNameFontHints)) {
        if (auto hints = integer(*v); hints && *hints >= 0 && *hints <= UINT32_MAX) {
            auto& f = fontOf(a);
            f.isBold = (*hints & TTFontHintBold) != 0;
            f.isItalic = (*hints & TTFontHintItalic) != 0;
        }
    }
    if (const NSAny* v = find(TTAttributeNameUnderline); v && v->is<bool>())
        fontOf(a).isUnderline = *v->get<bool>();
    if (const NSAny* v = find(TTAttributeNameStrikethrough); v && v->is<bool>())
        fontOf(a).isStrikethrough = *v->get<bool>();
    if (const NSAny* v = find(TTAttributeNameSuperscript))
        if (auto value = integer(*v))
            fontOf(a).superscript = *value;
    if (const NSAny* v = find(TTAttributeNameForegroundColor)) {
        if (auto color = v->object<TTColor>())
            fontOf(a).color = AS::Color{color->colorSpaceName(), color->components()};
        else
            fontOf(a);
    }
    if (const NSAny* v = find(TTAttributeNameParagraphStyle)) {
        if (auto style = v->object<TTParagraphStyle>()) {
            a.paragraphStyle = paragraphStyleRecord(*style);
            a.writingDirection = AS::writingDirectionForValue(style->writingDirection());
        }
    }
    if (const NSAny* v = find(TTNSLinkAttributeName))
        if (auto text = v->string())
            if (auto url = NSURL::URLWithString(*text))
                a.link = *url;
    // Where a run has both, this direction replaces the one taken from the paragraph style.
    if (const NSAny* v = find(TTNSWritingDirectionAttributeName))
        if (auto value = integer(*v))
            a.writingDirection = AS::writingDirectionForValue(*value);
    if (const NSAny* v = find(TTNSAttachmentAttributeName)) {
        if (auto attachment = v->object<TTAttachment>()) {
            // An inline attachment is recorded with its values; another attachment is recorded by
            // identifier alone, to be looked up in the `attachments` map on import.
            if (TTAttachment::isInlineAttachment(*attachment)) {
                auto inlineAttachment = context ? attachment->inlineAttachmentInContext(*context) : nullptr;
                if (inlineAttachment) {
                    AS::InlineAttachment record;
                    if (!inlineAttachment->typeUTI().empty())
                        record.attachmentTypeIdentifier = inlineAttachment->typeUTI();
                    record.identifier = inlineAttachment->identifier();
                    record.createdAt = inlineAttachment->creationDate();
                    record.contentIdentifier = inlineAttachment->tokenContentIdentifier();
                    record.altText = inlineAttachment->altText();
                    a.inlineAttachment = std::move(record);
                } else {
                    SVLog::archiving().debug("Cannot resolve inline attachment — skipping {attachment: %s}",
                                             attachment->attachmentIdentifier().value_or(""));
                }
            } else {
                a.attachmentIdentifier = attachment->attachmentIdentifier();
            }
        }
    }
    return a;
}

constexpr double kMaximumFontPointSize = 1000;

// With a name or a size, bold and italic go into the TTFont as hints. With neither, they become a
// separate hints attribute, so a run that is merely bold does not gain a font of its own.
NSAttributes fontAttributes(const AS::Font& font) {
    NSAttributes attributes;
    uint32_t hints = (font.isBold.value_or(false) ? TTFontHintBold : 0u) |
                     (font.isItalic.value_or(false) ? TTFontHintItalic : 0u);
    if (font.name || font.pointSize) {
        // The size comes from a package: one that is no number, or past any font a note shows,
        // would lay the text out at infinity. It is kept within what a note can show.
        double pointSize = font.pointSize.value_or(0);
        // Has to come before the cap, because std::min with NaN as its first argument returns NaN.
        // Infinity and negative sizes become 0 as well, while a finite 5000 is lowered to 1000 and
        // 12 stays 12.
        if (!std::isfinite(pointSize) || pointSize < 0)
            pointSize = 0;
        pointSize = std::min(pointSize, kMaximumFontPointSize);
        if (auto made = TTFont::make(font.name, pointSize, hints))
            attributes[TTAttributeNameFont] = made;
    } else if (hints != 0) {
        attributes[TTAttributeNameFontHints] = static_cast<int64_t>(hints);
    }
    // A false flag is left out just like an absent one, whereas superscript is written whenever it
    // is set, 0 included.
    if (font.isUnderline.value_or(false))
        attributes[TTAttributeNameUnderline] = true;
    if (font.isStrikethrough.value_or(false))
        attributes[TTAttributeNameStrikethrough] = true;
    if (font.superscript)
        attributes[TTAttributeNameSuperscript] = *font.superscript;
    if (font.color) {
        // A colour whose components do not fit its space, or of a space the text model does not
        // know, is left out.
        if (auto color = TTColor::makeInSpace(font.color->space, font.color->components))
            attributes[TTAttributeNameForegroundColor] = std::shared_ptr<NSObject>(color);
        else
            SVLog::archiving().error("Cannot make color — skipping {space: %s}", font.color->space);
    }
    return attributes;
}
} // namespace

// The text is stored as UTF-8 but the ranges stay in UTF-16 units, so they must not be used as
// byte offsets. In "😀a" the letter has the range {2, 1} although it begins at byte 4.
SVArchiveAttributedString SVArchiveAttributedStringFromAttributedString(const NSAttributedString& source,
                                                                        NSManagedObjectContext* context) {
    SVArchiveAttributedString record;
    record.text = NSUTF8(source.string());
    source.enumerateAttributesInRange(
        NSMakeRange(0, source.length()), {}, [&](const NSAttributes& attributes, NSRange range, bool&) {
            record.attributes.push_back(attributeRecord(attributes, range, context));
        });
    return record;
}

// Without attributions the two keys are removed from a copy, which leaves the note's own text as
// it was. This must happen before the runs are enumerated, or stretches differing only in author
// would already be separate entries.
SVArchiveAttributedString
SVArchiveAttributedStringFromText(const TTMergeableAttributedString& text,
                                  const SVArchiveExporterConfiguration& configuration,
                                  NSManagedObjectContext* context) {
    const NSAttributedString& string = text.attributedString();
    if (configuration.exportsAttributions)
        return SVArchiveAttributedStringFromAttributedString(
            text.authorAttributedString(NSMakeRange(0, string.length())), context);
    NSMutableAttributedString source(string);
    source.removeAttribute(TTAttributeNameReplicaID, NSMakeRange(0, source.length()));
    source.removeAttribute(TTAttributeNameTimestamp, NSMakeRange(0, source.length()));
    return SVArchiveAttributedStringFromAttributedString(source, context);
}

// Works with signed positions, so that a negative start from a record can be compared and clipped.
// The cast to unsigned comes last, when start and end are known to lie between 0 and the text
// length.
NSAttributedString
SVArchiveAttributedStringToText(const SVArchiveAttributedString& record,
                                const std::map<std::string, SVArchiveAttachmentReference>& attachments,
                                const SVArchiveImporterConfiguration& configuration,
                                const SVArchiveInlineAttachmentContainer& inlineAttachments) {
    NSMutableAttributedString result(NSAttributedString(std::string_view(record.text)));
    const int64_t length = static_cast<int64_t>(result.length());
    for (const auto& run : record.attributes) {
        // Only the part of a run inside the text is applied.
        if (run.range.length <= 0 || run.range.startsAt >= length)
            continue;
        int64_t start = std::max<int64_t>(run.range.startsAt, 0);
        int64_t end = 0;
        // The length is positive here, so the sum can only overflow upwards and the end of the
        // text is the right limit. In a text of length 10, {8, 5} ends at 13 and is cut to {8, 2},
        // while {-2, 5} ends at 3 and becomes {0, 3}.
        if (__builtin_add_overflow(run.range.startsAt, run.range.length, &end))
            end = length;
        end = std::min(end, length);
        // Catches a run wholly before the text: {-5, 3} ends at -2, below its start raised to 0.
        if (end <= start)
            continue;
        NSAttributes attributes = run.font ? fontAttributes(*run.font) : NSAttributes{};
        if (run.deviceIdentifier)
            attributes[TTAttributeNameReplicaID] = run.deviceIdentifier->UUIDString();
        if (run.timestamp)
            attributes[TTAttributeNameTimestamp] =
                run.timestamp->timeIntervalSince1970() + configuration.timestampOffset;
        if (run.paragraphStyle) {
            const auto& p = *run.paragraphStyle;
            // A name that yields no style falls back to a new plain one, so the setters below have
            // an object to work on.
            auto style =
                TTMutableParagraphStyle::paragraphStyleNamed(static_cast<int32_t>(AS::styleNumber(p.name)));
            if (!style)
                style = TTMutableParagraphStyle::make();
            style->setAlignment(static_cast<int32_t>(AS::alignmentValue(p.alignment)));
            style->setIndent(TTClampedParagraphIndent(p.indent));
            if (p.startingItemNumber)
                style->setStartingItemNumber(*p.startingItemNumber);
            style->setTodo(p.checklistItem ? TTTodo::make(p.checklistItem->identifier.UUIDString(),
                                                          p.checklistItem->isDone)
                                           : nullptr);
            // With a paragraph style the direction is kept inside it; otherwise it becomes an
            // attribute of its own. attributeRecord reads both forms.
            if (run.writingDirection)
                style->setWritingDirection(
                    static_cast<int32_t>(AS::writingDirectionValue(*run.writingDirection)));
            attributes[TTAttributeNameParagraphStyle] = std::shared_ptr<TTParagraphStyle>(style);
        } else if (run.writingDirection) {
            attributes[TTNSWritingDirectionAttributeName] = AS::writingDirectionValue(*run.writingDirection);
        }
        if (run.link)
            attributes[TTNSLinkAttributeName] = run.link->absoluteString();
        // The archived identifier serves as a lookup key; the text receives the identifier and
        // type found under it, which may differ from the archived ones.
        if (run.attachmentIdentifier && !attachments.empty()) {
            auto it = attachments.find(*run.attachmentIdentifier);
            if (it != attachments.end())
                attributes[TTNSAttachmentAttributeName] =
                    TTAttachment::make(it->second.identifier, it->second.typeUTI);
        }
        // Writes the same key as the step above, so the inline attachment wins in a run that has
        // both. Runs skipped by the clipping do not reach this call.
        if (run.inlineAttachment && inlineAttachments)
            if (auto made = inlineAttachments(*run.inlineAttachment))
                attributes[TTNSAttachmentAttributeName] =
                    TTAttachment::make(made->identifier(), made->typeUTI());
        if (!attributes.empty())
            result.addAttributes(attributes, NSMakeRange(static_cast<NSUInteger>(start),
                                                         static_cast<NSUInteger>(end - start)));
    }
    return result;
}

// Strips both keys only after the enumeration, since removing them earlier would change the runs
// being walked. Removal leaves the length alone, so `whole` stays valid. Runs also end where other
// attributes change: one author's stretch with a bold word in its middle gives three edits.
std::vector<TTTextEdit> SVArchiveTakeAuthorEdits(NSMutableAttributedString& text) {
    std::vector<TTTextEdit> edits;
    const NSRange whole = NSMakeRange(0, text.length());
    text.enumerateAttributesInRange(whole, {}, [&](const NSAttributes& attributes, NSRange range, bool&) {
        auto replica = attributes.find(TTAttributeNameReplicaID);
        auto time = attributes.find(TTAttributeNameTimestamp);
        // A run with an author that is not text is passed over too. The keys of skipped runs are
        // still removed below.
        if (replica == attributes.end() || time == attributes.end() || !replica->second.string())
            return;
        edits.push_back(
            TTTextEdit{*replica->second.string(), NSDate::fromUnixTime(time->second.doubleValue()), range});
    });
    text.removeAttribute(TTAttributeNameReplicaID, whole);
    text.removeAttribute(TTAttributeNameTimestamp, whole);
    return edits;
}
