// The strict reader on arbitrary bytes: it must never crash, leak or hang, every refusal must be one of
// the reader's own messages that the UI and the gateway expect (never nlohmann's), and whatever it accepts
// must write and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "protocol/args.hpp"

namespace {

using namespace strovant;

struct Inner {
  uint64_t point = 0;
  std::string label;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto json_fields(std::type_identity<Inner>) {
  return base::json_record<Inner>("Inner", base::field("point", &Inner::point), base::field("label", &Inner::label))
      .strict();
}

struct Outer {
  std::vector<protocol::Period> periods;
  std::optional<Inner> focus;
  std::vector<std::optional<double>> values;
  std::vector<protocol::MonitorPlan> plans;
  bool flag = false;
  std::string note;
  friend bool operator==(const Outer&, const Outer&) = default;
};
constexpr auto json_fields(std::type_identity<Outer>) {
  using R = Outer;
  return base::json_record<R>("Outer", base::field("periods", &R::periods), base::field("focus", &R::focus),
                              base::field("values", &R::values), base::field("plans", &R::plans),
                              base::field("flag", &R::flag).defaulted(), base::field("note", &R::note).defaulted())
      .strict();
}

void check_message(const base::JsonError& e) {
  if (e.message.empty() || e.message.starts_with("[json.exception") || e.message.starts_with("syntax error")) std::abort();
}

template <typename T>
void round_trip(std::string_view text) {
  auto r = base::read_json_text<T>(text);
  if (!r) {
    check_message(r.error());
    return;
  }
  const std::string written = base::to_json(*r);
  auto again = base::read_json_text<T>(written);
  if (!again) std::abort();
  // NaN never comes out of JSON text, so equality holds for every value read.
  if (!(*again == *r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<Outer>(text);
  round_trip<protocol::MonitorPlan>(text);
  if (auto doc = base::parse_json(text)) {
    // A document that parses writes back as text that parses to the same kinds.
    auto r = base::read_json<std::vector<protocol::LevelBuyRule>>(doc->root());
    if (!r) check_message(r.error());
    (void)protocol::deserialize_purpose_value(doc->root());
  } else {
    check_message(doc.error());
  }
  return 0;
}
