// Matching a call's arguments to a member's parameters.
#pragma once

#include "bindings/error.hpp"
#include "bindings/signature.hpp"

#include <string_view>

namespace corvane::py {

// Fills `slots` (one per parameter, null = not given) with borrowed references; throws TypeError.
void match_vector_arguments(const ParameterSpec& spec, std::string_view class_name, PyObject* const* args,
                            Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);
void match_tuple_arguments(const ParameterSpec& spec, std::string_view class_name, PyObject* args,
                           PyObject* kwargs, PyObject** slots);

// "HmiDriver.read()", or "config_logging()" for a module function.
std::string full_name(const ParameterSpec& spec, std::string_view class_name);

}  // namespace corvane::py
