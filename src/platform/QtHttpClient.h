#pragma once

#include "update/HttpClient.h"

#include <QObject>

#include <atomic>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// HTTP GET on QNetworkAccessManager: no cache, no cookies, a 60-second time-out, bodies up to
// kMaxBodyBytes. The asynchronous request runs on the thread that owns the client (the main thread);
// the synchronous one on a private manager and event loop of the calling thread.
class QtHttpClient : public QObject, public HttpClient {
  Q_OBJECT
public:
  explicit QtHttpClient(QObject* parent = nullptr);
  ~QtHttpClient() override;

  void getAsync(const std::string& url, std::function<void(const HttpResponse&)> done) override;
  HttpResponse getSync(const std::string& url, const std::function<bool()>& cancelled) override;

  static QNetworkRequest makeRequest(const std::string& url);

  // The most body bytes any request of this client has held at once, in its own buffer and the
  // reply's together.
  qint64 mostBodyBytesHeld() const { return m_mostBodyBytesHeld; }

private:
  struct Body;
  // Collects the reply's body as it arrives and aborts the reply once the body outgrows the limit.
  std::shared_ptr<Body> collectBody(QNetworkReply* reply);
  HttpResponse responseOf(QNetworkReply* reply, Body& body);
  void noteBodyBytesHeld(qint64 held);

  QNetworkAccessManager* m_manager;
  std::atomic<qint64> m_mostBodyBytesHeld{0};
};
