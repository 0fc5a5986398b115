// A replay checkpoint's header as its writer makes one, over a body a test
// made or damaged: what the tests of the checkpoint's file and of the
// snapshot read from it both start from.
#pragma once

#include <cstdint>
#include <string_view>

#include "ledger/load/replay_checkpoint.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger::test {

// A header of `count` covered Events over `body`, each with its own file
// identity, the body's pages and digest covered.
inline replay_checkpoint::Header header_over(std::string_view body, std::uint8_t count) {
  replay_checkpoint::Header header;
  header.projection_tag = replay_checkpoint::projection_tag();
  header.repository_format = 14;
  header.marker_digest = quorl::test::filled(0x11);
  header.event_set_fingerprint = quorl::test::filled(0x22);
  header.body_length = body.size();
  replay_checkpoint::cover_body(header, body);
  for (std::uint8_t i = 1; i <= count; ++i)
    header.events.push_back(
        {quorl::test::filled(i), {64769, 1000u + i, 700u + i, 1'700'000'000 + i, 5u * i, -3 - i, 999'999'999u}, 600u + i});
  return header;
}

}  // namespace quorl::ledger::test
