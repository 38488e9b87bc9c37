#pragma once
// Application icons by bundle identifier, as the platform's icon service answers them: a
// registered icon, else the named image "AppIcon" for the main application, else a generic
// 128 x 128 application icon with pixels. Any thread.
#include "appkit/NSImage.h"
#include <memory>
#include <string>

inline const std::string kSVVelloeBundleIdentifier = "com.corvane.Velloe";

class SVIconService {
public:
    static std::shared_ptr<NSImage> iconForBundleIdentifier(const std::string& bundleIdentifier);
    // Hosts and tests set the icon of a bundle (nullptr removes it).
    static void standin_setIconForBundleIdentifier(const std::string& bundleIdentifier,
                                                   std::shared_ptr<NSImage> icon);
};
