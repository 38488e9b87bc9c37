#pragma once
// The view provider the layout manager falls back on for an attachment without a provider class
// of its file type (or an unsupported one): its view is the layout manager's view for the
// attachment, so the view the layout manager keeps is the one placed in the text.
#include "appkit/text/NSTextAttachment.h"
#include <memory>

class SVTextAttachmentViewProvider : public NSTextAttachmentViewProvider {
public:
    using NSTextAttachmentViewProvider::NSTextAttachmentViewProvider;
    static std::shared_ptr<SVTextAttachmentViewProvider>
    make(const std::shared_ptr<NSTextAttachment>& textAttachment, const std::shared_ptr<NSView>& parentView,
         NSUInteger characterIndex, const std::shared_ptr<NSLayoutManager>& layoutManager) {
        return std::make_shared<SVTextAttachmentViewProvider>(textAttachment, parentView, characterIndex,
                                                              layoutManager);
    }
    // The view: viewForLayoutManager of the text attachment with the provider's layout manager.
    void loadView() override;
    bool tracksTextAttachmentViewBounds() const override { return false; }
};
