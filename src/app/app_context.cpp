// The fixed description of the application the desktop shell starts from.
#include "app/app_context.hpp"

#include "app/version.hpp"

namespace tw::app {

// The product name serves as both the name and the window title, and the identifier doubles as the
// window's application id. Only a pointer to `files` is kept, so the table must outlive the
// returned context.
AppContext app_context(const PageFileTable& files, std::string icon_png) {
  AppContext context;
  context.product_name = product_name;
  context.release_version = "0.9.0";
  context.identifier = "com.corvane.tickwatch";
  context.main_window.application_id = context.identifier;
  context.main_window.label = "main";
  context.main_window.title = product_name;
  context.main_window.width = 1200;
  context.main_window.height = 800;
  context.main_window.min_width = 900;
  context.main_window.min_height = 400;
  context.main_window.start_page = "index.html";
  context.main_window.icon_png = std::move(icon_png);
  context.files = &files;
  return context;
}

// A key the table lacks gives nullopt. Otherwise the body is returned with a content type chosen
// from the key.
std::optional<platform::PageResponse> serve_page_file(const PageFileTable& files, std::string_view key) {
  std::optional<std::string> body = files.lookup(key);
  if (!body) return std::nullopt;
  platform::PageResponse response;
  response.body = std::move(*body);
  response.content_type = content_type_for(key);
  // The check is case-sensitive: "index.html" gets a policy built from its digests, while
  // "INDEX.HTML" or "app.js" gets none.
  if (key.ends_with(".html")) {
    std::vector<std::string_view> digests = files.digests_for(key);
    response.content_security_policy = content_security_policy(digests);
  }
  return response;
}

}  // namespace tw::app
