#pragma once
// The kinds of the extension's widgets, shared with the application (which asks the host to
// reload widgets by kind).
#include <string>

inline const std::string SVWidgetKindNote = "com.corvane.velloe.widget.note";
inline const std::string SVWidgetKindNotesFolder = "com.corvane.velloe.widget.notes-folder";
