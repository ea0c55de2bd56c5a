/*
 * Tests the update check, first through its pure helpers: request address building,
 * percent-escaping, reply parsing and the check on which addresses may be opened. The full check
 * then runs through fake HTTP clients, a held main queue and recorded sleeps. The UpgradeCheck
 * fixture supplies a fixed OS version, a host and handle, a sleep that records pauses, a random
 * source fed from draws, a shared retry control, and an observer that collects UpgradeResult
 * events under a mutex. The first request of a check goes through getAsync, and retries go through
 * getSync on a retry thread after a pause. A last test covers IdleQuit, which holds a quit until a
 * busy predicate turns false.
 */
#include "update/UpdateCheck.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "support/FixedSystemInfo.h"
#include "update/IdleQuit.h"
#include "util/MainQueue.h"
#include "util/Platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace {

TEST(UpgradeQuery, KeepsKeyOrderEmptyParameterAndEscapedLineEnd) {
  EXPECT_EQ(UpdateCheck::buildRequestUrl("updates.example", "1.0", "10.10.5\n", "alice"),
            "http://updates.example/sys/macup.php?v=1.0&lan=en&&FP=0&OSX=10.10.5%0A&s=alice");
  // A host given with its scheme or a final slash makes the same address; handles are escaped.
  EXPECT_EQ(UpdateCheck::buildRequestUrl("http://127.0.0.1:8080/", "1.0", "12\n", "ann lee#1"),
            "http://127.0.0.1:8080/sys/macup.php?v=1.0&lan=en&&FP=0&OSX=12%0A&s=ann%20lee%231");
}

TEST(UpgradeQuery, EscapesUnsafeAndNonAsciiBytesOnly) {
  // Unreserved characters and the separators :/?&=+,; pass through. Other ASCII punctuation and
  // control bytes become % plus two upper-case hex digits. A non-ASCII character is escaped byte
  // by byte in UTF-8, which gives three escapes here.
  EXPECT_EQ(UpdateCheck::percentEscape("a-b_c.d~e:/?&=+,;"), "a-b_c.d~e:/?&=+,;");
  EXPECT_EQ(UpdateCheck::percentEscape("\"%<>\\^`{|}\t\r"), "%22%25%3C%3E%5C%5E%60%7B%7C%7D%09%0D");
  EXPECT_EQ(UpdateCheck::percentEscape("李"), "%E6%9D%8E");
}

TEST(UpgradeReplyParsing, MapsEveryCodeOfTheReplyTable) {
  struct Case {
    const char* body;
    int status;
    const char* url;
  };
  // The expected mapping: "00" gives 0 and drops any address. "08" gives 1, "09" gives 2 and "14"
  // gives 3, each carrying the second comma field. "6159" gives 5 with the address dropped. Any
  // other body gives 0 with no address.
  const Case cases[] = {
      {"00", 0, ""},
      {"00,http://x/", 0, ""},
      {"08,http://dl.example/new", 1, "http://dl.example/new"},
      {"09,http://dl.example/must", 2, "http://dl.example/must"},
      {"14,", 3, ""},
      {"14,http://x/page", 3, "http://x/page"},
      {"6159,http://x/ignored", 5, ""},
      // The address is taken character for character, blanks and line ends included.
      {"08, http://x/a b\n", 1, " http://x/a b\n"},
      // Only the second field counts.
      {"08,http://x/a,extra", 1, "http://x/a"},
      // A code that needs an address but has none carries an empty one.
      {"09", 2, ""},
      // Codes match whole and exactly.
      {"8,http://x/", 0, ""},
      {"08 ,http://x/", 0, ""},
      {" 08,http://x/", 0, ""},
      {"00\n", 0, ""},
      {"", 0, ""},
      {"garbage", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateCheck::parseReply(c.body), (UpgradeReply{c.status, c.url})) << "body: " << c.body;
  }
}

