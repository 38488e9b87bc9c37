#pragma once
// What every attachment shown by a layout manager that keeps attachment views shares: the view
// comes from that layout manager (SVAttachmentLayoutManager), which makes it once and keeps it,
// and is placed inside the attachment's bounds margins.
#include "foundation/NSGeometry.h"
#include "foundation/NSTypes.h"
#include <memory>

class NSLayoutManager;
class NSTextAttachmentViewProvider;
class NSView;
class SVAbstractTextAttachment;
class SVTextAttachment;

// viewForLayoutManager: the layout manager's view for the attachment (made when needed);
// nullptr (and an assertion) for a layout manager that keeps no attachment views.
[[nodiscard]] std::shared_ptr<NSView>
viewForLayoutManager(SVAbstractTextAttachment& textAttachment,
                     const std::shared_ptr<NSLayoutManager>& layoutManager);
// viewProviderForParentView:characterIndex:layoutManager: the layout manager's provider;
// nullptr for a layout manager that keeps no attachment views.
[[nodiscard]] std::shared_ptr<NSTextAttachmentViewProvider>
viewProviderForParentView(SVAbstractTextAttachment& textAttachment, const std::shared_ptr<NSView>& parentView,
                          NSUInteger characterIndex, const std::shared_ptr<NSLayoutManager>& layoutManager);
// placeView:withFrame:inParentView:characterIndex:layoutManager: the frame shrunk by the margins
// (moved by the leading margin in a left-to-right paragraph, the trailing one otherwise); the
// layout manager is told before placing, and when the view entered the parent.
void placeView(SVTextAttachment& textAttachment, const std::shared_ptr<NSView>& view, NSRect frame,
               const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
               const std::shared_ptr<NSLayoutManager>& layoutManager);
