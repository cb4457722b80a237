// The station's protocol: requests, replies, the framing of lines, and the hub's connections over
// real loopback sockets.
#include "control/protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "control/hub.h"

using namespace vantiro::control;
using nlohmann::json;

namespace {

struct ParseCase {
  std::string line;
  Fault fault;
  Cmd cmd;
};

TEST(ControlRequest, EachLineItsCommandOrItsFault) {
  const ParseCase cases[] = {
      {R"({"id":1,"cmd":"hello"})", Fault::kFine, Cmd::kHello},
      {R"({"cmd":"status"})", Fault::kFine, Cmd::kStatus},
      {R"({"id":"a-1","cmd":"start","port":"/dev/ttyS0"})", Fault::kFine, Cmd::kStart},
      {R"({"id":2,"cmd":"stop"})", Fault::kFine, Cmd::kStop},
      {R"({"id":3,"cmd":"order","name":"A1"})", Fault::kFine, Cmd::kOrder},
      {R"({"id":4,"cmd":"operator","name":"Ann"})", Fault::kFine, Cmd::kOperator},
      {R"({"id":5,"cmd":"auth","token":"0123456789abcdef"})", Fault::kFine, Cmd::kAuth},
      {"{\"id\":6,\"cmd\":\"quit\"}\r", Fault::kFine, Cmd::kQuit},
      {R"({"id":7,"cmd":"subscribe","extra":[1,2]})", Fault::kFine, Cmd::kSubscribe},
      {"", Fault::kBadJson, Cmd::kHello},
      {"{\"cmd\":\"hello\"", Fault::kBadJson, Cmd::kHello},
      {"[1,2]", Fault::kBadJson, Cmd::kHello},
      {"\"hello\"", Fault::kBadJson, Cmd::kHello},
      {"{\"cmd\":\"hello\"} {}", Fault::kBadJson, Cmd::kHello},
      {"{\"cmd\":\"h\xc3\"}", Fault::kBadUtf8, Cmd::kHello},
      {"{\"cmd\":\"hello\",\"x\":" + std::string(20, '[') + std::string(20, ']') + "}", Fault::kBadJson, Cmd::kHello},
      {R"({"cmd":"hello","x":"[[[[[[[[[[[[[[[[[[["})", Fault::kFine, Cmd::kHello},  // brackets in a string
      {R"({"id":1})", Fault::kBadRequest, Cmd::kHello},
      {R"({"id":1,"cmd":7})", Fault::kBadRequest, Cmd::kHello},
      {R"({"id":1.5,"cmd":"hello"})", Fault::kBadRequest, Cmd::kHello},
      {R"({"id":[1],"cmd":"hello"})", Fault::kBadRequest, Cmd::kHello},
      {R"({"id":1,"cmd":"reboot"})", Fault::kUnknownCommand, Cmd::kHello},
      {R"({"id":1,"cmd":"start","port":3})", Fault::kBadRequest, Cmd::kHello},
      {R"({"id":1,"cmd":"order"})", Fault::kBadRequest, Cmd::kHello},
      {R"({"id":1,"cmd":"order","name":""})", Fault::kBadRequest, Cmd::kHello},
      {R"({"id":1,"cmd":"operator","name":null})", Fault::kBadRequest, Cmd::kHello},
      {R"({"id":1,"cmd":"auth"})", Fault::kBadRequest, Cmd::kHello},
      {std::string(kMaxLine + 1, ' '), Fault::kTooLong, Cmd::kHello},
  };
  for (const ParseCase& c : cases) {
    Request r;
    std::string why;
    const Fault f = parse_request(c.line, &r, &why);
    EXPECT_EQ(f, c.fault) << c.line.substr(0, 80);
    if (f == Fault::kFine) {
      EXPECT_EQ(r.cmd, c.cmd) << c.line;
    }
  }
}

TEST(ControlRequest, MembersAndIdAsSent) {
  Request r;
  std::string why;
  ASSERT_EQ(parse_request(R"({"id":"x7","cmd":"start","port":"COM3"})", &r, &why), Fault::kFine);
  EXPECT_EQ(r.id, json("x7"));
  EXPECT_EQ(r.port, "COM3");
  ASSERT_EQ(parse_request(R"({"cmd":"stop"})", &r, &why), Fault::kFine);
  EXPECT_TRUE(r.id.is_null());
  EXPECT_EQ(r.port, "");
  // A faulty request still names its id, so its reply can.
  EXPECT_EQ(parse_request(R"({"id":9,"cmd":"nope"})", &r, &why), Fault::kUnknownCommand);
  EXPECT_EQ(r.id, json(9));
}

TEST(ControlReply, OneLineWithTheId) {
  EXPECT_EQ(reply_ok(7), "{\"id\":7,\"ok\":true}\n");
  EXPECT_EQ(reply_ok("a", {{"protocol", 1}}), "{\"id\":\"a\",\"ok\":true,\"protocol\":1}\n");
  const json e = json::parse(reply_error(nullptr, Fault::kNoPort));
  EXPECT_TRUE(e["id"].is_null());
  EXPECT_EQ(e["ok"], false);
  EXPECT_EQ(e["code"], "no_port");
  EXPECT_EQ(e["error"], "no such port");
  // A text with broken UTF-8 or a newline still makes one line of valid JSON.
  const std::string odd = reply_error(1, Fault::kRefused, "cannot read a\xc3\nb");
  EXPECT_EQ(odd.find('\n'), odd.size() - 1);
  EXPECT_EQ(json::parse(odd)["code"], "refused");
  EXPECT_EQ(event_line("phase", {{"port", "P"}}), "{\"event\":\"phase\",\"port\":\"P\"}\n");
}

TEST(ControlLines, SplitAnywhereAndOverlongSkippedOnce) {
  LineReader r;
  std::vector<Line> out;
  take_lines(r, "{\"a\":1}\n{\"b\"", &out);
  take_lines(r, ":2}\n\n", &out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].text, "{\"a\":1}");
  EXPECT_EQ(out[1].text, "{\"b\":2}");
  EXPECT_EQ(out[2].text, "");
  out.clear();
  // An overlong line arriving in pieces is one fault, and the next line is whole.
  const std::string chunk(40000, 'x');
  take_lines(r, chunk, &out);
  take_lines(r, chunk, &out);
  take_lines(r, chunk, &out);
  EXPECT_LE(r.partial.size(), kMaxLine);
  take_lines(r, "tail\n{\"c\":3}\n", &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].too_long);
  EXPECT_EQ(out[1].text, "{\"c\":3}");
  // Exactly kMaxLine fits.
  out.clear();
  take_lines(r, std::string(kMaxLine, 'y') + "\n", &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].too_long);
}

// The hub over loopback, each client a real socket.
class HubTest : public ::testing::Test {
 protected:
  Hub hub;
  int port = 0;
  long long now = 1000;
  std::vector<Incoming> got;

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(hub_listen(hub, "127.0.0.1", 0, &port, &why)) << why;
    hub.hello["program"] = "vantiro";
  }
  void TearDown() override { hub_close(hub); }

  int connect_client() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  // Runs the hub until nothing is left to do for a moment.
  void service(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) {
      std::vector<pollfd> fds;
      hub_poll_fds(hub, &fds);
      poll(fds.data(), fds.size(), 20);
      hub_service(hub, fds.data(), fds.size(), now, &got);
      hub_flush(hub);
    }
  }
  static void say(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Every whole line the client has been sent so far; "EOF" once its connection is closed.
  static std::vector<std::string> heard(int fd) {
    std::vector<std::string> lines;
    std::string buf;
    bool eof = false;
    char b[65536];
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (ssize_t n; !eof && (n = read(fd, b, sizeof b)) >= 0;) {
      eof = n == 0;
      buf.append(b, static_cast<size_t>(n));
    }
    for (size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) lines.push_back(buf.substr(0, nl));
    if (eof) lines.push_back("EOF");
    return lines;
  }
};

TEST_F(HubTest, HelloMalformedAndCommandsEachGetOneReply) {
  const int c = connect_client();
  service(2);
  say(c, "{\"id\":1,\"cmd\":\"hello\"}\ngarbage\n{\"id\":2,\"cmd\":\"nope\"}\n{\"id\":3,\"cmd\":\"status\"}\n");
  service();
  const auto lines = heard(c);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(json::parse(lines[0])["protocol"], kProtocolVersion);
  EXPECT_EQ(json::parse(lines[0])["program"], "vantiro");
  EXPECT_EQ(json::parse(lines[1])["code"], "bad_json");
  EXPECT_EQ(json::parse(lines[2])["code"], "unknown_cmd");
  EXPECT_EQ(json::parse(lines[2])["id"], 2);
  // status is the station's to answer, and the connection is still open for it.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].request.cmd, Cmd::kStatus);
  hub_reply(hub, got[0].client, reply_ok(got[0].request.id));
  EXPECT_TRUE(heard(c).empty()) << "queued until the wake-up's flush";
  hub_flush(hub);
  EXPECT_EQ(heard(c), std::vector<std::string>{"{\"id\":3,\"ok\":true}"});
  close(c);
}

TEST_F(HubTest, OneCommandsTheOthersOnlySubscribe) {
  const int a = connect_client(), b = connect_client();
  service(2);
  say(a, "{\"id\":1,\"cmd\":\"start\"}\n");
  service();
  say(b, "{\"id\":2,\"cmd\":\"stop\"}\n{\"id\":3,\"cmd\":\"subscribe\"}\n");
  service();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].request.cmd, Cmd::kStart);
  const auto lb = heard(b);
  ASSERT_EQ(lb.size(), 2u);
  EXPECT_EQ(json::parse(lb[0])["code"], "not_commander");
  EXPECT_EQ(json::parse(lb[1])["ok"], true);
  // Events reach the subscriber only.
  hub_event(hub, event_line("phase", {{"port", "P"}}));
  hub_event(hub, event_line("result", {{"port", "P"}}));
  hub_flush(hub);
  EXPECT_EQ(heard(b), (std::vector<std::string>{"{\"event\":\"phase\",\"port\":\"P\"}",
                                                "{\"event\":\"result\",\"port\":\"P\"}"}));
  EXPECT_TRUE(heard(a).empty());
  // Once the commander has gone, another may command.
  close(a);
  service();
  got.clear();
  say(b, "{\"id\":4,\"cmd\":\"stop\"}\n");
  service();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].request.cmd, Cmd::kStop);
  close(b);
}

TEST_F(HubTest, TokenFirstAndNeverASecondTry) {
  hub.token = "0123456789abcdef0123";
  const int wrong = connect_client(), none = connect_client(), right = connect_client(), slow = connect_client();
  service(2);
  say(wrong, "{\"id\":1,\"cmd\":\"auth\",\"token\":\"0123456789abcdef0124\"}\n{\"id\":2,\"cmd\":\"auth\",\"token\":\"0123456789abcdef0123\"}\n");
  say(none, "{\"id\":1,\"cmd\":\"subscribe\"}\n");
  say(right, "{\"id\":1,\"cmd\":\"auth\",\"token\":\"0123456789abcdef0123\"}\n{\"id\":2,\"cmd\":\"start\"}\n");
  service();
  auto lw = heard(wrong);
  ASSERT_EQ(lw.size(), 2u);
  EXPECT_EQ(json::parse(lw[0])["code"], "auth_failed");
  EXPECT_EQ(lw[1], "EOF");
  auto ln = heard(none);
  ASSERT_EQ(ln.size(), 2u);
  EXPECT_EQ(json::parse(ln[0])["code"], "auth_required");
  EXPECT_EQ(heard(right), std::vector<std::string>{"{\"id\":1,\"ok\":true}"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].request.cmd, Cmd::kStart);
  // One that never says a word is let go once its time to authenticate is up.
  EXPECT_EQ(hub_deadline(hub), 1000 + kAuthMs);
  now += kAuthMs;
  service(2);
  EXPECT_EQ(heard(slow), std::vector<std::string>{"EOF"});
  for (int fd : {wrong, none, right, slow}) close(fd);
}

TEST_F(HubTest, AClientThatReadsNothingIsDroppedAndCounted) {
  const int deaf = connect_client(), live = connect_client();
  service(2);
  say(deaf, "{\"cmd\":\"subscribe\"}\n");
  say(live, "{\"cmd\":\"subscribe\"}\n");
  service();
  heard(live);
  const std::string ev = event_line("progress", {{"pad", std::string(1000, 'p')}});
  int sent = 0;
  while (hub.clients_dropped == 0 && sent < 20000) {
    hub_event(hub, ev);
    ++sent;
    if (sent % 64 == 0) {
      hub_flush(hub);
      heard(live);  // the live one keeps up
    }
  }
  EXPECT_EQ(hub.clients_dropped, 1);
  EXPECT_EQ(hub.events_dropped, 1);
  service(2);
  ASSERT_EQ(hub.clients.size(), 1u);
  // The other one had every event.
  hub_event(hub, event_line("result", {}));
  hub_flush(hub);
  const auto rest = heard(live);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "{\"event\":\"result\"}");
  close(deaf);
  close(live);
}

TEST_F(HubTest, AtMost32Connections) {
  std::vector<int> fds;
  for (int i = 0; i < kMaxClients + 1; ++i) {
    fds.push_back(connect_client());
    service(1);
  }
  service(2);
  EXPECT_EQ(static_cast<int>(hub.clients.size()), kMaxClients);
  const auto last = heard(fds.back());
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(json::parse(last[0])["code"], "too_many");
  for (int fd : fds) close(fd);
}

TEST_F(HubTest, HalfALineAndGarbageChangeNothingForOthers) {
  const int bad = connect_client(), good = connect_client();
  service(2);
  say(bad, std::string("\x01\xff\xfe garbage\n", 13) + "{\"id\":1,\"cmd\":\"sta");
  service();
  say(good, "{\"id\":5,\"cmd\":\"start\"}\n");
  service();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].request.id, 5);
  const auto lb = heard(bad);
  ASSERT_EQ(lb.size(), 1u);
  EXPECT_EQ(json::parse(lb[0])["code"], "bad_utf8");
  close(bad);
  close(good);
}

}  // namespace
