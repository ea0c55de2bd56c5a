/*
 * Tests the Qt HTTP client with a loopback server. The update check must send a fixed query
 * without cookies, retry server errors on worker threads until a 200 arrives, and give up without
 * retry when nothing listens. Results reach the test through the event center's observer, which
 * collects them under a mutex. Further tests check that a callback holding the last owner ends the
 * client cleanly, and that bodies over the size limit are refused without being kept, for sync and
 * async calls with and without a length.
 */
#include "platform/QtHttpClient.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "support/FixedSystemInfo.h"
#include "ui/LoopbackHttpServer.h"
#include "ui/UiTestSupport.h"
#include "update/UpdateCheck.h"
#include "util/Platform.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

class UpgradeOverHttp : public ::testing::Test {
protected:
  void SetUp() override {
    // The trailing newline is kept on purpose: the expected query below shows it escaped as %0A.
    info.osVersion = "12\n";
    Platform::setSystemInfo(&info);
    observer = center.addObserver(EventName::UpgradeResult, [this](const EventPayload& payload) {
      std::lock_guard<std::mutex> lock(mutex);
      // A missing status is stored as -1 and a missing URL as a fixed placeholder, so a malformed
      // payload shows up in the comparison.
      results.push_back({static_cast<int>(payload.integer(EventKey::Status).value_or(-1)),
                         payload.text(EventKey::Url).value_or("<none>")});
    });
  }
  void TearDown() override {
    // Retry threads are stopped before the system info is cleared, so none of them is still
    // running once it is gone.
    retries->stop(10000);
    Platform::setSystemInfo(nullptr);
  }

  std::shared_ptr<UpdateCheck> checker(const QString& host) {
    UpdateCheck::Environment env;
    env.http = http;
    env.host = host.toStdString();
    env.userHandle = [] { return std::string("alice.b"); };
    // A sleep that does nothing lets retries follow each other at once.
    env.sleep = [](unsigned) {};
    env.retries = retries;
    env.center = &center;
    return UpdateCheck::create(env);
  }

  std::size_t resultCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return results.size();
  }

  FixedSystemInfo info;
  EventCenter center;
  EventObserver observer;
  std::shared_ptr<QtHttpClient> http = std::make_shared<QtHttpClient>();
  std::shared_ptr<UpdateRetryControl> retries = std::make_shared<UpdateRetryControl>();
  std::mutex mutex;
  std::vector<UpgradeReply> results;
};

TEST_F(UpgradeOverHttp, SendsTheExactQueryWithoutCookiesAndPostsTheAnswer) {
  LoopbackHttpServer server({{200, "08,http://dl.example/new"}, {200, "00"}});
  checker(server.host())->doUpgrade_Async();
  ASSERT_TRUE(waitUntil([&] { return resultCount() == 1; }, 10000));
  // A second check on the same client: the cookie the service set must not come back.
  checker(server.host())->doUpgrade_Async();
  ASSERT_TRUE(waitUntil([&] { return resultCount() == 2; }, 10000));

  ASSERT_EQ(server.requests().size(), 2);
  for (const QByteArray& head : server.requests()) {
    EXPECT_TRUE(head.startsWith("GET /sys/macup.php?v=1.0&lan=en&&FP=0&OSX=12%0A&s=alice.b HTTP/1.1\r\n"))
        << head.toStdString();
    EXPECT_FALSE(head.toLower().contains("\r\ncookie:")) << head.toStdString();
  }
  EXPECT_EQ(results, (std::vector<UpgradeReply>{{1, "http://dl.example/new"}, {0, ""}}));
}

TEST_F(UpgradeOverHttp, ServerErrorsAreRetriedOnWorkerThreadsUntilA200Arrives) {
  LoopbackHttpServer server({{500, "00"}, {500, "08,http://x/"}, {404, ""}, {200, "09,http://dl.example/m"}});
  auto check = checker(server.host());
  check->doUpgrade_Async();

  // Four queued answers, three of them errors, must give one posted result; the server sees all
  // four requests.
  ASSERT_TRUE(waitUntil([&] { return resultCount() == 1; }, 20000));
  EXPECT_EQ(check->statusCode(), 500);
  ASSERT_EQ(server.requests().size(), 4);
  for (const QByteArray& head : server.requests())
    EXPECT_TRUE(head.startsWith("GET /sys/macup.php?v=1.0&lan=en&&FP=0&OSX=12%0A&s=alice.b "))
        << head.toStdString();
  // Bodies of error answers are never read as replies.
  EXPECT_EQ(results, (std::vector<UpgradeReply>{{2, "http://dl.example/m"}}));
}

