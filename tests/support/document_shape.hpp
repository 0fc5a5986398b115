// Document shapes: the structure a printed JSON document must have (which
// keys, which value types, where null may stand), checked whole.
//
// A shape is written once per document form and checked against every
// document a test prints, so a renamed key, a missing one, an extra one, a
// number printed as text or a null where a value must stand fails the test
// wherever it happens, with the JSON path of each mismatch:
//
//   using namespace quorl::test::shape;
//   const Shape change = object({
//       {"change_id", text()},
//       {"status", one_of_text({"open", "active", "accepted"})},
//       {"reason", nullable(text())},
//       {"runs", array_of(object({{"run_id", text()}}))},
//   });
//   EXPECT_TRUE(matches(document, change));
//
// Objects are closed: every key of the shape must be present and no other key
// may appear (a member that may be absent is `optional_key`). `nullable(s)`
// admits null or a value of shape s; nothing else admits null. Integers are
// JSON numbers without fraction (`unsigned_integer` also refuses negatives);
// `any()` admits every value and is meant only for embedded documents that
// have shape tests of their own.
//
// The shapes of the command documents themselves live in
// tests/cli/document_shapes.hpp.
//
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace quorl::test::shape {

class Shape;

// One member of an object shape.
struct Member {
  std::string key;
  std::shared_ptr<const Shape> shape;
  bool required = true;

  Member(std::string k, const Shape& s);
  Member(std::string k, const Shape& s, bool req);
};

class Shape {
 public:
  // Appends to `out` one line per mismatch found at `path` and below.
  using Check = std::function<void(const nlohmann::json&, const std::string& path, std::vector<std::string>& out)>;

  explicit Shape(Check check) : check_(std::move(check)) {}

  void check(const nlohmann::json& value, const std::string& path, std::vector<std::string>& out) const {
    check_(value, path, out);
  }

 private:
  Check check_;
};

inline Member::Member(std::string k, const Shape& s) : key(std::move(k)), shape(std::make_shared<Shape>(s)) {}
inline Member::Member(std::string k, const Shape& s, bool req)
    : key(std::move(k)), shape(std::make_shared<Shape>(s)), required(req) {}

// A member that may be absent; when present it must have shape `s`.
inline Member optional_key(std::string key, const Shape& s) { return Member(std::move(key), s, false); }

namespace detail {

inline std::string type_name(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number_integer() || v.is_number_unsigned()) return "integer";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

inline Shape of_type(std::string expected, std::function<bool(const nlohmann::json&)> accepts) {
  return Shape([expected = std::move(expected), accepts = std::move(accepts)](
                   const nlohmann::json& v, const std::string& path, std::vector<std::string>& out) {
    if (!accepts(v)) {
      out.push_back(path + ": expected " + expected + ", found " + type_name(v) + " " + v.dump());
    }
  });
}

}  // namespace detail

inline Shape text() {
  return detail::of_type("string", [](const nlohmann::json& v) { return v.is_string(); });
}

// A string of a fixed text form (an identifier's canonical text, a hex
// digest): `accepts` judges the text, `form` names it in a mismatch.
inline Shape text_where(std::string form, std::function<bool(const std::string&)> accepts) {
  return Shape([form = std::move(form), accepts = std::move(accepts)](
                   const nlohmann::json& v, const std::string& path, std::vector<std::string>& out) {
    if (!v.is_string()) {
      out.push_back(path + ": expected " + form + ", found " + detail::type_name(v) + " " + v.dump());
    } else if (!accepts(v.get<std::string>())) {
      out.push_back(path + ": expected " + form + ", found " + v.dump());
    }
  });
}

// A string that is one of `tokens` (a closed vocabulary).
inline Shape one_of_text(std::vector<std::string> tokens) {
  return Shape([tokens = std::move(tokens)](const nlohmann::json& v, const std::string& path,
                                            std::vector<std::string>& out) {
    if (!v.is_string()) {
      out.push_back(path + ": expected one of a closed vocabulary, found " + detail::type_name(v) + " " + v.dump());
      return;
    }
    for (const auto& t : tokens) {
      if (v.get<std::string>() == t) return;
    }
    out.push_back(path + ": " + v.dump() + " is not in the vocabulary of this field");
  });
}

// Exactly this value (a document kind, a version number), printed the same
// way: JSON equality alone would take 1.0 for the integer 1.
inline Shape literal(nlohmann::json expected) {
  return Shape([expected = std::move(expected)](const nlohmann::json& v, const std::string& path,
                                                std::vector<std::string>& out) {
    if (v.dump() != expected.dump()) out.push_back(path + ": expected " + expected.dump() + ", found " + v.dump());
  });
}

inline Shape integer() {
  return detail::of_type("integer", [](const nlohmann::json& v) { return v.is_number_integer(); });
}

inline Shape unsigned_integer() {
  return detail::of_type("unsigned integer", [](const nlohmann::json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  });
}

inline Shape boolean() {
  return detail::of_type("boolean", [](const nlohmann::json& v) { return v.is_boolean(); });
}

inline Shape null() {
  return detail::of_type("null", [](const nlohmann::json& v) { return v.is_null(); });
}

inline Shape any() {
  return Shape([](const nlohmann::json&, const std::string&, std::vector<std::string>&) {});
}

inline Shape nullable(const Shape& s) {
  auto inner = std::make_shared<Shape>(s);
  return Shape([inner](const nlohmann::json& v, const std::string& path, std::vector<std::string>& out) {
    if (!v.is_null()) inner->check(v, path, out);
  });
}

inline Shape array_of(const Shape& element) {
  auto inner = std::make_shared<Shape>(element);
  return Shape([inner](const nlohmann::json& v, const std::string& path, std::vector<std::string>& out) {
    if (!v.is_array()) {
      out.push_back(path + ": expected array, found " + detail::type_name(v) + " " + v.dump());
      return;
    }
    for (std::size_t i = 0; i < v.size(); ++i) inner->check(v[i], path + "[" + std::to_string(i) + "]", out);
  });
}

// A closed object: the members listed, no other key.
inline Shape object(std::vector<Member> members) {
  return Shape([members = std::move(members)](const nlohmann::json& v, const std::string& path,
                                              std::vector<std::string>& out) {
    if (!v.is_object()) {
      out.push_back(path + ": expected object, found " + detail::type_name(v) + " " + v.dump());
      return;
    }
    for (const auto& m : members) {
      auto it = v.find(m.key);
      if (it == v.end()) {
        if (m.required) out.push_back(path + ": missing key \"" + m.key + "\"");
        continue;
      }
      m.shape->check(*it, path + "." + m.key, out);
    }
    for (const auto& [key, value] : v.items()) {
      bool known = false;
      for (const auto& m : members) known = known || m.key == key;
      if (!known) out.push_back(path + ": unexpected key \"" + key + "\"");
    }
  });
}

// The object shape `base` with more members (a document that embeds a view
// and adds keys of its own).
inline std::vector<Member> with(std::vector<Member> base, std::initializer_list<Member> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// Every mismatch of `document` against `shape`, one line each ("$.a.b: ...").
inline std::vector<std::string> mismatches(const nlohmann::json& document, const Shape& shape) {
  std::vector<std::string> out;
  shape.check(document, "$", out);
  return out;
}

inline ::testing::AssertionResult matches(const nlohmann::json& document, const Shape& shape) {
  const auto found = mismatches(document, shape);
  if (found.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "document does not have its shape:";
  for (const auto& line : found) failure << "\n  " << line;
  return failure << "\ndocument: " << document.dump();
}

}  // namespace quorl::test::shape
