// Copyright (c) Kestrix developers.
//
// Structured log events: a level, a target (the module path, such as "kestrix::direct"), a
// message and named fields. The library installs no sink; without one every event is discarded
// after a single relaxed atomic load, so per-row trace events cost nothing when off.
//
// KX_LOG builds an event (its message and its fields) only when its level is enabled:
//
//   KX_LOG(kTrace, target::kDecode, "message", {{"column", 3}, {"data_type", DebugString(cell)}});
//
// Where more than the event's own arguments would be computed for it, that work goes under an
// explicit `if (log::enabled(level))`.

#ifndef KESTRIX_LOG_H_
#define KESTRIX_LOG_H_

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::log {

// The targets the library logs under, each the path of the module that logs: one text per module,
// written once, so that a filter on it catches every event of that module.
namespace target {
inline constexpr std::string_view kAuthGatehouse = "kestrix::auth::gatehouse";
inline constexpr std::string_view kDecode = "kestrix::decode";
inline constexpr std::string_view kDirect = "kestrix::direct";
inline constexpr std::string_view kPrice = "kestrix::types::price";
inline constexpr std::string_view kVela = "kestrix::vela";
inline constexpr std::string_view kVelaConnection = "kestrix::vela::connection";
}  // namespace target

enum class Level { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

// One named field; the value is kept as the text a sink would print.
struct Field {
  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  Field(std::string_view n, int v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, long v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, long long v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, unsigned v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, unsigned long v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, unsigned long long v) : name(n), value(std::to_string(v)) {}

  std::string_view name;
  std::string value;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
};

// Receives events. Both methods may be called from any thread at once, the library's own among
// them (the streaming client's I/O, ping and event threads), in the middle of their work. So,
// unlike the event handler and a call's poll, after which the library asks whether a fork has
// made this a child, a sink must not fork: a child made there would go on with a copy of that
// work, which no single place could end.
class Sink {
 public:
  virtual ~Sink() = default;
  // Events below `min_level()` are never built.
  virtual Level min_level() const { return Level::kTrace; }
  virtual void write(const Event& event) = 0;
};

// Installs the process-wide sink (nullptr removes it). Returns the previous one.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);

namespace internal {
// Lowest level the installed sink wants; above kError when there is no sink.
extern std::atomic<int> min_level;
}  // namespace internal

inline bool enabled(Level level) {
  return static_cast<int>(level) >= internal::min_level.load(std::memory_order_relaxed);
}

// Sends one event to the sink, if one is installed and wants the level.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

}  // namespace kestrix::log

// KX_LOG(kLevel, target, message[, fields]): emit() when the level is enabled; otherwise neither
// the message nor the fields are evaluated.
#define KX_LOG(level, target, ...)                                             \
  do {                                                                         \
    if (::kestrix::log::enabled(::kestrix::log::Level::level)) {               \
      ::kestrix::log::emit(::kestrix::log::Level::level, target, __VA_ARGS__); \
    }                                                                          \
  } while (false)

#endif  // KESTRIX_LOG_H_
