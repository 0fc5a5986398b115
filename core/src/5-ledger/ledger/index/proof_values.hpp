// The proof record's subtree values, in a file of their own patched in
// place: what lets a write keep the values of a large index without writing
// them all again.
//
// The proof record (proof_record.hpp) keeps, for the next writer, the
// subtree values of the index image (a 64 KiB run's value every 64 KiB:
// about 2 MB at a million Events) and of the Event-set fingerprint. Between
// two writes only a few of them change: the runs the transaction wrote, the
// runs from the new Event's place in the ID order on, and a block above
// each. Written inside the record, every write rewrote all of them, a file
// that grows with the history; here each write overwrites, in place, only
// the values that differ from those the file holds, and the whole file is
// written again only when a list outgrows the room the file keeps for it
// (a quarter more than it held when last written whole), once per many
// writes.
//
// Trust. Nothing here is sealed, and nothing needs to be: a writer takes
// the values only where they exactly make up a digest it trusts for other
// reasons (the index stamp's image digest, the stamp's Event-set
// fingerprint: digest::values_make_up), and values that do not are not
// taken, whatever made them so (a write cut short, a power cut that kept
// some of the patches, other bytes left by anyone who can write the control
// directory). The record file names the payload lengths the values were
// taken at; the lists' counts here must be those lengths' own.
//
// Who writes it: the writer that leaves a proof record, under the exclusive
// history lock, just before the record (write() there); no one else writes
// it, and only writers read it. A write reads the small lists (the image's
// blocks, the Event set's two) whole, and of the image's runs only those of
// the blocks its transaction reaches, a block at a time as it first reaches
// one (digest::SubtreeValues: held blocks, the rest fetched from the file
// it opened): at a million Events some 140 KB and a few blocks' 512 bytes,
// where the runs are 2 MB. A run's values are taken only once they join to
// their block's value, which the blocks' join to the stamp's digest proves.
// The write then overwrites the small lists' values that differ from those
// it read, and the runs of the blocks it holds; the runs of the other
// blocks are the file's own already, and stay. It does so in place only
// while the file keeps the status it had when the load read it; otherwise
// (or when a list outgrew its room) the file is written whole, the runs not
// held taken as the load's open file holds them, proved by no one until a
// later write holds their block. A file that is not a regular file of one
// link is never written in place (a hard link would carry the patches into
// another file): it is replaced whole by a rename, as a missing or
// unreadable one is.
//
// What a crash leaves: the patches and the whole writes are not flushed. A
// stop or a power cut may leave any mix of the values before and after,
// which then fails to make up the next record's digests (or the record
// before it was not replaced at all, and they fail to make up its). Blocks
// or Event-set values that fail: the next writer proves the index by a pass
// over its bytes and hashes every Event ID, then writes the values whole
// again. A block's runs that fail to join to its value when a write first
// holds the block: that write hashes the block's bytes instead, takes
// their values where they make up the block's (index_stamp::ImageRunGuard),
// and writes them. fsck and `index rebuild` never read it.
//
// Files, under the control directory:
//   index-proof-values                       mode 0600, patched in place,
//                                            or replaced whole by one rename
//   tmp/.index-proof-values-<pid>-<16 hex>   one being written whole
// Layout, integers big-endian:
//   offset   length  field
//        0        8  magic "QZIXPVAL"
//        8        4  layout version (1)
//       12       32  for each of the four lists in order (the image's 1 MiB
//                    blocks, the image's 64 KiB runs, the Event set's
//                    blocks, the Event set's runs): its room C in values
//                    (4), then its count N, at most C (4)
//       44        …  the lists, each in C × 32 bytes: the first N values,
//                    32 bytes each, then bytes of no meaning
// The file's size is exactly 44 + 32 × the sum of the rooms. Anything else
// (another magic or layout version, a count past its room, another size) is
// no values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest_streamed.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::index_proof {

inline constexpr std::string_view kValuesFileName = "index-proof-values";
inline constexpr std::string_view kValuesStagingPrefix = ".index-proof-values-";
inline constexpr std::string_view kValuesMagic = "QZIXPVAL";
inline constexpr std::uint32_t kValuesLayoutVersion = 1;
inline constexpr std::size_t kValuesHeaderLength = 44;
inline constexpr std::size_t kValueLists = 4;

// The four lists, each as its values' bytes (32 per value), with the room
// the file keeps for each.
struct HeldValues {
  std::array<std::uint32_t, kValueLists> room{};
  std::array<std::vector<std::uint8_t>, kValueLists> lists;
};

// The same laid over the bytes of a file that hold them.
struct HeldView {
  std::array<std::uint32_t, kValueLists> room{};
  std::array<std::string_view, kValueLists> lists;
};

// The lists of the image's subtree values and the Event set's, in the
// file's order (the image's runs as `units` has room for them, held or not).
using ValueLists = std::array<std::span<const std::uint8_t>, kValueLists>;
ValueLists lists_of(const digest::SubtreeValues& image, const digest::SubtreeValues& event_set);
// The room a file written whole keeps for a list of `count` values.
std::uint32_t room_for(std::size_t count);

// The file's bytes holding `values`, with room room_for() of each count;
// none when a list does not fit a count of 32 bits.
std::optional<std::string> encode_values(const ValueLists& values);
// The values `bytes` hold when they are of the layout above; none otherwise.
std::optional<HeldValues> parse_values(std::string_view bytes);
// The same as views of `bytes`.
std::optional<HeldView> view_values(std::string_view bytes);

// Whether a write reads the values file again rather than patch against
// what this process last read of it while its status is unchanged
// (QUORL_TEST_IGNORE_REMEMBERED_VALUES).
void set_remembered_values_ignored(bool ignored);
// The values file of `control_dir` into `image` (its blocks' values, room
// for its runs' and no run held: they are fetched from the file, kept open,
// a block at a time) and `event_set` (whole); false, with both left as they were,
// when there is none, or it cannot be read or parsed.
bool read_values(const unix_fs::DirFd& control_dir, digest::SubtreeValues& image, digest::SubtreeValues& event_set);
// Leaves the values file of `control_dir` holding the values of `image` and
// `event_set`: in place where the file is a regular file of one link
// holding a header of this layout with room for every list (only the
// values that differ, or the runs of the image's held blocks, then the
// header, are written) and, for an image that holds a few blocks, the
// status the load read it with; else whole by staging and rename. False
// when a step failed (the file may then hold a mix, which makes up no
// digest).
bool write_values(const unix_fs::DirFd& control_dir, const digest::SubtreeValues& image,
                  const digest::SubtreeValues& event_set);

}  // namespace quorl::ledger::index_proof
