#pragma once
// Makes the ziravaz's classes and interface files known by name: the principal class
// "SVMNoteQuickLookViewController" and the interface files "SVMNoteQuickLookViewController",
// "SVMNoteZiravazController" and "MacNoteZiravazController". Programs and tests call it once
// before the first use (static registration would be dropped by the linker); later calls do
// nothing.
void ziravazRegisterClasses();
