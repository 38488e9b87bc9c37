/*
 * Gives the attribute name constants their storage and text. The header has to be included here:
 * its extern declarations give these const strings external linkage, which a const at namespace
 * scope otherwise lacks.
 */
#include "velloe_shared/TTAttributeNames.h"

#include "foundation/ConstantInitialization.h"

// The constants TTAttributeNames.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string TTAttributeNameParagraphStyle = "TTStyle";
VELLOE_CONSTANT_INIT const std::string TTAttributeNameFont = "TTFont";
VELLOE_CONSTANT_INIT const std::string TTAttributeNameFontHints = "TTFontHints";
VELLOE_CONSTANT_INIT const std::string TTAttributeNameUnderline = "TTUnderline";
VELLOE_CONSTANT_INIT const std::string TTAttributeNameStrikethrough = "TTStrikethrough";
VELLOE_CONSTANT_INIT const std::string TTAttributeNameSuperscript = "TTSuperscript";
// The text is shorter than the constant's name suggests, so a search for one does not find the
// other; code should use the constant.
VELLOE_CONSTANT_INIT const std::string TTAttributeNameForegroundColor = "TTColor";
VELLOE_CONSTANT_INIT const std::string TTAttributeNameReplicaID = "TTReplicaID";
VELLOE_CONSTANT_INIT const std::string TTAttributeNameTimestamp = "TTTimestamp";
// This and the next two names equal the text of the platform's own link, attachment and writing
// direction attributes, without the TT prefix.
VELLOE_CONSTANT_INIT const std::string TTNSLinkAttributeName = "NSLink";
VELLOE_CONSTANT_INIT const std::string TTNSAttachmentAttributeName = "NSAttachment";
VELLOE_CONSTANT_INIT const std::string TTNSWritingDirectionAttributeName = "NSWritingDirection";
// The three highlight names differ, so one run can carry all of them without one replacing
// another.
VELLOE_CONSTANT_INIT const std::string TTPresentationAttributeNameAuthorHighlightValue =
    "TTPresentationAuthorHighlight";
VELLOE_CONSTANT_INIT const std::string TTPresentationAttributeNameDerivedAuthorHighlightValue =
    "TTPresentationDerivedAuthorHighlight";
VELLOE_CONSTANT_INIT const std::string TTPresentationAttributeNameCheckmarkAuthorHighlightValue =
    "TTPresentationCheckmarkAuthorHighlight";
