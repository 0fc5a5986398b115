// The seed corpus of the fuzz targets as the real encoders write it today:
// small valid encodings of every kind and record, a few texts each reader
// refuses, and every binary seed once more cut one byte short.
//
// The files under tests/fuzz/<target>/ are written from this list
// (QUORL_WRITE_FUZZ_SEEDS=1, see corpus_test.cpp), so they stay valid as
// the formats evolve. Files not named here (findings kept as regressions)
// are left alone.
#pragma once

#include <string>
#include <vector>

namespace quorl::fuzz {

struct Seed {
  // Whether the decoder the seed is meant for accepts it.
  enum class Expect { accepted, refused, either };

  std::string target;  // the corpus directory
  std::string name;    // the file name
  std::string bytes;
  Expect expect = Expect::accepted;
};

// Throws std::runtime_error when a constructor refuses one of the samples.
std::vector<Seed> generated_seeds();

}  // namespace quorl::fuzz
