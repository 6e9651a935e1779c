#include <gtest/gtest.h>

#include "store/AccountHealth.h"

namespace tarnhold {
namespace {

TEST(AccountHealth, KeepsReachabilityProblemsAndUnreadableFilesPerAccount) {
  AccountHealth& h = AccountHealth::instance();
  h.forget(41);
  h.forget(42);
  EXPECT_FALSE(h.reachable(41).has_value());  // nothing known yet
  h.setReachable(41, false);
  std::int64_t since = h.snapshot(41).since;
  EXPECT_GT(since, 0);
  h.setReachable(41, false);  // no change: the time stays
  EXPECT_EQ(h.snapshot(41).since, since);
  h.noteProblem(41, "refresh", 503, "PROPFIND answered 503");
  h.noteProblem(41, "upload", 403, "PUT answered 403");
  h.noteProblem(41, "refresh", 1100, "PROPFIND had no answer");  // the newer one replaces it
  for (int i = 0; i < 7; ++i) h.noteUnreadable(41, "K:\\f" + std::to_string(i));
  h.noteUnreadable(41, "K:\\f3");  // again: moves to the end, no double

  AccountHealthSnapshot s = h.snapshot(41);
  ASSERT_TRUE(s.reachable.has_value());
  EXPECT_FALSE(*s.reachable);
  ASSERT_EQ(s.problems.size(), 2u);
  for (const auto& p : s.problems) {
    if (p.worker == "refresh") {
      EXPECT_EQ(p.status, 1100);
    }
  }
  std::vector<std::string> want{"K:\\f4", "K:\\f5", "K:\\f6", "K:\\f3"};
  ASSERT_EQ(s.unreadable.size(), AccountHealth::kUnreadableKept);
  EXPECT_EQ(std::vector<std::string>(s.unreadable.end() - 4, s.unreadable.end()), want);
  EXPECT_TRUE(h.snapshot(42).problems.empty());  // another account: its own

  h.clearProblem(41, "upload");
  h.setReachable(41, true);  // back: what could not be read can be read now
  s = h.snapshot(41);
  EXPECT_TRUE(*s.reachable);
  EXPECT_EQ(s.problems.size(), 1u);
  EXPECT_TRUE(s.unreadable.empty());
  h.forget(41);
  EXPECT_FALSE(h.reachable(41).has_value());
}

}  // namespace
}  // namespace tarnhold
