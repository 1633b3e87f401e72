#include <charconv>

#include "platform/front_end.h"

namespace vorta {

bool JournalStreamNames(std::string_view journal_stream, uint64_t device, uint64_t inode) {
  const size_t colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  const auto number = [](std::string_view text, uint64_t* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
  };
  uint64_t named_device = 0, named_inode = 0;
  return number(journal_stream.substr(0, colon), &named_device) &&
         number(journal_stream.substr(colon + 1), &named_inode) && named_device == device &&
         named_inode == inode;
}

}  // namespace vorta
