// Derived Event witnesses: one Event row of `index.db` proved against
// authority without replaying history, for the browse pages.
//
// read_derived_event_witness reads the row of an Event ID, requires its
// bytes to decode and hash to the ID and to equal the immutable Event
// object, recomputes the filing of the Event (its Actor, Change, Run and
// semantic type) from immutable objects alone, and requires the row's
// columns to hold exactly that filing and the Event's Timestamp. Each
// failure, in this order:
//   no row                          "derived Event {} is absent from the index"
//   row of another ID               "derived Event lookup returned a different identity"
//   bytes that do not decode        "invalid canonical Event bytes in derived row: {}"
//   bytes of another ID             "derived Event bytes do not hash to the indexed identity"
//   object missing / of other kind  the store's error / OBJECT_TYPE_MISMATCH
//   object differs from the bytes   "derived Event {} bytes differ from immutable authority"
//   a record the filing reads       the loader's error (InvalidHistory)
//   a filed column differs          "derived Event {} fields differ from its row witnesses"
// Every reason is INDEX_CORRUPT for `index.db`. It takes no lock: the
// callers hold the shared history lock.
#pragma once

#include <optional>

#include "base/result.hpp"
#include "history/event.hpp"
#include "history/event_type.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/views/event_views.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

struct DerivedEventWitness {
  history::Event event;  // as read from the object store
  EventFilterIdentity identity;  // where the index files it
};

// The filing of `event` from the immutable records it names, as far as its
// semantic type requires (a Run's Change, a Lease's Actor and Run, a
// subject's Change or Run, ...). Never consults a snapshot or the index.
Result<EventFilterIdentity> derived_event_filter_identity(const repository::Repository& repo,
                                                                 const id::ObjectId& event_id,
                                                                 const history::Event& event);

Result<DerivedEventWitness> read_derived_event_witness(const repository::Repository& repo,
                                                       const sql::Connection& connection,
                                                       const id::ObjectId& event_id);

}  // namespace quorl::ledger
