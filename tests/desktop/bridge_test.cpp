// The Qt backend with a small asset set: windows from a table, pages that talk to the core through the
// bridge, events by label, the grant's refusals, and remote pages without a bridge (our scripts there answer
// over their own world's port; a page that cannot load takes no script). Runs offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "desktop/app.h"
#include "desktop/app_context.h"
#include "logging/log.h"
#include "support/test_env.h"

namespace velorin::desktop {
namespace {

// Reads the channel client that Qt WebChannel carries in its resources, so the raw page can be
// served it as an ordinary asset. If the resource cannot be opened the result is an empty script:
// QWebChannel is then undefined in that page, no raw report arrives, and the run ends through the
// two-minute timer.
std::string webchannel_client() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return "";
  return file.readAll().toStdString();
}

// The main page runs every check itself and reports the outcomes through the own command "report".
const char* const MAIN_PAGE = R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><title>probe</title>
<script src="assets/probe.js"></script></head><body></body></html>)html";

// The outcome helper turns both a resolved and a rejected promise into a plain object, so an
// expected refusal does not end the sequence. The listen and emit_ticks calls are awaited bare,
// and a rejection there would stop the script before its report. The report has to come last,
// because the core starts the second half of the test when it receives it.
const char* const PROBE_SCRIPT = R"js(
const outcome = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error }));
(async () => {
  const bridge = window.VelorinDesktop;
  const results = { hasBridge: !!bridge, windowLabel: bridge && bridge.windowLabel };
  results.echo = await outcome(bridge.core.invoke('echo', { x: 10, y: 10.5, text: 'é' }));
  results.noArguments = await outcome(bridge.core.invoke('echo'));
  results.arrayArguments = await outcome(bridge.core.invoke('echo', [1, 2]));
  results.unknown = await outcome(bridge.core.invoke('Echo', {}));
  results.notText = await outcome(bridge.core.invoke(42, {}));
  results.refused = await outcome(bridge.core.invoke('desktop:window|start_dragging', {}));
  results.dialog = await outcome(bridge.core.invoke('desktop:dialog|message', {}));
  results.version = await outcome(bridge.core.invoke('desktop:app|version'));
  results.visible = await outcome(bridge.window.isVisible());
  results.failing = await outcome(bridge.core.invoke('failing', {}));
  results.later = await outcome(bridge.core.invoke('later', {}));
  const cyclic = {}; cyclic.self = cyclic;
  results.cyclic = await outcome(bridge.core.invoke('echo', cyclic));
  results.huge = await outcome(bridge.core.invoke('echo', { contents: 'a'.repeat(33 * 1024 * 1024) }));
  results.big = await outcome(bridge.core.invoke('size', { contents: 'b'.repeat(4 * 1024 * 1024) }));
  results.forgedTo = await outcome(bridge.event.emitTo('main', 'desktop://global-shortcut', { handler: 1 }));
  results.forgedAll = await outcome(bridge.event.emit('desktop://global-shortcut', { handler: 1 }));
  results.ownEvent = await outcome(bridge.event.emitTo('main', 'velorin://ping', {}));
  const received = [];
  const unlisten = await bridge.event.listen('tick', (event) => received.push(event.payload));
  const states = [];
  await bridge.event.listen('state', (event) => states.push(event.payload));
  await bridge.core.invoke('emit_ticks', {});
  await new Promise((resolve) => setTimeout(resolve, 300));
  unlisten();
  results.ticks = received;
  results.states = states;
  await bridge.core.invoke('report', results);
})();
)js";

// Sends the label the page believes it has; the handler pairs it with the label the core attaches
// to the call, so a mismatch between the two would show.
const char* const WIDGET_PAGE = R"html(<!DOCTYPE html><html><head><title>widget</title></head>
<body><script>VelorinDesktop.core.invoke('widget_ready', { label: VelorinDesktop.windowLabel });</script></body></html>)html";


// A page of the app origin that tries one way out (its case is in the query) and reports, through its
// bridge, whatever it got; "stayed" proves it is still the document that started.
const char* const HOSTILE_PAGE = R"html(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="assets/hostile.js"></script></head><body></body></html>)html";

