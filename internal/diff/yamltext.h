// YAML text as yaml-cpp's emitter writes a document in block style, the way
// ToYAML has it write one, made without the emitter: each entry and item on
// a line of its own, two more spaces at each level, an empty collection as
// {} or [] on the line after its key, a null as ~, a scalar of several lines
// as a literal block, a scalar that was quoted in double quotes, and every
// other scalar plain. The writer takes only the scalars whose form it knows
// the emitter gives them; for any other, its users leave the text to the
// emitter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

namespace verdaline::diff {

/// Whether yaml-cpp reads every byte of `text` as it is and its emitter
/// writes it as it is: a line break, a tab, printable ASCII, or UTF-8 of a
/// character from U+00A1 on that is no byte-order mark, line or paragraph
/// separator or noncharacter.
bool PlainBytes(std::string_view text);

/// Whether the emitter writes the scalar `s` (PlainBytes) plain and as it is.
bool WrittenPlain(std::string_view s);

/// The longest key the writer takes.
inline constexpr size_t kMaxKey = 1000;

/// Writes a document; `col` is the column a collection's lines start at.
class YAMLWriter {
 public:
  /// Starts a line at column `col`; the first line of the text starts at once.
  void Line(size_t col);
  /// A sequence's item: a line at `col` and its "-".
  void Dash(size_t col);
  /// A key and its colon; a quoted key in double quotes.
  void Key(std::string_view key, bool quoted);
  /// A scalar after a key or a "-": plain, or quoted, and as a literal
  /// block with lines at `col` when it has several lines.
  void Scalar(std::string_view value, bool quoted, size_t col);
  void Null() { out_ += " ~"; }
  /// The space after a "-" that the first entry of a mapping follows on its line.
  void Space() { out_ += ' '; }
  /// An empty mapping: after a "-" on its line, after a key on the next at `col`.
  void EmptyMap(bool afterDash, size_t col);
  /// An empty sequence, on the line after its key or "-", at `col`.
  void EmptySeq(size_t col);
  /// A literal block of the lines `pieces`, at `col`.
  template <typename Pieces>
  void Literal(const Pieces& pieces, size_t col) {
    out_ += " |";
    for (std::string_view piece : pieces) LiteralLine(piece, col);
  }
  /// The start of a literal block, whose lines LiteralLine writes.
  void LiteralStart() { out_ += " |"; }
  /// A line of a literal block, at `col` unless it is empty.
  void LiteralLine(std::string_view piece, size_t col) {
    out_ += '\n';
    if (!piece.empty()) out_.append(col, ' ').append(piece);
  }
  /// A scalar in double quotes, after a key or a "-".
  void Quoted(std::string_view value);

  void Reserve(size_t n) { out_.reserve(n); }
  /// The text, ending in a line break as ToYAML's does.
  std::string Take();

 private:
  void quoted(std::string_view value);

  std::string out_;
};

/// The document as block YAML, written by yaml-cpp's emitter: a text of
/// several lines as a literal block, a quoted scalar in double quotes.
std::string ToYAML(const YAML::Node& doc);

/// ToYAML(doc), where the writer takes every key and scalar of `doc`; nothing otherwise.
std::optional<std::string> WriteYAML(const YAML::Node& doc);

/// ToYAML(doc), by the writer where it takes the document.
std::string DocumentText(const YAML::Node& doc);

}  // namespace verdaline::diff
