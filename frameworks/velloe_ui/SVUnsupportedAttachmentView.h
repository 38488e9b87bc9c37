#pragma once
// The view of an attachment this client cannot show: one newer than this version, or one the
// note's text names but the store does not hold (another device's row that never came, or was
// lost). It is not left blank: it draws the attachment's fallback image when the store keeps
// one, else a symbol for an attachment that cannot be shown, on a framed grey field.
#include "velloe_ui/SVBaseAttachmentView.h"
#include <memory>
#include <string>

class NSImage;

class SVUnsupportedAttachmentView : public SVBaseAttachmentView {
public:
    using SVBaseAttachmentView::SVBaseAttachmentView;
    static std::shared_ptr<SVUnsupportedAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering);

    // What it shows in a few words: "attachment missing from the store" or "unsupported
    // attachment", and which picture stands for it.
    std::string shownState() const;
    // The picture drawn: the fallback image, else the symbol.
    std::shared_ptr<NSImage> shownImage() const;

    std::string viewIdentifier() const override;
    void drawRect(NSRect dirtyRect) override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    bool isMissing() const { return !attachment(); }
};