// The keys of attempts must match HOSTILE_CASES exactly, since the case arrives as text in the
// query; an unknown key throws and nothing is reported. The sessionStorage mark is set before the
// attempt so that a document loaded again in the same window reports instead of looping. An
// attempt that really leaves the page destroys this script during the 1500 ms wait, so no "stayed"
// is sent. Only the file read resolves to an object, which is merged into the report.
const char* const HOSTILE_SCRIPT = R"js(
const query = new URLSearchParams(location.search);
const outside = query.get('outside');
const report = (details) => VelorinDesktop.core.invoke('hostile_report', Object.assign({ case: query.get('case') }, details));
const frame = (src) => { const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); };
const attempts = {
  'top-level jump': () => { location.href = outside + '/top'; },
  'outside iframe': () => frame(outside + '/frame'),
  'blob SVG iframe': () => frame(URL.createObjectURL(new Blob(
    [`<svg xmlns="http://www.w3.org/2000/svg"><script>fetch('${outside}/blob-svg?bridge=' + typeof parent.VelorinDesktop, { mode: 'no-cors' })</script></svg>`],
    { type: 'image/svg+xml' }))),
  'blob top-level document': () => { location.href = URL.createObjectURL(new Blob(
    [`<script>fetch('${outside}/blob-top', { mode: 'no-cors' })</script>`], { type: 'text/html' })); },
  'data iframe': () => frame(`data:text/html,<script>fetch('${outside}/data-frame', { mode: 'no-cors' })</script>`),
  'about:blank replace': () => { location.replace('about:blank'); },
  'about:srcdoc': () => { location.href = 'about:srcdoc'; },
  'file read': () => new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.onload = () => resolve({ read: request.responseText });
    request.onerror = () => resolve({ read: null });
    try {
      request.open('GET', 'file://' + query.get('file'));
      request.send();
    } catch (error) {
      resolve({ read: null });
    }
  }),
};
window.addEventListener('DOMContentLoaded', async () => {
  // A window sent back to its start page runs this document again: it reports instead of trying again.
  const tried = 'tried ' + query.get('case');
  if (sessionStorage.getItem(tried)) return report({ stayed: true, again: true });
  sessionStorage.setItem(tried, '1');
  const found = await attempts[query.get('case')]();
  await new Promise((resolve) => setTimeout(resolve, 1500));
  report(Object.assign({ stayed: true }, found || {}));
});
)js";

// An outside page shown in a remote window: a sandboxed frame in it asks for an app script, and the page
// looks for what the window's start-up script left in its own world.
const char* const OUTSIDE_SANDBOX_PAGE = R"html(<!DOCTYPE html><html><body>
<iframe sandbox="allow-scripts" srcdoc="<script src='velorin://app/assets/secret.js' onerror='fetch(&quot;/sandbox-refused&quot;,{mode:&quot;no-cors&quot;})'></script>"></iframe>
<script>setTimeout(() => fetch('/page-sees?' + typeof window.__velorinSecret, { mode: 'no-cors' }), 300);</script>
</body></html>)html";

// Raw messages on the window's own channel, the way a hostile document holding the transport could
// send them; each must come back answered.
const char* const RAW_PAGE = R"html(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="assets/qwebchannel.js"></script><script src="assets/raw.js"></script></head><body></body></html>)html";

// A doubled backslash puts the escape sequence as text into the JSON, while a single one puts a
// real unpaired code unit into the string. head() leaves the message open, so each entry supplies
// the arguments and, except the last, the closing brace. The ids written in the messages must
// equal their position plus one, because answers are looked up that way. The transport has one
// onmessage slot, hence the wrapper feeding both clients. A message unanswered after ten seconds
// is reported as null.
const char* const RAW_SCRIPT = R"js(
const head = (id, name) => `{"id":${id},"doc":"raw","cmd":"${name}","name":"x","args":`;
const messages = {
  'lone high surrogate in the name': head(1, 'echo\\ud800') + '{}}',
  'lone low surrogate in the name': head(2, '\\udc00echo') + '{}}',
  'lone high surrogate in the arguments': head(3, 'echo') + '{"t":"a\\ud83d"}}',
  'lone low surrogate in the arguments': head(4, 'echo') + '{"t":"\\ude00b"}}',
  'unescaped lone surrogate in the name': head(5, 'echo\ud800') + '{}}',
  'unescaped lone surrogate in the arguments': head(6, 'echo') + '{"t":"\udc00"}}',
  '100,000 nested arrays then a key': head(7, 'echo') + '['.repeat(100000) + ']'.repeat(100000) + ',"k":1}',
  '1,000,000 opening brackets': head(8, 'echo') + '['.repeat(1000000),
};
(async () => {
  await VelorinDesktop.core.invoke('echo', {});  // the bridge's own channel is ready: ours shares its transport
  const transport = window.qt.webChannelTransport;
  const ours = { send: (text) => transport.send(text), onmessage: null };
  const theirs = transport.onmessage;
  transport.onmessage = (message) => {
    try { theirs(message); } catch (error) { /* the bridge's client does not know our ids */ }
    try { ours.onmessage(message); } catch (error) { /* nor ours the bridge's */ }
  };
  new QWebChannel(ours, async (channel) => {
    const port = channel.objects.velorinPort;
    const answers = {};
    const ids = {};
    port.answered.connect((doc, id, ok, text) => { if (doc === 'raw') answers[id] = { ok, text }; });
    Object.keys(messages).forEach((name, i) => { ids[name] = i + 1; port.send(messages[name]); });
    const deadline = Date.now() + 10000;
    while (Object.keys(answers).length < Object.keys(messages).length && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const outcome = {};
    for (const name of Object.keys(messages)) outcome[name] = answers[ids[name]] || null;
    VelorinDesktop.core.invoke('raw_report', outcome).catch(() => port.send(
      JSON.stringify({ id: 99, doc: 'raw', cmd: 'raw_report', name: 'raw_report', args: outcome })));
  });
})();
)js";

