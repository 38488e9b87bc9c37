#pragma once
// Hosts call tablesRegisterClasses() once at start-up (later calls do nothing): tables get their
// text attachment kind and the note pasteboard reads a copied table as the text of its cells.
void tablesRegisterClasses();
