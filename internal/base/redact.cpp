#include "internal/base/redact.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "internal/base/secretforms.h"

namespace verdaline::base {
namespace {

/// Heterogeneous lookup, so that a value is looked up without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

/// The values of a Secrets record.
using Values = std::unordered_set<std::string, TextHash, std::equal_to<>>;

/// Finds, at every position of a text, the longest secret that ends there,
/// in one pass: an Aho-Corasick automaton over the secrets' bytes. Written
/// here because the only library in the distribution that matches many
/// strings at once (Hyperscan) is many times the size of the whole plugin.
///
/// The trie is kept small, one node per byte of the secrets: each node keeps
/// its first child and its next sibling, and only the root, which most text
/// bytes fall back to, has a table of all its children.
class Matcher {
 public:
  explicit Matcher(const Values& secrets) {
    rootNext_.fill(kNone);
    nodes_.emplace_back();
    for (const std::string& s : secrets) insert(s);
    link();
  }

  /// Calls `cover(begin, end)` for each end position of the text at which a
  /// secret ends, with the span of the longest one, in order of `end`.
  template <class Cover>
  void Scan(std::string_view text, Cover cover) const {
    int32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      for (;;) {
        int32_t next = goTo(state, c);
        if (next != kNone) {
          state = next;
          break;
        }
        if (state == 0) break;
        state = nodes_[state].fail;
      }
      if (size_t length = nodes_[state].longest; length > 0) cover(i + 1 - length, i + 1);
    }
  }

 private:
  static constexpr int32_t kNone = -1;

  struct Node {
    int32_t child = kNone;    ///< the first child; the children are ordered by byte
    int32_t sibling = kNone;  ///< the next child of the same parent
    int32_t fail = 0;         ///< the node of the longest proper suffix in the trie
    uint32_t longest = 0;     ///< length of the longest secret this node's text ends with
    unsigned char byte = 0;   ///< the byte of the edge from the parent
  };

  int32_t goTo(int32_t node, unsigned char c) const {
    if (node == 0) return rootNext_[c];
    for (int32_t n = nodes_[node].child; n != kNone && nodes_[n].byte <= c; n = nodes_[n].sibling) {
      if (nodes_[n].byte == c) return n;
    }
    return kNone;
  }

  int32_t addChild(int32_t parent, unsigned char c) {
    auto id = static_cast<int32_t>(nodes_.size());
    nodes_.emplace_back();
    nodes_.back().byte = c;
    if (parent == 0) rootNext_[c] = id;
    int32_t* link = &nodes_[parent].child;
    while (*link != kNone && nodes_[*link].byte < c) link = &nodes_[*link].sibling;
    nodes_[id].sibling = *link;
    *link = id;
    return id;
  }

  void insert(std::string_view secret) {
    int32_t node = 0;
    for (char ch : secret) {
      auto c = static_cast<unsigned char>(ch);
      int32_t next = goTo(node, c);
      node = next != kNone ? next : addChild(node, c);
    }
    nodes_[node].longest = static_cast<uint32_t>(secret.size());
  }

  /// Sets each node's failure link, and the longest secret its text ends
  /// with, in breadth-first order, so that a node's links are set before
  /// its children's.
  void link() {
    std::vector<int32_t> queue;
    for (int32_t n = nodes_[0].child; n != kNone; n = nodes_[n].sibling) queue.push_back(n);
    for (size_t head = 0; head < queue.size(); ++head) {
      int32_t node = queue[head];
      if (nodes_[node].longest == 0) nodes_[node].longest = nodes_[nodes_[node].fail].longest;
      for (int32_t child = nodes_[node].child; child != kNone; child = nodes_[child].sibling) {
        unsigned char c = nodes_[child].byte;
        int32_t f = nodes_[node].fail;
        int32_t target = goTo(f, c);
        while (target == kNone && f != 0) {
          f = nodes_[f].fail;
          target = goTo(f, c);
        }
        nodes_[child].fail = target == kNone ? 0 : target;
        queue.push_back(child);
      }
    }
  }

  std::vector<Node> nodes_;
  std::array<int32_t, 256> rootNext_;
};

}  // namespace

/// The values of a Secrets record, and the matcher made from them when a
/// text is first redacted after a change.
class Secrets::List {
 public:
  Values values;
  size_t longest = 0;  ///< the length of the longest value

  const Matcher& matcher() {
    if (!matcher_) matcher_.emplace(values);
    return *matcher_;
  }
  void Changed() { matcher_.reset(); }

 private:
  std::optional<Matcher> matcher_;
};

void Secrets::Add(std::string_view value) {
  if (value.empty() || (list_ && list_->values.contains(value))) return;
  if (!list_) {
    list_ = std::make_shared<List>();
  } else if (list_.use_count() > 1) {
    auto own = std::make_shared<List>();
    own->values = list_->values;
    list_ = std::move(own);
  }
  list_->values.emplace(value);
  list_->longest = std::max(list_->longest, value.size());
  list_->Changed();
}

void Secrets::AddWithForms(std::string_view value) {
  Add(value);
  // The forms of a value of a byte or two would match ordinary text ("MQ==").
  if (value.size() < kMinSecretForm) return;
  for (const std::string& form : SecretForms(value)) Add(form);
}

size_t Secrets::size() const { return list_ ? list_->values.size() : 0; }

// Each occurrence is the longest secret that ends at its end; spans that
// overlap or touch are merged as they come, so that every byte any secret
// covers is hidden and one "(redacted)" stands for each merged span. A
// secret is never looked for inside what replaced another.
std::vector<Secrets::Span> Secrets::Spans(std::string_view text) const {
  std::vector<Span> spans;  // merged, in order
  if (!list_ || list_->values.empty()) return spans;
  list_->matcher().Scan(text, [&spans](size_t begin, size_t end) {
    while (!spans.empty() && spans.back().second >= begin) {
      begin = std::min(begin, spans.back().first);
      spans.pop_back();
    }
    spans.emplace_back(begin, end);
  });
  return spans;
}

size_t Secrets::Longest() const { return list_ ? list_->longest : 0; }

std::string Secrets::Redact(std::string_view text) const {
  if (!list_ || list_->values.empty()) return std::string(text);
  return ReplaceSpans(text, Spans(text));
}

std::string ReplaceSpans(std::string_view text, const std::vector<Secrets::Span>& spans) {
  std::string out;
  size_t pos = 0;
  for (auto [begin, end] : spans) {
    out.append(text.substr(pos, begin - pos));
    out += "(redacted)";
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string Redact(std::string_view text, const Secrets& secrets) { return secrets.Redact(text); }

std::string Redact(std::string_view text, const std::vector<std::string>& secrets) {
  Secrets set;
  for (const std::string& s : secrets) set.Add(s);
  return set.Redact(text);
}

}  // namespace verdaline::base
