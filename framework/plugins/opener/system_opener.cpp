#include "opener/system_opener.h"

#include "common/text.h"

namespace quvo::plugins {

bool is_external_link(std::string_view url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return false;
  }
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("mailto:") || lower.starts_with("tel:");
}

std::string_view link_click_script() {
  return R"JS((function () {
  var internals = window.__QUVO_INTERNALS__;
  if (!internals) return;
  function post(command, args) {
    return fetch(internals.invokeUrl + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quvo-Invoke-Key': internals.invokeKey },
      body: JSON.stringify(args),
    });
  }
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    var link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
    if (!link) return;
    var newWindow = (link.target || '').toLowerCase() === '_blank' || event.ctrlKey || event.shiftKey;
    if (!newWindow) return;
    var url;
    try { url = new URL(link.href, window.location.href); } catch (e) { return; }
    var scheme = url.protocol;
    if (scheme === 'http:' || scheme === 'https:') {
      event.preventDefault();
      post('plugin:opener|open_url', { url: url.href }).catch(function () {});
    } else if (scheme === 'mailto:' || scheme === 'tel:') {
      var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quvoOpenLink;
      if (!handler) return;
      event.preventDefault();
      handler.postMessage(url.href);
    }
  }, true);
})();)JS";
}

}  // namespace quvo::plugins
