#pragma once

// The large data document the benchmarks measure (projects with 20 sessions and 5 links each),
// and a fresh HOME so that saves go to real files.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "records/project.hpp"
#include "text/instant.hpp"

namespace mvd::bench {

inline constexpr int kProjects = 1000;
inline constexpr int kSessionsPerProject = 20;
inline constexpr int kLinksPerProject = 5;

// n projects, each with kSessionsPerProject sessions and kLinksPerProject links, all stamped t.
// `own_fields(project, p)` gives the p-th project what sets it apart (name, folder, ...).
template <class OwnFields>
AppData large_document(int n, text::Instant t, OwnFields own_fields) {
  AppData data = default_app_data();
  for (int p = 0; p < n; ++p) {
    Project project;
    project.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + p);
    project.notes = "Some notes\nover two lines";
    project.model = "opus";
    project.max_turns = 30;
    project.color = "#3B82F6";
    project.created_at = project.updated_at = t;
    own_fields(project, p);
    for (int s = 0; s < kSessionsPerProject; ++s) {
      Session session;
      session.id = "10000000-0000-4000-8000-" + std::to_string(100000000000 + s);
      session.session_id = "20000000-0000-4000-8000-" + std::to_string(100000000000 + s);
      session.label = "Session " + std::to_string(s);
      session.created_at = session.last_resumed_at = t;
      session.health = SessionHealth::Valid;
      project.sessions.push_back(session);
    }
    for (int l = 0; l < kLinksPerProject; ++l) {
      ReferenceLink link;
      link.id = "30000000-0000-4000-8000-" + std::to_string(100000000000 + l);
      link.label = "Link " + std::to_string(l);
      link.url = "https://example.com/docs/" + std::to_string(l);
      link.username = "user";
      link.password = "secret";
      link.created_at = t;
      project.links.push_back(link);
    }
    data.projects.push_back(project);
  }
  return data;
}

// The profile the project-list benchmarks measure: n projects (20 sessions and 5 links each);
// names of mixed case, some non-ASCII, one in ten a favourite, in no particular order.
inline AppData project_list_document(int n) {
  const char* stems[] = {"alpha", "Beta", "Éclair", "zeta", "ΟΔΟΣ", "app", "Straße", "2fa"};
  return large_document(n, {1765000000, 123000000}, [&](Project& project, int p) {
    const int mixed = static_cast<int>((static_cast<std::uint64_t>(p) * 2654435761u) % static_cast<std::uint64_t>(n));
    project.name = std::string(stems[mixed % 8]) + " " + std::to_string(mixed);
    project.folder_path = "/home/user/src/Project-" + std::to_string(p);
    project.description = "A project used to measure the project commands";
    project.favorite = mixed % 10 == 0;
  });
}

// A fresh HOME (XDG_CONFIG_HOME inside it) under the temporary folder, removed at the end.
struct BenchHome {
  std::filesystem::path dir;
  BenchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvd-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
  }
  ~BenchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;
};

}  // namespace mvd::bench
