// Receiving side of the hand-off: the running instance's listener on its per-user socket.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <filesystem>

class QLocalServer;
class QLocalSocket;

namespace vx::platform {

// Accepts only peers running under this process's user id (SO_PEERCRED), reads one length-prefixed
// message of at most kHandOffMaxMessage bytes, replies with one byte at once and only then, from the
// event loop, emits Received. A peer that sends too much, sends something malformed or takes longer
// than a few seconds is dropped without a reply. GUI thread only.
class HandOffServer : public QObject {
  Q_OBJECT

 public:
  explicit HandOffServer(QObject* parent = nullptr);
  ~HandOffServer() override;

  // The caller holds the single-instance lock, so a socket file already there was left by an
  // instance that died; it is replaced.
  bool Listen(const std::filesystem::path& path, QString* error = nullptr);
  void Close();
  bool IsListening() const;

  // Connections that were dropped for a foreign user id (for tests and diagnostics).
  int RefusedPeers() const { return refused_; }

 signals:
  void Received(const QByteArray& text);

 private:
  void OnNewConnection();
  void OnReadyRead(QLocalSocket* socket);

  QLocalServer* server_;
  int refused_ = 0;
};

}  // namespace vx::platform
