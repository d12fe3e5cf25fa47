#include "messages/messages.h"
#include "platform/text.h"

#include <algorithm>

namespace messages {
namespace {

using platform::CutAnsi;

// Ids are computed in 64 bits so that no id can overflow; results wrap to
// 32 bits as the return code does.
int64_t Offset(int32_t id, int64_t base) { return static_cast<int64_t>(id) - base; }

/// A string of the table, cut to limit bytes on a character boundary.
std::string LoadAnsi(platform::Instance instance, uint32_t id, size_t limit) {
  std::string text = platform::LoadStringA(instance, id, limit + 1);
  return std::string(CutAnsi(text, limit));
}

/// A label or box format, loaded into the same 512-byte buffer as a message.
std::string BoxTextOf(const resources::BoxTextRef& ref, platform::Instance program) {
  if (ref.id == 0) return std::string(ref.constant);
  return LoadAnsi(program, ref.id, kMessageTextLimit);
}

/// The warning or error box: header line, label, empty line, message.
std::string HeaderBoxText(const std::string& format, const BoxTexts& texts, std::string_view programCode,
                          const std::string& message, int32_t id, int32_t detail) {
  int32_t category = CategoryOf(id);
  return platform::FormatA(format.c_str(), std::string(programCode).c_str(), detail, category, ShownNumberOf(id),
                           texts.labels[category].c_str(), message.c_str());
}

}  // namespace

MessageClass ClassOf(int32_t id) {
  switch (Offset(id, 10000) / 1000) {
    case 1:
      return MessageClass::Warning;
    case 2:
      return MessageClass::Error;
    default:
      return MessageClass::Information;
  }
}

int32_t CategoryOf(int32_t id) {
  switch (ClassOf(id)) {
    case MessageClass::Warning:
      return static_cast<int32_t>(Offset(id, 11000) / 100);
    case MessageClass::Error:
      return static_cast<int32_t>(Offset(id, 12000) / 100);
    default:
      return 0;
  }
}

int32_t ShownNumberOf(int32_t id) { return static_cast<int32_t>(Offset(id, 10000)); }

int32_t ReturnCodeOf(int32_t id) { return static_cast<int32_t>(-Offset(id, 10000)); }

BoxTexts LoadBoxTexts(const resources::BuildProfile& profile, platform::Instance program) {
  const resources::BoxTextRefs& refs = resources::BoxTextRefsOf(profile.build);
  BoxTexts texts;
  for (int i = 0; i < resources::kCategoryCount; ++i) texts.labels[i] = BoxTextOf(refs.labels[i], program);
  texts.warningFormat = BoxTextOf(refs.warningFormat, program);
  texts.errorFormat = BoxTextOf(refs.errorFormat, program);
  texts.informationFormat = BoxTextOf(refs.informationFormat, program);
  return texts;
}

ComposedBox ComposeBox(const BoxTexts& texts, std::string_view programCode, std::string_view messageText,
                       int32_t id, int32_t detail) {
  // No launcher message has placeholders and no caller passes arguments for
  // them, so the formatted message is the text as it stands (at most 511
  // bytes, well within its 1023): used as a format, a "%s" in it would read
  // an argument that is not there.
  std::string message(CutAnsi(messageText, kMessageTextLimit));
  ComposedBox box;
  switch (ClassOf(id)) {
    case MessageClass::Warning:
      box = {HeaderBoxText(texts.warningFormat, texts, programCode, message, id, detail), platform::BoxIcon::Warning};
      break;
    case MessageClass::Error:
      box = {HeaderBoxText(texts.errorFormat, texts, programCode, message, id, detail), platform::BoxIcon::Error};
      break;
    case MessageClass::Information:
      box = {platform::FormatA(texts.informationFormat.c_str(), message.c_str()), platform::BoxIcon::Information};
      break;
  }
  // The formatter cuts at a byte; a double-byte character it split is dropped.
  box.text.resize(CutAnsi(box.text, kBoxTextLimit).size());
  return box;
}

ComposedBox ComposeMessage(const resources::BuildProfile& profile, platform::Instance program,
                           platform::Instance messageSource, int32_t id, int32_t detail) {
  // String-table ids are 16 bits wide; LoadStringA would look a larger one
  // up by its low 16 bits and find another message's text.
  std::string message;
  if (id >= 0 && id <= 0xFFFF) message = LoadAnsi(messageSource, static_cast<uint32_t>(id), kMessageTextLimit);
  return ComposeBox(LoadBoxTexts(profile, program), profile.programCodeAnsi, message, id, detail);
}

std::string LoadTitle(platform::Instance instance) {
  return LoadAnsi(instance, resources::kTitleStringId, kTitleLimit);
}

MessageContext CreateMessageContext(const resources::BuildProfile& profile, platform::Instance instance,
                                    std::string_view title) {
  MessageContext context;
  context.profile = &profile;
  context.instance = instance;
  context.title = std::string(CutAnsi(title, kTitleLimit));
  return context;
}

int32_t ReportMessage(const MessageContext& context, int32_t id, int32_t detail) {
  if (context.errorDisplay == 2) return ReturnCodeOf(id);
  ComposedBox box = ComposeMessage(*context.profile, context.instance, context.instance, id, detail);
  // A context made without its title has it loaded here, when a box is shown.
  std::string title = context.title.empty() ? LoadTitle(context.instance) : context.title;
  platform::MessageBoxA(box.text, title, box.icon);
  return ReturnCodeOf(id);
}

}  // namespace messages
