// One running instance per application identifier: the first start listens on a local socket named after
// the identifier; a later start connects, hands over its arguments and working folder, waits for the
// running instance to say it took them, and ends with 0 (or with 1 and a line on standard error when it
// never did). Claims are serialised by a lock file beside the socket, so two starts at once never both
// listen (and a start never removes the socket of an instance that is still starting). Both ends check
// that the peer runs as the same user. The running instance serves a few hand-overs at a time, tells any
// connection beyond those that it is busy and closes it at once, and drops one that has not completed
// within HAND_OVER_TIMEOUT_MS, so a process holding many connections open costs it neither memory nor the
// next real hand-over for long.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/hand_over.h"
#include "desktop/plugins.h"
#include "desktop/qt/qt_app.h"
#include "logging/log.h"
#include "platform/environment.h"

namespace velorin::desktop {
namespace {

constexpr int CONNECT_TIMEOUT_MS = 1000;
constexpr int HAND_OVER_TIMEOUT_MS = 3000;
// The running side answers as soon as its UI thread has passed the message on.
constexpr auto ANSWER_TIMEOUT = std::chrono::seconds(5);
constexpr int HAND_OVERS_AT_ONCE = 4;
constexpr std::size_t SOCKET_PATH_LIMIT = 100;  // the system's limit on local socket paths is 108 bytes

constexpr auto LOCK_TIMEOUT = std::chrono::seconds(10);

// A folder that exists, is not a link, belongs to this user and only this user can open.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Where the claim goes when the data folder's path is too long for a socket: the user's runtime folder,
// or else a private folder of ours in the temporary folder.
base::Result<std::filesystem::path> private_runtime_folder(const std::string& identifier) {
  if (auto runtime = platform::environment_variable("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::filesystem::path folder(*runtime);
    if (folder.is_absolute() && is_private_folder(folder)) return folder;
  }
  std::filesystem::path folder = platform::temporary_dir() / (identifier + "-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::fail("cannot make the folder " + folder.string() + ": " + std::strerror(errno));
  }
  if (!is_private_folder(folder)) return base::fail("the folder " + folder.string() + " is not this user's alone");
  return folder;
}

// The claim lives beside the user's data, so two users (or two test sessions with their own data
// folders) each run their own instance.
base::Result<std::filesystem::path> socket_path(const std::string& identifier) {
  std::filesystem::path path = platform::velorin_data_dir() / (identifier + ".instance");
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  if (path.string().size() <= SOCKET_PATH_LIMIT) return path;
  auto folder = private_runtime_folder(identifier);
  if (!folder) return base::fail(folder.error());
  path = *folder / (identifier + ".instance");
  if (path.string().size() > SOCKET_PATH_LIMIT) return base::fail("no folder for the single-instance socket is short enough");
  return path;
}

// Whether the process at the other end of a connected local socket runs as this user.
bool peer_is_this_user(qintptr descriptor) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

// Holds the claim lock (flock on a file beside the socket) for as long as it lives.
class ClaimLock {
 public:
  static base::Result<std::unique_ptr<ClaimLock>> take(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return base::fail("cannot open the single-instance lock " + path.string() + ": " + std::strerror(errno));
    auto lock = std::unique_ptr<ClaimLock>(new ClaimLock(fd));
    const auto deadline = std::chrono::steady_clock::now() + LOCK_TIMEOUT;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        return base::fail("cannot take the single-instance lock " + path.string());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lock;
  }
  ~ClaimLock() { ::close(fd_); }  // closing releases the lock
  ClaimLock(const ClaimLock&) = delete;
  ClaimLock& operator=(const ClaimLock&) = delete;

 private:
  explicit ClaimLock(int fd) : fd_(fd) {}
  int fd_;
};

QByteArray hand_over_message() {
  HandOver hand_over;
  for (const auto& argument : QCoreApplication::arguments()) hand_over.arguments.push_back(argument.toStdString());
  hand_over.working_folder = QDir::currentPath().toStdString();
  return QByteArray::fromStdString(write_hand_over(hand_over));
}

// One attempt: connect, send the message, wait for the answer.
HandOverAttempt hand_over_once(const QString& name, const QByteArray& message) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) return HandOverAttempt::nobody_listens;
  if (!peer_is_this_user(socket.socketDescriptor())) {
    socket.abort();
    return HandOverAttempt::another_user;
  }
  socket.write(message);
  QByteArray received;
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + ANSWER_TIMEOUT;
  // Only what is there: a read of a closed socket says so in a warning.
  auto take = [&] {
    if (socket.bytesAvailable() > 0) received += socket.readAll();
  };
  while (!received.contains(HAND_OVER_END)) {
    take();
    if (received.contains(HAND_OVER_END)) break;
    if (socket.state() != QLocalSocket::ConnectedState) {
      closed = true;
      break;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    const int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    if (wait <= 0) break;
    const bool progressed = socket.bytesToWrite() > 0 ? socket.waitForBytesWritten(wait) : socket.waitForReadyRead(wait);
    // A wait that fails with the connection still up (an error it reports later) is not spun on.
    if (!progressed && socket.state() == QLocalSocket::ConnectedState) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  take();
  socket.abort();
  const std::string_view answer(received.constData(), static_cast<std::size_t>(received.size()));
  return read_hand_over_answer(answer, closed);
}

class InstanceClaim {
 public:
  InstanceClaim(std::weak_ptr<App> app, SecondInstanceHandler handler)
      : app_(std::move(app)), handler_(std::move(handler)) {}

  base::Status listen(const QString& name) {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Under the claim lock nothing answered the connection, so what is left is the socket of an
    // instance that ended.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) return base::fail("cannot claim the single instance: " + server_->errorString().toStdString());
    QObject::connect(server_.get(), &QLocalServer::newConnection, [this] { accept(); });
    return base::done();
  }

 private:
  void accept() {
    while (auto* socket = server_->nextPendingConnection()) {
      if (!peer_is_this_user(socket->socketDescriptor())) {
        (void)logging::write_log("WARN", "A process of another user reached the single-instance socket; it was ignored.");
        drop(socket);
        continue;
      }
      if (serving_ >= HAND_OVERS_AT_ONCE) {
        if (!refusing_) {
          (void)logging::write_log("WARN", "More hand-overs reached the single-instance socket than the " +
                                               std::to_string(HAND_OVERS_AT_ONCE) +
                                               " it serves at once; the others were told it is busy.");
          refusing_ = true;
        }
        // Said before the close, so a second start tries again instead of taking the close for an answer.
        socket->write(HAND_OVER_BUSY.data(), static_cast<qint64>(HAND_OVER_BUSY.size()));
        socket->flush();
        drop(socket);
        continue;
      }
      serve(socket);
    }
  }

  void serve(QLocalSocket* socket) {
    ++serving_;
    // The server as context: the sockets it still holds when it goes are deleted with it, unheard.
    QObject::connect(socket, &QObject::destroyed, server_.get(), [this] {
      if (--serving_ < HAND_OVERS_AT_ONCE) refusing_ = false;
    });
    struct HandOverState {
      QByteArray buffer;
      bool done = false;  // read, refused or dropped: nothing more is read
    };
    auto state = std::make_shared<HandOverState>();
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, socket, [socket, state] {
      (void)logging::write_log("WARN", "A hand-over did not complete within " + std::to_string(HAND_OVER_TIMEOUT_MS / 1000) +
                                           " s; it was dropped.");
      state->done = true;
      drop(socket);
    });
    deadline->start(HAND_OVER_TIMEOUT_MS);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, state, deadline] {
      if (state->done) return;
      state->buffer.append(socket->readAll());
      const qsizetype end = state->buffer.indexOf(HAND_OVER_END);
      if (end < 0) {
        if (static_cast<std::size_t>(state->buffer.size()) > HAND_OVER_BYTE_LIMIT) {
          (void)logging::write_log("WARN", "A second start sent an unreadable hand-over; it was ignored.");
          state->done = true;
          drop(socket);
        }
        return;
      }
      state->done = true;
      deadline->stop();
      const bool passed = pass_on(std::string_view(state->buffer.constData(), static_cast<std::size_t>(end + 1)));
      state->buffer.clear();
      if (!passed) return drop(socket);
      // The answer comes only now that the running window has been told: the second start may end with 0.
      socket->write(HAND_OVER_TAKEN.data(), static_cast<qint64>(HAND_OVER_TAKEN.size()));
      socket->flush();
      socket->disconnectFromServer();
    });
    QObject::connect(socket, &QLocalSocket::disconnected, server_.get(), [this, socket, state] {
      socket->deleteLater();
      if (state->done) return;
      state->done = true;
      if (socket->bytesAvailable() > 0) state->buffer.append(socket->readAll());
      if (state->buffer.isEmpty()) {
        (void)logging::write_log("WARN", "A connection to the single-instance socket closed before it sent a hand-over; "
                                         "it was ignored.");
        return;
      }
      // A second start of an earlier version ends its message with the close.
      (void)pass_on(std::string_view(state->buffer.constData(), static_cast<std::size_t>(state->buffer.size())));
      state->buffer.clear();
    });
  }

