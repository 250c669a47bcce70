// The extension's one exported symbol and its module definition.
#include "module.hpp"

namespace {

// The zero entry ends the list. Py_MOD_GIL_NOT_USED lets free-threaded Python run without the GIL,
// so shared native state must do its own locking.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&corvane::module_exec)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef g_def = {
    PyModuleDef_HEAD_INIT,
    "_corvane_core",
    "",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Multi-phase initialization: this returns only the definition, and the import machinery later
// runs module_exec on the module it creates.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__corvane_core() {
    return PyModuleDef_Init(&g_def);
}
