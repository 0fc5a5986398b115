/*
 * Fills a template in one pass over its own characters, so a "{}" inside an argument is copied as
 * text and uses up no argument.
 */
#include "base/text_format.hpp"

namespace quorl {

std::string substitute(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tmpl.size() + 32 * args.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next != args.end()) {
      out.append(*next++);
      ++i;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  return out;
}

}  // namespace quorl
