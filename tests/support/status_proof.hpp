// The proof of stored objects by their status switched off for one scope,
// for the tests of the written path: the verification of every copy a
// write finds, which the proof may skip. Header-only, since the test build
// compiles only *_test.cpp files.
#pragma once

#include "store/store.hpp"

namespace quorl::test {

struct WithoutStatusProof {
  WithoutStatusProof() { store::set_status_proof_ignored(true); }
  ~WithoutStatusProof() { store::set_status_proof_ignored(false); }
  WithoutStatusProof(const WithoutStatusProof&) = delete;
  WithoutStatusProof& operator=(const WithoutStatusProof&) = delete;
};

}  // namespace quorl::test
