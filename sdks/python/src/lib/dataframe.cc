// Copyright (c) Kestrix developers.

#include "dataframe.h"

#include <utility>
#include <vector>

#include "args.h"
#include "attribute.h"
#include "errors.h"
#include "freed_heap.h"
#include "gil.h"
#include "method_def.h"
#include "numpy_block.h"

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
template <KeyName function>
Ref CallWithList(const Ref& module, std::vector<Ref> items) {
  Ref list = NewList(std::move(items));
  if (!list) return list;
  return CallMethod<function>(module.get(), list.get());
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
    return CallWithList<"from_dicts">(polars, std::move(ticks)).release();
  });
}

// One block of columns of a kind as pandas stores it, and the places of its columns in the frame.
struct Block {
  Ref array;
  Ref places;
};

// Where columns_to_dataframe keeps the block of each kind.
constexpr size_t kInts = 0;
constexpr size_t kFloats = 1;

// The block of a kind (null when the kind has no column), with no places yet.
bool NewBlock(PyObject* numpy, FilledBlock filled, const char* typestr, Block* block) {
  if (filled.columns == 0) return true;
  block->array = block_to_array(numpy, std::move(filled), typestr);
  if (!block->array) return false;
  block->places = Ref(PyList_New(0));
  return static_cast<bool>(block->places);
}

// Whether pandas is a version whose block internals are known here (1.x and 2.x). Even then the
// internals may have moved in a release not seen here, which FrameOverBlocks' failure shows.
int KnownBlockInternals(PyObject* pandas) {
  Ref version = Attribute<"__version__">(pandas);
  if (!version) return -1;
  Ref known(Py_BuildValue("(ss)", "1.", "2."));
  if (!known) return -1;
  Ref starts = CallMethod<"startswith">(version.get(), known.get());
  if (!starts) return -1;
  return PyObject_IsTrue(starts.get());
}

// The frame over the blocks as they are, through pandas' block manager: one block per kind, as
// pandas keeps a frame it has consolidated, and nothing copied. Blocks without an array are left
// out.
Ref FrameOverBlocks(PyObject* pandas, PyObject* frame_type, const std::vector<Block>& blocks,
                    PyObject* keys, size_t rows) {
  Ref api(PyImport_ImportModule("pandas.core.internals.api"));
  if (!api) return api;
  Ref make_block = Attribute<"make_block">(api.get());
  if (!make_block) return make_block;
  Ref internals(PyImport_ImportModule("pandas.core.internals"));
  if (!internals) return internals;
  Ref manager_type = Attribute<"BlockManager">(internals.get());
  if (!manager_type) return manager_type;

  Ref made(PyList_New(0));
  if (!made) return made;
  for (const Block& block : blocks) {
    if (!block.array) continue;  // no column of this kind
    Ref args(PyTuple_Pack(1, block.array.get()));
    if (!args) return args;
    Ref kwargs(PyDict_New());
    Ref two(PyLong_FromLong(2));
    if (!kwargs || !two || !Key<"placement">() || !Key<"ndim">() ||
        PyDict_SetItem(kwargs.get(), Key<"placement">(), block.places.get()) < 0 ||
        PyDict_SetItem(kwargs.get(), Key<"ndim">(), two.get()) < 0) {
      return Ref();
    }
    Ref one(PyObject_Call(make_block.get(), args.get(), kwargs.get()));
    if (!one || PyList_Append(made.get(), one.get()) < 0) return Ref();
  }
  Ref columns = CallMethod<"Index">(pandas, keys);
  if (!columns) return columns;
  Ref count(PyLong_FromSize_t(rows));
  if (!count) return count;
  Ref index = CallMethod<"RangeIndex">(pandas, count.get());
  if (!index) return index;
  Ref manager(
      PyObject_CallFunction(manager_type.get(), "O[OO]", made.get(), columns.get(), index.get()));
  if (!manager) return manager;
  // pandas 2.1 on builds a frame on a manager with _from_mgr, and deprecates the constructor's.
  const int from_manager = HasAttribute<"_from_mgr">(frame_type);
  if (from_manager < 0) return Ref();
  if (from_manager) {
    Ref axes = Attribute<"axes">(manager.get());
    if (!axes) return axes;
    return CallMethod<"_from_mgr">(frame_type, manager.get(), axes.get());
  }
  return Ref(PyObject_CallFunctionObjArgs(frame_type, manager.get(), nullptr));
}

