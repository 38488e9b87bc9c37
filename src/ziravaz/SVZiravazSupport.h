#pragma once
// Small operations the ziravaz calls on the note text framework, the store and the views that
// those libraries do not offer yet. Each keeps the name it has there, so that the call sites
// read the same once the library supplies it.
#include <memory>
#include <string>
#include "coredata/Forward.h"

class NSColor;
class NSView;

// Tool tip text of the editor's debug tool tips; the ziravaz never shows them.
inline const std::string kSVShowEditorDebugTooltips = "SVShowEditorDebugTooltips";

// The application's background colour for note content.
std::shared_ptr<NSColor> SVBackgroundColor();

// The view's background colour, drawn by its layer (setSv_backgroundColor:): the view becomes
// layer-backed when it is not yet; nil clears the colour.
void sv_setBackgroundColor(NSView& view, const std::shared_ptr<NSColor>& color);

// Pins the view's four edges to its superview's with active constraints, and turns off the
// view's autoresizing-mask constraints. Does nothing without a superview.
void sv_addAnchorsToFillSuperview(const std::shared_ptr<NSView>& view);
