// The page files carried in the executable: lookup with per-request decompression.
#include "app/page_files.hpp"

#include <brotli/decode.h>

namespace tw::app {

// The index holds pointers into `entries`, so that storage must outlive the table. When a key
// repeats, emplace keeps the first entry and ignores later ones.
PageFileTable::PageFileTable(std::span<const PageFileEntry> entries,
                             std::span<const std::string_view> shared_digests)
    : shared_digests_(shared_digests) {
  index_.reserve(entries.size());
  for (const PageFileEntry& entry : entries) index_.emplace(entry.key, &entry);
}

std::optional<std::string> PageFileTable::lookup(std::string_view key) const {
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  const PageFileEntry& entry = *found->second;

  // Streamed, so a body that claims a huge size cannot make us allocate it up front.
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  // A decoder that cannot be created is reported like an unknown key, with no value.
  if (decoder == nullptr) return std::nullopt;
  std::string out;
  std::size_t available_in = entry.body_size;
  const uint8_t* next_in = entry.body;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Decodes 16 KiB at a time and appends whatever each pass wrote. The loop continues only while
  // the decoder still has output to give. A truncated body (needs more input) or a corrupt body
  // (error) leaves the loop with that result.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[16384];
    std::size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  // A finished stream with bytes left over is also rejected. For example, a 100-byte body whose
  // stream ends at byte 90 leaves available_in at 10.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::vector<std::string_view> PageFileTable::digests_for(std::string_view key) const {
  // The shared digests come first, then the file's own. An unknown key still gets the shared ones.
  std::vector<std::string_view> digests(shared_digests_.begin(), shared_digests_.end());
  auto found = index_.find(key);
  if (found != index_.end()) {
    digests.insert(digests.end(), found->second->digests.begin(), found->second->digests.end());
  }
  return digests;
}

std::string content_security_policy(std::span<const std::string_view> digests) {
  std::string policy(base_content_security_policy);
  // With digests d1 and d2, the policy ends in " script-src 'self' d1 d2", and no semicolon is
  // appended after it.
  policy += " script-src 'self'";
  for (std::string_view digest : digests) {
    policy += ' ';
    policy += digest;
  }
  return policy;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view suffix, mime;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},          {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"},       {".png", "image/png"},      {".json", "application/json"},
      {".ico", "image/vnd.microsoft.icon"},
  };
  // The first matching suffix wins, and the match is case-sensitive, so "/A.HTML" is served as
  // application/octet-stream.
  for (const Type& type : types) {
    if (key.ends_with(type.suffix)) return type.mime;
  }
  return "application/octet-stream";
}

}  // namespace tw::app
