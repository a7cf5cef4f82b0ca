#include "opener/system_opener.h"

namespace quvo::plugins {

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
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return;
    event.preventDefault();
    post('plugin:opener|open_url', { url: url.href }).catch(function () {});
  }, true);
})();)JS";
}

std::string_view mail_link_click_script() {
  return R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quvoOpenLink;
  if (!handler) return;
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    var link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
    if (!link) return;
    var newWindow = (link.target || '').toLowerCase() === '_blank' || event.ctrlKey || event.shiftKey;
    if (!newWindow) return;
    var url;
    try { url = new URL(link.href, window.location.href); } catch (e) { return; }
    if (url.protocol !== 'mailto:' && url.protocol !== 'tel:') return;
    event.preventDefault();
    handler.postMessage({ url: url.href, trusted: event.isTrusted });
  }, true);
})();)JS";
}

}  // namespace quvo::plugins
