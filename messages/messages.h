// Message boxes built from the program's string table, and the mapping of a
// message number to the launcher's return code.
#ifndef MESSAGES_MESSAGES_H
#define MESSAGES_MESSAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "resources/build_profile.h"
#include "resources/string_ids.h"

namespace messages {

struct MessageContext {
  const resources::BuildProfile* profile = nullptr;  // the build whose labels and formats the boxes use
  platform::Instance instance = nullptr;  // the program whose string table holds the texts
  int32_t errorDisplay = 1;               // the "ErrorDisp" setting; the value 2 shows no box at all
  std::string title;                      // caption, ANSI, at most 31 bytes; empty: loaded when a box is shown
  std::u16string errorLogPath;            // always empty; handed to some module entries
};

/// String 1002 of the instance's table, at most 31 bytes.
std::string LoadTitle(platform::Instance instance);
/// A context for a report sequence; errorDisplay is set by the caller next.
MessageContext CreateMessageContext(const resources::BuildProfile& profile, platform::Instance instance,
                                    std::string_view title);
/// Shows message id with its detail unless errorDisplay is 2: the box of the
/// context's build, its texts from the context's instance. Returns 10000 - id.
int32_t ReportMessage(const MessageContext& context, int32_t id, int32_t detail);

// ---------------------------------------------------------------- composition
// Everything below is pure or only reads string tables: no window system.

/// Byte limits of the texts (a terminator would make each one byte more).
inline constexpr size_t kMessageTextLimit = 511;
inline constexpr size_t kBoxTextLimit = 1023;
inline constexpr size_t kTitleLimit = 31;

enum class MessageClass { Information, Warning, Error };

/// (id - 10000) / 1000, truncated toward zero: 1 warning, 2 error, else information.
MessageClass ClassOf(int32_t id);
/// Label index of a warning ((id - 11000) / 100) or an error ((id - 12000) / 100); 0 otherwise.
int32_t CategoryOf(int32_t id);
/// The number a box shows: id - 10000.
int32_t ShownNumberOf(int32_t id);
/// The launcher's return code for message id: 10000 - id.
int32_t ReturnCodeOf(int32_t id);

/// A build's category labels and box formats, as code page 932 bytes.
struct BoxTexts {
  std::array<std::string, resources::kCategoryCount> labels;
  std::string warningFormat;
  std::string errorFormat;
  std::string informationFormat;
};
/// The build's labels and formats: its constants, or strings of program's table.
BoxTexts LoadBoxTexts(const resources::BuildProfile& profile, platform::Instance program);

/// A box ready to show: text (code page 932) and icon.
struct ComposedBox {
  std::string text;
  platform::BoxIcon icon = platform::BoxIcon::Information;
};
/// The box for message id: the class's format filled with programCode,
/// detail, category, shown number, label and messageText (information: the
/// message alone). messageText is shown as it stands, cut to its limit.
ComposedBox ComposeBox(const BoxTexts& texts, std::string_view programCode, std::string_view messageText,
                       int32_t id, int32_t detail);
/// The box the program shows for id: labels and formats of the profile's
/// build from program, the message text from messageSource's table.
ComposedBox ComposeMessage(const resources::BuildProfile& profile, platform::Instance program,
                           platform::Instance messageSource, int32_t id, int32_t detail);

}  // namespace messages

#endif  // MESSAGES_MESSAGES_H
