// Message boxes built from the program's string table, and the mapping of a
// message number to the launcher's return code.
#ifndef MESSAGES_MESSAGES_H
#define MESSAGES_MESSAGES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace messages {

struct MessageContext {
  platform::Instance instance = nullptr;  // module whose string table holds the message texts
  int32_t errorDisplay = 1;               // 2: show no box at all
  std::string title;                      // caption, ANSI, at most 31 bytes
  std::u16string errorLogPath;            // always empty; handed to some module entries
};

/// String 1002 of the instance's table, at most 31 bytes.
std::string LoadTitle(platform::Instance instance);
/// A context for a report sequence; errorDisplay is set by the caller next.
MessageContext CreateMessageContext(platform::Instance instance, std::string_view title);
/// Releases what the context owns.
void FreeMessageContext(MessageContext& context);
/// Shows message id with its detail unless errorDisplay is 2; returns 10000 - id.
int32_t ReportMessage(const MessageContext& context, int32_t id, int32_t detail);

}  // namespace messages

#endif  // MESSAGES_MESSAGES_H
