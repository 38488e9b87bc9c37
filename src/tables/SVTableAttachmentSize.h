#pragma once
// How large a table is in a note's text: never wider than the width the note leaves for it
// (wider tables scroll inside their own scroll view), always as high as all its rows.
#include "foundation/NSGeometry.h"
#include <memory>

class NSTextContainer;
class SVTable;
class SVTableTextAttachment;

// attachmentSizeForTextContainer:proposedLineFragment: only the note's own layout (a container
// of a layout manager of exactly the note class) computes a size: other requests answer the
// last size. CGRectNull as the line fragment leaves the controller's stored one alone.
NSSize SVTableAttachmentSizeForTextContainer(SVTableTextAttachment& attachment,
                                             const std::shared_ptr<NSTextContainer>& container,
                                             NSRect proposedLineFragment = CGRectNull);

// The size of a table with nothing but its model: the width manager's column widths at the
// available width by the rows' measured heights (each at least the empty-cell height). What
// the attachment answers until a table controller shows it.
NSSize SVTableIntrinsicSizeForAvailableWidth(const std::shared_ptr<SVTable>& table, CGFloat availableWidth);
