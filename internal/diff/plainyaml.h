// A document of a manifest read by its own lines, without a YAML library:
// the block mappings and sequences, one-line flow collections, quoted and
// plain scalars and literal blocks that charts are written in. It writes the
// text that ToYAML writes of the document yaml-cpp parses, and reads the
// document's identity on the way. Wherever the document holds anything
// else, or anything that could be read two ways (a key given twice, a tab
// in the indentation, an anchor, a folded block, a byte yaml-cpp may read
// otherwise), it gives up, and the document is left to yaml-cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/diff/manifest.h"

namespace verdaline::diff {

/// A document read plainly.
struct PlainDocument {
  Key key;
  std::string text;       ///< what ToYAML makes of the parsed document
  bool hasItems = false;  ///< its mapping has the key `items`
};

/// Whether the caller has checked that a document's bytes are all
/// PlainBytes and that its last line ends with a line break.
enum class Checked { no, yes };

/// `doc`, one document of a manifest without its `---` lines, read plainly;
/// nothing where the reader leaves it to yaml-cpp, as it does every
/// document that is no mapping, whose `kind` is no scalar, or whose last
/// line has no line break (a block at the end of the text ends otherwise).
std::optional<PlainDocument> ReadPlainly(std::string_view doc, Checked checked = Checked::no);

}  // namespace verdaline::diff
