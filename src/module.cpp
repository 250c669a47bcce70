// build_module: the submodules, their classes in their fixed order, and the root names.
#include "module.hpp"

#include "bindings/class_list.hpp"
#include "hmi/classes.hpp"
#include "hmi/py.hpp"
#include "hspo/py.hpp"
#include "log_py.hpp"
#include "rmi/classes.hpp"
#include "root_classes.hpp"
#include "stmo/classes.hpp"

// Each subsystem's classes.hpp lists its classes in their module order.

namespace corvane {

namespace {

using py::Ref;
namespace lists = py::lists;

void build_hmi(PyObject* hmi) {
    py::add_classes<lists::hmi>(hmi);
    hmi::add_data_port_constants(hmi);   // the eighteen DataPort values, kind 0 to 17
}

void build_stmo(PyObject* stmo) { py::add_classes<lists::stmo>(stmo); }

void build_hspo(PyObject* hspo) {
    py::add_classes<lists::hspo>(hspo);
    py::add_function(hspo, hspo::initialize_broker_def());
    py::add_function(hspo, hspo::destroy_broker_def());
    py::add_classes<lists::hspo_packets>(hspo);
}

void build_rmi(PyObject* rmi) { py::add_classes<lists::rmi>(rmi); }

void build_root(PyObject* root) {
    py::add_classes<lists::root>(root);
    py::add_function(root, config_logging_def());
}

void build_module(PyObject* root) {
    struct Step {
        const char* name;
        void (*fill)(PyObject*);
    };
    static constexpr Step submodules[] = {
        {"hmi", &build_hmi},
        {"stmo", &build_stmo},
        {"hspo", &build_hspo},
        {"rmi", &build_rmi},
    };
    for (const Step& s : submodules) {
        Ref m = py::new_submodule(s.name);
        s.fill(m.get());
        py::add_submodule(root, m.get());
    }
    build_root(root);
}

}  // namespace

int module_exec(PyObject* module) noexcept {
    return py::guarded<int, -1>([&] {
        if (!PyModule_Check(module)) py::throw_downcast_failure(module, "PyModule");
        build_module(module);
        return 0;
    });
}

}  // namespace corvane
