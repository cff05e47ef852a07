// Form bodies (application/x-www-form-urlencoded), as the OAuth token
// endpoints and AWS STS take their parameters.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verdaline::net {

/// One field of a form: its name and value, neither encoded.
using FormField = std::pair<std::string, std::string>;

/// The fields as "name=value" joined by "&", in their order, each name and
/// value with every byte but ASCII letters, digits and "-._*" encoded as
/// %XX, and a space as "+", as HTML forms encode them.
std::string FormEncode(const std::vector<FormField>& fields);

}  // namespace verdaline::net
