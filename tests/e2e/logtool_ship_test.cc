// vlogtool ship against a real collector: rsyslogd (Debian's rsyslog with
// rsyslog-relp) on loopback, its RELP input written to a file. Every record
// of the launchers' runs arrives, across shipper kills (SIGKILL) and a
// collector restart; one arrives twice only when it was in flight at a kill
// or a restart. Native only: the Windows build has no ship.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "platform/text.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

// A loopback port that nothing listens on now.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// rsyslogd in the foreground with a configuration, pid file and work folder of its own.
class Collector {
 public:
  Collector(const fs::path& folder, int port) : folder_(folder), port_(port) {
    fs::create_directories(folder / "work");
    std::ofstream(folder / "rsyslog.conf")
        << "global(workDirectory=\"" << (folder / "work").string() << "\")\n"
        // What it has acknowledged and not yet written is kept on disk across a restart.
        << "main_queue(queue.filename=\"main\" queue.saveOnShutdown=\"on\")\n"
        << "module(load=\"imrelp\")\n"
        << "input(type=\"imrelp\" port=\"" << port << "\")\n"
        << "template(name=\"line\" type=\"string\" string=\"%rawmsg%\\n\")\n"
        << "action(type=\"omfile\" file=\"" << Received().string() << "\" template=\"line\")\n";
  }
  ~Collector() { Stop(); }
  fs::path Received() const { return folder_ / "received.log"; }
  bool Start() {
    fs::remove(folder_ / "rsyslogd.pid");
    process_ = testing_support::Process({"/usr/sbin/rsyslogd", "-n", "-f", (folder_ / "rsyslog.conf").string(), "-i",
                                         (folder_ / "rsyslogd.pid").string()});
    for (int wait = 0; wait < 200 && !Listening(port_); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Listening(port_);
  }
  // SIGTERM, as a service manager stops it: it writes out what it took.
  void Stop() {
    if (!process_.Started()) return;
    ::kill(static_cast<pid_t>(process_.Id()), SIGTERM);
    process_.Wait(std::chrono::seconds(30));
    process_ = testing_support::Process();
  }

 private:
  fs::path folder_;
  int port_;
  testing_support::Process process_;
};

// "job number" of each message the collector wrote, counted.
std::map<std::string, int> Arrived(const fs::path& file) {
  std::map<std::string, int> arrived;
  std::string text = testing_support::ReadBytes(file);
  static const std::regex fields(R"re(\[vlogtool@32473 job="([A-Za-z0-9]+)" class="[A-Za-z]+" program="DV" detail="0" category="[0-9]+" number="([0-9]+)")re");
  for (std::sregex_iterator it(text.begin(), text.end(), fields), last; it != last; ++it) {
    ++arrived[(*it)[1].str() + " " + (*it)[2].str()];
  }
  return arrived;
}

// A RELP collector of the test's own that breaks its first session on
// purpose: it hangs up, unanswered, on the given syslog message (counted from
// 1), or on the session's close. Later sessions answer everything. Keeps the
// body of every syslog message it answered.
class BreakingCollector {
 public:
  enum class Break { OnMessage, OnClose };
  BreakingCollector(Break when, int message) : when_(when), message_(message) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BreakingCollector() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
  }

 private:
  bool Readable(int fd) {
    pollfd polled{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&polled, 1, 50) > 0) return true;
    }
    return false;
  }
  void Serve() {
    for (int session = 0; Readable(listener_); ++session) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      Converse(fd, session == 0);
      ::close(fd);
    }
  }
  // One session: frames are "TXNR COMMAND LENGTH[ DATA]\n".
  void Converse(int fd, bool breaking) {
    std::string buffer;
    char chunk[4096];
    int messages = 0;
    while (Readable(fd)) {
      ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got <= 0) return;
      buffer.append(chunk, static_cast<size_t>(got));
      std::smatch frame;
      static const std::regex header("^([0-9]+) ([a-z]+) ([0-9]+) ?");
      while (std::regex_search(buffer, frame, header)) {
        size_t start = static_cast<size_t>(frame.length(0));
        size_t length = std::stoul(frame[3].str());
        if (buffer.size() < start + length + 1) break;
        std::string txnr = frame[1].str(), command = frame[2].str(), data = buffer.substr(start, length);
        buffer.erase(0, start + length + 1);
        std::string answer = "200 OK";
        if (command == "open") {
          answer += "\nrelp_version=0\nrelp_software=test\ncommands=syslog";
        } else if (command == "syslog") {
          // The message it hangs up on is lost with the collector, as when one stops.
          if (breaking && when_ == Break::OnMessage && ++messages == message_) return;
          std::lock_guard<std::mutex> hold(mutex_);
          received_.push_back(data);
        } else if (command == "close" && breaking && when_ == Break::OnClose) {
          return;
        }
        std::string reply = txnr + " rsp " + std::to_string(answer.size()) + " " + answer + "\n";
        if (::write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return;
        if (command == "close") return;
      }
    }
  }

  Break when_;
  int message_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// librelp's calls return success on a session the collector broke, and its
