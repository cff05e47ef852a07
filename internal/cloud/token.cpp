#include "internal/cloud/token.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

namespace verdaline::cloud {

namespace {

using nlohmann::json;

// The most of a provider's reason a message quotes.
constexpr size_t kMaxReason = 300;

std::string firstLine(std::string_view text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.size() > kMaxReason) return std::string(text.substr(0, kMaxReason)) + "...";
  std::string line;
  for (char c : text) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  return line;
}

std::string text(const json& doc, const char* name) {
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Entra and Google give a number; some servers give its digits.
std::optional<long> lifetime(const json& doc) {
  auto it = doc.find("expires_in");
  if (it == doc.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<long>();
  if (!it->is_string()) return std::nullopt;
  std::string s = it->get<std::string>();
  long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

base::Status refusal(const Answer& answer, const json& doc) {
  std::string reason;
  if (doc.is_object()) {
    std::string error = text(doc, "error"), description = firstLine(text(doc, "error_description"));
    if (error.empty() && doc.contains("error") && doc["error"].is_object()) {
      // Google's APIs answer {"error": {"message": ...}}.
      description = firstLine(text(doc["error"], "message"));
    }
    reason = error.empty() ? description : description.empty() ? firstLine(error) : firstLine(error) + ": " + description;
  } else {
    reason = firstLine(answer.body);
  }
  if (reason.empty()) return base::Status::Error(fmt::format("HTTP {}", answer.status));
  return base::Status::Error(fmt::format("HTTP {}: {}", answer.status, reason));
}

}  // namespace

base::Result<AccessToken> ReadTokenAnswer(const Answer& answer, std::time_t now) {
  json doc = json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  if (answer.status != 200) return refusal(answer, doc);
  if (!doc.is_object()) return base::Status::Error("HTTP 200 with an answer that is no JSON object");
  AccessToken t{text(doc, "access_token"), 0};
  if (t.token.empty()) return base::Status::Error("HTTP 200 with no access_token in the answer");
  std::optional<long> seconds = lifetime(doc);
  if (seconds && *seconds <= 0) return base::Status::Error("HTTP 200 with a token that has expired (expires_in)");
  t.expiry = now + seconds.value_or(kDefaultLifetime);
  return t;
}

std::string Endpoint(const TokenRequest& request) {
  std::string_view url = request.url;
  return fmt::format("{} {}", request.post ? "POST" : "GET", url.substr(0, url.find('?')));
}

}  // namespace verdaline::cloud
