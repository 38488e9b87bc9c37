#pragma once
// The layout manager of a note's text in the system's text views. It lays out and draws through
// the text framework's base; placing attachment views and checklist buttons over the text is its
// own job and grows here.
#include <memory>
#include "common/SVMTypesetter.h"
#include "velloe_ui/SVBaseLayoutManager.h"

// Adopting SVMNoteTextLayoutManager lets the typesetter indent list lines of note text.
class SVLayoutManager : public SVBaseLayoutManager, public SVMNoteTextLayoutManager {
public:
    static std::shared_ptr<SVLayoutManager> make() { return std::make_shared<SVLayoutManager>(); }
};