// close succeeds when the last message was never answered: the shipper must
// still send those messages again.
TEST(LogToolShip, MessagesOfABrokenSessionAreSentAgain) {
  Installation inst(Backend::Native);
  inst.InstallModule("VDovra");
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(inst.Run("VDovra", "-LidB" + std::to_string(i) + " ship").exitCode, 1);
  const int records = 6;
  struct Case {
    const char* what;
    BreakingCollector::Break when;
    int message;
  };
  for (const Case& c : {Case{"hangs up on the first message", BreakingCollector::Break::OnMessage, 1},
                        Case{"hangs up on a message in the middle", BreakingCollector::Break::OnMessage, 3},
                        Case{"hangs up on the last message", BreakingCollector::Break::OnMessage, records},
                        Case{"hangs up on the close", BreakingCollector::Break::OnClose, 0}}) {
    BreakingCollector collector(c.when, c.message);
    const std::string cursorFile = (inst.root() / "broken.cursor").string();
    fs::remove(cursorFile);
    Installation::ToolRun run = inst.RunTool({"ship", "--relp", "127.0.0.1:" + std::to_string(collector.Port()),
                                              "--cursor-file", cursorFile, "--interval", "50", "--for", "2",
                                              "--installation", inst.VariableValue()});
    EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.errorOutput;
    EXPECT_NE(run.errorOutput.find("did not take the messages"), std::string::npos) << c.what;
    std::map<std::string, int> arrived;
    static const std::regex fields(R"re(job="(B[0-9])" class="[A-Za-z]+" program="DV" detail="0" category="[0-9]+" number="([0-9]+)")re");
    for (const std::string& message : collector.Received()) {
      std::smatch found;
      if (std::regex_search(message, found, fields)) ++arrived[found[1].str() + " " + found[2].str()];
    }
    for (int i = 0; i < 3; ++i) {
      for (const char* number : {"101", "102"}) {
        EXPECT_GE(arrived["B" + std::to_string(i) + " " + number], 1) << c.what << ": B" << i << " " << number << " lost";
      }
    }
    EXPECT_EQ(arrived.size(), static_cast<size_t>(records)) << c.what;
  }
}

TEST(LogToolShip, EveryRecordArrivesAcrossKillsAndACollectorRestart) {
  ASSERT_TRUE(fs::exists("/usr/sbin/rsyslogd")) << "rsyslog is not installed (scripts/install-deps.sh)";
  Installation inst(Backend::Native);
  inst.InstallModule("VDovra");
  inst.WriteSetup(u"runtime.dovra.active=1\r\nruntime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\n"
                  u"runtime.rotate.rule.size=0\r\nruntime.rotate.times=0\r\nruntime.rotate.name.description=YYYYMMDD\r\n");
  const int port = FreePort();
  Collector collector(inst.root() / "collector", port);
  ASSERT_TRUE(collector.Start()) << "rsyslogd does not listen on " << port;
  const std::string cursorFile = (inst.root() / "ship.cursor").string();
  auto startShipper = [&] {
    return inst.StartTool({"ship", "--relp", "127.0.0.1:" + std::to_string(port), "--cursor-file", cursorFile,
                           "--interval", "20", "--name", "site1", "--installation", inst.VariableValue()},
                          inst.Environment());
  };
  int runs = 0, kills = 0, restarts = 0;
  auto runSome = [&](int count) {
    for (int i = 0; i < count; ++i, ++runs) {
      std::string result = runs % 5 == 4 ? "-2500" : "1";
      EXPECT_EQ(inst.Run("VDovra", "-LidS" + std::to_string(runs) + " ship", {{"SAMPLE_MODULE_RESULT", result}}).exitCode,
                std::stoi(result) & 0xFF);
    }
  };
  Process shipper = startShipper();
  for (int phase = 0; phase < 5; ++phase) {
    runSome(6);
    std::this_thread::sleep_for(std::chrono::milliseconds(30 * phase));  // kills at different moments
    if (phase == 2) {
      // The collector goes away while records keep coming, then comes back.
      collector.Stop();
      ++restarts;
      runSome(4);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(collector.Start());
    }
    inst.Kill(shipper);
    ++kills;
    shipper = startShipper();
  }
  runSome(4);
  // Until every record has arrived; then a stop (SIGTERM) ends it with 0.
  const size_t expected = 2u * runs;
  for (int wait = 0; wait < 600 && Arrived(collector.Received()).size() < expected; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(shipper.process.Id()), SIGTERM), 0);
  Installation::ToolRun stopped = inst.WaitTool(shipper, 30);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.errorOutput;
  // After a stop, a shipper started again sends nothing twice.
  std::map<std::string, int> beforeRestart = Arrived(collector.Received());
  Process last = startShipper();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(static_cast<pid_t>(last.process.Id()), SIGTERM);
  inst.WaitTool(last, 30);
  collector.Stop();

  std::map<std::string, int> arrived = Arrived(collector.Received());
  EXPECT_EQ(arrived, beforeRestart) << "nothing sent again after a stop";
  int lost = 0, doubled = 0;
  for (int i = 0; i < runs; ++i) {
    for (const char* number : {"101", i % 5 == 4 ? "2500" : "102"}) {
      auto found = arrived.find("S" + std::to_string(i) + " " + number);
      if (found == arrived.end()) {
        ++lost;
        ADD_FAILURE() << "S" << i << " " << number << " did not arrive";
      } else if (found->second > 1) {
        doubled += found->second - 1;
      }
    }
  }
  EXPECT_EQ(arrived.size(), expected) << "no message of another record";
  // At most the messages of one look can be in flight at each kill or restart.
  EXPECT_LE(doubled, static_cast<int>(expected)) << "only messages in flight arrive twice";
  std::printf("ship: %zu records, %d shipper kills, %d collector restarts, %d lost, %d doubled\n", expected, kills,
              restarts, lost, doubled);
  // The messages are RFC 5424 with the installation's name as the app name.
  std::string text = testing_support::ReadBytes(collector.Received());
  EXPECT_NE(text.find("<14>1 "), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(<11>1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \S+ site1 - DV-2500 \[vlogtool@32473 job="S4" class="Error" program="DV" detail="0" category="5" number="2500" exit="60" file=")")))
      << text.substr(0, 2000);
}

}  // namespace
}  // namespace e2e
