#include "ipc/args.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <set>
#include <vector>

namespace clv::ipc {

namespace {

std::string describe_float(double d) {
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

}  // namespace

Result<Json> parse_args(std::string_view command, std::string_view text) {
  // The member names met so far in each open object, innermost last.
  std::vector<std::set<std::string, std::less<>>> open;
  std::string top;
  auto check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& name = parsed.get_ref<const std::string&>();
        if (open.size() == 1) top = name;
        if (!open.empty() && !open.back().insert(name).second) throw DuplicateMember{top, name};
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check);
  } catch (const DuplicateMember& d) {
    return fail(fmt::format("invalid args `{}` for command `{}`: duplicate field `{}`", d.top, command, d.name));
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
      return fmt::format("string {}", Json(v.get<std::string>()).dump(-1, ' ', false,
                                                                       Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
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
  return arg_unsigned(call, key, std::numeric_limits<std::size_t>::max(), "usize");
}

Result<std::uint16_t> arg_port(const Call& call, std::string_view key) {
  auto v = arg_unsigned(call, key, 65535, "u16");
  if (!v) return v.error();
  return static_cast<std::uint16_t>(*v);
}

Result<std::vector<std::string>> arg_texts(const Call& call, std::string_view key) {
  auto v = arg_value(call, key);
  if (!v) return v.error();
  if (!(*v)->is_array()) return invalid_type(call, key, **v, "a sequence");
  std::vector<std::string> out;
  out.reserve((*v)->size());
  for (const auto& item : **v) {
    if (!item.is_string()) return invalid_type(call, key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::string> calling_window_label(const Call& call) {
  if (!call.label) return fail("the calling webview is not in a window");
  return *call.label;
}

}  // namespace clv::ipc
