// A bounded reader of the few fields the plugin needs from an AWS STS answer
// (the temporary credentials, or an <Error>'s Code and Message). STS answers
// a small XML document of fixed shape, and the plugin reads five of its
// leaves. Debian's expat would fit the static image, but it would be one
// more static library in the image's build, the cross build and the arm64
// test for five leaves; so the reader is written here, in one pass, with its
// limits on size, depth and field length, and no DTD: a document with a
// DOCTYPE (and so any entity of its own) is refused.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::aws {

/// The most bytes of XML the reader takes.
inline constexpr size_t kMaxXMLBytes = size_t{256} * 1024;
/// The deepest nesting of elements it takes.
inline constexpr size_t kMaxXMLDepth = 32;

/// The text of each element that `wanted` names as "Parent/Name" (without
/// namespace prefixes), the first of each, with the five predefined
/// entities, character references and CDATA decoded. An element wanted
/// but absent is absent from the map. Fails on text that is no well-formed
/// XML within the limits.
base::Result<std::map<std::string, std::string>> ReadXMLFields(std::string_view xml,
                                                               std::span<const std::string_view> wanted);

}  // namespace verdaline::aws