TEST(UpgradeReplyParsing, OnlyWebAddressesAreOpenable) {
  // Openable means an http or https scheme, in any letter case, followed by a host. Other schemes,
  // bare paths, a missing or malformed host, and a space or line break anywhere are all refused.
  for (const char* url : {"http://dl.example/x", "https://dl.example/x?y=1", "HTTPS://dl.example/"})
    EXPECT_TRUE(UpdateCheck::isOpenableAddress(url)) << url;
  for (const char* url :
       {"", "file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "/usr/bin/xterm", "http://",
        "http:/x", "ftp://x/", "http://x/\n", "http://a b/", "skype:echo123?call"})
    EXPECT_FALSE(UpdateCheck::isOpenableAddress(url)) << url;
}

// Answers with a script of responses, one per request, and keeps the addresses asked for.
class ScriptedHttpClient : public HttpClient {
public:
  // Answers come in script order, whether asked for synchronously or asynchronously. Once the
  // script is used up, every request gets a 503 over a working transport, which the retry tests
  // use as a service that never succeeds.
  explicit ScriptedHttpClient(std::deque<HttpResponse> script) : m_script(std::move(script)) {}

  void getAsync(const std::string& url, std::function<void(const HttpResponse&)> done) override {
    // The callback runs on the caller's thread before getAsync returns. A check's first answer is
    // therefore handled inside doUpgrade_Async, and tests can inspect state right after it.
    done(next(url, "async"));
  }
  HttpResponse getSync(const std::string& url, const std::function<bool()>&) override {
    return next(url, "sync");
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

private:
  // Each request is recorded as "async <url>" or "sync <url>" under the mutex, because retries
  // call getSync from another thread while the test may be reading calls().
  HttpResponse next(const std::string& url, const char* kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::string(kind) + " " + url);
    if (m_script.empty())
      return HttpResponse{true, 503, ""};
    HttpResponse response = m_script.front();
    m_script.pop_front();
    return response;
  }
  mutable std::mutex m_mutex;
  std::deque<HttpResponse> m_script;
  std::vector<std::string> m_calls;
};

class UpgradeCheck : public ::testing::Test {
protected:
  void SetUp() override {
    // The kept line break makes every expected address end in OSX=13.1%0A.
    info.osVersion = "13.1\n";
    Platform::setSystemInfo(&info);
    observer = center.addObserver(EventName::UpgradeResult, [this](const EventPayload& payload) {
      std::lock_guard<std::mutex> lock(mutex);
      results.push_back({static_cast<int>(payload.integer(EventKey::Status).value_or(-1)),
                         payload.text(EventKey::Url).value_or("<none>")});
      changed.notify_all();
    });
  }
  void TearDown() override {
    // Stops any retry thread before the fixture is destroyed, because the sleep and random
    // callbacks it runs capture this fixture.
    retries->stop(5000);
    Platform::setSystemInfo(nullptr);
  }

  UpdateCheck::Environment environment(std::shared_ptr<HttpClient> http) {
    UpdateCheck::Environment env;
    env.http = std::move(http);
    env.host = "updates.example";
    env.userHandle = [] { return std::string("alice"); };
    env.sleep = [this](unsigned seconds) {
      std::lock_guard<std::mutex> lock(mutex);
      pauses.push_back(seconds);
    };
    // The draw is picked by how many pauses have been recorded so far, so the n-th pause uses
    // draws[n % size], and 0 when draws is empty.
    env.random = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      return draws.empty() ? 0u : draws[pauses.size() % draws.size()];
    };
    env.retries = retries;
    env.center = &center;
    return env;
  }

  // Results can arrive from a retry thread, so this waits on the condition variable for up to ten
  // seconds and returns false on timeout.
  bool waitForResults(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return results.size() >= count; });
  }

  FixedSystemInfo info;
  EventCenter center;
  EventObserver observer;
  std::shared_ptr<UpdateRetryControl> retries = std::make_shared<UpdateRetryControl>();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<UpgradeReply> results;
  std::vector<unsigned> pauses;
  std::vector<std::uint32_t> draws;
};

