/*
 * Runs HTTP GET requests on QNetworkAccessManager and turns each reply into an HttpResponse.
 * collectBody gathers the body as it arrives and aborts the reply once the declared length or the
 * data pass the cap. responseOf then reads whatever is left. It marks the response received only
 * when the reply has an HTTP status and its body fits. getAsync uses the client's own manager and
 * calls back on finished. getSync runs a private event loop that also polls a cancel check. The
 * most body bytes held by any request are tracked atomically.
 */
#include "platform/QtHttpClient.h"

#include "util/Log.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// The interval at which getSync polls the cancel check, so a cancel takes effect within about this
// many milliseconds.
constexpr int kCancelPollMs = 100;
constexpr qint64 kMaxBody = static_cast<qint64>(HttpClient::kMaxBodyBytes);

} // namespace

// Shared by the reply's signal handlers and responseOf. After a refusal, tooLarge stays set and no
// more bytes are kept.
struct QtHttpClient::Body {
  QByteArray bytes;
  bool tooLarge = false;
};

QtHttpClient::QtHttpClient(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this)) {}

QtHttpClient::~QtHttpClient() = default;

QNetworkRequest QtHttpClient::makeRequest(const std::string& url) {
  // The address arrives escaped already; QUrl must not escape it a second time.
  QNetworkRequest request(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode));
  // Each request goes to the network, is never stored in the cache, and neither sends nor keeps
  // cookies.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setRawHeader("Cache-Control", "no-cache");
  request.setTransferTimeout(kTimeoutSeconds * 1000);
  return request;
}

std::shared_ptr<QtHttpClient::Body> QtHttpClient::collectBody(QNetworkReply* reply) {
  auto body = std::make_shared<Body>();
  // Without a bound the reply buffers whatever the network delivers before anyone reads it.
  reply->setReadBufferSize(kMaxBody + 1);
  // abort makes the reply finish, and responseOf then sees tooLarge and returns an empty response.
  auto refuse = [this, reply, body] {
    body->tooLarge = true;
    body->bytes.clear();
    logLine("Update check: reply body longer than " + std::to_string(kMaxBody) + " bytes refused");
    reply->abort();
  };
  // Checks the declared length as soon as the headers arrive, so an oversized body can be refused
  // before any of it is read.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuse] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > kMaxBody)
      refuse();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply, body, refuse] {
    if (body->tooLarge)
      return;
    noteBodyBytesHeld(body->bytes.size() + reply->bytesAvailable());
    // Reads at most one byte past the limit. With a limit of 100 and 60 bytes already held, up to
    // 41 more are read, and reaching 101 proves the body is too long.
    body->bytes += reply->read(kMaxBody + 1 - body->bytes.size());
    if (body->bytes.size() > kMaxBody)
      refuse();
  });
  return body;
}

// Keeps a lock-free maximum: a failed compare_exchange_weak reloads most, and the loop stops once
// held is no longer larger or the store succeeds.
void QtHttpClient::noteBodyBytesHeld(qint64 held) {
  qint64 most = m_mostBodyBytesHeld.load();
  while (held > most && !m_mostBodyBytesHeld.compare_exchange_weak(most, held)) {
  }
}

HttpResponse QtHttpClient::responseOf(QNetworkReply* reply, Body& body) {
  HttpResponse response;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // A reply without an HTTP status never reached the service.
  if (!status.isValid() || body.tooLarge)
    return response;
  // Bytes may still wait in the reply when it finishes, so they are read here under the same
  // bound.
  noteBodyBytesHeld(body.bytes.size() + reply->bytesAvailable());
  body.bytes += reply->read(kMaxBody + 1 - body.bytes.size());
  if (body.bytes.size() > kMaxBody)
    return response;
  response.received = true;
  response.status = status.toInt();
  response.body.assign(body.bytes.constData(), static_cast<std::size_t>(body.bytes.size()));
  return response;
}

void QtHttpClient::getAsync(const std::string& url, std::function<void(const HttpResponse&)> done) {
  QNetworkReply* reply = m_manager->get(makeRequest(url));
  auto body = collectBody(reply);
  connect(reply, &QNetworkReply::finished, this, [this, reply, body, done = std::move(done)]() mutable {
    // deleteLater keeps the reply alive until control returns to the event loop, so responseOf can
    // still read it below.
    reply->deleteLater();
    // Moving the callback out and clearing done means the lambda no longer owns what the callback
    // captured.
    std::function<void(const HttpResponse&)> callback = std::move(done);
    done = nullptr;
    callback(responseOf(reply, *body));
    // The callback may hold the last owner of this client. Released with the reply's connection, it
    // would delete the manager, and with it this reply, while the reply is being deleted.
    QMetaObject::invokeMethod(
        this, [spent = std::move(callback)] {}, Qt::QueuedConnection);
  });
}

// Blocks the calling thread on its own manager and event loop, so it does not depend on the
// client's thread.
HttpResponse QtHttpClient::getSync(const std::string& url, const std::function<bool()>& cancelled) {
  QNetworkAccessManager manager;
  QEventLoop loop;
  QNetworkReply* reply = manager.get(makeRequest(url));
  auto body = collectBody(reply);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (cancelled && cancelled())
      reply->abort();
  });
  poll.start(kCancelPollMs);
  if (!reply->isFinished())
    loop.exec();
  poll.stop();
  // A cancel seen after the loop wins, so the caller gets an empty response even if data arrived.
  HttpResponse response = (cancelled && cancelled()) ? HttpResponse{} : responseOf(reply, *body);
  delete reply;
  return response;
}
