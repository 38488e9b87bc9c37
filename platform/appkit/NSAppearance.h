#pragma once
// Light and dark appearance. The application has one effective appearance (aqua unless set);
// views draw for it.
#include "foundation/NSObject.h"
#include <memory>
#include <string>

extern const std::string NSAppearanceNameAqua;
extern const std::string NSAppearanceNameDarkAqua;

class NSAppearance : public NSObject {
public:
    // nullptr for a name other than the two above.
    static std::shared_ptr<NSAppearance> appearanceNamed(const std::string& name);
    explicit NSAppearance(std::string name) : _name(std::move(name)) {}

    const std::string& name() const { return _name; }
    bool isDark() const { return _name == NSAppearanceNameDarkAqua; }

    // The application's effective appearance; setting nullptr returns to aqua.
    static std::shared_ptr<NSAppearance> effectiveAppearance();
    static void setApplicationAppearance(std::shared_ptr<NSAppearance> appearance);

private:
    std::string _name;
};
