/*
 * Reads and checks IPC call arguments. parse_args decodes the body text with a SAX builder that
 * rejects duplicate member names and objects over kMaxArgMembers, and turns each into a failure
 * naming the top-level argument involved. The arg_* accessors look a key up in a decoded object
 * body and check its JSON type and range. On a mismatch they return failures whose text
 * invalid_args builds from describe_json's rendering of the value found.
 */
#include "ipc/args.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace clv::ipc {

namespace {

std::string describe_float(double d) {
  // to_chars writes the shortest round-trip form, so 3.0 prints as "3" and gets ".0" appended to
  // read as floating point, while 1e+20 already has an "e" and is left as it is.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

Failure invalid_args(const Call& call, std::string_view key, std::string_view reason) {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, call.name, reason));
}

namespace {

struct DuplicateMember {
  std::string top;   // the top-level argument it lies in
  std::string name;  // the member given twice
};

struct TooManyMembers {
  std::string top;  // the top-level argument it lies in; empty for the arguments themselves
};

// Builds the arguments as the parser meets them. Each member is appended to
// its object as it comes: the object type keeps members in order in a vector
// and would search it on every insert, which made an object of n members cost
// n² comparisons. Names are checked against a hash set of the object's names
// instead, so decoding is linear in the text.
class ArgsBuilder final : public nlohmann::json_sax<Json> {
 public:
  // Moves the root out, so a builder gives its result once.
  Json take() { return std::move(root_); }

