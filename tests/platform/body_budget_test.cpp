// The room that a transport's bodies share: who may grow, who waits, and that one claim
// always makes progress whatever the others hold.

#include "platform/body_budget.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using platform::BodyBudget;

/// Claims on one budget, each counting how often it was resumed.
struct Claims {
  Claims(std::size_t total, std::size_t perBody, int count) : budget(total, perBody) {
    resumed.assign(static_cast<std::size_t>(count), 0);
    for (std::size_t i = 0; i < resumed.size(); ++i)
      claims.push_back(std::make_unique<BodyBudget::Claim>(budget, [this, i] { ++resumed[i]; }));
  }
  BodyBudget::Claim& operator[](std::size_t i) { return *claims[i]; }

  BodyBudget budget;
  std::vector<int> resumed;
  std::vector<std::unique_ptr<BodyBudget::Claim>> claims;
};

TEST(BodyBudget, ClaimsShareTheRoomBesideTheReserveThatOneOfThemMayTake) {
  Claims c(100, 40, 3);
  EXPECT_TRUE(c[0].grow(30));
  EXPECT_TRUE(c[1].grow(30)) << "60 of the 60 beside the reserve";
  EXPECT_TRUE(c[2].grow(40)) << "no shared room left: the first to find none takes the reserve";
  EXPECT_EQ(c.budget.held(), 100u);
  EXPECT_FALSE(c[0].grow(1)) << "the reserve is taken: wait";
  EXPECT_TRUE(c[0].waiting());
  EXPECT_TRUE(c[2].grow(0));

  c[1].release();
  EXPECT_EQ(c.resumed, (std::vector<int>{1, 0, 0})) << "a release resumes the waiting claims";
  EXPECT_FALSE(c[0].waiting());
  EXPECT_TRUE(c[0].grow(30));
  EXPECT_EQ(c.budget.held(), 100u);
}

TEST(BodyBudget, TheReserveHolderBringsItsSharedBytesAndNeverPassesTheTotal) {
  Claims c(100, 40, 3);
  ASSERT_TRUE(c[0].grow(50));
  ASSERT_TRUE(c[1].grow(10));
  // Claim 1 finds no room beside the reserve: it takes it, with its 10 bytes.
  ASSERT_TRUE(c[1].grow(5));
  EXPECT_EQ(c.budget.held(), 65u);
  EXPECT_TRUE(c[0].grow(10)) << "the 10 bytes claim 1 took along are free again beside it";
  EXPECT_TRUE(c[1].grow(25));
  EXPECT_EQ(c.budget.held(), 100u);
  EXPECT_FALSE(c[2].grow(1));
  EXPECT_FALSE(c[0].grow(1));

  c[1].release(); // the reserve is free: both waiting claims are resumed, each may take it
  EXPECT_EQ(c.resumed, (std::vector<int>{1, 0, 1}));
  EXPECT_TRUE(c[2].grow(40)) << "the first resumed to find no shared room takes the reserve";
  EXPECT_FALSE(c[0].grow(1));
  EXPECT_EQ(c.budget.held(), 100u);
}

TEST(BodyBudget, ADestroyedClaimFreesItsRoomAndLeavesTheWaitingList) {
  Claims c(10, 10, 3);
  ASSERT_TRUE(c[0].grow(10));
  ASSERT_FALSE(c[1].grow(1));
  ASSERT_FALSE(c[2].grow(1));
  c.claims[1].reset(); // a waiting claim goes: nothing to resume, nothing freed
  EXPECT_EQ(c.resumed, (std::vector<int>{0, 0, 0}));
  c.claims[0].reset();
  EXPECT_EQ(c.resumed, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(c.budget.held(), 0u);
  EXPECT_TRUE(c[2].grow(10));
}

TEST(BodyBudget, AReleaseWithNothingHeldResumesNobody) {
  Claims c(10, 10, 2);
  ASSERT_TRUE(c[0].grow(10));
  ASSERT_FALSE(c[1].grow(1));
  c[1].release(); // it stops waiting, and frees nothing
  EXPECT_FALSE(c[1].waiting());
  EXPECT_EQ(c.resumed, (std::vector<int>{0, 0}));
}

} // namespace
