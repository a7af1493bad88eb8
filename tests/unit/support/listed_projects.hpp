#pragma once

#include <string>
#include <vector>

#include "records/project.hpp"

namespace mvd::testing {

// n projects for listing: names out of order in both letter cases, every third a favourite, texts
// that need escapes, sessions and a link; hundreds of kilobytes of answer at 2,000.
inline std::vector<Project> listed_projects(int n) {
  std::vector<Project> out;
  for (int i = 0; i < n; ++i) {
    Project p;
    p.id = "id-" + std::to_string(i);
    p.name = (i % 2 ? "Beta " : "alpha ") + std::to_string((i * 7919) % n);
    p.favorite = i % 3 == 0;
    p.description = "a \"quoted\" line\n";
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

}  // namespace mvd::testing
