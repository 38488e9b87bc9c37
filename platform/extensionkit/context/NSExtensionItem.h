/*
 * Stores the parts of an item behind plain getters and setters. There is no lock, so an item
 * should be filled before it is shared between threads. Texts and attachments are held by shared
 * pointer, so whoever else holds one of those objects sees the same object.
 */
#pragma once
// One input or output item of an extension request: a title, a content text, the attachments
// (item providers) and free user info.
#include "extensionkit/context/NSItemProvider.h"
#include "foundation/NSAny.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSObject.h"
#include <memory>
#include <vector>

class NSExtensionItem : public NSObject {
public:
    NSExtensionItem() = default;
    [[nodiscard]] static std::shared_ptr<NSExtensionItem> make() {
        return std::make_shared<NSExtensionItem>();
    }

    // nil when not set.
    std::shared_ptr<NSAttributedString> attributedTitle() const { return _attributedTitle; }
    void setAttributedTitle(std::shared_ptr<NSAttributedString> title) {
        _attributedTitle = std::move(title);
    }
    std::shared_ptr<NSAttributedString> attributedContentText() const { return _attributedContentText; }
    void setAttributedContentText(std::shared_ptr<NSAttributedString> text) {
        _attributedContentText = std::move(text);
    }
    // Refers to the item's own list: the reference must not outlive the item, and setAttachments
    // changes what it shows.
    const std::vector<std::shared_ptr<NSItemProvider>>& attachments() const { return _attachments; }
    // Replaces the whole list; to add one attachment, copy the current list, extend it and set it
    // again.
    void setAttachments(std::vector<std::shared_ptr<NSItemProvider>> attachments) {
        _attachments = std::move(attachments);
    }
    const NSDictionary& userInfo() const { return _userInfo; }
    void setUserInfo(NSDictionary userInfo) { _userInfo = std::move(userInfo); }

    std::string description() const override;

private:
    std::shared_ptr<NSAttributedString> _attributedTitle;
    std::shared_ptr<NSAttributedString> _attributedContentText;
    std::vector<std::shared_ptr<NSItemProvider>> _attachments;
    NSDictionary _userInfo;
};
