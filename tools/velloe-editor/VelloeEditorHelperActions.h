#pragma once
// The actions of the editor's helpers (checklist drag, find, file promises, the date line, ...),
// added to velloe-editor's table after the built-in ones.
#include "VelloeEditorSession.h"
#include <vector>

std::vector<VelloeEditorAction> VelloeHelperEditorActions();