// The same frame through public calls only, for a pandas whose internals are not known here: its
// columns are views of the blocks, not copied, each column a block of its own.
Ref FrameOverColumns(PyObject* frame_type, const std::vector<Block>& blocks, PyObject* keys,
                     const std::vector<ColumnKey>& layout) {
  Ref data(PyDict_New());
  if (!data) return data;
  for (size_t i = 0; i < layout.size(); ++i) {
    const Block& block = blocks[layout[i].is_float ? kFloats : kInts];
    Ref column(PySequence_GetItem(block.array.get(), static_cast<Py_ssize_t>(layout[i].index)));
    if (!column || PyDict_SetItem(data.get(), PyList_GetItem(keys, static_cast<Py_ssize_t>(i)),
                                  column.get()) < 0) {
      return Ref();
    }
  }
  Ref args(PyTuple_Pack(1, data.get()));
  if (!args) return args;
  Ref kwargs(PyDict_New());
  if (!kwargs || !Key<"copy">() || PyDict_SetItem(kwargs.get(), Key<"copy">(), Py_False) < 0) {
    return Ref();
  }
  return Ref(PyObject_Call(frame_type, args.get(), kwargs.get()));
}

// Whether the exception set is one that internals unlike those known here would raise (any
// Exception, a warning made an error included), and if so clears it. Running out of memory, a
// KeyboardInterrupt and the like stay set.
bool InternalsFailed() {
  if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) {
    return false;
  }
  PyErr_Clear();
  return true;
}

}  // namespace

Ref columns_to_dataframe(ColumnTable table) {
  Ref pandas = ImportOptional("pandas", kPandasMissing);
  if (!pandas) return pandas;
  if (table.keys.empty()) return CallWithList<"DataFrame">(pandas, {});

  Ref numpy(PyImport_ImportModule("numpy"));
  if (!numpy) return numpy;
  const size_t rows = table.rows();
  auto [ints, floats] = WithoutGil([&] {
    ReleaseFreedHeap(rows);
    return std::pair(std::move(table.ints).Finish(), std::move(table.floats).Finish());
  });
  std::vector<Block> blocks(2);
  if (!NewBlock(numpy.get(), std::move(ints), "<i8", &blocks[kInts]) ||
      !NewBlock(numpy.get(), std::move(floats), "<f8", &blocks[kFloats])) {
    return Ref();
  }

  Ref keys(PyList_New(0));
  if (!keys) return keys;
  for (size_t i = 0; i < table.keys.size(); ++i) {
    const ColumnKey& key = table.keys[i];
    PyObject* text = key.key();
    Ref place(PyLong_FromSize_t(i));
    if (text == nullptr || !place || PyList_Append(keys.get(), text) < 0 ||
        PyList_Append(blocks[key.is_float ? kFloats : kInts].places.get(), place.get()) < 0) {
      return Ref();
    }
  }
  Ref frame_type = Attribute<"DataFrame">(pandas.get());
  if (!frame_type) return frame_type;
  const int known = KnownBlockInternals(pandas.get());
  if (known < 0) return Ref();
  if (known) {
    Ref frame = FrameOverBlocks(pandas.get(), frame_type.get(), blocks, keys.get(), rows);
    if (frame || !InternalsFailed()) return frame;
  }
  return FrameOverColumns(frame_type.get(), blocks, keys.get(), table.keys);
}

Ref dicts_to_dataframe(std::vector<Ref> dicts) {
  Ref pandas = ImportOptional("pandas", kPandasMissing);
  if (!pandas) return pandas;  // `dicts` goes with this frame
  return CallWithList<"DataFrame">(pandas, std::move(dicts));
}

PyMethodDef kToDataframeMethod = {
    "to_dataframe", AsMethod(ToDataframe), METH_VARARGS | METH_KEYWORDS,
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
    "to_polars", AsMethod(ToPolars), METH_VARARGS | METH_KEYWORDS,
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