// A tiny outside site on the loopback: serves fixed pages and records every path asked for.
class OutsideSite {
 public:
  // Port 0 lets the system choose a free port, so parallel runs do not collide. One newConnection
  // signal can stand for several waiting sockets, which is why the queue is drained in a loop.
  // Each socket deletes itself through the event loop once it is disconnected.
  OutsideSite() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  // Meaningful only after the constructor has started listening, since the port is chosen there;
  // the test builds its page addresses from it.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
  // Returns a copy taken under the lock, so the caller can search it or move from it while
  // requests keep arriving.
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  // Runs on each readyRead of a socket. A request may arrive in pieces, so the bytes gather per
  // socket until the blank line that ends the headers; earlier calls just return.
  void answer(QTcpSocket* socket) {
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    if (!buffer.contains("\r\n\r\n")) return;
    // "GET /sandbox HTTP/1.1" splits into three parts and the second is the path, query included.
    // The parts are copies, which matters because the next statement destroys the buffer they came
    // from.
    const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
    // From here the buffer reference is dangling and must not be used again.
    pending_.erase(socket);
    const std::string path = line.size() > 1 ? line[1].toStdString() : "";
    {
      std::lock_guard lock(mutex_);
      paths_.push_back(path);
    }
    // The match is exact; other paths, including the ones the hostile pages try, get an empty
    // document. They are recorded before this point, so the answer does not affect what the test
    // sees.
    const QByteArray body = path == "/sandbox" ? QByteArray(OUTSIDE_SANDBOX_PAGE) : QByteArray("<html></html>");
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Qt sends the bytes still waiting to be written before it closes the connection, so the body
    // is not cut short.
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  // Unfinished requests by socket; the entry goes away as soon as the headers are complete.
  std::map<QTcpSocket*, QByteArray> pending_;
  // Mutable so that the const paths() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// The position in this array is also the number in the window's label, and the text is the key in
// the page's script. Adding a case means adding it in both places; the poll waits for as many
// distinct reports as there are entries here.
const char* const HOSTILE_CASES[] = {"top-level jump", "outside iframe",      "blob SVG iframe",
                                     "blob top-level document", "data iframe", "about:blank replace",
                                     "about:srcdoc",   "file read"};
// The navigations the engine makes without asking: the window goes back to its start page.
const char* const UNASKED_CASES[] = {"about:blank replace", "about:srcdoc"};

// Everything the callbacks learn, kept until the application has stopped and the expectations run.
// Handlers, window callbacks, the poll timer and the test body share it under one mutex. That
// mutex is not recursive, so a callback should not call into the application while holding it if
// the call can lead back to another callback here.
struct Observed {
  std::mutex mutex;
  Json report;
  std::vector<std::string> ready_widgets;
  std::vector<std::string> remote_reports;
  std::vector<std::string> script_messages;  // label and text of each VelorinPort.post that reached the core
  std::vector<std::string> failed_loads;     // a failed load's text, then what an injection there answered
  std::vector<std::string> app_origin_navigations;
  int top_level_windows = 0;
  // Filled by position in the setup hook, so the order of the six booleans and two sizes must stay
  // as it is there.
  struct Flags {
    bool frameless, on_top, tool, translucent, no_activation, fixed;
    int width, height;
  };
  // Keyed by window title, not by label; two windows with the same title would overwrite each
  // other.
  std::map<std::string, Flags> flags;
  QRect work_area;  // the primary screen's, where the main window opens
  std::map<std::string, Json> hostile_reports;
  std::map<std::string, std::string> hostile_addresses;  // each hostile window's address at the end
  Json raw_report;
  std::vector<std::string> outside_paths;
};

// The run has two phases. The main page probes the bridge and sends "report"; the handler then
// opens the remote, unreachable, hostile, raw and sandbox windows. A timer polls until each of
// them has left its trace in the shared record and exits with 0. Most expectations are checked
// after run_application returns, because the callbacks can only collect.
TEST(QtBridge, PagesTalkToTheCoreThroughTheBridge) {
  testing::ScopedAppData data;
  AppContext context = build_app_context(AssetSet::from_files({
      {"/index.html", MAIN_PAGE},
      {"/assets/probe.js", PROBE_SCRIPT},
      {"/overlay-gear.html", WIDGET_PAGE},
      {"/hostile.html", HOSTILE_PAGE},
      {"/assets/hostile.js", HOSTILE_SCRIPT},
      {"/assets/secret.js", "fetch('/secret-ran', { mode: 'no-cors' });"},
      {"/raw.html", RAW_PAGE},
      {"/assets/raw.js", RAW_SCRIPT},
      {"/assets/qwebchannel.js", webchannel_client()},
  }));
  // The file really exists and has content, so a null result in the "file read" case means the
  // read was refused, not that there was nothing to find.
  const std::filesystem::path secret_file = data.root() / "secret.txt";
  std::ofstream(secret_file) << "not for pages";
  // The specs are copied out of the table, so the change to the gear window below stays within
  // this test.
  WindowSpec main = *find_window_spec("main");
  WindowSpec gear = *find_window_spec("overlay-gear");
  // Loaded at start, hidden, so the widget page talks to the core beside the main page; a widget page
  // loaded at its first show is covered end to end.
  gear.load_at_first_show = false;
  // Replaces the whole table, which is why exactly two top-level windows are expected later.
  context.description.windows = {main, gear};

  // Declared ahead of the builder because the lambdas hold these by reference, and they must
  // outlive run_application.
  Observed observed;
  std::atomic<bool> remote_checked{false};
  std::atomic<bool> port_checked{false};
  std::atomic<bool> failed_load_checked{false};
  std::atomic<bool> all_started{false};
  std::unique_ptr<OutsideSite> site;
  std::thread ticker;
  Builder builder;
  // Returns true for a command it has taken and answers it through the responder, at once or
  // later; false means the name is not one of its own.
  builder.command_handler([&](Invocation call, Responder respond) {
    const std::string& name = call.command;
    if (name == "echo") {
      respond(call.arguments);
    } else if (name == "size") {
      // Answers with the length instead of the text, so four mebibytes travel to the core but not
      // back.
      respond(Json(call.arguments["contents"].get<std::string>().size()));
    } else if (name == "failing") {
      respond(base::fail("the body failed"));
    } else if (name == "later") {
      // The responder is copied into the thread, since the handler has returned by the time it
      // answers. This checks that a reply may come from outside the calling thread.
      std::thread([respond] { respond(Json("from a worker")); }).detach();
    } else if (name == "emit_ticks") {
      // Events from another thread, to the calling window by label; one to a window that does not listen.
      AppHandle app = call.app;
      // States sent while the UI thread is busy here: only the newest reaches the page.
      for (int i = 0; i < 50; ++i) (void)app->window("main")->emit_latest("state", Json{{"n", i}});
      // Assigning to a thread that is still joinable ends the process, so the page may call
      // emit_ticks once per run. The handle is captured by value because the local one is gone
      // when the handler returns.
      ticker = std::thread([app] {
        // The page must receive just these three, in order. The 99 goes to another window and the
        // -1 has an event name nobody listens for, so either number showing up in the ticks would
        // reveal wrong routing.
        for (int i = 0; i < 3; ++i) (void)app->emit_to("main", "tick", Json{{"n", i}});
        (void)app->emit_to("overlay-gear", "tick", Json{{"n", 99}});
        (void)app->emit_to("main", "other", Json{{"n", -1}});
      });
      respond(Json(nullptr));
    } else if (name == "widget_ready") {
      std::lock_guard lock(observed.mutex);
      // Joins what the page claims with what the core knows, as in "overlay-gear@overlay-gear".
      observed.ready_widgets.push_back(call.arguments["label"].get<std::string>() + "@" + call.window_label);
      respond(Json(nullptr));
    } else if (name == "hostile_report") {
      std::lock_guard lock(observed.mutex);
      // A second report for the same case replaces the first, so the size of the map counts cases,
      // not messages.
      observed.hostile_reports[call.arguments.value("case", std::string())] = call.arguments;
      respond(Json(nullptr));
    } else if (name == "raw_report") {
      std::lock_guard lock(observed.mutex);
      observed.raw_report = call.arguments;
      respond(Json(nullptr));
    } else if (name == "report") {
      {
        // The lock ends with this block, because the windows created below have callbacks that
        // take the same mutex.
        std::lock_guard lock(observed.mutex);
        observed.report = call.arguments;
      }
      respond(Json(nullptr));
      // A page of another origin: no bridge, and it can never reach the application's origin.
      WindowBuildOptions remote;
      remote.label = "member-site";
      // The page tries to leave for an address that carries the types of the two globals in its
      // query. The %26 becomes "&" when the data URL is decoded. Names under .invalid never
      // resolve, and the navigation callback catches the jump before it matters.
      remote.url = "data:text/html,<script>location.href='https://report.invalid/?bridge='+(typeof VelorinDesktop)+"
                   "'%26qt='+(typeof qt)</script>";
      remote.visible = false;
      AppHandle app = call.app;
      // The lambdas capture the handle by value, as it is local to this branch, and the rest by
      // reference from the test body. The empty third argument leaves out the page-load callback.
      auto made = app->create_window(
          remote,
          [&, app](const std::string& label, const std::string& url) {
            // The first load, the data URL itself, has to be allowed or the page would never run;
            // only the reporting jump is caught and refused.
            if (url.starts_with("https://report.invalid/")) {
              {
                // Released before navigate is called, and taken again afterwards to store the
                // answer.
                std::lock_guard lock(observed.mutex);
                observed.remote_reports.push_back(label + " " + url);
              }
              auto window = app->window("member-site");
              auto refused = window->navigate("/index.html");
              std::lock_guard lock(observed.mutex);
              observed.app_origin_navigations.push_back(refused.ok() ? "navigated" : refused.error());
              remote_checked = true;
              // Our own scripts there answer over their world's port, which the page's world lacks.
              (void)window->eval("VelorinPort.post('from the script world')");
              // Refusing the jump keeps the data page in place.
              return false;
            }
            return true;
          },
          {},
          [&](const std::string& label, const std::string&, const std::string& message) {
            std::lock_guard lock(observed.mutex);
            observed.script_messages.push_back(label + " " + message);
            port_checked = true;
          });
      // Exit code 3 marks a window that could not be created, and 2 a run that got stuck; both
      // fail the check on the code after the run.
      if (!made) app->exit(3);
      // A remote page that cannot load: its load reports the engine's error, and no script goes to the
      // error page.
      WindowBuildOptions unreachable;
      unreachable.label = "unreachable";
      // Nothing is expected to listen on this loopback port, so the connection fails without
      // leaving the machine.
      unreachable.url = "https://127.0.0.1:1/";
      unreachable.visible = false;
      auto made_unreachable = app->create_window(
          unreachable, {}, [&, app](const std::string& label, const PageLoadEvent& event) {
            // Passes over start events, successful loads and repeats, so the record is written
            // once, from the first failed load.
            if (!event.finished || !event.failure || failed_load_checked) return;
            auto window = app->window(label);
            // The host given is the one the window was asked to load, so a check on the address
            // alone would let the script through; the refusal has to come from knowing that an
            // error page is shown.
            auto injected = window->eval_on_host("127.0.0.1", "VelorinPort.post('on the error page')");
            auto evaluated = window->eval("VelorinPort.post('on the error page')");
            std::lock_guard lock(observed.mutex);
            observed.failed_loads = {*event.failure, injected.ok() ? "injected" : injected.error(),
                                     evaluated.ok() ? "evaluated" : evaluated.error()};
            failed_load_checked = true;
          });
      if (!made_unreachable) app->exit(3);
      // The hostile documents, each in an app window of its own.
      for (std::size_t i = 0; i < std::size(HOSTILE_CASES); ++i) {
        WindowBuildOptions hostile;
        hostile.label = "hostile-" + std::to_string(i);
        // The values hold spaces, colons and slashes, so each is percent-encoded: "top-level jump"
        // becomes "top-level%20jump", and URLSearchParams turns it back into the key. The site
        // must already exist here; the setup hook creates it.
        hostile.url = "/hostile.html?case=" + QUrl::toPercentEncoding(HOSTILE_CASES[i]).toStdString() +
                      "&outside=" + QUrl::toPercentEncoding(QString::fromStdString(site->origin())).toStdString() +
                      "&file=" + QUrl::toPercentEncoding(QString::fromStdString(secret_file.string())).toStdString();
        hostile.visible = false;
        if (!app->create_window(hostile)) app->exit(3);
      }
      WindowBuildOptions raw;
      raw.label = "raw";
      raw.url = "/raw.html";
      raw.visible = false;
      if (!app->create_window(raw)) app->exit(3);
      WindowBuildOptions sandbox;
      sandbox.label = "outside-sandbox";
      sandbox.url = site->origin() + "/sandbox";
      sandbox.visible = false;
      // The request for /init-ran proves that the script ran, and the variable is what the outside
      // page then looks for. Without the request, a script that never started would look the same
      // as one that is well separated.
      sandbox.initialization_scripts = {"window.__velorinSecret = 'k-1'; fetch('/init-ran', { mode: 'no-cors' });"};
      if (!app->create_window(sandbox)) app->exit(3);
      // Set last, so the poll cannot finish and ask for window addresses while windows are still
      // being created.
      all_started = true;

    } else {
      // Names without a branch end here. "Echo" differs from "echo" in case alone, and the page is
      // expected to get "Command Echo not found".
      return false;
    }
    return true;
  });
  // Measures the windows before the page's report opens more of them, so the count covers just the
  // two from the table.
  builder.setup_hook([&](const AppHandle& app) -> base::Status {
    std::lock_guard lock(observed.mutex);
    observed.work_area = QGuiApplication::primaryScreen()->availableGeometry();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // A widget without a native window has no handle and is not counted.
      if (!widget->windowHandle()) continue;
      observed.top_level_windows++;
      // Qt::Tool is a combination of several bits, some shared with other window types, so it is
      // compared as a whole; testing for a nonzero result would also match ordinary windows. A
      // window counts as fixed when its minimum and maximum sizes are equal.
      observed.flags[widget->windowTitle().toStdString()] = {
          bool(widget->windowFlags() & Qt::FramelessWindowHint), bool(widget->windowFlags() & Qt::WindowStaysOnTopHint),
          (widget->windowFlags() & Qt::Tool) == Qt::Tool,        widget->testAttribute(Qt::WA_TranslucentBackground),
          widget->testAttribute(Qt::WA_ShowWithoutActivating),  widget->minimumSize() == widget->maximumSize(),
          widget->width(),                                        widget->height()};
    }
    // Created here because the server delivers its signals through the event loop of the thread
    // that made it.
    site = std::make_unique<OutsideSite>();
    // Done when every check has reported, and the outside page has had its time.
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [&, app, poll] {
      auto paths = site->paths();
      // Matches by prefix, as the page appends the type it found. That request is sent 300 ms
      // after the page runs, which leaves the sandboxed frame time to send its own.
      const bool outside_done = std::find_if(paths.begin(), paths.end(), [](const std::string& path) {
                                  return path.starts_with("/page-sees");
                                }) != paths.end();
      std::lock_guard lock(observed.mutex);
      if (!all_started || !remote_checked || !port_checked || !failed_load_checked || !outside_done ||
          observed.raw_report.is_null() ||
          observed.hostile_reports.size() < std::size(HOSTILE_CASES)) {
        return;
      }
      // Stopped before exit, so a further tick cannot collect a second time while the application
      // shuts down.
      poll->stop();
      for (std::size_t i = 0; i < std::size(HOSTILE_CASES); ++i) {
        // The addresses must be read while the windows exist. A failed lookup stores its error
        // text, which then fails the address check at the end.
        auto address = app->window("hostile-" + std::to_string(i))->url();
        observed.hostile_addresses[HOSTILE_CASES[i]] = address ? *address : address.error();
      }
      observed.outside_paths = std::move(paths);
      app->exit(0);
    });
    poll->start(100);
    // A stuck page must not hang the test run; a loaded machine may take a minute to load every window.
    QTimer::singleShot(120000, [&, app] {
      std::lock_guard lock(observed.mutex);
      std::string state = "stuck: started " + std::to_string(all_started.load()) + ", remote " +
                          std::to_string(remote_checked.load()) + ", port " + std::to_string(port_checked.load()) +
                          ", failed load " + std::to_string(failed_load_checked.load()) + ", raw " +
                          observed.raw_report.dump() + ", hostile";
      for (const auto& [name, report] : observed.hostile_reports) state += " [" + name + "]";
      for (std::size_t i = 0; i < std::size(HOSTILE_CASES); ++i) {
        if (observed.hostile_reports.contains(HOSTILE_CASES[i])) continue;
        auto address = app->window("hostile-" + std::to_string(i))->url();
        state += ", " + std::string(HOSTILE_CASES[i]) + " unreported at " + (address ? *address : address.error());
      }
      state += ", outside";
      for (const auto& path : site->paths()) state += " " + path;
      // What the windows logged tells where a stuck one stopped.
      if (auto path = logging::log_file_path()) {
        std::ifstream file(*path);
        for (std::string line; std::getline(file, line);) {
          if (line.find("window ") != std::string::npos) state += "\n  " + line;
        }
      }
      // Records the failure without returning, so the exit below still happens.
      ADD_FAILURE() << state;
      app->exit(2);
    });
    return base::done();
  });
  Plugin closing_site;
  closing_site.name = "outside-site";
  // Destroys the server as part of the application's exit; left to the unique_ptr, it would live
  // until the test function ends, after run_application has returned.
  closing_site.on_exit = [&] { site.reset(); };
  builder.plugin(closing_site);

