#include "platform/json_read.hpp"

#include <gtest/gtest.h>

namespace {

struct Inner {
  std::string ID;
  static const platform::json::Fields<Inner>& jsonFields() {
    static const platform::json::Fields<Inner> fields{{"id", &Inner::ID}};
    return fields;
  }
};

struct Outer {
  std::string Text;
  std::int64_t Count = 0;
  bool Flag = false;
  platform::Timestamp At;
  Inner Nested;
  std::vector<std::string> Texts;
  std::vector<Inner> Items;
  platform::json::Node Any;
  std::vector<platform::json::Node> Anys;
  static const platform::json::Fields<Outer>& jsonFields() {
    static const platform::json::Fields<Outer> fields{
        {"text", &Outer::Text},   {"count", &Outer::Count},   {"flag", &Outer::Flag},
        {"at", &Outer::At},       {"nested", &Outer::Nested}, {"texts", &Outer::Texts},
        {"items", &Outer::Items}, {"any", &Outer::Any},       {"anys", &Outer::Anys},
    };
    return fields;
  }
};

TEST(JsonRead, Compiles) {
  Outer o;
  (void)platform::json::decode("{}", o);
}

} // namespace
