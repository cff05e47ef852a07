#include "internal/base/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

// Written by hand: the Debian-packaged decoders (OpenSSL, GnuTLS, glib) accept
// or reject the same texts but do not tell the byte offset of a fault, and
// the messages must name it exactly where Go's decoder does.
namespace verdaline::base {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

bool isNewline(char c) { return c == '\n' || c == '\r'; }

void skipNewlines(std::string_view src, size_t& si) {
  while (si < src.size() && isNewline(src[si])) ++si;
}

/// Appends the `n` - 1 bytes that `n` sextets of a quantum carry.
void emit(const uint8_t (&sextets)[4], size_t n, std::string& out) {
  uint32_t v = uint32_t{sextets[0]} << 18 | uint32_t{sextets[1]} << 12 | uint32_t{sextets[2]} << 6 | sextets[3];
  out.push_back(static_cast<char>(v >> 16));
  if (n >= 3) out.push_back(static_cast<char>(v >> 8));
  if (n == 4) out.push_back(static_cast<char>(v));
}

/// Where the text is corrupt, or nothing.
struct Fault {
  bool found = false;
  size_t offset = 0;
};

Fault at(size_t offset) { return Fault{true, offset}; }

/// The end of a quantum at a "=" after `j` sextets; `si` is just past the "=".
Fault finishPadded(std::string_view src, size_t& si, size_t j) {
  if (j < 2) return at(si - 1);
  if (j == 2) {  // a second "=" must follow
    skipNewlines(src, si);
    if (si == src.size()) return at(src.size());
    if (src[si] != kPad) return at(si - 1);
    ++si;
  }
  skipNewlines(src, si);
  if (si < src.size()) return at(si);  // text after the padding
  return Fault{};
}

/// Decodes the quantum that starts at `si`, appending its bytes to `out` and
/// moving `si` past it. The offsets are those Go's decoder reports.
Fault decodeQuantum(std::string_view src, size_t& si, std::string& out) {
  uint8_t sextets[4] = {};
  size_t j = 0;
  while (j < 4) {
    if (si == src.size()) return j == 0 ? Fault{} : at(si - j);
    char in = src[si++];
    uint8_t v = kDecode[static_cast<uint8_t>(in)];
    if (v != kInvalid) {
      sextets[j++] = v;
      continue;
    }
    if (isNewline(in)) continue;
    if (in != kPad) return at(si - 1);
    Fault f = finishPadded(src, si, j);
    if (!f.found) emit(sextets, j, out);
    return f;
  }
  emit(sextets, 4, out);
  return Fault{};
}

/// Decodes four alphabet characters at `si` at once, the common case; false,
/// with nothing done, when any of them is something else.
bool decodeFullQuantum(std::string_view src, size_t& si, std::string& out) {
  if (src.size() - si < 4) return false;
  uint8_t sextets[4];
  for (size_t k = 0; k < 4; ++k) {
    sextets[k] = kDecode[static_cast<uint8_t>(src[si + k])];
    if (sextets[k] == kInvalid) return false;
  }
  emit(sextets, 4, out);
  si += 4;
  return true;
}

}  // namespace

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t si = 0;
  while (si < text.size()) {
    if (decodeFullQuantum(text, si, out)) continue;
    Fault f = decodeQuantum(text, si, out);
    if (f.found) return Status::Error(fmt::format("illegal base64 data at input byte {}", f.offset));
  }
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 | uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 0x3f]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
  if (rest == 2) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
  out.push_back(kAlphabet[v >> 18]);
  out.push_back(kAlphabet[(v >> 12) & 0x3f]);
  out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3f] : kPad);
  out.push_back(kPad);
  return out;
}

std::string EncodeBase64URL(std::string_view bytes) {
  std::string text = EncodeBase64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace verdaline::base
