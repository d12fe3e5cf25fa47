// Where each program keeps the texts of its message boxes. The values are
// generated from resources/strings.txt, the one source of every text.
#ifndef RESOURCES_STRING_IDS_H
#define RESOURCES_STRING_IDS_H

#include <cstdint>
#include <string_view>

#include "resources/build_profile.h"

namespace resources {

/// String-table id of the build's title, the caption of every box.
inline constexpr uint32_t kTitleStringId = 1002;
/// Number of category labels; a label's index is the message's category.
inline constexpr int kCategoryCount = 10;

/// One label or box format: a string-table id, or constant bytes.
struct BoxTextRef {
  uint32_t id;                // string-table id; 0 when the text is compiled in
  std::string_view constant;  // code page 932 bytes of a compiled-in text
};

/// The category labels and the three box formats of one build.
struct BoxTextRefs {
  BoxTextRef labels[kCategoryCount];
  BoxTextRef warningFormat;
  BoxTextRef errorFormat;
  BoxTextRef informationFormat;
};

/// Where the build keeps its labels and box formats.
const BoxTextRefs& BoxTextRefsOf(Build build);

}  // namespace resources

#endif  // RESOURCES_STRING_IDS_H
