#include "console/page.hpp"

namespace cairn {

namespace {

// Generated at build time from page.html.
#include "console/page_html.inc"

}  // namespace

std::string_view consolePage() {
  return consolePageText;
}

}  // namespace cairn
