#pragma once
// Attribute names of the note text model. The stored attributes are persisted with the note's
// text; the presentation attributes are derived for display only and never stored.
#include <string>

// --- stored ---------------------------------------------------------------------------------
// A TTParagraphStyle.
inline const std::string TTAttributeNameParagraphStyle = "TTStyle";
// A TTFont.
inline const std::string TTAttributeNameFont = "TTFont";
// Unsigned font hints: bit 0 bold, bit 1 italic (TTFontHintBold, TTFontHintItalic).
inline const std::string TTAttributeNameFontHints = "TTFontHints";
// Booleans.
inline const std::string TTAttributeNameUnderline = "TTUnderline";
inline const std::string TTAttributeNameStrikethrough = "TTStrikethrough";
// A signed integer: 1 superscript, -1 subscript, 0 neither.
inline const std::string TTAttributeNameSuperscript = "TTSuperscript";
// A TTColor.
inline const std::string TTAttributeNameForegroundColor = "TTColor";
// Author attributes of authorAttributedString(): the replica UUID string that wrote the run and
// the time of that edit as seconds since 1970 (double).
inline const std::string TTAttributeNameReplicaID = "TTReplicaID";
inline const std::string TTAttributeNameTimestamp = "TTTimestamp";
// A link: the URL's absolute string.
inline const std::string TTNSLinkAttributeName = "NSLink";
// A TTAttachment standing for the store attachment whose attachment character the run covers.
inline const std::string TTNSAttachmentAttributeName = "NSAttachment";
// A signed writing-direction value (TTWritingDirection...).
inline const std::string TTNSWritingDirectionAttributeName = "NSWritingDirection";

// --- presentation (derived, never stored) --------------------------------------------------
// Author highlight of a run (an integer: the index of the author's highlight colour, or an
// NSAny dictionary the highlight controller makes); derived from the note's edits.
inline const std::string TTPresentationAttributeNameAuthorHighlightValue = "TTPresentationAuthorHighlight";
// The highlight derived for a run from the author attributes and the current filter.
inline const std::string TTPresentationAttributeNameDerivedAuthorHighlightValue =
    "TTPresentationDerivedAuthorHighlight";
// The highlight of a checklist item's check mark (who ticked it).
inline const std::string TTPresentationAttributeNameCheckmarkAuthorHighlightValue =
    "TTPresentationCheckmarkAuthorHighlight";

// The character that anchors an attachment in the text.
inline constexpr char16_t TTAttachmentCharacter = u'\uFFFC';

// Whether an attribute name is one of the stored attributes above (everything else is dropped
// when a text is persisted).
bool TTIsStoredAttributeName(const std::string& name);
