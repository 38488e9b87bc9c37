#pragma once
// A view that shows the blurred material behind a window's content. Headless it draws nothing of
// its own; the material, blending and state are kept for whoever reads them.
#include "appkit/NSView.h"

enum class NSVisualEffectMaterial {
    Menu = 5,
    Popover = 6,
    Sidebar = 7,
    HeaderView = 10,
    WindowBackground = 12
};
enum class NSVisualEffectBlendingMode { BehindWindow = 0, WithinWindow = 1 };
enum class NSVisualEffectState { FollowsWindowActiveState = 0, Active = 1, Inactive = 2 };

class NSVisualEffectView : public NSView {
public:
    using NSView::NSView;

    NSVisualEffectMaterial material() const { return _material; }
    void setMaterial(NSVisualEffectMaterial material) { _material = material; }
    NSVisualEffectBlendingMode blendingMode() const { return _blendingMode; }
    void setBlendingMode(NSVisualEffectBlendingMode mode) { _blendingMode = mode; }
    NSVisualEffectState state() const { return _state; }
    void setState(NSVisualEffectState state) { _state = state; }

private:
    NSVisualEffectMaterial _material = NSVisualEffectMaterial::WindowBackground;
    NSVisualEffectBlendingMode _blendingMode = NSVisualEffectBlendingMode::BehindWindow;
    NSVisualEffectState _state = NSVisualEffectState::FollowsWindowActiveState;
};