TEST_F(UpgradeCheck, FirstAnswerOf200PostsItsResultWithoutRetry) {
  auto http = std::make_shared<ScriptedHttpClient>(std::deque<HttpResponse>{{true, 200, "08,http://dl/x"}});
  auto checker = UpdateCheck::create(environment(http));
  checker->doUpgrade_Async();

  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(results, (std::vector<UpgradeReply>{{1, "http://dl/x"}}));
  EXPECT_EQ(checker->statusCode(), 200);
  EXPECT_EQ(http->calls(),
            (std::vector<std::string>{
                "async http://updates.example/sys/macup.php?v=1.0&lan=en&&FP=0&OSX=13.1%0A&s=alice"}));
}

TEST_F(UpgradeCheck, ErrorAnswersAndTransportFailuresAreRetriedAfterGrowingPausesUntil200) {
  // The expected pauses fit base + draw % (base + 1), with the base starting at 15 and doubling
  // each retry: 29 % 16 = 13, 7 % 31 = 7, 15 % 61 = 15 and 100 % 121 = 100.
  draws = {29, 7, 15, 100};
  auto http = std::make_shared<ScriptedHttpClient>(std::deque<HttpResponse>{
      {true, 500, "00"}, {true, 404, ""}, {false, 0, ""}, {true, 302, ""}, {true, 200, "09,http://dl/m"}});
  auto checker = UpdateCheck::create(environment(http));
  checker->doUpgrade_Async();

  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(results, (std::vector<UpgradeReply>{{2, "http://dl/m"}}));
  EXPECT_EQ(checker->statusCode(), 500); // the first response's status; retries don't change it
  const auto calls = http->calls();
  ASSERT_EQ(calls.size(), 5u);
  // substr(5) removes "async" but keeps the following space, so every retry must be "sync" with
  // exactly the same address.
  EXPECT_EQ(calls[0].rfind("async ", 0), 0u);
  for (std::size_t i = 1; i < calls.size(); ++i)
    EXPECT_EQ(calls[i], "sync" + calls[0].substr(5)) << "retry " << i;
  // One pause per retry: 15 s doubled per retry, plus a draw of up to as much again.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(pauses, (std::vector<unsigned>{15 + 13, 30 + 7, 60 + 15, 120 + 100}));
}

TEST_F(UpgradeCheck, FailedFirstRequestEndsTheCheckSilently) {
  // A transport failure on the first request starts no retry thread and posts nothing. The fake
  // answers inline, so these checks need no waiting.
  auto http = std::make_shared<ScriptedHttpClient>(std::deque<HttpResponse>{{false, 0, ""}});
  auto checker = UpdateCheck::create(environment(http));
  checker->doUpgrade_Async();

  EXPECT_EQ(http->calls().size(), 1u);
  EXPECT_EQ(retries->runningThreads(), 0u);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(checker->statusCode(), 0);
}

TEST_F(UpgradeCheck, WithoutAHostNothingIsSent) {
  auto http = std::make_shared<ScriptedHttpClient>(std::deque<HttpResponse>{{true, 200, "08,http://dl/x"}});
  auto env = environment(http);
  env.host.clear();
  UpdateCheck::create(env)->doUpgrade_Async();
  EXPECT_TRUE(http->calls().empty());
  EXPECT_TRUE(results.empty());
}

TEST_F(UpgradeCheck, StoppingEndsAnEndlessRetryLoop) {
  auto http = std::make_shared<ScriptedHttpClient>(std::deque<HttpResponse>{}); // 503 for ever
  auto env = environment(http);
  // Sleeping through retries->pause lets stop() break the pause off.
  env.sleep = [this](unsigned seconds) { retries->pause(seconds); };
  env.random = [] { return 14u; };
  auto checker = UpdateCheck::create(env);
  checker->doUpgrade_Async();
  // The retry thread already exists because the inline 503 was handled inside doUpgrade_Async.
  ASSERT_EQ(retries->runningThreads(), 1u); // pausing 14 s before its request

  retries->stop(5000);
  EXPECT_EQ(retries->runningThreads(), 0u);
  // Only the first request was made: stop ended the retry thread during its pause, before its
  // getSync.
  EXPECT_EQ(http->calls().size(), 1u);
  EXPECT_TRUE(results.empty());
}

