// The shell on WebKitGTK 4.1 with GTK 3.
//
// Two custom schemes carry everything: the asset scheme serves the embedded editor, the
// command scheme receives POSTed calls. Both are registered as secure and CORS-enabled, the
// only way WebKitGTK serves a custom scheme to a top-level page and lets it fetch across.
// WebKit runs a scheme handler even when CORS will later hide the answer, so the command
// scheme checks the caller's Origin itself before anything runs.
//
// No handler for SIGUSR1 may be installed anywhere in this process: JavaScriptCore suspends
// its threads with it during garbage collection.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bridge/text.h"
#include "links/rules.h"
#include "shell/page_bridge.h"
#include "shell/shell.h"

namespace zarv::shell {
namespace {

using bridge::Answer;
using bridge::Bytes;
using bridge::Call;
using bridge::Json;

// Compared with the request path after its leading slash is removed and before percent decoding; a
// call to this path goes to the link opener and never to the command handler.
constexpr std::string_view kOpenerPath = "plugin/opener/open";
// A page that crashes again right after a reload is left stopped rather than looping.
constexpr gint64 kReloadQuietMicros = 10 * G_USEC_PER_SEC;

// Lets unique_ptr hold a GObject: releasing it drops one reference, and a null pointer is skipped.
template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

// Answers whose bodies WebKit is still reading from this process (it reads on the main loop,
// in small chunks). Ending the loop waits for them, so the answer to exit_application itself
// reaches the page before the process goes.
int g_answers_in_flight = 0;
// Set by exit's idle callback only when answers are still being read; the last answer to finish
// calls it, and quit() clears it.
std::function<void()> g_on_answers_drained;

// Hands the bytes to GIO without copying them: the Bytes object moves into a heap holder that the
// GBytes deletes through its free function, so the data stays valid for as long as WebKit reads.
// An empty body gets a plain empty GBytes and no holder.
GBytes* to_gbytes(Bytes bytes) {
  if (bytes.size == 0) return g_bytes_new(nullptr, 0);
  auto* holder = new Bytes(std::move(bytes));
  return g_bytes_new_with_free_func(holder->data, holder->size,
                                    [](gpointer p) { delete static_cast<Bytes*>(p); }, holder);
}

// Every answer to either scheme goes out through here. The weak reference counts the answer as in
// flight until its stream is finalized, which happens only after WebKit has let go of it, and
// exit() waits on that count.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, Bytes body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  const gint64 length = static_cast<gint64>(body.size);
  GBytes* data = to_gbytes(std::move(body));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(data));
  // The stream keeps its own reference to the bytes, so this one can be dropped now.
  g_bytes_unref(data);
  ++g_answers_in_flight;
  g_object_weak_ref(
      G_OBJECT(stream.get()),
      +[](gpointer, GObject*) {
        if (--g_answers_in_flight == 0 && g_on_answers_drained) g_on_answers_drained();
      },
      nullptr);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  // Only the MIME type: WebKit takes the charset from the header below.
  const std::string mime = content_type.substr(0, content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  // Once headers are set, the page sees only these: Content-Type must be among them.
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) has_type = true;
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  // Callers that pass their own headers already include Content-Type. The asset and refusal
  // answers pass none and get the full type here, charset included.
  if (!has_type) soup_message_headers_append(soup_headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One GTK window holding one web view. start() must run before anything else, because it creates
// the context, the settings and the content manager that open_window hands to the view. Every
// signal and scheme callback gets this object as its user data, so the shell has to outlive the
// window and the context.
class WebKitShell final : public Shell {
 public:
  explicit WebKitShell(const ShellOptions& options) : options_(options) {}

  // The window goes first, and its destroy handler clears window_ and view_. The objects this
  // class holds a reference to are released afterwards.
  ~WebKitShell() override {
    if (window_) gtk_widget_destroy(window_);
    if (content_) g_object_unref(content_);
    if (settings_) g_object_unref(settings_);
    if (context_) g_object_unref(context_);
  }

  // The data manager gets the storage and cache folders before the context is built from it. The
  // context keeps its own reference to the manager, which is why this one is dropped right after.
  void start() {
    g_set_prgname(options_.program_name.c_str());
    g_set_application_name(options_.application_name.c_str());

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options_.web_data_dir.c_str(), "base-cache-directory",
        options_.web_cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Must come before the first web view: the web process is started with it.
    if (options_.web_sandbox) webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Both handlers receive this shell as their user data with no destroy notify, so the shell
    // must stay alive as long as the context can still call them.
    webkit_web_context_register_uri_scheme(context_, options_.asset_scheme.c_str(), &WebKitShell::on_asset_request,
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(context_, options_.command_scheme.c_str(),
                                           &WebKitShell::on_command_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (const std::string* scheme : {&options_.asset_scheme, &options_.command_scheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme->c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->c_str());
    }
    // Files reach the disk only through the host's file commands, never as web downloads.
    g_signal_connect(context_, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download) {
                       webkit_download_cancel(download);
                     }),
                     nullptr);

    // Scripts cannot open windows on their own, file URLs get no extra access, and swipe gestures
    // cannot navigate back or forward. GPU compositing is either always on or always off, as the
    // options say.
    settings_ = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings_, options_.developer_extras);
    webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings_, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings_, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings_, FALSE);
    webkit_settings_set_hardware_acceleration_policy(
        settings_, options_.gpu_compositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                            : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings_, options_.console_to_stdout);
    webkit_settings_set_user_agent_with_application_details(settings_, options_.application_name.c_str(),
                                                              options_.version.c_str());

    content_ = webkit_user_content_manager_new();
    // This is the first script added, so anything added later through add_page_script runs after
    // the bridge at document start.
    add_page_script(page_bridge_script(options_.command_origin, options_.version, kCloseRequestedEvent));
  }