  bool null() override { return add(nullptr); }
  bool boolean(bool v) override { return add(v); }
  bool number_integer(number_integer_t v) override { return add(v); }
  bool number_unsigned(number_unsigned_t v) override { return add(v); }
  bool number_float(number_float_t v, const string_t&) override { return add(v); }
  bool string(string_t& v) override { return add(std::move(v)); }
  bool binary(binary_t& v) override { return add(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    // The new object is first placed in its parent, then becomes the open container with an empty
    // name set.
    open_.push_back({add_container(Json::object()), {}});
    return true;
  }
  bool key(string_t& name) override {
    Open& o = open_.back();
    // top_ follows the latest outermost key, so a failure deep inside names the argument holding
    // it: for {"a":{"x":1,"x":2}} the failure names `a` and field `x`.
    if (open_.size() == 1) top_ = name;
    // Checked before inserting, so the name after the first kMaxArgMembers throws; at the
    // outermost level the failure names no argument.
    if (o.names.size() >= kMaxArgMembers) throw TooManyMembers{open_.size() == 1 ? std::string() : top_};
    // Each open object has its own set, so the same name in two sibling objects is allowed.
    if (!o.names.insert(name).second) throw DuplicateMember{top_, name};
    key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    // Only the open entry is popped; the finished value stays in its parent.
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back({add_container(Json::array()), {}});
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Rethrown as a standard exception, which parse_args reports as a body that is not JSON.
    throw std::runtime_error(e.what());
  }

 private:
  struct Open {
    Json* value;
    std::unordered_set<std::string> names;  // an object's member names so far
  };

  // Places a value where the parser is: the root, the next element of the
  // open array, or the member named by the last key. Its address stays
  // valid while it is open: nothing is added to its parent meanwhile.
  Json* place(Json value) {
    // With nothing open, a scalar or the outermost container becomes the root.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    auto& members = static_cast<Json::object_t::Container&>(parent.get_ref<Json::object_t&>());
    // key_ is moved out here, so each key is used by exactly one member; the name was already
    // checked for duplicates in key().
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  Json* add_container(Json empty) { return place(std::move(empty)); }

  Json root_;
  std::vector<Open> open_;
  std::string key_;
  std::string top_;
};

}  // namespace

// DuplicateMember and TooManyMembers are plain structs, so they reach only their own handlers;
// parse errors and other standard exceptions reach the last one. On success the result is the
// whole decoded value.
Result<Json> parse_args(std::string_view command, std::string_view text) {
  ArgsBuilder builder;
  try {
    Json::sax_parse(text.begin(), text.end(), &builder);
    return builder.take();
  } catch (const DuplicateMember& d) {
    return fail(fmt::format("invalid args `{}` for command `{}`: duplicate field `{}`", d.top, command, d.name));
  } catch (const TooManyMembers& t) {
    std::string reason = fmt::format("an object of more than {} members", kMaxArgMembers);
    if (t.top.empty()) return fail(fmt::format("invalid args for command `{}`: {}", command, reason));
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", t.top, command, reason));
  } catch (const std::exception& e) {
    return fail(fmt::format("invalid args for command `{}`: the body is not JSON: {}", command, e.what()));
  }
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", describe_float(v.get<double>()));
    case Json::value_t::string:
      // The text is dumped as a quoted, escaped JSON string; the replace handler turns invalid
      // UTF-8 into replacement characters instead of throwing.
      return fmt::format("string {}", Json(v.get<std::string>()).dump(-1, ' ', false,
                                                                       Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Binary and discarded values both read as "bytes".
    default:
      return "bytes";
  }
}

Failure invalid_type(const Call& call, std::string_view key, const Json& found, std::string_view expected) {
  return invalid_args(call, key, fmt::format("invalid type: {}, expected {}", describe_json(found), expected));
}

Failure invalid_value(const Call& call, std::string_view key, const Json& found, std::string_view expected) {
  return invalid_args(call, key, fmt::format("invalid value: {}, expected {}", describe_json(found), expected));
}

// A bytes payload fails. A body that is not an object fails as a missing key, and a key that is
// present with a null value is returned as a value.
Result<const Json*> arg_value(const Call& call, std::string_view key) {
  const auto* body = std::get_if<Json>(&call.body);
  if (!body) {
    return invalid_args(
        call, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.name, key));
  }
  if (body->is_object()) {
    auto it = body->find(key);
    if (it != body->end()) return &*it;
  }
  return invalid_args(call, key, fmt::format("command {} missing required key {}", call.name, key));
}

Result<const Json*> arg_optional_value(const Call& call, std::string_view key) {
  const auto* body = std::get_if<Json>(&call.body);
  if (body && body->is_object()) {
    auto it = body->find(key);
    // Missing and null both give a null pointer, as does a body that is not an object; only a
    // bytes payload fails.
    if (it == body->end() || it->is_null()) return static_cast<const Json*>(nullptr);
    return &*it;
  }
  if (body) return static_cast<const Json*>(nullptr);
  return arg_value(call, key);  // the bytes-payload failure
}

Result<std::string> arg_text(const Call& call, std::string_view key) {
  auto v = arg_value(call, key);
  if (!v) return v.error();
  if (!(*v)->is_string()) return invalid_type(call, key, **v, "a string");
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> arg_optional_text(const Call& call, std::string_view key) {
  auto v = arg_optional_value(call, key);
  if (!v) return v.error();
  if (!*v) return std::optional<std::string>();
  if (!(*v)->is_string()) return invalid_type(call, key, **v, "a string");
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<bool> arg_bool(const Call& call, std::string_view key) {
  auto v = arg_value(call, key);
  if (!v) return v.error();
  if (!(*v)->is_boolean()) return invalid_type(call, key, **v, "a boolean");
  return (*v)->get<bool>();
}

namespace {

// An unsigned integer no larger than `max`, named `kind` in failures.
Result<std::uint64_t> arg_unsigned(const Call& call, std::string_view key, std::uint64_t max, std::string_view kind) {
  auto v = arg_value(call, key);
  if (!v) return v.error();
  const Json& j = **v;
  // Port 70000 fails as "invalid value: integer `70000`, expected u16", and -1 fails the same way
  // through the signed branch. A float such as 1.5 falls through to the type failure.
  if (j.is_number_unsigned()) {
    if (j.get<std::uint64_t>() > max) return invalid_value(call, key, j, kind);
    return j.get<std::uint64_t>();
  }
  if (j.is_number_integer()) {
    // A non-negative signed integer (from C++ callers) is as good as an unsigned one.
    auto v = j.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return invalid_value(call, key, j, kind);
    return static_cast<std::uint64_t>(v);
  }
  return invalid_type(call, key, j, kind);
}

}  // namespace

Result<std::uint64_t> arg_count(const Call& call, std::string_view key) {
  // The bound is std::size_t's largest value, so the count fits a size on the platform the program
  // runs on.
  return arg_unsigned(call, key, std::numeric_limits<std::size_t>::max(), "usize");
}

Result<std::uint16_t> arg_port(const Call& call, std::string_view key) {
  auto v = arg_unsigned(call, key, 65535, "u16");
  if (!v) return v.error();
  // The check above keeps the value within 65535, so the narrowing loses nothing.
  return static_cast<std::uint16_t>(*v);
}

Result<std::vector<std::string>> arg_texts(const Call& call, std::string_view key) {
  auto v = arg_value(call, key);
  if (!v) return v.error();
  if (!(*v)->is_array()) return invalid_type(call, key, **v, "a sequence");
  std::vector<std::string> out;
  out.reserve((*v)->size());
  for (const auto& item : **v) {
    // The first element that is not a string fails the whole list; the failure names the key but
    // not the element's position.
    if (!item.is_string()) return invalid_type(call, key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::string> calling_window_label(const Call& call) {
  // The label is absent when the calling webview has no window.
  if (!call.label) return fail("the calling webview is not in a window");
  return *call.label;
}

}  // namespace clv::ipc
