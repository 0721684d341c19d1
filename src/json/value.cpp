// Value tree: iterative destruction, lookup and builders.
#include "json/value.hpp"

#include <stdexcept>

namespace tw::json {

// Each child that is itself a container is moved onto `pending` before its parent's list is
// cleared, so clearing only destroys scalars and emptied shells. Depth becomes the size of a
// vector instead of nested destructor calls.
Value::~Value() {
  // Tear nested containers down through an explicit stack so that a deep
  // hand-built tree cannot overflow the call stack.
  if (!is_array() && !is_object()) return;
  std::vector<Value> pending;
  auto take_children = [&pending](Value& v) {
    if (v.is_array()) {
      for (auto& child : v.as_array())
        if (child.is_array() || child.is_object()) pending.push_back(std::move(child));
      v.as_array().clear();
    } else if (v.is_object()) {
      for (auto& member : v.as_object())
        if (member.second.is_array() || member.second.is_object()) pending.push_back(std::move(member.second));
      v.as_object().clear();
    }
  };
  take_children(*this);
  while (!pending.empty()) {
    // Moving the node into a local before popping keeps it alive while take_children pushes onto
    // `pending`, which may reallocate. Its own destructor later finds empty lists.
    Value v = std::move(pending.back());
    pending.pop_back();
    take_children(v);
  }
}

double Value::as_number() const {
  switch (kind()) {
    // Integers above 2^53 lose precision here, e.g. UINT64_MAX becomes 1.8446744073709552e19.
    case Kind::int64: return static_cast<double>(as_int64());
    case Kind::uint64: return static_cast<double>(as_uint64());
    case Kind::float64: return as_double();
    // Non-numbers throw the same exception as the kind-specific accessors.
    default: throw std::bad_variant_access();
  }
}

const Value* Value::find(std::string_view key) const noexcept {
  if (!is_object()) return nullptr;
  const auto& members = std::get<Object>(data_);
  // Scanning from the end makes the last duplicate win: {"a":1,"a":2} gives 2. The scan is linear
  // in the member count.
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

Value* Value::find(std::string_view key) noexcept {
  // Runs the const lookup. Because `this` is non-const here, returning a mutable pointer matches
  // the caller's access.
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

Value& Value::push_back(Value v) {
  // Any other non-array kind makes as_array throw. The returned reference lasts only until the
  // next append, because the vector may reallocate.
  if (is_null()) data_ = Array{};
  auto& items = as_array();
  items.push_back(std::move(v));
  return items.back();
}

Value& Value::add(std::string key, Value v) {
  // Duplicate keys are appended, never replaced, so find then returns the newest one.
  if (is_null()) data_ = Object{};
  auto& members = as_object();
  members.emplace_back(std::move(key), std::move(v));
  return members.back().second;
}

bool operator==(const Value& a, const Value& b) {
  // Iterative comparison over pairs of nodes still to compare.
  std::vector<std::pair<const Value*, const Value*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    // Objects are compared member by member in stored order, so the same members in a different
    // order are unequal.
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Kind::null: break;
      case Kind::boolean: if (x->as_bool() != y->as_bool()) return false; break;
      case Kind::int64: if (x->as_int64() != y->as_int64()) return false; break;
      case Kind::uint64: if (x->as_uint64() != y->as_uint64()) return false; break;
      // NaN never equals NaN, so a tree holding NaN is unequal to itself, while 0.0 equals -0.0.
      case Kind::float64: if (!(x->as_double() == y->as_double())) return false; break;
      case Kind::string: if (x->as_string() != y->as_string()) return false; break;
      case Kind::array: {
        const auto& xs = x->as_array();
        const auto& ys = y->as_array();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) todo.emplace_back(&xs[i], &ys[i]);
        break;
      }
      case Kind::object: {
        const auto& xs = x->as_object();
        const auto& ys = y->as_object();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) {
          if (xs[i].first != ys[i].first) return false;
          todo.emplace_back(&xs[i].second, &ys[i].second);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace tw::json