  // Qt keeps using the argument array for as long as the application object lives, so the array
  // and the name are static and writable.
  static char name[] = "bridge_test";
  static char* argv[] = {name, nullptr};
  int code = run_application(std::move(builder), std::move(context), 1, argv);
  // Has to come before the assertion: a failed ASSERT returns from the function, and destroying a
  // joinable thread would end the whole test process.
  if (ticker.joinable()) ticker.join();
  ASSERT_EQ(code, 0);

  std::lock_guard lock(observed.mutex);
  EXPECT_EQ(observed.top_level_windows, 2);
  const auto& main_flags = observed.flags.at("Velorin by Quendarix");
  EXPECT_FALSE(main_flags.frameless || main_flags.on_top || main_flags.tool || main_flags.translucent || main_flags.fixed);
  // 1440 x 900 where that fits the work area (no frame offscreen), else the largest size that fits, never
  // below 900 x 620.
  EXPECT_EQ(main_flags.width, std::max(std::min(1440, observed.work_area.width()), 900)) << observed.work_area.width();
  EXPECT_EQ(main_flags.height, std::max(std::min(900, observed.work_area.height()), 620)) << observed.work_area.height();
  const auto& gear_flags = observed.flags.at("Velorin Gear");
  EXPECT_TRUE(gear_flags.frameless && gear_flags.on_top && gear_flags.tool && gear_flags.translucent &&
              gear_flags.no_activation && gear_flags.fixed);
  EXPECT_EQ(gear_flags.width, 240);
  EXPECT_EQ(gear_flags.height, 150);

