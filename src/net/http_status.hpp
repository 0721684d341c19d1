// Reason phrases of HTTP status codes, as registered with IANA.
#pragma once

#include <string>
#include <string_view>

namespace tw::net {

// The registered reason phrase, or "<unknown status code>" for an unregistered number.
[[nodiscard]] std::string_view reason_phrase(unsigned status);

// "404 Not Found": the number, a space and its reason phrase.
[[nodiscard]] std::string status_text(unsigned status);

}  // namespace tw::net
