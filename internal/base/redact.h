// Keeping secrets out of diagnostics: every occurrence of a secret value in a
// text meant for the log is replaced by "(redacted)".
//
// A run records its secrets once, in one Secrets record that every copy of
// the settings and every step shares, and redacts each text in one pass over
// it, whatever the number of secrets and however often they occur.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verdaline::base {

/// A set of secret values. Copies share one list, so copying is cheap and
/// a run holds each value once however many steps copy it; a copy that
/// records a new value gets a list of its own first.
class Secrets {
 public:
  /// Records `value`; an empty value, or one recorded already, changes nothing.
  void Add(std::string_view value);
  /// Records `value` and, when it is at least kMinSecretForm bytes long,
  /// each of the forms a template may print it in (SecretForms: Base64,
  /// Go-quoted, JSON-escaped).
  void AddWithForms(std::string_view value);

  /// How many different values are recorded.
  size_t size() const;
  bool empty() const { return size() == 0; }

  /// `text` with every stretch that occurrences of the secrets cover, where
  /// they overlap or touch as well, replaced by one "(redacted)". Takes time
  /// linear in the text once the record's matcher is built.
  std::string Redact(std::string_view text) const;

  /// A stretch [first, second) of a text.
  using Span = std::pair<size_t, size_t>;
  /// The stretches Redact replaces, in order, none touching another.
  std::vector<Span> Spans(std::string_view text) const;
  /// The length of the longest value recorded; 0 when none is.
  size_t Longest() const;

 private:
  class List;
  std::shared_ptr<List> list_;
};

/// `text` with each of `spans` (in order, apart) replaced by "(redacted)".
std::string ReplaceSpans(std::string_view text, const std::vector<Secrets::Span>& spans);

/// `secrets.Redact(text)`.
std::string Redact(std::string_view text, const Secrets& secrets);

/// `text` redacted with the non-empty values of `secrets`.
std::string Redact(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace verdaline::base
