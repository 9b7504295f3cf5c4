// One running instance per application identifier: the first start listens on a local socket named after
// the identifier; a later start connects, hands over its arguments and working folder, and ends with 0.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <filesystem>
#include <memory>

#include <unistd.h>

#include "desktop/plugins.h"
#include "desktop/qt/qt_app.h"
#include "logging/log.h"
#include "platform/environment.h"

namespace velorin::desktop {
namespace {

constexpr int CONNECT_TIMEOUT_MS = 1000;
constexpr int HAND_OVER_TIMEOUT_MS = 3000;
constexpr std::size_t SOCKET_PATH_LIMIT = 100;  // the system's limit on local socket paths is 108 bytes
constexpr qint64 MESSAGE_LIMIT = 1 << 20;

// The claim lives beside the user's data, so two users (or two test sessions with their own data
// folders) each run their own instance.
QString server_name(const std::string& identifier) {
  std::filesystem::path path = platform::velorin_data_dir() / (identifier + ".instance");
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  if (path.string().size() <= SOCKET_PATH_LIMIT) return QString::fromStdString(path.string());
  return QString::fromStdString(identifier + "-" + std::to_string(::getuid()));
}

struct HandOver {
  std::vector<std::string> arguments;
  std::string working_folder;
};

std::optional<HandOver> parse_hand_over(const QByteArray& bytes) {
  auto json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (!json.is_object() || !json.contains("args") || !json["args"].is_array() || !json.contains("cwd") ||
      !json["cwd"].is_string()) {
    return std::nullopt;
  }
  HandOver hand_over;
  for (const auto& argument : json["args"]) {
    if (!argument.is_string()) return std::nullopt;
    hand_over.arguments.push_back(argument.get<std::string>());
  }
  hand_over.working_folder = json["cwd"].get<std::string>();
  return hand_over;
}

QByteArray hand_over_message() {
  Json args = Json::array();
  for (const auto& argument : QCoreApplication::arguments()) args.push_back(argument.toStdString());
  Json message = {{"args", args}, {"cwd", QDir::currentPath().toStdString()}};
  return QByteArray::fromStdString(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Answers true when a running instance took the hand-over.
bool hand_over_to_running_instance(const QString& name) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) return false;
  socket.write(hand_over_message());
  socket.flush();
  while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(HAND_OVER_TIMEOUT_MS)) {
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(HAND_OVER_TIMEOUT_MS);
  return true;
}

class InstanceClaim {
 public:
  InstanceClaim(std::weak_ptr<App> app, SecondInstanceHandler handler)
      : app_(std::move(app)), handler_(std::move(handler)) {}

  base::Status listen(const QString& name) {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
      // Nothing answered the connection, so what is left is the claim of an instance that ended.
      QLocalServer::removeServer(name);
      if (!server_->listen(name)) return base::fail("cannot claim the single instance: " + server_->errorString().toStdString());
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, [this] { accept(); });
    return base::done();
  }

 private:
  void accept() {
    while (auto* socket = server_->nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QLocalSocket::readyRead, [socket, buffer] {
        buffer->append(socket->readAll());
        if (buffer->size() > MESSAGE_LIMIT) socket->abort();
      });
      QObject::connect(socket, &QLocalSocket::disconnected, [this, socket, buffer] {
        buffer->append(socket->readAll());
        socket->deleteLater();
        auto hand_over = parse_hand_over(*buffer);
        if (!hand_over) {
          (void)logging::write_log("WARN", "A second start sent an unreadable hand-over; it was ignored.");
          return;
        }
        if (auto app = app_.lock()) handler_(app, hand_over->arguments, hand_over->working_folder);
      });
    }
  }

  std::weak_ptr<App> app_;
  SecondInstanceHandler handler_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace

Plugin single_instance_plugin(SecondInstanceHandler on_second_instance) {
  auto claim = std::make_shared<std::unique_ptr<InstanceClaim>>();
  Plugin plugin;
  plugin.name = "single-instance";
  plugin.initialize = [claim, on_second_instance](const AppHandle& app) -> base::Status {
    auto* qt_app = dynamic_cast<qt::QtApp*>(app.get());
    if (!qt_app) return base::fail("the single-instance plugin needs the Qt application");
    const QString name = server_name(qt_app->identity().identifier);
    if (hand_over_to_running_instance(name)) {
      app->exit(0);
      return base::done();
    }
    *claim = std::make_unique<InstanceClaim>(app, on_second_instance);
    return (*claim)->listen(name);
  };
  // Releasing the claim lets the next start become the running instance.
  plugin.on_exit = [claim] { claim->reset(); };
  return plugin;
}

}  // namespace velorin::desktop
