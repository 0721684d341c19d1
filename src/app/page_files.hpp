// The page files carried in the executable: Brotli bodies, lookup, content types and the
// content security policy of HTML documents.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw::app {

struct PageFileEntry {
  std::string_view key;                   // "/index.html", "/flags/us.svg"
  const unsigned char* body;              // one Brotli stream; identical files share a body
  std::size_t body_size;
  std::span<const std::string_view> digests;  // the file's own inline-script digests
};

// Read-only after construction; lookups from several threads need no lock.
class PageFileTable {
 public:
  PageFileTable(std::span<const PageFileEntry> entries, std::span<const std::string_view> shared_digests);

  // The decompressed file, or nothing when the key is unknown or the body does not decode.
  [[nodiscard]] std::optional<std::string> lookup(std::string_view key) const;

  // For an HTML file: the digests added to every HTML file, then the file's own.
  [[nodiscard]] std::vector<std::string_view> digests_for(std::string_view key) const;

  [[nodiscard]] std::size_t size() const { return index_.size(); }

 private:
  std::unordered_map<std::string_view, const PageFileEntry*> index_;
  std::span<const std::string_view> shared_digests_;
};

// The table generated at build time from the page folder.
const PageFileTable& embedded_page_files();

inline constexpr std::string_view base_content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;";

// The policy sent with an HTML document: the base policy with a script-src directive that
// admits the own origin and the given digests.
[[nodiscard]] std::string content_security_policy(std::span<const std::string_view> digests);

// The MIME type served for a key (scripts must carry a script type to run as modules).
[[nodiscard]] std::string_view content_type_for(std::string_view key);

}  // namespace tw::app
