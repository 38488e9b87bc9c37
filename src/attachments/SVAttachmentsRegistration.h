#pragma once
// Hosts call attachmentsRegisterClasses() once at start-up (any later call does nothing): it
// installs every registered attachment kind (SVAttachmentKind.h) into the text attachment
// classes (view classes, sizes, view providers, placement) and registers the view and
// controller classes the kinds bring.
void attachmentsRegisterClasses();
