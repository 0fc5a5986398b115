/*
 * Answers a Blob's length from the process memo of the source's object store, and reads the object
 * only when the memo has none.
 */
#include "ledger/replay/blob_check.hpp"

#include "ledger/replay/loaders.hpp"
#include "ledger/replay/process_memo.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

Result<std::uint64_t> verified_blob_length(const RecordSource& source, const id::ObjectId& blob,
                                           const std::function<error::Error(const std::string&)>& cannot_read,
                                           const std::function<error::Error(std::string_view)>& resolves_to) {
  ProcessMemo& memo = ProcessMemo::of(source.repo().objects);
  if (auto length = memo.blob_length(blob)) return *length;
  auto object = source.read(blob);
  if (!object) return fail(refusal_unless_exhausted(object.error(), cannot_read(object.error().message())));
  const auto* bytes = object->get<object::Blob>();
  if (bytes == nullptr) return fail(resolves_to(id::as_str(object->kind())));
  // Only an object that was read and proved to be a Blob gets here, so a memo hit needs no kind
  // check, and a failed blob is read again on the next call.
  memo.remember_blob(blob, bytes->bytes.size());
  return bytes->bytes.size();
}

}  // namespace quorl::ledger
