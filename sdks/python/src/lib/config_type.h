// Copyright (c) Kestrix developers.
//
// The class Config: an immutable holder of one DirectConfig, made only by the presets
// Config.production() and Config.dev().

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_CONFIG_TYPE_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_CONFIG_TYPE_H_

#include "config.h"
#include "python.h"

namespace kestrix::python {

// The class's spec, from which process_objects_impl.cc makes the one class of the process.
PyType_Spec& ConfigSpec();

// The configuration held by an instance of the class.
const DirectConfig& ConfigValue(PyObject* config);

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_CONFIG_TYPE_H_
