// A PIN given to a profile without one (set_pin, or a sealed backup restored into it) whose
// envelope cannot be written is undone: the registry's flag is put back. When that write of the
// registry is in place but its folder cannot be flushed, the undo took effect, and the answer must
// say so: the next start lists the profile without a PIN and it opens without one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "storage/call_template.hpp"
#include "support/command_fixture.hpp"
#include "support/fault.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPin = "2468";
// Every kind of call that changes a file or reads one.
const std::string kEveryKind = "open,list,read,write,rename,unlink,rmdir,mkdir,link,fsync";

class PinUndo : public CallTemplate {
 public:
  void SetUp() override {
    CallTemplate::SetUp();
    if (IsSkipped()) return;
    if (!fault_shim_built()) GTEST_SKIP() << "the fault shim is not built";
    Harness h(env_);
    alpha_ = made_profile(h, "Alpha", nullptr);
    const std::string bravo = made_profile(h, "Bravo", kPin);
    fill(h, bravo, kPin, "B1", "B1 notes");
    ASSERT_TRUE(h.call("export_backup", "{\"destination\":" + js(sealed_backup().string()) + "}").ok);
    ASSERT_TRUE(h.call("lock_app").ok);
    fill(h, alpha_, nullptr, "A1", "A1 notes");
    ASSERT_TRUE(h.call("lock_app").ok);
    ASSERT_EQ(h.finish(), 0);
    keep();
  }

  fs::path sealed_backup() const { return home_.home() / "bravo.json"; }

  // What one run from the template answers: the command's answer, then has_pin.
  std::pair<Reply, std::string> run(const std::string& command, const std::string& args, const std::string& nth) {
    reset();
    Harness h(with_fault(env_, config(), Fault{kEveryKind, "", nth}, log()));
    EXPECT_TRUE(h.call("unlock_profile", id_pin("profileId", alpha_, nullptr)).ok);
    arm(h);
    const Reply answer = h.call(command, args);
    disarm(h);
    const std::string has_pin = h.call("has_pin", "{}").line;
    EXPECT_EQ(h.finish(), 0);
    return {answer, has_pin};
  }

  // How the next start shows Alpha: its PIN flag, and what opens it with which projects.
  std::string next_start_shows() {
    Harness h(env_);
    const Reply list = h.call("list_profiles", "{}");
    if (!list.ok) return list.line;
    const json::Value profiles = parse_json(list.json);
    std::string seen;
    for (const json::Value& entry : profiles.as_array()) {
      if (member_text(entry, "id") != alpha_) continue;
      const bool has_pin = entry.find("has_pin")->as_bool();
      seen = has_pin ? "PIN" : "no PIN";
      const Reply unlocked = h.call("unlock_profile", id_pin("profileId", alpha_, has_pin ? kPin : nullptr));
      if (!unlocked.ok) return seen + ", " + unlocked.line;
      const Reply projects = h.call("list_projects", "{}");
      if (!projects.ok) return seen + ", " + projects.line;
      const json::Value listed = parse_json(projects.json);
      for (const json::Value& project : listed.as_array()) seen += ", " + member_text(project, "name");
    }
    EXPECT_EQ(h.finish(), 0);
    return seen;
  }

  // Whether a counted call of the log is this kind of call on this path.
  static bool is(const std::string& call, const std::string& kind, const fs::path& path) {
    const std::string tail = " " + kind + " " + path.string();
    return call.ends_with(tail) || call.ends_with(tail + " FAILED");
  }

  std::string alpha_;
};

struct NewProtection {
  std::string name;
  std::string command;
  std::string args;
};

TEST_F(PinUndo, AnUndoneRegistryWriteWhoseFolderIsNotFlushedAnswersWhatTheNextStartShows) {
  const std::vector<NewProtection> cases = {
      {"set_pin", "set_pin", "{\"currentPin\":null,\"newPin\":" + js(kPin) + "}"},
      {"a sealed backup restored", "restore_backup",
       "{\"source\":" + js(sealed_backup().string()) + ",\"pin\":" + js(kPin) + "}"},
  };
  const fs::path alpha_dir = dir(alpha_);
  for (const NewProtection& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(c.command, c.args, "").first.ok);
    const std::vector<std::string> clean = counted_calls(log());
    // The steps of the envelope's write before its rename: those after the registry took the new
    // flag, on the envelope's temporary.
    std::size_t marked = 0;
    while (marked < clean.size() && !is(clean[marked], "rename", registry())) ++marked;
    ASSERT_LT(marked, clean.size());
    std::vector<std::size_t> envelope_steps;
    for (std::size_t i = marked + 1; i < clean.size() && !is(clean[i], "rename", alpha_dir / "data.json"); ++i) {
      if (clean[i].find(" " + (alpha_dir / "data.json.tmp-").string()) != std::string::npos)
        envelope_steps.push_back(i + 1);
    }
    ASSERT_FALSE(envelope_steps.empty());
    for (const std::size_t envelope_step : envelope_steps) {
      SCOPED_TRACE(clean[envelope_step - 1]);
      // With that step failing, the undo writes the registry again: the flush of its folder after
      // the rename is the second failing step.
      ASSERT_FALSE(run(c.command, c.args, std::to_string(envelope_step)).first.ok);
      const std::vector<std::string> undoing = counted_calls(log());
      std::size_t put_back = envelope_step;
      while (put_back < undoing.size() && !is(undoing[put_back], "rename", registry())) ++put_back;
      ASSERT_LT(put_back + 1, undoing.size());
      ASSERT_TRUE(is(undoing[put_back + 1], "fsync", config())) << undoing[put_back + 1];
      const std::string pair = std::to_string(envelope_step) + "," + std::to_string(put_back + 2);
      SCOPED_TRACE("steps " + pair);

      const auto [answer, has_pin] = run(c.command, c.args, pair);
      std::size_t failed = 0;
      for (const std::string& call : counted_calls(log())) failed += call.ends_with(" FAILED") ? 1 : 0;
      ASSERT_EQ(failed, 2u);
      // The registry's flag is back in place: the profile opens as before, without a PIN, and the
      // answer is the envelope's failure, not that the new PIN holds.
      EXPECT_EQ(next_start_shows(), "no PIN, A1");
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.json.find("It could not be undone"), std::string::npos) << answer.line;
      EXPECT_EQ(has_pin, "ok false");
    }
  }
}

}  // namespace
}  // namespace mvd::testing
