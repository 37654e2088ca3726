// Copyright (c) Kestrix developers.

#include "dataframe.h"

#include <utility>

#include "args.h"
#include "errors.h"

namespace kestrix::python {

namespace {

constexpr char kPandasMissing[] =
    "pandas is required for DataFrame conversion. Install with: pip install pandas";
constexpr char kPolarsMissing[] =
    "polars is not installed. Install it with: pip install kestrix[polars]";

// Imports `name`. Only a failed import (ImportError and its subclasses) becomes RuntimeError
// `missing`, with the import's own exception dropped; anything else, KeyboardInterrupt included,
// propagates as it is.
Ref ImportOptional(const char* name, const char* missing) {
  Ref module(PyImport_ImportModule(name));
  if (!module && PyErr_ExceptionMatches(PyExc_ImportError)) {
    PyErr_Clear();
    PyErr_SetString(PyExc_RuntimeError, missing);
  }
  return module;
}

Ref NewList(std::vector<Ref> items) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return list;
  for (size_t i = 0; i < items.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), items[i].release());  // steals
  }
  return list;
}

// `module`.`function`(list of `items`).
Ref CallWithList(const Ref& module, const char* function, std::vector<Ref> items) {
  Ref callable(PyObject_GetAttrString(module.get(), function));
  if (!callable) return callable;
  Ref list = NewList(std::move(items));
  if (!list) return list;
  return Ref(PyObject_CallFunctionObjArgs(callable.get(), list.get(), nullptr));
}

PyObject* ToDataframe(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    static constexpr Signature kSignature{"to_dataframe()", {"ticks"}};
    Arguments arguments(kSignature);
    std::vector<Ref> ticks;
    if (!arguments.Match(args, kwargs) || !arguments.Items(0, &ticks)) return nullptr;
    return dicts_to_dataframe(std::move(ticks)).release();
  });
}

PyObject* ToPolars(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    static constexpr Signature kSignature{"to_polars()", {"ticks"}};
    Arguments arguments(kSignature);
    std::vector<Ref> ticks;
    if (!arguments.Match(args, kwargs) || !arguments.Items(0, &ticks)) return nullptr;
    Ref polars = ImportOptional("polars", kPolarsMissing);
    if (!polars) return nullptr;
    return CallWithList(polars, "from_dicts", std::move(ticks)).release();
  });
}

// A new numpy array of `values` (int64 or float64), over a bytearray of its own so that it is
// writable like the arrays pandas makes from lists.
template <typename T>
Ref NewArray(PyObject* frombuffer, const std::vector<T>& values, const char* dtype) {
  Ref bytes(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                          static_cast<Py_ssize_t>(values.size() * sizeof(T))));
  if (!bytes) return bytes;
  Ref kwargs(Py_BuildValue("{s:s}", "dtype", dtype));
  if (!kwargs) return kwargs;
  Ref args(PyTuple_Pack(1, bytes.get()));
  if (!args) return args;
  return Ref(PyObject_Call(frombuffer, args.get(), kwargs.get()));
}

}  // namespace

Ref columns_to_dataframe(std::vector<Column> columns) {
  Ref pandas = ImportOptional("pandas", kPandasMissing);
  if (!pandas) return pandas;
  if (columns.empty()) return CallWithList(pandas, "DataFrame", {});

  Ref numpy(PyImport_ImportModule("numpy"));
  if (!numpy) return numpy;
  Ref frombuffer(PyObject_GetAttrString(numpy.get(), "frombuffer"));
  if (!frombuffer) return frombuffer;
  Ref data(PyDict_New());
  if (!data) return data;
  for (Column& column : columns) {
    Ref array = column.is_float ? NewArray(frombuffer.get(), column.floats, "float64")
                                : NewArray(frombuffer.get(), column.ints, "int64");
    if (!array) return array;
    column = Column{column.key, column.is_float, {}, {}};  // the array holds its own copy
    Ref key(PyUnicode_InternFromString(column.key));
    if (!key || PyDict_SetItem(data.get(), key.get(), array.get()) < 0) return Ref();
  }
  Ref frame_type(PyObject_GetAttrString(pandas.get(), "DataFrame"));
  if (!frame_type) return frame_type;
  return Ref(PyObject_CallFunctionObjArgs(frame_type.get(), data.get(), nullptr));
}

Ref dicts_to_dataframe(std::vector<Ref> dicts) {
  Ref pandas = ImportOptional("pandas", kPandasMissing);
  if (!pandas) return pandas;  // `dicts` goes with this frame
  return CallWithList(pandas, "DataFrame", std::move(dicts));
}

PyMethodDef kToDataframeMethod = {
    "to_dataframe", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ToDataframe)),
    METH_VARARGS | METH_KEYWORDS,
    "to_dataframe(ticks)\n--\n\n"
    "Convert a list of tick dicts to a pandas DataFrame.\n"
    "\n"
    "Requires pandas to be installed: pip install pandas\n"
    "\n"
    "Example::\n"
    "\n"
    "    eod = client.stock_history_eod(\"AAPL\", \"20240101\", \"20240301\")\n"
    "    df = kestrix.to_dataframe(eod)\n"};

PyMethodDef kToPolarsMethod = {
    "to_polars", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ToPolars)),
    METH_VARARGS | METH_KEYWORDS,
    "to_polars(ticks)\n--\n\n"
    "Convert a list of tick dicts to a polars DataFrame.\n"
    "\n"
    "Requires polars: pip install kestrix[polars]\n"
    "\n"
    "Example:\n"
    "\n"
    "    eod = client.stock_history_eod(\"AAPL\", \"20240101\", \"20240301\")\n"
    "    df = kestrix.to_polars(eod)\n"};

}  // namespace kestrix::python
