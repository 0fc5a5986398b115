// Splitting a path held as bytes at its "/" separators: the one walk over
// path components that repository paths and operating-system paths share.
//
// pieces(path) gives the bytes between separators, left to right, without
// copying: "a/b" gives "a", "b"; "/a//b/" gives "", "a", "", "b", "". The
// empty path gives nothing; any other path gives one piece more than it has
// separators, so the caller sees every empty piece that a leading, repeated
// or trailing separator makes and decides what it means.
//
// prefixes(path) gives the path up to each separator, left to right: "a/b/c"
// gives "a", "a/b"; "/a//b/" gives "", "/a", "/a/", "/a//b". A path without
// a separator has none.
//
// Both view the caller's bytes, which must outlive them. Nothing is decoded:
// a piece is any bytes but "/".
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace quorl::path_split {

enum class Yield : bool { Pieces, Prefixes };

template <Yield kYield>
class Split {
 public:
  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;

    std::string_view operator*() const {
      return kYield == Yield::Pieces ? path_.substr(start_, end_ - start_) : through();
    }
    Iterator& operator++() {
      if (end_ == path_.size()) {
        start_ = kDone;
      } else {
        start_ = end_ + 1;
        end_ = piece_end(start_);
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }

    // The path up to the end of this piece: "a/b/c" at "b" gives "a/b".
    std::string_view through() const { return path_.substr(0, end_); }
    // Whether this piece is the path's last.
    bool is_last() const { return end_ == path_.size(); }

    friend bool operator==(const Iterator& it, std::default_sentinel_t) {
      // The last piece ends the path, not at a separator: it is no prefix.
      return it.start_ == kDone || (kYield == Yield::Prefixes && it.is_last());
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.path_.data() == b.path_.data() && a.start_ == b.start_;
    }

   private:
    friend class Split;
    static constexpr std::size_t kDone = static_cast<std::size_t>(-1);

    explicit Iterator(std::string_view path)
        : path_(path), start_(path.empty() ? kDone : 0), end_(path.empty() ? 0 : piece_end(0)) {}

    std::size_t piece_end(std::size_t from) const {
      const std::size_t slash = path_.find('/', from);
      return slash == std::string_view::npos ? path_.size() : slash;
    }

    std::string_view path_;
    std::size_t start_ = kDone;
    std::size_t end_ = 0;
  };

  explicit Split(std::string_view path) : path_(path) {}
  Iterator begin() const { return Iterator(path_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view path_;
};

using Pieces = Split<Yield::Pieces>;
using Prefixes = Split<Yield::Prefixes>;

inline Pieces pieces(std::string_view path) { return Pieces(path); }
inline Prefixes prefixes(std::string_view path) { return Prefixes(path); }

}  // namespace quorl::path_split
