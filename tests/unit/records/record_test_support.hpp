#pragma once

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/services.hpp"
#include "records/form.hpp"
#include "support/fakes.hpp"
#include "text/instant.hpp"
#include "text/result.hpp"

namespace mvd::test {

using ::mvd::testing::CountingRandom;
using ::mvd::testing::FixedClock;

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(MORVATHDECK_FIXTURES_DIR) + "/records/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A compact JSON object from members given as key and raw JSON value text, in order. Keys may
// repeat, which is how duplicate-key cases are built.
using Members = std::vector<std::pair<std::string, std::string>>;

inline std::string object_text(const Members& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ",";
    out += "\"" + members[i].first + "\":" + members[i].second;
  }
  return out + "}";
}

inline Members without(Members members, const std::string& key) {
  std::erase_if(members, [&](const auto& m) { return m.first == key; });
  return members;
}

inline Members replaced(Members members, const std::string& key, const std::string& value) {
  for (auto& m : members) {
    if (m.first == key) m.second = value;
  }
  return members;
}

inline Members appended(Members members, const std::string& key, const std::string& value) {
  members.emplace_back(key, value);
  return members;
}

// One reading case: a JSON text and "ok" or the full error text it must fail with.
struct ReadCase {
  const char* name;
  std::string input;
  std::string expected;
};

inline void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name << ": " << c.input; }

inline std::string case_name(const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

// The Serialization error text of a failed read, or "ok".
template <class T>
std::string outcome(const Result<T>& result) {
  if (result.ok()) return "ok";
  if (result.error().kind != AppError::Kind::Serialization) return "not a Serialization error";
  return result.error().text;
}

// Both JSON forms of `value` read back equal to it.
template <class T, class Serialize, class Deserialize>
void expect_reads_back(const T& value, Serialize serialize, Deserialize deserialize) {
  for (JsonForm form : {JsonForm::File, JsonForm::Command}) {
    auto back = deserialize(serialize(value, form));
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(*back, value);
  }
}

}  // namespace mvd::test