  void set_asset_loader(AssetLoader loader) override { assets_ = std::move(loader); }
  void set_command_handler(CommandHandler handler) override { commands_ = std::move(handler); }
  void set_link_opener(LinkOpener opener) override { opener_ = std::move(opener); }
  void on_page_loaded(std::function<void()> listener) override { page_loaded_ = std::move(listener); }

  // Scripts go into the content manager that open_window gives to the view, and only the top frame
  // receives them.
  void add_page_script(std::string source) override {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  // Builds the one window and its view. The view is created with the context, settings and content
  // manager prepared in start(). The navigation, process, permission and menu handlers are all
  // connected before the first load begins.
  void open_window(const WindowSpec& entry) override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), entry.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), entry.width, entry.height);
    GdkGeometry limits{};
    limits.min_width = entry.min_width;
    limits.min_height = entry.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings_,
                                         "user-content-manager", content_, nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitShell::on_decide_policy), this);
    // Answering null means no new view is ever made, whether a script opens a window or a link
    // targets a new one.
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* {
                       return nullptr;
                     }),
                     nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebKitShell::on_web_process_terminated), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitShell::on_load_changed), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&WebKitShell::on_permission_request), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&WebKitShell::on_context_menu), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // The delete-event handler decides whether a close request actually closes the window; destroy
    // is what ends the loop.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WebKitShell::on_delete_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&WebKitShell::on_destroy), this);
    webkit_web_view_load_uri(view_, entry.url.c_str());
    gtk_widget_show_all(window_);
  }

  // Blocks until quit() runs, then returns the code given to the first exit() call.
  int run() override {
    gtk_main();
    return exit_code_;
  }

  // Only the first call counts. The actual quit is left to an idle callback that either ends the
  // loop right away, or waits for the answers still being read and gives up after two seconds.
  void exit(int code) override {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    // exit_application asks from inside its handler, before its own answer is finished;
    // from an idle callback that answer is on its way and counted.
    g_idle_add(
        +[](gpointer self_ptr) -> gboolean {
          auto* self = static_cast<WebKitShell*>(self_ptr);
          if (g_answers_in_flight == 0) {
            self->quit();
            return G_SOURCE_REMOVE;
          }
          // The drained callback and the timeout can both end up calling quit(); it only acts on
          // the first of them.
          g_on_answers_drained = [self] { self->quit(); };
          // A reader that never finishes must not keep the application alive.
          g_timeout_add(
              2000,
              +[](gpointer p) -> gboolean {
                static_cast<WebKitShell*>(p)->quit();
                return G_SOURCE_REMOVE;
              },
              self);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  bridge::Poster poster() override {
    // When the caller already owns the default main context, the function runs right away;
    // otherwise it is queued on the main loop. The heap copy of the function is deleted by the
    // destroy notify after it has run.
    return [](std::function<void()> fn) {
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>(std::move(fn)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    };
  }

  // The body is run as an async function with no arguments, and the caller gets its resolved value
  // as JSON text. The callback is kept on the heap until the web view answers, and the unique_ptr
  // frees it on both outcomes.
  void run_in_page(std::string function_body, PageResult done) override {
    if (!view_) {
      done(false, "There is no page.");
      return;
    }
    auto* pending = new PageResult(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, function_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
          std::unique_ptr<PageResult> callback(static_cast<PageResult*>(p));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            (*callback)(false, error ? error->message : "The page did not answer.");
            g_clear_error(&error);
            return;
          }
          // An undefined result, or one that cannot be turned into JSON, is reported as the text
          // "null", still counted as success.
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          (*callback)(true, json ? json : "null");
          g_free(json);
          g_object_unref(value);
        },
        pending);
  }

 private:
  // Guarded because the drained callback and the two-second timeout may both fire; only the first
  // one ends gtk_main. Clearing the global stops any answer that finishes later from calling back.
  void quit() {
    if (quitting_) return;
    quitting_ = true;
    g_on_answers_drained = nullptr;
    gtk_main_quit();
  }

  // --- assets -----------------------------------------------------------------------------
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<WebKitShell*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A URL outside the asset origin is answered 404 just like a missing loader, so nothing says
    // why it failed.
    if (!self->assets_ || !links::navigation_allowed(uri, self->options_.asset_origin)) {
      finish(request, 404, "text/plain; charset=utf-8", Bytes::copy("Not found\n"), {});
      return;
    }
    // The loader gets only the path part of the URI and supplies the status, the MIME type, the
    // body and any extra headers.
    auto response = self->assets_(webkit_uri_scheme_request_get_path(request));
    finish(request, response.status, assets::content_type(response.mime), std::move(response.body),
           response.headers);
  }

  // --- commands ---------------------------------------------------------------------------
  struct Pending {
    // Moves from on_command_request to the splice callback to dispatch. The request reference it
    // holds is dropped on each of the paths that answer.
    WebKitShell* shell;
    WebKitURISchemeRequest* request;  // one reference held until answered
    Call call;
    std::string content_type;
    bool opener = false;
  };

  // Access-Control-Allow-Origin names only the asset origin, so no other origin's page can read a
  // command answer. no-store keeps answers out of the cache.
  std::vector<std::pair<std::string, std::string>> answer_headers(std::string_view content_type) const {
    return {{"Content-Type", std::string(content_type)},
            {"Access-Control-Allow-Origin", options_.asset_origin},
            {"Cache-Control", "no-store"}};
  }

  // Raw bytes answer 200. A JSON value answers 200, and a rejection answers 400 with its error
  // value as the body; the page's bridge rejects on any non-200 status.
  void answer(WebKitURISchemeRequest* request, const Answer& answer) {
    switch (answer.kind) {
      case Answer::Kind::Raw:
        finish(request, 200, "application/octet-stream", answer.bytes, answer_headers("application/octet-stream"));
        return;
      case Answer::Kind::Value:
      case Answer::Kind::Rejection: {
        // The replace handler puts U+FFFD in place of invalid UTF-8 in strings, so dump does not
        // throw.
        const std::string text = answer.value.dump(-1, ' ', false, Json::error_handler_t::replace);
        finish(request, answer.rejected() ? 400 : 200, "application/json", Bytes::copy(text),
               answer_headers("application/json"));
        return;
      }
    }
  }

  // The order of checks matters. The caller's origin is checked before anything else, a CORS
  // preflight is answered next, and only a POST goes on to be read and dispatched. Reading the
  // body is asynchronous, so the request is held by a reference until it is answered.
  static void on_command_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<WebKitShell*>(self_ptr);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!links::command_caller_allowed(origin, uri ? uri : "", self->options_.asset_origin,
                                       self->options_.command_origin)) {
      // Not our page (or not our command host): nothing runs, nothing is said about why.
      finish(request, 403, "text/plain; charset=utf-8", Bytes::copy("Forbidden\n"), {});
      return;
    }
    // The preflight answer lists the only method and headers a command may use, and nothing is
    // dispatched for it.
    if (method && g_strcmp0(method, "OPTIONS") == 0) {
      auto h = self->answer_headers("text/plain; charset=utf-8");
      h.emplace_back("Access-Control-Allow-Methods", "POST");
      h.emplace_back("Access-Control-Allow-Headers", "content-type, x-zarv-path, x-zarv-mime-type");
      finish(request, 204, "text/plain; charset=utf-8", Bytes{}, h);
      return;
    }
    // Any method other than POST gets a 400 rejection through answer() rather than a bare status.
    if (!method || g_strcmp0(method, "POST") != 0) {
      self->answer(request, Answer::reject(bridge::plain_error("Commands are sent with POST.")));
      return;
    }

    auto pending = std::make_unique<Pending>();
    pending->shell = self;
    // This extra reference keeps the request alive across the asynchronous body read and the
    // command handler.
    pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    std::string path = webkit_uri_scheme_request_get_path(request);
    // For example, "/plugin/opener/open" becomes "plugin/opener/open", so the path can be compared
    // with kOpenerPath.
    if (!path.empty() && path.front() == '/') path.erase(path.begin());
    pending->opener = path == kOpenerPath;
    // When decoding fails, the raw path is used as the command name as it stands.
    pending->call.command = bridge::percent_decode_utf8(path).value_or(path);
    if (headers) {
      // Every header name is lowercased, so "Content-Type" is stored as "content-type". All
      // headers are kept in the call, and the content type is also noted separately for dispatch.
      soup_message_headers_foreach(
          headers,
          +[](const char* name, const char* value, gpointer p) {
            auto* pend = static_cast<Pending*>(p);
            std::string lower(name);
            for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
            if (lower == "content-type") pend->content_type = value;
            pend->call.headers.emplace_back(std::move(lower), value);
          },
          pending.get());
    }

    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
      dispatch(std::move(pending), Bytes{});
      return;
    }
    // Collects the whole body into a growing memory stream; both streams are closed once the
    // splice finishes.
    GOutputStream* sink = g_memory_output_stream_new_resizable();
    g_output_stream_splice_async(
        sink, body, static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
          // Takes back ownership of the Pending released below, so it is freed on every path out
          // of this callback.
          std::unique_ptr<Pending> read(static_cast<Pending*>(p));
          auto* out = G_OUTPUT_STREAM(source);
          GError* error = nullptr;
          // The failed read is answered as a rejection, and the request's reference is dropped
          // here because dispatch is never reached.
          if (g_output_stream_splice_finish(out, result, &error) < 0) {
            g_clear_error(&error);
            g_object_unref(out);
            read->shell->answer(read->request,
                                Answer::reject(bridge::plain_error("The call's body could not be read.")));
            g_object_unref(read->request);
            return;
          }
          GBytes* data = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(out));
          g_object_unref(out);
          gsize size = 0;
          const void* bytes = g_bytes_get_data(data, &size);
          // The shared owner keeps the GBytes alive for as long as any copy of the body Bytes
          // exists, and unrefs it after the last one.
          std::shared_ptr<const void> owner(data, [](const void* b) { g_bytes_unref(static_cast<GBytes*>(const_cast<void*>(b))); });
          dispatch(std::move(read), Bytes{static_cast<const std::uint8_t*>(bytes), size, std::move(owner)});
        },
        pending.release());
    g_object_unref(body);
  }

  // Turns the body into either JSON arguments or raw bytes. The call then goes to the link opener
  // or to the command handler, and each answer also drops the request reference taken in
  // on_command_request.
  static void dispatch(std::unique_ptr<Pending> pending, Bytes body) {
    WebKitShell* self = pending->shell;
    WebKitURISchemeRequest* request = pending->request;
    Call& call = pending->call;
    // Compares only the first 16 characters, ignoring case, so "application/json; charset=utf-8"
    // counts as JSON. A missing content type counts as raw.
    const bool json = g_ascii_strncasecmp(pending->content_type.c_str(), "application/json", 16) == 0;
    if (json) {
      // An empty JSON body leaves args as it was default-constructed, not parsed.
      if (body.size > 0) {
        call.args = Json::parse(body.view(), nullptr, false);
        if (call.args.is_discarded()) {
          self->answer(request, Answer::reject(bridge::plain_error(call.command + ": the arguments are not valid JSON")));
          g_object_unref(request);
          return;
        }
      }
    } else {
      call.raw = true;
      call.body = std::move(body);
    }

    // A raw body leaves args without an object, so the opener answers that the url argument is
    // missing.
    if (pending->opener) {
      const Json url = call.args.is_object() ? call.args.value("url", Json()) : Json();
      std::optional<std::string> refusal;
      if (!url.is_string()) {
        refusal = "open: missing the argument \"url\"";
      } else if (!self->opener_) {
        refusal = "Links cannot be opened here.";
      } else {
        // The opener gives back refusal text, or nothing when the link was opened; nothing becomes
        // a null success.
        refusal = self->opener_(url.get<std::string>());
      }
      self->answer(request, refusal ? Answer::reject(bridge::plain_error(*refusal)) : Answer::ok(nullptr));
      g_object_unref(request);
      return;
    }
    if (!self->commands_) {
      self->answer(request, Answer::reject(bridge::plain_error("No commands are served.")));
      g_object_unref(request);
      return;
    }
    // The request reference is dropped inside the reply, so the request stays alive until the
    // handler answers, however late that is.
    self->commands_(std::move(call), [self, request](Answer a) {
      self->answer(request, a);
      g_object_unref(request);
    });
  }

  // --- navigation and the page's process ---------------------------------------------------
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr) {
    // Returning FALSE lets WebKit go on with its default handling; ignoring the decision and
    // returning TRUE stops the navigation, window or response.
    auto* self = static_cast<WebKitShell*>(self_ptr);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && links::navigation_allowed(uri, self->options_.asset_origin)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // The one window is the whole application; links meant for elsewhere go through the
        // external-link opener.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // Responses WebKit cannot display are ignored rather than turned into downloads.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<WebKitShell*>(self_ptr);
    // A newly committed page can be asked about closing again, even after a crash and reload.
    if (event == WEBKIT_LOAD_COMMITTED) self->page_dead_ = false;
    if (event == WEBKIT_LOAD_FINISHED && self->page_loaded_) self->page_loaded_();
  }

  // Marking the page dead lets the next close request go through at once. Clearing close_pending_
  // makes the close callback still in progress return without acting.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self_ptr) {
    auto* self = static_cast<WebKitShell*>(self_ptr);
    self->page_dead_ = true;
    self->close_pending_ = false;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->exiting_) return;
    std::fprintf(stderr, "zarv: the page's process stopped (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");
    const gint64 now = g_get_monotonic_time();
    // For example, a crash with no reload before it reloads and records that time t. A crash at
    // t+5 s leaves the page stopped, while a crash at t+15 s reloads again.
    if (self->last_reload_ == 0 || now - self->last_reload_ > kReloadQuietMicros) {
      self->last_reload_ = now;
      webkit_web_view_reload(view);
    }
  }

  // Returning TRUE tells WebKit the request was decided here.
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // The editor's clipboard needs paste access; nothing else (camera, location,
    // notifications, pointer lock) is part of the application.
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) {
    static constexpr WebKitContextMenuAction kRemoved[] = {
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    };
    // A copy is walked because removing items changes the menu's own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* at = items; at; at = at->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(at->data);
      const auto action = webkit_context_menu_item_get_stock_action(item);
      for (const auto removed : kRemoved) {
        if (action == removed) {
          webkit_context_menu_remove(menu, item);
          break;
        }
      }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no empty menu
  }

  // --- closing ------------------------------------------------------------------------------
  // The close request goes to the page first. It goes ahead at once when the page cannot be
  // asked (its process is gone), when no listener kept it (dispatchEvent answers true), when
  // asking fails, or when the user asks again while the page's process does not respond.
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    // Returning FALSE lets GTK destroy the window; returning TRUE keeps it open.
    auto* self = static_cast<WebKitShell*>(self_ptr);
    if (self->exiting_ || self->page_dead_ || !self->view_) return FALSE;
    if (self->close_pending_) {
      // While a request is already waiting on a page that still responds, the window stays open;
      // if the page stops responding, a second request closes it.
      return webkit_web_view_get_is_web_process_responsive(self->view_) ? TRUE : FALSE;
    }
    self->close_pending_ = true;
    // dispatchEvent returns false only when a listener called preventDefault on the cancelable
    // event.
    const std::string script = "window.dispatchEvent(new Event(\"" + std::string(kCloseRequestedEvent) +
                               "\", { cancelable: true }))";
    webkit_web_view_evaluate_javascript(
        self->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
          auto* shell = static_cast<WebKitShell*>(p);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          g_clear_error(&error);
          // Only a boolean false keeps the window. An error, a missing value or true all lead to
          // destroying it.
          const bool kept = value && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
          if (value) g_object_unref(value);
          if (!shell->close_pending_) return;  // the page died meanwhile; a new request decides
          shell->close_pending_ = false;
          if (!kept && shell->window_) gtk_widget_destroy(shell->window_);
        },
        self);
    return TRUE;
  }

  // The cleared pointers make run_in_page answer "There is no page." and keep the destructor from
  // destroying the window twice.
  static void on_destroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<WebKitShell*>(self_ptr);
    self->window_ = nullptr;
    self->view_ = nullptr;
    // When exit() was already called with another code, this call does nothing and that code is
    // kept.
    self->exit(0);
  }

  ShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  AssetLoader assets_;
  CommandHandler commands_;
  LinkOpener opener_;
  std::function<void()> page_loaded_;
  int exit_code_ = 0;
  // exiting_ is set by the first exit() and makes later exit calls and close requests skip their
  // checks; quitting_ guards gtk_main_quit.
  bool exiting_ = false;
  bool quitting_ = false;
  // True from dispatching the close event until its answer comes back or the page's process ends.
  bool close_pending_ = false;
  bool page_dead_ = false;
  // Monotonic time of the last automatic reload in microseconds; 0 means there has been none yet.
  gint64 last_reload_ = 0;
};

}  // namespace

// gtk_init_check fails without a display; in that case nothing is created and the reason is
// written to error, when one is given.
std::unique_ptr<Shell> create_webkit_shell(const ShellOptions& options, std::string* error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) *error = "cannot open the display";
    return nullptr;
  }
  auto shell = std::make_unique<WebKitShell>(options);
  shell->start();
  return shell;
}

}  // namespace zarv::shell
