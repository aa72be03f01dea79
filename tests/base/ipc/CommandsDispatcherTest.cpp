#include "src/base/ipc/CommandsDispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ipc/NotifierTestSupport.h"

namespace {

using qvp::CommandsDispatcher;
using qvp_test::NotifierAgent;

TEST(CommandsDispatcher, ComparesCommandsUpToTheirSecondColon) {
  struct Case {
    const char* left;
    const char* right;
    int order;  // -1: left first, 0: the same command, 1: right first
  };
  const Case cases[] = {
      {"GET:LISTALL:x", "GET:LISTALL", 0},
      {"PUT:NOTIFIER_START:7", "PUT:NOTIFIER_START:1", 0},
      {"SET:PROXY:INFO:h:1:u:p", "SET:PROXY:INFO", 0},
      {"SET:NOTIFIER:SETTINGS", "SET:NOTIFIER:OTHER", 0},
      {"PUT:OTP", "PUT:OTP:1:2:3", 0},
      {"GET:LIST", "GET:LISTALL", -1},
      {"GET", "GET:LISTALL", -1},
      {"", "GET", -1},
      {"GET:LISTALL", "GET:SYSTEMINFO", -1},
      {"PUT:COPY_TV2", "PUT:NOTIFIER_START:1", -1},
      {"\xC3:X", "A:X", -1},  // bytes compare as signed chars
  };
  const CommandsDispatcher::CommandComparator less;
  for (const Case& c : cases) {
    EXPECT_EQ(less(c.left, c.right), c.order < 0) << c.left << " < " << c.right;
    EXPECT_EQ(less(c.right, c.left), c.order > 0) << c.right << " < " << c.left;
  }
}

TEST(CommandsDispatcher, RoutesEachCommandToItsHandler) {
  struct Case {
    const char* command;
    bool sent;
    const char* replyStart;
  };
  const Case cases[] = {
      {"PUT:OTP:118745:1:QD4K7:4:5:6:7:8:9:why", true, "FAILED"},
      {"PUT:OTP", false, ""},  // the entry's handler, not an unknown command
      {"SET:PROXY:INFO:h:1:u:pw", true, "OK"},
      {"GET:LISTALL", true, "1\t"},
      {"GET:LISTALL:anything", true, "1\t"},
      {"GET:SYSTEMINFO", true, "last_connected\tNever\n"},
      {"PUT:NOTIFIER_START:1", true, "1"},
      {"PUT:NOTIFIER_START:7", true, "1"},
      {"SET:NOTIFIER:SETTINGS:E-7|+41|ann@example.org|Finance", true, "1"},
      {"PUT:COPY_TV2:1:1:1:NONE", false, "0"},
  };
  for (const Case& c : cases) {
    NotifierAgent agent;
    agent.addDevices({qvp_test::DeviceRow()});
    CommandsDispatcher dispatcher(&agent.context);
    std::string reply = "stale";
    EXPECT_EQ(dispatcher.execute(c.command, reply), c.sent) << c.command;
    EXPECT_EQ(reply.substr(0, std::string(c.replyStart).size()), c.replyStart) << c.command << "\n" << reply;
    if (std::string(c.command).compare(0, 18, "PUT:NOTIFIER_START") == 0) {
      EXPECT_EQ(agent.context.stateMachine().wakeRequests(), 1u) << c.command;
      EXPECT_EQ(agent.context.stateMachine().wakeFlags(), qvp::StateMachine::WAKE_FULL_REPROVISIONING) << c.command;
    }
  }
}

TEST(CommandsDispatcher, AnswersUnknownCommandsWithAnErrorThatIsNotSent) {
  for (const char* command : {"GET:NOTHING", "", "PUT:pass:s3cret", "GET:LISTAL", "get:listall"}) {
    NotifierAgent agent;
    CommandsDispatcher dispatcher(&agent.context);
    std::string reply;
    EXPECT_FALSE(dispatcher.execute(command, reply)) << command;
    EXPECT_EQ(reply, "ERROR:not implemented") << command;
    EXPECT_TRUE(agent.logged("ERROR  Unknown command!")) << command;
    EXPECT_FALSE(agent.logged("s3cret")) << command;
  }
}

}  // namespace
