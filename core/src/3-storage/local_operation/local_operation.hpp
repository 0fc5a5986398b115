// The local-operation receipt store: the records that make every local
// command without an Event of its own exact under retry.
//
//   record.hpp     records, identifiers, request digests, encoding, names
//   storage.hpp    the namespace on disk: locking, lookup, loading, publication
//   walk.hpp       views, recovery states and the walk of the whole namespace
//   lifecycle.hpp  prepare, complete and read of one operation
//   migration.hpp  whole-namespace validation, the migration receipt, and the
//                  embedded receipt of initialisation
//   rank.hpp       filters and rank selection for paged lists
//   query.hpp      show, lists and pending scans
#pragma once

#include "local_operation/lifecycle.hpp"
#include "local_operation/migration.hpp"
#include "local_operation/query.hpp"
#include "local_operation/rank.hpp"
#include "local_operation/record.hpp"
#include "local_operation/storage.hpp"
#include "local_operation/walk.hpp"
