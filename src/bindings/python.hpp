// The one place that includes the interpreter's header, with the settings the whole binding layer uses.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if !defined(Py_GIL_DISABLED)
#error "corvane is built only against the free-threaded CPython build"
#endif
