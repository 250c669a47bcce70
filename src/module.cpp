// The module's layout: the submodules, their classes in their fixed order, and the root names.
#include "module.hpp"

#include "bindings/class_list.hpp"
#include "hmi/classes.hpp"
#include "hmi/driver_py.hpp"
#include "hspo/receiver_py.hpp"
#include "platform_py/log_py.hpp"
#include "rmi/classes.hpp"
#include "root_classes.hpp"
#include "stmo/classes.hpp"

// Each subsystem's classes.hpp lists its classes in their module order.

namespace corvane {

namespace lists = py::lists;

const py::ModuleLayout& module_layout() {
    static const py::ModuleLayout layout{
        {{"hmi",
          {py::classes<lists::hmi>(),
           // the eighteen DataPort values, kind 0 to 17
           py::values(&hmi::add_data_port_constants, &hmi::data_port_constant_names, &hmi::data_port_stub_type)}},
         {"stmo", {py::classes<lists::stmo>()}},
         {"hspo",
          {py::classes<lists::hspo>(), py::function(&hspo::initialize_broker_def),
           py::function(&hspo::destroy_broker_def), py::classes<lists::hspo_packets>()}},
         {"rmi", {py::classes<lists::rmi>()}}},
        {py::classes<lists::root>(), py::function(&config_logging_def)},
    };
    return layout;
}

int module_exec(PyObject* module) noexcept {
    return py::guarded<int, -1>([&] {
        if (!PyModule_Check(module)) py::throw_downcast_failure(module, "PyModule");
        py::fill_module_layout(module, module_layout());
        return 0;
    });
}

}  // namespace corvane
