#pragma once
// Appearance additions of the UI framework: the key path through which a view controller's
// effective appearance is observed, and the application's "always show light content" choice
// (notes stay light whatever the system appearance), with the notification posted when it changes.
#include <string>

inline const std::string SVMEffectiveAppearanceViewControllerKeyPath = "view.effectiveAppearance";
inline const std::string SVAlwaysShowLightContentDidChangeNotification =
    "SVAlwaysShowLightContentDidChangeNotification";

bool sv_alwaysShowLightContent();
// Posts SVAlwaysShowLightContentDidChangeNotification when the choice changes.
void sv_setAlwaysShowLightContent(bool alwaysLight);