// Polls a condition that other threads make true.
bool eventually(const std::function<bool()>& condition) {
  // Polls every 2 ms for up to ten seconds and returns false if the condition never held.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(UpgradeCheck, RetriesAgainstAnErroringServiceBackOffAndEnd) {
  struct Case {
    std::vector<std::uint32_t> draws;
    std::vector<unsigned> pauses;
  };
  const Case cases[] = {
      {{0}, {15, 30, 60, 120, 240}}, {{15, 30, 60, 120, 240}, {30, 60, 120, 240, 480}}, // the longest pauses
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      draws = c.draws;
      pauses.clear();
    }
    auto http = std::make_shared<ScriptedHttpClient>(std::deque<HttpResponse>{}); // 503 for ever
    auto checker = UpdateCheck::create(environment(http));
    checker->doUpgrade_Async();

    ASSERT_TRUE(eventually([&] { return !checker->checkRunning(); }));
    ASSERT_TRUE(eventually([&] { return retries->runningThreads() == 0; }));
    // After 1 + kMaxRetries failed requests the check gives up without posting a result.
    EXPECT_EQ(http->calls().size(), 1u + UpdateCheck::kMaxRetries);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(pauses, c.pauses) << "first draw " << c.draws.front();
    EXPECT_TRUE(results.empty());
  }
}

// Holds every asynchronous request until the test answers it; retries get a scripted answer each.
class HeldHttpClient : public ScriptedHttpClient {
public:
  using ScriptedHttpClient::ScriptedHttpClient;

  // Requests are held rather than answered, so a check stays running until answerOldest is called.
  // These requests are not added to the inherited calls(), which therefore lists only getSync
  // retries.
  void getAsync(const std::string& url, std::function<void(const HttpResponse&)> done) override {
    std::lock_guard<std::mutex> lock(m_heldMutex);
    m_held.push_back(std::move(done));
    m_asyncUrls.push_back(url);
  }
  std::size_t asyncRequests() const {
    std::lock_guard<std::mutex> lock(m_heldMutex);
    return m_asyncUrls.size();
  }
  std::size_t held() const {
    std::lock_guard<std::mutex> lock(m_heldMutex);
    return m_held.size();
  }
  // Takes the oldest callback under the lock but calls it after the lock is released, so a
  // callback that starts another request can re-enter getAsync without deadlock. Call only while
  // held() is non-zero.
  void answerOldest(const HttpResponse& response) {
    std::function<void(const HttpResponse&)> done;
    {
      std::lock_guard<std::mutex> lock(m_heldMutex);
      done = std::move(m_held.front());
      m_held.pop_front();
    }
    done(response);
  }

private:
  mutable std::mutex m_heldMutex;
  std::deque<std::function<void(const HttpResponse&)>> m_held;
  std::vector<std::string> m_asyncUrls;
};

// A main queue that runs its work only when the test says so.
class HeldMainQueue : public MainQueue {
public:
  void dispatchAsync(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_work.push_back(std::move(work));
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_work.size();
  }
  // The queue is swapped out before anything runs, so work dispatched during runAll waits for the
  // next call.
  void runAll() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      work.swap(m_work);
    }
    for (auto& item : work)
      item();
  }

private:
  mutable std::mutex m_mutex;
  std::vector<std::function<void()>> m_work;
};

