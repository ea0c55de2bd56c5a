#include "platform/QtHttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kCancelPollMs = 100;

HttpResponse responseOf(QNetworkReply* reply) {
  HttpResponse response;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // A reply without an HTTP status never reached the service.
  if (!status.isValid())
    return response;
  response.received = true;
  response.status = status.toInt();
  const QByteArray body = reply->readAll();
  response.body.assign(body.constData(), static_cast<std::size_t>(body.size()));
  return response;
}

} // namespace

QtHttpClient::QtHttpClient(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this)) {}

QtHttpClient::~QtHttpClient() = default;

QNetworkRequest QtHttpClient::makeRequest(const std::string& url) {
  // The address arrives escaped already; QUrl must not escape it a second time.
  QNetworkRequest request(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setRawHeader("Cache-Control", "no-cache");
  request.setTransferTimeout(kTimeoutSeconds * 1000);
  return request;
}

void QtHttpClient::getAsync(const std::string& url, std::function<void(const HttpResponse&)> done) {
  QNetworkReply* reply = m_manager->get(makeRequest(url));
  connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
    reply->deleteLater();
    done(responseOf(reply));
  });
}

HttpResponse QtHttpClient::getSync(const std::string& url, const std::function<bool()>& cancelled) {
  QNetworkAccessManager manager;
  QEventLoop loop;
  QNetworkReply* reply = manager.get(makeRequest(url));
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
  HttpResponse response = (cancelled && cancelled()) ? HttpResponse{} : responseOf(reply);
  delete reply;
  return response;
}
