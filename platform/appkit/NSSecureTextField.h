#pragma once
// A text field for passwords: it keeps what is typed as its string value but shows, dumps and
// tells accessibility only one bullet per character.
#include "appkit/NSTextField.h"

class NSSecureTextField : public NSTextField {
public:
    NSSecureTextField() = default;
    explicit NSSecureTextField(NSRect frame) : NSTextField(frame) {}
    [[nodiscard]] static std::shared_ptr<NSSecureTextField> make(NSRect frame) {
        return std::make_shared<NSSecureTextField>(frame);
    }

    std::string accessibilityRole() const override;
    NSAny accessibilityValue() const override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

protected:
    std::string displayedString() const override;
};
