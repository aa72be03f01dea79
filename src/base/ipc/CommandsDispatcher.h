#pragma once

#include <map>
#include <string>

namespace qvp {

class QvpContext;

// Maps the notifier's text commands ("VERB:NOUN:fields...") to their handlers; a
// command is known by its text up to its second ':'.
class CommandsDispatcher {
 public:
  // True when the reply is to be sent.
  using Handler = bool (*)(const std::string& command, std::string& reply, void* context);

  // Orders texts as if each ended just before its second ':'.
  struct CommandComparator {
    bool operator()(const std::string& left, const std::string& right) const;
  };

  explicit CommandsDispatcher(QvpContext* context);

  // The handler's result; an unknown command gets "ERROR:not implemented" and
  // false, so nothing is sent.
  bool execute(const std::string& command, std::string& reply);

 private:
  QvpContext* context_;
  std::map<std::string, Handler, CommandComparator> commands_;
};

}  // namespace qvp
