// A random road of accepted Changes over an ExplainLab, for tests that
// compare answers along it: each acceptance edits, moves, deletes and adds
// back files, turns files into symbolic links and back, flips executable
// flags, copies a directory whole to a second place (the same Tree twice),
// turns a directory into a file, or changes nothing at all (a new
// Checkpoint over the same root Tree). Header-only, since the test build
// compiles only *_test.cpp files.
#pragma once

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ledger/explain/explain_lab.hpp"

namespace quorl::ledger::test {

class RandomRoad {
 public:
  RandomRoad(ExplainLab& lab, unsigned seed) : lab_(lab), random_(seed) {
    files_ = {{"a/one", file("one")},      {"a/two", file("two")},         {"a/deep/three", file("three")},
              {"b/four", file("four")},    {"b/five", exe("five")},        {"top", file("top")},
              {"ln", link("a/one")},       {"c/x/y/z", file("z")}};
    for (const auto& [path, spec] : files_) seen_.insert(path);
    base_ = lab_.checkpoint(files_);
  }

  // `count` acceptances, the first on the road's base.
  void accept(int count) {
    for (int i = 0; i < count; ++i) {
      step();
      if (random_() % 3 == 0) step();
      history_.push_back(lab_.accept(files_, history_.empty() ? base_ : std::nullopt));
    }
  }

  // Every path the road ever held, every directory it held, and one never
  // held: what an explanation of any of them must answer alike.
  std::vector<std::string> paths() const {
    std::set<std::string> all = seen_;
    for (const std::string& path : seen_)
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        all.insert(path.substr(0, slash));
    all.insert("never/held");
    return {all.begin(), all.end()};
  }

  const Files& files() const { return files_; }
  const std::vector<Accepted>& history() const { return history_; }

 private:
  std::string fresh(const char* what) { return std::string(what) + std::to_string(++made_); }

  // A path of the current tree, or none when it is empty.
  std::optional<std::string> some_path() {
    if (files_.empty()) return std::nullopt;
    auto at = files_.begin();
    std::advance(at, static_cast<std::ptrdiff_t>(random_() % files_.size()));
    return at->first;
  }

  void put(const std::string& path, Spec spec) {
    // A file cannot sit where a directory is, nor below a file.
    std::erase_if(files_, [&](const auto& entry) {
      const std::string& held = entry.first;
      return held.starts_with(path + "/") || path.starts_with(held + "/");
    });
    files_[path] = std::move(spec);
    seen_.insert(path);
  }

  void step() {
    const std::optional<std::string> path = some_path();
    switch (random_() % 9) {
      case 0:  // an edit
        if (path) files_[*path].content = fresh("edit");
        if (path && files_[*path].kind == object::EntryKind::Symlink) files_[*path].content = fresh("target");
        break;
      case 1:  // a deletion
        if (path) {
          removed_.push_back({*path, files_[*path]});
          files_.erase(*path);
        }
        break;
      case 2:  // a deleted path back, as it was
        if (!removed_.empty()) {
          auto [back, spec] = removed_[random_() % removed_.size()];
          put(back, spec);
        }
        break;
      case 3:  // a move, into another directory or out of every one
        if (path) {
          const Spec spec = files_[*path];
          files_.erase(*path);
          static const char* const kInto[] = {"a/", "b/", "c/x/", "moved/", ""};
          put(kInto[random_() % 5] + fresh("m"), spec);
        }
        break;
      case 4:  // a file turned into a symbolic link, or back
        if (path) {
          Spec& spec = files_[*path];
          spec = spec.kind == object::EntryKind::Symlink ? file(fresh("was-link")) : link(fresh("to"));
        }
        break;
      case 5:  // the executable flag flipped
        if (path && files_[*path].kind == object::EntryKind::File)
          files_[*path].executable = !files_[*path].executable;
        break;
      case 6: {  // `a` copied whole to `vendor/a`: one Tree in two places
        std::vector<std::pair<std::string, Spec>> copies;
        for (const auto& [held, spec] : files_)
          if (held.starts_with("a/")) copies.emplace_back("vendor/" + held, spec);
        for (auto& [copy, spec] : copies) put(copy, spec);
        break;
      }
      case 7:  // the directory `b` made a file, or the file `b` a directory again
        if (files_.contains("b"))
          put("b/again", file(fresh("again")));
        else
          put("b", file(fresh("b-file")));
        break;
      default:  // nothing: the same root Tree under a new Checkpoint
        break;
    }
  }

  ExplainLab& lab_;
  std::mt19937 random_;
  Files files_;
  std::set<std::string> seen_;
  std::vector<std::pair<std::string, Spec>> removed_;
  std::optional<id::ObjectId> base_;
  std::vector<Accepted> history_;
  int made_ = 0;
};

}  // namespace quorl::ledger::test