TEST_F(UpgradeCheck, ChecksAskedForWhileOneRunsBecomeOneCheckAfterIt) {
  auto http = std::make_shared<HeldHttpClient>(std::deque<HttpResponse>{{true, 200, "09,http://dl/b"}});
  HeldMainQueue queue;
  std::promise<void> retryMayGo;
  auto env = environment(http);
  env.mainQueue = &queue;
  // Each retry pause blocks until retryMayGo is set. The future is shared because std::function
  // needs a copyable callable, and a plain future cannot be copied.
  env.sleep = [gate = retryMayGo.get_future().share()](unsigned) { gate.wait(); };
  auto checker = UpdateCheck::create(env);

  // All 1000 calls arrive while the first check waits for its held answer, so only one request
  // goes out.
  for (int i = 0; i < 1000; ++i)
    checker->doUpgrade_Async();
  EXPECT_EQ(http->asyncRequests(), 1u);
  http->answerOldest({true, 200, "08,http://dl/a"});
  ASSERT_TRUE(waitForResults(1));
  // The 999 requests made one more check, started from the main queue.
  EXPECT_EQ(http->asyncRequests(), 1u);
  ASSERT_EQ(queue.size(), 1u);
  queue.runAll();
  EXPECT_EQ(http->asyncRequests(), 2u);

  // While that check waits for its retry, further requests join once more.
  http->answerOldest({true, 500, ""});
  for (int i = 0; i < 1000; ++i)
    checker->doUpgrade_Async();
  EXPECT_EQ(retries->runningThreads(), 1u);
  retryMayGo.set_value();
  ASSERT_TRUE(waitForResults(2));
  ASSERT_TRUE(eventually([&] { return queue.size() == 1; }));
  // Only synchronous requests appear in calls(), so this is the one retry, answered with the
  // scripted "09" reply.
  EXPECT_EQ(http->calls().size(), 1u); // the one retry
  queue.runAll();
  EXPECT_EQ(http->asyncRequests(), 3u);
  // A 200 with "00" posts status 0 and queues no follow-up, since no request came in during this
  // check.
  http->answerOldest({true, 200, "00"});
  ASSERT_TRUE(waitForResults(3));
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_FALSE(checker->checkRunning());
  EXPECT_EQ(http->held(), 0u);

  // Once idle, the next request starts a check at once.
  checker->doUpgrade_Async();
  EXPECT_EQ(http->asyncRequests(), 4u);
  // A transport failure on the first request posts nothing, so results hold only the three earlier
  // answers.
  http->answerOldest({false, 0, ""});
  EXPECT_FALSE(checker->checkRunning());
  EXPECT_EQ(results, (std::vector<UpgradeReply>{{1, "http://dl/a"}, {2, "http://dl/b"}, {0, ""}}));
}

TEST(IdleQuitTest, AQuitWaitsUntilNoCallIsRecordedAndNoSaveRuns) {
  struct Case {
    bool recording;
    std::size_t saves;
  };
  // Each case starts busy through a recording, a running save, or both.
  const Case cases[] = {{true, 0}, {false, 1}, {true, 2}};
  for (const Case& c : cases) {
    bool recording = c.recording;
    std::size_t saves = c.saves;
    int quits = 0;
    // IdleQuit calls the second function once the first reports nothing is busy. Here the quits
    // are counted instead of quitting.
    IdleQuit quit([&] { return recording || saves > 0; }, [&] { ++quits; });
    quit.request();
    EXPECT_TRUE(quit.pending());
    EXPECT_FALSE(quit.poll());
    // The recording ends and its save starts: still busy.
    recording = false;
    ++saves;
    EXPECT_FALSE(quit.poll());
    saves = 0;
    // poll returns true only on the call that quits, and false afterwards while no quit is
    // pending.
    EXPECT_TRUE(quit.poll());
    EXPECT_FALSE(quit.poll());
    // A request made while idle quits inside request() itself, with no poll, so quits reaches 2.
    quit.request(); // idle: at once
    EXPECT_EQ(quits, 2) << c.recording << " " << c.saves;
  }
}

} // namespace
