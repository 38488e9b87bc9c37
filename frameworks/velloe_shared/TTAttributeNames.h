#pragma once
// Attribute names of the note text model. The stored attributes are persisted with the note's
// text; the presentation attributes are derived for display only and never stored.
#include <string>

// --- stored ---------------------------------------------------------------------------------
// A TTParagraphStyle.
extern const std::string TTAttributeNameParagraphStyle;
// A TTFont.
extern const std::string TTAttributeNameFont;
// Unsigned font hints: bit 0 bold, bit 1 italic (TTFontHintBold, TTFontHintItalic).
extern const std::string TTAttributeNameFontHints;
// Booleans.
extern const std::string TTAttributeNameUnderline;
extern const std::string TTAttributeNameStrikethrough;
// A signed integer: 1 superscript, -1 subscript, 0 neither.
extern const std::string TTAttributeNameSuperscript;
// A TTColor.
extern const std::string TTAttributeNameForegroundColor;
// Author attributes of authorAttributedString(): the replica UUID string that wrote the run and
// the time of that edit as seconds since 1970 (double).
extern const std::string TTAttributeNameReplicaID;
extern const std::string TTAttributeNameTimestamp;
// A link: the URL's absolute string.
extern const std::string TTNSLinkAttributeName;
// A TTAttachment standing for the store attachment whose attachment character the run covers.
extern const std::string TTNSAttachmentAttributeName;
// A signed writing-direction value (TTWritingDirection...).
extern const std::string TTNSWritingDirectionAttributeName;

// --- presentation (derived, never stored) --------------------------------------------------
// Author highlight of a run (an integer: the index of the author's highlight colour, or an
// NSAny dictionary the highlight controller makes); derived from the note's edits.
extern const std::string TTPresentationAttributeNameAuthorHighlightValue;
// The highlight derived for a run from the author attributes and the current filter.
extern const std::string TTPresentationAttributeNameDerivedAuthorHighlightValue;
// The highlight of a checklist item's check mark (who ticked it).
extern const std::string TTPresentationAttributeNameCheckmarkAuthorHighlightValue;

// The character that anchors an attachment in the text.
inline constexpr char16_t TTAttachmentCharacter = u'\uFFFC';

// Whether an attribute name is one of the stored attributes above (everything else is dropped
// when a text is persisted).
bool TTIsStoredAttributeName(const std::string& name);
