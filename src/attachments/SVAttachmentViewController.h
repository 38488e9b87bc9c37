#pragma once
// The plain controller of one attachment view (base of the table's controller). Its view is the
// text attachment's newly created view; it holds the text attachment and its store attachment
// weakly. Made only through SVAttachmentViewControllerInitializing: an interface file or an
// archive never makes one.
#include "attachments/SVAbstractAttachmentViewController.h"
#include "attachments/SVAttachmentViewControllerInitializing.h"
#include <memory>
#include <string>

class NSLayoutManager;
class SVAttachment;
class SVTextAttachment;

class SVAttachmentViewController : public SVAbstractAttachmentViewController,
                                   public SVAttachmentViewControllerInitializing {
public:
    // initWithTextAttachment:forManualRendering:layoutManager: (the layout manager is not kept
    // here; subclasses that need it keep it).
    static std::shared_ptr<SVAttachmentViewController>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering,
         const std::shared_ptr<NSLayoutManager>& layoutManager);
    // initWithNibName:bundle: and initWithCoder: report the failed assertion and give nothing.
    [[nodiscard]] static std::shared_ptr<SVAttachmentViewController>
    makeWithNibName(const std::string& nibName);
    [[nodiscard]] static std::shared_ptr<SVAttachmentViewController> makeWithCoder();

    SVAttachmentViewController(const std::shared_ptr<SVTextAttachment>& textAttachment,
                               bool forManualRendering);
    ~SVAttachmentViewController() override = default;

    bool forManualRendering() const override { return _forManualRendering; }
    void setForManualRendering(bool value) { _forManualRendering = value; }
    // The store attachment taken at creation.
    std::shared_ptr<SVAttachment> attachment() const { return _attachment.lock(); }
    // The text attachment; once it is gone, taken again from the loaded view (and kept).
    std::shared_ptr<SVTextAttachment> textAttachment();
    void setTextAttachment(const std::shared_ptr<SVTextAttachment>& textAttachment) {
        _textAttachment = textAttachment;
    }

    // The view is the text attachment's newlyCreatedViewForManualRendering when rendering
    // manually, else its newlyCreatedView.
    void loadView() override;

private:
    bool _forManualRendering = false;
    std::weak_ptr<SVAttachment> _attachment;
    std::weak_ptr<SVTextAttachment> _textAttachment;
};
