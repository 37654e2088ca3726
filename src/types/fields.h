// Copyright (c) Kestrix developers.
//
// Field lists: every field of a record written once, as a macro that applies X(type, name) to each
// field in order. The struct and its member list are both made from the list, so that code that
// walks a record's fields (decoders, converters, readers) never names them again:
//
//   #define KX_PRICE_TICK_FIELDS(X) X(int32_t, ms_of_day) X(int32_t, price) ...
//   struct PriceTick {
//     KX_PRICE_TICK_FIELDS(KX_DECLARE_FIELD)
//   };
//   KX_DEFINE_FIELDS(PriceTick, KX_PRICE_TICK_FIELDS);  // in namespace kestrix::types
//
//   std::apply([&](auto... field) { ((record.*field = next()), ...); }, Fields<PriceTick>::kAll);

#ifndef KESTRIX_TYPES_FIELDS_H_
#define KESTRIX_TYPES_FIELDS_H_

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kestrix::types {

// Fields<R>::kAll: a tuple of R's listed member pointers, in list order; Fields<R>::kNames: their
// names, in the same order.
template <typename Record>
struct Fields;

template <typename Record>
inline constexpr size_t kFieldCount = std::tuple_size_v<decltype(Fields<Record>::kAll)>;

// Whether the member pointers `a` and `b` name the same field (of one record, or of any two).
template <typename A, typename B>
constexpr bool same_field(A a, B b) {
  if constexpr (std::is_same_v<A, B>) {
    return a == b;
  } else {
    return false;
  }
}

// Copies every listed field of `from` into the field of `to` at the same place in its own list;
// for records made from one list, or from lists of the same shape.
template <typename From, typename To>
void copy_fields(const From& from, To& to) {
  static_assert(kFieldCount<From> == kFieldCount<To>);
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((to.*std::get<I>(Fields<To>::kAll) = from.*std::get<I>(Fields<From>::kAll)), ...);
  }
  (std::make_index_sequence<kFieldCount<To>>());
}

}  // namespace kestrix::types

#define KX_DECLARE_FIELD(type, name) type name;
#define KX_FIELD_POINTER(type, name) &Record::name,
#define KX_FIELD_NAME(type, name) std::string_view(#name),
#define KX_DEFINE_FIELDS(R, LIST)                             \
  template <>                                                 \
  struct Fields<R> {                                          \
    using Record = R;                                         \
    static constexpr std::tuple kAll{LIST(KX_FIELD_POINTER)}; \
    static constexpr std::array kNames{LIST(KX_FIELD_NAME)};  \
  }

#endif  // KESTRIX_TYPES_FIELDS_H_
