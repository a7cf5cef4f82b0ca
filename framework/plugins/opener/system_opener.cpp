/*
 * Builds the two click scripts from one shared listener, kOnNewWindowLink, and a body that
 * supplies the protocols and the way to deliver the address. The protocol lists do not overlap, so
 * one click is delivered by at most one of them.
 */
#include "opener/system_opener.h"

namespace quvo::plugins {
namespace {

// Inside each script's own function: calls open(href, event) for a plain left click on a link
// that opens a new window (target _blank, or Ctrl or Shift held) with one of `protocols`.
constexpr std::string_view kOnNewWindowLink = R"JS(
  function onNewWindowLink(protocols, open) {
    document.addEventListener('click', function (event) {
      if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
      var link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
      if (!link) return;
      var newWindow = (link.target || '').toLowerCase() === '_blank' || event.ctrlKey || event.shiftKey;
      if (!newWindow) return;
      var url;
      try { url = new URL(link.href, window.location.href); } catch (e) { return; }
      if (protocols.indexOf(url.protocol) < 0) return;
      event.preventDefault();
      open(url.href, event);
    }, true);
  }
)JS";

// The wrapping function keeps the names out of the page's global scope and lets a body leave early
// with a plain return.
std::string script(std::string_view body) {
  return "(function () {" + std::string(kOnNewWindowLink) + std::string(body) + "})();";
}

}  // namespace

// Without the internals object the script returns before it adds a listener, and links keep the
// engine's behaviour. A failed fetch is ignored, as the click has already been cancelled.
std::string link_click_script() {
  return script(R"JS(
  var internals = window.__QUVO_INTERNALS__;
  if (!internals) return;
  onNewWindowLink(['http:', 'https:'], function (href) {
    fetch(internals.invokeUrl + encodeURIComponent('plugin:opener|open_url'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quvo-Invoke-Key': internals.invokeKey },
      body: JSON.stringify({ url: href }),
    }).catch(function () {});
  });
)JS");
}

// Reports isTrusted along with the address, leaving the decision about scripted clicks to the
// receiver.
std::string mail_link_click_script() {
  return script(R"JS(
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quvoOpenLink;
  if (!handler) return;
  onNewWindowLink(['mailto:', 'tel:'], function (href, event) {
    handler.postMessage({ url: href, trusted: event.isTrusted });
  });
)JS");
}

}  // namespace quvo::plugins
