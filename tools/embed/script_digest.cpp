// Content-security-policy digests of scripts, and the inline scripts of an HTML document.
#include "script_digest.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace tw::embed {
namespace {

// Each CRLF becomes one LF and each lone CR becomes LF; for example "a\r\nb\rc" becomes "a\nb\nc".
std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the LF after a CR so that the pair gives a single LF.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The lowercase copy keeps the length and byte positions of the input, so indices found in it also
// slice the original html.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string script_digest(std::string_view script_text) {
  std::string text = normalise_line_ends(script_text);
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hash);
  // Base64 of 32 bytes is 4*((32+2)/3) = 44 characters, plus one byte for the terminating NUL that
  // EVP_EncodeBlock writes.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  // The returned length leaves out the NUL.
  int length = EVP_EncodeBlock(encoded, hash, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  const std::string lowered = lower(html);
  std::size_t position = 0;
  while (true) {
    std::size_t open = lowered.find("<script", position);
    if (open == std::string::npos) break;
    // 7 is the length of "<script". The next character must be '>', whitespace or '/', so names
    // such as "<scripts" are skipped; at the end of the text the NUL fails this test.
    char after = open + 7 < lowered.size() ? lowered[open + 7] : '\0';
    if (!(after == '>' || std::isspace(static_cast<unsigned char>(after)) || after == '/')) {
      position = open + 7;
      continue;
    }
    std::size_t tag_end = lowered.find('>', open);
    // An unterminated tag, or a missing closing tag, ends the scan and drops that script.
    if (tag_end == std::string::npos) break;
    std::size_t close = lowered.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    // Empty bodies are skipped, and the text is cut from the original so its case is kept.
    if (close > tag_end + 1) scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    // 8 is the length of "</script"; the search resumes past it.
    position = close + 8;
  }
  return scripts;
}

}  // namespace tw::embed