TEST_F(UpgradeOverHttp, NoServiceListeningEndsTheFirstCheckWithoutRetry) {
  QTcpServer closed;
  // Listening and then closing yields a local port that nothing is bound to, so the connect is
  // refused.
  closed.listen(QHostAddress::LocalHost);
  const QString host = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
  closed.close();

  bool answered = false;
  HttpResponse response;
  http->getAsync(UpdateCheck::buildRequestUrl(host.toStdString(), "1.0", "12\n", "a"),
                 [&](const HttpResponse& r) {
                   answered = true;
                   response = r;
                 });
  ASSERT_TRUE(waitUntil([&] { return answered; }, 10000));
  EXPECT_FALSE(response.received);

  checker(host)->doUpgrade_Async();
  spinEventLoop(300);
  // A refused connection must leave no retry thread running and post no result.
  EXPECT_EQ(retries->runningThreads(), 0u);
  EXPECT_EQ(resultCount(), 0u);
}

// An update check keeps the client alive through its callback; when the answer comes after every
// other owner has let go, releasing the callback must not delete the manager from inside its reply.
TEST(QtHttpClientLifetime, ACallbackHoldingTheLastOwnerEndsTheClientCleanly) {
  LoopbackHttpServer server({{200, "answer", true}});
  auto http = std::make_shared<QtHttpClient>();
  std::weak_ptr<QtHttpClient> watch = http;
  bool answered = false;
  HttpResponse response;
  http->getAsync("http://" + server.host().toStdString() + "/sys/macup.php",
                 [&answered, &response, keep = http](const HttpResponse& r) {
                   answered = true;
                   response = r;
                 });
  http.reset();
  ASSERT_FALSE(watch.expired());
  ASSERT_TRUE(waitUntil([&] { return answered; }, 10000));
  EXPECT_TRUE(response.received);
  EXPECT_EQ(response.body, "answer");
  // Once the callback is released the client must be gone, and the extra event loop spin lets any
  // deferred cleanup run.
  EXPECT_TRUE(waitUntil([&] { return watch.expired(); }, 5000));
  spinEventLoop(50);
}

TEST(QtHttpClientBodyLimit, BodiesOverTheLimitAreRefusedWithoutBeingKept) {
  constexpr int kLimit = static_cast<int>(HttpClient::kMaxBodyBytes);
  struct Case {
    int size;
    bool withLength;
    bool sync;
  };
  // Each size is tried at the limit and just past it, and a body far over it, sent with and
  // without a length, both sync and async.
  const Case cases[] = {
      {kLimit, true, false},
      {kLimit, false, true},
      {kLimit + 1, true, false},
      {kLimit + 1, false, false},
      {kLimit + 1, false, true},
      {32 * 1024 * 1024, true, false},
      {32 * 1024 * 1024, false, false},
      {32 * 1024 * 1024, false, true},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.size) + (c.withLength ? " with length" : " without length") +
                              (c.sync ? ", sync" : ", async");
    LoopbackHttpServer server({{200, QByteArray(c.size, '0'), c.withLength}});
    QtHttpClient http;
    const std::string url = "http://" + server.host().toStdString() + "/sys/macup.php";
    std::atomic<bool> answered{false};
    HttpResponse response;
    std::thread worker;
    if (c.sync) {
      // getSync blocks, so it runs on a worker thread while this thread waits for the answer; the
      // callback passed to it always returns false.
      worker = std::thread([&] {
        response = http.getSync(url, [] { return false; });
        answered = true;
      });
    } else {
      http.getAsync(url, [&](const HttpResponse& r) {
        response = r;
        answered = true;
      });
    }
    ASSERT_TRUE(waitUntil([&] { return answered.load(); }, 20000)) << label;
    if (worker.joinable())
      worker.join();
    // A body exactly at the limit is kept whole, and one byte more makes the response not
    // received, with an empty body.
    if (c.size <= kLimit) {
      EXPECT_TRUE(response.received) << label;
      EXPECT_EQ(response.body.size(), static_cast<std::size_t>(c.size)) << label;
    } else {
      EXPECT_FALSE(response.received) << label;
      EXPECT_TRUE(response.body.empty()) << label;
    }
    // What arrives past the limit is never held: the bound is the limit twice (our buffer and the
    // reply's), far below the body.
    EXPECT_LE(http.mostBodyBytesHeld(), 2 * (kLimit + 1)) << label;
  }
}

} // namespace