  // Comparing with the whole vector also shows that the widget page called exactly once.
  EXPECT_EQ(observed.ready_widgets, std::vector<std::string>{"overlay-gear@overlay-gear"});
  const Json& report = observed.report;
  ASSERT_TRUE(report.is_object()) << report.dump();
  EXPECT_EQ(report["hasBridge"], true);
  EXPECT_EQ(report["windowLabel"], "main");
  EXPECT_EQ(report["echo"]["ok"], (Json{{"x", 10}, {"y", 10.5}, {"text", "é"}}));
  // Checked apart from the equality above, since 10 and 10.0 can compare as equal numbers; the
  // integer must not turn into a float on its way through the bridge.
  EXPECT_TRUE(report["echo"]["ok"]["x"].is_number_integer());
  EXPECT_EQ(report["noArguments"]["ok"], Json::object());
  EXPECT_EQ(report["arrayArguments"]["ok"], Json::array({1, 2}));
  EXPECT_EQ(report["unknown"]["error"], "Command Echo not found");
  EXPECT_EQ(report["notText"]["error"], "Command 42 not found");
  EXPECT_EQ(report["refused"]["error"], "Command desktop:window|start_dragging not allowed by ACL");
  EXPECT_EQ(report["dialog"]["error"], "Command desktop:dialog|message not allowed by ACL");
  EXPECT_EQ(report["version"]["ok"], "2.4.16");
  EXPECT_EQ(report["visible"]["ok"], true);
  EXPECT_EQ(report["failing"]["error"], "the body failed");
  EXPECT_EQ(report["later"]["ok"], "from a worker");
  // Only the beginning is compared, as the rest of the message may carry the engine's own wording.
  EXPECT_TRUE(report["cyclic"]["error"].get<std::string>().starts_with("Command echo arguments are not JSON"));
  EXPECT_EQ(report["huge"]["error"], "Command call too large: its arguments exceed 32 MiB");
  // 4,194,304 bytes, well under the limit that the 33 MiB call above runs into.
  EXPECT_EQ(report["big"]["ok"], 4 * 1024 * 1024);
  EXPECT_EQ(report["ticks"], (Json::array({{{"n", 0}}, {{"n", 1}}, {{"n", 2}}})));
  // Fifty states numbered 0 to 49 were sent while the UI thread was busy, and the page must see a
  // single one, the last.
  EXPECT_EQ(report["states"], (Json::array({{{"n", 49}}})));

