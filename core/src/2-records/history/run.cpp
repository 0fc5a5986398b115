/*
 * Turns a Run into its fixed-width payload and back, and derives its identity from that same
 * payload, so the field order and widths are part of what a RunId stands for.
 */
#include "history/run.hpp"

#include "base/canonical.hpp"
#include "error/error.hpp"
#include "history/reader.hpp"

namespace quorl::history {

Result<Run> Run::make(Nonce nonce, ChangeId change, ActorId actor, id::ObjectId base, RunMode mode) {
  QUORL_CHECK(require_object_kind(base.kind, id::ObjectKind::Checkpoint, "Run base Checkpoint"));
  return Run(nonce, change, actor, base, mode);
}

std::string Run::encode_canonical() const {
  canonical::Writer out;
  // 16 nonce bytes + 3 * 32 digest bytes + 1 mode byte = 113.
  out.reserve(kRunCanonicalBytes);
  // The base goes out without its kind. Nothing is lost, because make() admits only a Checkpoint
  // and decode_canonical puts that kind back.
  out.raw(nonce_).raw(change_.digest()).raw(actor_.digest()).raw(base_.digest).u8(code(mode_));
  return std::move(out).take();
}

Result<Run> Run::decode_canonical(std::string_view payload) {
  HistoryReader reader(payload);
  const Nonce nonce = QUORL_TRY(reader.read_array<16>("Run nonce"));
  const auto change = QUORL_TRY(reader.read_array<32>("Run Change digest"));
  const auto actor = QUORL_TRY(reader.read_array<32>("Run Actor digest"));
  const auto base = QUORL_TRY(reader.read_array<32>("Run base Checkpoint digest"));
  const std::uint8_t mode_code = QUORL_TRY(reader.read_u8("Run mode"));
  const RunMode mode = QUORL_TRY(run_mode_from_code(mode_code));
  // Must follow the last read: it refuses a payload with bytes left after the mode.
  QUORL_CHECK(reader.finish("Run"));
  // The base's kind comes from the field, so the constructor cannot refuse it.
  auto run = make(nonce, ChangeId::from_digest(change), ActorId::from_digest(actor),
                  id::ObjectId{id::ObjectKind::Checkpoint, base}, mode);
  if (!run) return fail(wrap_decode_failure(run.error()));
  return run;
}

RunId Run::id() const { return RunId::for_payload(encode_canonical()); }

}  // namespace quorl::history
