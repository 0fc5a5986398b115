/*
 * Reads the two header-like elements that provenance records share, the format version and the
 * declaration tag, on top of the bounds-checked cursor it inherits, and supplies the message
 * templates that cursor reports with.
 */
#include "provenance/reader.hpp"

namespace quorl::provenance {
namespace {

constexpr canonical::Wording kWording{.count_over_maximum = "{} count is {}; maximum is {}",
                                      .bytes_too_long = "{} is {} bytes; maximum is {}",
                                      .text_too_long = "{} is {} bytes; maximum is {}",
                                      .text_not_utf8 = "{} is not UTF-8",
                                      .bad_presence = "{} presence has invalid tag {}"};

}  // namespace

ProvenanceReader::ProvenanceReader(std::string_view bytes, std::string_view record)
    : canonical::RecordReader(bytes, record, kWording) {}

Result<void> ProvenanceReader::require_version() {
  QUORL_CHECK(read_version(1));
  return ok();
}

Result<bool> ProvenanceReader::read_declaration_tag(std::string_view label) {
  // The tag is tested as a number rather than as nonzero, so byte 2 fails instead of passing as
  // recorded and giving one declaration several encodings.
  const std::uint64_t tag = QUORL_TRY(take_be(1, label, " declaration"));
  if (tag > 1)
    return fail(error(format("{} declaration has invalid tag {}; expected not-recorded or recorded",
                             label, tag)));
  return tag == 1;
}

}  // namespace quorl::provenance
