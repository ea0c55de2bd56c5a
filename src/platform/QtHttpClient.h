#pragma once

#include "update/HttpClient.h"

#include <QObject>

class QNetworkAccessManager;
class QNetworkRequest;

// HTTP GET on QNetworkAccessManager: no cache, no cookies, a 60-second time-out. The asynchronous
// request runs on the thread that owns the client (the main thread); the synchronous one on a
// private manager and event loop of the calling thread.
class QtHttpClient : public QObject, public HttpClient {
  Q_OBJECT
public:
  explicit QtHttpClient(QObject* parent = nullptr);
  ~QtHttpClient() override;

  void getAsync(const std::string& url, std::function<void(const HttpResponse&)> done) override;
  HttpResponse getSync(const std::string& url, const std::function<bool()>& cancelled) override;

  static QNetworkRequest makeRequest(const std::string& url);

private:
  QNetworkAccessManager* m_manager;
};
