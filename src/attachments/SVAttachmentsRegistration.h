#pragma once
// Hosts call attachmentsRegisterClasses() once at start-up (any later call does nothing): it
// installs what the system adds to the text attachment classes (view classes, sizes, view
// providers, placement) and registers the attachment view classes by name.
void attachmentsRegisterClasses();
