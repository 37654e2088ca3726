// Copyright (c) Kestrix developers.
//
// KX_FOR_EACH applies a macro to each item of a list, for tables kept as macro rows:
//
//   KX_FOR_EACH(m, a, b, c)  ->  m(a), m(b), m(c); nothing for an empty list

#ifndef KESTRIX_FOR_EACH_H_
#define KESTRIX_FOR_EACH_H_

#define KX_PARENS_ ()
#define KX_EXPAND_(...) KX_EXPAND3_(KX_EXPAND3_(KX_EXPAND3_(__VA_ARGS__)))
#define KX_EXPAND3_(...) KX_EXPAND2_(KX_EXPAND2_(KX_EXPAND2_(__VA_ARGS__)))
#define KX_EXPAND2_(...) KX_EXPAND1_(KX_EXPAND1_(KX_EXPAND1_(__VA_ARGS__)))
#define KX_EXPAND1_(...) __VA_ARGS__
#define KX_FOR_EACH(m, ...) __VA_OPT__(KX_EXPAND_(KX_FOR_EACH_STEP_(m, __VA_ARGS__)))
#define KX_FOR_EACH_STEP_(m, first, ...) \
  m(first) __VA_OPT__(, KX_FOR_EACH_AGAIN_ KX_PARENS_(m, __VA_ARGS__))
#define KX_FOR_EACH_AGAIN_() KX_FOR_EACH_STEP_

#endif  // KESTRIX_FOR_EACH_H_
