#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>
#include <map>

// A one-request-per-connection HTTP server on the loopback address that answers from a script and
// keeps every request head it received.
class LoopbackHttpServer : public QObject {
public:
  struct Answer {
    int status;
    QByteArray body;
    bool withLength = true; // false: no Content-Length, the end of the connection ends the body
  };

  explicit LoopbackHttpServer(std::deque<Answer> script = {}) : m_script(std::move(script)) {
    // No port is given, so the system picks a free one; host() reads it back from serverPort.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection())
        serve(socket);
    });
  }

  QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
  const QList<QByteArray>& requests() const { return m_requests; }
  void answerNext(Answer answer) { m_script.push_back(std::move(answer)); }

private:
  void serve(QTcpSocket* socket) {
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      QByteArray& head = m_pending[socket];
      head += socket->readAll();
      // Only the head is awaited: nothing waits for a request body, and any body bytes that came
      // in the same reads are kept as part of the stored head.
      if (!head.contains("\r\n\r\n"))
        return;
      m_requests.append(head);
      const Answer answer = m_script.empty() ? Answer{503, "busy"} : m_script.front();
      if (!m_script.empty())
        m_script.pop_front();
      const QByteArray length = answer.withLength
                                    ? "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n"
                                    : QByteArray();
      socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nSet-Cookie: sid=1; Path=/\r\n" +
                    length + "Connection: close\r\n\r\n" + answer.body);
      socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

  QTcpServer m_server;
  std::deque<Answer> m_script;
  QList<QByteArray> m_requests;
  std::map<QTcpSocket*, QByteArray> m_pending;
};
