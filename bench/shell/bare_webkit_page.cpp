// The floor for the shell's start-up benchmark: a bare WebKitGTK program that opens the same two
// windows on the same page, served the same way (the app scheme over the embedded assets), with
// none of the framework.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "config/app_context.h"
#include "framework/asset_protocol.h"

namespace {

quvo::framework::AssetTable assets;

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto response = quvo::framework::serve_asset(assets, webkit_uri_scheme_request_get_path(request));
  auto* body = new quvo::framework::Bytes(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<quvo::framework::Bytes*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status),
                                        response.reason.c_str());
  webkit_uri_scheme_response_set_content_type(reply, response.mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void loaded(WebKitWebView*, WebKitLoadEvent event, gpointer label) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::fprintf(stderr, "quvo: window %s load-finished\n", static_cast<const char*>(label));
  }
}

void open_window(WebKitWebContext* context, const char* label, const char* route, int width,
                 int height, bool visible) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), const_cast<char*>(label));
  gtk_widget_show(view);
  gtk_widget_realize(window);
  if (visible)
    gtk_widget_show(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           (std::string("quvo://localhost/") + route).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  assets = quvo::config::embedded_assets();
  gtk_init(&argc, &argv);
  const char* base = argc > 1 ? argv[1] : "/tmp/bare-webkit-page";
  std::string data = std::string(base) + "/data", cache = std::string(base) + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "quvo", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "quvo");
  open_window(context, "login", "index.html#/login", 440, 616, true);
  open_window(context, "main", "index.html#/home", 1400, 860, false);
  gtk_main();
}
