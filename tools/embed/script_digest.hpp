// Content-security-policy digests of scripts, and the inline scripts of an HTML document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::embed {

// 'sha256-<base64>' over the text with every CRLF and every lone CR turned into LF.
std::string script_digest(std::string_view script_text);

// The texts of the document's script elements that have content (elements with only a
// src attribute and no text give nothing), in document order.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace tw::embed
