#pragma once
// What the framework adds to views for the application's windows: its background colour, a layer
// background per view, and filling a superview.
#include <memory>
#include <string>

class NSColor;
class NSView;

// The tool tip text the editor shows for its debug tool tips; views that show notes drop it.
inline const std::string kSVShowEditorDebugTooltips = "SVShowEditorDebugTooltips";

// The application's background colour for note content.
std::shared_ptr<NSColor> SVBackgroundColor();

// The view's background colour, drawn by its layer (setSv_backgroundColor:): the view becomes
// layer-backed when it is not yet; nil clears the colour.
void sv_setBackgroundColor(NSView& view, const std::shared_ptr<NSColor>& color);

// Pins the view's four edges to its superview's with active constraints, and turns off the
// view's autoresizing-mask constraints. Does nothing without a superview.
void sv_addAnchorsToFillSuperview(const std::shared_ptr<NSView>& view);
