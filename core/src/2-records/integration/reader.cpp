/*
 * Binds canonical::RecordReader to the Integration wording and adds a count check that also
 * refuses an empty list.
 */
#include "integration/reader.hpp"

#include "base/text_format.hpp"

namespace quorl::integration {
namespace {

constexpr canonical::Wording kWording{.count_over_maximum = "{} count is {}; maximum is {}",
                                      .bytes_too_long = "{} is {} bytes; maximum is {}",
                                      .bad_presence = "{} presence has invalid tag {}"};

}  // namespace

IntegrationReader::IntegrationReader(std::string_view bytes, std::string_view record)
    : canonical::RecordReader(bytes, record, kWording) {}

Result<std::uint32_t> IntegrationReader::read_nonempty_count(std::string_view label,
                                                             std::size_t maximum) {
  // read_count() refuses a count above `maximum` first, so a returned count lies in 1 to
  // `maximum`; a 0 fails below, before the caller reads an element.
  const std::uint32_t count = QUORL_TRY(read_count(label, maximum));
  if (count == 0) return fail(error(format("{} list must not be empty", label)));
  return count;
}

}  // namespace quorl::integration
