#pragma once
// Named string constants (keys, notification names, type identifiers) are declared `extern` in
// their headers and defined once, in a .cpp of their library, marked VELLOE_CONSTANT_INIT. Defined
// `inline` in the header instead, every translation unit that includes it would emit a guarded
// construction and an exit-time destruction of each one, and a program would run hundreds of those
// checks and carry their code before `main`.
//
// Defined once, a constant could be read by another file's static initializer (a table keyed by it,
// a value built from it, a type registered at load as the tables do) before its own file's
// initializers ran. The priority rules that out: GCC runs the initializers of a lower priority
// before every initializer of the default priority of the same linked image, so every constant is
// built before any ordinary static initializer of the program (its archives are linked into one
// image) or of its shared library; a shared library is initialized only after the libraries it
// depends on, so a dependent library's initializers find them built too. Constants with this
// priority are built from literals only, and no other initializer of this priority or an earlier
// one may read a constant.
#define VELLOE_CONSTANT_INIT [[gnu::init_priority(200)]]
// A constant that is a copy of another constant: built after every VELLOE_CONSTANT_INIT one, and
// still before the default priority. Nothing of this priority reads another of its priority.
#define VELLOE_DERIVED_CONSTANT_INIT [[gnu::init_priority(201)]]