  // Hands a message to the program; false when it is unreadable (said in the log) or the program is going.
  bool pass_on(std::string_view message) {
    auto hand_over = parse_hand_over(message);
    if (!hand_over) {
      (void)logging::write_log("WARN", "A second start sent an unreadable hand-over; it was ignored.");
      return false;
    }
    auto app = app_.lock();
    if (!app) return false;
    handler_(app, hand_over->arguments, hand_over->working_folder);
    return true;
  }

  static void drop(QLocalSocket* socket) {
    socket->abort();
    socket->deleteLater();
  }

  std::weak_ptr<App> app_;
  SecondInstanceHandler handler_;
  int serving_ = 0;        // hand-overs being received now
  bool refusing_ = false;  // the refusal of the others has been logged
  std::unique_ptr<QLocalServer> server_;  // last: its sockets still use the members above as they go
};

}  // namespace

Plugin single_instance_plugin(SecondInstanceHandler on_second_instance) {
  auto claim = std::make_shared<std::unique_ptr<InstanceClaim>>();
  Plugin plugin;
  plugin.name = "single-instance";
  plugin.initialize = [claim, on_second_instance](const AppHandle& app) -> base::Status {
    auto* qt_app = dynamic_cast<qt::QtApp*>(app.get());
    if (!qt_app) return base::fail("the single-instance plugin needs the Qt application");
    auto path = socket_path(qt_app->identity().identifier);
    if (!path) return base::fail("cannot claim the single instance: " + path.error());
    auto lock = ClaimLock::take(path->string() + ".lock");
    if (!lock) return base::fail(lock.error());
    const QString name = QString::fromStdString(path->string());
    const QByteArray message = hand_over_message();
    const SecondStart start = hand_over_with_retries([&] { return hand_over_once(name, message); },
                                                     [] { std::this_thread::sleep_for(HAND_OVER_RETRY_PAUSE); });
    switch (start.end) {
      case SecondStart::End::handed_over:
        app->exit(0);
        return base::done();
      case SecondStart::End::not_answered:
        // Never a second program beside the first: this start ends, and says why.
        std::fprintf(stderr, "%s\n", not_answered_line(start).c_str());
        std::fflush(stderr);
        app->exit(*second_start_exit_code(start));
        return base::done();
      case SecondStart::End::another_user:
        return base::fail("cannot claim the single instance: " + path->string() + " belongs to another user");
      case SecondStart::End::become_instance:
        break;
    }
    *claim = std::make_unique<InstanceClaim>(app, on_second_instance);
    return (*claim)->listen(name);
  };
  // Releasing the claim lets the next start become the running instance.
  plugin.on_exit = [claim] { claim->reset(); };
  return plugin;
}

}  // namespace velorin::desktop
