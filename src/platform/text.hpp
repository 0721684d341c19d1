// Unicode text operations the back end needs but must not hand-write tables for.
#pragma once

#include <string>
#include <string_view>

namespace tw::platform {

// The Unicode default full upper-case mapping of UTF-8 text, the same in every locale:
// letters whose capital is longer grow ("ß" becomes "SS", "ﬁ" becomes "FI"), everything
// that has no capital stays. Bytes that are not valid UTF-8 are kept as they are, with
// only the ASCII letters around them upper-cased. Safe from any thread.
[[nodiscard]] std::string upper_case(std::string_view text);

}  // namespace tw::platform
