// ship: the records of the logs, as follow finds them, sent to a syslog
// collector over RELP (librelp), each an RFC 5424 message. Each look's
// messages go in one session; the cursor file is stored only once the
// collector has answered all of them (window of one: each message is
// answered before the next is sent; the last by the answer to the session's
// close). A failed session sends that look's messages again from the stored
// cursor: a message in flight at a failure or a kill may arrive twice, none
// is lost.
#include <stddef.h>
extern "C" {  // the header declares C functions without saying so
#include <librelp.h>
}
#include <unistd.h>

#include <string>
#include <vector>

#include "logtool/cursor.h"
#include "logtool/follow.h"
#include "logtool/system.h"
#include "logtool/tool.h"
#include "platform/text.h"

namespace logtool {
namespace {

// Seconds a session waits for an answer before it counts as failed.
constexpr unsigned kAnswerSeconds = 10;
// Milliseconds to wait before another try once a session failed.
constexpr uint32_t kRetryMillis = 1000;

struct Session {
  relpEngine_t* engine = nullptr;
  relpClt_t* client = nullptr;
  // librelp's own word that the session broke. Its calls do not say so: a
  // send on a session the collector closed, and the close of a session whose
  // last message was never answered, return success.
  bool broken = false;
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { Close(); }
  // Ends the session: true when the collector answered every message and the close.
  bool Close() {
    bool answered = true;
    if (client != nullptr) answered = relpEngineCltDestruct(engine, &client) == RELP_RET_OK;
    if (engine != nullptr) relpEngineDestruct(&engine);
    client = nullptr;
    engine = nullptr;
    return answered && !broken;
  }
};

// librelp reports a broken session (closed by the collector, or an answer
// that did not come in time) only to this hook, with the client's user pointer.
void NoteBrokenSession(void* session, char* /*object*/, char* /*message*/, relpRetVal /*code*/) {
  static_cast<Session*>(session)->broken = true;
}

bool Open(Session& session, const std::string& host, const std::string& port) {
  if (relpEngineConstruct(&session.engine) != RELP_RET_OK) return false;
  relpEngineSetDbgprint(session.engine, nullptr);
  relpEngineSetOnErr(session.engine, NoteBrokenSession);
  relpEngineSetEnableCmd(session.engine, reinterpret_cast<unsigned char*>(const_cast<char*>("syslog")),
                         eRelpCmdState_Required);
  if (relpEngineCltConstruct(session.engine, &session.client) != RELP_RET_OK) return false;
  relpCltSetUsrPtr(session.client, &session);
  relpCltSetTimeout(session.client, kAnswerSeconds);
  relpCltSetWindowSize(session.client, 1);
  return relpCltConnect(session.client, 0, reinterpret_cast<unsigned char*>(const_cast<char*>(port.c_str())),
                        reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str()))) == RELP_RET_OK;
}

// Sends every message of a look in one session; true when all were answered.
bool SendAll(const std::vector<std::string>& messages, const std::string& host, const std::string& port) {
  Session session;
  if (!Open(session, host, port)) return false;
  for (const std::string& message : messages) {
    if (relpCltSendSyslog(session.client, reinterpret_cast<unsigned char*>(const_cast<char*>(message.data())),
                          message.size()) != RELP_RET_OK ||
        session.broken) {
      return false;
    }
  }
  return session.Close();
}

std::u16string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return u"-";
  return platform::Utf8ToUtf16(name);
}

}  // namespace

int RunShip(const Options& options) {
  if (!options.relp || !options.cursorFile) {
    Complain(u"ship needs --relp HOST:PORT and --cursor-file FILE (see 'vlogtool ship --help')");
    return kExitUsage;
  }
  std::string target = platform::Utf16ToUtf8(*options.relp);
  size_t colon = target.rfind(':');
  std::string host = colon == std::string::npos ? std::string() : target.substr(0, colon);
  std::string port = colon == std::string::npos ? std::string() : target.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
    Complain(u"not a collector: '" + *options.relp + u"' (HOST:PORT)");
    return kExitUsage;
  }
  WatchStops();
  std::u16string host16 = HostName();
  uint64_t start = platform::TickMillis();
  bool told = false;  // a failed session was told of (once until one succeeds)
  while (!StopRequested()) {
    // From the stored cursor: everything it does not cover (all of it the first time).
    Follower follower;
    if (int status = PrepareFollower(options, follower); status != kExitOk) return status;
    follower.style.format = OutputFormat::Syslog;
    follower.style.host = host16;
    bool first = true;
    bool failed = false;
    std::string stored;
    while (!StopRequested() && !failed) {
      OutputBuffer out;
      out.hold = true;
      if (first) {
        FirstLook(follower, out, FollowStart::FromStart, 0);
        TellCursorGaps(follower);
        first = false;
      } else {
        Look(follower, out);
      }
      for (const std::u16string& notice : follower.notices) Complain(notice);
      follower.notices.clear();
      std::vector<std::string> messages;
      for (size_t at = 0; at < out.pending.size();) {
        size_t end = out.pending.find(u'\n', at);
        if (end == std::u16string::npos) end = out.pending.size();
        messages.push_back(platform::Utf16ToUtf8(std::u16string_view(out.pending).substr(at, end - at)));
        at = end + 1;
      }
      if (!messages.empty() && !SendAll(messages, host, port)) {
        if (!told) Complain(u"the collector " + *options.relp + u" did not take the messages: trying again");
        told = true;
        failed = true;
        break;
      }
      if (!messages.empty() && told) {
        Complain(u"the collector " + *options.relp + u" takes the messages again");
        told = false;
      }
      if (!StoreFollowCursor(follower, *options.cursorFile, stored)) return kExitUsage;
      uint64_t elapsed = platform::TickMillis() - start;
      uint64_t limit = static_cast<uint64_t>(options.followSeconds.value_or(0)) * 1000;
      if (options.followSeconds && elapsed >= limit) return kExitOk;
      uint64_t wait = options.intervalMillis;
      if (options.followSeconds) wait = std::min<uint64_t>(wait, limit - elapsed);
      SleepUnlessStopped(static_cast<uint32_t>(wait));
    }
    if (failed) SleepUnlessStopped(kRetryMillis);
    if (options.followSeconds && platform::TickMillis() - start >= uint64_t{*options.followSeconds} * 1000) break;
  }
  return kExitOk;
}

}  // namespace logtool
