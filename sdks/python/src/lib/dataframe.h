// Copyright (c) Kestrix developers.
//
// Lists of record dicts as DataFrames. pandas and polars are not dependencies of the module: each
// is imported by name, on every call, when a conversion needs it.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_DATAFRAME_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_DATAFRAME_H_

#include <vector>

#include "column_builder.h"
#include "python.h"
#include "ref.h"

namespace kestrix::python {

// pandas.DataFrame(list of `dicts`), or null with the exception set: RuntimeError when pandas
// cannot be imported, or whatever the DataFrame constructor raised.
Ref dicts_to_dataframe(std::vector<Ref> dicts);

// The DataFrame that dicts_to_dataframe gives for the records the table was built from (the same
// columns, order, dtypes, values and index), made over the table's blocks without copying them,
// which is many times faster: one int64 and one float64 block, handed to pandas' block manager
// where its internals are known, else one view per column through the public constructor. No
// columns (no records) gives pandas.DataFrame([]). RuntimeError when pandas cannot be imported.
Ref columns_to_dataframe(ColumnTable table);

// The module functions to_dataframe(ticks) and to_polars(ticks).
extern PyMethodDef kToDataframeMethod;
extern PyMethodDef kToPolarsMethod;

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_DATAFRAME_H_