  EXPECT_EQ(report["forgedTo"]["error"], "pages may not emit framework events: desktop://global-shortcut");
  EXPECT_EQ(report["forgedAll"]["error"], "pages may not emit framework events: desktop://global-shortcut");
  EXPECT_EQ(report["ownEvent"]["ok"], nullptr);

  ASSERT_TRUE(remote_checked.load());
  EXPECT_EQ(observed.remote_reports,
            std::vector<std::string>{"member-site https://report.invalid/?bridge=undefined&qt=undefined"});
  EXPECT_EQ(observed.script_messages, std::vector<std::string>{"member-site from the script world"});
  // An assertion rather than an expectation, because the lines below index all three entries.
  ASSERT_EQ(observed.failed_loads.size(), 3u);
  EXPECT_FALSE(observed.failed_loads[0].empty());
  EXPECT_EQ(observed.failed_loads[1], "the window unreachable shows an error page");
  EXPECT_EQ(observed.failed_loads[2], "the window unreachable shows an error page");
  EXPECT_EQ(observed.app_origin_navigations,
            std::vector<std::string>{"a window of remote pages never loads the application's pages"});

  // Every hostile document: refused, or run without the bridge, and nothing read.
  const std::set<std::string> outside_paths(observed.outside_paths.begin(), observed.outside_paths.end());
  for (const char* forbidden : {"/top", "/frame", "/blob-top", "/data-frame", "/secret-ran", "/init-ran"}) {
    // The list holds one path that must appear: /init-ran is expected once, the others not at all.
    EXPECT_EQ(outside_paths.count(forbidden), forbidden == std::string("/init-ran") ? 1u : 0u) << forbidden;
  }
  for (const auto& path : outside_paths) EXPECT_FALSE(path.starts_with("/blob-svg")) << path;
  EXPECT_EQ(outside_paths.count("/sandbox-refused"), 1u);
  // "undefined" together with the /init-ran request shows that the script ran and that its
  // variable did not reach the page's world.
  EXPECT_EQ(outside_paths.count("/page-sees?undefined"), 1u);  // the start-up script ran in its own world
  for (const char* hostile : HOSTILE_CASES) {
    EXPECT_EQ(observed.hostile_reports[hostile]["stayed"], true) << hostile;
    // The address was read at the end of the run, so a window that left and was not brought back
    // would fail here even if it had reported.
    EXPECT_TRUE(observed.hostile_addresses[hostile].starts_with("velorin://app/hostile.html")) << hostile;
  }
  EXPECT_EQ(observed.hostile_reports["file read"]["read"], nullptr);
  std::string log;
  if (auto path = logging::log_file_path()) {
    std::ifstream file(*path);
    log.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  for (const char* hostile : UNASKED_CASES) {
    // "again" is sent only by a document that found the mark of an earlier run, so it shows that
    // the start page was loaded a second time.
    EXPECT_EQ(observed.hostile_reports[hostile]["again"], true) << hostile;
    // Turns the case back into its window number: "about:blank replace" is at index 5, so the log
    // must contain "window hostile-5 refused a navigation to about:blank". The string_view makes
    // the search compare text instead of pointers.
    const auto index = std::find(std::begin(HOSTILE_CASES), std::end(HOSTILE_CASES), std::string_view(hostile)) -
                       std::begin(HOSTILE_CASES);
    const std::string address = std::string(hostile).starts_with("about:blank") ? "about:blank" : "about:srcdoc";
    EXPECT_NE(log.find("window hostile-" + std::to_string(index) + " refused a navigation to " + address),
              std::string::npos)
        << hostile;
  }

  // Every raw message answered, with a refusal where it could not be read.
  const Json& raw = observed.raw_report;
  ASSERT_TRUE(raw.is_object()) << raw.dump();
  // The inner quotes belong to the expected value, because the port delivers its answer as JSON
  // text and an error is a JSON string.
  const std::string not_json = "\"Command call is not valid JSON text\"";
  const std::string too_deep = "\"Command call nested too deeply: more than 128 levels of arrays and objects\"";
  // The last entry is both too deep and never closed, yet the depth message is expected, so the
  // depth has to be noticed before the text is found to be incomplete.
  const std::pair<const char*, std::string> refused[] = {
      {"lone high surrogate in the name", not_json},
      {"lone low surrogate in the name", not_json},
      {"lone high surrogate in the arguments", not_json},
      {"lone low surrogate in the arguments", not_json},
      {"100,000 nested arrays then a key", too_deep},
      {"1,000,000 opening brackets", too_deep},
  };
  for (const auto& [name, text] : refused) {
    // A message that was never answered is null here, and the assertion stops before its fields
    // are read.
    ASSERT_TRUE(raw[name].is_object()) << name;
    EXPECT_EQ(raw[name]["ok"], false) << name;
    EXPECT_EQ(raw[name]["text"], text) << name;
  }
  // For real unpaired code units an answer is enough; whether it accepts or refuses the call is
  // left open.
  for (const char* name : {"unescaped lone surrogate in the name", "unescaped lone surrogate in the arguments"}) {
    EXPECT_TRUE(raw[name].is_object()) << name << " unanswered";
  }
}

}  // namespace
}  // namespace velorin::desktop
