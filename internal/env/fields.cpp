#include "internal/env/fields.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/ascii.h"

namespace verdaline::env {

namespace {

using C = Config;
using F = Field<Config>;

// A mark of a row of the settings table: what it sets in the descriptor,
// given its text where it takes one.
struct Mark {
  void (*apply)(F& field, std::string_view text);
  std::string_view text = {};
};

constexpr Mark kSplit{[](F& f, std::string_view) { f.splitWords = true; }};
constexpr Mark kIgnored{[](F& f, std::string_view) { f.ignored = true; }};
constexpr Mark kDigits{[](F& f, std::string_view) { f.form = Form::digits; }};
constexpr Mark kWords{[](F& f, std::string_view) { f.form = Form::words; }};
constexpr Mark kFlag{[](F& f, std::string_view) { f.form = Form::flag; }};
constexpr Mark kOlderFromName{[](F& f, std::string_view) { f.older = {true, {}, false}; }};
constexpr Mark kOlderFromWords{[](F& f, std::string_view) { f.older = {true, {}, true}; }};
constexpr Mark Older(std::string_view name) {
  return {[](F& f, std::string_view text) { f.older = {true, text, false}; }, name};
}
constexpr Mark kSecret{[](F& f, std::string_view) { f.secret = true; }};
constexpr Mark kKeyMaterial{[](F& f, std::string_view) { f.keyMaterial = true; }};
constexpr Mark kHelm4{[](F& f, std::string_view) { f.helm4Only = true; }};
constexpr Mark Helm3Takes(std::string_view value) {
  return {[](F& f, std::string_view text) { f.helm3Takes = text; }, value};
}
constexpr Mark kRenamedInHelm4{[](F& f, std::string_view) { f.renamedInHelm4 = true; }};
constexpr Mark kShapesManifest{[](F& f, std::string_view) { f.shapesManifest = true; }};

constexpr F describe(std::string_view name, F::Member member, std::string_view key,
                     std::initializer_list<Mark> marks) {
  F f{name, member, key};
  for (const Mark& m : marks) m.apply(f, m.text);
  return f;
}

constexpr F kConfigFields[] = {
#define SETTING(type, name, key, ...) describe(#name, &C::name, key, {__VA_ARGS__}),
#include "internal/env/settings.inc"
#undef SETTING
    describe("Stdout", &C::Stdout, {}, {kIgnored}),
    describe("Stderr", &C::Stderr, {}, {kIgnored}),
};

template <class T>
constexpr bool holds(const F& f) {
  return std::holds_alternative<T C::*>(f.member);
}

// What a mark says must fit what the setting holds: secrets and key material
// are texts, a value Helm 3 takes belongs to a Helm-4-only text.
static_assert(std::all_of(std::begin(kConfigFields), std::end(kConfigFields), [](const F& f) {
  return (!f.secret && !f.keyMaterial) || holds<std::string>(f);
}));
static_assert(std::all_of(std::begin(kConfigFields), std::end(kConfigFields), [](const F& f) {
  return f.helm3Takes.empty() || (f.helm4Only && holds<std::string>(f));
}));

std::vector<F> olderNameFields() {
  std::vector<F> fields;
  for (const F& f : kConfigFields) {
    if (!f.older.given) continue;
    F older{f.name, f.member, f.older.explicitName, f.older.splitWords};
    older.form = f.form;
    fields.push_back(older);
  }
  return fields;
}

std::string dumpValue(const Config& cfg, const Field<Config>::Member& member) {
  return std::visit(
      [&](auto m) -> std::string {
        const auto& v = cfg.*m;
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          return fmt::format("[{}]", fmt::join(v, " "));
        } else if constexpr (std::is_same_v<T, base::OutputStream*>) {
          return fmt::format("{}", fmt::ptr(v));
        } else {
          return fmt::format("{}", v);
        }
      },
      member);
}

}  // namespace

std::span<const Field<Config>> ConfigFields() { return kConfigFields; }

std::span<const Field<Config>> AliasFields() {
  static const std::vector<F> fields = olderNameFields();
  return fields;
}

const Field<Config>* FieldOf(const Field<Config>::Member& member) {
  for (const F& f : kConfigFields) {
    if (f.member == member) return &f;
  }
  return nullptr;
}

std::string SettingName(const Field<Config>& field) {
  return base::AsciiLower(KeyOf(field.name, field.explicitName, field.splitWords, ""));
}

bool IsGiven(const Config& cfg, const Field<Config>& field) {
  return std::visit(
      [&](auto m) {
        const auto& v = cfg.*m;
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v;
        } else if constexpr (std::is_same_v<T, base::OutputStream*>) {
          return v != nullptr;
        } else {
          return !v.empty();
        }
      },
      field.member);
}

std::string_view TextOf(const Config& cfg, const Field<Config>& field) {
  if (auto m = std::get_if<std::string C::*>(&field.member)) return cfg.*(*m);
  return {};
}

// Key material reads "(redacted)" whatever it holds, since a text that only
// nearly decodes can still give the key back.
std::string DumpConfig(const Config& cfg) {
  std::string out = "{";
  for (const Field<Config>& f : ConfigFields()) {
    if (out.size() > 1) out += ' ';
    std::string value = dumpValue(cfg, f.member);
    if (f.keyMaterial && !value.empty()) value = "(redacted)";
    out += fmt::format("{}:{}", f.name, value);
  }
  out += '}';
  return out;
}

}  // namespace verdaline::env
