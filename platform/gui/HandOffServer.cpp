// Listener of the hand-off socket over QLocalServer, with the peer's user id checked by the kernel.
#include "platform/gui/HandOffServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include "platform/HandOff.h"

namespace vx::platform {

namespace {

// Each accepted connection is aborted this long after it is taken, whether or not a whole message
// has arrived by then.
constexpr int kPeerTimeoutMs = 2000;
// A partly received message is kept as a property on the socket itself between readyRead calls, so
// no map from socket to buffer is needed.
constexpr char kBufferProperty[] = "vxHandOffBuffer";

// The kernel reports the credentials of the peer process as they were at connect time. Any failure
// counts as a foreign user: no descriptor, a getsockopt error, or an answer of the wrong size.
bool PeerIsSameUser(QLocalSocket* socket) {
  ucred cred{};
  socklen_t len = sizeof cred;
  int fd = static_cast<int>(socket->socketDescriptor());
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return false;
  }
  return cred.uid == geteuid();
}

}  // namespace

HandOffServer::HandOffServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  // Restricts the socket file to its owner; the kernel credential check in OnNewConnection still
  // applies on top of this.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &HandOffServer::OnNewConnection);
}

HandOffServer::~HandOffServer() {
  Close();
}

bool HandOffServer::Listen(const std::filesystem::path& path, QString* error) {
  QString name = QString::fromStdString(path.string());
  // Deletes a socket file left behind, or listen would fail because the name is taken.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) {
    if (error) {
      *error = server_->errorString();
    }
    return false;
  }
  return true;
}

void HandOffServer::Close() {
  if (server_->isListening()) {
    server_->close();  // also removes the socket file
  }
}

bool HandOffServer::IsListening() const {
  return server_->isListening();
}

void HandOffServer::OnNewConnection() {
  // Drains every pending connection, since several may queue up before this slot runs.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!PeerIsSameUser(socket)) {
      ++refused_;
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // The timer's context is the socket, so the abort never runs once the socket has been deleted.
    QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    // Bytes that arrived before readyRead was connected would otherwise wait for a signal that may
    // never come.
    if (socket->bytesAvailable() > 0) {
      OnReadyRead(socket);
    }
  }
}

void HandOffServer::OnReadyRead(QLocalSocket* socket) {
  QByteArray buffer = socket->property(kBufferProperty).toByteArray();
  buffer += socket->readAll();
  if (buffer.size() < 4) {
    socket->setProperty(kBufferProperty, buffer);
    return;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(buffer.constData());
  // The length is 32-bit little-endian. For example, bytes 05 00 00 00 announce five bytes of
  // text, so a complete frame is 9 bytes.
  uint32_t size = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  // A size over the limit, or more bytes than one frame holds, drops the peer with no reply.
  if (size > kHandOffMaxMessage || static_cast<uint64_t>(buffer.size()) > 4ull + size) {
    socket->abort();
    return;
  }
  if (static_cast<uint64_t>(buffer.size()) < 4ull + size) {
    socket->setProperty(kBufferProperty, buffer);
    return;
  }
  QByteArray text = buffer.mid(4);
  socket->setProperty(kBufferProperty, QByteArray());
  // Stops any later bytes on this socket from being treated as a new message.
  disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
  const char reply = static_cast<char>(kHandOffReply);
  socket->write(&reply, 1);
  socket->flush();
  socket->disconnectFromServer();
  // The sender goes on as soon as it has the reply; the text is obeyed afterwards.
  QMetaObject::invokeMethod(
      this, [this, text] { emit Received(text); }, Qt::QueuedConnection);
}

}  // namespace vx::platform
