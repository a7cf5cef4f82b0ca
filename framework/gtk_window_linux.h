// One top-level GTK window holding one web view, created from a window definition.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "framework/app_handle.h"

namespace quvo::framework {

// A forward declaration is enough here, since the class below only keeps a reference to the app.
class GtkApp;

class GtkWindowImpl final : public WindowHandle {
 public:
  GtkWindowImpl(GtkApp& app, const WindowConfig& config, WebKitWebContext* web_context,
                const std::string& page_script, const std::string& isolated_script,
                bool automation);
  ~GtkWindowImpl() override;
  // The object holds raw pointers to its window and view, and a copy would share them.
  GtkWindowImpl(const GtkWindowImpl&) = delete;
  GtkWindowImpl& operator=(const GtkWindowImpl&) = delete;

  // The reference points into config_, so it is valid only as long as this object is.
  const std::string& label() const override { return config_.label; }
  void show() override;
  void hide() override;
  void center() override;
  void set_focus() override;
  void minimize() override;
  void unminimize() override;
  void maximize() override;
  void toggle_maximize() override;
  bool is_maximized() const override;
  // Answered from the cached flag without asking GTK, so it is only as fresh as the last write to
  // minimized_.
  bool is_minimized() const override { return minimized_; }
  bool is_visible() const override;
  bool is_focused() const override;
  WindowSize inner_size() const override;
  void start_dragging() override;
  void request_close() override;
  void destroy() override;

  // Hands out the stored pointer without adding a reference; it is null until a view has been
  // created.
  WebKitWebView* view() const { return view_; }
  const WindowConfig& config() const { return config_; }
  // Whether the view currently shows a page of the app's own origin.
  bool shows_app_origin() const;
  void load();
  void run_script(const std::string& script);

 private:
  // The handlers are static because GTK and WebKit call plain C functions, so the object arrives
  // through `self`. For a delete event, returning TRUE keeps GTK from destroying the window.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_trace_mark(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer self);
  static void on_open_link(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer self);
  // WebKit takes the answer through `reply`, which may be used after this handler returns if a
  // reference to it is kept.
  static gboolean on_invoke_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  // A mail or phone link the user clicked in our own top frame goes to the system's handler.
  void open_link(WebKitJavascriptResult* result);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  // Held by reference, so the app must outlive the window.
  GtkApp& app_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WindowSize last_size_{};
  bool minimized_ = false;
  bool destroyed_ = false;
};

}  // namespace quvo::framework
