#pragma once
// A custom parameter value of an intent: an identifier the extension understands, the text and
// image the system's parameter picker shows, and an optional subtitle.
#include "foundation/NSObject.h"
#include "intents/INImage.h"
#include <memory>
#include <optional>
#include <string>

class INObject : public NSObject {
public:
    INObject(std::optional<std::string> identifier, std::string displayString)
        : _identifier(std::move(identifier)), _displayString(std::move(displayString)) {}
    INObject(std::optional<std::string> identifier, std::string displayString,
             std::optional<std::string> subtitleString, std::shared_ptr<INImage> displayImage)
        : _identifier(std::move(identifier)), _displayString(std::move(displayString)),
          _subtitleString(std::move(subtitleString)), _displayImage(std::move(displayImage)) {}

    const std::optional<std::string>& identifier() const { return _identifier; }
    const std::string& displayString() const { return _displayString; }
    const std::optional<std::string>& subtitleString() const { return _subtitleString; }
    void setSubtitleString(std::optional<std::string> subtitle) { _subtitleString = std::move(subtitle); }
    const std::shared_ptr<INImage>& displayImage() const { return _displayImage; }
    void setDisplayImage(std::shared_ptr<INImage> image) { _displayImage = std::move(image); }
    const std::optional<std::string>& pronunciationHint() const { return _pronunciationHint; }
    void setPronunciationHint(std::optional<std::string> hint) { _pronunciationHint = std::move(hint); }

    // Equal objects have the same class, identifier, display string and subtitle.
    bool isEqual(const NSObject& other) const override;
    std::string description() const override;

protected:
    // For subclasses whose initialisers set identifier and display string themselves.
    void setIdentifierAndDisplayString(std::optional<std::string> identifier, std::string displayString) {
        _identifier = std::move(identifier);
        _displayString = std::move(displayString);
    }

private:
    std::optional<std::string> _identifier;
    std::string _displayString;
    std::optional<std::string> _subtitleString;
    std::shared_ptr<INImage> _displayImage;
    std::optional<std::string> _pronunciationHint;
};
