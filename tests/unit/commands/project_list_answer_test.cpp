// list_projects writes its answer straight from the stored projects: the text is the command form
// of the sorted copy, whatever the size of the answer before it (its string is sized from that).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "commands/projects.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "records/project.hpp"
#include "state.hpp"

namespace mvd::commands {
namespace {

// n projects with names out of order, every third a favourite, and sessions and links.
std::vector<Project> projects(int n) {
  std::vector<Project> out;
  for (int i = 0; i < n; ++i) {
    Project p;
    p.id = "id-" + std::to_string(i);
    p.name = (i % 2 ? "Beta " : "alpha ") + std::to_string((i * 7919) % n);
    p.favorite = i % 3 == 0;
    p.notes = "line\nline";
    p.created_at = p.updated_at = {1765000000 + i, 0};
    for (int s = 0; s < 3; ++s) {
      Session session;
      session.id = p.id + "-s" + std::to_string(s);
      p.sessions.push_back(session);
    }
    ReferenceLink link;
    link.url = "https://example.com/" + std::to_string(i);
    p.links.push_back(link);
    out.push_back(p);
  }
  return out;
}

TEST(ProjectListAnswer, IsTheCommandFormOfTheSortedCopyAtEverySize) {
  AppState state;
  Context context{state, platform::system_clock(), platform::system_random(), platform::process_environment()};
  const json::Value none = json::Value::object();
  // Growing, shrinking, growing far past the last answer.
  for (int n : {0, 1, 50, 2000, 10, 5000}) {
    state.lock()->data.projects = projects(n);
    auto answer = invoke_dispatcher(context, "list_projects", none);
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->json, serialize_projects(list_projects(state), JsonForm::Command)) << n;
  }
}

}  // namespace
}  // namespace mvd::commands
